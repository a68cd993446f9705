// tavo-host: loads a scene and a module, and runs the module's server on it
// as the host would, with the command line's panel actions in place of a
// person. See cli.cpp's usage text for the exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>

#include "base/base.h"
#include "cli/cli.h"
#include "files/files.h"
#include "images/images.h"
#include "modeldata/modeldata.h"
#include "loader/loader.h"
#include "models/models.h"
#include "scene/scene.h"
#include "services/services.h"
#include "toolkit/toolkit.h"

namespace {

using tavo::cli::kExitHostError;
using tavo::cli::kExitMissing;
using tavo::cli::kExitNothingDrawn;
using tavo::cli::kExitNotSaved;
using tavo::cli::kExitSaved;
using tavo::cli::RunRecord;

// The host's own lines of the current run, for the browser page.
std::vector<std::string> hostLines;

void report(const std::string &message) {
    std::cerr << "tavo-host: " << tavo::escaped(message) << std::endl;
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

// --max-seconds: when the time is up, the handler removes the file of a save
// in progress, says why and ends the process. Its message is made before the
// timer starts, since a signal handler may only write.
char timeUpMessage[160];
size_t timeUpLength = 0;

void onTimeUp(int) {
    tavo::removeUnfinishedSave();
    ssize_t written = write(STDERR_FILENO, timeUpMessage, timeUpLength);
    (void)written;
    _exit(kExitHostError);
}

void endAfter(int seconds) {
    if (seconds <= 0) return;
    timeUpLength = static_cast<size_t>(std::snprintf(
        timeUpMessage, sizeof timeUpMessage,
        "tavo-host: ended after %d seconds (--max-seconds %d); the image being drawn was not saved\n",
        seconds, seconds));
    timeUpLength = std::min(timeUpLength, sizeof timeUpMessage - 1);
    std::signal(SIGALRM, onTimeUp);
    alarm(static_cast<unsigned>(seconds));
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

// One activation with its actions. Fills the record's status, layer, file,
// size, samples and warnings; reason only where the host knows more than it
// has printed. Throws HostError for an action that could not be done.
void runOnce(tavo::HostState &host, const ServerRecord &server,
             const std::vector<tavo::toolkit::PanelAction> &actions, const std::string &modulePath,
             RunRecord &record) {
    host.savedFiles.clear();
    host.saves.clear();
    host.warnings.clear();
    host.failedSaves = 0;
    host.lastSaveError.clear();
    host.refusals.clear();
    tavo::toolkit::setScript(actions);
    tavo::beginStage("catalogue and panel");

    int32_t result =
        server.activate(static_cast<int32_t>(TAVO_MODULE_VERSION), tavo::globalLookup, nullptr, nullptr);
    tavo::endStage();

    record.layer = tavo::toolkit::lastConfirmedPath().value_or("");
    record.warnings = host.warnings;
    // A run that showed no panel leaves its actions unplayed; they are not
    // carried into the next run.
    tavo::toolkit::setScript({});
    if (std::optional<std::string> error = tavo::toolkit::takeError()) throw tavo::HostError(*error);
    if (host.failedSaves > 0) {
        // The image utility has already said which file and why.
        if (host.lastSaveError.empty()) report("the image could not be saved");
        record.status = kExitHostError;
        record.reason =
            host.lastSaveError.empty() ? "the image could not be saved" : "cannot save " + host.lastSaveError;
        return;
    }
    // The module ends for want of something without a word, and may end
    // without saving for the same reason; the host knows what it refused.
    std::string why;
    for (const std::string &reason : host.refusals)
        why += (why.empty() ? "" : "; ") + reason;
    const std::string serverName = std::string("the server \"") + server.name + "\"";
    if (result == TAVO_RESULT_MISSING) {
        record.reason =
            serverName + " ended for want of something it needs" + (why.empty() ? "" : ": " + why);
        report(record.reason);
        record.status = kExitMissing;
        return;
    }
    if (result != TAVO_RESULT_DONE)
        throw tavo::HostError(modulePath + ": server \"" + server.name + "\" returned " +
                              std::to_string(result) + ", which is not a result code");
    if (host.saves.empty()) {
        if (!why.empty()) report(serverName + " ended without saving: " + why);
        record.reason = why.empty() ? "nothing was saved" : serverName + " ended without saving: " + why;
        record.status = kExitNotSaved;
        return;
    }
    // A refusal the module went on without (a Copy Image Map background that
    // could not be resampled falls back to the colour) still changed the image.
    if (!why.empty()) {
        std::string warning = "the host could not give " + serverName + " all it asked for: " + why;
        report("warning: " + warning);
        record.warnings.push_back(warning);
    }
    const tavo::HostState::Save &saved = host.saves.back();
    record.file = saved.file;
    record.width = saved.width;
    record.height = saved.height;
    record.samples = saved.samples;
    record.status = kExitSaved;
    if (!host.holdSaves)
        for (const std::string &file : host.savedFiles)
            std::cerr << "saved " << tavo::escaped(file) << std::endl;
}

// Why nothing was drawn in the run's image, told from the chosen row.
void checkSomethingDrawn(const tavo::Scene &scene, RunRecord &record) {
    if (record.status != kExitSaved || record.samples > 0) return;
    record.status = kExitNothingDrawn;
    int object = tavo::cli::firstSelectedObject(scene);
    std::vector<tavo::cli::LayerRow> rows =
        object >= 0 ? tavo::cli::layerRows(scene, object) : std::vector<tavo::cli::LayerRow>{};
    const tavo::cli::LayerRow *row = tavo::cli::rowOfPath(rows, record.layer);
    record.reason = "nothing was drawn in " + record.file + ": " +
                    (row && row->layer >= 0 ? tavo::cli::nothingDrawnReason(scene, *row)
                                            : std::string("no edge reached the image"));
    report(record.reason);
}

// The layer row that a run's actions choose, by the rules --layer plays
// them: the last --layer action decides. Null when it names no one row.
const tavo::cli::LayerRow *chosenRow(const std::vector<tavo::cli::LayerRow> &rows,
                                     const std::vector<tavo::toolkit::PanelAction> &actions) {
    const tavo::toolkit::PanelAction *layer = nullptr;
    for (const tavo::toolkit::PanelAction &action : actions)
        if (action.kind == tavo::toolkit::ActionKind::Layer) layer = &action;
    if (!layer) return nullptr;
    std::vector<size_t> found = tavo::toolkit::rowsNamedBy(tavo::cli::rowPaths(rows), layer->argument);
    return found.size() == 1 ? &rows[found[0]] : nullptr;
}

// The layer of another surface that --all-surfaces draws with the chosen
// one: a drawable UV-mapped image layer on the same UV map, in the same
// channel when the surface has one there, else the first.
int partnerLayer(const tavo::Scene &scene, const std::vector<tavo::cli::LayerRow> &rows, int surface,
                 const tavo::Layer &chosen, int channel) {
    int first = -1;
    for (const tavo::cli::LayerRow &row : rows) {
        if (row.depth != 3 || row.surface != surface || !row.canBeDrawn) continue;
        const tavo::Layer &layer = scene.layers[size_t(row.layer)];
        if (layer.projection != TAVO_PROJ_UVMAP || layer.uvMap != chosen.uvMap) continue;
        if (row.channel == channel) return row.layer;
        if (first < 0) first = row.layer;
    }
    return first;
}

// --all-surfaces: the chosen layer's surface first, then every other surface
// of the object with a layer on the same UV map, in the object's order. Each
// later run draws that layer with the result so far as its image under Copy
// Image Map, so the module composes the surfaces on one canvas exactly as it
// draws one; only the last result is written.
void runAllSurfaces(tavo::HostState &host, const ServerRecord &server,
                    const std::vector<tavo::toolkit::PanelAction> &actions, const std::string &modulePath,
                    RunRecord &record, std::string &background) {
    tavo::Scene &scene = host.scene;
    const int object = tavo::cli::firstSelectedObject(scene);
    std::vector<tavo::cli::LayerRow> rows =
        object >= 0 ? tavo::cli::layerRows(scene, object) : std::vector<tavo::cli::LayerRow>{};
    const tavo::cli::LayerRow *chosen = chosenRow(rows, actions);
    std::vector<int> others;
    if (chosen && chosen->depth == 3 && chosen->canBeDrawn) {
        const tavo::Layer &layer = scene.layers[size_t(chosen->layer)];
        if (layer.projection != TAVO_PROJ_UVMAP)
            throw tavo::HostError(
                "--all-surfaces: the layer \"" + chosen->path +
                "\" is not UV-mapped; the surfaces share a UV map only; choose a UVMap layer");
        for (int surface : scene.items[size_t(object)].surfaces) {
            if (surface == chosen->surface) continue;
            int partner = partnerLayer(scene, rows, surface, layer, chosen->channel);
            if (partner >= 0) others.push_back(partner);
        }
    }
    host.holdSaves = !others.empty();
    runOnce(host, server, actions, modulePath, record);
    long long samples = record.samples;
    for (size_t k = 0; k < others.size() && record.status == kExitSaved; ++k) {
        const bool last = k + 1 == others.size();
        host.holdSaves = !last;
        tavo::Layer &layer = scene.layers[size_t(others[k])];
        // The result so far stands in for the layer's image for one run.
        tavo::Image sofar;
        sofar.name = layer.image >= 0 ? scene.images[size_t(layer.image)].name : "the result so far";
        sofar.width = host.heldImage->width;
        sofar.height = host.heldImage->height;
        sofar.rgb.assign(host.heldImage->rgb.begin(), host.heldImage->rgb.end());
        host.heldImage.reset();
        const int kept = layer.image;
        layer.image = scene.addImage(std::move(sofar));
        std::string path;
        for (const tavo::cli::LayerRow &row : tavo::cli::layerRows(scene, object))
            if (row.layer == others[k]) path = row.path;
        const std::string firstLayer = record.layer;
        try {
            runOnce(host, server,
                    {tavo::cli::makeAction(tavo::toolkit::ActionKind::Layer, path),
                     tavo::cli::makeAction(tavo::toolkit::ActionKind::Background, "Copy Image Map")},
                    modulePath, record);
        } catch (...) {
            layer.image = kept;
            scene.images.pop_back();
            throw;
        }
        layer.image = kept;
        scene.images.pop_back();
        samples += record.samples;
        record.layer = firstLayer;
    }
    host.holdSaves = false;
    host.heldImage.reset();
    record.samples = samples;
    // The module keeps Copy Image Map for the next run; the next run gets
    // the background its own actions left.
    if (!others.empty()) background = "Copy Image Map";
}

// The background the user's actions leave, so that a run after
// --all-surfaces starts from it, not from the composing runs' one.
void noteBackground(const std::vector<tavo::toolkit::PanelAction> &actions, std::string &background) {
    for (const tavo::toolkit::PanelAction &action : actions)
        if (action.kind == tavo::toolkit::ActionKind::Background) background = action.argument;
}

// The report is written whole or not at all, as images are.
void writeReport(const std::string &file, bool makeFolders, const std::vector<RunRecord> &runs, int status,
                 const std::string &hostError) {
    std::string text = tavo::cli::jsonLine(tavo::cli::commandReport(runs, status, hostError)) + "\n";
    tavo::FileReplacement replacement;
    std::string error;
    bool ok = (!makeFolders || tavo::makeFoldersAbove(file, error)) && replacement.start(file, error);
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(replacement.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (ok) {
        int fd = replacement.fd();
        replacement.release();
        if (::close(fd) != 0) {
            error = std::strerror(errno);
            ok = false;
        }
    }
    if (ok) ok = replacement.commit(error);
    if (!ok) throw tavo::HostError("--report " + file + ": cannot write it: " + error);
}

// What identifies a version of the scene file: its change time and size.
std::pair<long long, long long> fileStamp(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {-1, -1};
    return {static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
            static_cast<long long>(info.st_size)};
}

// Runs the server with the panel on a browser page, again and again as the
// page asks; returns the exit status of the last run.
int runInBrowser(tavo::HostState &host, const tavo::cli::Options &options,
                 const std::function<RunRecord &(const std::vector<tavo::toolkit::PanelAction> &)> &runWith) {
    tavo::toolkit::WebOptions web;
    web.port = options.port;
    web.idleSeconds = options.timeout;
    web.firstPageSeconds = std::max(300, options.timeout);
    web.parseAction = tavo::cli::parseAction;
    std::unique_ptr<tavo::toolkit::WebPanel> served = tavo::toolkit::openWebPanel(web);
    tavo::toolkit::WebPanel &page = *served;
    std::cerr << "tavo-host: the panel is at " << page.address() << std::endl;
    if (options.openBrowser) {
        const std::string problem = page.openInBrowser();
        if (!problem.empty()) report("--open: " + problem);
    }

    auto stamp = fileStamp(options.scene);
    std::vector<tavo::toolkit::PanelAction> actions = options.runs.front();
    int status = kExitNotSaved;
    for (int run = 1;; ++run) {
        page.runStarting(run);
        hostLines.clear();
        size_t firstMessage = host.messages.size();
        const RunRecord &record = runWith(actions);
        actions.clear();
        status = record.status;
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

// The command's runs, each recorded in records; returns the worst status
// (with --panel web, the last run's).
int runAll(const tavo::cli::Options &options, std::vector<RunRecord> &records) {
    endAfter(options.maxSeconds);
    tavo::enableTimings(options.timings);
    tavo::setImageLimits(options.maxImageSide > 0 ? options.maxImageSide : tavo::kMaxImageSide,
                         options.maxImagePixels > 0 ? options.maxImagePixels : tavo::kMaxImagePixels);
    if (options.maxFileMiB > 0) tavo::setMaxFileBytes(options.maxFileMiB << 20);
    if (options.maxMeshCorners > 0) tavo::setMaxModelCorners(options.maxMeshCorners);
    tavo::HostState host;
    // Reading a big model is a long stage too, so progress starts first.
    host.progress = isatty(STDERR_FILENO) == 1;
    tavo::enableProgress(host.progress);
    tavo::setModelFileRule(options.confineFiles ? tavo::ModelFileRule::Confined : tavo::ModelFileRule::Open);
    tavo::setSaveOptions({options.transparent});
    host.scene = tavo::loadScene(options.scene);
    if (options.imageBudgetMiB) host.scene.imageBudgetMiB = *options.imageBudgetMiB;
    applySelection(host.scene, options.select, options.scene);
    if (options.list) {
        std::cout << tavo::cli::jsonLine(tavo::cli::sceneListing(host.scene)) << std::endl;
        return kExitSaved;
    }
    host.hiddenServices.insert(options.hiddenServices.begin(), options.hiddenServices.end());
    host.echoMessages = true;
    host.makeFolders = options.makeFolders;
    host.noClobber = options.noClobber;

    struct CurrentHost {
        explicit CurrentHost(tavo::HostState *h) { tavo::setCurrentHost(h); }
        ~CurrentHost() { tavo::setCurrentHost(nullptr); }
    } current(&host);

    tavo::beginStage("catalogue and panel");
    std::string modulePath = options.modulePath.empty() ? defaultModulePath() : options.modulePath;
    tavo::LoadedModule module(modulePath);
    const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, options.server);
    module.startup();
    int status = kExitSaved;
    std::string background = "Use Color", composed;
    // One run with the actions given for it; returns its record.
    auto runWith = [&](const std::vector<tavo::toolkit::PanelAction> &given) -> RunRecord & {
        RunRecord record;
        record.run = static_cast<int>(records.size()) + 1;
        std::vector<tavo::toolkit::PanelAction> actions = given;
        if (!composed.empty())
            actions.insert(actions.begin(),
                           tavo::cli::makeAction(tavo::toolkit::ActionKind::Background, background));
        noteBackground(given, background);
        composed.clear();
        auto start = std::chrono::steady_clock::now();
        try {
            if (options.allSurfaces)
                runAllSurfaces(host, server, actions, modulePath, record, composed);
            else
                runOnce(host, server, actions, modulePath, record);
            checkSomethingDrawn(host.scene, record);
        } catch (const tavo::HostError &e) {
            report(e.what());
            record.status = kExitHostError;
            record.reason = e.what();
        }
        record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cerr << tavo::escaped(tavo::cli::summaryLine(record)) << std::endl;
        records.push_back(std::move(record));
        return records.back();
    };
    if (options.panel == "web") {
        status = runInBrowser(host, options, runWith);
    } else {
        for (const auto &given : options.runs) {
            status = tavo::cli::worseStatus(status, runWith(given).status);
            if (status == kExitHostError) break;
        }
    }
    module.shutdown();
    return status;
}

int run(const tavo::cli::Options &options) {
    std::vector<RunRecord> records;
    int status;
    try {
        status = runAll(options, records);
    } catch (const tavo::HostError &e) {
        // A command that ends before its runs (a scene that cannot be read, a
        // module that cannot be loaded) still leaves a report saying why.
        if (!options.reportFile.empty())
            writeReport(options.reportFile, options.makeFolders, records, kExitHostError, e.what());
        throw;
    }
    if (!options.reportFile.empty())
        writeReport(options.reportFile, options.makeFolders, records, status, "");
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
