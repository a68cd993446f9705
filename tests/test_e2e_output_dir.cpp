// --output-dir: relative image names saved inside a folder, so the Save As
// field's 259 bytes hold the name alone; a longer -o says to use it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/run_process.h"

using tavo::testing::TempDir;
using testing_support::ProcessResult;

namespace {

const std::string kCrate = std::string(TEST_EXAMPLES_DIR) + "/crate/crate.obj";
const char *const kLayer = "Crate/Wood/Color/UVMap: crate.png";

class OutputFolder : public ::testing::Test {
  protected:
    // Puts the program, the module, the crate model and its layer before the caller's options, so
    // a case passes just what it varies. The run starts in the test's own folder, where relative
    // names such as "plain" or "r.json" are looked up.
    ProcessResult host(std::vector<std::string> args) {
        args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate, "--layer", kLayer});
        ProcessResult r = testing_support::runProcess(args, dir.path());
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }
    TempDir dir;
};

TEST_F(OutputFolder, RelativeNamesAreSavedInsideTheFolderWhateverItsLength) {
    // A folder whose path alone is past what the field holds.
    const std::string deep =
        dir.file(std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(60, 'f'));
    // The three parts and two slashes alone make 120 + 1 + 120 + 1 + 60 = 302 characters, while
    // each part stays short enough for a usual file system's limit of 255 per name.
    ASSERT_GT(deep.size(), 259u);
    const std::string tooLong = deep + "/t.png";
    // --mkdir is given so that the missing folder cannot be the reason for the refusal; the length
    // of the name is.
    ProcessResult refused = host({"-o", tooLong, "--mkdir"});
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_NE(
        refused.err.find("the Save As field holds at most 259; name the folder with --output-dir DIR and "
                         "give -o the name inside it"),
        std::string::npos)
        << refused.err;

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string saved;
    };
    // Relative names are joined to the folder, and so is the name used when none is given. The
    // absolute one must stay where it points, outside the folder.
    const Case cases[] = {
        {"-o", {"-o", "t.png"}, deep + "/t.png"},
        {"the first-use name", {}, deep + "/plisked.png"},
        {"a typed name in a subfolder", {"--save-as", "sub/s.png"}, deep + "/sub/s.png"},
        {"an absolute name", {"-o", dir.file("abs.png")}, dir.file("abs.png")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--output-dir", deep, "--mkdir", "--report", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = host(args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(tavo::testing::fileExists(c.saved)) << c.saved;
        // The report's own relative name is not moved by --output-dir: it is read from the working
        // folder, and each case writes it anew.
        std::vector<uint8_t> report = tavo::testing::readFile(dir.file("r.json"));
        EXPECT_EQ(testing_support::parseChecked(std::string(report.begin(), report.end()),
                                                "report")["runs"][0]["file"],
                  c.saved);
    }
}

TEST_F(OutputFolder, ABadFolderIsRefusedBeforeAnythingRuns) {
    tavo::testing::writeFile(dir.file("plain"), std::string("a file"));
    struct Case {
        std::vector<std::string> args;
        const char *message;
        int status;
    };
    const Case cases[] = {
        {{"--output-dir", ""}, "--output-dir needs a folder name", 1},
        {{"--output-dir", "plain"}, "--output-dir \"plain\": it is not a folder", 1},
        {{"--output-dir", "none", "-o", "t.png"},
         "cannot save none/t.png: cannot create a file in its folder",
         6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ProcessResult r = host(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The folder still holds just the file written above, so the refused runs left no image and
    // did not make "none", for which no --mkdir was given.
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"plain"});
}

} // namespace
