// What a command tells of its runs: the exit status of all of them, one
// summary line each (and one for each run of the server that a composed
// run is made of), and the --report document.
#include <sys/resource.h>

#include <cstdio>

#include "cli/cli.h"

namespace tavo::cli {

namespace {

// Turns run records into summary lines and into the JSON tree of the report. The tree is built
// from the top: commandReport calls runReport for each run, which calls composedReport for each of
// its parts, and jsonLine makes text of the result. A text field that is empty is told as null by
// way of textOrNull, and ordered_json keeps the keys in the order they are written here.
nlohmann::ordered_json textOrNull(const std::string &text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// ", N warnings, T s" of a summary line (without warnings, ", T s").
std::string warningsAndSeconds(const std::vector<std::string> &warnings, double seconds) {
    std::string text;
    if (!warnings.empty())
        text += ", " + std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings");
    // snprintf cuts a figure too long for the buffer instead of overrunning it. Two warnings and
    // 3.456 seconds give ", 2 warnings, 3.46 s".
    char figure[32];
    std::snprintf(figure, sizeof figure, ", %.2f s", seconds);
    return text + figure;
}

} // namespace

std::string summaryLine(const RunRecord &run) {
    std::string line = "summary: run " + std::to_string(run.run) + ": status " + std::to_string(run.status);
    // A skipped run has only its reason to tell, so layer, image and time are left out.
    if (run.skipped) return line + ", skipped: " + run.reason;
    line += run.layer.empty() ? ", no layer" : ", layer \"" + run.layer + "\"";
    // A held image is not written: the caller has it.
    if (!run.file.empty())
        line += (run.held ? ", held " + run.file + ", not written (" : ", saved " + run.file + " (") +
                std::to_string(run.width) + " x " + std::to_string(run.height) + ", " +
                std::to_string(run.samples) + " samples drawn)";
    return line + warningsAndSeconds(run.warnings, run.seconds);
}

std::string composedSummaryLine(int run, size_t part, size_t parts, const ComposedRun &composed) {
    // Not "summary: ": scripts count those lines, one per run of the command.
    std::string line = "summary of run " + std::to_string(run) + ", part " + std::to_string(part) + " of " +
                       std::to_string(parts) + ": status " + std::to_string(composed.status);
    if (!composed.object.empty()) line += ", object \"" + composed.object + "\"";
    for (const std::string &surface : composed.surfaces)
        line += ", surface \"" + surface + "\"";
    if (composed.layer.empty()) line += ", no layer";
    // Samples are told only for a part that ended with kExitSaved; the report gives them for any
    // status.
    if (composed.status == kExitSaved) line += ", " + std::to_string(composed.samples) + " samples drawn";
    // Parts count from 1: a held part 1 of 3 is "held for part 2", while a held part 3 of 3 has no
    // successor and is "not written".
    if (composed.held)
        line +=
            part < parts ? ", image held for part " + std::to_string(part + 1) : ", image held, not written";
    return line + warningsAndSeconds(composed.warnings, composed.seconds);
}

nlohmann::ordered_json composedReport(const ComposedRun &composed) {
    // Each inner pair starts with a string, which is how the JSON library knows the list for an
    // object; one entry of another shape would make the whole an array.
    return {{"object", textOrNull(composed.object)},
            {"layer", textOrNull(composed.layer)},
            {"surfaces", composed.surfaces},
            {"uvSet", textOrNull(composed.uvSet)},
            {"samples", composed.samples},
            {"warnings", composed.warnings},
            {"status", composed.status},
            {"errorKind", textOrNull(errorKind(composed.status))},
            {"reason", textOrNull(composed.reason)},
            {"seconds", composed.seconds},
            {"held", composed.held}};
}

nlohmann::ordered_json runReport(const RunRecord &run) {
    using json = nlohmann::ordered_json;
    const json none(nullptr);
    // Null only when both name and file are empty; with one of them known, the image is an object
    // whose other field is null.
    json image = run.imageName.empty() && run.imageFile.empty()
                     ? none
                     : json{{"name", textOrNull(run.imageName)}, {"file", textOrNull(run.imageFile)}};
    // Made an array at once, since a default JSON value is null: a run without parts reports []
    // and readers can loop over it unchecked.
    json parts = json::array();
    for (const ComposedRun &part : run.parts)
        parts.push_back(composedReport(part));
    // Width and height hang on the file name, so a run without a file reports null for them and
    // not a number.
    return {{"run", run.run},
            {"status", run.status},
            {"errorKind", textOrNull(errorKind(run.status))},
            {"model", textOrNull(run.model)},
            {"object", textOrNull(run.object)},
            {"layer", textOrNull(run.layer)},
            {"surfaces", run.surfaces},
            {"uvSet", textOrNull(run.uvSet)},
            {"image", std::move(image)},
            {"file", textOrNull(run.file)},
            {"tiles", run.tiles},
            {"width", run.file.empty() ? none : json(run.width)},
            {"height", run.file.empty() ? none : json(run.height)},
            {"samples", run.samples},
            {"warnings", run.warnings},
            {"reason", textOrNull(run.reason)},
            {"seconds", run.seconds},
            {"peakMemoryMiB", run.peakMemoryMiB},
            {"skipped", run.skipped},
            {"held", run.held},
            {"runs", std::move(parts)}};
}

std::string jsonLine(const nlohmann::ordered_json &document) {
    // Indent -1 keeps the document on one line, and non-ASCII text stays as UTF-8. With the
    // replace handler, bytes that are not valid UTF-8, as a file name may hold, become U+FFFD; the
    // default handler would throw and lose the report.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double peakMemoryMiB() {
    // Zeroed first, so a failed getrusage yields 0. The figure is the highest of the whole process
    // so far and never falls between runs.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kibibytes on Linux
}

nlohmann::ordered_json commandReport(const CommandRecord &command) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunRecord &run : command.runs)
        list.push_back(runReport(run));
    // Peak memory is read as this document is built, whereas each run's entry carries the figure
    // stored in its record.
    return {{"schema", kReportSchema},
            {"status", command.status},
            {"errorKind", textOrNull(errorKind(command.status))},
            {"error", textOrNull(command.error)},
            {"model", textOrNull(command.model)},
            {"warnings", command.warnings},
            {"seconds", command.seconds},
            {"peakMemoryMiB", peakMemoryMiB()},
            {"runs", std::move(list)}};
}

} // namespace tavo::cli
