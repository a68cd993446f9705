// Replacing a file whole: a temporary file beside the target, renamed over it
// when complete.
#include "files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {

namespace {

// The temporary file of the replacement in progress, as a plain
// zero-terminated copy that removeUnfinishedSave can use inside a signal
// handler; empty when none is in progress.
char unfinishedSave[4096];

// The temporary name holds at most this much of the target's name, so that
// a target name near the system's limit still leaves room for the suffix.
constexpr size_t kTempNameStem = 64;

// Where the replacement may put its file: the target, or the file a link
// leads to. mode is the replaced file's permissions, or -1 for a new file.
bool replacementTarget(const std::string &target, std::string &path, int &mode, std::string &error) {
    path = target;
    mode = -1;
    struct stat link;
    if (::lstat(target.c_str(), &link) != 0) {
        if (errno == ENOENT) return true; // a new file; a missing folder is reported when it is created
        error = std::string("cannot look at the name: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        error = std::string("it is a link that leads nowhere (") + std::strerror(errno) +
                "); name a file instead";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "it is a folder; name a file in it instead";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "it is not a regular file (a device, pipe or socket); name a file instead";
        return false;
    }
    if (::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) {
        error = std::string("the file cannot be replaced: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(link.st_mode)) {
        char *real = ::realpath(target.c_str(), nullptr);
        if (!real) {
            error = std::string("cannot follow the link: ") + std::strerror(errno);
            return false;
        }
        path = real;
        std::free(real);
    }
    mode = static_cast<int>(st.st_mode & 0777); // the permission bits, never set-id ones
    return true;
}

} // namespace

FileReplacement::~FileReplacement() {
    unfinishedSave[0] = '\0';
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileReplacement::start(const std::string &target, std::string &error) {
    int mode = -1;
    if (!replacementTarget(target, destination_, mode, error)) return false;
    // The folder and the name are split at '/' only: on this system '\\' is
    // an ordinary byte of a file name.
    size_t slash = destination_.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : destination_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    if (base.empty()) {
        error = "the name has no file part";
        return false;
    }
    static unsigned counter = 0;
    std::string stem = base.substr(0, kTempNameStem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path =
            dir + "." + stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = path;
            fd_ = fd;
            if (path.size() < sizeof unfinishedSave)
                std::memcpy(unfinishedSave, path.c_str(), path.size() + 1);
            if (mode >= 0) ::fchmod(fd, static_cast<mode_t>(mode));
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
}

bool FileReplacement::commit(std::string &error) {
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        error = std::string("cannot put the file in place: ") + std::strerror(errno);
        return false;
    }
    committed_ = true;
    unfinishedSave[0] = '\0';
    return true;
}

void removeUnfinishedSave() {
    if (unfinishedSave[0]) ::unlink(unfinishedSave);
}

} // namespace tavo
