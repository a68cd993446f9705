// End-to-end runs of tavo-host on model files whose layers the host has to
// make sense of: a texture bound to a UV set its mesh lacks, texture and
// library paths as Windows exporters write them, coordinates that fall on
// one pixel, and projection layers for models without UVs.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"

using tavo::testing::pngBytes;
using tavo::testing::readSavedImage;
using tavo::testing::SavedImage;
using tavo::testing::TempDir;
using tavo::testing::writeFile;
using testing_support::ProcessResult;

namespace {

// Takes the arguments by value, so the host path and module can be put in front without touching
// the caller's vector. The host runs with workDir as its current folder, which is why the tests
// pass bare names such as "quad.dae" and expect those same bare names in the messages.
ProcessResult runHost(const std::string &workDir, std::vector<std::string> args) {
    args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH});
    return testing_support::runProcess(args, workDir, 60);
}

// Failure text for the exit status checks. Standard output is cut to its first 2000 characters
// because a listing can be long, while standard error, where the reason for a failure is looked
// for, stays whole. A shorter output is taken as it is.
std::string describe(const ProcessResult &r) {
    return "exit " + std::to_string(r.exitStatus) + ", signal " + std::to_string(r.signal) + "\nstdout:\n" +
           r.out.substr(0, 2000) + "\nstderr:\n" + r.err;
}

// The scene comes first and the options follow, so a caller can append more options at the end, as
// the projection tests do with --add-projection.
std::vector<std::string> drawArgs(const std::string &scene, const std::string &layer,
                                  const std::string &out) {
    return {scene, "--layer", layer, "--width", "64", "--height", "64", "--save-as", out};
}

std::string readText(const std::string &path) {
    const std::vector<uint8_t> bytes = tavo::testing::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The layer rows of the listing's object of that name.
std::vector<nlohmann::json> layerRowsOf(const std::string &listing, const std::string &object) {
    // Rows keep the order of the listing, and the callers compare them by position. An object that
    // is missing, or has no row of kind "layer", gives an empty vector, so callers check the size
    // before they use rows[0].
    std::vector<nlohmann::json> out;
    // parse throws on text that is not JSON, so callers first assert that the host ended with
    // status 0.
    const nlohmann::json document = nlohmann::json::parse(listing);
    for (const auto &o : document["objects"])
        if (o["name"] == object)
            for (const auto &row : o["rows"])
                if (row["kind"] == "layer") out.push_back(row);
    return out;
}

// A quad with one set of coordinates whose material's texture is bound to
// coordinate set 1, as some Collada exporters write it.
const char *kQuadDaeSet1 = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_images><image id="tex-img"><init_from>tex.png</init_from></image></library_images>
  <library_effects><effect id="paint-fx"><profile_COMMON>
    <newparam sid="surf"><surface type="2D"><init_from>tex-img</init_from></surface></newparam>
    <newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
    <technique sid="common"><phong><diffuse><texture texture="samp" texcoord="CHANNEL1"/></diffuse></phong>
    </technique></profile_COMMON></effect></library_effects>
  <library_materials><material id="Paint" name="Paint"><instance_effect url="#paint-fx"/></material>
  </library_materials>
  <library_geometries><geometry id="quad-mesh" name="Quad"><mesh>
    <source id="pos"><float_array id="pos-a" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>
      <technique_common><accessor source="#pos-a" count="4" stride="3"><param name="X" type="float"/>
      <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
    <source id="uv"><float_array id="uv-a" count="8">0.1 0.1 0.4 0.1 0.4 0.4 0.1 0.4</float_array>
      <technique_common><accessor source="#uv-a" count="4" stride="2"><param name="S" type="float"/>
      <param name="T" type="float"/></accessor></technique_common></source>
    <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
    <triangles material="PaintSG" count="2">
      <input semantic="VERTEX" source="#verts" offset="0"/>
      <input semantic="TEXCOORD" source="#uv" offset="1" set="0"/>
      <p>0 0 1 1 2 2 0 0 2 2 3 3</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="Scene"><node id="Quad" name="Quad">
    <instance_geometry url="#quad-mesh"><bind_material><technique_common>
      <instance_material symbol="PaintSG" target="#Paint">
        <bind_vertex_input semantic="CHANNEL1" input_semantic="TEXCOORD" input_set="1"/>
      </instance_material></technique_common></bind_material></instance_geometry></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";

// GoogleTest builds a new fixture object for each test, so each starts with its own temporary
// folder and files such as tex.png or out.png cannot leak from one test into another. Cases looped
// over inside one test do share the folder.
class ModelLayers : public ::testing::Test {
  protected:
    // Serves both as the folder the test writes into and as the host's working folder.
    TempDir dir;
    // Gives the path the test itself uses to write or read a file; the host is mostly given the
    // bare name instead.
    std::string file(const std::string &name) const { return dir.file(name); }
};

} // namespace

// The Collada text gives its coordinates as set 0 but binds the texture to input_set 1. The host
// names sets from one, so set 0 is UVMap and the missing set 1 is "UVMap 2" in the warning. The
// fallback must hold in the listing and also let the layer be drawn.
TEST_F(ModelLayers, ATextureOnAUvSetTheMeshLacksReadsItsOnlySetWithAWarningNamingBoth) {
    writeFile(file("quad.dae"), kQuadDaeSet1);
    writeFile(file("tex.png"), pngBytes(8, 8));
    ProcessResult list = runHost(dir.path(), {"quad.dae", "--list"});
    ASSERT_EQ(list.exitStatus, 0) << describe(list);
    const std::string warning =
        "warning: quad.dae: object 'Quad' has no texture coordinates in UVMap 2, which "
        "the textures of material 'Paint' read; they read UVMap, the object's only UV "
        "set, instead";
    EXPECT_NE(list.err.find(warning), std::string::npos) << list.err;
    std::vector<nlohmann::json> rows = layerRowsOf(list.out, "Quad");
    // Stops the test here if the count is wrong, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ(rows.size(), 1u) << list.out;
    // The row names the set that is really read, not the one the material asked for.
    EXPECT_EQ(rows[0]["uvSet"], "UVMap");
    // Both triangles of the quad count, as the fallback set has coordinates for each of their
    // corners.
    EXPECT_EQ(rows[0]["polygonsWithUvs"], 2);
    EXPECT_EQ(rows[0]["canBeDrawn"], true);

    ProcessResult r = runHost(dir.path(), drawArgs("quad.dae", "Paint/Color/UVMap: tex.png", "out.png"));
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    EXPECT_NE(r.err.find("samples drawn"), std::string::npos) << r.err;
    // The leading space matters: "120 samples drawn" contains "0 samples drawn", but not " 0
    // samples drawn", so a count that merely ends in zero does not fail the test.
    EXPECT_EQ(r.err.find(" 0 samples drawn"), std::string::npos) << r.err;
}

// A layer that cannot be drawn still gets its row, with canBeDrawn false and a reason, and the
// listing still ends with status 0.
TEST_F(ModelLayers, TheListingSaysALayerWithoutCoordinatesCannotBeDrawnAndWhy) {
    // Paint has a texture and no coordinates; Bare has neither (and so no
    // layer rows at all).
    writeFile(file("tex.png"), pngBytes(8, 8));
    writeFile(file("m.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
    // The face is written "1 2 3" without texture indices, so the mesh has no coordinates even
    // though map_Kd gives its material a texture.
    writeFile(file("m.obj"), "mtllib m.mtl\no Sheet\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl Paint\nf 1 2 3\n");
    ProcessResult list = runHost(dir.path(), {"m.obj", "--list"});
    ASSERT_EQ(list.exitStatus, 0) << describe(list);
    std::vector<nlohmann::json> rows = layerRowsOf(list.out, "Sheet");
    ASSERT_EQ(rows.size(), 1u) << list.out;
    EXPECT_EQ(rows[0]["polygonsWithUvs"], 0);
    EXPECT_EQ(rows[0]["canBeDrawn"], false);
    EXPECT_EQ(rows[0]["reason"],
              "the surface \"Paint\" of \"Sheet\" has no texture coordinates in the UV map "
              "\"UVMap\" that its layer reads");
}

// One library text is used in two places to show that drive-relative texture paths start from the
// model's folder, not from the library's. For model/sub/c.mtl, "\maps\inner.png" must still mean
// model/maps/inner.png, and "\..\maps\outer.png" means maps/outer.png, one level above model.
TEST_F(ModelLayers, PathsAreReadAsWindowsExportersMeanThemAndConfineFilesKeepsToTheFolder) {
    // m.obj names its library with backslashes, out of its folder; c.obj
    // one inside it. Both libraries name textures relative to the drive:
    // Inner in the model's folder, Outer beside it.
    for (const char *folder : {"model", "model/maps", "model/sub", "mats", "maps"})
        ASSERT_EQ(::mkdir(file(folder).c_str(), 0755), 0) << folder;
    // In the C++ literal each doubled backslash is one backslash in the file that is written.
    const std::string library =
        "newmtl Inner\nmap_Kd \\maps\\inner.png\nnewmtl Outer\nmap_Kd \\..\\maps\\outer.png\n";
    writeFile(file("mats/m.mtl"), library);
    writeFile(file("model/sub/c.mtl"), library);
    // The two pictures differ in width, 13 and 19, so the width in the listing tells which file
    // was really read.
    writeFile(file("model/maps/inner.png"), pngBytes(13, 7));
    writeFile(file("maps/outer.png"), pngBytes(19, 11));
    // Both materials get a face, Inner first, so the listing has two layer rows in that order, and
    // the widths can be compared as a pair.
    const std::string faces = "o Sheet\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\n"
                              "usemtl Inner\nf 1/1 2/2 3/3\nusemtl Outer\nf 1/1 3/3 2/2\n";
    writeFile(file("model/m.obj"), "mtllib ..\\mats\\m.mtl\n" + faces);
    writeFile(file("model/c.obj"), "mtllib sub\\c.mtl\n" + faces);

    const struct {
        const char *scene;
        bool confined;
        // The confined m.obj loses both images because its library itself lies outside the model's
        // folder. The confined c.obj may read its library and so loses just the outer texture.
        int innerWidth, outerWidth; // 0: the layer has no image
        const char *warning;        // "" for none
    } cases[] = {
        {"model/m.obj", false, 13, 19, ""},
        {"model/c.obj", false, 13, 19, ""},
        {"model/c.obj", true, 13, 0,
         "texture '\\..\\maps\\outer.png' is refused: it leaves the model's folder"},
        {"model/m.obj", true, 0, 0,
         "material library '..\\mats\\m.mtl' is refused: it leaves the model's folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + (c.confined ? " confined" : ""));
        std::vector<std::string> args = {c.scene, "--list"};
        if (c.confined) args.emplace_back("--confine-files");
        ProcessResult list = runHost(dir.path(), args);
        // A refused path is a warning and not a failure: the listing must still end with status 0
        // when files are confined.
        ASSERT_EQ(list.exitStatus, 0) << describe(list);
        // An empty text is found at position 0 of any string, so searching for it would check
        // nothing. Cases without a warning therefore check that the word does not appear at all.
        if (*c.warning == '\0')
            EXPECT_EQ(list.err.find("warning"), std::string::npos) << list.err;
        else
            EXPECT_NE(list.err.find(c.warning), std::string::npos) << list.err;
        // A row whose image is null counts as width 0. Since the whole vectors are compared, a
        // missing row fails the test too: a refused texture must leave its row in the listing.
        std::vector<int> widths;
        for (const nlohmann::json &row : layerRowsOf(list.out, "Sheet"))
            widths.push_back(row["image"].is_null() ? 0 : row["image"]["width"].get<int>());
        EXPECT_EQ(widths, (std::vector<int>{c.innerWidth, c.outerWidth})) << list.out;
    }
}

// The same model is drawn at two sizes. Across, 0.5 and 0.501 land at 32 and 32.064 in an image 64
// wide, which is the same pixel, but at 1024 and 1026.048 in one 2048 wide. So the smaller run
// must end with 4 and the larger with 0.
TEST_F(ModelLayers, CoordinatesThatAllFallOnOnePixelEndWithAWarningAndStatus4) {
    // The triangle's coordinates spread 0.001: within one pixel of 64 x 64,
    // over two of 2048 x 2048.
    writeFile(file("tex.png"), pngBytes(8, 8));
    writeFile(file("m.mtl"), "newmtl Skin\nmap_Kd tex.png\n");
    writeFile(file("m.obj"), "mtllib m.mtl\no Body\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                             "vt 0.5 0.5\nvt 0.501 0.5\nvt 0.5 0.501\nusemtl Skin\nf 1/1 2/2 3/3\n");
    // This sentence is expected in three places: after "warning: " on standard error, bare in the
    // report's warnings, and at the end of the report's reason.
    const std::string why =
        "the texture coordinates of the surface \"Skin\" of \"Body\" all fall on one pixel "
        "of the 64 x 64 image: its template shows none of its polygons";
    const struct {
        const char *size;
        int exitStatus;
    } cases[] = {{"64", 4}, {"2048", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // One report per size, report64.json and report2048.json, so that the second case cannot
        // read what the first one left.
        const std::string report = file(std::string("report") + c.size + ".json");
        ProcessResult r =
            runHost(dir.path(), {"m.obj", "--layer", "Skin/Color/UVMap: tex.png", "--width", c.size,
                                 "--height", c.size, "--save-as", "out.png", "--report", report});
        EXPECT_EQ(r.exitStatus, c.exitStatus) << describe(r);
        // The report has to be written for status 4 as well, and to carry the same status as the
        // process.
        const nlohmann::json run = nlohmann::json::parse(readText(report))["runs"][0];
        EXPECT_EQ(run["status"], c.exitStatus);
        EXPECT_GT(run["samples"].get<long long>(), 0) << "the edges were drawn, on one pixel";
        // The large image must be free of warnings; the checks after this block are for the
        // collapsed case alone.
        if (c.exitStatus == 0) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_NE(r.err.find("warning: " + why), std::string::npos) << r.err;
        EXPECT_EQ(run["warnings"], nlohmann::json::array({why}));
        EXPECT_EQ(run["reason"], "nothing but one pixel was drawn in out.png: " + why);
    }
}

// Goes from what the listing says without projections, through a draw that finds nothing, to
// listing and drawing with two projections added. The Collada quad shows that projection layers
// join UV layers rather than replace them.
TEST_F(ModelLayers, AModelWithoutUvsGetsProjectionLayersToDrawAndTheListingSaysWhatItHas) {
    // A box 2 wide, 4 high and 1 deep, without coordinates, as OBJ and as
    // Collada (whose layers come from the importer's reply).
    writeFile(file("grid.png"), pngBytes(16, 8));
    // Four of the box's six sides are given, the ones at y 0 and y 4 being left open, hence
    // "polygons": 4 below. No usemtl is written, and the listing calls the surface Default.
    writeFile(file("box.obj"), "o Box\nv -1 0 0\nv 1 0 0\nv 1 4 0\nv -1 4 0\nv -1 0 1\nv 1 0 1\nv 1 4 1\n"
                               "v -1 4 1\nf 1 2 3 4\nf 5 6 7 8\nf 1 5 8 4\nf 2 6 7 3\n");
    writeFile(file("quad.dae"), kQuadDaeSet1);
    writeFile(file("tex.png"), pngBytes(8, 8));

    ProcessResult bare = runHost(dir.path(), {"box.obj", "--list"});
    ASSERT_EQ(bare.exitStatus, 0) << describe(bare);
    const nlohmann::json box = nlohmann::json::parse(bare.out)["objects"][0];
    EXPECT_EQ(box["rows"], nlohmann::json::array());
    EXPECT_EQ(box["noRowsReason"], "no texture coordinates and no projection layer: try --add-projection");
    // The whole value is compared, so an added or missing key fails the test. Numbers compare by
    // value in nlohmann::json: 4 equals 4.0.
    EXPECT_EQ(box["surfaces"], nlohmann::json::parse(R"([{"name": "Default", "polygons": 4,
        "boundingBox": {"min": [-1, 0, 0], "max": [1, 4, 1]}, "uvSets": []}])"));
    // A JSON scene names its own layers: no hint at an option it refuses.
    writeFile(file("scene.json"), R"({"items": [{"type": "object", "name": "Tri", "mesh": {
        "points": [[0, 0, 0], [1, 0, 0], [1, 1, 0]], "polygons": [{"surface": "S", "vertices": [0, 1, 2]}]},
        "surfaces": [{"name": "S"}]}, {"type": "object", "name": "Empty"}]})");
    ProcessResult json = runHost(dir.path(), {"scene.json", "--list"});
    ASSERT_EQ(json.exitStatus, 0) << describe(json);
    const nlohmann::json objects = nlohmann::json::parse(json.out)["objects"];
    EXPECT_EQ(objects[0]["noRowsReason"], "no texture coordinates and no projection layer");
    // Having no polygons is reported ahead of having no coordinates, though both are true of
    // Empty.
    EXPECT_EQ(objects[1]["noRowsReason"], "no polygons");
    EXPECT_EQ(objects[1]["surfaces"], nlohmann::json::array());

    // Run without --layer and without a projection, so the host has to look for something to draw
    // by itself and finds nothing.
    ProcessResult none =
        runHost(dir.path(), {"box.obj", "--width", "64", "--height", "64", "--save-as", "x.png"});
    EXPECT_EQ(none.exitStatus, 4) << describe(none); // nothing to draw
    EXPECT_NE(none.err.find("No image-mapped surfaces found"), std::string::npos) << none.err;

    const struct {
        const char *scene, *object;
        // UV layers come first, then the projections in the order of their options. A projection
        // without an image reads "(none)".
        std::vector<std::string> rows; // the layer rows' texts
        const char *layer;             // the one drawn
    } cases[] = {
        {"box.obj", "Box", {"Planar: (none)", "Cylindrical: grid.png"}, "Cylindrical: grid.png"},
        {"box.obj", "Box", {"Planar: (none)", "Cylindrical: grid.png"}, "Planar: (none)"},
        {"quad.dae", "Quad", {"UVMap: tex.png", "Planar: (none)", "Cylindrical: grid.png"}, "Planar: (none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + c.layer);
        // Both options go to the listing and to the draw: the layer named by --layer exists only
        // in a run that adds its projection.
        const std::vector<std::string> projections = {"--add-projection", "Planar", "--add-projection",
                                                      "Cylindrical,axis=y,image=grid.png"};
        std::vector<std::string> args = {c.scene, "--list"};
        args.insert(args.end(), projections.begin(), projections.end());
        ProcessResult list = runHost(dir.path(), args);
        ASSERT_EQ(list.exitStatus, 0) << describe(list);
        std::vector<std::string> texts;
        for (const nlohmann::json &row : layerRowsOf(list.out, c.object)) {
            texts.push_back(row["text"]);
            EXPECT_EQ(row["canBeDrawn"], true) << row;
        }
        EXPECT_EQ(texts, c.rows);
        // The reason must be absent, not empty, once an object has rows; count gives 0 for a
        // missing key.
        EXPECT_EQ(nlohmann::json::parse(list.out)["objects"][0].count("noRowsReason"), 0u);

        args = drawArgs(c.scene, c.layer, "out.png");
        args.insert(args.end(), projections.begin(), projections.end());
        ProcessResult r = runHost(dir.path(), args);
        // Cases save over the same out.png, so this has to stop the test before the image is read;
        // otherwise the picture of an earlier case could be taken for this one's.
        ASSERT_EQ(r.exitStatus, 0) << describe(r);
        const SavedImage image = readSavedImage(file("out.png"));
        // Counts pure black pixels. The image is 64 x 64, so needing more than 64 means that one
        // straight line a pixel thick, along a row or column, is not enough.
        int edges = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                edges += image.at(x, y) == tavo::testing::Rgb{0, 0, 0};
        EXPECT_GT(edges, 64) << "the projection's outline";
    }
}

// Each case is a draw of a Planar layer into out.png with one bad projection option added, checked
// for its status, its message and the absence of the image.
TEST_F(ModelLayers, BadProjectionsAreRefusedNamingTheOptionAndNothingIsSaved) {
    writeFile(file("box.obj"), "o Box\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    writeFile(file("scene.json"), R"({"items": [{"type": "object", "name": "Box"}]})");
    // This file exists but does not decode, while gone.png is never written, so reading and
    // decoding fail separately, each with its own message.
    writeFile(file("bad.png"), "not a png");
    // A bad option is a usage error; an image that cannot be read is bad input.
    const struct {
        const char *scene, *projection, *message;
        // Cases that leave the status out get 1 from this initializer; the two image cases give 5.
        int status = 1;
    } cases[] = {
        {"box.obj", "Conical",
         "--add-projection \"Conical\": the projection is Planar, Cylindrical, Spherical or "
         "Cubic"},
        {"box.obj", "Planar,axis=w",
         "--add-projection \"Planar,axis=w\": \"axis=w\" is neither axis=x, axis=y, "
         "axis=z nor image=FILE"},
        {"box.obj", "Planar,image=", "--add-projection \"Planar,image=\": image= needs a file name"},
        {"box.obj", "Planar,image=gone.png", "--add-projection: image gone.png cannot be read: No such file",
         5},
        {"box.obj", "Cubic,image=bad.png", "--add-projection: image bad.png cannot be decoded", 5},
        {"scene.json", "Planar",
         "--add-projection is for model files: the JSON scene scene.json names its own "
         "layers"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.projection);
        std::vector<std::string> args = drawArgs(c.scene, "Planar: (none)", "out.png");
        args.insert(args.end(), {"--add-projection", c.projection});
        ProcessResult r = runHost(dir.path(), args);
        EXPECT_EQ(r.exitStatus, c.status) << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        struct stat st;
        // A nonzero result of stat means that out.png is not there. The folder is shared by the
        // cases, so an image saved by one would also fail those after it; the first failure is the
        // one to look at.
        EXPECT_NE(::stat(file("out.png").c_str(), &st), 0) << "nothing saved";
    }
}
