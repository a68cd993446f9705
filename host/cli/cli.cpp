// Argument parsing for tavo-host.
#include "cli/cli.h"

#include <algorithm>

#include "base/base.h"
#include "services/services.h"

namespace tavo::cli {

namespace {

enum class OptionKind { Module, Server, Select, HideService };

struct OptionInfo {
    const char *name;
    OptionKind kind;
};

constexpr OptionInfo kOptions[] = {
    {"--module", OptionKind::Module},
    {"--server", OptionKind::Server},
    {"--select", OptionKind::Select},
    {"--hide-service", OptionKind::HideService},
};

const OptionInfo *findOption(const std::string &name) {
    for (const OptionInfo &info : kOptions)
        if (name == info.name) return &info;
    return nullptr;
}

[[noreturn]] void fail(const std::string &what) {
    throw HostError(what + " (see --help)");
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
        if (arg == "--timings") {
            options.timings = true;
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
            std::string value = takeValue();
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
  --timings               print the wall time of each stage (read, build the
                          scene, catalogue and panel, canvas, scan and draw,
                          save) and the peak memory on standard error
  --help                  show this text
  --version               show the version

Panel actions:
  --layer PATH            select the layer tree row whose path (the row texts
                          from the object row down, joined with "/") is PATH or
                          ends with "/PATH"; the first such row, depth first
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

Output: standard output carries only the --print-panel documents. Messages,
progress and the line naming each saved image go to standard error.

Exit status:
  0  the last run saved its image
  1  a host error: bad arguments, an unreadable or invalid scene, a module
     that cannot be loaded, an action that cannot be done, an image that
     could not be saved
  2  the last run ended because something it needs is missing
  3  the last run ended without saving (cancelled, refused, or ended by a
     message)
)";
}

} // namespace tavo::cli
