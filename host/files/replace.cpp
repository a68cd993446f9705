// Replacing a file whole: a temporary file beside the target, renamed over it
// when complete.
#include "files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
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

// Why the link at target is not followed, or "" when it may be. In a folder
// that anyone may write to and whose sticky bit keeps each user's names to
// that user (as /tmp is), another user may have put the link there to have
// us write wherever it leads; as the kernel's protected_symlinks rule does
// (which a container may turn off), such a link is followed only when its
// owner is the folder's owner or us.
std::string untrustedLink(const std::string &target, const struct stat &link) {
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0) return "";
    bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid) return "";
    return "it is a link that another user (uid " + std::to_string(link.st_uid) +
           ") made in a folder anyone may write to; it is not followed, so name a file of your own";
}

// The temporary files of replacements whose process has ended (killed before
// it could remove its file) are removed by the next replacement into that
// folder: names ".STEM.part-PID-N" of ours whose PID no longer runs.
void removeStaleParts(const std::string &dir) {
    DIR *folder = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!folder) return;
    while (const dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        const char *part = name[0] == '.' ? std::strstr(name, ".part-") : nullptr;
        if (!part) continue;
        char *end = nullptr;
        long pid = std::strtol(part + 6, &end, 10);
        if (pid <= 0 || *end != '-' || end[1] < '0' || end[1] > '9') continue;
        char *last = nullptr;
        std::strtoul(end + 1, &last, 10);
        if (*last != '\0') continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // running, or not ours to ask
        std::string path = dir + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlink(path.c_str());
    }
    ::closedir(folder);
}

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
        if (std::string why = untrustedLink(target, link); !why.empty()) {
            error = why;
            return false;
        }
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
    removeStaleParts(dir);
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
