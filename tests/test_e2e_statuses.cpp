// The exit statuses of tavo-host, one cause each, and the worst of several
// runs: each status by a command that ends with it, its "errorKind" in the
// report beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "images/images.h"
#include "support/host/json_schema.h"
#include "support/host/run_process.h"
#include "support/temp_dir.h"

using nlohmann::json;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

// A UV-mapped square with an image layer, and an object whose surface has
// no image layer at all.
const char *const kScene = R"({
  "items": [
    {"type": "object", "name": "Box",
     "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
              "polygons": [{"type": "FACE", "surface": "Wood", "vertices": [0, 1, 2, 3]}],
              "vertexMaps": {"UVMap": {"points": [[0, 0.1, 0.1], [1, 0.9, 0.1],
                                                  [2, 0.9, 0.9], [3, 0.1, 0.9]]}}},
     "surfaces": [{"name": "Wood",
                   "channels": {"BaseColor": [
                     {"projection": "UVMap", "uvMap": "UVMap", "image": "wood.png"}]}}]},
    {"type": "object", "name": "Bare",
     "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0]],
              "polygons": [{"type": "FACE", "surface": "Paint", "vertices": [0, 1, 2]}]},
     "surfaces": [{"name": "Paint"}]}]})";

// The scene's BaseColor channel appears as Color in a layer's name; the other parts are the names
// in kScene as they stand. The object Bare has no such layer, which is what the nothingToDraw case
// needs.
const char *const kLayer = "Box/Wood/Color/UVMap: wood.png";

class Statuses : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(folder.file("scene.json")) << kScene;
        // Three bytes for each of 16 by 16 pixels, 768 in all, each 128: an even grey.
        std::vector<uint8_t> grey(16 * 16 * 3, 128);
        std::string error;
        // A fatal failure in SetUp keeps the test's body from running, so a missing wood.png is
        // not mistaken for a wrong exit status.
        ASSERT_TRUE(tavo::savers().at(0).write(folder.file("wood.png"), 16, 16, grey.data(), error)) << error;
    }

    // withModule is false for the case that passes a --module of its own, so that the one naming a
    // missing file is the sole module on the command line. A timeout or a signal fails here,
    // before the exit status is judged.
    ProcessResult host(const std::vector<std::string> &args, bool withModule = true) {
        std::vector<std::string> argv = {TAVO_HOST_PATH};
        if (withModule) argv.insert(argv.end(), {"--module", PLISK_MODULE_PATH});
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = runProcess(argv, folder.path());
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }

    // A report that was not written cannot be opened and reaches parseChecked as empty text.
    json report(const std::string &name) {
        std::ifstream in(folder.file(name));
        std::stringstream text;
        text << in.rdbuf();
        return testing_support::parseChecked(text.str(), "report");
    }

    tavo::testing::TempDir folder;
};

TEST_F(Statuses, EachCauseEndsWithItsOwnStatusAndErrorKind) {
    // 1 << 20 spaces are exactly 1 MiB, so with the scene in front the file is over the limit by
    // the scene's length. Spaces after a JSON value are allowed, which leaves the size as the one
    // thing wrong with it. The temporary stream is closed at the end of the statement, before the
    // host reads the file.
    std::ofstream(folder.file("padded.json")) << std::string(kScene) + std::string(size_t(1) << 20, ' ');
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool withModule;
        int status;
        const char *errorKind; // null for none
    };
    const std::vector<std::string> draw = {"scene.json", "--layer", kLayer};
    // Copies draw on each call, so the options one case adds do not reach the next.
    auto drawing = [&draw](std::vector<std::string> more) {
        std::vector<std::string> args = draw;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Together the cases cover statuses 0 to 8. The two bad widths part the first failures: "wide"
    // is no number and is refused as an argument, status 1, while 0 is read as a number and
    // refused as a size, status 2. Status 3 has two causes, a cancelled panel and a run with no
    // layer chosen.
    const Case cases[] = {
        {"saved with edges", drawing({"-o", "t.png"}), true, 0, nullptr},
        {"a bad argument", drawing({"--width", "wide"}), true, 1, "usage"},
        {"a size the host does not make", drawing({"--width", "0", "-o", "t.png"}), true, 2, "missing"},
        {"cancelled", drawing({"--cancel"}), true, 3, "notSaved"},
        {"no layer chosen", {"scene.json", "-o", "t.png"}, true, 3, "notSaved"},
        {"an object with no layer to draw",
         {"scene.json", "--select", "Bare", "-o", "t.png"},
         true,
         4,
         "nothingToDraw"},
        {"a scene that cannot be read", {"missing.json", "--layer", kLayer}, true, 5, "input"},
        {"a folder that is missing", drawing({"-o", "none/t.png"}), true, 6, "output"},
        {"a module that is missing", {"--module", "none.p", "scene.json"}, false, 7, "internal"},
        {"a file over --max-file-mib",
         {"padded.json", "--max-file-mib", "1", "--layer", kLayer},
         true,
         8,
         "limit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Added last, so in the bad argument case --report follows the mistake and the report must
        // still be written.
        args.insert(args.end(), {"--report", "r.json"});
        ProcessResult r = host(args, c.withModule);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        json document = report("r.json");
        EXPECT_EQ(document["status"], c.status);
        // A null pointer cannot be compared as text, so success is checked as a JSON null instead.
        if (c.errorKind)
            EXPECT_EQ(document["errorKind"], c.errorKind);
        else
            EXPECT_TRUE(document["errorKind"].is_null()) << document;
        // Without this a case that wrote no report would be judged by the one before it. The
        // results are ignored because several cases save no t.png.
        std::remove(folder.file("r.json").c_str());
        std::remove(folder.file("t.png").c_str());
    }
}

TEST_F(Statuses, TheWorstOfSeveralRunsComesInTheTablesOrder) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
    };
    // Each run chooses its layer: a run the panel closed without OK keeps no
    // choice for the next.
    const std::string again[] = {"--again", "--layer", kLayer};
    // Joins two option lists into one command: {"-o", "a.png"} and {"--cancel"} become -o a.png
    // --again --layer, the layer's name, then --cancel. What stands before --again belongs to the
    // first run.
    auto twoRuns = [&again](std::vector<std::string> first, std::vector<std::string> second) {
        first.insert(first.end(), std::begin(again), std::end(again));
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // The worst is not the highest number: 2 outranks both 3 and 6, and 6 outranks 3. The second
    // and third cases put the 2 in the later and in the earlier run, so neither the last run nor
    // the first simply decides. In the third, the second run sets a width of 8 so that it fails at
    // saving and not at its size.
    const Case cases[] = {
        {"saved, then cancelled", twoRuns({"-o", "a.png"}, {"--cancel"}), 3},
        {"cancelled, then a missing size", twoRuns({"--cancel"}, {"--width", "0", "-o", "b.png"}), 2},
        {"a missing size, then a failed save", twoRuns({"--width", "0"}, {"--width", "8", "-o", "no/c.png"}),
         2},
        {"cancelled, then a failed save", twoRuns({"--cancel"}, {"-o", "no/d.png"}), 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This --layer serves the first run; the second gets its own from twoRuns.
        std::vector<std::string> args = {"scene.json", "--layer", kLayer, "--report", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = host(args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        json document = report("r.json");
        EXPECT_EQ(document["status"], c.status);
        // A first run that fails does not keep the second from running and being reported.
        EXPECT_EQ(document["runs"].size(), 2u);
    }
}

} // namespace
