// tavo-host: loads a scene and a module, and runs the module's server on it
// as the host would, with the command line's panel actions in place of a
// person. See cli.cpp's usage text for the exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/base.h"
#include "cli/cli.h"
#include "files/files.h"
#include "images/images.h"
#include "loader/loader.h"
#include "scene/scene.h"
#include "services/services.h"
#include "toolkit/toolkit.h"

namespace {

constexpr int kExitSaved = 0;
constexpr int kExitHostError = 1;
constexpr int kExitMissing = 2;
constexpr int kExitNotSaved = 3;

// The host's own lines of the current run, for the browser page.
std::vector<std::string> hostLines;

void report(const std::string &message) {
    std::cerr << "tavo-host: " << message << std::endl;
    hostLines.push_back(message);
}

// plisk2.p in the folder of the running executable.
std::string defaultModulePath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "plisk2.p";
    std::string folder = tavo::folderOf(std::string(self, static_cast<size_t>(n)));
    if (folder.empty()) return "./plisk2.p";
    return folder + (folder == "/" ? "" : "/") + "plisk2.p";
}

// An interrupt while saving would leave the temporary file beside the
// target; the handler removes it, then lets the signal end the process as it
// would have.
void onInterrupt(int signal) {
    tavo::removeUnfinishedSave();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A signal that the caller set to be ignored (nohup, a background job)
// stays ignored.
void removeTemporaryFilesOnInterrupt() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        std::signal(signal, onInterrupt);
    }
}

// Replaces the scene's selection with the named items, in order.
void applySelection(tavo::Scene &scene, const std::vector<std::string> &names, const std::string &sceneFile) {
    if (names.empty()) return;
    std::vector<int> selection;
    for (const std::string &name : names) {
        int item = scene.findItem(name);
        if (item < 0) {
            std::vector<std::string> items;
            for (const tavo::Item &it : scene.items)
                items.push_back(it.name);
            throw tavo::HostError("--select \"" + name + "\": " + sceneFile +
                                  " has no item of that name; its items are " +
                                  (items.empty() ? "none" : tavo::quotedList(items)));
        }
        selection.push_back(item);
    }
    scene.selection = std::move(selection);
}

// One activation with its actions; returns its exit status.
int runOnce(tavo::HostState &host, const ServerRecord &server,
            const std::vector<tavo::toolkit::PanelAction> &actions, const std::string &modulePath) {
    host.savedFiles.clear();
    host.failedSaves = 0;
    host.lastSaveError.clear();
    host.refusals.clear();
    tavo::toolkit::setScript(actions);

    int32_t result =
        server.activate(static_cast<int32_t>(TAVO_MODULE_VERSION), tavo::globalLookup, nullptr, nullptr);

    // A run that showed no panel leaves its actions unplayed; they are not
    // carried into the next run.
    tavo::toolkit::setScript({});
    if (std::optional<std::string> error = tavo::toolkit::takeError()) throw tavo::HostError(*error);
    if (host.failedSaves > 0) {
        // The image utility has already said which file and why.
        if (host.lastSaveError.empty()) report("the image could not be saved");
        return kExitHostError;
    }
    // The module ends for want of something without a word, and may end
    // without saving for the same reason; the host knows what it refused.
    std::string why;
    for (const std::string &reason : host.refusals)
        why += (why.empty() ? "" : "; ") + reason;
    const std::string serverName = std::string("the server \"") + server.name + "\"";
    if (result == TAVO_RESULT_MISSING) {
        report(serverName + " ended for want of something it needs" + (why.empty() ? "" : ": " + why));
        return kExitMissing;
    }
    if (result != TAVO_RESULT_DONE)
        throw tavo::HostError(modulePath + ": server \"" + server.name + "\" returned " +
                              std::to_string(result) + ", which is not a result code");
    if (host.savedFiles.empty()) {
        if (!why.empty()) report(serverName + " ended without saving: " + why);
        return kExitNotSaved;
    }
    // A refusal the module went on without (a Copy Image Map background that
    // could not be resampled falls back to the colour) still changed the image.
    if (!why.empty()) report("warning: the host could not give " + serverName + " all it asked for: " + why);
    for (const std::string &file : host.savedFiles)
        std::cerr << "saved " << file << std::endl;
    return kExitSaved;
}

// What identifies a version of the scene file: its change time and size.
std::pair<long long, long long> fileStamp(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {-1, -1};
    return {static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
            static_cast<long long>(info.st_size)};
}

// Starts the desktop's browser on the address, where the desktop has one.
void openInBrowser(const std::string &address) {
    const char *argv[] = {"xdg-open", address.c_str(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawnp(&child, "xdg-open", &quiet, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (failed) report("--open: no desktop browser could be started (xdg-open); open the address above");
}

// Runs the server with the panel on a browser page, again and again as the
// page asks; returns the exit status of the last run.
int runInBrowser(tavo::HostState &host, const ServerRecord &server, const tavo::cli::Options &options,
                 const std::string &modulePath) {
    tavo::toolkit::WebOptions web;
    web.port = options.port;
    web.idleSeconds = options.timeout;
    web.firstPageSeconds = std::max(300, options.timeout);
    web.parseAction = tavo::cli::parseAction;
    tavo::toolkit::WebPanel page(web);
    std::cerr << "tavo-host: the panel is at " << page.address() << std::endl;
    if (options.openBrowser) openInBrowser(page.address());

    auto stamp = fileStamp(options.scene);
    std::vector<tavo::toolkit::PanelAction> actions = options.runs.front();
    int status = kExitNotSaved;
    for (int run = 1;; ++run) {
        page.runStarting(run);
        hostLines.clear();
        size_t firstMessage = host.messages.size();
        status = runOnce(host, server, actions, modulePath);
        actions.clear();
        tavo::toolkit::RunReport report{status, host.savedFiles, {}};
        report.messages.assign(host.messages.begin() + static_cast<long>(firstMessage), host.messages.end());
        report.messages.insert(report.messages.end(), hostLines.begin(), hostLines.end());
        page.runEnded(report);

        tavo::toolkit::NextStep next;
        while ((next = page.waitForNextStep([&] { return fileStamp(options.scene) != stamp; })) ==
               tavo::toolkit::NextStep::Reload) {
            try {
                tavo::Scene scene = tavo::loadScene(options.scene);
                applySelection(scene, options.select, options.scene);
                host.scene = std::move(scene);
                // Views and lists answer for the old scene's items.
                host.meshViews.clear();
                host.surfaceLists.clear();
                stamp = fileStamp(options.scene);
                page.addMessage("reloaded " + options.scene);
                break;
            } catch (const std::exception &e) {
                page.addMessage(std::string("error: the scene was not reloaded: ") + e.what());
                stamp = fileStamp(options.scene);
            }
        }
        if (next == tavo::toolkit::NextStep::Quit) break;
    }
    page.hostEnded(status);
    return status;
}

int run(const tavo::cli::Options &options) {
    tavo::HostState host;
    // Reading a big model is a long stage too, so progress starts first.
    host.progress = isatty(STDERR_FILENO) == 1;
    tavo::enableProgress(host.progress);
    tavo::setModelFileRule(options.confineFiles ? tavo::ModelFileRule::Confined : tavo::ModelFileRule::Open);
    tavo::setSaveOptions({options.transparent});
    host.scene = tavo::loadScene(options.scene);
    applySelection(host.scene, options.select, options.scene);
    host.hiddenServices.insert(options.hiddenServices.begin(), options.hiddenServices.end());
    host.echoMessages = true;

    struct CurrentHost {
        explicit CurrentHost(tavo::HostState *h) { tavo::setCurrentHost(h); }
        ~CurrentHost() { tavo::setCurrentHost(nullptr); }
    } current(&host);

    std::string modulePath = options.modulePath.empty() ? defaultModulePath() : options.modulePath;
    tavo::LoadedModule module(modulePath);
    const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, options.server);
    module.startup();
    int status = kExitNotSaved;
    if (options.panel == "web") {
        status = runInBrowser(host, server, options, modulePath);
    } else {
        for (const auto &actions : options.runs) {
            status = runOnce(host, server, actions, modulePath);
            if (status == kExitHostError) break;
        }
    }
    module.shutdown();
    return status;
}

} // namespace

int main(int argc, char **argv) {
    removeTemporaryFilesOnInterrupt();
    try {
        tavo::cli::Options options =
            tavo::cli::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << tavo::cli::usage();
            return 0;
        }
        if (options.version) {
            std::cout << "tavo-host " << TAVO_HOST_VERSION << "\n";
            return 0;
        }
        return run(options);
    } catch (const tavo::HostError &e) {
        report(e.what());
    } catch (const std::exception &e) {
        report(e.what());
    }
    return kExitHostError;
}
