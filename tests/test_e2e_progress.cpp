// End-to-end: tavo-host shows progress for a long stage when its standard
// error is a terminal, and nothing of it when standard error is a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/host/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

// One UV-mapped quad and a layer without an image: drawing is quick, so the
// long stage is the save of a big PNG.
const char *const kScene = R"({"items": [{"type": "object", "name": "Box",
  "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
           "polygons": [{"surface": "Wood", "vertices": [0, 1, 2, 3]}],
           "vertexMaps": {"UVMap": {"points": [[0, 0.1, 0.1], [1, 0.9, 0.1], [2, 0.9, 0.9], [3, 0.1, 0.9]]}}},
  "surfaces": [{"name": "Wood", "channels": {"BaseColor": [{"projection": "UVMap", "uvMap": "UVMap"}]}}]}]})";

// Big enough that compressing it takes well over the quiet moment.
const char *const kSide = "8000";

/* Runs argv in workDir with standard error on a new terminal, standard input
 * and output on /dev/null; fills status with the exit status (-1 when it did
 * not exit normally) and returns what it wrote to the terminal. */
std::string runOnTerminal(const std::vector<std::string> &argv, const std::string &workDir, int &status,
                          int timeoutSeconds = 120) {
    status = -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "openpty: " + std::string(strerror(errno));
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        if (chdir(workDir.c_str()) != 0) _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd = {master, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EIO once the child has closed the terminal
        out.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    return out;
}

class Progress : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = folder.path();
        std::ofstream(dir / "scene.json") << kScene;
    }

    // On one core (the first this process may use), so that the save takes
    // long enough to show its rows.
    std::vector<std::string> bigSave() const {
        cpu_set_t set;
        int core = 0;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &set))
                ++core;
        return {"/usr/bin/taskset",
                "-c",
                std::to_string(core),
                TAVO_HOST_PATH,
                "--module",
                PLISK_MODULE_PATH,
                "scene.json",
                "--layer",
                "UVMap: (none)",
                "--width",
                kSide,
                "--height",
                kSide,
                "--save-as",
                "big.png"};
    }

    tavo::testing::TempDir folder;
    fs::path dir;
};

TEST_F(Progress, ALongSaveShowsItsRowsOnATerminalAndClearsTheLine) {
    int status = -1;
    std::string err = runOnTerminal(bigSave(), dir.string(), status);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find(std::string("\rsaving: ")), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(" of ") + kSide + " ("), std::string::npos) << err;
    // The progress line is cleared before the line naming the saved image.
    EXPECT_NE(err.find("\r\033[Ksaved big.png"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(dir / "big.png"));
}

TEST_F(Progress, ALongSaveShowsNothingWhenStandardErrorIsNoTerminal) {
    ProcessResult r = runProcess(bigSave(), dir.string());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.rfind("saved big.png\nsummary: run 1: status 0, ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(fs::exists(dir / "big.png"));
}

} // namespace
