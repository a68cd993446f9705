// tavo-host: loads a scene and a module, and runs the module's server on it
// as the host would, with the command line's panel actions in place of a
// person. See cli.cpp's usage text for the exit statuses. This file holds
// what the process itself needs: its signals and its time limit.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/base.h"
#include "cli/cli.h"
#include "cli/command.h"
#include "files/files.h"

namespace {

// An interrupt while saving would leave the temporary file beside the
// target, and one while the page is served its folder of uploads; the
// handler removes them, then lets the signal end the process as it
// would have.
void onInterrupt(int signal) {
    tavo::removeUnfinishedSave();
    tavo::cli::removeUploads();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A signal that the caller set to be ignored (nohup, a background job)
// stays ignored.
void removeTemporaryFilesOnInterrupt() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        std::signal(signal, onInterrupt);
    }
}

// --max-seconds: when the time is up, the handler removes the file of a save
// in progress and the page's uploads, says why and ends the process. Its message is made before the
// timer starts, since a signal handler may only write.
char timeUpMessage[160];
size_t timeUpLength = 0;

tavo::cli::TimeUpReport timeUpReport;

void onTimeUp(int) {
    tavo::removeUnfinishedSave();
    tavo::cli::removeUploads();
    ssize_t written = write(STDERR_FILENO, timeUpMessage, timeUpLength);
    (void)written;
    tavo::cli::writeTimeUpReport(timeUpReport);
    _exit(tavo::cli::kExitLimit);
}

void endAfter(const tavo::cli::Options &options) {
    const int seconds = options.maxSeconds;
    if (seconds <= 0) return;
    timeUpLength = static_cast<size_t>(std::snprintf(
        timeUpMessage, sizeof timeUpMessage,
        "tavo-host: ended after %d seconds (--max-seconds %d); the image being drawn was not saved\n",
        seconds, seconds));
    timeUpLength = std::min(timeUpLength, sizeof timeUpMessage - 1);
    // The report's error is the message without its "tavo-host: " and newline.
    const std::string message(timeUpMessage, timeUpLength);
    timeUpReport = tavo::cli::prepareTimeUpReport(options, message.substr(11, message.size() - 12), seconds);
    std::signal(SIGALRM, onTimeUp);
    alarm(static_cast<unsigned>(seconds));
}

} // namespace

int main(int argc, char **argv) {
    removeTemporaryFilesOnInterrupt();
    const std::vector<std::string> args(argv + 1, argv + argc);
    tavo::cli::Options options;
    try {
        options = tavo::cli::parseArguments(args);
    } catch (const std::exception &e) {
        tavo::cli::tell(e.what());
        tavo::cli::reportBadArguments(args, e.what());
        return tavo::cli::kExitUsage;
    }
    try {
        if (options.help) {
            std::cout << tavo::cli::usage();
            return 0;
        }
        if (options.version) {
            std::cout << tavo::cli::versionText(options);
            return 0;
        }
        // The time runs from before the scene is read.
        endAfter(options);
        const int status = tavo::cli::runCommand(options);
        tavo::printTimings();
        return status;
    } catch (const std::exception &e) {
        tavo::cli::tell(e.what());
        tavo::printTimings();
        return tavo::cli::statusOf(e);
    }
}
