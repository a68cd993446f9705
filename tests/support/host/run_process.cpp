// fork and exec with two pipes, read together through poll so that neither
// pipe can fill up and stall the child.
#include "support/host/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testing_support {

namespace {

// The -1 left behind marks the stream as finished: the read loop tests for it, and a second close
// does nothing.
void closeQuietly(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &workDir,
                         int timeoutSeconds) {
    ProcessResult result;
    if (argv.empty()) {
        result.exitStatus = 127;
        result.err = "runProcess: no program";
        return result;
    }
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the executed program; the copies dup2 makes
    // for stdout and stderr lack the flag and survive exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.exitStatus = 127;
        result.err = std::string("runProcess: pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        result.exitStatus = 127;
        result.err = std::string("runProcess: pipe: ") + std::strerror(errno);
        return result;
    }

    // Everything the child needs is prepared before fork: only async-signal-
    // safe calls run between fork and exec.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const char *dir = workDir.empty() ? nullptr : workDir.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // Done after the dup2 calls, so a failure message lands in the parent's err.
        if (dir && chdir(dir) != 0) {
            const char msg[] = "runProcess: cannot change into the work folder\n";
            (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // exit would run and flush a second time.
            _exit(127);
        }
        execv(args[0], args.data());
        const char msg[] = "runProcess: cannot execute the program\n";
        (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
        _exit(127);
    }
    // While the parent held a write end open, read would never report end of file and the loop
    // would last until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    int outFd = outPipe[0], errFd = errPipe[0];
    if (pid < 0) {
        closeQuietly(outFd);
        closeQuietly(errFd);
        result.exitStatus = 127;
        result.err = std::string("runProcess: fork: ") + std::strerror(errno);
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buffer[65536];
    while (outFd >= 0 || errFd >= 0) {
        // Recomputed on each pass, so the limit covers the whole run and not a single wait. The
        // cast drops fractions: 0.4 ms left becomes 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        int ready = poll(fds, n, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (nfds_t k = 0; k < n; ++k) {
            // A hang-up can arrive without POLLIN; it must still lead to read, whose 0 closes the
            // descriptor and lets the loop end.
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            bool isOut = fds[k].fd == outFd;
            if (got <= 0) {
                closeQuietly(isOut ? outFd : errFd);
                continue;
            }
            (isOut ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
    }
    closeQuietly(outFd);
    closeQuietly(errFd);

    int status = 0;
    // Reaps the child, also after SIGKILL, so that no zombie remains; a wait interrupted by a
    // signal is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a kill, exitStatus keeps its -1 and signal is set instead.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

} // namespace testing_support
