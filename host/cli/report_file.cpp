// The --report file: the document of the command written whole, or not at
// all, and the report of a command whose arguments could not be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/command.h"
#include "files/files.h"
#include "services/services.h"

namespace tavo::cli {

// Serialises a command's outcome to the --report target. A finished command goes through a
// FileReplacement, committed only once each byte is written and the descriptor closed, and a
// failure becomes a CommandError. Arguments that could not be read are searched again just for the
// report's name, then take the same way. For the time limit the work is split: prepareTimeUpReport
// builds the text and paths ahead, so that writeTimeUpReport has little left but system calls.
void writeReport(const std::string &file, bool makeFolders, const CommandRecord &command) {
    std::string text = jsonLine(commandReport(command)) + "\n";
    // --no-clobber keeps images; a report names the command's outcome and is
    // the caller's to replace.
    FileReplacement replacement(false);
    std::string error;
    bool ok = (!makeFolders || makeFoldersAbove(file, error)) && replacement.start(file, error);
    // One write may take only part of the text, so done counts what was accepted; a call
    // interrupted by a signal is repeated.
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(replacement.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (ok) {
        int fd = replacement.fd();
        // Closed here because close can be the first call to tell of a delayed write error, and no
        // commit may follow one.
        replacement.release();
        if (::close(fd) != 0) {
            error = std::strerror(errno);
            ok = false;
        }
    }
    if (ok) ok = replacement.commit(error);
    if (!ok) throw CommandError(kExitOutput, "--report " + file + ": cannot write it: " + error);
}

void reportBadArguments(const std::vector<std::string> &args, const std::string &error) {
    std::string file;
    // Stops at "--", and the last --report wins. The word after --report is consumed as its value
    // even if it looks like an option.
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--report" && i + 1 < args.size())
            file = args[++i];
        else if (args[i].rfind("--report=", 0) == 0)
            file = args[i].substr(9);
    }
    if (file.empty()) return;
    // A report that cannot be written is only told, so the caller can still go on with the error
    // in the arguments.
    try {
        CommandRecord command;
        command.status = kExitUsage;
        command.error = error;
        writeReport(file, false, command);
    } catch (const std::exception &e) {
        tell(e.what());
    }
}

std::string timeUpError(int seconds) {
    const std::string limit = std::to_string(seconds);
    return "ended after " + limit + " seconds (--max-seconds " + limit +
           "); the image being drawn was not saved";
}

TimeUpReport prepareTimeUpReport(const Options &options, const std::string &error, int seconds) {
    TimeUpReport report;
    if (options.reportFile.empty()) return report;
    CommandRecord command;
    command.model = options.scene;
    command.status = kExitLimit;
    command.error = error;
    command.seconds = seconds;
    report.text = jsonLine(commandReport(command)) + "\n";
    report.target = options.reportFile;
    if (report.target == kStandardOutput || report.target == "/dev/stdout") {
        report.stream = STDOUT_FILENO;
        return report;
    }
    struct stat st {};
    // A pipe or device is written as it stands, never renamed over.
    if (::stat(report.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return report;
    // The temporary lies in the target's folder, since rename cannot cross file systems:
    // "out/r.json" in process 42 gives "out/.r.json.time-up-42".
    const size_t slash = report.target.find_last_of('/');
    report.temporary = report.target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                       report.target.substr(slash == std::string::npos ? 0 : slash + 1) + ".time-up-" +
                       std::to_string(::getpid());
    return report;
}

void writeTimeUpReport(const TimeUpReport &report) noexcept {
    if (report.text.empty()) return;
    const char *path = report.temporary.empty() ? report.target.c_str() : report.temporary.c_str();
    // O_NONBLOCK makes opening a pipe without a reader fail instead of wait; O_EXCL refuses a
    // temporary that already exists.
    const int fd = report.stream >= 0         ? report.stream
                   : report.temporary.empty() ? ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                                              : ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    bool whole = true;
    for (size_t done = 0; done < report.text.size();) {
        const ssize_t n = ::write(fd, report.text.data() + done, report.text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        done += size_t(n);
    }
    if (fd != report.stream && ::close(fd) != 0) whole = false;
    if (report.temporary.empty()) return;
    // The target keeps its former content until the rename, and an incomplete temporary is
    // removed.
    if (!whole || ::rename(path, report.target.c_str()) != 0) ::unlink(path);
}

} // namespace tavo::cli
