// End-to-end runs of tavo-host as artists and pipelines use it, from model
// files the tests write: exit statuses over several runs, the listing,
// choosing a layer, naming the output, sizes and folders, summaries and
// reports, and whole-object templates.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"

using nlohmann::json;
using tavo::testing::GltfBuilder;
using tavo::testing::pngBytes;
using tavo::testing::readSavedImage;
using tavo::testing::SavedImage;
using tavo::testing::TempDir;
using tavo::testing::writeFile;
using testing_support::ProcessResult;

namespace {

// Canvases are 101 x 101: u = k / 100 lands in column k, v = k / 100 in row
// 100 - k.
constexpr int kSize = 101;

// Two quads of one object "Sheet": A with UVs from 0.1 to 0.4, B from 0.6 to
// 0.9, apart in space. Without UVs the faces name none.
std::string twoQuadsObj(const char *materialA, const char *materialB, bool withUvs = true) {
    // OBJ counts positions and UVs from 1 through the whole file, so quad A uses 1 to 4 and quad B
    // 5 to 8. Each quad is one face of four corners, which the listing test counts as one polygon.
    std::string obj = "mtllib m.mtl\no Sheet\n"
                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 3 1 0\nv 2 1 0\n";
    if (withUvs) {
        obj += "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\n"
               "vt 0.6 0.6\nvt 0.9 0.6\nvt 0.9 0.9\nvt 0.6 0.9\n";
        obj += std::string("usemtl ") + materialA + "\nf 1/1 2/2 3/3 4/4\n";
        obj += std::string("usemtl ") + materialB + "\nf 5/5 6/6 7/7 8/8\n";
    } else {
        obj += std::string("usemtl ") + materialA + "\nf 1 2 3 4\n";
        obj += std::string("usemtl ") + materialB + "\nf 5 6 7 8\n";
    }
    return obj;
}

// The match is exact: a pixel counts when it is pure black. The counts below therefore suit runs
// with black edges on another background, not runs that invert what lies under the edge.
bool isEdge(const SavedImage &image, int x, int y) {
    return image.at(x, y) == tavo::testing::Rgb{0, 0, 0};
}

int edgePixels(const SavedImage &image) {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            n += isEdge(image, x, y);
    return n;
}

// Edge pixels whose u and v both lie in [lo, hi] (in hundredths).
int edgesInBox(const SavedImage &image, int lo, int hi) {
    // Both ends of the box are included, and v is flipped because row 0 is the top: v = 10 is read
    // from row 90. The 100 is fixed, so the image must be 101 x 101.
    int n = 0;
    for (int u = lo; u <= hi; ++u)
        for (int v = lo; v <= hi; ++v)
            n += isEdge(image, u, 100 - v);
    return n;
}

// A line counts when the text sits at its very start, since rfind with position 0 tries no later
// place. A last line without a newline is taken too.
std::vector<std::string> linesStartingWith(const std::string &text, const std::string &start) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind(start, 0) == 0) out.push_back(line);
        at = end + 1;
    }
    return out;
}

// The path and the UV set of every layer row that --list printed.
std::vector<std::pair<std::string, std::string>> listedLayers(const std::string &out) {
    // Reads the first object's rows only, so the models given to it hold a single object. Rows of
    // the other kinds are passed over, and the order of the listing is kept.
    std::vector<std::pair<std::string, std::string>> layers;
    const json listing = testing_support::parseChecked(out, "listing");
    for (const json &row : listing["objects"][0]["rows"])
        if (row["kind"] == "layer") layers.emplace_back(row["path"], row["uvSet"]);
    return layers;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Pipeline : public ::testing::Test {
  protected:
    TempDir dir;

    // Both materials name the same image, so the two layer paths differ in the surface name alone;
    // the test of ambiguous tails relies on this. A test that needs another model overwrites m.obj
    // before its first run.
    void SetUp() override {
        writeFile(file("m.obj"), twoQuadsObj("Skin", "Cloth"));
        writeFile(file("m.mtl"), "newmtl Skin\nmap_Kd atlas.png\nnewmtl Cloth\nmap_Kd atlas.png\n");
        writeFile(file("atlas.png"), pngBytes(32, 16));
    }

    std::string file(const std::string &name) const { return dir.file(name); }

    // Each call is a process of its own, so the files in the test's folder are all that one run
    // leaves to the next. Death by a signal is reported here, and exit statuses are left to the
    // caller.
    ProcessResult host(std::vector<std::string> args) const {
        args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH});
        ProcessResult r = testing_support::runProcess(args, dir.path(), 60);
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }

    // A run drawing the layer at the test's size into out.
    static std::vector<std::string> draw(const std::string &layer, const std::string &out) {
        // The size is always given, because edgesInBox can turn UVs into pixels only on a 101 x
        // 101 canvas.
        return {"m.obj",
                "--layer",
                layer,
                "--width",
                std::to_string(kSize),
                "--height",
                std::to_string(kSize),
                "--save-as",
                out};
    }
};

const char *const kSkin = "Sheet/Skin/Color/UVMap: atlas.png";
const char *const kCloth = "Sheet/Cloth/Color/UVMap: atlas.png";

} // namespace

// ------------------------------------------------------------ exit statuses

TEST_F(Pipeline, AModelWithoutUvsSavesItsImageWithStatus4AndSaysWhy) {
    // Replaces the model that SetUp wrote. The layer can still be chosen by its usual path, so the
    // run gets as far as saving an image and fails only in having nothing to draw.
    writeFile(file("m.obj"), twoQuadsObj("Skin", "Cloth", false));
    ProcessResult r = host(draw(kSkin, "t.png"));
    EXPECT_EQ(r.exitStatus, 4) << r.err;
    EXPECT_NE(
        r.err.find("tavo-host: nothing was drawn in t.png: the surface \"Skin\" of \"Sheet\" has no texture "
                   "coordinates in the UV map \"UVMap\" that its layer reads"),
        std::string::npos)
        << r.err;
    // Reading the image back proves that status 4 still leaves a file, and the count proves that
    // it is blank.
    SavedImage image = readSavedImage(file("t.png"));
    EXPECT_EQ(edgePixels(image), 0);
    std::vector<std::string> summary = linesStartingWith(r.err, "summary: run 1: status 4, ");
    ASSERT_EQ(summary.size(), 1u) << r.err;
    EXPECT_NE(summary[0].find("(101 x 101, 0 samples drawn)"), std::string::npos) << summary[0];
}

// Worst is not the highest number: a run with status 2 followed by a cancelled one with status 3
// must end with 2. Among the cases here 2 outranks 3, and 3 outranks 0, wherever the run stands in
// the order.
TEST_F(Pipeline, TheStatusIsTheWorstOfAllRunsNotTheLast) {
    std::vector<std::string> good = draw(kSkin, "t.png");
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> runs; // actions after the first run's
        int status;
    };
    const std::vector<Case> cases = {
        {"a good run only", {}, 0},
        {"a run that cannot have its image, then a good one",
         {{"--layer", kSkin, "--width", "0"}, {"--layer", kSkin, "--width", "101"}},
         2},
        {"a good run, then a cancelled one", {{"--cancel"}}, 3},
        {"a run that cannot have its image, then a cancelled one",
         {{"--layer", kSkin, "--width", "0"}, {"--cancel"}},
         2},
        {"a good run, then one without a layer", {{"--save-as", "x.png"}}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The good run comes first in each case, so a case with two further runs must print three
        // summary lines, failed and cancelled runs included.
        std::vector<std::string> args = good;
        for (const auto &run : c.runs) {
            args.push_back("--again");
            args.insert(args.end(), run.begin(), run.end());
        }
        ProcessResult r = host(args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_EQ(linesStartingWith(r.err, "summary: run ").size(), c.runs.size() + 1) << r.err;
    }
}

// --------------------------------------------------------------- the listing

TEST_F(Pipeline, ListIsJsonOnStandardOutputWithThePathsThePanelShows) {
    ProcessResult r = host({"m.obj", "--list"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Standard error must stay empty and the whole of standard output must parse, so a script can
    // feed the listing straight to a JSON reader.
    EXPECT_TRUE(r.err.empty()) << r.err;
    json listing = testing_support::parseChecked(r.out, "listing");
    EXPECT_EQ(listing["schema"], 1);
    ASSERT_EQ(listing["objects"].size(), 1u);
    const json &sheet = listing["objects"][0];
    EXPECT_EQ(sheet["name"], "Sheet");
    EXPECT_EQ(sheet["selected"], true);

    // --cancel ends this run without drawing, as only the printed tree is wanted. The paths are
    // then compared as whole lists, so a row missing, added or out of order fails too.
    ProcessResult panel = host({"m.obj", "--print-panel", "--cancel"});
    json printed = testing_support::parseChecked(panel.out, "panel");
    std::vector<std::string> listed, shown;
    for (const json &row : sheet["rows"])
        listed.push_back(row["path"]);
    for (const json &row : printed["tree"])
        shown.push_back(row["path"]);
    EXPECT_EQ(listed, shown);

    // Rows come parent first, one for each part of the path: index 1 is the surface row, 2 its
    // channel row and 3 the layer. The channel field says "BaseColor" where the path says "Color".
    const json &skin = sheet["rows"][3];
    EXPECT_EQ(skin["path"], kSkin);
    EXPECT_EQ(skin["kind"], "layer");
    EXPECT_EQ(skin["canBeDrawn"], true);
    EXPECT_EQ(skin["uvSet"], "UVMap");
    EXPECT_EQ(skin["polygonsWithUvs"], 1);
    EXPECT_EQ(skin["image"]["name"], "atlas.png");
    EXPECT_EQ(skin["image"]["width"], 32);
    EXPECT_EQ(skin["image"]["height"], 16);
    EXPECT_EQ(sheet["rows"][1]["canBeDrawn"], false);
    EXPECT_EQ(sheet["rows"][1]["polygons"], 1);
    EXPECT_EQ(sheet["rows"][2]["channel"], "BaseColor");
}

TEST_F(Pipeline, TwoUvSetsOfOneMaterialAreToldApartInTheListingAndByLayer) {
    GltfBuilder gltf;
    int tex = gltf.uriTexture("atlas.png");
    int material = gltf.material("Skin", tex, 0);
    // A second texture of the same image reads set 1: the two rows differ by
    // channel alone in the panel, by their UV sets in the listing.
    gltf.doc["materials"][material]["occlusionTexture"] = {{"index", tex}, {"texCoord", 1}};
    // glTF measures v downwards from the top, so the file's 0.9 to 0.6 is 0.1 to 0.4 in this
    // file's terms. Set 0 thus covers 0.1 to 0.4 and set 1 covers 0.6 to 0.9, like quads A and B.
    int mesh =
        gltf.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2},
                  {{0.1f, 0.9f, 0.4f, 0.9f, 0.4f, 0.6f}, {0.6f, 0.4f, 0.9f, 0.4f, 0.9f, 0.1f}}, material);
    gltf.scene({gltf.node({{"name", "Body"}, {"mesh", mesh}})});
    writeFile(file("b.gltf"), gltf.gltfText());

    ProcessResult r = host({"b.gltf", "--list"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // The occlusion texture is listed under Diffuse. Both paths say UVMap, so only the uvSet field
    // tells which coordinates a row reads.
    EXPECT_EQ(listedLayers(r.out), (std::vector<std::pair<std::string, std::string>>{
                                       {"Body/Skin/Color/UVMap: atlas.png", "TEXCOORD_0"},
                                       {"Body/Skin/Diffuse/UVMap: atlas.png", "TEXCOORD_1"}}));
}

// ------------------------------------------------------------ choosing a layer

TEST_F(Pipeline, LayerPathsAreExactThenOneTailThenAnyCaseAndRefuseWhatCannotBeDrawn) {
    struct Case {
        const char *layer;
        int status;
        std::vector<std::string> inError; // parts of the host's message
    };
    // The second case is a tail of Skin's path in another case and fits one row, so it is
    // accepted. The third is a tail of both layers and must be refused with the two full paths to
    // choose from. The last fits a row exactly, but that row is a surface and has no image to
    // draw.
    const std::vector<Case> cases = {
        {kSkin, 0, {}},
        {"skin/color/uvmap: ATLAS.png", 0, {}},
        {"Color/UVMap: atlas.png",
         1,
         {"2 rows of the layer tree have that path", "\"" + std::string(kSkin) + "\"",
          "\"" + std::string(kCloth) + "\""}},
        {"Sheet/Cloth",
         1,
         {"the row \"Sheet/Cloth\" is a surface row, not a texture layer; choose a layer row below it: \"" +
          std::string(kCloth) + "\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        ProcessResult r = host(draw(c.layer, "t.png"));
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        for (const std::string &part : c.inError)
            EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        // A refused row is refused before anything is drawn.
        if (c.status != 0) {
            EXPECT_EQ(r.err.find("No texture layer selected"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Pipeline, TheSameModelAsObjAndGlbGivesTheSameRows) {
    // The GLB packs the image, named without its extension as exporters
    // name it.
    GltfBuilder gltf;
    int tex = gltf.bufferViewTexture(pngBytes(32, 16));
    gltf.doc["images"][0]["name"] = "atlas";
    int skin = gltf.material("Skin", tex);
    int cloth = gltf.material("Cloth", tex);
    // The GLB holds triangles where the OBJ holds quads. That does no harm here, since only the
    // paths are compared and not the polygon counts.
    int a = gltf.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2}, {{0.1f, 0.9f, 0.4f, 0.9f, 0.4f, 0.6f}}, skin);
    int b = gltf.mesh({2, 0, 0, 3, 0, 0, 3, 1, 0}, {0, 1, 2}, {{0.6f, 0.4f, 0.9f, 0.4f, 0.9f, 0.1f}}, cloth);
    // One object of two primitives, as exporters write one mesh per object.
    gltf.doc["meshes"][a]["primitives"].push_back(gltf.doc["meshes"][b]["primitives"][0]);
    // Only the first mesh is placed in the scene. The second has lent its primitive to it and is
    // left without a node, so it must add no object or rows.
    gltf.scene({gltf.node({{"name", "Sheet"}, {"mesh", a}})});
    std::vector<uint8_t> glb = gltf.glb();
    writeFile(file("m.glb"), glb);

    // The check on the status is an EXPECT because the lambda returns a value; gtest's ASSERT
    // macros return nothing and would not compile in it.
    auto rowsOf = [&](const char *model) {
        ProcessResult r = host({model, "--list"});
        EXPECT_EQ(r.exitStatus, 0) << model << "\n" << r.err;
        std::vector<std::string> texts;
        const json listing = testing_support::parseChecked(r.out, "listing");
        for (const json &row : listing["objects"][0]["rows"])
            texts.push_back(row["path"]);
        return texts;
    };
    // The OBJ's paths end in "atlas.png" while the GLB's image is called "atlas", so the lists
    // agree only if the extension is supplied for the packed image.
    EXPECT_EQ(rowsOf("m.obj"), rowsOf("m.glb"));
}

// ------------------------------------------------------------ naming the output

TEST_F(Pipeline, OutputPicksTheSaverByExtensionAndRefusesAnUnknownOne) {
    // No --format is given, so the extension alone has to choose the saver; "t.JPEG" shows that
    // its case does not matter.
    for (const char *name : {"t.jpg", "t.JPEG", "t.tiff", "t.png"}) {
        SCOPED_TRACE(name);
        ProcessResult r = host({"m.obj", "--layer", kSkin, "-o", name});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        std::string bytes = fileText(file(name));
        // Skips the two characters "t.", so each name in the list must have a stem of one letter.
        std::string ext = name + 2;
        std::string magic = fileText(file(name)).substr(0, 4);
        // The content is judged by its first bytes, not by its name: JPEG starts with FF D8, TIFF
        // with its byte order "II" or "MM", and PNG has its letters after one leading byte.
        if (ext == "jpg" || ext == "JPEG") {
            EXPECT_EQ(magic.substr(0, 2), "\xff\xd8");
        } else if (ext == "tiff") {
            EXPECT_TRUE(magic.substr(0, 2) == "II" || magic.substr(0, 2) == "MM") << magic;
        } else {
            EXPECT_EQ(magic.substr(1, 3), "PNG");
        }
    }
    ProcessResult r = host({"m.obj", "--layer", kSkin, "--output", "t.bmp"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(
        r.err.find("--output \"t.bmp\": no saver writes .bmp files; end it with one of \".png\", \".jpg\", "
                   "\".jpeg\", \".tif\" or \".tiff\""),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(tavo::testing::fileExists(file("t.bmp")));
}

TEST_F(Pipeline, ANameWithAnotherSaversExtensionIsWrittenWithAWarningNamingBoth) {
    // Unlike -o in the test above, --save-as does not pick a saver from the extension: PNG stays
    // in use and the bytes in t4.jpg are PNG.
    ProcessResult r = host({"m.obj", "--layer", kSkin, "--save-as", "t4.jpg", "--report", "r.json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string warning = "t4.jpg is written by the saver \"PNG (.png)\", but its extension is that of "
                                "\"JPEG (.jpg)\"";
    EXPECT_NE(r.err.find("warning: " + warning), std::string::npos) << r.err;
    EXPECT_EQ(fileText(file("t4.jpg")).substr(1, 3), "PNG");
    json report = testing_support::parseChecked(fileText(file("r.json")), "report");
    ASSERT_EQ(report["runs"][0]["warnings"].size(), 1u);
    // The report keeps the warning without the "warning: " that standard error puts before it.
    // Only the start is compared, so the text may go on after the two savers' names.
    EXPECT_EQ(report["runs"][0]["warnings"][0].get<std::string>().rfind(warning, 0), 0u);
}

// ---------------------------------------------------------- sizes and folders

TEST_F(Pipeline, ASideOutsideOneTo65535EndsTheRunBeforeDrawingAndNamesTheSize) {
    // 0 and 65536 are the values just outside the range on either side, and "-3" must be read as
    // the option's value rather than as another option. The height of 7 is valid, so the width
    // alone causes the refusal.
    for (const char *width : {"0", "65536", "-3"}) {
        SCOPED_TRACE(width);
        ProcessResult r =
            host({"m.obj", "--layer", kSkin, "--width", width, "--height", "7", "--save-as", "t.png"});
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_NE(r.err.find("the host makes no image of " + std::string(width) +
                             " x 7 pixels: each side must be 1 to 65535"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(tavo::testing::fileExists(file("t.png")));
    }
}

TEST_F(Pipeline, MkdirMakesTheFoldersAndNoClobberKeepsAnExistingFile) {
    // Two levels are missing here, "renders" and "renders/skin", and one --mkdir has to make both.
    ProcessResult made = host({"m.obj", "--layer", kSkin, "--mkdir", "-o", "renders/skin/t.png"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_TRUE(tavo::testing::fileExists(file("renders/skin/t.png")));

    // The same kind of name without --mkdir fails with status 6, the status that a file kept by
    // --no-clobber gives below as well.
    ProcessResult without = host({"m.obj", "--layer", kSkin, "-o", "other/t.png"});
    EXPECT_EQ(without.exitStatus, 6) << without.err;

    writeFile(file("kept.png"), std::string("mine"));
    ProcessResult kept = host({"m.obj", "--layer", kSkin, "--no-clobber", "-o", "kept.png"});
    EXPECT_EQ(kept.exitStatus, 6) << kept.err;
    EXPECT_NE(kept.err.find("cannot save kept.png: the file exists, and --no-clobber keeps it"),
              std::string::npos)
        << kept.err;
    // The message alone would not prove that the file was left alone, so its content is read
    // again.
    EXPECT_EQ(fileText(file("kept.png")), "mine");
}

// ---------------------------------------------------------- summaries and reports

TEST_F(Pipeline, EveryRunHasASummaryLineAndAReportRecord) {
    std::vector<std::string> args = draw(kSkin, "a.png");
    // --report and --mkdir stand after the last --again, yet they hold for the whole command: the
    // report covers all three runs. The cancelled third run makes the overall status 3 although
    // the first two succeed.
    args.insert(args.end(), {"--again", "--layer", kCloth, "--save-as", "b.tif", "--format", "tiff",
                             "--again", "--cancel", "--report", "out/r.json", "--mkdir"});
    ProcessResult r = host(args);
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    std::vector<std::string> summary = linesStartingWith(r.err, "summary: ");
    ASSERT_EQ(summary.size(), 3u) << r.err;
    // Only the start of the line is compared, up to the size, because the number of samples that
    // follows is not fixed by this test.
    EXPECT_EQ(summary[0].rfind("summary: run 1: status 0, layer \"" + std::string(kSkin) +
                                   "\", saved a.png (101 x 101, ",
                               0),
              0u)
        << summary[0];
    EXPECT_EQ(summary[2].rfind("summary: run 3: status 3, no layer", 0), 0u) << summary[2];

    // --mkdir makes the report's folder as it makes an image's.
    json report = testing_support::parseChecked(fileText(file("out/r.json")), "report");
    // The report has a schema number of its own, 2, apart from the listing's 1.
    EXPECT_EQ(report["schema"], 2);
    EXPECT_EQ(report["status"], 3);
    ASSERT_EQ(report["runs"].size(), 3u);
    const json &second = report["runs"][1];
    EXPECT_EQ(second["run"], 2);
    EXPECT_EQ(second["status"], 0);
    EXPECT_EQ(second["layer"], kCloth);
    EXPECT_EQ(second["file"], "b.tif");
    EXPECT_EQ(second["width"], kSize);
    EXPECT_GT(second["samples"].get<long long>(), 0);
    EXPECT_TRUE(second["seconds"].is_number());
    // A cancelled run still has its record, with null for the file it never saved. The error
    // beside it is null too, since status 3 came from a run and not from a failure to start.
    EXPECT_TRUE(report["runs"][2]["file"].is_null());
    EXPECT_TRUE(report["error"].is_null());

    // A command that cannot start still says why.
    ProcessResult missing = host({"gone.obj", "--layer", kSkin, "--report", "r2.json"});
    EXPECT_EQ(missing.exitStatus, 5);
    json failed = testing_support::parseChecked(fileText(file("r2.json")), "report");
    EXPECT_EQ(failed["status"], 5);
    // No run began, so the list is empty, and the reason stands in the report's error field
    // instead of in a run's record.
    EXPECT_TRUE(failed["runs"].empty());
    EXPECT_NE(failed["error"].get<std::string>().find("gone.obj"), std::string::npos) << failed;
}

// ---------------------------------------------------------- whole-object templates

TEST_F(Pipeline, AllSurfacesDrawsEverySurfaceOfTheUvMapIntoOneImage) {
    // These two images of one surface each are the reference: the whole image is later compared
    // with their union.
    ASSERT_EQ(host(draw(kSkin, "skin.png")).exitStatus, 0);
    ASSERT_EQ(host(draw(kCloth, "cloth.png")).exitStatus, 0);
    std::vector<std::string> args = draw(kSkin, "all.png");
    // With --no-clobber a file that already exists is refused, so status 0 also shows that drawing
    // the surfaces in turn does not trip over an all.png saved halfway.
    args.insert(args.end(), {"--all-surfaces", "--no-clobber"});
    ProcessResult r = host(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(linesStartingWith(r.err, "saved ").size(), 1u) << "only the whole is written\n" << r.err;
    EXPECT_EQ(linesStartingWith(r.err, "summary: ").size(), 1u) << r.err;

    SavedImage skin = readSavedImage(file("skin.png")), cloth = readSavedImage(file("cloth.png")),
               all = readSavedImage(file("all.png"));
    ASSERT_EQ(all.width, kSize);
    // The comparison below would also hold for three blank images, so each quad's box must first
    // be seen to hold edges.
    EXPECT_GT(edgesInBox(all, 10, 40), 0);
    EXPECT_GT(edgesInBox(all, 60, 90), 0);
    // A pixel of the whole is an edge exactly when it is one in either reference. The ASSERT stops
    // at the first difference, where an EXPECT could report up to 101 x 101 of them.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            ASSERT_EQ(isEdge(all, x, y), isEdge(skin, x, y) || isEdge(cloth, x, y)) << x << "," << y;
}

TEST_F(Pipeline, AllSurfacesComposesEdgeModesAsOnOneCanvas) {
    // Cloth's quad overlaps Skin's in UV space, so Invert Background meets
    // Skin's edges under Cloth's. The whole must be what Cloth draws over
    // Skin's result as its Copy Image Map background, pixel for pixel.
    const std::string geometry = "o Sheet\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                 "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\n"
                                 "vt 0.1 0.1\nvt 0.5 0.1\nvt 0.5 0.5\nvt 0.1 0.5\nvt 0.3 0.3\n"
                                 "usemtl Skin\nf 1/1 2/2 3/3 4/4\nusemtl Cloth\nf 5/5 6/2 7/3 8/4\n";
    // Cloth's first corner is (0.3, 0.3), halfway between (0.5, 0.1) and (0.1, 0.5). Its face is
    // thus the upper right half of Skin's square and shares the right and top sides with it, which
    // are inverted twice. The geometry leaves out mtllib so that the model made by hand can reuse
    // it with other materials.
    writeFile(file("m.obj"), "mtllib m.mtl\n" + geometry);
    std::vector<std::string> invert = {"--edges", "Invert Background", "--background-color", "200,150,90"};

    std::vector<std::string> args = draw(kSkin, "all.png");
    args.push_back("--all-surfaces");
    args.insert(args.end(), invert.begin(), invert.end());
    ProcessResult r = host(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    args = draw(kSkin, "skin.png");
    args.insert(args.end(), invert.begin(), invert.end());
    ASSERT_EQ(host(args).exitStatus, 0);
    writeFile(file("by-hand.obj"), "mtllib by-hand.mtl\n" + geometry);
    // Cloth's image is now Skin's finished template, so Copy Image Map lays that template under
    // Cloth's edges. It also changes the layer's path, which ends in skin.png below.
    writeFile(file("by-hand.mtl"), "newmtl Skin\nmap_Kd atlas.png\nnewmtl Cloth\nmap_Kd skin.png\n");
    args = {"by-hand.obj",      "--layer",      "Cloth/Color/UVMap: skin.png",
            "--from-image-map", "--background", "Copy Image Map",
            "--save-as",        "by-hand.png"};
    // Takes just "--edges" and its value. The background colour is left out, as here the
    // background comes from the image.
    args.insert(args.end(), invert.begin(), invert.begin() + 2);
    ASSERT_EQ(host(args).exitStatus, 0);

    SavedImage all = readSavedImage(file("all.png")), byHand = readSavedImage(file("by-hand.png")),
               skin = readSavedImage(file("skin.png"));
    ASSERT_EQ(all.width, kSize);
    EXPECT_EQ(all.rgb, byHand.rgb);
    // If Cloth had drawn nothing, both ways would simply give Skin's image and the comparison
    // above would pass. This check rules that out.
    EXPECT_NE(all.rgb, skin.rgb);
}

// ---------------------------------------------------------- rows of one text

TEST_F(Pipeline, TemplateRowsOfOneTextHaveAPathEach) {
    // A GLB without textures on two UV sets: two rows of one text, each with
    // a path of its own; set 1 holds the quad at 0.6 to 0.9.
    GltfBuilder gltf;
    // With -1 the material has no texture, which is why the rows below read "(none)" in place of
    // an image name.
    int material = gltf.material("Skin", -1);
    int mesh =
        gltf.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2},
                  {{0.1f, 0.9f, 0.4f, 0.9f, 0.4f, 0.6f}, {0.6f, 0.4f, 0.9f, 0.4f, 0.9f, 0.1f}}, material);
    gltf.scene({gltf.node({{"name", "Body"}, {"mesh", mesh}})});
    writeFile(file("body.glb"), gltf.glb());
    ProcessResult list = host({"body.glb", "--list"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(listedLayers(list.out), (std::vector<std::pair<std::string, std::string>>{
                                          {"Body/Skin/Color/UVMap: (none) [1]", "TEXCOORD_0"},
                                          {"Body/Skin/Color/UVMap: (none) [2]", "TEXCOORD_1"}}));

    // The text without its number fits both rows, though their paths end in [1] and [2], so it is
    // refused as ambiguous and not settled in favour of the first.
    ProcessResult both = host({"body.glb", "--layer", "UVMap: (none)", "-o", "x.png"});
    EXPECT_EQ(both.exitStatus, 1);
    EXPECT_NE(both.err.find("2 rows of the layer tree have that path"), std::string::npos) << both.err;
    ProcessResult second = host({"body.glb", "--layer", "UVMap: (none) [2]", "--width", "101", "--height",
                                 "101", "-o", "second.png"});
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    SavedImage image = readSavedImage(file("second.png"));
    // An empty box where set 0 has its face proves that [2] drew set 1 alone, and not both sets or
    // the wrong one.
    EXPECT_EQ(edgesInBox(image, 10, 40), 0);
    EXPECT_GT(edgesInBox(image, 60, 90), 0);
}

// ---------------------------------------------------------- the README's recipes

namespace docs {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error. The tests that take commands
// from a page therefore check first that they found some.
std::string readText(const fs::path &file) {
    std::ifstream in(file);
    return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// A heading's anchor as Markdown renderers make it: lower case, blanks to
// "-", everything but letters, digits, "-" and "_" dropped.
std::vector<std::string> anchorsOf(const std::string &page) {
    std::vector<std::string> anchors;
    // The match stops before the newline that ends a heading, so that newline can still open the
    // match of a heading on the very next line. "## The module's messages" becomes
    // "the-modules-messages": the apostrophe is dropped and the blanks turn into dashes.
    static const std::regex heading("(^|\n)#+ ([^\n]*)");
    for (std::sregex_iterator at(page.begin(), page.end(), heading), end; at != end; ++at) {
        std::string anchor;
        for (char c : (*at)[2].str()) {
            if (c == ' ')
                anchor += '-';
            else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        anchors.push_back(anchor);
    }
    return anchors;
}

// Every link of the page that leads nowhere: a relative file that is not
// there, or an anchor that no heading of its page makes. Web addresses are
// not followed.
std::vector<std::string> brokenLinks(const fs::path &pageFile) {
    const std::string page = readText(pageFile);
    std::vector<std::string> broken;
    // A target ends at the first closing bracket or blank, so one that holds either character is
    // not matched whole.
    static const std::regex link("\\]\\(([^)\\s]+)\\)");
    for (std::sregex_iterator at(page.begin(), page.end(), link), end; at != end; ++at) {
        const std::string target = (*at)[1].str();
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
        const size_t hash = target.find('#');
        // Without a "#", hash is npos and substr takes the whole target. With "#top" the part
        // before it is empty, which means the page itself; other names are relative to the page's
        // folder and not to the working one.
        const std::string file = target.substr(0, hash);
        const fs::path path = file.empty() ? pageFile : pageFile.parent_path() / file;
        if (!fs::exists(path)) {
            broken.push_back(target);
        } else if (hash != std::string::npos) {
            std::vector<std::string> anchors = anchorsOf(readText(path));
            if (std::find(anchors.begin(), anchors.end(), target.substr(hash + 1)) == anchors.end())
                broken.push_back(target);
        }
    }
    return broken;
}
} // namespace docs

TEST(Docs, BrokenLinksAreFound) {
    TempDir dir;
    writeFile(dir.file("other.md"), "# Other\n\n## The module's messages\n");
    // Covers each way through brokenLinks: a file, a file with an anchor, an anchor of the same
    // page whose heading comes later, a missing file, a missing anchor and a web address. Only the
    // fourth and fifth are broken, and they are reported as written, in page order.
    writeFile(dir.file("page.md"), "[a](other.md) [b](other.md#the-modules-messages) [c](#top) "
                                   "[d](missing.md) [e](other.md#nowhere) [f](https://example.org/x)\n"
                                   "# Top\n");
    EXPECT_EQ(docs::brokenLinks(dir.file("page.md")),
              (std::vector<std::string>{"missing.md", "other.md#nowhere"}));
}

// Each picture of the examples page is what the command under it draws,
// run in examples/ with the name render.sh saves it under.
TEST(Docs, ExamplesDrawTheirPictures) {
    const docs::fs::path source = docs::fs::path(TEST_SOURCE_DIR).parent_path();
    const std::string page = docs::readText(source / "docs/examples.md");
    static const std::regex picture("\\(\\.\\./examples/renders/([^)]+)\\)"), command("`tavo-host ([^`]+)`");
    std::vector<std::pair<std::string, std::string>> examples;
    std::vector<std::string> names;
    // Goes line by line; min turns a missing last newline into the end of the page, after which
    // the loop stops.
    for (size_t at = 0, next = 0; at < page.size(); at = next + 1) {
        next = std::min(page.find('\n', at), page.size());
        const std::string line = page.substr(at, next - at);
        std::vector<std::string> pictures, commands;
        for (std::sregex_iterator m(line.begin(), line.end(), picture), end; m != end; ++m)
            pictures.push_back((*m)[1].str());
        for (std::sregex_iterator m(line.begin(), line.end(), command), end; m != end; ++m)
            commands.push_back((*m)[1].str());
        // Pictures stay in force until a later line brings new ones, so a line of commands is
        // paired by position with the pictures above it: the second command with the second
        // picture. Surplus commands or pictures on either side are left out.
        if (!pictures.empty()) names = pictures;
        for (size_t i = 0; i < commands.size() && i < names.size(); ++i)
            examples.emplace_back(names[i], commands[i]);
    }
    ASSERT_GE(examples.size(), 9u);

    TempDir dir;
    // The models are linked, so the page's relative paths work, but "renders" is a new, real
    // folder. The pictures drawn here therefore do not overwrite the ones they are compared with.
    for (const char *folder : {"crate", "lantern", "projections"})
        ASSERT_EQ(
            ::symlink((std::string(TEST_EXAMPLES_DIR) + "/" + folder).c_str(), dir.file(folder).c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("renders").c_str(), 0755), 0);
    for (const auto &[name, arguments] : examples) {
        SCOPED_TRACE(arguments);
        // The first argument after bash's -c text becomes $0, so the host's path needs no
        // escaping. The page's arguments are parsed by the shell, so quotes in them work as they
        // would for a reader.
        ProcessResult r = testing_support::runProcess(
            {"/bin/bash", "-c", "\"$0\" " + arguments + " --save-as renders/" + name, TAVO_HOST_PATH},
            dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        SavedImage drawn = readSavedImage(dir.file("renders/" + name));
        SavedImage shown = readSavedImage(std::string(TEST_EXAMPLES_DIR) + "/renders/" + name);
        EXPECT_EQ(drawn.width, shown.width);
        EXPECT_EQ(drawn.height, shown.height);
        // Compared inside EXPECT_TRUE so that a failure prints the picture's name and not two
        // whole pixel buffers.
        EXPECT_TRUE(drawn.rgb == shown.rgb) << name;
    }
}

// The man page's examples, unescaped from roff, run as written in a copy of
// the crate's folder with tavo-host on the PATH.
TEST(Docs, ManPageExamplesRunAsWritten) {
    const docs::fs::path source = docs::fs::path(TEST_SOURCE_DIR).parent_path();
    const std::string page = docs::readText(source / "docs/tavo-host.1");
    const size_t section = page.find("\n.SH EXAMPLES\n");
    ASSERT_NE(section, std::string::npos);
    // The search starts one past the section's own heading so as not to find it again. If EXAMPLES
    // is the last section, the length runs past the end and substr cuts it there.
    const std::string examples = page.substr(section, page.find("\n.SH ", section + 1) - section);
    std::vector<std::string> blocks;
    for (size_t at = examples.find("\n.nf\n"); at != std::string::npos; at = examples.find("\n.nf\n", at)) {
        // Steps over the five characters of the .nf line with its two newlines. The + 1 in the
        // next cut keeps the newline before .fi, so the block's last command ends its line.
        at += 5;
        std::string block;
        const std::string roff = examples.substr(at, examples.find("\n.fi\n", at) + 1 - at);
        for (size_t i = 0; i < roff.size(); ++i) {
            // Two roff escapes are undone: "\-" gives "-" and "\e" gives a backslash, so
            // "\-\-layer" becomes "--layer". The ++i steps over the second character, which would
            // otherwise be copied as well.
            if (roff[i] == '\\' && i + 1 < roff.size() && (roff[i + 1] == '-' || roff[i + 1] == 'e'))
                block += roff[++i] == '-' ? '-' : '\\';
            else
                block += roff[i];
        }
        blocks.push_back(block);
    }
    ASSERT_GE(blocks.size(), 1u);

    TempDir dir;
    // The files are linked one by one into a real folder instead of linking the folder itself, so
    // new files made by the examples land in the temporary folder and not among the crate's.
    for (const auto &entry : docs::fs::directory_iterator(std::string(TEST_EXAMPLES_DIR) + "/crate"))
        docs::fs::create_symlink(entry.path(), dir.file(entry.path().filename().string()));
    ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(TAVO_HOST_PATH, dir.file("bin/tavo-host").c_str()), 0);
    ASSERT_EQ(::symlink(PLISK_MODULE_PATH, dir.file("bin/plisk2.p").c_str()), 0);
    for (const std::string &block : blocks) {
        SCOPED_TRACE(block);
        // With -e and pipefail a failing command, or a failing stage of a pipe, ends the block
        // with a status other than 0; without them only the last command would count. The linked
        // bin folder comes first on the PATH, ahead of an installed tavo-host.
        ProcessResult r = testing_support::runProcess(
            {"/bin/bash", "-e", "-o", "pipefail", "-c", "PATH=\"$PWD/bin:$PATH\"\n" + block}, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // Status 0 is not enough: a message from the host itself, even one that does not stop it,
        // fails the example.
        EXPECT_EQ(r.err.find("tavo-host: "), std::string::npos) << r.err;
    }
    EXPECT_TRUE(tavo::testing::fileExists(dir.file("crate-template.png")));
}

TEST(Docs, EveryLinkOfTheReadmeAndTheDocsLeadsSomewhere) {
    const docs::fs::path source = docs::fs::path(TEST_SOURCE_DIR).parent_path();
    // The folder is read without its subfolders, and only .md files count. The minimum below keeps
    // a wrong path or a nearly empty folder from passing with hardly a page checked.
    std::vector<docs::fs::path> pages{source / "README.md"};
    for (const auto &entry : docs::fs::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    ASSERT_GE(pages.size(), 8u);
    for (const docs::fs::path &page : pages)
        EXPECT_EQ(docs::brokenLinks(page), std::vector<std::string>{}) << page;
}

// Each shell block of the README's Recipes section, run as written in a
// folder that holds the examples, with build/tavo-host standing for the
// built host. A block that reads JSON with python3 is left out where the
// machine has none.
TEST(Recipes, RunAsWritten) {
    std::ifstream readmeFile(std::string(TEST_SOURCE_DIR) + "/../README.md");
    // The extra brackets round the first iterator are needed: without them C++ would read this
    // line as the declaration of a function.
    std::string readme((std::istreambuf_iterator<char>(readmeFile)), std::istreambuf_iterator<char>());
    // A "### " heading does not end the section, since "\n## " needs a blank after two signs. If
    // the section is missing, start + 1 wraps to 0, and the ASSERT stops the test before start is
    // used to cut the text.
    size_t start = readme.find("\n## Recipes\n"), end = readme.find("\n## ", start + 1);
    ASSERT_NE(start, std::string::npos);
    std::string section = readme.substr(start, end - start);
    std::vector<std::string> blocks;
    for (size_t at = section.find("  ```sh\n"); at != std::string::npos; at = section.find("  ```sh\n", at)) {
        // Eight characters are the opening fence with its indent of two blanks and its newline.
        // Fences that are not indented this way are not picked up.
        at += 8;
        size_t close = section.find("  ```\n", at);
        std::string block;
        for (size_t line = at; line < close;) {
            size_t next = section.find('\n', line) + 1;
            std::string text = section.substr(line, next - line);
            // Takes off the two blanks by which the block is indented, so that the shell sees the
            // lines as a reader would copy them; deeper indents keep the rest. Lines without the
            // indent, such as empty ones, stay as they are.
            block += text.rfind("  ", 0) == 0 ? text.substr(2) : text;
            line = next;
        }
        blocks.push_back(block);
        at = close;
    }
    ASSERT_GE(blocks.size(), 6u);

    TempDir dir;
    ASSERT_EQ(::symlink(TEST_EXAMPLES_DIR, dir.file("examples").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("build").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(TAVO_HOST_PATH, dir.file("build/tavo-host").c_str()), 0);
    ASSERT_EQ(::symlink(PLISK_MODULE_PATH, dir.file("build/plisk2.p").c_str()), 0);
    // env ends with a status other than 0 when it finds no python3, so the probe needs no search
    // of the PATH.
    const bool python = testing_support::runProcess({"/usr/bin/env", "python3", "-c", ""}).exitStatus == 0;
    for (const std::string &block : blocks) {
        if (!python && block.find("python3") != std::string::npos) continue;
        SCOPED_TRACE(block);
        // The blocks run in page order in one folder, so a later recipe may use what an earlier
        // one made, and moving a recipe in the README can change the outcome.
        ProcessResult r =
            testing_support::runProcess({"/bin/bash", "-e", "-o", "pipefail", "-c", block}, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.find("tavo-host: "), std::string::npos) << r.err;
    }
    // Checked after all blocks, and also where the python3 ones were skipped, so a file that only
    // such a block makes does not belong in this list.
    for (const char *made :
         {"out/wood-template.png", "out/crate/whole-4096.png", "out/crate-overlay.png",
          "out/batch/lantern.glb.png", "out/batch/crate.obj.json", "out/lantern/bake-2048.png",
          "out/character/skin.1001.png", "out/character/skin.1002.png"})
        EXPECT_TRUE(tavo::testing::fileExists(dir.file(made))) << made;
}
