// The parent's side of tavo-decode, the child process that decodes OpenEXR
// files: the file's bytes and the reply pass through memory files, the
// child runs with no environment and no other open file, sets its own
// limits on memory and processor time, and the parent's watchdog stops it
// after kChildWallSeconds.
#include "images/codec.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/base.h"

namespace tavo::codec {

namespace {

constexpr int kChildWallSeconds = 300;

std::string &childProgram() {
    static std::string program;
    return program;
}

// A file descriptor closed when it goes.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readAt(int fd, void *buffer, size_t size, off_t offset) {
    auto *p = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

// Starts program with standard input and output on the memory files and
// standard error on /dev/null, every other file closed, no environment and
// the default signal handling, from the root folder. posix_spawn shares the
// parent's memory until the exec instead of copying its page tables, so a
// start costs the same in a large host; the child sets its own limits.
bool spawnChild(const std::string &program, char *const argv[], int input, int reply, int devNull, pid_t &pid,
                std::string &error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        error = "cannot start the OpenEXR decoder";
        return false;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        error = "cannot start the OpenEXR decoder";
        return false;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, reply, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, "/");
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    char *const noEnvironment[] = {nullptr};
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, noEnvironment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return true;
    error = "the OpenEXR decoder " + program + " could not be started: " + std::strerror(rc);
    return false;
}

// Waits for the child, killing it when the watchdog's time runs out;
// false when it had to.
bool waitFor(pid_t pid, int &status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildWallSeconds);
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// Why a child that did not end well ended, or "" when it exited with 0.
std::string endOf(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU || sig == SIGKILL)
            return "the OpenEXR decoder was stopped (out of processor time or memory); the file may be "
                   "broken "
                   "or hostile";
        const char *text = ::strsignal(sig);
        return "the OpenEXR decoder crashed on this file (signal " + std::to_string(sig) +
               (text ? std::string(", ") + text : std::string()) + "); the file is broken or hostile";
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 127) return "the OpenEXR decoder could not be started";
    if (code != 0) return "the OpenEXR decoder failed (exit status " + std::to_string(code) + ")";
    return "";
}

// Takes the checked reply of the child from the memory file reply.
bool takeReply(int reply, Image &out, bool headerOnly, std::string &error) {
    struct stat st;
    ChildReplyHeader header{};
    if (::fstat(reply, &st) != 0 || size_t(st.st_size) < sizeof header ||
        !readAt(reply, &header, sizeof header, 0) ||
        std::memcmp(header.magic, kChildReplyMagic, sizeof header.magic) != 0) {
        error = "the OpenEXR decoder ended without a reply";
        return false;
    }
    const auto size = size_t(st.st_size);
    if (!header.ok) {
        if (header.messageLength == 0 || header.messageLength > kMaxChildMessage ||
            size != sizeof header + header.messageLength) {
            error = "the OpenEXR decoder's reply is malformed";
            return false;
        }
        error.assign(header.messageLength, '\0');
        if (!readAt(reply, error.data(), error.size(), off_t(sizeof header)))
            error = "the reply cannot be read";
        return false;
    }
    if (!sizeAllowed(header.width, header.height, error)) return false;
    const size_t pixels = headerOnly ? 0 : size_t(header.width) * header.height * 3;
    if (header.messageLength != 0 || size != sizeof header + pixels) {
        error = "the OpenEXR decoder's reply is malformed";
        return false;
    }
    if (headerOnly) return takeHeaderSize(out, header.width, header.height, error);
    if (!allocateImage(out, header.width, header.height, error)) return false;
    if (readAt(reply, out.rgb.data(), pixels, off_t(sizeof header))) return true;
    out = Image();
    error = "the OpenEXR decoder's reply cannot be read";
    return false;
}

} // namespace

void setDecoderChild(const std::string &program) {
    childProgram() = program;
}

bool decodeExrInChild(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    const std::string program = childProgram().empty() ? companionFile("tavo-decode") : childProgram();
    if (::access(program.c_str(), X_OK) != 0) {
        error = "cannot decode OpenEXR files: the decoder " + program +
                " is missing (it is built beside tavo-host; rebuild with ./run.sh)";
        return false;
    }
    const Fd input(static_cast<int>(::syscall(SYS_memfd_create, "tavo-decode-input", MFD_CLOEXEC)));
    const Fd reply(static_cast<int>(::syscall(SYS_memfd_create, "tavo-decode-reply", MFD_CLOEXEC)));
    const Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (input.fd < 0 || reply.fd < 0 || devNull.fd < 0 || !writeAll(input.fd, data, size) ||
        ::lseek(input.fd, 0, SEEK_SET) != 0) {
        error = std::string("cannot start the OpenEXR decoder: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    std::string side = std::to_string(maxImageSide()), pixels = std::to_string(maxImagePixels());
    std::string mode = headerOnly ? "header" : "decode";
    char *const argv[] = {const_cast<char *>(program.c_str()), mode.data(), side.data(), pixels.data(),
                          nullptr};
    pid_t pid = 0;
    if (!spawnChild(program, argv, input.fd, reply.fd, devNull.fd, pid, error)) return false;
    int status = 0;
    if (!waitFor(pid, status)) {
        error = "decoding the OpenEXR file took longer than " + std::to_string(kChildWallSeconds) +
                " seconds; the decoder was stopped (the file may be broken or hostile)";
        return false;
    }
    error = endOf(status);
    if (!error.empty()) return false;
    return takeReply(reply.fd, out, headerOnly, error);
}

} // namespace tavo::codec
