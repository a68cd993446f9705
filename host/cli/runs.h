// The command's runs of the server, as command.cpp (each activation, the
// runs of the command line and of the browser page) and objects.cpp (the
// runs that compose several layers into one image) share them. Private to
// the cli room.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/objects.h"
#include "services/services.h"
#include "tavo.h"

namespace tavo::cli {

// The module's Save As field as the host follows it from run to run.
struct SaveAsField {
    std::string name;
    // The name stands for standard output: the command line typed "-" (-o -)
    // and only format picks followed, which give it an extension ("-.tif").
    // A name typed as "-.tif" is a file of that name.
    bool standardOutput = false;
};

// The Save As field after a run's actions, from the field before: a typed
// name replaces it, and each picked format gives it that format's
// extension (in place of a dotted ending of at most four characters) as
// the module's own format popup does.
SaveAsField fieldAfter(SaveAsField field, const std::vector<toolkit::PanelAction> &actions);

// What lasts through the command's runs, and one run of the server.
struct Runs {
    const Options &options;
    HostState &host;
    const ServerRecord &server;
    const std::string &modulePath;
    std::vector<RunRecord> &records;
    // Every warning of reading the scene's files so far (keepModelWarnings):
    // those of loading it, then those of the images the runs decode.
    const std::vector<std::string> &fileWarnings;
    size_t loadWarnings;
    // The module's Save As field before a run, its name without the
    // --output-dir folder or a tile's number: its first-use name, then as
    // the runs' actions left it (fieldAfter).
    SaveAsField saveAs;
    // The background the user's actions left ("Use Color", the module's own,
    // until they pick one), and (not empty) that the run before composed
    // with Copy Image Map, which the module keeps.
    std::string background, composed;
    bool keepImages = false; // every save is held (InProcess::keepImage)
    // The layers the current run composes, the chosen one first (none for
    // a run of one layer), and how many of its parts have their summary
    // line printed.
    std::vector<DrawnLayer> drawn;
    size_t partsTold = 0;
    // The pixels of the last image so far that a part was handed, kept for
    // the next part's copy.
    std::vector<uint8_t> sofarPixels;
    // When the run's time counts from, if not from its start: the browser
    // page's OK, since the time a person takes in the panel is not the run's.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> countFrom = nullptr;
    // Where set, every activation adds the module's messages to it, so that
    // a run of several activations (composed parts, UV tiles) tells them all.
    std::vector<std::string> *gatheredMessages = nullptr;

    // One run with the actions given for it, summed up on standard error;
    // returns its record.
    RunRecord &run(const std::vector<toolkit::PanelAction> &given);
};

// Asks hook when a panel closes with OK (toolkit::setConfirmHook) while
// the scope lives, after the hook it replaced, which it puts back at its end.
// A run whose plan depends on the row chosen makes the plan in its hook: the
// panel has closed, and nothing has been drawn or saved yet.
class ConfirmHookScope {
  public:
    explicit ConfirmHookScope(const toolkit::ConfirmHook &hook);
    ~ConfirmHookScope();
    ConfirmHookScope(const ConfirmHookScope &) = delete;
    ConfirmHookScope &operator=(const ConfirmHookScope &) = delete;

  private:
    toolkit::ConfirmHook replaced_;
};

// One activation with its actions, in a fresh record of the host's. Fills
// the record's status, layer, file, size, samples and warnings. Throws
// HostError for an action that could not be done.
void activateOnce(const Runs &runs, const std::vector<toolkit::PanelAction> &actions, RunRecord &record);

// What the run chose, from its layer row: the object, the surface, the UV
// set and the image of the layer.
void describeChoice(const Scene &scene, RunRecord &record);

// --all-surfaces and --all-objects: the chosen layer first, then the layers
// composed over it (composingLayers), each with its object first in the
// selection. The chosen layer is the row the first activation's panel
// confirmed; a layer the actions choose is checked before the panel shows.
// Each later run draws its layer with the result so far as its image under
// Copy Image Map, so the module composes them on one canvas exactly as it
// draws one; only the last result is written. The record names every
// surface drawn, "OBJECT/SURFACE" for those of another object, and holds
// each run of the server as a part of its own (Runs::drawn the layers they
// drew), each part's summary line told as it ends. With nothing to compose,
// one activation.
void activateComposed(Runs &runs, const std::vector<toolkit::PanelAction> &actions, RunRecord &record);

// Prints the summary lines of the record's parts not yet told.
void tellParts(Runs &runs, const RunRecord &record);

// A composed run each of whose layers has all its surface's coordinates on
// one pixel drew no polygon one can see: it ends as one that drew nothing,
// with a warning per layer, as a run of one such layer does.
void checkComposedMoreThanOnePixel(const Runs &runs, RunRecord &record);

} // namespace tavo::cli
