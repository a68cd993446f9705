// Saves on a render farm: many processes, machines and containers writing
// into one shared folder. --no-clobber holds when writers race for one new
// name; a save in progress of a writer this process cannot see is never
// taken for a dead one's leftover; the report of --all-surfaces says what
// its last save did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/files.h"
#include "images/images.h"
#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/run_process.h"

using tavo::FileReplacement;
using tavo::testing::TempDir;
using testing_support::ProcessResult;

namespace {

std::string thisHost() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The pid of a process that has ended (and been reaped).
pid_t deadProcess() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

void writeOld(const std::string &path) {
    tavo::testing::writeFile(path, std::string("a save in progress"));
    struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string text(const std::string &path) {
    std::vector<uint8_t> bytes = tavo::testing::readFile(path);
    return {bytes.begin(), bytes.end()};
}

TEST(FarmSaves, KeepingExistingFilesPutsAFileInPlaceOnlyIfItsNameIsStillFree) {
    TempDir dir;
    const std::string path = dir.file("out.png");
    std::string error;
    {
        FileReplacement late(true);
        ASSERT_TRUE(late.start(path, error)) << error;
        ASSERT_EQ(::write(late.fd(), "late", 4), 4);
        ASSERT_EQ(::close(late.fd()), 0);
        late.release();
        // Another writer puts its file at the name while this one writes.
        tavo::testing::writeFile(path, std::string("first"));
        EXPECT_FALSE(late.commit(error));
        EXPECT_EQ(error, tavo::kFileKept);
        EXPECT_EQ(text(path), "first");
    }

    FileReplacement refused(true);
    EXPECT_FALSE(refused.start(path, error));
    EXPECT_EQ(error, tavo::kFileKept);

    FileReplacement free(true);
    const std::string other = dir.file("other.png");
    ASSERT_TRUE(free.start(other, error)) << error;
    ASSERT_EQ(::close(free.fd()), 0);
    free.release();
    EXPECT_TRUE(free.commit(error)) << error;
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), (std::vector<std::string>{"other.png", "out.png"}));
}

TEST(FarmSaves, OfWritersRacingForOneNewNameWithNoClobberOneWins) {
    const std::string scene = std::string(TEST_EXAMPLES_DIR) + "/crate/crate.obj";
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        TempDir dir;
        std::vector<ProcessResult> results(4);
        std::vector<std::thread> writers;
        for (size_t i = 0; i < results.size(); ++i)
            writers.emplace_back([&, i] {
                results[i] = testing_support::runProcess(
                    {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, scene, "--layer",
                     "Crate/Wood/Color/UVMap: crate.png", "--width", "1024", "--height", "1024",
                     "--no-clobber", "-o", dir.file("t.png")});
            });
        for (std::thread &writer : writers)
            writer.join();
        int saved = 0;
        for (const ProcessResult &r : results) {
            EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 6) << r.err;
            saved += r.exitStatus == 0;
        }
        EXPECT_EQ(saved, 1);
        EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"t.png"});
    }
}

TEST(FarmSaves, OnlyThisHostsOldLeftoversOfDeadProcessesAreRemoved) {
    TempDir dir;
    const std::string dead = std::to_string(deadProcess());
    const std::string prefix = ".out.png.part-";
    // A writer in another PID namespace or on another machine: its process
    // id means nothing here.
    const std::vector<std::string> kept = {
        prefix + dead + "-0",                     // a name without a host
        prefix + "another-host-" + dead + "-0",   // another machine's
        prefix + thisHost() + "x-" + dead + "-0", // a longer host name
    };
    for (const std::string &name : kept)
        writeOld(dir.file(name));
    // This host's, of a dead process, but newer than this process: a writer
    // of another PID namespace of this host may own it.
    const std::string young = prefix + thisHost() + "-" + dead + "-1";
    tavo::testing::writeFile(dir.file(young), std::string("a save in progress"));
    const std::string stale = prefix + thisHost() + "-" + dead + "-2";
    writeOld(dir.file(stale));

    std::vector<uint8_t> rgb(2 * 2 * 3, 9);
    std::string error;
    ASSERT_TRUE(tavo::savers()[0].write(dir.file("out.png"), 2, 2, rgb.data(), error)) << error;
    std::vector<std::string> expected = kept;
    expected.push_back(young);
    expected.push_back("out.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), expected);
}

TEST(FarmSaves, TheAllSurfacesReportIsTheTruthOfItsLastSave) {
    TempDir dir;
    tavo::testing::writeFile(dir.file("t.png"), std::string("mine"));
    const std::string scene = std::string(TEST_EXAMPLES_DIR) + "/crate/crate.obj";
    ProcessResult r = testing_support::runProcess(
        {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, scene, "--all-surfaces", "--layer",
         "Crate/Wood/Color/UVMap: crate.png", "--no-clobber", "-o", "t.png", "--report", "r.json"},
        dir.path());
    EXPECT_EQ(r.exitStatus, 6) << r.err;
    EXPECT_EQ(r.err.find("saved t.png"), std::string::npos) << r.err;
    EXPECT_EQ(text(dir.file("t.png")), "mine");
    nlohmann::json run = testing_support::parseChecked(text(dir.file("r.json")), "report")["runs"][0];
    EXPECT_EQ(run["status"], 6);
    EXPECT_TRUE(run["file"].is_null()) << run;
    EXPECT_EQ(run["tiles"], nlohmann::json::array());
    EXPECT_EQ(run["samples"], 0);
    EXPECT_EQ(run["surfaces"], nlohmann::json({"Wood", "Metal"}));
}

} // namespace
