// The command's runs: each run's activation and what it tells, the runs of
// the command line, and the --report document.
#include "cli/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>

#include "base/base.h"
#include "cli/objects.h"
#include "cli/runs.h"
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

// The host's own lines of the current run, for the browser page.
std::vector<std::string> hostLines;

} // namespace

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
            throw CommandError(kExitUsage, message);
        }
        selection.push_back(item);
    }
    scene.selection = std::move(selection);
}

namespace {

using toolkit::ActionKind;
using toolkit::PanelAction;
using Actions = std::vector<PanelAction>;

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
        // The image utility has already said which file and why, unless quiet.
        if (done.lastSaveError.empty())
            tell("the image could not be saved");
        else if (runs.options.quiet)
            tell("cannot save " + done.lastSaveError);
        record.status = kExitOutput;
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
        throw CommandError(kExitInternal, runs.modulePath + ": server \"" + runs.server.name +
                                              "\" returned " + std::to_string(result) +
                                              ", which is not a result code");
    if (done.saves.empty()) {
        if (!why.empty()) tell(serverName + " ended without saving: " + why);
        record.reason = why.empty() ? "nothing was saved" : serverName + " ended without saving: " + why;
        // An object with no layer it can draw makes the module end with its
        // own message: there was nothing to draw, where a person could have
        // chosen a layer or an object.
        const bool nothingToDraw =
            firstSelectedObject(runs.host.scene) >= 0 && drawableRowPaths(runs.host.scene).empty();
        record.status = nothingToDraw ? kExitNothingDrawn : kExitNotSaved;
        return;
    }
    // A refusal the module went on without (a Copy Image Map background that
    // could not be resampled falls back to the colour) still changed the image.
    if (!why.empty()) {
        std::string warning = "the host could not give " + serverName + " all it asked for: " + why;
        if (!runs.options.quiet) tell("warning: " + warning);
        record.warnings.push_back(warning);
    }
    const ActivationRecord::Save &saved = done.saves.back();
    record.file = saved.file;
    record.tiles = done.savedFiles;
    record.width = saved.width;
    record.height = saved.height;
    record.samples = saved.samples;
    record.held = runs.host.saving.holdSaves;
    record.status = kExitSaved;
    if (!runs.host.saving.holdSaves && !runs.options.quiet)
        for (const std::string &file : done.savedFiles)
            std::cerr << "saved " << escaped(file) << std::endl;
}

// The module's error messages of an activation, which --quiet keeps.
void tellErrorsOnly(const ActivationRecord &activation) {
    for (const std::string &message : activation.messages)
        if (message.rfind("error: ", 0) == 0) std::cerr << escaped(message) << std::endl;
}

// A command run in this process ends with status 8 once its --max-seconds
// have passed (timeIsUp), and hands back no image held so far.
void endIfTimeIsUp(const Options &options, HostState &host) {
    if (!timeIsUp()) return;
    host.images.dropHeld();
    host.activation.heldImage.reset();
    throw CommandError(kExitLimit, timeUpError(options.maxSeconds));
}

} // namespace

// One activation with its actions, in a fresh record of the host's. Fills
// the record's status, layer, file, size, samples and warnings. Throws
// HostError for an action that could not be done.
void activateOnce(const Runs &runs, const Actions &actions, RunRecord &record) {
    HostState &host = runs.host;
    endIfTimeIsUp(runs.options, host);
    // What the record says of the image is what this activation saved.
    record.file.clear();
    record.tiles.clear();
    record.held = false;
    record.width = record.height = 0;
    record.samples = 0;
    host.startActivation();
    toolkit::setDrawableRows(drawableRowPaths(host.scene));
    toolkit::setScript(actions);
    beginStage("catalogue and panel");
    int32_t result =
        runs.server.activate(static_cast<int32_t>(TAVO_MODULE_VERSION), globalLookup, nullptr, nullptr);
    endStage();
    if (runs.gatheredMessages)
        runs.gatheredMessages->insert(runs.gatheredMessages->end(), host.activation.messages.begin(),
                                      host.activation.messages.end());

    record.layer = toolkit::lastConfirmedPath().value_or("");
    record.warnings = host.activation.warnings;
    if (runs.options.quiet) tellErrorsOnly(host.activation);
    // A run that showed no panel leaves its actions unplayed; they are not
    // carried into the next run.
    toolkit::setScript({});
    if (std::optional<std::string> error = toolkit::takeError()) throw CommandError(kExitUsage, *error);
    endIfTimeIsUp(runs.options, host);
    judgeActivation(runs, result, record);
}

namespace {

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

} // namespace

// What the run chose, from its layer row: the object, the surface, the UV
// set and the image of the layer.
void describeChoice(const Scene &scene, RunRecord &record) {
    const int object = firstSelectedObject(scene);
    if (object < 0) return;
    record.object = scene.items[size_t(object)].name;
    std::vector<LayerRow> rows = layerRows(scene, object);
    const LayerRow *row = rowOfPath(rows, record.layer);
    if (!row || row->layer < 0) return;
    if (record.surfaces.empty()) record.surfaces.push_back(scene.surfaces[size_t(row->surface)].name);
    const Layer &layer = scene.layers[size_t(row->layer)];
    if (layer.projection == TAVO_PROJ_UVMAP && layer.uvMap >= 0)
        record.uvSet = scene.vmapNames[size_t(layer.uvMap)];
    if (layer.image >= 0) {
        record.imageName = scene.images[size_t(layer.image)].name;
        record.imageFile = scene.images[size_t(layer.image)].path;
    }
}

namespace {

// A run of one surface whose coordinates all lie on one pixel drew its
// edges there: it ends as one that drew nothing, with a warning.
void checkMoreThanOnePixel(const Scene &scene, RunRecord &record) {
    if (record.status != kExitSaved) return;
    const int object = firstSelectedObject(scene);
    const std::vector<LayerRow> rows = object >= 0 ? layerRows(scene, object) : std::vector<LayerRow>{};
    const LayerRow *row = rowOfPath(rows, record.layer);
    const std::string why = row ? onePixelReason(scene, *row, record.width, record.height) : std::string();
    if (why.empty()) return;
    tell("warning: " + why);
    record.warnings.push_back(why);
    record.status = kExitNothingDrawn;
    record.reason = "nothing but one pixel was drawn in " + record.file + ": " + why;
}

// The warnings of reading the scene, and those of the images the run
// decoded, join the run's; a run that saved without an image the decode
// budget left out reached a limit.
void noteFileWarnings(const Runs &runs, size_t before, RunRecord &record) {
    std::vector<std::string> warnings(runs.fileWarnings.begin(),
                                      runs.fileWarnings.begin() +
                                          static_cast<std::ptrdiff_t>(runs.loadWarnings));
    for (size_t i = before; i < runs.fileWarnings.size(); ++i) {
        const std::string &warning = runs.fileWarnings[i];
        warnings.push_back(warning);
        if (warning.find("--image-budget") != std::string::npos &&
            (record.status == kExitSaved || record.status == kExitNothingDrawn)) {
            record.status = kExitLimit;
            record.reason = warning;
        }
    }
    warnings.insert(warnings.end(), record.warnings.begin(), record.warnings.end());
    record.warnings = std::move(warnings);
}

// --skip-existing: the file a run would save, from the name the field holds
// as its actions leave it, in the tile's name and the --output-dir folder as
// the save takes it; true when it exists, with the record saying so.
bool skipsForExisting(const Runs &runs, const Actions &given, RunRecord &record) {
    if (!runs.options.skipExisting) return false;
    const SaveAsField field = fieldAfter(runs.saveAs, given);
    SavePolicy saving = runs.host.saving;
    saving.standardOutputName = field.standardOutput ? field.name : "";
    const std::string name = saving.fileOf(field.name, runs.host.tile);
    struct stat st {};
    if (name == kStandardOutput || ::stat(name.c_str(), &st) != 0) return false;
    record.skipped = true;
    record.status = kExitSaved;
    record.reason = name + " exists (--skip-existing)";
    record.model = runs.options.scene;
    return true;
}

} // namespace

RunRecord &Runs::run(const Actions &given) {
    RunRecord record;
    record.run = static_cast<int>(records.size()) + 1;
    if (skipsForExisting(*this, given, record)) {
        if (!options.quiet) std::cerr << escaped(summaryLine(record)) << std::endl;
        records.push_back(std::move(record));
        return records.back();
    }
    saveAs = fieldAfter(saveAs, given);
    host.saving.standardOutputName = saveAs.standardOutput ? saveAs.name : "";
    Actions actions = given;
    if (!composed.empty()) actions.insert(actions.begin(), makeAction(ActionKind::Background, background));
    for (const PanelAction &action : given)
        if (action.kind == ActionKind::Background) background = action.argument;
    composed.clear();
    drawn.clear();
    partsTold = 0;
    const size_t warningsBefore = fileWarnings.size();
    auto start = std::chrono::steady_clock::now();
    try {
        if (int named = objectOfLayerPath(host.scene, actions); named >= 0) selectFirst(host.scene, named);
        if (options.allSurfaces || options.allObjects)
            activateComposed(*this, actions, record);
        else
            activateOnce(*this, actions, record);
        checkSomethingDrawn(host.scene, record);
        if (drawn.empty())
            checkMoreThanOnePixel(host.scene, record);
        else
            checkComposedMoreThanOnePixel(*this, record);
    } catch (const std::exception &e) {
        tell(e.what());
        record.status = statusOf(e);
        record.reason = e.what();
        record.file.clear(); // a composing run ended: the image held was not written
        record.tiles.clear();
        record.samples = 0;
    }
    noteFileWarnings(*this, warningsBefore, record);
    record.model = options.scene;
    describeChoice(host.scene, record);
    record.peakMemoryMiB = peakMemoryMiB();
    if (countFrom)
        if (std::optional<std::chrono::steady_clock::time_point> from = countFrom())
            start = std::max(start, *from);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tellParts(*this, record);
    if (!options.quiet) std::cerr << escaped(summaryLine(record)) << std::endl;
    records.push_back(std::move(record));
    return records.back();
}

int runTiles(Runs &runs, const Actions &given) {
    HostState &host = runs.host;
    if (int named = objectOfLayerPath(host.scene, given); named >= 0) selectFirst(host.scene, named);
    // A layer the actions choose is checked, and its tiles told, before the
    // first panel shows.
    std::vector<int> tiles = drawnTiles(host.scene, given, runs.options);
    const auto dropOutside = [](std::vector<int> &found) {
        if (found.empty() || found.front() >= 0) return false;
        found.erase(found.begin());
        return true;
    };
    const auto warnOutside = [] {
        tell("warning: --udim: some polygons that the run draws have their UV centroid outside the tiles "
             "1001 to 9990 (u from 0 to 10, v from 0 to 899) and are in no tile's image");
    };
    bool warned = dropOutside(tiles);
    if (warned) warnOutside();
    // The tiles are those of the row the first run's panel confirmed, known
    // before that run draws its tile; the later tiles' runs choose that row.
    bool planned = false;
    Actions later = given;
    ConfirmHookScope plan([&](const std::string &path) {
        if (planned) return std::string();
        planned = true;
        later.push_back(makeAction(ActionKind::Layer, path));
        try {
            std::vector<int> confirmed =
                drawnTiles(host.scene, {makeAction(ActionKind::Layer, path)}, runs.options);
            if (dropOutside(confirmed) && !warned) warnOutside();
            warned = true;
            tiles = std::move(confirmed);
            host.tile = tiles.empty() ? 0 : tiles.front();
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        return std::string();
    });
    host.tile = tiles.empty() ? 0 : tiles.front();
    int ran = runs.run(given).status;
    if (tiles.empty()) {
        host.tile = 0;
        return ran;
    }
    int status = worseStatus(kExitSaved, ran);
    for (size_t k = 1; k < tiles.size() && !endsTheRuns(ran); ++k) {
        host.tile = tiles[k];
        ran = runs.run(later).status;
        status = worseStatus(status, ran);
    }
    host.tile = 0;
    return status;
}

namespace {

// The command line's runs, one after the other until one ends in an error;
// returns the worst status.
int runScript(Runs &runs) {
    int status = kExitSaved;
    for (const Actions &given : runs.options.runs) {
        const int ran = runs.options.udim ? runTiles(runs, given) : runs.run(given).status;
        status = worseStatus(status, ran);
        if (endsTheRuns(ran)) break;
    }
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
    enableProgress(isatty(STDERR_FILENO) == 1 && !options.quiet);
    printModelWarnings(!options.quiet);
    setModelFileRule(options.confineFiles ? ModelFileRule::Confined : ModelFileRule::Open);
    setProjectionRequests(options.projections);
    setSaveOptions({options.transparent});
    keepExistingFiles(options.noClobber);
}

// The command's runs, each recorded in the command's record, with the
// warnings of reading the scene; returns the worst status (with --panel
// web, the last run's).
int runAll(const Options &options, CommandRecord &command, InProcess *inProcess) {
    setCommandRules(options);
    std::vector<std::string> fileWarnings;
    struct KeptWarnings {
        explicit KeptWarnings(std::vector<std::string> *list) { keepModelWarnings(list); }
        ~KeptWarnings() { keepModelWarnings(nullptr); }
        KeptWarnings(const KeptWarnings &) = delete;
        KeptWarnings &operator=(const KeptWarnings &) = delete;
    } keeping(&fileWarnings);
    HostState host;
    try {
        host.scene = inProcess && inProcess->scene ? std::move(*inProcess->scene) : loadScene(options.scene);
    } catch (const HostError &e) {
        command.warnings = fileWarnings;
        throw CommandError(statusOfLoadError(e.what()), e.what());
    }
    command.warnings = fileWarnings;
    endIfTimeIsUp(options, host);
    if (options.imageBudgetMiB) host.scene.imageBudgetMiB = *options.imageBudgetMiB;
    const size_t loadWarnings = fileWarnings.size();
    applySelection(host.scene, options.select, options.scene);
    if (options.list) {
        if (inProcess)
            inProcess->listing = jsonLine(sceneListing(host.scene));
        else
            std::cout << jsonLine(sceneListing(host.scene)) << std::endl;
        return kExitSaved;
    }
    host.hiddenServices.insert(options.hiddenServices.begin(), options.hiddenServices.end());
    // --quiet: the module's errors and failed saves are told after each
    // activation (tellErrorsOnly), its other messages not at all.
    host.echoMessages = !options.quiet;
    host.saving.makeFolders = options.makeFolders;
    host.saving.noClobber = options.noClobber;
    host.saving.outputFolder = options.outputFolder;
    const bool keepImages = inProcess && inProcess->keepImage;
    host.saving.holdSaves = keepImages;
    setCurrentHost(&host); // until the state ends

    beginStage("catalogue and panel");
    const std::string modulePath =
        options.modulePath.empty() ? companionFile("plisk2.p") : options.modulePath;
    std::optional<LoadedModule> module;
    const ServerRecord *server = nullptr;
    try {
        module.emplace(modulePath);
        server = &module->findServer(TAVO_CLASS_GENERIC, options.server);
    } catch (const HostError &e) {
        // A server the command line named and the module lacks is a bad
        // argument; a module that cannot be loaded is the install's fault.
        throw CommandError(module && options.server != "Plisk" ? kExitUsage : kExitInternal, e.what());
    }
    module->startup();
    Runs runs{options,
              host,
              *server,
              modulePath,
              command.runs,
              fileWarnings,
              loadWarnings,
              {"plisked.png"},
              "Use Color",
              "",
              keepImages,
              {},
              0,
              {}};
    const int status = options.panel == "web" ? runInBrowser(runs) : runScript(runs);
    module->shutdown();
    if (keepImages) inProcess->image = host.takeHeldImage();
    return status;
}

} // namespace

void tell(const std::string &message) {
    std::cerr << "tavo-host: " << escaped(message) << std::endl;
    hostLines.push_back(message);
}

std::vector<std::string> takeToldLines() {
    std::vector<std::string> lines;
    lines.swap(hostLines);
    return lines;
}

namespace {

int runWithReport(const Options &options, InProcess *inProcess) {
    CommandRecord command;
    command.model = options.scene;
    const auto start = std::chrono::steady_clock::now();
    auto finish = [&](int status, const std::string &error) {
        command.status = status;
        command.error = error;
        command.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (inProcess) inProcess->report = jsonLine(commandReport(command));
        if (!options.reportFile.empty()) writeReport(options.reportFile, options.makeFolders, command);
    };
    int status;
    try {
        status = runAll(options, command, inProcess);
    } catch (const std::exception &e) {
        // A command that ends before its runs (a scene that cannot be read, a
        // module that cannot be loaded) still leaves a report saying why.
        finish(statusOf(e), e.what());
        throw;
    }
    finish(status, "");
    return status;
}

} // namespace

int runCommand(const Options &options) {
    return runWithReport(options, nullptr);
}

int runCommandInProcess(const Options &options, InProcess &inProcess) {
    // The time runs from before the scene is read, as tavo-host's does.
    struct Limit {
        explicit Limit(int seconds) { startTimeLimit(seconds); }
        ~Limit() { endTimeLimit(); }
        Limit(const Limit &) = delete;
        Limit &operator=(const Limit &) = delete;
    } limit(options.maxSeconds);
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
