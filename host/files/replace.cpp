// Replacing a file whole: a temporary file beside the target, renamed over it
// when complete.
#include "files/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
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

// The most links followed on the way to a file, as the kernel allows.
constexpr int kMaxLinks = 40;

// Splits a path at '/' into its non-empty components, in order.
std::deque<std::string> components(const std::string &path) {
    std::deque<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// Why the link at path, in folder, owned by user uid, is not followed.
std::string strangersLink(const std::string &path, const std::string &folder, uid_t uid) {
    return "the link " + path + " stands in a folder that anyone may write to (" + folder +
           ") and belongs to another user (uid " + std::to_string(uid) +
           "); it is not followed: name the file it leads to instead";
}

// Walks the path as the kernel does, link by link, and refuses a link that
// stands in a sticky folder anyone may write to (such as /tmp) unless the
// folder's owner or this process owns it: another user may have put it
// there to make a save overwrite a file of theirs choosing. The kernel's
// protected_symlinks setting makes the same rule, but a container may turn
// it off. A part of the path that does not exist ends the walk: nothing
// beyond it is a link.
bool linksMayBeFollowed(const std::string &target, std::string &error) {
    std::string at;
    if (target.empty() || target[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd) return true; // the save itself will say what is wrong
        at = cwd.get();
    }
    std::deque<std::string> rest = components(target);
    int links = 0;
    while (!rest.empty()) {
        std::string part = rest.front();
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            size_t slash = at.find_last_of('/');
            at = slash == std::string::npos ? "" : at.substr(0, slash);
            continue;
        }
        std::string next = at;
        next += '/';
        next += part;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) return true;
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        struct stat folder;
        const std::string folderPath = at.empty() ? "/" : at;
        if (::stat(folderPath.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && st.st_uid != folder.st_uid && st.st_uid != ::geteuid()) {
            error = strangersLink(next, folderPath, st.st_uid);
            return false;
        }
        if (++links > kMaxLinks) return true; // the save reports the loop
        std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t length = ::readlink(next.c_str(), text.data(), text.size());
        if (length < 0 || size_t(length) >= text.size()) return true;
        std::string leadsTo(text.data(), size_t(length));
        if (!leadsTo.empty() && leadsTo[0] == '/') at.clear();
        std::deque<std::string> more = components(leadsTo);
        rest.insert(rest.begin(), more.begin(), more.end());
    }
    return true;
}

// Where the replacement may put its file: the target, or the file a link
// leads to. mode is the replaced file's permissions, or -1 for a new file.
bool replacementTarget(const std::string &target, std::string &path, int &mode, std::string &error) {
    path = target;
    if (!linksMayBeFollowed(target, error)) return false;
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

// Whether replacements keep existing files unless they say otherwise.
bool keepingExistingFiles = false;

// When this process started, near enough: a temporary file newer than this
// may be a save in progress of a writer this process cannot see.
const timespec processStart = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

// This machine's name as it goes into temporary names: the bytes that may
// stand in a file name safely ('/' and controls become '_'), at most 64.
const std::string &hostName() {
    static const std::string name = [] {
        char text[256] = {};
        if (::gethostname(text, sizeof text - 1) != 0 || !text[0]) return std::string("localhost");
        std::string out;
        for (const char *c = text; *c && out.size() < 64; ++c)
            out += (static_cast<unsigned char>(*c) <= 0x20 || *c == '/' || *c == 0x7f) ? '_' : *c;
        return out;
    }();
    return name;
}

// The temporary name of a replacement of a file named base, written by the
// process pid: ".BASE.part-HOST-PID-N" with BASE cut to kTempNameStem bytes.
std::string temporaryPrefix(const std::string &base) {
    return "." + base.substr(0, kTempNameStem) + ".part-";
}

bool allDigits(const std::string &text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The writer of a temporary name of that prefix when it is this host's, or
// 0 when the name is not one of this host: HOST-PID-N, PID and N decimal,
// HOST read up to the last two dashes (a host name may hold dashes).
pid_t temporaryWriter(const std::string &name, const std::string &prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string tail = name.substr(prefix.size());
    const size_t lastDash = tail.rfind('-');
    if (lastDash == std::string::npos || lastDash == 0) return 0;
    const size_t pidDash = tail.rfind('-', lastDash - 1);
    if (pidDash == std::string::npos) return 0;
    const std::string pid = tail.substr(pidDash + 1, lastDash - pidDash - 1);
    if (tail.substr(0, pidDash) != hostName() || !allDigits(pid) || !allDigits(tail.substr(lastDash + 1)))
        return 0;
    return static_cast<pid_t>(std::stol(pid));
}

// File times come from a coarser clock than clock_gettime's, and those of
// shared storage from another machine's: a file counts as older than this
// process only with this margin.
constexpr time_t kFileTimeMargin = 2;

bool olderThanThisProcess(const struct stat &st) {
    return st.st_mtim.tv_sec < processStart.tv_sec - kFileTimeMargin;
}

// Removes the temporary files that replacements of the same target left in
// folder when their process died before it could clean up (SIGKILL, a power
// cut): files of our pattern for that name, of this host, of a process that
// no longer exists, owned by this user and older than this process. A file
// of a live process is its save in progress and stays.
void removeStaleTemporaries(const std::string &folder, const std::string &base) {
    const std::string prefix = temporaryPrefix(base);
    struct Folder {
        DIR *dir;
        ~Folder() {
            if (dir) ::closedir(dir);
        }
    } open{::opendir(folder.empty() ? "." : folder.c_str())};
    if (!open.dir) return;
    while (dirent *entry = ::readdir(open.dir)) {
        const std::string name = entry->d_name;
        const pid_t writer = temporaryWriter(name, prefix);
        if (writer <= 0 || writer == ::getpid()) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
        const std::string path = folder + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            olderThanThisProcess(st))
            ::unlink(path.c_str());
    }
}

// The descriptor that a name of a standard stream stands for: "-" and
// /dev/stdout for standard output, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N; -1 for any other name. Such a name is written through the
// caller's own descriptor: opening it anew would truncate or replace the
// file the caller redirected the stream to.
int standardStream(const std::string &target) {
    if (target == "-" || target == "/dev/stdout") return STDOUT_FILENO;
    if (target == "/dev/stderr") return STDERR_FILENO;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string number = target.compare(0, std::strlen(prefix), prefix) == 0
                                       ? target.substr(std::strlen(prefix))
                                       : std::string();
        if (allDigits(number) && number.size() <= 6) return std::stoi(number);
    }
    return -1;
}

// Opens a pipe, device or socket that stands at target for writing in place;
// -1 with error when it is none of those or cannot be opened. A pipe that no
// process reads is refused at once rather than waited on.
int openInPlace(const std::string &target, std::string &error) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return -1;
    int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno == ENXIO ? std::string("no process reads the pipe")
                               : std::string("cannot open it for writing: ") + std::strerror(errno);
        return -2;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Puts the temporary file at the destination only if the name is free: a
// rename that does not replace, or where the file system has none (NFS), a
// hard link and the temporary name removed. EEXIST when the name is taken.
bool placeWithoutReplacing(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

void keepExistingFiles(bool keep) {
    keepingExistingFiles = keep;
}

FileReplacement::FileReplacement() : keepExisting_(keepingExistingFiles) {}

FileReplacement::~FileReplacement() {
    unfinishedSave[0] = '\0';
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !inPlace_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileReplacement::startInPlace(const std::string &target, std::string &error) {
    const int stream = standardStream(target);
    int fd = -1;
    if (stream >= 0) {
        fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            error = std::string("cannot write to it: ") + std::strerror(errno);
            return true;
        }
    } else {
        fd = openInPlace(target, error);
        if (fd == -1) return false;
        if (fd < 0) return true;
    }
    fd_ = fd;
    inPlace_ = true;
    temporary_ = destination_ = target;
    return true;
}

bool FileReplacement::start(const std::string &target, std::string &error) {
    if (startInPlace(target, error)) return fd_ >= 0;
    int mode = -1;
    if (keepExisting_) {
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
            error = kFileKept;
            return false;
        }
    }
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
    removeStaleTemporaries(dir, base);
    static unsigned counter = 0;
    const std::string prefix = temporaryPrefix(base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path =
            dir + prefix + hostName() + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // The name is known to the signal handler before the file exists, so
        // an interrupt between the two cannot leave it behind.
        if (path.size() < sizeof unfinishedSave) std::memcpy(unfinishedSave, path.c_str(), path.size() + 1);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = path;
            fd_ = fd;
            if (mode >= 0) ::fchmod(fd, static_cast<mode_t>(mode));
            return true;
        }
        int openError = errno;
        unfinishedSave[0] = '\0';
        errno = openError;
        if (errno != EEXIST) break;
    }
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
}

bool FileReplacement::commit(std::string &error) {
    if (inPlace_) {
        committed_ = true;
        return true;
    }
    const bool placed = keepExisting_ ? placeWithoutReplacing(temporary_, destination_)
                                      : ::rename(temporary_.c_str(), destination_.c_str()) == 0;
    if (!placed) {
        error = keepExisting_ && errno == EEXIST
                    ? std::string(kFileKept)
                    : std::string("cannot put the file in place: ") + std::strerror(errno);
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
