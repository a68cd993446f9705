// Argument parsing for tavo-host.
#include "cli/cli.h"

#include <algorithm>

#include "base/base.h"
#include "images/images.h"
#include "services/services.h"

namespace tavo::cli {

namespace {

enum class OptionKind {
    Module,
    Server,
    Select,
    HideService,
    Output,
    Report,
    List,
    AllSurfaces,
    MakeFolders,
    NoClobber,
    ConfineFiles
};

struct OptionInfo {
    const char *name;
    OptionKind kind;
    bool takesValue;
};

constexpr OptionInfo kOptions[] = {
    {"--module", OptionKind::Module, true},
    {"--server", OptionKind::Server, true},
    {"--select", OptionKind::Select, true},
    {"--hide-service", OptionKind::HideService, true},
    {"--output", OptionKind::Output, true},
    {"-o", OptionKind::Output, true},
    {"--report", OptionKind::Report, true},
    {"--list", OptionKind::List, false},
    {"--all-surfaces", OptionKind::AllSurfaces, false},
    {"--mkdir", OptionKind::MakeFolders, false},
    {"--no-clobber", OptionKind::NoClobber, false},
    {"--confine-files", OptionKind::ConfineFiles, false},
};

const OptionInfo *findOption(const std::string &name) {
    for (const OptionInfo &info : kOptions)
        if (name == info.name) return &info;
    return nullptr;
}

[[noreturn]] void fail(const std::string &what) {
    throw HostError(what + " (see --help)");
}

// --output FILE: the saver that owns the file's extension is picked, then the
// name typed, so that the format's own change of the name comes first.
void addOutput(std::vector<toolkit::PanelAction> &actions, const std::string &file) {
    if (file.empty()) fail("--output needs a file name");
    int saver = saverOfFileName(file);
    if (saver < 0) {
        std::vector<std::string> known;
        for (int i = 0; i < static_cast<int>(savers().size()); ++i)
            for (const std::string &ext : saverExtensions(i))
                known.push_back("." + ext);
        std::string ext = extensionOf(file);
        fail("--output \"" + file + "\": " +
             (ext.empty() ? std::string("the name has no extension") : "no saver writes ." + ext + " files") +
             "; end it with one of " + quotedList(known, " or "));
    }
    actions.push_back({toolkit::ActionKind::Format, saverExtensions(saver).front()});
    actions.push_back({toolkit::ActionKind::SaveAs, file});
}

} // namespace

Options parseArguments(const std::vector<std::string> &args) {
    Options options;
    std::vector<std::string> positional;
    bool onlyPositional = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--again") {
            options.runs.emplace_back();
            continue;
        }

        // "--name=value" or "--name value".
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto takeValue = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) fail(name + " needs a value");
            return args[++i];
        };

        if (const OptionInfo *option = findOption(name)) {
            if (!option->takesValue && inlineValue) fail(name + " takes no value");
            std::string value = option->takesValue ? takeValue() : std::string();
            switch (option->kind) {
            case OptionKind::Module:
                if (value.empty()) fail("--module needs a file name");
                options.modulePath = value;
                break;
            case OptionKind::Server:
                options.server = value;
                break;
            case OptionKind::Select:
                options.select.push_back(value);
                break;
            case OptionKind::HideService: {
                // A misspelt identifier would hide nothing and go unnoticed.
                std::vector<std::string> known = serviceIdentifiers();
                if (std::find(known.begin(), known.end(), value) == known.end()) {
                    std::string list;
                    for (const std::string &id : known)
                        list += (list.empty() ? "\"" : ", \"") + id + "\"";
                    fail("--hide-service \"" + value +
                         "\": the host has no service of that identifier; its services are " + list);
                }
                options.hiddenServices.push_back(value);
                break;
            }
            case OptionKind::Output:
                addOutput(options.runs.back(), value);
                break;
            case OptionKind::Report:
                if (value.empty()) fail("--report needs a file name");
                options.reportFile = value;
                break;
            case OptionKind::List:
                options.list = true;
                break;
            case OptionKind::AllSurfaces:
                options.allSurfaces = true;
                break;
            case OptionKind::MakeFolders:
                options.makeFolders = true;
                break;
            case OptionKind::NoClobber:
                options.noClobber = true;
                break;
            case OptionKind::ConfineFiles:
                options.confineFiles = true;
                break;
            }
            continue;
        }
        if (const toolkit::ActionKind *kind = toolkit::actionForOption(name)) {
            toolkit::PanelAction action{*kind, ""};
            if (toolkit::actionTakesArgument(*kind)) {
                action.argument = takeValue();
                std::string problem = toolkit::checkActionArgument(action);
                if (!problem.empty()) fail(name + " \"" + action.argument + "\": " + problem);
            } else if (inlineValue) {
                fail(name + " takes no value");
            }
            options.runs.back().push_back(std::move(action));
            continue;
        }
        fail("unknown option " + name);
    }

    if (options.help || options.version) return options;
    if (positional.empty()) fail("no scene file given");
    if (positional.size() > 1)
        fail("more than one scene file given: \"" + positional[0] + "\" and \"" + positional[1] + "\"");
    options.scene = positional[0];
    return options;
}

std::string usage() {
    return R"(Usage: tavo-host [options] SCENE [panel actions] [--again [panel actions]]...

Loads the scene, loads the module and runs its server once, with the panel
actions played on its options panel as a person would play them, in order;
then the panel is closed with OK (or Cancel after --cancel). Each --again runs
the server once more in the same loaded module, so its settings live on, with
the actions that follow it.

SCENE is a JSON scene file, or a model file (.obj, .gltf, .glb).

Options:
  --module FILE           the module file (default: plisk2.p beside tavo-host)
  --server NAME           the server of class "LayoutGeneric" to run (default: Plisk)
  --select ITEM           select this item; repeatable, in selection order;
                          replaces the scene's selection
  --hide-service ID       the host answers no service of this identifier (one
                          of the host's own); repeatable
  --list                  print the objects, their surfaces, channels and
                          layers as one JSON document on standard output
                          (rows with the paths --layer takes, whether each can
                          be drawn, UV sets, images and sizes); runs nothing
  --all-surfaces          each run draws, into one image, every surface of the
                          object that has a layer on the chosen layer's UV map:
                          the server runs once per surface, each run drawing
                          over the one before (as Copy Image Map)
  --mkdir                 make the saved image's missing folders
  --no-clobber            refuse to replace an existing file
  --report FILE           write a JSON record of every run to FILE
  --confine-files         a model may name only files inside its own folder
  --help                  show this text
  --version               show the version

Panel actions:
  --layer PATH            select the layer tree row whose path (the row texts
                          from the object row down, joined with "/") is PATH,
                          or else the one row whose path ends with "/PATH",
                          or else the same without regard to case; rows of
                          one text under one parent are told apart by " [1]",
                          " [2]", ... after it. Several matches, or a row that
                          is not a layer the module draws, are refused with
                          the rows to choose from
  -o FILE, --output FILE  pick the format that owns FILE's extension (.png,
                          .jpg, .jpeg, .tif, .tiff), then type FILE into the
                          Save As field
  --save-as TEXT          type TEXT into the Save As field
  --width N, --height N   type N into the Width or Height field
  --format NAME           pick the format entry whose text is NAME, whose
                          name or extension is NAME (in any case, the
                          extension with or without its dot: jpeg, JPG, .jpg)
                          or whose index (from 0) is NAME
  --from-image-map        press the From Image Map button
  --edges TEXT            pick an Edges item: Use Color, Invert Background,
                          Brighten, Darken
  --background TEXT       pick a Background item: Use Color, Copy Image Map
  --edge-color R,G,B      set the edge colour, each 0 to 255
  --background-color R,G,B
                          set the background colour, each 0 to 255
  --print-panel           print the panel as it stands, one JSON document on
                          one line of standard output
  --cancel                close the panel with Cancel instead of OK

Output: standard output carries only the --print-panel and --list
documents. Messages, progress, the line naming each saved image and one
summary line per run ("summary: run N: status S, ...") go to standard error.
A saved name whose extension belongs to another format than the one chosen
is written all the same, with a warning naming both.

Exit status, the worst of all runs (in this order):
  1  a host error: bad arguments, an unreadable or invalid scene, a module
     that cannot be loaded, an action that cannot be done, an image that
     could not be saved
  2  a run ended because something it needs is missing (an image of a size
     the host does not make, a hidden service)
  3  a run ended without saving (cancelled, refused, or ended by a message)
  4  a run saved an image in which nothing was drawn (the surface has no
     polygons, no texture coordinates in the layer's UV map, or every edge
     was skipped); the reason is on standard error
  0  every run saved an image with edges drawn in it; --list, --help and
     --version
)";
}

} // namespace tavo::cli
