// The command line of tavo-host:
//   tavo-host [options] SCENE [panel actions] [--again [panel actions]]...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace tavo::cli {

struct Options {
    std::string scene;
    std::string modulePath; // "" for plisk2.p beside the executable
    std::string server = "Plisk";
    std::vector<std::string> select;         // replaces the scene's selection when not empty
    std::vector<std::string> hiddenServices; // GlobalLookup answers null for these
    // The panel actions of each activation, in order; there is always at
    // least one run, and each --again starts another.
    std::vector<std::vector<toolkit::PanelAction>> runs{{}};
    bool help = false;
    bool version = false;
    bool confineFiles = false;                         // model files may name only files inside their folder
    std::optional<std::array<uint8_t, 3>> transparent; // the colour saved as transparent
    bool timings = false; // wall time per stage and peak memory on standard error
};

// Reads the arguments after the program name. Options and actions may stand
// before or after SCENE; "--" makes the next arguments positional;
// "--name=value" is the same as "--name value". Numbers and colours of
// actions are checked here. Throws HostError (host.h) for bad arguments,
// saying which argument and what is wrong. With --help or --version the rest
// is not checked for completeness (no SCENE is needed).
Options parseArguments(const std::vector<std::string> &args);

// The text of --help.
std::string usage();

// The option that plays a panel action ("--layer").
const char *actionOption(toolkit::ActionKind kind);
// The action as the option with that argument gives it (the argument is not
// checked); an action without one ignores the argument.
toolkit::PanelAction makeAction(toolkit::ActionKind kind, std::string argument = "");

} // namespace tavo::cli
