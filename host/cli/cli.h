// The command line of tavo-host:
//   tavo-host [options] SCENE [panel actions] [--again [panel actions]]...
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base.h"
#include "models/models.h"
#include "scene/scene.h"
#include "toolkit/toolkit.h"

namespace tavo::cli {

struct Options {
    std::string scene;
    std::string modulePath; // "" for plisk2.p beside the executable
    std::string server = "Plisk";
    std::vector<std::string> select;         // replaces the scene's selection when not empty
    std::vector<std::string> hiddenServices; // GlobalLookup answers null for these
    int maxSeconds = 0;                      // --max-seconds: the run's time limit; 0 for none
    int maxImageSide = 0;                    // --max-image-side; 0 for the built-in limit
    long long maxImagePixels = 0;            // --max-image-pixels; 0 for the built-in limit
    size_t maxFileMiB = 0;                   // --max-file-mib: a cap on every file read; 0 for none
    size_t maxMeshCorners = 0;               // --max-mesh-corners; 0 for the built-in limit
    std::optional<size_t> imageBudgetMiB;    // the scene's image budget, when given
    // The panel actions of each activation, in order; there is always at
    // least one run, and each --again starts another.
    std::vector<std::vector<toolkit::PanelAction>> runs{{}};
    // How the panel is shown: played from the actions alone ("script"), or
    // in a browser page after them ("web").
    std::string panel = "script";
    int port = 0;             // --port, for --panel web; 0 picks a free one
    bool openBrowser = false; // --open
    int timeout = 30;         // --timeout, seconds without an open page
    std::string root;         // --root: the folder the page may open models from; "" for none
    bool help = false;
    bool version = false;

    bool list = false;         // print the layer listing and run nothing
    bool allSurfaces = false;  // each run draws every surface of the chosen layer's UV map
    bool allObjects = false;   // each run draws every object with a layer reading the chosen image
    bool udim = false;         // each run draws one image per UV tile
    bool makeFolders = false;  // saves make missing folders
    bool noClobber = false;    // saves never replace a file
    bool confineFiles = false; // model files may name only files inside their folder
    std::string reportFile;    // "" for no --report
    std::optional<std::array<uint8_t, 3>> transparent; // the colour saved as transparent
    std::vector<ProjectionRequest> projections;        // --add-projection, in order
    bool timings = false;      // wall time per stage and peak memory on standard error
    bool quiet = false;        // --quiet: only errors on standard error
    bool skipExisting = false; // --skip-existing: a run whose image file exists is not drawn
    std::string outputFolder;  // --output-dir: the folder relative image names are saved in
};

// The most bytes of a name the module's Save As field holds (its buffer of
// 260, less the terminating zero).
inline constexpr size_t kSaveAsFieldBytes = 259;

// The file name that stands for standard output (-o -, --report -).
inline constexpr const char *kStandardOutput = "-";

// Reads the arguments after the program name. Options and actions may stand
// before or after SCENE; "--" makes the next arguments positional;
// "--name=value" is the same as "--name value". Numbers and colours of
// actions are checked here. Throws HostError (host.h) for bad arguments,
// saying which argument and what is wrong. With --help or --version the rest
// is not checked for completeness (no SCENE is needed).
Options parseArguments(const std::vector<std::string> &args);

// The projection layer of an --add-projection value; throws HostError
// saying what is wrong.
ProjectionRequest parseProjection(const std::string &value);

// The text of --help.
std::string usage();

// The option that plays a panel action ("--layer").
const char *actionOption(toolkit::ActionKind kind);
// The action as the option with that argument gives it (the argument is not
// checked); an action without one ignores the argument.
toolkit::PanelAction makeAction(toolkit::ActionKind kind, std::string argument = "");
// The action of a panel action's option and its argument, checked as the
// command line checks it (the browser page sends its actions so). Throws
// HostError for an option that plays no action and for a bad argument.
toolkit::PanelAction parseAction(const std::string &option, const std::string &argument);

// ------------------------------------------------------------ the listing

// One row of the layer tree that the module's panel shows for an object,
// read from the host's own scene records by the rules the module shows them
// by: the object row, its surfaces with image layers, their channels with
// image layers, and those layers, depth first. path and plainPath are as
// --layer takes them (toolkit::RowPaths).
struct LayerRow {
    int depth = 0; // 0 object, 1 surface, 2 channel, 3 layer
    std::string text, path, plainPath;
    int item = -1;           // index into Scene::items
    int surface = -1;        // index into Scene::surfaces (depth 1 and below)
    int channel = -1;        // index into kChannelIds (depth 2 and below)
    int layer = -1;          // index into Scene::layers (depth 3)
    bool canBeDrawn = false; // a layer the module draws: any projection but Front
};

// The rows of one object item; none when no surface of it has an image layer
// (the module then says "No image-mapped surfaces found").
std::vector<LayerRow> layerRows(const Scene &scene, int item);
std::vector<toolkit::RowPaths> rowPaths(const std::vector<LayerRow> &rows);
// The row of that path (LayerRow::path), or null.
const LayerRow *rowOfPath(const std::vector<LayerRow> &rows, const std::string &path);

// The object item the module takes: the first object of the selection, or -1.
int firstSelectedObject(const Scene &scene);
// The paths of the rows that can be drawn in the tree of that object, as
// the toolkit takes them (toolkit::setDrawableRows); none without an object.
std::set<std::string> drawableRowPaths(const Scene &scene);

// A surface's polygons in its object, and of those the ones with at least
// one edge whose two ends have coordinates in the UV map (a Scene::vmapNames
// index; -1 counts none).
struct SurfaceCoverage {
    long long polygons = 0, mappedPolygons = 0;
};
SurfaceCoverage surfaceCoverage(const Scene &scene, int item, int surface, int uvMap);

// Why a run on the layer row drew no edge: the surface has no polygons, no
// texture coordinates in the layer's UV map, or every edge was skipped.
std::string nothingDrawnReason(const Scene &scene, const LayerRow &row);

// Why a run on the UV-mapped layer row that drew edges drew nothing one can
// see: every texture coordinate of its surface in the layer's map lies
// within one pixel of a width x height image; "" when they spread wider.
std::string onePixelReason(const Scene &scene, const LayerRow &row, int width, int height);

// The version of --list's document; a new one when a member changes meaning
// or goes away (new members may come without one).
inline constexpr int kListingSchema = 1;

// --list: {"schema", "objects": [{"name", "selected", "rows": [{"depth",
// "kind", "text", "path", "canBeDrawn", ...}]}]}. Surface rows add
// "polygons"; channel rows "channel" (the identifier); layer rows
// "projection", "uvSet" (the UV map's name, null unless UV-mapped),
// "polygonsWithUvs" (UV-mapped only) and "image" ({"name", "file", "width",
// "height"} or null).
nlohmann::ordered_json sceneListing(const Scene &scene);

// -------------------------------------------------------------- the runs

// A command run by a caller in this process (the Python module) in place of
// tavo-host's main: the scene may come built, the images saved may be held
// instead of written, and the --list and report documents come back here
// instead of going to standard output or a file (--report still writes its
// file when it is named).
struct InProcess {
    Scene *scene = nullptr;        // moved into the command in place of reading options.scene
    bool keepImage = false;        // hold every save; the last image saved is left in image
    std::unique_ptr<Pixmap> image; // with keepImage, the last image saved, or null
    std::string listing;           // --list's document, on one line
    std::string report;            // the report document, on one line (made for every command)
};

// Runs the command as tavo-host's main does and returns its exit status; a
// HostError that ends it is thrown after the report is made.
int runCommandInProcess(const Options &options, InProcess &inProcess);

// Exit statuses of tavo-host, one cause each (the usage text's table).
inline constexpr int kExitSaved = 0;        // saved, with edges drawn
inline constexpr int kExitUsage = 1;        // a bad option or argument
inline constexpr int kExitMissing = 2;      // something the module needs is missing
inline constexpr int kExitNotSaved = 3;     // cancelled, or the choice was refused
inline constexpr int kExitNothingDrawn = 4; // nothing to draw
inline constexpr int kExitInput = 5;        // a scene, model or image file unreadable or invalid
inline constexpr int kExitOutput = 6;       // the image or the report could not be written
inline constexpr int kExitInternal = 7;     // the module or importer missing, crashed or misbehaving
inline constexpr int kExitLimit = 8;        // a limit of the command line reached

// The worse of two statuses, in the order 1, 7, 2, 5, 6, 8, 3, 4, 0 (worst
// first): what the caller must fix before anything else comes first.
int worseStatus(int a, int b);
// Whether a run of that status ends the command's runs (the host could not
// go on: the statuses of errors, where 2, 3 and 4 are outcomes of a run).
bool endsTheRuns(int status);
// The report's "errorKind" of a status: "usage", "missing", "notSaved",
// "nothingToDraw", "input", "output", "internal" or "limit"; "" for 0.
std::string errorKind(int status);

// A host error with the exit status of its cause.
struct CommandError : HostError {
    CommandError(int exitStatus, const std::string &what) : HostError(what), status(exitStatus) {}
    int status;
};
// The status of an error that ended the command or a run: a CommandError's
// own; 1 for another host error (a bad argument, an action that cannot be
// done); 7 for anything else (out of memory, a fault of the host's own).
int statusOf(const std::exception &error);
// The status of a host error from reading a scene or model file: a limit of
// the command line (the message names its option), the importer missing or
// failing, a model without faces, else an input that cannot be read.
int statusOfLoadError(const std::string &message);

// What one run of the server did, for its summary line and --report.
struct RunRecord {
    int run = 1; // from 1
    int status = kExitNotSaved;
    std::string model;                 // the scene or model file
    std::string object;                // the object the module took; "" when none
    std::string layer;                 // the path of the chosen row; "" when none was chosen
    std::vector<std::string> surfaces; // the surfaces drawn, in order (--all-surfaces: several)
    std::string uvSet;                 // the UV map of a UV-mapped chosen layer; "" otherwise
    std::string imageName, imageFile;  // the chosen layer's image; "" when it has none
    std::string file;                  // the saved image; "" when none
    std::vector<std::string> tiles;    // every image file the run saved, in order
    int width = 0, height = 0;
    long long samples = 0; // edge samples drawn into the saved image
    // Those of reading the scene's files first, then the run's own.
    std::vector<std::string> warnings;
    std::string reason; // why the status is not 0; "" for 0
    double seconds = 0;
    double peakMemoryMiB = 0; // the process's peak resident memory at the run's end
    bool skipped = false;     // --skip-existing found the run's image file: nothing was drawn
};

// "summary: run N: status S, ...", one line without its newline; the reason
// is left to the message that told it.
std::string summaryLine(const RunRecord &run);
// One run for --report: {"run", "status", "errorKind", "model", "object",
// "layer", "surfaces", "uvSet", "image" ({"name", "file"} or null), "file",
// "tiles", "width", "height", "samples", "warnings", "reason", "seconds",
// "peakMemoryMiB", "skipped"}; "" texts are null.
nlohmann::ordered_json runReport(const RunRecord &run);
// A document on one line, bytes that are not UTF-8 replaced.
std::string jsonLine(const nlohmann::ordered_json &document);

// The version of the --report document; a new one when a member changes
// meaning or goes away (new members may come without one).
inline constexpr int kReportSchema = 2;

// What the whole command did, for --report.
struct CommandRecord {
    std::string model;                 // the scene or model file; "" before the arguments were read
    std::vector<std::string> warnings; // those of reading the scene's files
    std::vector<RunRecord> runs;
    int status = kExitSaved;
    // The error that ended the command before or between its runs; "" for none.
    std::string error;
    double seconds = 0;
};

// The process's peak resident memory so far, in MiB.
double peakMemoryMiB();

// The whole --report document: {"schema", "status", "errorKind", "error",
// "model", "warnings", "seconds", "peakMemoryMiB", "runs"}; "" texts are null.
nlohmann::ordered_json commandReport(const CommandRecord &command);

} // namespace tavo::cli
