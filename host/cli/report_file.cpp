// The --report file: the document of the command written whole, or not at
// all, and the report of a command whose arguments could not be read.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/command.h"
#include "files/files.h"
#include "services/services.h"

namespace tavo::cli {

void writeReport(const std::string &file, bool makeFolders, const CommandRecord &command) {
    std::string text = jsonLine(commandReport(command)) + "\n";
    // --no-clobber keeps images; a report names the command's outcome and is
    // the caller's to replace.
    FileReplacement replacement(false);
    std::string error;
    bool ok = (!makeFolders || makeFoldersAbove(file, error)) && replacement.start(file, error);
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
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--report" && i + 1 < args.size())
            file = args[++i];
        else if (args[i].rfind("--report=", 0) == 0)
            file = args[i].substr(9);
    }
    if (file.empty()) return;
    try {
        CommandRecord command;
        command.status = kExitUsage;
        command.error = error;
        writeReport(file, false, command);
    } catch (const std::exception &e) {
        tell(e.what());
    }
}

} // namespace tavo::cli
