// The command once its arguments are read: its runs and what it tells of
// them. Private to the cli room (main.cpp and command.cpp).
#pragma once

#include <string>

#include "cli/cli.h"

namespace tavo::cli {

// Prints "tavo-host: MESSAGE" on standard error (escaped), and keeps it
// among the current run's own lines that the browser page shows.
void tell(const std::string &message);

// Loads the scene and the module and runs the server once per run (with
// --panel web, as the page asks); prints each run's lines and summary, and
// writes the --report document. Returns the worst status of all runs (with
// --panel web, the last run's). Throws HostError for what ends the command
// before or between its runs, once the report says so.
int runCommand(const Options &options);

// What --version prints: the host's version and the commit it was built
// from, then the module's (the --module file, or the one the host would
// load) with its interface version, or why it cannot be loaded.
std::string versionText(const Options &options);

} // namespace tavo::cli
