// What a command tells of its runs: the exit status of all of them, one
// summary line each, and the --report document.
#include <sys/resource.h>

#include <cstdio>

#include "cli/cli.h"

namespace tavo::cli {

namespace {

nlohmann::ordered_json textOrNull(const std::string &text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

} // namespace

std::string summaryLine(const RunRecord &run) {
    std::string line = "summary: run " + std::to_string(run.run) + ": status " + std::to_string(run.status);
    if (run.skipped) return line + ", skipped: " + run.reason;
    line += run.layer.empty() ? ", no layer" : ", layer \"" + run.layer + "\"";
    if (!run.file.empty())
        line += ", saved " + run.file + " (" + std::to_string(run.width) + " x " +
                std::to_string(run.height) + ", " + std::to_string(run.samples) + " samples drawn)";
    if (!run.warnings.empty())
        line += ", " + std::to_string(run.warnings.size()) +
                (run.warnings.size() == 1 ? " warning" : " warnings");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", %.2f s", run.seconds);
    line += seconds;
    return line;
}

nlohmann::ordered_json runReport(const RunRecord &run) {
    using json = nlohmann::ordered_json;
    const json none(nullptr);
    json image = run.imageName.empty() && run.imageFile.empty()
                     ? none
                     : json{{"name", textOrNull(run.imageName)}, {"file", textOrNull(run.imageFile)}};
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
            {"skipped", run.skipped}};
}

std::string jsonLine(const nlohmann::ordered_json &document) {
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double peakMemoryMiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kibibytes on Linux
}

nlohmann::ordered_json commandReport(const CommandRecord &command) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunRecord &run : command.runs)
        list.push_back(runReport(run));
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
