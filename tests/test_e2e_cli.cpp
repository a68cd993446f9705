// End-to-end runs of the built tavo-host with the built module, on small
// scenes written into a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "images/images.h"
#include "support/host/json_schema.h"
#include "support/host/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

// A light, then a square object whose one quad is UV-mapped from 0.1 to 0.9,
// with an image layer on its only surface; a 64 x 32 image.
const char *const kScene = R"({
  "items": [
    {"type": "light", "name": "Key"},
    {"type": "object", "name": "Box",
     "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
              "polygons": [{"type": "FACE", "surface": "Wood", "vertices": [0, 1, 2, 3]}],
              "vertexMaps": {"UVMap": {"points": [[0, 0.1, 0.1], [1, 0.9, 0.1],
                                                  [2, 0.9, 0.9], [3, 0.1, 0.9]]}}},
     "surfaces": [{"name": "Wood",
                   "channels": {"BaseColor": [
                     {"projection": "UVMap", "uvMap": "UVMap", "image": "wood.png"}]}}]}]})";

// The row's text as the tree shows it: projection, colon, image file name. Tests pass it to
// --layer as it stands, although the row's full path is Box/Wood/Color/UVMap: wood.png.
const char *const kLayer = "UVMap: wood.png";

// A final newline adds no empty line and empty text gives an empty vector, so the size of the
// result is the number of lines printed. Blank lines in the middle are kept and counted.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each test gets its own folder holding scene.json and wood.png, and host() runs the built program
// there. Expected files and messages can therefore use plain relative names, and no test sees what
// another one saved.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = folder.path();
        write("scene.json", kScene);
        // One grey byte per channel, 64 x 32 x 3 = 6144 bytes. The image budget test relies on
        // this size when it expects 6 KiB in the warning.
        std::vector<uint8_t> grey(64 * 32 * 3, 128);
        std::string error;
        // Saver 0 writes PNG, the same index the panel shows as format 0. A failed assertion in
        // SetUp makes GoogleTest skip the test body, so no test runs without its image.
        ASSERT_TRUE(tavo::savers().at(0).write((dir / "wood.png").string(), 64, 32, grey.data(), error))
            << error;
    }

    // Replaces a file of the same name. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk before a following host() starts the program.
    void write(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }

    // tavo-host with the built module, run in the temporary folder.
    ProcessResult host(std::vector<std::string> args, bool withModule = true) {
        // The module option goes in front of the test's own arguments. Tests that check the
        // default module, or that give a --module themselves, pass false so that the option is not
        // there twice.
        std::vector<std::string> argv = {TAVO_HOST_PATH};
        if (withModule) argv.insert(argv.end(), {"--module", PLISK_MODULE_PATH});
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = runProcess(argv, dir.string());
        // A timeout or a death by signal fails whichever test made the run, so the tests need not
        // check for crashes. Both checks are non-fatal and the result still goes back to the
        // caller.
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }

    // The one --print-panel document of a run.
    static json panelOf(const ProcessResult &r) {
        // Standard output must be exactly one line, so a stray message there fails the test as
        // well. With no output the result is a null document, which is why many callers assert
        // is_object() before they index it.
        std::vector<std::string> lines = linesOf(r.out);
        EXPECT_EQ(lines.size(), 1u) << r.out;
        return lines.empty() ? json() : testing_support::parseChecked(lines[0], "panel");
    }

    // The exit status of an error (1 unless given) and one host message,
    // naming what is wrong; the module's own messages may stand beside it.
    static void expectHostError(const ProcessResult &r, const std::string &fragment, int status = 1) {
        // Counts the lines that begin with the host's prefix; rfind with position 0 matches at the
        // start only. Two host messages fail just as none does. The ASSERT leaves this helper, not
        // the calling test, so a caller's later checks still run.
        EXPECT_EQ(r.exitStatus, status) << r.err;
        std::vector<std::string> hostLines;
        for (const std::string &line : linesOf(r.err))
            if (line.rfind("tavo-host: ", 0) == 0) hostLines.push_back(line);
        ASSERT_EQ(hostLines.size(), 1u) << r.err;
        EXPECT_NE(hostLines[0].find(fragment), std::string::npos) << r.err;
    }

    // One bad input of a table: the files it writes beside scene.json and
    // wood.png, the command, its exit status and a part of its message.
    // The statuses of errors (1, 5, 6, 7, 8) are one host message; no row ends
    // by a signal or writes a control character to the terminal.
    struct BadInput {
        // Shown as the trace of a failing row, since the rows of a table share the same checks.
        const char *name;
        // Pairs of file name and content. The files stay in the folder after their row, so a later
        // row that uses the same name overwrites them and a row with an empty list runs on what is
        // already there.
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        int exitStatus;
        std::string message;
    };
    void expectEach(const std::vector<BadInput> &table) {
        for (const BadInput &row : table) {
            SCOPED_TRACE(row.name);
            for (const auto &f : row.files)
                write(f.first, f.second);
            ProcessResult r = host(row.args);
            // Statuses 1 and from 5 up must come with exactly one host message. Other statuses
            // need just the fragment somewhere in the error output: a row with status 0 can thus
            // look for "saved ..." in a successful run.
            if (row.exitStatus == 1 || row.exitStatus >= 5) {
                expectHostError(r, row.message, row.exitStatus);
            } else {
                EXPECT_EQ(r.exitStatus, row.exitStatus) << r.err;
                EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
            }
            // 0x1b is the escape character that begins a terminal command. Names holding it must
            // come out spelled as \x1b, so the raw byte may not appear in the output of any row.
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        }
    }

    tavo::testing::TempDir folder;
    fs::path dir;
};

// Controls in creation order, as the module builds its panel.
enum {
    // Indexes into the panel document's controls array. The numbers follow the order in which the
    // module creates its controls, so a control inserted in the middle shifts those after it.
    // Indexes 0, 6, 11 and 12 have no name because no test here reads them by name.
    kTree = 1,
    kSaveAs = 2,
    kFormat = 3,
    kWidth = 4,
    kHeight = 5,
    kEdges = 7,
    kEdgeColour = 8,
    kBackground = 9,
    kBackgroundColour = 10
};

// --cancel ends the run with status 3 after the panel has been printed, so the defaults can be
// read without saving anything.
TEST_F(Cli, PrintPanelShowsTheFirstUseDefaults) {
    ProcessResult r = host({"scene.json", "--print-panel", "--cancel"});
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    json panel = panelOf(r);
    ASSERT_TRUE(panel.is_object());
    EXPECT_EQ(panel["title"], "Plisk");
    EXPECT_TRUE(panel["height"].is_number_integer());
    const json &c = panel["controls"];
    // A fatal check, because indexing a const JSON array past its end is undefined behaviour
    // rather than an error that could be reported.
    ASSERT_EQ(c.size(), 13u);
    for (const char *key : {"type", "label", "x", "y", "width", "height", "labelWidth", "rowHeight", "value"})
        EXPECT_TRUE(c[0].contains(key)) << key;
    EXPECT_EQ(c[kTree]["type"], "TreeControl");
    EXPECT_TRUE(c[kTree]["value"].is_null());
    EXPECT_EQ(c[kSaveAs]["value"], "plisked.png");
    EXPECT_EQ(c[kFormat]["value"], 0);
    EXPECT_EQ(c[kWidth]["value"], 512);
    EXPECT_EQ(c[kHeight]["value"], 512);
    EXPECT_EQ(c[kEdges]["value"], 0);
    // The braces make a JSON array of three numbers here. The extra parentheses keep the commas
    // from splitting the macro's arguments.
    EXPECT_EQ(c[kEdgeColour]["value"], (json{0, 0, 0}));
    EXPECT_EQ(c[kBackground]["value"], 0);
    EXPECT_EQ(c[kBackgroundColour]["value"], (json{255, 255, 255}));
    EXPECT_EQ(c[kFormat]["valueText"], "PNG (.png)");
    EXPECT_EQ(c[kEdges]["valueText"], "Use Color");
    std::vector<std::pair<std::string, bool>> rows;
    // The light gives no row, and of the four levels under Box just the image layer can be drawn.
    // The paths join the row texts with slashes, the form in which the host lists rows in its
    // messages.
    for (const json &row : panel["tree"])
        rows.emplace_back(row["path"], row["canBeDrawn"]);
    EXPECT_EQ(rows,
              (std::vector<std::pair<std::string, bool>>{{"Box", false},
                                                         {"Box/Wood", false},
                                                         {"Box/Wood/Color", false},
                                                         {std::string("Box/Wood/Color/") + kLayer, true}}));
    // plisked.png is the default save name, so this is the file a cancelled run would leave if it
    // saved after all.
    EXPECT_FALSE(fs::exists(dir / "plisked.png"));
}

TEST_F(Cli, FullRunSavesAnImageWhoseEdgesLieAtTheLayersUvs) {
    // No size is given, so the image has the default 512 x 512 pixels, which the offsets below
    // take for granted.
    ProcessResult r = host({"scene.json", "--layer", kLayer, "--save-as", "out.png"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Standard output stays empty on a normal run; the "saved" line goes to standard error. This
    // keeps the output clear for --print-panel.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("saved out.png"), std::string::npos) << r.err;

    tavo::Image image;
    std::string error;
    ASSERT_TRUE(tavo::readImageFile((dir / "out.png").string(), image, error)) << error;
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 512);
    // Pixels are three bytes each, row after row, so (x, y) starts at (y * 512 + x) * 3. There is
    // no bounds check: callers must stay within 0 to 511, which the probes do with a largest
    // coordinate of 462.
    auto isBlack = [&](int x, int y) {
        const uint8_t *p = &image.rgb[(static_cast<size_t>(y) * 512 + x) * 3];
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    };
    // Searches a 5 x 5 block, so rounding by a pixel or two in the drawing does not fail the test.
    // Around column 51 it covers columns 49 to 53. Probing at 256 along the other axis keeps the
    // block in the middle of a side, well away from the corners.
    auto blackNear = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (isBlack(x + dx, y + dy)) return true;
        return false;
    };
    // u and v 0.1 and 0.9 land on columns and rows 51 and 459 (v upwards).
    EXPECT_TRUE(blackNear(51, 256));
    EXPECT_TRUE(blackNear(459, 256));
    EXPECT_TRUE(blackNear(256, 52));
    EXPECT_TRUE(blackNear(256, 460));
    // Inside and outside the square stay white.
    for (auto [x, y] : {std::pair{256, 256}, std::pair{20, 20}, std::pair{490, 256}, std::pair{256, 500}}) {
        // The sum reaches 765 only when all three channels are 255, so one comparison proves the
        // pixel white. The bytes are widened to int before they are added, so the sum cannot wrap.
        const uint8_t *p = &image.rgb[(static_cast<size_t>(y) * 512 + x) * 3];
        EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;
    }
}

TEST_F(Cli, ChosenColoursAndSizeReachTheImage) {
    ProcessResult r =
        host({"scene.json", "--layer", kLayer, "--width", "64", "--height", "40", "--edge-color", "255,0,0",
              "--background-color", "0,0,255", "--format", "png", "--save-as", "small.png"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    tavo::Image image;
    std::string error;
    ASSERT_TRUE(tavo::readImageFile((dir / "small.png").string(), image, error)) << error;
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 40);
    // Counts pixels of exactly the two chosen colours. Their sum must be all 64 x 40 = 2560
    // pixels, so a blended edge pixel or a colour with swapped channels would show up as a
    // shortfall.
    int red = 0, blue = 0;
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
        if (image.rgb[i] == 255 && image.rgb[i + 1] == 0 && image.rgb[i + 2] == 0) ++red;
        if (image.rgb[i] == 0 && image.rgb[i + 1] == 0 && image.rgb[i + 2] == 255) ++blue;
    }
    EXPECT_GT(red, 0);
    // The outline is about 51 columns by 32 rows, some 166 pixels of 2560, so the background must
    // outnumber it. This catches the two colours being exchanged.
    EXPECT_GT(blue, red);
    EXPECT_EQ(red + blue, 64 * 40);
}

TEST_F(Cli, CancelEndsWithThreeAndSavesNothing) {
    // Layer and file name are both valid, so the cancel is the one thing that keeps the image from
    // being saved.
    ProcessResult r = host({"scene.json", "--layer", kLayer, "--save-as", "out.png", "--cancel"});
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, HiddenServiceEndsWithTwoAndTheHostSaysWhich) {
    // A service the module cannot do without gives status 2, and the host adds the reason because
    // it knows which service the command line hid.
    ProcessResult r = host({"--hide-service", "Image Utility", "scene.json", "--layer", kLayer});
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("tavo-host: the server \"Plisk\" ended for want of something it needs: the service "
                         "\"Image Utility\" is hidden by --hide-service"),
              std::string::npos)
        << r.err;
    // Without the interface info the module ends quietly without saving.
    ProcessResult quiet = host({"--hide-service", "Tavo Interface Info 3", "scene.json", "--layer", kLayer});
    // Status 3 is also what a cancelled panel gives, so the host's message is what tells the two
    // endings apart.
    EXPECT_EQ(quiet.exitStatus, 3) << quiet.err;
    EXPECT_NE(quiet.err.find("ended without saving: the service \"Tavo Interface Info 3\" is hidden"),
              std::string::npos)
        << quiet.err;
}

TEST_F(Cli, ASizeTheHostCannotMakeEndsWithTwoAndSaysWhatToDo) {
    // Each row breaks one limit. -5 is below 1, and 100000 is above the 65535 allowed for a side.
    // 20000 x 20000 has permitted sides but 400000000 pixels, more than 268435456. With lowered
    // limits, 101 is one above 100, and 100 x 51 = 5100 is above 5000.
    struct Case {
        std::vector<std::string> size;
        const char *fragment;
    };
    for (const Case &c :
         {Case{{"--width", "-5"}, "no image of -5 x 512 pixels"},
          Case{{"--width", "100000", "--height", "100000"}, "no image of 100000 x 100000 pixels"},
          Case{{"--width", "20000", "--height", "20000", "--background", "Copy Image Map"},
               "no image of 20000 x 20000 pixels"},
          // Limits lowered on the command line, for untrusted scenes.
          Case{{"--max-image-side", "100", "--width", "101", "--height", "50"},
               "no image of 101 x 50 pixels: each side must be 1 to 100 and the whole at most 268435456"},
          Case{{"--max-image-pixels", "5000", "--width", "100", "--height", "51"},
               "no image of 100 x 51 pixels: each side must be 1 to 65535 and the whole at most 5000 "
               "pixels"}}) {
        SCOPED_TRACE(c.fragment);
        std::vector<std::string> args = {"scene.json", "--layer", kLayer, "--save-as", "out.png"};
        // The size options come last, after a layer and a save name that are valid, so the size is
        // the one cause left for the refusal.
        args.insert(args.end(), c.size.begin(), c.size.end());
        ProcessResult r = host(args);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        // The message must also tell the user what to change, whichever of the limits was broken.
        EXPECT_NE(r.err.find("choose a --width and --height within that"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

TEST_F(Cli, TimingsListEachStageOnceThenThePeakMemory) {
    // Two runs in one process, yet the list below has each stage once: timings are reported for
    // the whole command, not per run.
    ProcessResult r = host({"scene.json", "--timings", "--layer", kLayer, "--save-as", "out.png", "--again",
                            "--layer", kLayer, "--save-as", "again.png"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    std::vector<std::string> stages;
    for (const std::string &line : linesOf(r.err)) {
        const std::string prefix = "tavo-host: timing: ";
        if (line.rfind(prefix, 0) != 0) continue;
        std::string rest = line.substr(prefix.size());
        // The stage name ends at the first pair of blanks, so names with single blanks such as
        // "scan and draw" stay whole. Without such a pair the whole rest is taken, and the
        // comparison with the expected list then fails.
        stages.push_back(rest.substr(0, rest.find("  ")));
        // Stages end in seconds and the memory line in MiB. The length test comes first because
        // size() - 4 on a shorter string would wrap round and make compare throw.
        EXPECT_TRUE(rest.size() > 4 && (rest.compare(rest.size() - 2, 2, " s") == 0 ||
                                        rest.compare(rest.size() - 4, 4, " MiB") == 0))
            << line;
    }
    const std::vector<std::string> expected = {
        "read", "build the scene", "catalogue and panel", "canvas", "scan and draw", "save", "peak memory"};
    // Compares order as well as content, so a stage that is repeated, missing or moved fails here.
    EXPECT_EQ(stages, expected) << r.err;

    // The same command without --timings must not print any timing line.
    ProcessResult plain = host({"scene.json", "--layer", kLayer, "--save-as", "out.png"});
    EXPECT_EQ(plain.err.find("timing:"), std::string::npos) << plain.err;
}

TEST_F(Cli, AgainRunsInTheSameModuleSoSettingsLiveOn) {
    // Options after --again belong to the second run, so just that run prints its panel and is
    // cancelled. The width and name it shows were never given to it: they are what the first run
    // left in the module.
    ProcessResult r = host({"scene.json", "--layer", kLayer, "--width", "300", "--save-as", "first.png",
                            "--again", "--print-panel", "--cancel"});
    EXPECT_EQ(r.exitStatus, 3) << r.err; // the last run was cancelled
    EXPECT_TRUE(fs::exists(dir / "first.png"));
    json panel = panelOf(r);
    ASSERT_TRUE(panel.is_object());
    EXPECT_EQ(panel["controls"][kWidth]["value"], 300);
    EXPECT_EQ(panel["controls"][kSaveAs]["value"], "first.png");
}

TEST_F(Cli, BadArgumentsAreHostErrors) {
    // Covers a malformed value, a missing value, a value given to a switch, an unknown option and
    // the wrong number of scene files. Limits are tried at their edge where that matters: 65536
    // and 33554433 are one above the largest accepted value, and 0 is one below the smallest.
    struct Case {
        std::vector<std::string> args;
        const char *fragment;
    };
    // Values are given both as a separate argument and after an equals sign. "--image-budget=" has
    // a value, the empty one, and is refused as such, while a final "--layer" has none at all.
    for (const Case &c :
         {Case{{"scene.json", "--width", "abc"}, "--width \"abc\": not a whole number"},
          Case{{"scene.json", "--edge-color", "1,2"}, "--edge-color \"1,2\""},
          Case{{"scene.json", "--background-color", "0,0,256"}, "--background-color"},
          Case{{"scene.json", "--frobnicate"}, "unknown option --frobnicate"},
          Case{{"scene.json", "--layer"}, "--layer needs a value"},
          Case{{"scene.json", "--cancel=yes"}, "--cancel takes no value"},
          Case{{"scene.json", "--hide-service", "Image Utilities"},
               "--hide-service \"Image Utilities\": the host has no service of that identifier; "
               "its services are \"Tavo Interface Info 3\""},
          Case{{"scene.json", "--max-seconds", "0"},
               "--max-seconds \"0\": not a whole number of seconds from 1"},
          Case{{"scene.json", "--max-seconds=1.5"}, "--max-seconds \"1.5\": not a whole number of seconds"},
          Case{{"scene.json", "--max-image-side", "65536"},
               "--max-image-side \"65536\": not a whole number from 1 to 65535"},
          Case{{"scene.json", "--max-image-pixels", "0"},
               "--max-image-pixels \"0\": not a whole number from 1 to 268435456"},
          Case{{"scene.json", "--max-mesh-corners", "0"},
               "--max-mesh-corners \"0\": not a whole number from 1 to 33554432"},
          Case{{"scene.json", "--max-mesh-corners", "33554433"}, "--max-mesh-corners \"33554433\""},
          Case{{"scene.json", "--max-file-mib", "x"},
               "--max-file-mib \"x\": not a whole number of mebibytes"},
          Case{{"scene.json", "--image-budget", "-1"},
               "--image-budget \"-1\": give a whole number of MiB from 0 to 1099511627776"},
          Case{{"scene.json", "--image-budget=1.5"}, "--image-budget \"1.5\""},
          Case{{"scene.json", "--image-budget", "99999999999999"}, "--image-budget \"99999999999999\""},
          Case{{"scene.json", "--image-budget="}, "--image-budget \"\""},
          Case{{"--print-panel"}, "no scene file given"},
          Case{{"scene.json", "other.json"}, "more than one scene file"}}) {
        SCOPED_TRACE(c.fragment);
        ProcessResult r = host(c.args);
        expectHostError(r, c.fragment);
        // A refused command line must leave standard output empty, so a program reading the panel
        // document never gets half an answer.
        EXPECT_TRUE(r.out.empty());
    }
}

// The scene file: every fault ends the command before the module runs, with
// the JSON path of what is wrong.
TEST_F(Cli, BadScenesEndWithTheirMessageAndStatus) {
    // Rows that change one thing start from the valid scene, so the expected message can come only
    // from that change. Rows about the syntax itself write their text by hand.
    const json scene = json::parse(kScene);
    // Works on a copy, so rows do not affect one another. dump() writes control characters as JSON
    // escapes, which lets the row with an escape character in a name still produce a valid scene
    // file.
    auto changed = [&scene](const std::function<void(json &)> &change) {
        json copy = scene;
        change(copy);
        return copy.dump();
    };
    // A complete, valid request to draw and save, so that a scene which wrongly passed would end
    // with status 0 and fail its row.
    const std::string save[] = {"--layer", kLayer, "--save-as", "out.png"};
    auto run = [&save](const std::string &file) {
        std::vector<std::string> args = {file};
        args.insert(args.end(), std::begin(save), std::end(save));
        return args;
    };
    // items[0] is the light, so the object and its surfaces are under items[1] in every path
    // expected here.
    const std::string image = "items[1].surfaces[0].channels.BaseColor[0].image";
    // Columns count from 1: the cut text {"items": [ has 11 characters, so its error is at column
    // 12. The number 1e999 is put in as text because a JSON value held in memory could not carry
    // it. The last row's scene is valid and its layer name is not, hence status 1 instead of 5;
    // its message must list the row with the escape character spelled out.
    expectEach({
        {"missing", {}, run("none.json"), 5, "none.json: cannot read the scene: No such file or directory"},
        {"a folder", {}, run("."), 5, ".: cannot read the scene: it is a folder"},
        {"empty", {{"b.json", ""}}, run("b.json"), 5, "b.json: parse error at line 1, column 1"},
        {"cut short",
         {{"b.json", "{\"items\": ["}},
         run("b.json"),
         5,
         "b.json: parse error at line 1, column 12"},
        {"not an object",
         {{"b.json", "[1, 2]"}},
         run("b.json"),
         5,
         "b.json: expected an object, found array"},
        {"a key twice",
         {{"b.json", "{\"items\": [], \"items\": []}"}},
         run("b.json"),
         5,
         "b.json: items: given twice; each key appears once in an object"},
        {"unknown key",
         {{"b.json", "{\"items\": [], \"colour\": 1}"}},
         run("b.json"),
         5,
         "b.json: colour: unknown key; expected \"selection\" or \"items\""},
        {"number beyond a double",
         {{"b.json", std::string(kScene).replace(std::string(kScene).find("0.1, 0.1"), 3, "1e999")}},
         run("b.json"),
         5,
         "b.json: number overflow parsing '1e999'"},
        {"wrong type",
         {{"b.json", changed([](json &d) { d["items"][1]["mesh"]["points"] = "none"; })}},
         run("b.json"),
         5,
         "b.json: items[1].mesh.points: expected an array, found string"},
        {"unknown item type",
         {{"b.json", changed([](json &d) { d["items"][1]["type"] = "spaceship"; })}},
         run("b.json"),
         5,
         "b.json: items[1].type: unknown item type \"spaceship\""},
        {"point out of range",
         {{"b.json", changed([](json &d) { d["items"][1]["mesh"]["polygons"][0]["vertices"][3] = 9; })}},
         run("b.json"),
         5,
         "b.json: items[1].mesh.polygons[0].vertices[3]: point 9, but the mesh has 4 points"},
        {"unknown channel",
         {{"b.json",
           changed([](json &d) { d["items"][1]["surfaces"][0]["channels"]["Sparkle"] = json::array(); })}},
         run("b.json"),
         5,
         "b.json: items[1].surfaces[0].channels.Sparkle: unknown channel \"Sparkle\""},
        {"missing image",
         {{"b.json", changed([&](json &d) {
               // The JSON syntax and the key stay valid; the named file simply does not exist, so
               // the message has to give both the JSON path and the file.
               d["items"][1]["surfaces"][0]["channels"]["BaseColor"][0]["image"] = "none.png";
           })}},
         run("b.json"),
         5,
         "b.json: " + image + ": cannot read the image none.png: No such file or directory"},
        {"missing model file",
         {{"b.json", changed([](json &d) { d["items"][1]["mesh"] = "none.obj"; })}},
         run("b.json"),
         5,
         "b.json: items[1].mesh: none.obj: cannot read: No such file or directory"},
        {"name with a terminal command",
         {{"b.json", changed([](json &d) { d["items"][1]["name"] = "Box\x1b[2J"; })}},
         {"b.json", "--select", "Box\x1b[2J", "--layer", "Nowhere"},
         1,
         "the rows are \"Box\\x1b[2J\""},
    });
}

// Images a scene names: the header is read with the scene, the pixels when
// the module first asks for them. A fault found at load ends the command;
// one found at decoding leaves the layer without its image, so the row the
// command names is not there.
TEST_F(Cli, BadImagesEndWithTheirMessageAndStatus) {
    // Needs a real JPEG to damage, so one is made with the second saver instead of being kept as a
    // test file.
    std::vector<uint8_t> pixels(64 * 32 * 3, 128);
    std::string error;
    ASSERT_TRUE(tavo::savers().at(1).write((dir / "good.jpg").string(), 64, 32, pixels.data(), error))
        << error;
    // Binary mode and istreambuf_iterator copy every byte, including those that formatted reading
    // would skip as white space.
    std::ifstream in(dir / "good.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    // The same JPEG with its scan data zeroed, and cut in half.
    const size_t sos = jpeg.find("\xff\xda");
    ASSERT_NE(sos, std::string::npos);
    // After the two marker bytes comes a big-endian length that counts its own two bytes, so
    // marker + 2 + length is the first byte of scan data. With length bytes 00 0C, that is 12, the
    // data starts 14 bytes after the marker. The casts matter because char may be signed and a
    // byte from 0x80 up would turn negative.
    const size_t scan = sos + 2 + ((uint8_t(jpeg[sos + 2]) << 8) | uint8_t(jpeg[sos + 3]));
    std::string zeroed = jpeg;
    // The last two bytes, the end marker, are kept. The file therefore looks complete from its
    // header to its end, and the damage comes to light only when the pixels are decoded.
    std::fill(zeroed.begin() + long(scan), zeroed.end() - 2, '\0');
    std::ifstream png(dir / "wood.png", std::ios::binary);
    const std::string woodPng((std::istreambuf_iterator<char>(png)), {});
    // A TIFF header declaring 16384 x 16384 pixels in one strip of 10 bytes.
    std::string tiff("II*\0\x08\0\0\0", 8);
    // Little-endian, as the II at the start of the header declares: 16384 is 0x4000 and is written
    // as 00 40.
    auto u16 = [&tiff](unsigned v) { tiff += char(v & 0xff), tiff += char(v >> 8); };
    auto u32 = [&u16](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
    // Each row is tag, field type and value, and the count of 1 is added when it is written. The
    // value 122 is where the pixel bytes begin: 8 bytes of header, 2 for the entry count, 9
    // entries of 12 bytes and 4 for the next directory's offset. Adding or removing an entry
    // changes that number.
    const unsigned entries[][3] = {{256, 4, 16384}, {257, 4, 16384}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 1},     {273, 4, 122},
                                   {277, 3, 1},     {278, 4, 16384}, {279, 4, 10}};
    // The number of directory entries; it must equal the number of rows in the table above.
    u16(9);
    for (const auto &e : entries) {
        u16(e[0]), u16(e[1]), u32(1);
        // Type 3 is a 16-bit value. It sits in the first half of the four-byte value field and
        // zeros fill the rest, so every entry keeps its 12 bytes.
        if (e[1] == 3)
            u16(e[2]), u16(0);
        else
            u32(e[2]);
    }
    // A next-directory offset of zero ends the list of directories.
    u32(0);
    // The ten bytes the header promises really are there, so the strip lies within the file. The
    // fault is that ten bytes are far too few for the declared size.
    tiff += std::string(10, '\0');

    // The scene names wood.png once, and 8 is the length of that name. The new name may be of any
    // length.
    auto sceneWith = [](const std::string &file) {
        std::string text = kScene;
        return text.replace(text.find("wood.png"), 8, file);
    };
    // The --layer text follows the image's name. An image that cannot be decoded leaves its row
    // without that name, so the request finds no row and the host ends with status 1.
    auto run = [](const std::string &file, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"s.json", "--layer", std::string("UVMap: ") + file, "--save-as",
                                         "out.png"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string at = "s.json: items[1].surfaces[0].channels.BaseColor[0].image: cannot read the image ";
    const std::string noRow = "no row of the layer tree has that path";
    // Status 5 marks a fault found while the scene is read, status 1 one that shows when the layer
    // is looked up. The two cut files differ in this: the JPEG is refused with the scene, the PNG
    // passes and then has no row.
    expectEach({
        {"empty",
         {{"s.json", sceneWith("e.png")}, {"e.png", ""}},
         run("e.png"),
         5,
         at + "e.png: the file is empty"},
        {"no image",
         {{"s.json", sceneWith("t.png")}, {"t.png", "not an image"}},
         run("t.png"),
         5,
         at + "t.png: not a PNG, JPEG, TIFF, TGA, BMP, PSD, WebP or OpenEXR image"},
        {"JPEG cut in half",
         {{"s.json", sceneWith("c.jpg")}, {"c.jpg", jpeg.substr(0, jpeg.size() / 2)}},
         run("c.jpg"),
         5,
         at + "c.jpg: Premature end of JPEG file"},
        {"JPEG with zeroed scan data",
         {{"s.json", sceneWith("z.jpg")}, {"z.jpg", zeroed}},
         run("z.jpg"),
         1,
         noRow},
        {"PNG cut in half",
         {{"s.json", sceneWith("c.png")}, {"c.png", woodPng.substr(0, woodPng.size() / 2)}},
         run("c.png"),
         1,
         noRow},
        {"TIFF larger than its file",
         {{"s.json", sceneWith("h.tif")}, {"h.tif", tiff}},
         run("h.tif"),
         5,
         at + "h.tif: the file is too small for a 16384 x 16384 image: strip 0 of 16384 has 10 bytes in it"},
        {"wider than --max-image-side",
         {{"s.json", sceneWith("wood.png")}},
         run("wood.png", {"--max-image-side", "16"}),
         5,
         at + "wood.png: image size 64 x 32 is not allowed"},
        {"over the image budget",
         {{"s.json", sceneWith("wood.png")}},
         run("wood.png", {"--image-budget", "0"}),
         1,
         noRow},
    });
    // The faults found at decoding name the file in a warning before the
    // refusal.
    for (const char *file : {"z.jpg", "c.png"}) {
        // z.jpg and c.png are still in the folder from the table above, so just the scene has to
        // be written again. This loop must stay after expectEach.
        write("s.json", sceneWith(file));
        ProcessResult r = host(run(file));
        EXPECT_NE(r.err.find(std::string("warning: ") + file + ": the image cannot be decoded: "),
                  std::string::npos)
            << r.err;
    }
}

// Where the image is saved: each refusal names the file, and nothing is
// left behind.
TEST_F(Cli, BadOutputPathsEndWithTheirMessageAndStatus) {
    // Two names that are already taken, one by a folder and one by a file with known content. The
    // rows try to save to them or beneath them.
    fs::create_directory(dir / "sub");
    write("plain", "a file");
    auto saveAs = [](const std::string &file, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"scene.json", "--layer", kLayer, "--save-as", file};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Status 6 is a save that failed; status 1 is a name refused beforehand. 300 letters and
    // ".png" make 304 bytes against the 259 the field holds. The last row does save its file: a
    // name with an escape character is allowed, but the message must spell it out.
    expectEach({
        {"folder missing",
         {},
         saveAs("none/out.png"),
         6,
         "cannot save none/out.png: cannot create a file in its folder: No such file or directory"},
        {"a folder", {}, saveAs("sub"), 6, "cannot save sub: it is a folder; name a file in it instead"},
        {"a folder with a slash", {}, saveAs("sub/"), 6, "cannot save sub/: it is a folder"},
        {"empty", {}, saveAs(""), 6, "cannot save (no name): the file name is empty"},
        {"a file as folder",
         {},
         saveAs("plain/out.png", {"--mkdir"}),
         6,
         "cannot save plain/out.png: cannot look at the name: Not a directory"},
        {"kept by --no-clobber",
         {},
         saveAs("plain", {"--no-clobber"}),
         6,
         "cannot save plain: the file exists, and --no-clobber keeps it"},
        {"no saver for the extension",
         {},
         {"scene.json", "--layer", kLayer, "-o", "out.bmp"},
         1,
         "-o \"out.bmp\": no saver writes .bmp files"},
        {"longer than the field",
         {},
         saveAs(std::string(300, 'n') + ".png"),
         1,
         "the text is 304 bytes, but the field holds at most 259"},
        {"a terminal command in the name", {}, saveAs("out\x1b[2J.png"), 0, "saved out\\x1b[2J.png"},
    });
    // Two rows aimed at this file, one with --no-clobber and one using it as a folder. Its content
    // must have survived both.
    std::ifstream kept(dir / "plain");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a file");
    // Temporary files carry .part in their names, so none may remain in the run's folder after the
    // refusals or after the one save that succeeded.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(Cli, AnImageOverTheBudgetLeavesItsLayerWithoutImageAndTheHostSaysWhy) {
    // The decoded image takes 64 x 32 x 3 = 6144 bytes, or 6 KiB, which no budget of 0 can hold.
    // Status 3 comes from --cancel: the warning alone does not end the run.
    ProcessResult over = host({"--image-budget", "0", "scene.json", "--print-panel", "--cancel"});
    EXPECT_EQ(over.exitStatus, 3) << over.err;
    EXPECT_NE(
        over.err.find("warning: wood.png: the image is 64 x 32 and takes 6 KiB decoded, more than is left "
                      "of the scene's image budget of 0 MiB (0 KiB in use); its layers have no image"),
        std::string::npos)
        << over.err;
    // Row 3 is the layer, after Box, Wood and Color. It stays in the tree but shows (none) in
    // place of the file name.
    EXPECT_EQ(panelOf(over)["tree"][3]["text"], "UVMap: (none)") << over.out;

    // The smallest budget above zero, 1 MiB, is ample for 6 KiB, so the same scene now runs
    // without a warning.
    ProcessResult within =
        host({"--image-budget=1", "scene.json", "--layer", kLayer, "--save-as", "out.png"});
    EXPECT_EQ(within.exitStatus, 0) << within.err;
    EXPECT_EQ(within.err.find("warning:"), std::string::npos) << within.err;
    EXPECT_TRUE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, UnknownLayerIsAHostErrorListingTheRows) {
    ProcessResult r = host({"scene.json", "--layer", "Planar: stone.png", "--save-as", "out.png"});
    expectHostError(r, "--layer \"Planar: stone.png\"");
    // The message lists the rows that do exist, by full path, so the user can copy one.
    EXPECT_NE(r.err.find("\"Box/Wood/Color/UVMap: wood.png\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, UnreadableOrInvalidSceneIsAHostErrorNamingTheFile) {
    write("broken.json", "{\"items\": [");
    // A file that is not there and a file that does not parse share status 5, and both messages
    // must name the file.
    expectHostError(host({"missing.json"}), "missing.json", 5);
    expectHostError(host({"broken.json"}), "broken.json", 5);
}

TEST_F(Cli, WrongModuleIsAHostErrorNamingTheFile) {
    // The first file exists but is no module, the second does not exist; both give status 7. The
    // third run has a good module that lacks the requested server, which is an ordinary error with
    // status 1.
    expectHostError(host({"--module", "scene.json", "scene.json"}, false), "scene.json", 7);
    expectHostError(host({"--module", "nowhere/plisk2.p", "scene.json"}, false), "nowhere/plisk2.p", 7);
    expectHostError(host({"--server", "Nobody", "scene.json"}), "Nobody");
}

TEST_F(Cli, ModuleDefaultsToTheOneBesideTheExecutable) {
    // Runs without --module, so the panel's title shows that the host found the module by itself.
    ProcessResult r = host({"scene.json", "--print-panel", "--cancel"}, false);
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_EQ(panelOf(r)["title"], "Plisk");
}

TEST_F(Cli, FormatIsPickedByTextExtensionOrIndex) {
    ASSERT_GE(tavo::savers().size(), 2u);
    std::string name = tavo::savers()[1].name; // "NAME (.ext)"
    // Takes the extension from the last pair of parentheses. For "PNG (.png)" they are at 4 and 9,
    // so the text starts at 5 and has 9 - 4 - 1 = 4 characters: ".png".
    size_t open = name.rfind('('), close = name.find(')', open);
    ASSERT_NE(open, std::string::npos);
    std::string ext = name.substr(open + 1, close - open - 1);
    std::string bare = ext[0] == '.' ? ext.substr(1) : ext;
    // The full text, the extension with and without its dot, and the index must all choose the
    // same entry. Index 1 is used because 0 is the default and would prove nothing.
    for (const std::string &pick : {name, ext, bare, std::string("1")}) {
        SCOPED_TRACE(pick);
        ProcessResult r = host({"scene.json", "--format", pick, "--print-panel", "--cancel"});
        EXPECT_EQ(r.exitStatus, 3) << r.err;
        json panel = panelOf(r);
        ASSERT_TRUE(panel.is_object());
        EXPECT_EQ(panel["controls"][kFormat]["value"], 1);
        EXPECT_EQ(panel["controls"][kSaveAs]["value"], "plisked" + ext); // the popup's event ran
    }
    expectHostError(host({"scene.json", "--format", "no-such-format"}), "--format \"no-such-format\"");
}

TEST_F(Cli, FromImageMapTakesTheLayersImageSize) {
    // The width and height come from wood.png, 64 x 32, and not from the 512 x 512 defaults. The
    // layer was given by its row text alone, yet the panel reports its full path.
    ProcessResult r =
        host({"scene.json", "--layer", kLayer, "--from-image-map", "--print-panel", "--cancel"});
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    json panel = panelOf(r);
    ASSERT_TRUE(panel.is_object());
    EXPECT_EQ(panel["controls"][kWidth]["value"], 64);
    EXPECT_EQ(panel["controls"][kHeight]["value"], 32);
    EXPECT_EQ(panel["controls"][kTree]["value"], "Box/Wood/Color/UVMap: wood.png");
}

TEST_F(Cli, ASaveThatCannotBeDoneIsAHostErrorNamingTheFileAndWhy) {
    fs::create_directory(dir / "folder");
    // A named pipe without a reader: opening one for writing normally blocks until a reader comes,
    // so the host has to refuse it instead of hanging.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        const char *fragment;
    };
    for (const Case &c :
         {Case{{"--save-as", "nofolder/out.png"},
               "cannot save nofolder/out.png: cannot create a file in its folder"},
          Case{{"--save-as", "folder"}, "cannot save folder: it is a folder; name a file in it instead"},
          Case{{"--save-as", "pipe"}, "cannot save pipe: no process reads the pipe"}}) {
        SCOPED_TRACE(c.fragment);
        std::vector<std::string> args = {"scene.json", "--layer", kLayer};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = host(args);
        expectHostError(r, c.fragment, 6);
        // The module reports the failure in its own words, and the host's line adds the file and
        // the reason. Both must be there.
        EXPECT_NE(r.err.find("error: Could not save the image"), std::string::npos) << r.err;
    }
    // The pipe must still be a pipe, not replaced by an image file. The folder must hold no
    // leftover, and nothing may have been saved under the default name instead.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "plisked.png"));
}

TEST_F(Cli, ASaveEndedBySignalLeavesNoTemporaryFile) {
    // 12000 x 12000 is 144000000 pixels: within the limit of 268435456, but large enough that the
    // save takes a while and can be interrupted.
    std::vector<std::string> args = {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, "scene.json",
                                     "--layer",      kLayer,     "--width",         "12000",
                                     "--height",     "12000",    "--save-as",       "big.png"};
    // execv wants an array of pointers that ends in null. They point into the strings of args, so
    // args must not change from here on.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // host() hands back the result of a finished run, while this test has to act during one, so it
    // starts the program itself.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves with _exit when something fails, so it does not run the test program's
        // exit handlers or flush buffers copied from the parent. execv returns only on failure.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The temporary file appears once the saver starts; end the run then.
    bool seen = false;
    // Looks every 5 ms, up to 12000 times, which is at least a minute of waiting if the file never
    // appears.
    for (int wait = 0; wait < 60000 && !seen; wait += 5) {
        for (const auto &entry : fs::directory_iterator(dir))
            seen = seen || entry.path().filename().string().find(".part-") != std::string::npos;
        if (!seen) usleep(5000);
    }
    // Not an ASSERT: the child must still be signalled and waited for below, or it would outlive
    // the test.
    EXPECT_TRUE(seen) << "the save never started";
    // The child has not been waited for yet, so its process number cannot have been reused even if
    // it has already ended.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // On a fast machine the save can finish first. Nothing was interrupted then, so the test is
    // skipped instead of passed or failed.
    if (WIFEXITED(status)) GTEST_SKIP() << "the save ended before the signal came";
    ASSERT_TRUE(WIFSIGNALED(status));
    // The host must still die by the signal itself and not turn it into an exit status, so that
    // whoever started it can see why it ended.
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The signal may land after the file was put in place; what must never
    // stay is the temporary file.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "big.png") names.push_back(entry.path().filename().string());
    // A directory lists its entries in no particular order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"scene.json", "wood.png"}));
}

TEST_F(Cli, MaxSecondsEndsALongRunWithStatusEightAndNoFile) {
    // One edge from u = 0 to u = 20000 on a canvas 65535 wide: over a
    // billion samples by the drawing rule, far longer than a second.
    write("long.json", R"({"items": [{"type": "object", "name": "Long",
      "mesh": {"points": [[0, 0, 0], [1, 0, 0]], "polygons": [{"surface": "S", "vertices": [0, 1]}],
               "vertexMaps": {"UVMap": {"points": [[0, 0, 0.5], [1, 20000, 0.5]]}}},
      "surfaces": [{"name": "S", "channels": {"BaseColor": [{"uvMap": "UVMap", "image": "wood.png"}]}}]}]})");
    // 20000 times across 65535 columns is 1310700000 samples. The height of 2 keeps the canvas
    // small, so the time goes into drawing and the limit strikes there.
    ProcessResult r = host({"long.json", "--max-seconds", "1", "--layer", kLayer, "--width", "65535",
                            "--height", "2", "--save-as", "long.png"});
    EXPECT_EQ(r.exitStatus, 8) << r.err;
    EXPECT_NE(
        r.err.find("tavo-host: ended after 1 seconds (--max-seconds 1); the image being drawn was not saved"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "long.png"));
    // Searches for the name as a part, so a temporary file with something added to long.png is
    // caught too. long.json does not match.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("long.png"), std::string::npos) << entry.path();

    // A run within its time is untouched by the limit.
    ProcessResult quick =
        host({"scene.json", "--max-seconds", "60", "--layer", kLayer, "--save-as", "quick.png"});
    EXPECT_EQ(quick.exitStatus, 0) << quick.err;
    EXPECT_TRUE(fs::exists(dir / "quick.png"));
}

TEST_F(Cli, MaxFileMibRefusesALargerSceneOrImage) {
    // The same scene, padded to over a mebibyte.
    write("padded.json", std::string(kScene) + std::string(size_t(1) << 20, ' '));
    ProcessResult r = host({"padded.json", "--max-file-mib", "1", "--layer", kLayer});
    expectHostError(r,
                    "padded.json: cannot read the scene: larger than 1 MiB, the most the reader takes "
                    "(--max-file-mib)",
                    8);
    // The same file passes with a limit of 2 MiB, which shows that its size was the one objection.
    ProcessResult ok = host({"padded.json", "--max-file-mib", "2", "--layer", kLayer, "--save-as", "ok.png"});
    EXPECT_EQ(ok.exitStatus, 0) << ok.err;
}

TEST_F(Cli, ASaveAsTextLongerThanTheFieldHoldsIsRefusedWhenTyped) {
    // The module keeps 259 bytes of a name: a longer one cut to fit would
    // name another file, here one that exists.
    const std::string folders = std::string(120, 'a') + "/" + std::string(120, 'b') + "/";
    fs::create_directories(dir / folders);
    // 17 letters bring the name to exactly 259 bytes. This is the file that a longer name cut at
    // 259 bytes would hit.
    const std::string kept = folders + std::string(259 - folders.size(), 'f');
    write(kept, "not an image");
    // 259 + 41 = 300 bytes, the length the message must report.
    const std::string longer = kept + std::string(41, 'g');
    ProcessResult r = host({"scene.json", "--layer", kLayer, "--save-as", longer});
    expectHostError(r, "the text is 300 bytes, but the field holds at most 259; choose a shorter name");
    std::ifstream untouched(dir / kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(untouched), {}), "not an image");

    // 259 bytes fit.
    const std::string fits = folders + std::string(259 - folders.size() - 4, 'c') + ".png";
    ProcessResult ok = host({"scene.json", "--layer", kLayer, "--save-as", fits});
    EXPECT_EQ(ok.exitStatus, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir / fits));
}

TEST_F(Cli, NamesWithBlanksWorkForTheSceneAndTheImage) {
    // The blanks are in the folder, the scene and the saved file. Arguments go to the program as a
    // list, so no quoting is needed here, and the host must take each one whole.
    fs::create_directory(dir / "my scenes");
    fs::copy_file(dir / "wood.png", dir / "my scenes" / "wood.png");
    write("my scenes/the box.json", kScene);
    ProcessResult r =
        host({"my scenes/the box.json", "--layer", kLayer, "--save-as", "my scenes/the template.png"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("saved my scenes/the template.png"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "my scenes" / "the template.png"));
}

TEST_F(Cli, SelectReplacesTheSceneSelection) {
    // --select takes the place of the scene's own selection. With just the light chosen there is
    // no object to work on, so the module asks for one and the run ends with status 3.
    ProcessResult light = host({"--select", "Key", "scene.json", "--layer", kLayer});
    EXPECT_EQ(light.exitStatus, 3) << light.err;
    EXPECT_NE(light.err.find("info: Please select an object and try again."), std::string::npos) << light.err;

    // The option may be repeated and the selections add up. The light is passed over and the tree
    // starts with Box.
    ProcessResult both =
        host({"--select", "Key", "--select", "Box", "scene.json", "--print-panel", "--cancel"});
    EXPECT_EQ(both.exitStatus, 3) << both.err;
    EXPECT_EQ(panelOf(both)["tree"][0]["text"], "Box");

    ProcessResult unknown = host({"--select", "Nobody", "scene.json"});
    expectHostError(unknown, "--select \"Nobody\"");
    // The message lists the names that could have been selected, the light included.
    EXPECT_NE(unknown.err.find("\"Key\", \"Box\""), std::string::npos) << unknown.err;
}

TEST_F(Cli, HelpAndVersionNeedNoScene) {
    ProcessResult help = host({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: tavo-host", 0), 0u) << help.out;
    // The command line's page shows the same text.
    std::ifstream readmeFile(std::string(TEST_SOURCE_DIR) + "/../docs/command-line.md");
    std::string readme((std::istreambuf_iterator<char>(readmeFile)), std::istreambuf_iterator<char>());
    // The usage text in the page is a fenced block. Adding 4 steps over the three backquotes and
    // the newline, and the next fence ends the text. The comparison is exact, so a change to the
    // help must be made in the page as well.
    size_t start = readme.find("```\nUsage: tavo-host");
    ASSERT_NE(start, std::string::npos);
    start += 4;
    EXPECT_EQ(readme.substr(start, readme.find("```", start) - start), help.out);
    ProcessResult version = host({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("tavo-host ", 0), 0u) << version.out;
}

TEST_F(Cli, VersionNamesTheCommitAndTheModuleItWouldLoad) {
    // Without --module, the plisk2.p beside tavo-host; with it, that file,
    // or why it cannot be loaded.
    struct Case {
        // The last case asks for the version with a module that cannot be loaded. This still
        // succeeds with status 0 and reports the reason in place of the module's version.
        std::vector<std::string> args;
        bool withModule;
        std::string moduleLine;
    } cases[] = {
        {{"--version"}, false, std::string("plisk2.p ") + TAVO_HOST_VERSION + ", module interface 3: "},
        {{"--version"}, true, std::string(", module interface 3: ") + PLISK_MODULE_PATH + "\n"},
        {{"--module", "missing.p", "--version"}, false, "module: missing.p: cannot load the module: "},
    };
    for (const Case &c : cases) {
        ProcessResult r = host(c.args, c.withModule);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("tavo-host ") + TAVO_HOST_VERSION + " (commit ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.moduleLine), std::string::npos) << r.out;
    }
    ProcessResult beside = host({"--version"}, false);
    // The expected path is built from the executable's own folder, so the test holds wherever the
    // build is placed.
    const std::string buildFolder = fs::path(TAVO_HOST_PATH).parent_path().string();
    EXPECT_NE(beside.out.find(": " + buildFolder + "/plisk2.p\n"), std::string::npos) << beside.out;
}

TEST_F(Cli, EdgesTextPicksHowEdgesChangeTheCopiedImage) {
    // A grey layer image copied as the background; the edges change its
    // grey by the chosen mode, each channel alike.
    struct Case {
        // Half of 128 is 64 and half of 100 is 50. Going halfway to white from 128 gives 191 and
        // from 100 gives 177, fractions dropped. Invert Background has two rows because it darkens
        // the grey of 128 but brightens the grey of 100.
        const char *edges;
        uint8_t grey, edge;
    } cases[] = {
        {"Use Color", 128, 0},
        {"Invert Background", 128, 64},
        {"Invert Background", 100, 177},
        {"Brighten", 128, 191},
        {"Darken", 128, 64},
        {"Darken", 100, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.edges << " on grey " << int(c.grey));
        std::vector<uint8_t> grey(64 * 32 * 3, c.grey);
        std::string error;
        // Replaces the wood.png that SetUp wrote. The grey is the same everywhere, so copying it
        // onto the larger 512 x 512 canvas leaves one background value to compare with.
        ASSERT_TRUE(tavo::savers().at(0).write((dir / "wood.png").string(), 64, 32, grey.data(), error))
            << error;
        ProcessResult r = host({"scene.json", "--layer", kLayer, "--background", "Copy Image Map", "--edges",
                                c.edges, "--save-as", "out.png"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        tavo::Image image;
        ASSERT_TRUE(tavo::readImageFile((dir / "out.png").string(), image, error)) << error;
        int background = 0, edge = 0, other = 0;
        for (size_t i = 0; i < image.rgb.size(); i += 3) {
            uint8_t k = image.rgb[i];
            // A pixel counts as background or edge only when its three channels are equal, so a
            // mode that changed one channel differently would land in other.
            bool even = image.rgb[i + 1] == k && image.rgb[i + 2] == k;
            if (even && k == c.grey)
                ++background;
            else if (even && k == c.edge)
                ++edge;
            else
                ++other;
        }
        // The square's four edges of about 409 pixels each; where two edges
        // meet, a pixel is changed twice.
        EXPECT_GT(edge, 1500);
        // Allows two pixels at each of the four corners, where the mode is applied a second time
        // to a value it has already changed.
        EXPECT_LE(other, 8);
        // Every pixel falls into one of the three counts, so this sum checks that the saved image
        // has the default 512 x 512 pixels.
        EXPECT_EQ(background + edge + other, 512 * 512);
    }
}

} // namespace
