// Runs a program as a child process, without a shell, and captures what it
// writes. For end-to-end tests of tavo-host.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exitStatus = -1; // the exit status, or -1 when the process did not exit normally
    int signal = 0;      // the signal that ended it, or 0
    bool timedOut = false;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs argv[0] (a path; PATH is not searched) with the arguments argv, in the
// folder workDir ("" for the current one), standard input from /dev/null.
// A child still running after timeoutSeconds is killed and reported as
// timedOut. Failure to start the program is reported as exit status 127 with
// the reason on err.
ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &workDir = "",
                         int timeoutSeconds = 120);

} // namespace testing_support
