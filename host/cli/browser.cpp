// The runs the browser page asks for: the page served while the command
// lives, each run started when the page asks, and a changed scene file
// reloaded when the page asks.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "cli/command.h"
#include "models/models.h"
#include "toolkit/toolkit.h"

namespace tavo::cli {

namespace {

// What identifies a version of the scene file: its change time and size.
std::pair<long long, long long> fileStamp(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {-1, -1};
    return {static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
            static_cast<long long>(info.st_size)};
}

// Waits on the page after a run; a changed scene file the page asks to
// reload replaces the host's scene. Returns what the page asked for next.
toolkit::NextStep waitOnPage(Runs &runs, toolkit::WebPanel &page, std::pair<long long, long long> &stamp) {
    const Options &options = runs.options;
    toolkit::NextStep next;
    while ((next = page.waitForNextStep([&] { return fileStamp(options.scene) != stamp; })) ==
           toolkit::NextStep::Reload) {
        try {
            Scene scene = loadScene(options.scene);
            applySelection(scene, options.select, options.scene);
            runs.host.replaceScene(std::move(scene));
            stamp = fileStamp(options.scene);
            page.addMessage("reloaded " + options.scene);
            break;
        } catch (const std::exception &e) {
            page.addMessage(std::string("error: the scene was not reloaded: ") + e.what());
            stamp = fileStamp(options.scene);
        }
    }
    return next;
}

} // namespace

int runInBrowser(Runs &runs) {
    const Options &options = runs.options;
    toolkit::WebOptions web;
    web.port = options.port;
    web.idleSeconds = options.timeout;
    web.firstPageSeconds = std::max(300, options.timeout);
    web.parseAction = parseAction;
    std::unique_ptr<toolkit::WebPanel> served;
    try {
        served = toolkit::openWebPanel(web);
    } catch (const std::runtime_error &e) {
        // A port the command line named may be taken; the page's library
        // is part of the install.
        const bool portTaken = options.port != 0 && std::string(e.what()).find("port") != std::string::npos;
        throw CommandError(portTaken ? kExitUsage : kExitInternal, e.what());
    }
    toolkit::WebPanel &page = *served;
    std::cerr << "tavo-host: the panel is at " << page.address() << std::endl;
    if (options.openBrowser) {
        const std::string problem = page.openInBrowser();
        if (!problem.empty()) tell("--open: " + problem);
    }

    auto stamp = fileStamp(options.scene);
    Actions actions = options.runs.front();
    int status = kExitNotSaved;
    for (int run = 1;; ++run) {
        page.runStarting(run);
        takeToldLines();
        const RunRecord &record = runs.run(actions);
        actions.clear();
        status = record.status;
        const ActivationRecord &done = runs.host.activation;
        toolkit::RunReport report{status, done.savedFiles, done.messages};
        const std::vector<std::string> told = takeToldLines();
        report.messages.insert(report.messages.end(), told.begin(), told.end());
        page.runEnded(report);
        if (waitOnPage(runs, page, stamp) == toolkit::NextStep::Quit) break;
    }
    page.hostEnded(status);
    return status;
}

} // namespace tavo::cli
