// End-to-end runs of tavo-host on models of several objects and on models
// whose UVs span several UDIM tiles, from OBJ files the tests write: the
// objects one template draws, the --layer path of another object, and one
// template per tile.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"

using nlohmann::json;
using tavo::testing::pngBytes;
using tavo::testing::readSavedImage;
using tavo::testing::SavedImage;
using tavo::testing::TempDir;
using tavo::testing::writeFile;
using testing_support::parseChecked;
using testing_support::ProcessResult;

namespace {

// Canvases are 101 x 101: u = k / 100 lands in column k, v = k / 100 in row
// 100 - k (in every tile, since the module wraps UVs into the image).
constexpr int kSize = 101;

// A quad of an OBJ object with its UVs from (u0, v0) to (u1, v1); points
// and UVs are numbered from first.
std::string quad(int first, double u0, double v0, double u1, double v1, double x) {
    // Corners run counter-clockwise from (0, 0), and the UVs below are written in the same order,
    // so corner k of the square always carries UV k. A quad uses up four point numbers and four UV
    // numbers, so the next one in the same file must start at first + 4. The x argument shifts the
    // square sideways by whole units.
    std::string obj;
    for (const auto &[px, py] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
        obj += "v " + std::to_string(x + px) + " " + std::to_string(py) + " 0\n";
    for (const auto &[u, v] : {std::pair{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}})
        obj += "vt " + std::to_string(u) + " " + std::to_string(v) + "\n";
    // Each face entry is point/UV with the same number twice: first = 5 gives "f 5/5 6/6 7/7 8/8".
    obj += "f";
    for (int k = 0; k < 4; ++k)
        obj += " " + std::to_string(first + k) + "/" + std::to_string(first + k);
    return obj + "\n";
}

// A spider: Body and Leg share atlas.png (Leg with a second surface, Claw,
// on it too), Stone reads rock.png, Shadow has no image. Apart in UV space:
// Body 0.1-0.3, Leg 0.4-0.6, Claw 0.7-0.9, Stone 0.05-0.95.
std::string spiderObj() {
    // OBJ numbering runs through the whole file and does not restart at an "o" line, hence the
    // starts 1, 5, 9, 13 and 17. Inserting or moving a quad means renumbering the ones after it.
    // The x offsets 0, 2, 4, 6 and 8 keep the one-unit squares apart in space.
    return "mtllib m.mtl\n"
           "o Body\nusemtl Skin\n" +
           quad(1, 0.1, 0.1, 0.3, 0.3, 0) + "o Leg\nusemtl Leg\n" + quad(5, 0.4, 0.4, 0.6, 0.6, 2) +
           "usemtl Claw\n" + quad(9, 0.7, 0.7, 0.9, 0.9, 4) + "o Stone\nusemtl Rock\n" +
           quad(13, 0.05, 0.05, 0.95, 0.95, 6) + "o Shadow\nusemtl Dark\n" + quad(17, 0.2, 0.6, 0.3, 0.7, 8);
}

// Dark has no map_Kd line, which is why the path of its layer ends in "(none)" below.
const char *const kSpiderMtl = "newmtl Skin\nmap_Kd atlas.png\nnewmtl Leg\nmap_Kd atlas.png\n"
                               "newmtl Claw\nmap_Kd atlas.png\nnewmtl Rock\nmap_Kd rock.png\nnewmtl Dark\n";

// The parts of a path are object, material, channel, and then UV map with image. In kLeg the
// object and its first material share the name Leg, so the two leading parts are equal but mean
// different rows.
const char *const kBody = "Body/Skin/Color/UVMap: atlas.png";
const char *const kLeg = "Leg/Leg/Color/UVMap: atlas.png";
const char *const kClaw = "Leg/Claw/Color/UVMap: atlas.png";
const char *const kStone = "Stone/Rock/Color/UVMap: rock.png";
const char *const kShadow = "Shadow/Dark/Color/UVMap: (none)";

// A body over tiles 1001 (0.1-0.4), 1002 (1.1-1.4) and 1011 (0.6-0.9 of the
// second row), and a hat reading the same image in tile 1002 (0.6-0.9).
std::string tiledObj() {
    // A tile's number is 1001 + column + 10 * row, taken from the whole parts of u and v. So (1.1,
    // 0.1) is column 1, row 0, tile 1002, and (0.6, 1.6) is column 0, row 1, tile 1011. The hat's
    // (1.6, 0.6) falls into 1002 beside the second body quad, but in another corner of the tile,
    // so the two can be told apart.
    return "mtllib t.mtl\no Body\nusemtl Skin\n" + quad(1, 0.1, 0.1, 0.4, 0.4, 0) +
           quad(5, 1.1, 0.1, 1.4, 0.4, 2) + quad(9, 0.6, 1.6, 0.9, 1.9, 4) + "o Hat\nusemtl Felt\n" +
           quad(13, 1.6, 0.6, 1.9, 0.9, 6);
}

const char *const kTiledBody = "Body/Skin/Color/UVMap: body.png";

bool isEdge(const SavedImage &image, int x, int y) {
    // Only exact black counts; a pixel that is merely dark is treated as background.
    return image.at(x, y) == tavo::testing::Rgb{0, 0, 0};
}

// Edge pixels whose u and v both lie in [lo, hi] (in hundredths), and in
// the whole image.
int edgesInBox(const SavedImage &image, int lo, int hi) {
    // Image rows count down from the top while v counts up, so v = 60 is read from row 40. Both
    // bounds must stay within 0 to 100, or the lookup leaves the 101-pixel image.
    int n = 0;
    for (int u = lo; u <= hi; ++u)
        for (int v = lo; v <= hi; ++v)
            n += isEdge(image, u, 100 - v);
    return n;
}

int edgePixels(const SavedImage &image) {
    // The box from 0 to 100 is the full canvas. Tests compare this total with the count in a
    // smaller box: when the two are equal, no edge lies outside that box.
    return edgesInBox(image, 0, 100);
}

// The lines of the text that start so, in order.
std::vector<std::string> linesOf(const std::string &text, const std::string &start) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line may lack a newline; it then ends where the text ends, and the step past it
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        // The comparison is anchored at the start of the line, so a prefix that turns up in the
        // middle of a line does not count.
        if (text.compare(at, start.size(), start) == 0) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

size_t linesStartingWith(const std::string &text, const std::string &start) {
    return linesOf(text, start).size();
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string fileText(const std::string &path) {
    // A file that cannot be opened reads as an empty string. Parsing that as JSON then throws, so
    // a missing report fails the test instead of passing for an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Objects : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // directory and the files from SetUp, and outputs of one test cannot satisfy another.
    TempDir dir;

    void SetUp() override {
        writeFile(file("m.obj"), spiderObj());
        writeFile(file("m.mtl"), kSpiderMtl);
        writeFile(file("atlas.png"), pngBytes(32, 16));
        writeFile(file("rock.png"), pngBytes(16, 16));
        writeFile(file("t.obj"), tiledObj());
        writeFile(file("t.mtl"), "newmtl Skin\nmap_Kd body.png\nnewmtl Felt\nmap_Kd body.png\n");
        writeFile(file("body.png"), pngBytes(16, 16));
    }

    std::string file(const std::string &name) const { return dir.file(name); }

    ProcessResult host(std::vector<std::string> args) const {
        // The vector is taken by value so the program and its module can be put in front without
        // touching the caller's list. The process runs in the temporary directory, which is why
        // tests can pass bare names such as m.obj and later find the outputs through file().
        args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH});
        ProcessResult r = testing_support::runProcess(args, dir.path(), 60);
        // A run killed by a signal fails here, even in tests that expect a non-zero exit status,
        // so a crash cannot pass for a refusal.
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }

    // A run of the model drawing the layer at the test's size into out,
    // with the options after.
    ProcessResult draw(const std::string &model, const std::string &layer, const std::string &out,
                       const std::vector<std::string> &options = {}) const {
        std::vector<std::string> args = {
            model, "--layer", layer, "--width", std::to_string(kSize), "--height", std::to_string(kSize),
            "-o",  out};
        args.insert(args.end(), options.begin(), options.end());
        return host(args);
    }

    // Whether the image's edges are exactly those of the images together.
    static void expectUnion(const SavedImage &all, const std::vector<SavedImage> &parts) {
        // ASSERT macros return from the enclosing function, which must therefore be void. A
        // failure here ends this helper only, and the calling test carries on. The width is
        // checked first because the loops below index pixels by kSize.
        ASSERT_EQ(all.width, kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                bool any = false;
                for (const SavedImage &part : parts)
                    any = any || isEdge(part, x, y);
                // Equality is tested in both directions: an edge missing from the whole fails, and
                // so does an edge that none of the parts has. Stopping at the first mismatch
                // avoids thousands of messages for one wrong image.
                ASSERT_EQ(isEdge(all, x, y), any) << x << "," << y;
            }
    }
};

} // namespace

// ------------------------------------------------------------ several objects

TEST_F(Objects, ALayerPathOfAnotherObjectSelectsThatObjectFirst) {
    // Body is the first object, so it is the one selected; Leg's path is
    // taken as a person clicking Leg would take it, in any case.
    for (const char *path : {kLeg, "leg/leg/color/uvmap: atlas.png"}) {
        ProcessResult r = draw("m.obj", path, "leg.png");
        ASSERT_EQ(r.exitStatus, 0) << path << "\n" << r.err;
        // The message must show the path in the model's own spelling, for the lower-case request
        // too.
        EXPECT_NE(r.err.find("layer \"Leg/Leg/Color/UVMap: atlas.png\""), std::string::npos) << r.err;
        SavedImage leg = readSavedImage(file("leg.png"));
        EXPECT_GT(edgesInBox(leg, 40, 60), 0);
        // The box is widened by two pixels to leave room for edges that spill past the exact UV
        // bounds. Body ends at 30 and Claw starts at 70, so drawing either of them by mistake
        // would put edges outside 38 to 62 and break the equality.
        EXPECT_EQ(edgePixels(leg), edgesInBox(leg, 38, 62));
    }
    // A tail of the path names rows of the selected object only, and a
    // first row that is no object is refused with the rows to choose from.
    ProcessResult tail = draw("m.obj", "Claw/Color/UVMap: atlas.png", "x.png");
    // Claw belongs to Leg while Body is the selected object, so this tail matches none of Body's
    // rows.
    EXPECT_EQ(tail.exitStatus, 1) << tail.err;
    ProcessResult nobody = draw("m.obj", "Nobody/Skin/Color/UVMap: atlas.png", "x.png");
    EXPECT_EQ(nobody.exitStatus, 1);
    EXPECT_NE(nobody.err.find(kBody), std::string::npos) << nobody.err;
    // Both refused runs named x.png, so this one check covers the two of them.
    EXPECT_FALSE(tavo::testing::fileExists(file("x.png")));

    // --list marks the paths that select another object.
    ProcessResult list = host({"m.obj", "--list"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const json listing = json::parse(list.out);
    for (const json &object : listing["objects"])
        for (const json &row : object["rows"])
            EXPECT_EQ(row["selectsObject"], object["name"] != "Body") << row;
}

TEST_F(Objects, AllObjectsDrawsEveryObjectReadingTheChosenImageIntoOneImage) {
    // Each part alone, with the samples its run drew.
    std::map<const SavedImage *, long long> samplesOf;
    // Each call overwrites r.json, so the sample count is read before the next run starts. The
    // status is checked with EXPECT because ASSERT cannot be used in a lambda that returns a
    // value.
    auto drawAlone = [&](const char *layer, const std::string &out) {
        EXPECT_EQ(draw("m.obj", layer, out, {"--report", "r.json"}).exitStatus, 0) << layer;
        SavedImage image = readSavedImage(file(out));
        return std::pair{image, json::parse(fileText(file("r.json")))["runs"][0]["samples"].get<long long>()};
    };
    // This output replaces the body.png that SetUp wrote. That image is named only by t.mtl, and
    // the runs of this test read m.mtl.
    const auto [body, bodySamples] = drawAlone(kBody, "body.png");
    const auto [leg, legSamples] = drawAlone(kLeg, "leg.png");
    const auto [claw, clawSamples] = drawAlone(kClaw, "claw.png");
    const auto [stone, stoneSamples] = drawAlone(kStone, "stone.png");
    const auto [shadow, shadowSamples] = drawAlone(kShadow, "shadow.png");
    // The keys are the addresses of the images above, and the cases below hold the same addresses,
    // so a lookup goes by identity and not by pixels. The images must outlive the map, and each
    // one used in a case needs an entry here, because operator[] would quietly add a zero for a
    // missing one.
    samplesOf = {{&body, bodySamples},
                 {&leg, legSamples},
                 {&claw, clawSamples},
                 {&stone, stoneSamples},
                 {&shadow, shadowSamples}};

    struct Case {
        const char *layer;
        std::vector<std::string> options;
        std::vector<const SavedImage *> parts;
    };
    const std::vector<Case> cases = {
        // Stone reads another image and Shadow none; Leg's first layer on
        // the image is Leg's own surface's.
        {kBody, {"--all-objects"}, {&body, &leg}},
        {kBody, {"--all-objects", "--all-surfaces"}, {&body, &leg, &claw}},
        // From another object's path, the chosen object comes first.
        {kClaw, {"--all-objects", "--all-surfaces"}, {&body, &leg, &claw}},
        // A layer without an image takes every object's layer on its UV map.
        {kShadow, {"--all-objects"}, {&body, &leg, &stone, &shadow}},
        // --select naming several: the selection's objects only.
        {kBody, {"--all-objects", "--select", "Body", "--select", "Stone"}, {&body}},
        {kBody, {"--all-objects", "--select", "Stone", "--select", "Leg", "--select", "Body"}, {&body, &leg}},
    };
    for (const Case &c : cases) {
        // With one option, 1 % 1 is 0 and the trace shows that option; with more, it shows the
        // second. The list must not be empty, or the remainder would divide by zero.
        SCOPED_TRACE(std::string(c.layer) + " " + c.options[1 % c.options.size()]);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--report", "r.json"});
        ProcessResult r = draw("m.obj", c.layer, "all.png", options);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(linesStartingWith(r.err, "saved "), 1u) << "only the whole is written\n" << r.err;
        EXPECT_EQ(linesStartingWith(r.err, "summary: "), 1u) << r.err;
        std::vector<SavedImage> parts;
        long long samples = 0;
        for (const SavedImage *part : c.parts) {
            parts.push_back(*part);
            samples += samplesOf[part];
        }
        // The composed image is compared with the pixels of the separate runs, so the order in
        // which objects were named or drawn makes no difference to the expected result.
        expectUnion(readSavedImage(file("all.png")), parts);
        const json report = json::parse(fileText(file("r.json")));
        ASSERT_EQ(report["runs"].size(), 1u);
        // The samples of a composed run are the sum over its parts: for Body with Leg, the count
        // of the body run plus that of the leg run.
        EXPECT_EQ(report["runs"][0]["samples"].get<long long>(), samples);
    }
}

TEST_F(Objects, AllObjectsRefusalsNameTheOptionAndWriteNothing) {
    const std::string scene = std::string(TEST_EXAMPLES_DIR) + "/projections/projections.json";
    ProcessResult planar = draw(scene, "Crate/Color/Planar: grid.png", "p.png", {"--all-objects"});
    // The request left out the object, but the refusal names the full path with "Box/" in front.
    EXPECT_EQ(planar.exitStatus, 1);
    EXPECT_NE(
        planar.err.find("--all-objects: the layer \"Box/Crate/Color/Planar: grid.png\" is not UV-mapped"),
        std::string::npos)
        << planar.err;
    ProcessResult web = host({"m.obj", "--panel", "web", "--all-objects"});
    EXPECT_EQ(web.exitStatus, 1);
    EXPECT_NE(web.err.find("--all-objects is for the command line's panel"), std::string::npos) << web.err;
    EXPECT_FALSE(tavo::testing::fileExists(file("p.png")));
}

TEST_F(Objects, EachComposedRunHasItsSummaryLineAndItsEntryInTheReport) {
    ProcessResult r = draw("m.obj", kBody, "all.png", {"--all-objects", "--report", "r.json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The lines of the parts begin with "summary of run" and the line of the whole with "summary:
    // ", so each prefix counts one kind without catching the other.
    const std::vector<std::string> parts = linesOf(r.err, "summary of run 1, part ");
    ASSERT_EQ(parts.size(), 2u) << r.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(
        parts[0].rfind("summary of run 1, part 1 of 2: status 0, object \"Body\", surface \"Skin\", ", 0), 0u)
        << parts[0];
    EXPECT_TRUE(contains(parts[0], ", image held for part 2, ")) << parts[0];
    EXPECT_EQ(parts[1].rfind("summary of run 1, part 2 of 2: status 0, object \"Leg\", surface \"Leg\", ", 0),
              0u)
        << parts[1];
    EXPECT_FALSE(contains(parts[1], "held")) << parts[1];
    for (const std::string &line : parts)
        EXPECT_FALSE(contains(line, "saved")) << line;
    // The image's own line comes last, as the one line of the run.
    const std::vector<std::string> summary = linesOf(r.err, "summary: ");
    ASSERT_EQ(summary.size(), 1u) << r.err;
    // Positions in the error text stand for the order of printing: a greater offset was written
    // later.
    EXPECT_GT(r.err.find(summary[0]), r.err.find(parts[1])) << r.err;
    EXPECT_TRUE(contains(summary[0], "saved all.png (101 x 101, ")) << summary[0];

    const json run = parseChecked(fileText(file("r.json")), "report")["runs"][0];
    // In the entry of the whole run, a surface of the selected object goes by its bare name, while
    // one of another object carries the object in front. In the entries of the parts, checked
    // below, each surface is bare because the entry names its object.
    EXPECT_EQ(run["surfaces"], json({"Skin", "Leg/Leg"}));
    EXPECT_EQ(run["file"], "all.png");
    EXPECT_EQ(run["held"], false);
    ASSERT_EQ(run["runs"].size(), 2u) << run;
    const std::vector<std::pair<std::string, std::string>> drawn = {{"Body", kBody}, {"Leg", kLeg}};
    long long samples = 0;
    for (size_t k = 0; k < drawn.size(); ++k) {
        const json &part = run["runs"][k];
        EXPECT_EQ(part["object"], drawn[k].first);
        EXPECT_EQ(part["layer"], drawn[k].second);
        EXPECT_EQ(part["uvSet"], "UVMap");
        EXPECT_EQ(part["status"], 0);
        // Only the first of the two images is passed on. The last part completes the image that is
        // written, so it is not held.
        EXPECT_EQ(part["held"], k == 0) << "every image but the last is held for the next run";
        EXPECT_GT(part["samples"].get<long long>(), 0);
        samples += part["samples"].get<long long>();
    }
    EXPECT_EQ(run["runs"][0]["surfaces"], json({"Skin"}));
    EXPECT_EQ(run["runs"][1]["surfaces"], json({"Leg"}));
    EXPECT_EQ(run["samples"].get<long long>(), samples);

    // A run of one layer composes nothing.
    ProcessResult alone = draw("m.obj", kBody, "body.png", {"--report", "r.json"});
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    EXPECT_EQ(linesStartingWith(alone.err, "summary of "), 0u) << alone.err;
    // The key is still there for a run of one layer, as an empty array, so readers of the report
    // need not test for its absence.
    EXPECT_EQ(parseChecked(fileText(file("r.json")), "report")["runs"][0]["runs"], json::array());
}

TEST_F(Objects, AComposedRunThatFailsSaysWhichOfItsRunsFailedAndWritesNothing) {
    // The last run writes the image, into a folder that is not there.
    ProcessResult r =
        draw("m.obj", kBody, "gone/all.png", {"--all-objects", "--all-surfaces", "--report", "r.json"});
    // The options leave out --mkdir, so the missing folder is not created and the save fails.
    ASSERT_EQ(r.exitStatus, 6) << r.err;
    EXPECT_FALSE(tavo::testing::fileExists(file("gone/all.png")));
    const std::vector<std::string> parts = linesOf(r.err, "summary of run 1, part ");
    // --all-surfaces adds Claw to the two layers of the plain --all-objects run, so the parts are
    // Skin, Leg and Claw, and the failing one is Claw.
    ASSERT_EQ(parts.size(), 3u) << r.err;
    EXPECT_EQ(parts[2].rfind("summary of run 1, part 3 of 3: status 6, object \"Leg\", surface \"Claw\"", 0),
              0u)
        << parts[2];
    const std::vector<std::string> summary = linesOf(r.err, "summary: ");
    ASSERT_EQ(summary.size(), 1u) << r.err;
    EXPECT_EQ(summary[0].rfind("summary: run 1: status 6, layer ", 0), 0u) << summary[0];
    EXPECT_FALSE(contains(summary[0], "saved") || contains(summary[0], "held")) << summary[0];

    const json run = parseChecked(fileText(file("r.json")), "report")["runs"][0];
    EXPECT_EQ(run["status"], 6);
    EXPECT_TRUE(run["file"].is_null()) << run;
    // The whole run reports no samples although its first two parts drew some, as the loop below
    // confirms: the total is not a plain sum when the final save fails.
    EXPECT_EQ(run["samples"], 0);
    EXPECT_TRUE(contains(run["reason"].get<std::string>(), "cannot save gone/all.png")) << run;
    ASSERT_EQ(run["runs"].size(), 3u) << run;
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(run["runs"][k]["status"], 0);
        EXPECT_EQ(run["runs"][k]["held"], true);
        EXPECT_GT(run["runs"][k]["samples"].get<long long>(), 0);
    }
    const json &failed = run["runs"][2];
    EXPECT_EQ(failed["status"], 6);
    EXPECT_EQ(failed["errorKind"], "output");
    EXPECT_EQ(failed["held"], false);
    EXPECT_EQ(failed["samples"], 0);
    // The reason of the failing part is repeated word for word at the level of the run, so a
    // reader need not search the parts for it.
    EXPECT_EQ(failed["reason"], run["reason"]);
}

TEST_F(Objects, AComposedRunWhoseLayersEachFallOnOnePixelDrawsNothing) {
    // Body and Leg on atlas.png; a quad from (u, v) to itself is one point.
    struct Case {
        // Shown by SCOPED_TRACE when a check fails in the loop.
        const char *name;
        std::vector<double> body, leg; // u0, v0, u1, v1
        int status;
        size_t onePixelWarnings;
    };
    // The second case has two distinct pixels, at (20, 80) and (70, 30) in column and row, yet
    // still counts as nothing drawn, because each surface is judged on its own. In the third, Leg
    // covers 0.4 to 0.6, which makes the run succeed, and then Body's single pixel brings no
    // warning either.
    const std::vector<Case> cases = {
        {"both on one pixel", {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, 4, 2},
        {"each on a pixel of its own", {0.2, 0.2, 0.2, 0.2}, {0.7, 0.7, 0.7, 0.7}, 4, 2},
        {"one spread wider", {0.5, 0.5, 0.5, 0.5}, {0.4, 0.4, 0.6, 0.6}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten for each case. It reuses m.mtl, so Skin and Leg both read
        // atlas.png and --all-objects draws the two together.
        writeFile(file("p.obj"), "mtllib m.mtl\no Body\nusemtl Skin\n" +
                                     quad(1, c.body[0], c.body[1], c.body[2], c.body[3], 0) +
                                     "o Leg\nusemtl Leg\n" +
                                     quad(5, c.leg[0], c.leg[1], c.leg[2], c.leg[3], 2));
        ProcessResult r = draw("p.obj", kBody, "p.png", {"--all-objects", "--report", "r.json"});
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_EQ(linesStartingWith(r.err, "tavo-host: warning: the texture coordinates of the surface "),
                  c.onePixelWarnings)
            << r.err;
        const json run = parseChecked(fileText(file("r.json")), "report")["runs"][0];
        EXPECT_EQ(run["status"], c.status);
        EXPECT_EQ(run["runs"].size(), 2u);
        // The remaining checks describe the outcome with status 4 and do not apply to the case
        // that draws.
        if (c.status == 0) continue;
        EXPECT_EQ(run["errorKind"], "nothingToDraw");
        EXPECT_EQ(run["file"], "p.png") << "the image is written, as a run of one such layer writes it";
        EXPECT_TRUE(contains(run["reason"].get<std::string>(), "nothing but one pixel of each surface"))
            << run;
        size_t legWarnings = 0;
        for (const json &warning : run["warnings"])
            legWarnings += contains(warning.get<std::string>(), "\"Leg\" of \"Leg\" all fall on one pixel");
        // The report of the whole run gathers the warnings of its parts without repeating them:
        // Leg's appears once, and the other of the two counted above is not Leg's.
        EXPECT_EQ(legWarnings, 1u) << run;
    }
}

// ------------------------------------------------------------ UDIM tiles

TEST_F(Objects, ListShowsTheTilesEachUvLayerOccupies) {
    ProcessResult list = host({"t.obj", "--list"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    // A vector keeps the order of the listing, so the comparison below also fixes the order of the
    // objects and of the tiles in each row.
    std::vector<std::pair<std::string, json>> tiles;
    const json listing = json::parse(list.out);
    for (const json &object : listing["objects"])
        for (const json &row : object["rows"])
            if (row["kind"] == "layer") tiles.emplace_back(row["path"], row["udimTiles"]);
    // json{1002} builds an array of one number, not the bare number, so a layer in a single tile
    // must still list it as an array.
    EXPECT_EQ(tiles,
              (std::vector<std::pair<std::string, json>>{{kTiledBody, json{1001, 1002, 1011}},
                                                         {"Hat/Felt/Color/UVMap: body.png", json{1002}}}));
}

TEST_F(Objects, UdimDrawsOneTemplatePerOccupiedTile) {
    struct Case {
        std::string out;
        std::vector<std::string> options;
        std::vector<std::string> files;
        std::vector<std::pair<int, int>> boxes; // the box of each file's edges
    };
    // With the placeholder, the tile number takes its place. Without it, the number goes before
    // the extension: out/body.png becomes out/body.1001.png. A name with two placeholders has both
    // replaced. An empty list of boxes means that only the file names and the report are checked.
    const std::vector<Case> cases = {
        {"body.<UDIM>.png",
         {},
         {"body.1001.png", "body.1002.png", "body.1011.png"},
         {{10, 40}, {10, 40}, {60, 90}}},
        {"out/body.png", {"--mkdir"}, {"out/body.1001.png", "out/body.1002.png", "out/body.1011.png"}, {}},
        {"a.b/tile.<UDIM>.<UDIM>.tif", {"--mkdir"}, {"a.b/tile.1001.1001.tif"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--udim", "--report", "r.json"});
        ProcessResult r = draw("t.obj", kTiledBody, c.out, options);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // The body fills three tiles in each of the cases, so there are three runs even where a
        // case lists only one file.
        EXPECT_EQ(linesStartingWith(r.err, "summary: "), 3u) << r.err;
        const json report = json::parse(fileText(file("r.json")));
        ASSERT_EQ(report["runs"].size(), 3u);
        for (size_t k = 0; k < c.files.size(); ++k) {
            EXPECT_TRUE(tavo::testing::fileExists(file(c.files[k]))) << c.files[k];
            // The files must be listed in ascending tile order, because entry k is matched with
            // run k of the report.
            EXPECT_EQ(report["runs"][k]["file"], c.files[k]);
            if (k >= c.boxes.size()) continue;
            SavedImage image = readSavedImage(file(c.files[k]));
            // The whole part of a UV picks the tile and the fraction places it in the image: 1.1
            // to 1.4 in tile 1002 lands in columns 10 to 40, the same box as in tile 1001.
            EXPECT_GT(edgesInBox(image, c.boxes[k].first, c.boxes[k].second), 0) << c.files[k];
            EXPECT_EQ(edgePixels(image), edgesInBox(image, c.boxes[k].first - 2, c.boxes[k].second + 2))
                << c.files[k];
        }
    }
}

TEST_F(Objects, UdimWithAllObjectsHoldsEveryObjectInItsTile) {
    ProcessResult r = draw("t.obj", kTiledBody, "all.<UDIM>.png", {"--udim", "--all-objects"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The hat adds no image of its own, since its tile 1002 is already one of the body's three.
    EXPECT_EQ(linesStartingWith(r.err, "saved "), 3u) << r.err;
    SavedImage first = readSavedImage(file("all.1001.png")), second = readSavedImage(file("all.1002.png"));
    // The hat's box must stay empty in 1001: wrapping its UVs into that image would put edges
    // there.
    EXPECT_EQ(edgesInBox(first, 60, 90), 0);
    EXPECT_GT(edgesInBox(second, 10, 40), 0);
    EXPECT_GT(edgesInBox(second, 60, 90), 0) << "the hat lies in 1002";
    // The boxes 8 to 42 and 58 to 92 do not overlap, so the sum counts no pixel twice, and
    // equality means that no edge lies outside the two squares.
    EXPECT_EQ(edgePixels(second), edgesInBox(second, 8, 42) + edgesInBox(second, 58, 92));
}

TEST_F(Objects, UdimRefusalsAndAModelWithoutUvs) {
    const std::string scene = std::string(TEST_EXAMPLES_DIR) + "/projections/projections.json";
    ProcessResult planar = draw(scene, "Crate/Color/Planar: grid.png", "p.png", {"--udim"});
    EXPECT_EQ(planar.exitStatus, 1);
    EXPECT_NE(planar.err.find("--udim: the layer \"Box/Crate/Color/Planar: grid.png\" is not UV-mapped"),
              std::string::npos)
        << planar.err;
    ProcessResult web = host({"t.obj", "--panel", "web", "--udim"});
    EXPECT_EQ(web.exitStatus, 1);
    EXPECT_NE(web.err.find("--udim is for the command line's panel"), std::string::npos) << web.err;

    // No tile holds a polygon: one run as without --udim, which says why.
    writeFile(file("bare.obj"), "mtllib t.mtl\no Body\nusemtl Skin\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    ProcessResult bare = draw("bare.obj", kTiledBody, "bare.<UDIM>.png", {"--udim"});
    // The faces above give points without UV numbers, so there is no tile to assign them to, yet
    // the layer is still found by its path. The status is the same 4 as for a run with nothing to
    // draw.
    EXPECT_EQ(bare.exitStatus, 4) << bare.err;
    EXPECT_NE(bare.err.find("has no texture coordinates"), std::string::npos) << bare.err;
    EXPECT_FALSE(tavo::testing::fileExists(file("p.png")));

    // A polygon beyond the tenth column of tiles is in no tile, and the
    // host says so.
    writeFile(file("wide.obj"), "mtllib t.mtl\no Body\nusemtl Skin\n" + quad(1, 0.1, 0.1, 0.4, 0.4, 0) +
                                    quad(5, 10.1, 0.1, 10.4, 0.4, 2));
    ProcessResult wide = draw("wide.obj", kTiledBody, "wide.<UDIM>.png", {"--udim"});
    // The numbering leaves ten columns to a row, and 1001 + 10 would already be 1011, the first
    // tile of the next row. A quad from u = 10.1 is in column 10 and so has no number of its own.
    // It brings a warning and not a failure, because the first quad can still be drawn in 1001.
    EXPECT_EQ(wide.exitStatus, 0) << wide.err;
    EXPECT_NE(
        wide.err.find("warning: --udim: some polygons that the run draws have their UV centroid outside"),
        std::string::npos)
        << wide.err;
    EXPECT_EQ(linesStartingWith(wide.err, "saved wide.1001.png"), 1u) << wide.err;
    EXPECT_EQ(linesStartingWith(wide.err, "summary: "), 1u) << wide.err;
    ProcessResult list = host({"wide.obj", "--list"});
    // The listing leaves the out-of-range quad out as well. The text is searched as it stands, so
    // this relies on the output having no spaces inside the array.
    EXPECT_NE(list.out.find("\"udimTiles\":[1001]"), std::string::npos) << list.out;
}
