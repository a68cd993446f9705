// The command once its arguments are read: its runs and what it tells of
// them. Private to the cli room (main.cpp, command.cpp and browser.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/runs.h"
#include "loader/loader.h"
#include "services/services.h"

namespace tavo::cli {

using Actions = std::vector<toolkit::PanelAction>;

// --udim: the run once per UV tile that holds polygons of the layers it
// draws, the mesh views answering that tile's polygons alone and the saved
// name carrying its number; once as it is when no tile does. Returns the
// worst status.
int runTiles(Runs &runs, const Actions &given);

// Replaces the scene's selection with the named items, in order.
void applySelection(Scene &scene, const std::vector<std::string> &names, const std::string &sceneFile);

// Runs the server with the panel on a browser page, again and again as the
// page asks; returns the exit status of the last run (browser.cpp).
int runInBrowser(Runs &runs);
// Removes the private folder of the page's uploads with all it holds, if
// there is one; a signal handler may call it.
void removeUploads() noexcept;

// Prints "tavo-host: MESSAGE" on standard error (escaped), and keeps it
// among the current run's own lines that the browser page shows.
void tell(const std::string &message);
// The lines tell kept since the last call, which it forgets.
std::vector<std::string> takeToldLines();

// Loads the scene and the module and runs the server once per run (with
// --panel web, as the page asks); prints each run's lines and summary, and
// writes the --report document. Returns the worst status of all runs (with
// --panel web, the last run's). Throws HostError for what ends the command
// before or between its runs, once the report says so.
int runCommand(const Options &options);

// Writes the --report document of the command to file ("-": standard
// output), whole or not at all, making its folders with makeFolders.
// Throws CommandError (status 6) when it cannot be written.
void writeReport(const std::string &file, bool makeFolders, const CommandRecord &command);

// The error of a command that --max-seconds ends, without "tavo-host: ":
// "ended after N seconds (--max-seconds N); the image being drawn was not
// saved".
std::string timeUpError(int seconds);

// The report of a command that --max-seconds ends: made before the timer
// starts, since the signal handler that ends the command may only write.
// Its runs are not known then, and it lists none.
struct TimeUpReport {
    std::string text;      // the document, "" for no --report
    std::string target;    // where it goes
    std::string temporary; // the file renamed over target; "" to write in place
    int stream = -1;       // the descriptor of a standard stream to write to, or -1
};
TimeUpReport prepareTimeUpReport(const Options &options, const std::string &error, int seconds);
// Writes it: open, write, close and rename only, so a signal handler may.
void writeTimeUpReport(const TimeUpReport &report) noexcept;

// The report of a command whose arguments could not be read, with status 1
// and the error, written where the last --report among them names (before
// any "--"), if one does. A report that cannot be written is told, not
// thrown.
void reportBadArguments(const std::vector<std::string> &args, const std::string &error);

// What --version prints: the host's version and the commit it was built
// from, then the module's (the --module file, or the one the host would
// load) with its interface version, or why it cannot be loaded.
std::string versionText(const Options &options);

} // namespace tavo::cli
