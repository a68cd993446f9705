// Standard streams and reruns: the image and the report written to standard
// output or through a pipe in place, --quiet, and --skip-existing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base.h"
#include "cli/cli.h"
#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/run_process.h"

using tavo::testing::TempDir;
using testing_support::ProcessResult;

namespace {

// The model lies outside the temporary folder the host runs in, so a listing of that folder shows
// what the run left and none of its input.
const std::string kCrate = std::string(TEST_EXAMPLES_DIR) + "/crate/crate.obj";
const char *const kLayer = "Crate/Wood/Color/UVMap: crate.png";

// Builds the string from the byte range, so zero bytes inside an image are kept and a file can be
// compared with captured output byte for byte.
std::string text(const std::string &path) {
    std::vector<uint8_t> bytes = tavo::testing::readFile(path);
    return {bytes.begin(), bytes.end()};
}

class Streams : public ::testing::Test {
  protected:
    // Puts the model and the layer in front along with the module, so the tests pass just the
    // options they are about. A test that adds --again must name the layer for that run itself.
    ProcessResult host(std::vector<std::string> args) {
        args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate, "--layer", kLayer});
        ProcessResult r = testing_support::runProcess(args, dir.path());
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }
    TempDir dir;
};

TEST_F(Streams, DashWritesTheImageOrTheReportToStandardOutput) {
    ProcessResult image = host({"--format", "jpg", "-o", "-"});
    ASSERT_EQ(image.exitStatus, 0) << image.err;
    // FF D8 are the two bytes a JPEG starts with; a message printed ahead of the image would push
    // them back.
    EXPECT_EQ(image.out.substr(0, 2), "\xff\xd8");
    ProcessResult report = host({"-o", "t.png", "--report", "-"});
    ASSERT_EQ(report.exitStatus, 0) << report.err;
    // Standard output as a whole has to parse as the report, so nothing else may be printed there.
    EXPECT_EQ(testing_support::parseChecked(report.out, "report")["runs"][0]["file"], "t.png");
    // Two commands ran, but t.png is the one file left: neither "-" was taken for a file's name.
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"t.png"});
}

// --no-clobber keeps files; standard output is none, even beside a file
// named "-", which stays as it was.
TEST_F(Streams, NoClobberLetsTheImageGoToStandardOutputBesideAFileNamedDash) {
    {
        // The inner block closes the stream, so the text is on disk before the host starts.
        std::ofstream kept(dir.file("-"));
        kept << "kept";
    }
    ProcessResult image = host({"--no-clobber", "-o", "-"});
    ASSERT_EQ(image.exitStatus, 0) << image.err;
    EXPECT_EQ(image.out.substr(0, 4), "\x89PNG");
    EXPECT_EQ(text(dir.file("-")), "kept");
}

// Standard output here is a pipe, which cannot seek: each format writes
// into it the bytes it saves in a file, TIFF's directory included.
TEST_F(Streams, EveryFormatWritesIntoAPipeTheFileItSaves) {
    // TIFF comes three times: plain, with a transparent colour, and at a larger size. The magic is
    // the start a file of that format must have.
    const struct {
        const char *format, *file, *magic;
        std::vector<std::string> options;
    } cases[] = {
        {"PNG", "t.png", "\x89PNG", {}},
        {"JPEG", "t.jpg", "\xff\xd8\xff", {}},
        {"TIFF", "t.tif", "II*", {}},
        {"TIFF", "alpha.tif", "II*", {"--transparent", "255,255,255"}},
        {"TIFF", "big.tif", "II*", {"--width", "1500", "--height", "1200"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> piped = c.options, saved = c.options;
        // The piped run has no name to take a format from and needs --format; the saved run gets
        // its format from the file's extension. Equal bytes thus also show that both ways choose
        // the same format.
        piped.insert(piped.end(), {"--format", c.format, "-o", "-"});
        saved.insert(saved.end(), {"-o", c.file});
        ProcessResult toPipe = host(piped);
        ASSERT_EQ(toPipe.exitStatus, 0) << toPipe.err;
        ProcessResult toFile = host(saved);
        ASSERT_EQ(toFile.exitStatus, 0) << toFile.err;
        EXPECT_EQ(toPipe.out.substr(0, std::string(c.magic).size()), c.magic);
        // EXPECT_TRUE on a comparison, not EXPECT_EQ, which would print both images in full when
        // they differ.
        EXPECT_TRUE(toPipe.out == text(dir.file(c.file))) << toPipe.out.size() << " bytes piped";
    }
}

// A format picked after "-" gives the name in the Save As field its
// extension ("-.tif"); that name still stands for standard output, in
// either order, through composed and tiled runs, and in later runs that
// keep the field as it is. Each case runs in a folder of its own, which
// ends holding only what was there and the report.
TEST_F(Streams, DashWritesToStandardOutputWhereverTheFormatIsPicked) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *magic;
        int images;                        // written one after the other
        std::vector<std::string> existing; // files there before the run, left as they were
    } cases[] = {
        {"PNG after -o -", {"-o", "-", "--format", "PNG"}, "\x89PNG", 1, {}},
        {"JPEG after -o -", {"-o", "-", "--format", "JPEG"}, "\xff\xd8\xff", 1, {}},
        {"TIFF after -o -", {"-o", "-", "--format", "TIFF"}, "II*", 1, {}},
        {"TIFF after --output -", {"--output", "-", "--format", "tif"}, "II*", 1, {}},
        {"TIFF before -o -", {"--format", "TIFF", "-o", "-"}, "II*", 1, {}},
        {"TIFF after --save-as -", {"--save-as", "-", "--format", "TIFF"}, "II*", 1, {}},
        {"two formats after -o -", {"-o", "-", "--format", "TIFF", "--format", "jpg"}, "\xff\xd8\xff", 1, {}},
        {"--all-surfaces", {"--all-surfaces", "-o", "-", "--format", "TIFF"}, "II*", 1, {}},
        {"--udim", {"--udim", "-o", "-", "--format", "JPEG"}, "\xff\xd8\xff", 1, {}},
        {"--udim without a format", {"--udim", "-o", "-"}, "\x89PNG", 1, {}},
        {"--output-dir", {"--output-dir", "out", "-o", "-", "--format", "TIFF"}, "II*", 1, {}},
        {"a later run keeps the field",
         {"-o", "-", "--format", "TIFF", "--again", "--layer", kLayer},
         "II*",
         2,
         {}},
        {"a later run picks the format again",
         {"-o", "-", "--format", "TIFF", "--again", "--layer", kLayer, "--format", "TIFF"},
         "II*",
         2,
         {}},
        {"--skip-existing beside a file of the name",
         {"--skip-existing", "-o", "-", "--format", "TIFF"},
         "II*",
         1,
         {"-.tif"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so a folder lasts for one case and the listing below cannot
        // pick up files of an earlier one. The fixture's host() runs in the shared dir, which is
        // why the command is put together here.
        TempDir here;
        // Made for each case, though one alone names it with --output-dir, so the expected listing
        // is the same throughout.
        ASSERT_EQ(::mkdir(here.file("out").c_str(), 0755), 0);
        for (const std::string &file : c.existing)
            tavo::testing::writeFile(here.file(file), std::string("drawn before"));
        std::vector<std::string> args{TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate,
                                      "--layer",      kLayer,     "--report",        "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = testing_support::runProcess(args, here.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, std::string(c.magic).size()), c.magic);
        // The images follow one another with nothing between them. The runs of a case draw the
        // same picture, so the output splits evenly: 2000 bytes for two images would be 1000 each.
        // The next line fails if a byte is left over.
        const size_t each = r.out.size() / size_t(c.images);
        ASSERT_EQ(each * size_t(c.images), r.out.size());
        // Starts at 1 because image 0 is what the others are compared with; a case of one image
        // skips the loop.
        for (int k = 1; k < c.images; ++k)
            EXPECT_EQ(r.out.substr(size_t(k) * each, each), r.out.substr(0, each)) << "image " << k + 1;
        const nlohmann::json runs =
            testing_support::parseChecked(text(here.file("r.json")), "report")["runs"];
        ASSERT_EQ(runs.size(), size_t(c.images));
        for (const nlohmann::json &run : runs) {
            // The report gives the "-" that was typed, not the "-.tif" or "-.jpg" the field may
            // hold by then.
            EXPECT_EQ(run["file"], "-");
            EXPECT_EQ(run["tiles"], nlohmann::json::array({"-"}));
            // Holds also in the case where a file "-.tif" exists and --skip-existing is given:
            // what goes to standard output is not judged by a file's name.
            EXPECT_EQ(run["skipped"], false);
        }
        std::vector<std::string> left = c.existing;
        left.insert(left.end(), {"out", "r.json"});
        // Sorted to match the order of the listing. The skip-existing case, for example, expects
        // "-.tif", "out", "r.json".
        std::sort(left.begin(), left.end());
        EXPECT_EQ(tavo::testing::listFolder(here.path()), left);
        // An image for standard output ignores --output-dir, so the folder stays empty.
        EXPECT_EQ(tavo::testing::listFolder(here.file("out")), std::vector<std::string>{});
        for (const std::string &file : c.existing)
            EXPECT_EQ(text(here.file(file)), "drawn before") << file;
    }
}

// Only the "-" typed stands for standard output: a name typed with an
// extension is a file of that name, also where a format picked after "-"
// would have made the same name.
TEST_F(Streams, ADashNameTypedWithAnExtensionIsAFile) {
    // The last case ends with the very name that the format would have given "-", yet because it
    // was typed the image goes to a file.
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"--save-as", {"--save-as", "-.tif", "--format", "TIFF"}},
        {"-o", {"-o", "-.tif"}},
        {"typed after -o - and a format", {"-o", "-", "--format", "TIFF", "--save-as", "-.tif"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        std::vector<std::string> args{TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH,
                                      kCrate,         "--layer",  kLayer};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = testing_support::runProcess(args, here.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // Checked together with the listing below: the image must be in the file and no copy of it
        // on standard output.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tavo::testing::listFolder(here.path()), std::vector<std::string>{"-.tif"});
        EXPECT_EQ(text(here.file("-.tif")).substr(0, 3), "II*");
    }
}

// The caller's redirect of standard output to a file keeps what the caller
// wrote before and after the report, as a shell's "{ ...; } > log" does.
// Standard output made a terminal for the test's length.
struct TerminalOnStdout {
    // Members are set in the order they are declared, before the constructor's body, so the real
    // standard output is kept before anything can replace it.
    int saved = ::dup(STDOUT_FILENO);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    bool ok = false;
    // The other end can be opened only after grantpt and unlockpt. On an early return ok stays
    // false and standard output has not been touched, so the test can skip.
    TerminalOnStdout() {
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ok = slave >= 0 && ::dup2(slave, STDOUT_FILENO) >= 0;
        // The copy on STDOUT_FILENO keeps this end open, so the first descriptor is no longer
        // needed. The master stays open until the destructor.
        if (slave >= 0) ::close(slave);
    }
    // Puts the saved standard output back before closing the master, so the process is not left
    // writing to a terminal with no other end. After a failed setup this just restores what was
    // there.
    ~TerminalOnStdout() {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        if (master >= 0) ::close(master);
    }
};

TEST(StreamArguments, AnImageToStandardOutputIsRefusedOnATerminal) {
    // Outside the block so that it outlives the terminal. The checks come after the block, when
    // standard output is restored, so a failure's message goes to the real output. If nothing is
    // thrown the string stays empty and the search below fails.
    std::string error;
    {
        // The arguments are parsed in this process, without starting the host, so it is the test's
        // own standard output that has to be a terminal.
        TerminalOnStdout terminal;
        if (!terminal.ok) GTEST_SKIP() << "no pseudo-terminal";
        try {
            tavo::cli::parseArguments({"s.json", "-o", "-"});
        } catch (const tavo::HostError &e) {
            error = e.what();
        }
    }
    EXPECT_NE(error.find("-o -: standard output is a terminal; redirect it to a file or a pipe"),
              std::string::npos)
        << error;
    // When the tests themselves run on a terminal the same arguments would be refused here too, so
    // the accepting half is tried just when standard output is something else.
    if (::isatty(STDOUT_FILENO) == 0) {
        EXPECT_NO_THROW(tavo::cli::parseArguments({"s.json", "-o", "-"}));
    }
}

TEST_F(Streams, AReportToDevStdoutIsWrittenIntoTheCallersStreamNotRenamedOverIt) {
    const std::string log = dir.file("log");
    // This descriptor stays open in the parent throughout. The child inherits it, and both share
    // one file position, so what is written through it follows on from what came before.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "before\n", 7), 7);
    // Forked by hand because standard output has to be this log file, where runProcess captures it
    // for the test.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fd, STDOUT_FILENO);
        // Sends the host's messages away, so they do not mix with the output of the tests.
        int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        // _exit, not exit, so the child does not flush buffers or run exit handlers copied from
        // the test process. 127 makes a failed chdir or exec show up in the status check below.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::execl(TAVO_HOST_PATH, TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate.c_str(), "--layer",
                kLayer, "-o", "t.png", "--report", "/dev/stdout", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Waits for the host to end before "after" is written, so that the order of the three parts is
    // fixed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::write(fd, "after\n", 6), 6);
    ::close(fd);
    const std::string written = text(log);
    // Had the report been renamed over the log, the path would lead to a new file without
    // "before".
    ASSERT_EQ(written.rfind("before\n{", 0), 0u) << written;
    // Keeps the cuts below in range: the last 8 bytes are taken, and 13 are subtracted from the
    // size.
    ASSERT_GE(written.size(), 14u);
    EXPECT_EQ(written.substr(written.size() - 8), "}\nafter\n") << written;
    // Cuts off the 7 bytes of "before\n" and the 6 of "after\n". With a log of 213 bytes, the 200
    // from position 7 on are parsed as the report.
    testing_support::parseChecked(written.substr(7, written.size() - 13), "report");
}

TEST_F(Streams, ANamedPipeIsWrittenInPlaceAndOneWithoutReaderIsRefused) {
    const std::string pipe = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // Opening a pipe for writing normally waits for a reader, so this also shows that the host
    // gives up with an output error and does not hang.
    ProcessResult unread = host({"-o", pipe});
    EXPECT_EQ(unread.exitStatus, 6) << unread.err;
    EXPECT_NE(unread.err.find("no process reads the pipe"), std::string::npos) << unread.err;

    std::string received;
    // A thread of its own, because opening the pipe to read waits for a writer, and host() in turn
    // returns only when the writer has ended.
    std::thread reader([&] {
        int fd = ::open(pipe.c_str(), O_RDONLY);
        char buffer[65536];
        // Reads until read gives 0, when the writer has closed the pipe, or an error. A failed
        // open skips the loop and leaves received empty.
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, size_t(n));
        if (fd >= 0) ::close(fd);
    });
    // The reader opens the pipe first, so the save finds it read.
    for (int i = 0; i < 200; ++i) {
        if (::access(pipe.c_str(), F_OK) == 0) break;
        ::usleep(1000);
    }
    ::usleep(50000);
    ProcessResult read = host({"-o", pipe});
    // The thread appends to received without a lock, so it must be joined before the string is
    // looked at.
    reader.join();
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    // Skips the first byte of the PNG signature, which is not a letter.
    EXPECT_EQ(received.substr(1, 3), "PNG");
    // A save that writes a temporary file and renames it would have left a regular file here.
    // lstat looks at the name itself, without following a link.
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Streams, QuietLeavesOnlyTheErrors) {
    ProcessResult saved = host({"-o", "t.png", "--quiet"});
    EXPECT_EQ(saved.exitStatus, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    ProcessResult failed = host({"-o", "none/t.png", "--quiet"});
    EXPECT_EQ(failed.exitStatus, 6);
    // Compared as a whole, so a summary or any other extra line fails the test. The folder "none"
    // is not there, which gives the system's reason at the end.
    EXPECT_EQ(failed.err,
              "error: Could not save the image none/t.png\n"
              "tavo-host: cannot save none/t.png: cannot create a file in its folder: No such file "
              "or directory\n");
}

TEST_F(Streams, SkipExistingDrawsOnlyWhatIsMissingAndSaysWhatItSkipped) {
    // These words are no image, so if the host drew over the file the comparison below would show
    // it.
    tavo::testing::writeFile(dir.file("done.png"), std::string("drawn before"));
    // One command with two runs: the first finds done.png and is skipped, and the second, after
    // --again, saves new.png because it is missing.
    ProcessResult r = host({"-o", "done.png", "--skip-existing", "--report", "r.json", "--again", "--layer",
                            kLayer, "-o", "new.png"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(text(dir.file("done.png")), "drawn before");
    EXPECT_NE(r.err.find("summary: run 1: status 0, skipped: done.png exists (--skip-existing)"),
              std::string::npos)
        << r.err;
    const nlohmann::json runs = testing_support::parseChecked(text(dir.file("r.json")), "report")["runs"];
    EXPECT_EQ(runs[0]["skipped"], true);
    // A skipped run saved nothing, so its file is null though the summary names done.png.
    EXPECT_TRUE(runs[0]["file"].is_null());
    EXPECT_EQ(runs[1]["skipped"], false);
    EXPECT_EQ(runs[1]["file"], "new.png");

    // Run again, every run is skipped and the command still succeeds.
    ProcessResult again = host({"-o", "new.png", "--skip-existing"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    // Looks for "saved" because that word opens the line the host prints for an image it has
    // written.
    EXPECT_EQ(again.err.find("saved"), std::string::npos) << again.err;
}

// The name judged is the one the run would save: a picked format gives the
// name in the field its extension, before or after a name typed without
// one, and the save takes the tile's number and the --output-dir folder.
TEST_F(Streams, SkipExistingJudgesTheNameTheRunWouldSave) {
    // A case sets either judged or drawn and leaves the other null, and the loop branches on that.
    // The order of options matters where the name has an extension: -o t.png then --format jpg
    // gives t.jpg, which exists and is skipped, while --format jpg then -o t.png keeps t.png,
    // which is missing and is drawn.
    const struct {
        const char *name;
        std::vector<std::string> existing, args;
        const char *judged; // the file the summary names as skipped, or null for a run that draws
        const char *drawn;  // the file a run that draws saves
    } cases[] = {
        {"a format changes the first-use name",
         {"plisked.tif"},
         {"--format", "TIFF"},
         "plisked.tif",
         nullptr},
        {"the first-use name's own file is not it",
         {"plisked.png"},
         {"--format", "TIFF"},
         nullptr,
         "plisked.tif"},
        {"a format after -o", {"t.jpg"}, {"-o", "t.png", "--format", "jpg"}, "t.jpg", nullptr},
        {"-o after a format", {"t.jpg"}, {"--format", "jpg", "-o", "t.png"}, nullptr, "t.png"},
        {"a typed name without an extension",
         {"t.tif"},
         {"--save-as", "t", "--format", "tif"},
         "t.tif",
         nullptr},
        {"inside --output-dir",
         {"out/plisked.tif"},
         {"--output-dir", "out", "--format", "tif"},
         "out/plisked.tif",
         nullptr},
        {"a tile's image", {"s.1001.png"}, {"--udim", "-o", "s.<UDIM>.png"}, "s.1001.png", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        // Made before the existing files, since one of them lies inside it.
        ASSERT_EQ(::mkdir(here.file("out").c_str(), 0755), 0);
        for (const std::string &file : c.existing)
            tavo::testing::writeFile(here.file(file), std::string("drawn before"));
        std::vector<std::string> args{TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate,
                                      "--layer",      kLayer,     "--skip-existing"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = testing_support::runProcess(args, here.path());
        // Skipping counts as success, so both kinds of case end with status 0.
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        if (c.judged) {
            EXPECT_NE(r.err.find(std::string("skipped: ") + c.judged + " exists (--skip-existing)"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("saved"), std::string::npos) << r.err;
        } else {
            // The line's end is part of the search, so a longer name that merely starts the same
            // does not match.
            EXPECT_NE(r.err.find(std::string("saved ") + c.drawn + "\n"), std::string::npos) << r.err;
        }
        // Also checked when the run draws: plisked.png, for example, must be unchanged after
        // plisked.tif is saved beside it.
        for (const std::string &file : c.existing)
            EXPECT_EQ(text(here.file(file)), "drawn before") << file;
    }
}

} // namespace
