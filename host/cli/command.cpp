// The command's runs: each run's activation and what it tells, the
// composing runs of --all-surfaces, the runs the browser page asks for, and
// the --report document.
#include "cli/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>

#include "base/base.h"
#include "files/files.h"
#include "images/images.h"
#include "loader/loader.h"
#include "modeldata/modeldata.h"
#include "models/models.h"
#include "scene/scene.h"
#include "services/services.h"
#include "toolkit/toolkit.h"

#include <build_commit.h> // written by the build: TAVO_BUILD_COMMIT

namespace tavo::cli {

namespace {

using toolkit::ActionKind;
using toolkit::PanelAction;
using Actions = std::vector<PanelAction>;

// The host's own lines of the current run, for the browser page.
std::vector<std::string> hostLines;

// Replaces the scene's selection with the named items, in order.
void applySelection(Scene &scene, const std::vector<std::string> &names, const std::string &sceneFile) {
    if (names.empty()) return;
    std::vector<int> selection;
    for (const std::string &name : names) {
        int item = scene.findItem(name);
        if (item < 0) {
            std::vector<std::string> items;
            for (const Item &it : scene.items)
                items.push_back(it.name);
            std::string message = "--select \"" + name + "\": ";
            message += sceneFile;
            message += " has no item of that name; its items are ";
            message += items.empty() ? "none" : quotedList(items);
            throw HostError(message);
        }
        selection.push_back(item);
    }
    scene.selection = std::move(selection);
}

// What lasts through the command's runs, and one run of the server.
struct Runs {
    const Options &options;
    HostState &host;
    const ServerRecord &server;
    const std::string &modulePath;
    std::vector<RunRecord> &records;
    // The background the user's actions left ("Use Color", the module's own,
    // until they pick one), and (not empty) that the run before composed
    // with Copy Image Map, which the module keeps.
    std::string background, composed;
    bool keepImages = false; // every save is held (InProcess::keepImage)

    // One run with the actions given for it, summed up on standard error;
    // returns its record.
    RunRecord &run(const Actions &given);
};

// Why the activation's services gave null answers, one after the other.
std::string refusalsOf(const ActivationRecord &activation) {
    std::string why;
    for (const std::string &reason : activation.refusals)
        why += (why.empty() ? "" : "; ") + reason;
    return why;
}

// What an activation that returned result tells the record: its status and
// its file, and a reason where the host knows more than it has printed.
void judgeActivation(const Runs &runs, int32_t result, RunRecord &record) {
    const ActivationRecord &done = runs.host.activation;
    if (done.failedSaves > 0) {
        // The image utility has already said which file and why.
        if (done.lastSaveError.empty()) tell("the image could not be saved");
        record.status = kExitHostError;
        record.reason =
            done.lastSaveError.empty() ? "the image could not be saved" : "cannot save " + done.lastSaveError;
        return;
    }
    // The module ends for want of something without a word, and may end
    // without saving for the same reason; the host knows what it refused.
    const std::string why = refusalsOf(done);
    const std::string serverName = std::string("the server \"") + runs.server.name + "\"";
    if (result == TAVO_RESULT_MISSING) {
        record.reason =
            serverName + " ended for want of something it needs" + (why.empty() ? "" : ": " + why);
        tell(record.reason);
        record.status = kExitMissing;
        return;
    }
    if (result != TAVO_RESULT_DONE)
        throw HostError(runs.modulePath + ": server \"" + runs.server.name + "\" returned " +
                        std::to_string(result) + ", which is not a result code");
    if (done.saves.empty()) {
        if (!why.empty()) tell(serverName + " ended without saving: " + why);
        record.reason = why.empty() ? "nothing was saved" : serverName + " ended without saving: " + why;
        record.status = kExitNotSaved;
        return;
    }
    // A refusal the module went on without (a Copy Image Map background that
    // could not be resampled falls back to the colour) still changed the image.
    if (!why.empty()) {
        std::string warning = "the host could not give " + serverName + " all it asked for: " + why;
        tell("warning: " + warning);
        record.warnings.push_back(warning);
    }
    const ActivationRecord::Save &saved = done.saves.back();
    record.file = saved.file;
    record.width = saved.width;
    record.height = saved.height;
    record.samples = saved.samples;
    record.status = kExitSaved;
    if (!runs.host.saving.holdSaves)
        for (const std::string &file : done.savedFiles)
            std::cerr << "saved " << escaped(file) << std::endl;
}

// One activation with its actions, in a fresh record of the host's. Fills
// the record's status, layer, file, size, samples and warnings. Throws
// HostError for an action that could not be done.
void activateOnce(const Runs &runs, const Actions &actions, RunRecord &record) {
    HostState &host = runs.host;
    host.startActivation();
    toolkit::setDrawableRows(drawableRowPaths(host.scene));
    toolkit::setScript(actions);
    beginStage("catalogue and panel");
    int32_t result =
        runs.server.activate(static_cast<int32_t>(TAVO_MODULE_VERSION), globalLookup, nullptr, nullptr);
    endStage();

    record.layer = toolkit::lastConfirmedPath().value_or("");
    record.warnings = host.activation.warnings;
    // A run that showed no panel leaves its actions unplayed; they are not
    // carried into the next run.
    toolkit::setScript({});
    if (std::optional<std::string> error = toolkit::takeError()) throw HostError(*error);
    judgeActivation(runs, result, record);
}

// Why nothing was drawn in the run's image, told from the chosen row.
void checkSomethingDrawn(const Scene &scene, RunRecord &record) {
    if (record.status != kExitSaved || record.samples > 0) return;
    record.status = kExitNothingDrawn;
    int object = firstSelectedObject(scene);
    std::vector<LayerRow> rows = object >= 0 ? layerRows(scene, object) : std::vector<LayerRow>{};
    const LayerRow *row = rowOfPath(rows, record.layer);
    record.reason =
        "nothing was drawn in " + record.file + ": " +
        (row && row->layer >= 0 ? nothingDrawnReason(scene, *row) : std::string("no edge reached the image"));
    tell(record.reason);
}

// The layer row that a run's actions choose, by the rules --layer plays
// them: the last --layer action decides. Null when it names no one row.
const LayerRow *chosenRow(const std::vector<LayerRow> &rows, const Actions &actions) {
    const PanelAction *layer = nullptr;
    for (const PanelAction &action : actions)
        if (action.kind == ActionKind::Layer) layer = &action;
    if (!layer) return nullptr;
    std::vector<size_t> found = toolkit::rowsNamedBy(rowPaths(rows), layer->argument);
    return found.size() == 1 ? &rows[found[0]] : nullptr;
}

// The layer of another surface that --all-surfaces draws with the chosen
// one: a drawable UV-mapped image layer on the same UV map, in the same
// channel when the surface has one there, else the first.
int partnerLayer(const Scene &scene, const std::vector<LayerRow> &rows, int surface, const Layer &chosen,
                 int channel) {
    int first = -1;
    for (const LayerRow &row : rows) {
        if (row.depth != 3 || row.surface != surface || !row.canBeDrawn) continue;
        const Layer &layer = scene.layers[size_t(row.layer)];
        if (layer.projection != TAVO_PROJ_UVMAP || layer.uvMap != chosen.uvMap) continue;
        if (row.channel == channel) return row.layer;
        if (first < 0) first = row.layer;
    }
    return first;
}

// The layers that --all-surfaces draws after the chosen one: one of every
// other surface of the object with a layer on the same UV map, in the
// object's order. None when the actions choose no drawable layer.
std::vector<int> composingLayers(const Scene &scene, int object, const Actions &actions) {
    std::vector<LayerRow> rows = object >= 0 ? layerRows(scene, object) : std::vector<LayerRow>{};
    const LayerRow *chosen = chosenRow(rows, actions);
    std::vector<int> others;
    if (!chosen || chosen->depth != 3 || !chosen->canBeDrawn) return others;
    const Layer &layer = scene.layers[size_t(chosen->layer)];
    if (layer.projection != TAVO_PROJ_UVMAP)
        throw HostError("--all-surfaces: the layer \"" + chosen->path +
                        "\" is not UV-mapped; the surfaces share a UV map only; choose a UVMap layer");
    for (int surface : scene.items[size_t(object)].surfaces) {
        if (surface == chosen->surface) continue;
        int partner = partnerLayer(scene, rows, surface, layer, chosen->channel);
        if (partner >= 0) others.push_back(partner);
    }
    return others;
}

// One composing run: the layer drawn over the result so far, which stands
// in for the layer's image for the run (Copy Image Map).
void composeOver(const Runs &runs, int object, int layerIndex, RunRecord &record) {
    Scene &scene = runs.host.scene;
    std::unique_ptr<Pixmap> sofar = std::move(runs.host.activation.heldImage);
    Layer &layer = scene.layers[size_t(layerIndex)];
    Image image;
    image.name = layer.image >= 0 ? scene.images[size_t(layer.image)].name : "the result so far";
    image.width = sofar->width;
    image.height = sofar->height;
    image.rgb.assign(sofar->rgb.begin(), sofar->rgb.end());
    sofar.reset();
    const int kept = layer.image;
    layer.image = scene.addImage(std::move(image));
    std::string path;
    for (const LayerRow &row : layerRows(scene, object))
        if (row.layer == layerIndex) path = row.path;
    try {
        activateOnce(
            runs, {makeAction(ActionKind::Layer, path), makeAction(ActionKind::Background, "Copy Image Map")},
            record);
    } catch (...) {
        layer.image = kept;
        scene.images.pop_back();
        throw;
    }
    layer.image = kept;
    scene.images.pop_back();
}

// --all-surfaces: the chosen layer's surface first, then every other surface
// of the object with a layer on the same UV map, in the object's order. Each
// later run draws that layer with the result so far as its image under Copy
// Image Map, so the module composes the surfaces on one canvas exactly as it
// draws one; only the last result is written.
void activateForAllSurfaces(Runs &runs, const Actions &actions, RunRecord &record) {
    HostState &host = runs.host;
    const int object = firstSelectedObject(host.scene);
    const std::vector<int> others = composingLayers(host.scene, object, actions);
    host.saving.holdSaves = runs.keepImages || !others.empty();
    activateOnce(runs, actions, record);
    long long samples = record.samples;
    for (size_t k = 0; k < others.size() && record.status == kExitSaved; ++k) {
        host.saving.holdSaves = runs.keepImages || k + 1 < others.size();
        const std::string firstLayer = record.layer;
        composeOver(runs, object, others[k], record);
        samples += record.samples;
        record.layer = firstLayer;
    }
    host.saving.holdSaves = runs.keepImages;
    if (!runs.keepImages) host.activation.heldImage.reset();
    record.samples = samples;
    // The module keeps Copy Image Map for the next run; the next run gets
    // the background its own actions left.
    if (!others.empty()) runs.composed = "Copy Image Map";
}

RunRecord &Runs::run(const Actions &given) {
    RunRecord record;
    record.run = static_cast<int>(records.size()) + 1;
    Actions actions = given;
    if (!composed.empty()) actions.insert(actions.begin(), makeAction(ActionKind::Background, background));
    for (const PanelAction &action : given)
        if (action.kind == ActionKind::Background) background = action.argument;
    composed.clear();
    auto start = std::chrono::steady_clock::now();
    try {
        if (options.allSurfaces)
            activateForAllSurfaces(*this, actions, record);
        else
            activateOnce(*this, actions, record);
        checkSomethingDrawn(host.scene, record);
    } catch (const HostError &e) {
        tell(e.what());
        record.status = kExitHostError;
        record.reason = e.what();
    }
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << escaped(summaryLine(record)) << std::endl;
    records.push_back(std::move(record));
    return records.back();
}

// The command line's runs, one after the other until one ends in a host
// error; returns the worst status.
int runScript(Runs &runs) {
    int status = kExitSaved;
    for (const Actions &given : runs.options.runs) {
        status = worseStatus(status, runs.run(given).status);
        if (status == kExitHostError) break;
    }
    return status;
}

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

// Runs the server with the panel on a browser page, again and again as the
// page asks; returns the exit status of the last run.
int runInBrowser(Runs &runs) {
    const Options &options = runs.options;
    toolkit::WebOptions web;
    web.port = options.port;
    web.idleSeconds = options.timeout;
    web.firstPageSeconds = std::max(300, options.timeout);
    web.parseAction = parseAction;
    std::unique_ptr<toolkit::WebPanel> served = toolkit::openWebPanel(web);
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
        hostLines.clear();
        const RunRecord &record = runs.run(actions);
        actions.clear();
        status = record.status;
        const ActivationRecord &done = runs.host.activation;
        toolkit::RunReport report{status, done.savedFiles, done.messages};
        report.messages.insert(report.messages.end(), hostLines.begin(), hostLines.end());
        page.runEnded(report);
        if (waitOnPage(runs, page, stamp) == toolkit::NextStep::Quit) break;
    }
    page.hostEnded(status);
    return status;
}

// The limits and rules of the whole command, set before the scene is read.
void setCommandRules(const Options &options) {
    enableTimings(options.timings);
    setImageLimits(options.maxImageSide > 0 ? options.maxImageSide : kMaxImageSide,
                   options.maxImagePixels > 0 ? options.maxImagePixels : kMaxImagePixels);
    if (options.maxFileMiB > 0) setMaxFileBytes(options.maxFileMiB << 20);
    if (options.maxMeshCorners > 0) setMaxModelCorners(options.maxMeshCorners);
    // Reading a big model is a long stage too, so progress starts first.
    enableProgress(isatty(STDERR_FILENO) == 1);
    setModelFileRule(options.confineFiles ? ModelFileRule::Confined : ModelFileRule::Open);
    setSaveOptions({options.transparent});
}

// The command's runs, each recorded in records; returns the worst status
// (with --panel web, the last run's).
int runAll(const Options &options, std::vector<RunRecord> &records, InProcess *inProcess) {
    setCommandRules(options);
    HostState host;
    host.scene = inProcess && inProcess->scene ? std::move(*inProcess->scene) : loadScene(options.scene);
    if (options.imageBudgetMiB) host.scene.imageBudgetMiB = *options.imageBudgetMiB;
    applySelection(host.scene, options.select, options.scene);
    if (options.list) {
        if (inProcess)
            inProcess->listing = jsonLine(sceneListing(host.scene));
        else
            std::cout << jsonLine(sceneListing(host.scene)) << std::endl;
        return kExitSaved;
    }
    host.hiddenServices.insert(options.hiddenServices.begin(), options.hiddenServices.end());
    host.echoMessages = true;
    host.saving.makeFolders = options.makeFolders;
    host.saving.noClobber = options.noClobber;
    const bool keepImages = inProcess && inProcess->keepImage;
    host.saving.holdSaves = keepImages;
    setCurrentHost(&host); // until the state ends

    beginStage("catalogue and panel");
    const std::string modulePath =
        options.modulePath.empty() ? companionFile("plisk2.p") : options.modulePath;
    LoadedModule module(modulePath);
    const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, options.server);
    module.startup();
    Runs runs{options, host, server, modulePath, records, "Use Color", "", keepImages};
    const int status = options.panel == "web" ? runInBrowser(runs) : runScript(runs);
    module.shutdown();
    if (keepImages) inProcess->image = std::move(host.activation.heldImage);
    return status;
}

// The report is written whole or not at all, as images are.
void writeReport(const std::string &file, bool makeFolders, const std::vector<RunRecord> &runs, int status,
                 const std::string &hostError) {
    std::string text = jsonLine(commandReport(runs, status, hostError)) + "\n";
    FileReplacement replacement;
    std::string error;
    bool ok = (!makeFolders || makeFoldersAbove(file, error)) && replacement.start(file, error);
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
    if (!ok) throw HostError("--report " + file + ": cannot write it: " + error);
}

} // namespace

void tell(const std::string &message) {
    std::cerr << "tavo-host: " << escaped(message) << std::endl;
    hostLines.push_back(message);
}

namespace {

int runWithReport(const Options &options, InProcess *inProcess) {
    std::vector<RunRecord> records;
    int status;
    try {
        status = runAll(options, records, inProcess);
    } catch (const HostError &e) {
        // A command that ends before its runs (a scene that cannot be read, a
        // module that cannot be loaded) still leaves a report saying why.
        if (inProcess) inProcess->report = jsonLine(commandReport(records, kExitHostError, e.what()));
        if (!options.reportFile.empty())
            writeReport(options.reportFile, options.makeFolders, records, kExitHostError, e.what());
        throw;
    }
    if (inProcess) inProcess->report = jsonLine(commandReport(records, status, ""));
    if (!options.reportFile.empty())
        writeReport(options.reportFile, options.makeFolders, records, status, "");
    return status;
}

} // namespace

int runCommand(const Options &options) {
    return runWithReport(options, nullptr);
}

int runCommandInProcess(const Options &options, InProcess &inProcess) {
    return runWithReport(options, &inProcess);
}

std::string versionText(const Options &options) {
    std::string text = "tavo-host " TAVO_HOST_VERSION " (commit " TAVO_BUILD_COMMIT ")\n";
    const std::string modulePath =
        options.modulePath.empty() ? companionFile("plisk2.p") : options.modulePath;
    try {
        const LoadedModule module(modulePath);
        text += "plisk2.p " TAVO_HOST_VERSION ", module interface " +
                std::to_string(module.descriptor().version) + ": " + escaped(modulePath) + "\n";
    } catch (const HostError &e) {
        text += "module: " + escaped(e.what()) + "\n";
    }
    return text;
}

} // namespace tavo::cli
