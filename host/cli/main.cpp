// tavo-host: loads a scene and a module, and runs the module's server on it
// as the host would, with the command line's panel actions in place of a
// person. See cli.cpp's usage text for the exit statuses.
#include <unistd.h>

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

void report(const std::string &message) {
    std::cerr << "tavo-host: " << message << std::endl;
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
    tavo::beginStage("catalogue and panel");

    int32_t result =
        server.activate(static_cast<int32_t>(TAVO_MODULE_VERSION), tavo::globalLookup, nullptr, nullptr);
    tavo::endStage();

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

int run(const tavo::cli::Options &options) {
    tavo::enableTimings(options.timings);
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

    tavo::beginStage("catalogue and panel");
    std::string modulePath = options.modulePath.empty() ? defaultModulePath() : options.modulePath;
    tavo::LoadedModule module(modulePath);
    const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, options.server);
    module.startup();
    int status = kExitNotSaved;
    for (const auto &actions : options.runs) {
        status = runOnce(host, server, actions, modulePath);
        if (status == kExitHostError) break;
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
        const int status = run(options);
        tavo::printTimings();
        return status;
    } catch (const tavo::HostError &e) {
        report(e.what());
    } catch (const std::exception &e) {
        report(e.what());
    }
    tavo::printTimings();
    return kExitHostError;
}
