// The command once its arguments are read: its runs and what it tells of
// them. Private to the cli room (main.cpp, command.cpp and browser.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "loader/loader.h"
#include "services/services.h"

namespace tavo::cli {

using Actions = std::vector<toolkit::PanelAction>;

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
    // The name the module's Save As field holds before a run: its first-use
    // name, then the last one a run typed or saved.
    std::string saveAs;
    // The background the user's actions left ("Use Color", the module's own,
    // until they pick one), and (not empty) that the run before composed
    // with Copy Image Map, which the module keeps.
    std::string background, composed;
    bool keepImages = false; // every save is held (InProcess::keepImage)
    // When the run's time counts from, if not from its start: the browser
    // page's OK, since the time a person takes in the panel is not the run's.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> countFrom = nullptr;

    // One run with the actions given for it, summed up on standard error;
    // returns its record.
    RunRecord &run(const Actions &given);
};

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
