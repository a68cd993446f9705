// The parent's side of the importer: starts tavo-import on the file, under
// limits, watches it, and checks what it answers.
#include "exchange/exchange.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/base.h"
#include "files/files.h"

namespace tavo {

namespace {

// A file descriptor closed when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes what it held before taking the new descriptor. Called without an argument it leaves
    // -1, so the destructor finds nothing to close a second time.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow, so a
// sanitizer build cannot cap the child's address space.
constexpr bool kCapAddressSpace = false;
#else
constexpr bool kCapAddressSpace = true;
#endif

// Between fork and exec only system calls: the parent may have threads.
[[noreturn]] void execChild(const char *program, char *const argv[], int input, int reply, int devNull,
                            const ImportLimits &limits) {
    // A copy that dup2 makes does not carry close-on-exec, so the three standard streams outlive
    // the exec. Status 127 is what importExchangeModel reports as an importer that could not be
    // started.
    if (::dup2(input, 0) < 0 || ::dup2(reply, 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(127);
    // Closes every descriptor from 3 up in one call. Where the kernel lacks it, the loop closes 3
    // to 1023 one by one.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    struct rlimit lim;
    if (kCapAddressSpace) {
        lim.rlim_cur = lim.rlim_max = rlim_t(limits.memoryBytes);
        ::setrlimit(RLIMIT_AS, &lim);
    }
    // SIGXCPU at the soft limit; the hard one, a little later, is SIGKILL.
    lim.rlim_cur = rlim_t(limits.cpuSeconds);
    // The two seconds between the limits let the parent tell them apart: with cpuSeconds 10,
    // SIGXCPU comes at 10 and names the processor time, SIGKILL at 12 gets the vaguer message.
    lim.rlim_max = rlim_t(limits.cpuSeconds) + 2;
    ::setrlimit(RLIMIT_CPU, &lim);
    // No core dump and no growing of regular files. The file size limit does not apply to pipes,
    // so the reply still goes out.
    lim.rlim_cur = lim.rlim_max = 0;
    ::setrlimit(RLIMIT_CORE, &lim);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    if (::chdir("/") != 0) ::_exit(127);
    // An empty environment keeps the parent's variables, such as LD_PRELOAD, from reaching the
    // importer.
    char *const noEnvironment[] = {nullptr};
    ::execve(program, argv, noEnvironment);
    ::_exit(127);
}

// How the child ended. When either flag is set, status may only show the SIGKILL that watch sent,
// so the flags must be looked at first.
struct ChildEnd {
    int status = 0;
    bool timedOut = false;
    bool tooLarge = false;
    std::vector<uint8_t> reply;
};

// Reads the child's reply until it closes the pipe, killing it when the
// watchdog's time runs out or the reply grows past the cap; then reaps it.
ChildEnd watch(pid_t pid, int reply, const ImportLimits &limits) {
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wallSeconds);
    uint8_t chunk[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Tested on every round, not only when poll comes back empty, so a child that keeps
        // sending small pieces is stopped too.
        if (left.count() <= 0) {
            end.timedOut = true;
            break;
        }
        struct pollfd p = {reply, POLLIN, 0};
        // poll takes an int of milliseconds, so a longer wait is cut to INT_MAX. A poll that ends
        // without data therefore goes round again, and the deadline test above decides.
        int ready = ::poll(&p, 1, int(left.count() > INT_MAX ? INT_MAX : left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        if (ready < 0) break;
        ssize_t n = ::read(reply, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means that every write end is closed. This comes about only because the parent
        // closes its own end before calling watch.
        if (n <= 0) break;
        // Tested before the bytes are added, so the reply kept in memory never passes the cap.
        if (end.reply.size() + size_t(n) > kMaxExchangeReplyBytes) {
            end.tooLarge = true;
            break;
        }
        end.reply.insert(end.reply.end(), chunk, chunk + n);
    }
    // A child that closed the pipe may still not end: the watchdog's time
    // holds until it does.
    while (!end.timedOut && !end.tooLarge) {
        // waitpid has no timeout, so the child is asked about without blocking, with 2 ms of sleep
        // between tries.
        const pid_t done = ::waitpid(pid, &end.status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return end;
        if (std::chrono::steady_clock::now() >= deadline) {
            end.timedOut = true;
            break;
        }
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    // A killed child must still be reaped or it stays as a zombie. A signal that interrupts the
    // wait only starts it again.
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

ImportOptions &currentOptions() {
    static ImportOptions options;
    return options;
}

std::string signalName(int sig) {
    const char *text = ::strsignal(sig);
    // Gives text such as "signal 11, Segmentation fault", or the number alone when strsignal has
    // no text.
    return "signal " + std::to_string(sig) + (text ? std::string(", ") + text : std::string());
}

} // namespace

void setImportOptions(const ImportOptions &options) {
    currentOptions() = options;
}

ExchangeModel importExchangeModel(const std::string &path) {
    return importExchangeModel(path, currentOptions());
}

ExchangeModel importExchangeModel(const std::string &path, const ImportOptions &options) {
    const std::string program = options.program.empty() ? companionFile("tavo-import") : options.program;
    const ImportLimits &limits = options.limits;

    // The parent opens the file and checks it as the other readers do; the
    // child only ever sees the open file as its standard input.
    Fd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (input.get() < 0) throw HostError(path + ": cannot read: " + std::strerror(errno));
    struct stat st;
    // Asks the open descriptor, not the path, so the file checked is the one the child reads even
    // if the name is replaced meanwhile. O_NONBLOCK above lets a named pipe reach this test
    // instead of blocking in open.
    if (::fstat(input.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw HostError(path + ": cannot read: not a regular file");
    // The smaller of 1 GiB and the command line's cap. With a cap of 100 MiB the message says 100
    // and names the option; without one it says 1024 and does not.
    const size_t largest = maxFileBytes(kMaxModelFileBytes);
    if (uint64_t(st.st_size) > largest)
        throw HostError(path + ": cannot read: larger than " + std::to_string(largest >> 20) +
                        " MiB, the most the reader takes" +
                        (largest < kMaxModelFileBytes ? " (--max-file-mib)" : ""));
    if (::access(program.c_str(), X_OK) != 0)
        throw HostError(path + ": cannot read FBX, Collada, PLY or 3DS files: the importer " + program +
                        " is missing (it is built beside tavo-host; rebuild with ./run.sh)");

    int pipeFds[2];
    // Close-on-exec keeps a program started from another thread from holding the write end, which
    // would put off the end of the reply.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw HostError(path + ": cannot start the importer: " + std::strerror(errno));
    // Both ends get an owner at once, so each throw below closes them.
    Fd replyRead(pipeFds[0]), replyWrite(pipeFds[1]);
    Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (devNull.get() < 0) throw HostError(path + ": cannot start the importer: " + std::strerror(errno));

    std::string format = extensionOf(path);
    // Built before the fork because the child may not allocate. The pointers lead into program and
    // format, which must stay unchanged until then.
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>("--format"),
                                const_cast<char *>(format.c_str()), nullptr};
    pid_t pid = ::fork();
    if (pid < 0) throw HostError(path + ": cannot start the importer: " + std::strerror(errno));
    if (pid == 0)
        execChild(program.c_str(), argv.data(), input.get(), replyWrite.get(), devNull.get(), limits);
    // Must come before watch: while the parent holds a write end, the read never sees the end of
    // the pipe and each import would run into the time limit.
    replyWrite.reset();
    input.reset();

    ChildEnd end = watch(pid, replyRead.get(), limits);
    const std::string stopped = "; the importer was stopped (the file may be broken or hostile)";
    // The two flags come before the status, since a child that watch killed would otherwise be
    // reported as killed by SIGKILL for some other reason.
    if (end.timedOut)
        throw HostError(path + ": reading the file took longer than " +
                        counted(limits.wallSeconds, "second") + stopped);
    if (end.tooLarge)
        throw HostError(path + ": the importer's reply grew past " +
                        std::to_string(kMaxExchangeReplyBytes >> 20) + " MiB" + stopped);
    if (WIFSIGNALED(end.status)) {
        const int sig = WTERMSIG(end.status);
        if (sig == SIGXCPU)
            throw HostError(path + ": reading the file took more than " +
                            counted(limits.cpuSeconds, "second") + " of processor time" + stopped);
        // Not the watchdog's kill, which was handled above: the hard processor limit or the
        // system, for example when it runs out of memory.
        if (sig == SIGKILL)
            throw HostError(path +
                            ": the importer was killed while reading the file (out of processor time or "
                            "memory); the file may be broken or too large");
        throw HostError(path + ": the importer crashed on this file (" + signalName(sig) +
                        "); the file is broken or not one it can read");
    }
    const int code = WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
    if (code == kImportExitOutOfMemory)
        throw HostError(path + ": reading the file needs more than " +
                        std::to_string(limits.memoryBytes >> 20) + " MiB of memory" + stopped);
    if (code == 127) throw HostError(path + ": the importer " + program + " could not be started");
    // Only a child that exited with 0 has its reply decoded; whatever a failed one wrote is
    // dropped.
    if (code != 0)
        throw HostError(path + ": the importer failed on this file (exit status " + std::to_string(code) +
                        ")");

    return modelOfReply(path, end.reply);
}

ExchangeModel modelOfReply(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (bytes.empty()) throw HostError(path + ": the importer ended without a reply");
    ExchangeReply reply;
    std::string reason;
    if (!decodeExchangeReply(bytes.data(), bytes.size(), reply, reason))
        throw HostError(path + ": the importer's reply is malformed: " + reason);
    // A refusal is a well-formed reply in which the importer says itself why it takes no model, so
    // its text goes into the message.
    if (!reply.refusal.empty()) throw HostError(path + ": cannot read the model: " + reply.refusal);
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // model would be copied.
    return std::move(reply.model);
}

} // namespace tavo
