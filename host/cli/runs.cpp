// What a command tells of its runs: the exit status of all of them, one
// summary line each, and the --report document.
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
    return {
        {"run", run.run},
        {"status", run.status},
        {"errorKind", textOrNull(errorKind(run.status))},
        {"layer", textOrNull(run.layer)},
        {"file", textOrNull(run.file)},
        {"width", run.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.width)},
        {"height", run.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.height)},
        {"samples", run.samples},
        {"warnings", run.warnings},
        {"reason", textOrNull(run.reason)},
        {"seconds", run.seconds}};
}

std::string jsonLine(const nlohmann::ordered_json &document) {
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json commandReport(const std::vector<RunRecord> &runs, int status,
                                     const std::string &error) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunRecord &run : runs)
        list.push_back(runReport(run));
    return {{"schema", kListingSchema},
            {"status", status},
            {"errorKind", textOrNull(errorKind(status))},
            {"error", textOrNull(error)},
            {"runs", std::move(list)}};
}

} // namespace tavo::cli
