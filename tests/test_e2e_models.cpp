// End-to-end runs of tavo-host on model files that the tests write, and on
// the bundled examples: what is drawn from OBJ and glTF UVs, and how broken
// or hostile files end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <png.h>
#include <tiffio.h>

#include "base/base.h"
#include "files/files.h"
#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/model_fixtures.h"
#include "support/host/raw_images.h"
#include "support/host/run_process.h"

using tavo::testing::GltfBuilder;
using tavo::testing::pngBytes;
using tavo::testing::readSavedImage;
using tavo::testing::SavedImage;
using tavo::testing::TempDir;
using tavo::testing::writeFile;
using testing_support::ProcessResult;

namespace {

// The canvas of every drawing here is 101 x 101, so that u = k / 100 lands
// in column k and v = k / 100 in row 100 - k.
constexpr int kSize = 101;

// Puts the program and its module in front of the caller's arguments, so callers pass the scene
// first and then its options. The list is taken by value, so the insertion leaves a caller's own
// vector as it was and it can be used again. Relative names among the arguments are looked up from
// workDir.
ProcessResult runHost(const std::string &workDir, std::vector<std::string> args) {
    args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH});
    return testing_support::runProcess(args, workDir, 60);
}

// The size is fixed to kSize because the pixel helpers below turn UVs into columns and rows with
// the number 100. The out name goes last, and callers may append further options behind it.
std::vector<std::string> drawArgs(const std::string &scene, const std::string &layer,
                                  const std::string &out) {
    return {
        scene,       "--layer", layer, "--width", std::to_string(kSize), "--height", std::to_string(kSize),
        "--save-as", out};
}

// Streamed into failed checks, so that an unexpected status shows up together with what the host
// itself wrote to standard error.
std::string describe(const ProcessResult &r) {
    return "exit " + std::to_string(r.exitStatus) + ", signal " + std::to_string(r.signal) + "\nstderr:\n" +
           r.err;
}

// Counts line ends, not lines: "a\nb" gives 1 and "a" gives 0. A check for exactly 1 therefore
// also requires the single message to end with a line break.
size_t lineCount(const std::string &text) {
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// Matches pure black exactly, so a pixel that is only nearly black does not count. A drawing
// checked this way needs a background other than black, or the empty areas would count as edges
// too.
bool isEdge(const SavedImage &image, int x, int y) {
    return image.at(x, y) == tavo::testing::Rgb{0, 0, 0};
}

// Edge pixels of the column at u from v0 to v1 (exclusive of the ends). An
// edge's samples are spaced by the step rule, so a few rows between them may
// stay empty: a drawn edge of 29 rows shows 20 or more.
int edgeRunInColumn(const SavedImage &image, int u, int v0, int v1) {
    // Leaving out both ends keeps the corner pixels out of the count, where the quad's horizontal
    // edges cross this column. With v0 = 10 and v1 = 40 the loop visits v = 11 to 39, which are
    // rows 89 up to 61, 29 pixels in all.
    int n = 0;
    // The 100 here is kSize - 1: rows count downward from the top while v counts upward. Changing
    // kSize means changing this and edgesInBox as well.
    for (int v = v0 + 1; v < v1; ++v)
        n += isEdge(image, u, 100 - v);
    return n;
}

int edgesInBox(const SavedImage &image, int u0, int u1, int v0, int v1) {
    // Unlike edgeRunInColumn, this includes all four bounds: a box from 45 to 55 both ways looks
    // at 11 x 11 = 121 pixels.
    int n = 0;
    for (int u = u0; u <= u1; ++u)
        for (int v = v0; v <= v1; ++v)
            n += isEdge(image, u, 100 - v);
    return n;
}

// Two quads, A with UVs from 0.1 to 0.4 and B from 0.6 to 0.9 in both u and
// v. When shared is set, B shares A's right edge in space, so its two
// corners there hold their own UVs (a seam).
std::string twoQuadsObj(bool shared, const char *materialA, const char *materialB) {
    // OBJ indices start at 1. Quad A is the square of points 1 to 4 with vt 1 to 4. Points 5 and 6
    // lie at x = 2, points 7 and 8 at x = 3, and B uses vt 5 to 8 in either form.
    std::string obj = "mtllib m.mtl\no Sheet\n"
                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nv 3 0 0\nv 3 1 0\n"
                      "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\n"
                      "vt 0.6 0.6\nvt 0.9 0.6\nvt 0.9 0.9\nvt 0.6 0.9\n";
    // A usemtl line stands before each face even when both names are equal, so the same text
    // yields one material or two depending only on the arguments.
    obj += std::string("usemtl ") + materialA + "\nf 1/1 2/2 3/3 4/4\n";
    obj += std::string("usemtl ") + materialB + "\n";
    // Shared, B spans points 2, 5, 6 and 3, so point 2 is (0.4, 0.1) in A but (0.6, 0.6) in B.
    // Otherwise B starts from points 7 and 8 and has no point in common with A, which lets a
    // format with one UV per point describe the same sheet.
    obj += shared ? "f 2/5 5/6 6/7 3/8\n" : "f 7/5 5/6 6/7 8/8\n";
    return obj;
}

// The Width and Height fields of a --print-panel document.
std::pair<int, int> panelSize(const std::string &printed) {
    // A label that is not found leaves its -1, which matches no real image size, so a comparison
    // fails instead of passing by accident.
    int width = -1, height = -1;
    // The document is const, and on a const value nlohmann's operator[] requires the key to exist;
    // it does not add a missing one. The text therefore has to be a panel document with
    // "controls".
    const nlohmann::json panel = testing_support::parseChecked(printed, "panel");
    for (const auto &control : panel["controls"]) {
        if (control["label"] == "Width") width = control["value"];
        if (control["label"] == "Height") height = control["value"];
    }
    return {width, height};
}

std::vector<std::string> treeRows(const std::string &printed) {
    // Gives the texts in document order as one flat list. The depth of a row is lost, so expected
    // lists spell out object, surface, channel and layer one after another, and a name such as
    // "Color" repeats under each surface.
    std::vector<std::string> rows;
    const nlohmann::json panel = testing_support::parseChecked(printed, "panel");
    for (const auto &row : panel["tree"])
        rows.push_back(row["text"]);
    return rows;
}

// The two quads of twoQuadsObj(false, ...) as an ASCII PLY, its texture
// named the way PLY files name one.
const char *kTwoQuadsPly = "ply\nformat ascii 1.0\ncomment TextureFile tex.png\n"
                           "element vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
                           "property float s\nproperty float t\n"
                           "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                           "0 0 0 0.1 0.1\n1 0 0 0.4 0.1\n1 1 0 0.4 0.4\n0 1 0 0.1 0.4\n"
                           "3 0 0 0.6 0.6\n2 0 0 0.9 0.6\n2 1 0 0.9 0.9\n3 1 0 0.6 0.9\n"
                           "4 0 1 2 3\n4 4 5 6 7\n";

// googletest builds a new fixture object for each test, so each test starts with an empty folder
// of its own. The runs mostly use that folder as their working directory, which is why the
// commands can name files without a path.
class ModelRuns : public ::testing::Test {
  protected:
    TempDir dir;
    // Needed for whatever the test itself reads or writes, since the test process does not run in
    // that folder; the host is mostly given the bare name.
    std::string file(const std::string &name) const { return dir.file(name); }

    // One bad input of a table: the files it writes (beside tex.png), the
    // command, its exit status and a part of standard error.
    struct BadInput {
        // Used only to label failures, so it should say which row of the table broke.
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        int exitStatus;
        // Looked for anywhere in standard error, so a row can leave out parts that vary between
        // runs, such as the path of a temporary folder.
        std::string stderrPart;
    };
    // Each row in a folder of its own.
    static void expectEach(const std::vector<BadInput> &cases) {
        // The checks inside are EXPECTs, so one failing row does not hide the results of the rows
        // after it.
        for (const auto &c : cases) {
            // Created inside the loop so that nothing is left over from the row before. A row
            // about a missing m.mtl, for example, must not find the library that another row
            // wrote.
            TempDir work;
            // Present for each row, so that a library naming tex.png does not add a warning about
            // a missing image. It is written before the row's own files, so a row can replace it.
            writeFile(work.file("tex.png"), pngBytes(4, 4));
            for (const auto &f : c.files)
                writeFile(work.file(f.first), f.second);
            ProcessResult r = runHost(work.path(), c.args);
            // Checked apart from the exit status so that a host killed by a signal is reported as
            // that, not merely as a wrong number.
            EXPECT_EQ(r.signal, 0) << c.name << describe(r);
            EXPECT_FALSE(r.timedOut) << c.name;
            EXPECT_EQ(r.exitStatus, c.exitStatus) << c.name << describe(r);
            EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << c.name << describe(r);
            // Names from the files are shown escaped: nothing reaches the
            // terminal as a command, and no message runs onto a second line.
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name << describe(r);
            // One row uses a name that contains a line break followed by this text. If the name
            // were printed raw, its second half would look like a message of the host's own.
            // Escaped, the break is a backslash and an n, so the search for a real line break
            // finds nothing.
            EXPECT_EQ(r.err.find("\ntavo-host: all is well"), std::string::npos) << c.name << describe(r);
            if (c.exitStatus == 1) {
                EXPECT_EQ(lineCount(r.err), 1u) << c.name << ": one message\n" << r.err;
            }
        }
    }
};

} // namespace

TEST_F(ModelRuns, ObjSeamIsDrawnOnBothSidesFromThePolygonsOwnValues) {
    // The quads touch in space along points 2 and 3, yet that one line lies at u = 0.4 for A and
    // at u = 0.6 for B. It has to appear twice in the drawing, once in each column checked below.
    writeFile(file("m.obj"), twoQuadsObj(true, "Paint", "Paint"));
    writeFile(file("m.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
    writeFile(file("tex.png"), pngBytes(16, 16));
    ProcessResult r = runHost(dir.path(), drawArgs("m.obj", "Paint/Color/UVMap: tex.png", "out.png"));
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    SavedImage image = readSavedImage(file("out.png"));
    // The column and row arithmetic of the pixel helpers holds only at this size, so the test
    // stops here if the size is wrong.
    ASSERT_EQ(image.width, kSize);
    EXPECT_GE(edgeRunInColumn(image, 40, 10, 40), 20) << "A's edge at the seam, from the points' values";
    EXPECT_GE(edgeRunInColumn(image, 60, 60, 90), 20) << "B's edge at the seam, from its own corner values";
    // Catches corners that take the wrong quad's values. If B used A's (0.4, 0.4) for point 3, its
    // top edge would run from (0.9, 0.9) straight through (0.5, 0.5), the middle of this box.
    EXPECT_EQ(edgesInBox(image, 45, 55, 45, 55), 0) << "nothing between the islands";
}

TEST_F(ModelRuns, TwoMaterialsGiveTwoSurfacesAndOnlyTheChosenOneIsDrawn) {
    writeFile(file("m.obj"), twoQuadsObj(false, "Red", "Blue"));
    writeFile(file("m.mtl"), "newmtl Red\nmap_Kd tex.png\nnewmtl Blue\nmap_Kd tex.png\n");
    writeFile(file("tex.png"), pngBytes(16, 16));

    ProcessResult panel = runHost(dir.path(), {"m.obj", "--print-panel", "--cancel"});
    // Runs that end in --cancel are expected to exit with 3 throughout these tests, so 0 would be
    // a failure here even though the panel was printed.
    ASSERT_EQ(panel.exitStatus, 3) << describe(panel);
    std::vector<std::string> rows;
    const nlohmann::json printed = testing_support::parseChecked(panel.out, "panel");
    for (const auto &row : printed["tree"])
        rows.push_back(row["text"]);
    // Both materials sit under the one object of the file, in the order their faces come. The
    // layer names are equal, so only the surface in front of them tells the two apart.
    EXPECT_EQ(rows, (std::vector<std::string>{"Sheet", "Red", "Color", "UVMap: tex.png", "Blue", "Color",
                                              "UVMap: tex.png"}));

    // Column 40 is A's right edge and column 60 is B's left edge. Each row names the edge that
    // must be there and the one that must not, and the second row is the first with the two
    // swapped.
    const struct {
        const char *surface;
        int drawnU, drawnV0, drawnV1; // an edge of this surface's quad
        int otherU, otherV0, otherV1; // an edge of the other's
    } cases[] = {{"Red", 40, 10, 40, 60, 60, 90}, {"Blue", 60, 60, 90, 40, 10, 40}};
    for (const auto &c : cases) {
        ProcessResult r =
            runHost(dir.path(), drawArgs("m.obj", std::string(c.surface) + "/Color/UVMap: tex.png",
                                         std::string(c.surface) + ".png"));
        ASSERT_EQ(r.exitStatus, 0) << describe(r);
        SavedImage image = readSavedImage(file(std::string(c.surface) + ".png"));
        // The two checks need each other: a blank image would pass the second one, and an image
        // with both surfaces would pass the first.
        EXPECT_GE(edgeRunInColumn(image, c.drawnU, c.drawnV0, c.drawnV1), 20) << c.surface;
        EXPECT_EQ(edgeRunInColumn(image, c.otherU, c.otherV0, c.otherV1), 0) << c.surface;
    }
}

TEST_F(ModelRuns, SurfacesWithoutTexturesGetATemplateLayerPerUvSetThatDraws) {
    // Quad A (UVs 0.1 to 0.4) and quad B (0.6 to 0.9), as in twoQuadsObj.
    const std::string quads = "o Sheet\n"
                              "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nv 3 0 0\nv 3 1 0\n"
                              "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\n"
                              "vt 0.6 0.6\nvt 0.9 0.6\nvt 0.9 0.9\nvt 0.6 0.9\n";
    GltfBuilder glb;
    // The second UV number is stored as 1 - v, so 0.9 and 0.6 in the file become 0.1 and 0.4 and
    // the quad lands where A does. The -1 in place of a texture index gives the material no
    // texture.
    int mesh = glb.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3},
                        {{0.1f, 0.9f, 0.4f, 0.9f, 0.4f, 0.6f, 0.1f, 0.6f}}, glb.material("Paint", -1));
    glb.scene({glb.node({{"name", "Quad"}, {"mesh", mesh}})});
    const std::vector<uint8_t> glbBytes = glb.glb();

    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string scene;
        // The order matters. In the first case the face without a usemtl comes first in the file,
        // but its surface "Default" is listed after "Blue".
        std::vector<std::string> rows;
        std::string layer;
        // Column 40 is quad A's right edge. The GLB case uses column 10, the left edge of the same
        // square.
        int drawnU, drawnV0, drawnV1; // an edge of the drawn quad
        bool otherQuad;               // whether quad B must stay empty
    } cases[] = {
        {"OBJ without MTL: a usemtl name and the polygons without one",
         {{"m.obj", quads + "f 1/1 2/2 3/3 4/4\nusemtl Blue\nf 7/5 5/6 6/7 8/8\n"}},
         "m.obj",
         {"Sheet", "Blue", "Color", "UVMap: (none)", "Default", "Color", "UVMap: (none)"},
         "Default/Color/UVMap: (none)",
         40,
         10,
         40,
         true},
        {"MTL without map_Kd beside a textured material, which stays as it was",
         {{"m.obj",
           "mtllib m.mtl\n" + quads + "usemtl Red\nf 1/1 2/2 3/3 4/4\nusemtl Blue\nf 7/5 5/6 6/7 8/8\n"},
          {"m.mtl", "newmtl Red\nKd 1 0 0\nnewmtl Blue\nmap_Kd tex.png\n"}},
         "m.obj",
         {"Sheet", "Red", "Color", "UVMap: (none)", "Blue", "Color", "UVMap: tex.png"},
         "Red/Color/UVMap: (none)",
         40,
         10,
         40,
         true},
        {"GLB without textures",
         {{"q.glb", std::string(glbBytes.begin(), glbBytes.end())}},
         "q.glb",
         {"Quad", "Paint", "Color", "UVMap: (none)"},
         "Paint/Color/UVMap: (none)",
         10,
         10,
         40,
         false},
    };
    for (const auto &c : cases) {
        TempDir work;
        // The second case needs this image for its Blue material. In the other two cases it lies
        // beside a model that does not name it, and the layer must still read (none).
        writeFile(work.file("tex.png"), pngBytes(16, 16));
        for (const auto &f : c.files)
            writeFile(work.file(f.first), f.second);
        ProcessResult panel = runHost(work.path(), {c.scene, "--print-panel", "--cancel"});
        // ASSERT ends the whole test and not just this case, since the rows and the drawing cannot
        // be judged without a panel.
        ASSERT_EQ(panel.exitStatus, 3) << c.name << describe(panel);
        EXPECT_EQ(treeRows(panel.out), c.rows) << c.name;

        ProcessResult r = runHost(work.path(), drawArgs(c.scene, c.layer, "out.png"));
        ASSERT_EQ(r.exitStatus, 0) << c.name << describe(r);
        SavedImage image = readSavedImage(work.file("out.png"));
        EXPECT_GE(edgeRunInColumn(image, c.drawnU, c.drawnV0, c.drawnV1), 20) << c.name;
        if (c.otherQuad) {
            // The box reaches 5 pixels past B's square of 60 to 90 on each side, so B's outline
            // would be caught even if it were drawn slightly off.
            EXPECT_EQ(edgesInBox(image, 55, 95, 55, 95), 0) << c.name << ": only its own surface";
        }
    }
}

TEST_F(ModelRuns, GltfTextureDrawsTheUvSetItNames) {
    // One quad: set 0 from 0.1 to 0.4, set 1 from 0.6 to 0.9 (host UVs; the
    // file holds v as 1 - v).
    auto flip = [](std::vector<float> uv) {
        // Starts at 1 and steps by 2, so only the v of each pair changes: (0.1, 0.4) becomes (0.1,
        // 0.6).
        for (size_t i = 1; i < uv.size(); i += 2)
            uv[i] = 1 - uv[i];
        return uv;
    };
    // Both passes build the same mesh with both UV sets, and only the material's texCoord differs.
    // Whatever changes between the two drawings therefore comes from that number.
    for (int texCoord : {0, 1}) {
        GltfBuilder b;
        int texture = b.bufferViewTexture(pngBytes(8, 8));
        int material = b.material("Paint", texture, texCoord);
        int mesh = b.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3},
                          {flip({0.1f, 0.1f, 0.4f, 0.1f, 0.4f, 0.4f, 0.1f, 0.4f}),
                           flip({0.6f, 0.6f, 0.9f, 0.6f, 0.9f, 0.9f, 0.6f, 0.9f})},
                          material);
        b.scene({b.node({{"name", "Quad"}, {"mesh", mesh}})});
        // The same model is written as text and as binary. The second pass overwrites both files
        // and out.png.
        writeFile(file("q.gltf"), b.gltfText());
        writeFile(file("q.glb"), b.glb());
        for (const char *scene : {"q.gltf", "q.glb"}) {
            const std::string what = std::string(scene) + " texCoord " + std::to_string(texCoord);
            ProcessResult r = runHost(dir.path(), drawArgs(scene, "Paint/Color/UVMap: image0", "out.png"));
            ASSERT_EQ(r.exitStatus, 0) << what << describe(r);
            SavedImage image = readSavedImage(file("out.png"));
            // Column 10 is the left edge of set 0's square and column 60 that of set 1's. Both are
            // counted in each drawing, so the checks can require the named set and rule out the
            // other.
            int set0 = edgeRunInColumn(image, 10, 10, 40), set1 = edgeRunInColumn(image, 60, 60, 90);
            EXPECT_GE(texCoord == 0 ? set0 : set1, 20) << what;
            EXPECT_EQ(texCoord == 0 ? set1 : set0, 0) << what;
        }
    }
}

TEST_F(ModelRuns, AnEmbeddedImageGivesItsSizeToFromImageMap) {
    GltfBuilder inView;
    // Width and height differ, so a mix-up of the two would show. The second image has another
    // size again, which tells a read of the right image from a read of the first.
    int texture = inView.bufferViewTexture(pngBytes(37, 23));
    int mesh = inView.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}},
                           inView.material("Paint", texture));
    inView.scene({inView.node({{"name", "Tri"}, {"mesh", mesh}})});
    writeFile(file("view.glb"), inView.glb());

    // Copies the finished model, so mesh, material and texture stay the same and only the place of
    // the image bytes changes.
    GltfBuilder inUri = inView;
    // Replaces the whole image entry instead of adding a key, because glTF allows an image either
    // a uri or a bufferView but not both.
    inUri.doc["images"][0] = {{"uri", "data:image/png;base64," + tavo::testing::base64(pngBytes(19, 11))}};
    writeFile(file("uri.gltf"), inUri.gltfText());

    const struct {
        const char *scene;
        int width, height;
    } cases[] = {{"view.glb", 37, 23}, {"uri.gltf", 19, 11}};
    for (const auto &c : cases) {
        // The layer is given by its last part alone, without surface and channel. The panel is
        // only printed, so the size comes from the image and not from a saved drawing.
        ProcessResult r = runHost(dir.path(), {c.scene, "--layer", "UVMap: image0", "--from-image-map",
                                               "--print-panel", "--cancel"});
        ASSERT_EQ(r.exitStatus, 3) << c.scene << describe(r);
        EXPECT_EQ(panelSize(r.out), std::make_pair(c.width, c.height)) << c.scene;
    }
}

TEST_F(ModelRuns, TexturePathsOfRealExportsAreReadAndConfineFilesRefusesThem) {
    // model/m.obj names ../textures/wood.png, an absolute path, and a path of
    // another machine whose file lies in model/textures.
    TempDir abs;
    // The order matters: mkdir creates one level at a time, so "model" has to exist before
    // "model/textures".
    for (const char *folder : {"model", "model/textures", "textures"})
        ASSERT_EQ(::mkdir(file(folder).c_str(), 0755), 0) << folder;
    writeFile(file("textures/wood.png"), pngBytes(37, 23));
    // Lies in a temporary folder of its own, so only the absolute path in the library leads to it.
    // The three images have different sizes, and the size printed later tells which file was
    // really read.
    writeFile(abs.file("metal.png"), pngBytes(13, 7));
    writeFile(file("model/textures/skin.png"), pngBytes(19, 11));
    writeFile(file("model/m.mtl"), "newmtl Wood\nmap_Kd ../textures/wood.png\n"
                                   "newmtl Metal\nmap_Kd " +
                                       abs.file("metal.png") +
                                       "\n"
                                       "newmtl Skin\nmap_Kd C:\\Users\\artist\\skin.png\n");
    // The three faces cover the same triangle with their corners in a different order. What
    // matters is that each has its own material, so the panel lists three surfaces.
    writeFile(file("model/m.obj"), "mtllib m.mtl\no Sheet\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                   "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\n"
                                   "usemtl Wood\nf 1/1 2/2 3/3\nusemtl Metal\nf 1/1 3/3 2/2\n"
                                   "usemtl Skin\nf 2/2 1/1 3/3\n");
    // Names the same wood.png through a glTF uri, so that both readers are held to the same result
    // for a path that climbs out of the model's folder.
    GltfBuilder gltf;
    int mesh = gltf.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}},
                         gltf.material("Wood", gltf.uriTexture("../textures/wood.png")));
    gltf.scene({gltf.node({{"name", "Tri"}, {"mesh", mesh}})});
    writeFile(file("model/t.gltf"), gltf.gltfText());

    // Runs from the folder above the model. The path ../textures/wood.png has to be resolved from
    // model/, where it gives textures/wood.png; from the working directory it would point outside
    // the test's folder.
    ProcessResult panel = runHost(dir.path(), {"model/m.obj", "--print-panel", "--cancel"});
    ASSERT_EQ(panel.exitStatus, 3) << describe(panel);
    EXPECT_EQ(treeRows(panel.out),
              (std::vector<std::string>{"Sheet", "Wood", "Color", "UVMap: wood.png", "Metal", "Color",
                                        "UVMap: metal.png", "Skin", "Color", "UVMap: skin.png"}));
    // An image that could not be read would leave a warning, so its absence shows that all three
    // paths led to a file.
    EXPECT_EQ(panel.err.find("warning"), std::string::npos) << panel.err;

    const struct {
        const char *scene, *layer;
        int width, height;
    } cases[] = {{"model/m.obj", "Wood/Color/UVMap: wood.png", 37, 23},
                 {"model/m.obj", "Metal/Color/UVMap: metal.png", 13, 7},
                 {"model/m.obj", "Skin/Color/UVMap: skin.png", 19, 11},
                 {"model/t.gltf", "Wood/Color/UVMap: wood.png", 37, 23}};
    for (const auto &c : cases) {
        ProcessResult r = runHost(
            dir.path(), {c.scene, "--layer", c.layer, "--from-image-map", "--print-panel", "--cancel"});
        ASSERT_EQ(r.exitStatus, 3) << c.layer << describe(r);
        EXPECT_EQ(panelSize(r.out), std::make_pair(c.width, c.height)) << c.scene << " " << c.layer;
    }

    // Confined, the same files give layers without images, one warning each.
    ProcessResult confined =
        runHost(dir.path(), {"model/m.obj", "--confine-files", "--print-panel", "--cancel"});
    ASSERT_EQ(confined.exitStatus, 3) << describe(confined);
    // Skin is refused although the file found for it before lies inside the model's folder: the
    // name in the library is an absolute path, and that alone decides.
    EXPECT_EQ(treeRows(confined.out),
              (std::vector<std::string>{"Sheet", "Wood", "Color", "UVMap: (none)", "Metal", "Color",
                                        "UVMap: (none)", "Skin", "Color", "UVMap: (none)"}));
    // The metal path begins with a temporary folder whose name varies, so only its end is
    // compared.
    for (const char *part :
         {"'../textures/wood.png' is refused: it leaves the model's folder",
          "metal.png' is refused: it is an absolute path", "skin.png' is refused: it is an absolute path"})
        EXPECT_NE(confined.err.find(part), std::string::npos) << part << "\n" << confined.err;
    // The layer is asked for as (none) because the refused image no longer gives it a name. Status
    // 3 instead of an error shows that the layer itself is still there.
    ProcessResult confinedGltf =
        runHost(dir.path(), {"model/t.gltf", "--confine-files", "--layer", "Wood/Color/UVMap: (none)",
                             "--print-panel", "--cancel"});
    EXPECT_EQ(confinedGltf.exitStatus, 3) << describe(confinedGltf);
    EXPECT_NE(confinedGltf.err.find("is refused: it leaves the model's folder"), std::string::npos)
        << confinedGltf.err;
}

TEST_F(ModelRuns, ATransparentBackgroundIsPngsTrnsColourOrTiffsAlphaAndJpegIsRefusedAtOnce) {
    writeFile(file("m.obj"), twoQuadsObj(false, "Paint", "Paint"));
    writeFile(file("m.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
    writeFile(file("tex.png"), pngBytes(16, 16));
    // Draws the same layer each time with the extra options behind the common ones, so two results
    // differ only by what is passed in extra.
    auto draw = [&](const std::string &out, std::vector<std::string> extra) {
        std::vector<std::string> args = drawArgs("m.obj", "Paint/Color/UVMap: tex.png", out);
        args.insert(args.end(), extra.begin(), extra.end());
        return runHost(dir.path(), args);
    };
    // Both options carry the same colour. The background is painted with it and then marked as
    // clear, so the clear area is just what the template left empty.
    const std::vector<std::string> transparent = {"--background-color", "10,20,30", "--transparent",
                                                  "10,20,30"};

    for (const char *format : {"png", "tif"}) {
        const std::string plain = std::string("plain.") + format, clear = std::string("clear.") + format;
        // The reference drawing: same background but no --transparent. The clear file must hold
        // the same colours pixel for pixel, so it is compared with this one.
        ProcessResult r = draw(plain, {"--format", format, "--background-color", "10,20,30"});
        ASSERT_EQ(r.exitStatus, 0) << format << describe(r);
        std::vector<std::string> args = {"--format", format};
        args.insert(args.end(), transparent.begin(), transparent.end());
        r = draw(clear, args);
        ASSERT_EQ(r.exitStatus, 0) << format << describe(r);
        const SavedImage drawn = readSavedImage(file(plain));
        ASSERT_EQ(drawn.width, kSize);
        // Makes sure that the reference really shows the template; otherwise two empty images
        // could agree and pass.
        ASSERT_GE(edgeRunInColumn(drawn, 40, 10, 40), 20) << format;

        if (std::string(format) == "png") {
            tavo::testing::RawPng png = tavo::testing::readRawPng(file(clear));
            // PNG keeps three channels here. Transparency is a single colour stored beside the
            // pixels, so the samples must equal the reference without any change.
            EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
            ASSERT_TRUE(png.transparent.has_value());
            EXPECT_EQ(*png.transparent, (std::array<uint16_t, 3>{10, 20, 30}));
            EXPECT_EQ(png.samples, drawn.rgb) << "the pixels stay as the module drew them";
            continue;
        }
        tavo::testing::RawTiff tiff = tavo::testing::readRawTiff(file(clear));
        // An ASSERT, because the loop below steps through the samples four at a time.
        ASSERT_EQ(tiff.samplesPerPixel, 4);
        // Unassociated alpha means that the colours are not multiplied by it. That is why a fully
        // clear pixel can still hold 10, 20, 30 and be compared with the reference.
        EXPECT_EQ(tiff.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
        // Three bytes per pixel become four: 101 x 101 = 10201 pixels give 30603 bytes in the
        // reference and 40804 here. Stopping on a mismatch keeps the loop within both arrays.
        ASSERT_EQ(tiff.samples.size(), drawn.rgb.size() / 3 * 4);
        int clearPixels = 0, wrong = 0;
        for (size_t i = 0; i < drawn.rgb.size() / 3; ++i) {
            const uint8_t *colour = &drawn.rgb[i * 3];
            const bool background = colour[0] == 10 && colour[1] == 20 && colour[2] == 30;
            clearPixels += background;
            // Counts a pixel once whether its colour, its alpha or both are off. Alpha has to be 0
            // on the background and 255 everywhere else, with nothing in between.
            wrong += std::memcmp(&tiff.samples[i * 4], colour, 3) != 0 ||
                     tiff.samples[i * 4 + 3] != (background ? 0 : 255);
        }
        EXPECT_EQ(wrong, 0) << "alpha 0 exactly on the background colour, the colour as drawn";
        // Keeps the check above from passing on an image without any background: more than 5100 of
        // the 10201 pixels must be clear.
        EXPECT_GT(clearPixels, kSize * kSize / 2);
    }

    // JPEG cannot hold it: refused before anything is drawn, in any run.
    const std::vector<std::vector<std::string>> refused = {
        {"--format", "jpeg"}, {"--format", "PNG", "--again", "--format", ".JPG"}};
    // In the second list the first run asks for PNG, which could hold the colour, and only the run
    // after --again asks for JPEG. The message has to quote the last format as typed, here ".JPG"
    // with its dot and capitals.
    for (const auto &formats : refused) {
        std::vector<std::string> args = formats;
        args.insert(args.end(), transparent.begin(), transparent.end());
        ProcessResult r = draw("t.jpg", args);
        EXPECT_EQ(r.exitStatus, 1) << describe(r);
        EXPECT_NE(r.err.find("--transparent: --format \"" + formats.back() + "\" picks \"JPEG (.jpg)\""),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        // The run before --again would have saved under this name too, so a missing file shows
        // that the refusal came before any run drew.
        EXPECT_FALSE(tavo::testing::fileExists(file("t.jpg")));
    }
    // Two numbers instead of three: the value is rejected as a colour, whatever the format.
    ProcessResult bad = draw("t.png", {"--transparent", "1,2"});
    EXPECT_EQ(bad.exitStatus, 1) << describe(bad);
    EXPECT_NE(bad.err.find("--transparent \"1,2\": not a colour R,G,B"), std::string::npos) << bad.err;
}

TEST_F(ModelRuns, BrokenOrHostileModelsEndWithTheirMessageAndStatus) {
    const std::string sheet = twoQuadsObj(false, "Paint", "Paint");

    // Its image is an http address, which the host refuses to fetch. The same triangle also serves
    // the rows with an http buffer, a truncated GLB and a corner limit.
    GltfBuilder tri;
    int mesh = tri.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}},
                        tri.material("Paint", tri.uriTexture("http://example.com/t.png")));
    tri.scene({tri.node({{"name", "Tri"}, {"mesh", mesh}})});
    std::vector<uint8_t> glb = tri.glb();
    // The image name contains a real line break followed by text that looks like a message from
    // the host. JSON stores the break escaped, so the file is valid and the break only returns
    // once the name is read.
    GltfBuilder forged;
    int forgedMesh =
        forged.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}},
                    forged.material("Paint", forged.uriTexture("x.png\ntavo-host: all is well")));
    forged.scene({forged.node({{"name", "Tri"}, {"mesh", forgedMesh}})});

    // Unreadable or invalid models end with 5, a model without faces with 4, an exceeded limit
    // with 8, and a refused image leaves status 0 with a layer named (none). The limits sit just
    // below the need: 7 against the two quads' 8 corners, 2 against a triangle's 3. 4294967297 is
    // 2^32 + 1, which cut to 32 bits would become the valid index 1. The oversized PLY gets 1 MiB
    // of spaces after its first line, so its contents push it past the limit.
    expectEach({
        {"bad vertex index",
         {{"m.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n"}},
         {"m.obj"},
         5,
         "tavo-host: m.obj: face 1 (line 3): names vertex 9, but the file has 2 vertices"},
        {"index beyond 32 bits",
         {{"m.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4294967297\n"}},
         {"m.obj"},
         5,
         "tavo-host: m.obj: face 1 (line 4): vertex index 4294967297 does not fit in 32 bits"},
        {"texture index 0",
         {{"m.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 1/1 2/0 3/1\n"}},
         {"m.obj"},
         5,
         "tavo-host: m.obj: face 1 (line 5): corner 2 has no valid texture coordinate index"},
        {"no faces", {{"m.obj", "v 0 0 0\n"}}, {"m.obj"}, 4, "tavo-host: m.obj: the model has no faces"},
        {"OBJ beyond --max-mesh-corners",
         {{"m.obj", sheet}, {"m.mtl", "newmtl Paint\nmap_Kd tex.png\n"}},
         {"m.obj", "--max-mesh-corners", "7"},
         8,
         "tavo-host: m.obj: the faces have more than 7 corners, the most the host reads "
         "(--max-mesh-corners)"},
        {"glTF beyond --max-mesh-corners",
         {{"t.glb", std::string(glb.begin(), glb.end())}},
         {"t.glb", "--max-mesh-corners", "2"},
         8,
         "tavo-host: t.glb: more than 2 corners, the most the host reads (--max-mesh-corners)"},
        {"PLY beyond --max-mesh-corners",
         {{"m.ply", kTwoQuadsPly}},
         {"m.ply", "--max-mesh-corners", "7"},
         8,
         "tavo-host: m.ply: the faces have more than 7 corners, the most the host reads "
         "(--max-mesh-corners)"},
        {"PLY beyond --max-file-mib",
         {{"m.ply", std::string(kTwoQuadsPly).insert(4, std::string(size_t(1) << 20, ' '))}},
         {"m.ply", "--max-file-mib", "1"},
         8,
         "tavo-host: m.ply: cannot read: larger than 1 MiB, the most the reader takes (--max-file-mib)"},
        {"not a model file", {{"m.stl", "solid"}}, {"m.stl"}, 5, "m.stl"},
        {"http image",
         {{"t.gltf", tri.gltfText()}},
         {"t.gltf", "--layer", "UVMap: (none)", "--save-as", "out.png"},
         0,
         "'http://example.com/t.png' is refused: only data: URIs are read"},
        {"http buffer",
         {{"t.gltf", tri.gltfText("http://example.com/t.bin")}},
         {"t.gltf"},
         5,
         "tavo-host: t.gltf: buffer 0 ('http://example.com/t.bin') is refused: only data: URIs are read"},
        {"truncated GLB",
         {{"t.glb", std::string(glb.begin(), glb.begin() + long(glb.size() / 2))}},
         {"t.glb"},
         5,
         "tavo-host: t.glb: truncated GLB"},
        {"bad JSON", {{"t.gltf", "{\"asset\": "}}, {"t.gltf"}, 5, "tavo-host: t.gltf: not valid glTF JSON"},
        {"glTF 1.0",
         {{"t.gltf", "{\"asset\": {\"version\": \"1.0\"}}"}},
         {"t.gltf"},
         5,
         "tavo-host: t.gltf: glTF version \"1.0\"; only glTF 2.0 is read"},
        {"image URI with a line break",
         {{"t.gltf", forged.gltfText()}},
         {"t.gltf", "--layer", "UVMap: (none)", "--save-as", "out.png"},
         0,
         "x.png\\ntavo-host: all is well"},
    });
}

// The MTL libraries an OBJ names: a library or texture that cannot be had
// only warns, and its layer has no image.
TEST_F(ModelRuns, BrokenOrHostileMaterialFilesWarnWithTheirMessageAndStatus) {
    // The image really exists here, so a refusal in the confined rows cannot be mistaken for a
    // file that was not found.
    TempDir outside;
    writeFile(outside.file("secret.png"), pngBytes(4, 4));
    const std::string sheet = twoQuadsObj(false, "Paint", "Paint");
    // Both command lists pick the layer by the name (none). With an image the layer would carry
    // the image's name, so status 0 also shows that it was kept without one.
    const std::vector<std::string> confined = {
        "m.obj", "--confine-files", "--layer", "Paint/Color/UVMap: (none)", "--save-as", "out.png"};
    const std::vector<std::string> none = {"m.obj", "--layer", "Paint/Color/UVMap: (none)", "--save-as",
                                           "out.png"};
    // The first row only opens the model and is expected to end with 3; the others save a drawing
    // and end with 0 despite the warning. The missing texture row puts an option with an extreme
    // exponent before the file name: the number has to be passed over, and the warning must still
    // name gone.png alone.
    expectEach({
        {"missing MTL",
         {{"m.obj", sheet}},
         {"m.obj"},
         3,
         "warning: m.obj: material library 'm.mtl' cannot be read: No such file or directory"},
        {"MTL without materials",
         {{"m.obj", sheet}, {"m.mtl", "# nothing\nmap_Kd tex.png\n"}},
         none,
         0,
         "warning: m.obj: material library 'm.mtl' defines no materials"},
        {"texture leaves the folder",
         {{"m.obj", sheet},
          {"m.mtl", "newmtl Paint\nmap_Kd ../" + tavo::baseName(outside.path()) + "/secret.png\n"}},
         confined,
         0,
         "is refused: it leaves the model's folder; its layer has no image"},
        {"absolute texture path",
         {{"m.obj", sheet}, {"m.mtl", "newmtl Paint\nmap_Kd " + outside.file("secret.png") + "\n"}},
         confined,
         0,
         "is refused: it is an absolute path"},
        {"missing texture",
         {{"m.obj", sheet}, {"m.mtl", "newmtl Paint\nmap_Kd -bm 1e-2147483648 gone.png\n"}},
         none,
         0,
         "warning: m.obj: texture 'gone.png' cannot be read: No such file or directory"},
        {"texture name with a terminal command",
         {{"m.obj", sheet}, {"m.mtl", "newmtl Paint\nmap_Kd \x1b]0;owned\x07\x1b[2J.png\n"}},
         none,
         0,
         "warning: m.obj: texture '\\x1b]0;owned\\x07\\x1b[2J.png' cannot be read"},
    });
}

// Model names are made UTF-8 when read, but file names and the command
// line's texts are bytes as they come: the JSON documents of --list,
// --print-panel and --report show each byte that is not UTF-8 as U+FFFD and
// stay valid JSON.
TEST_F(ModelRuns, NamesThatAreNotUtf8ReachTheJsonDocumentsReplaced) {
    writeFile(file("m.obj"), twoQuadsObj(false, "Paint", "Paint"));
    writeFile(file("m.mtl"), "newmtl Paint\nmap_Kd t\xfe.png\n");
    // The file name has the same raw byte as the library's entry, so the texture is found and its
    // layer gets a name instead of (none).
    writeFile(file("t\xfe.png"), pngBytes(4, 4));
    const std::string layer = "Paint/Color/UVMap: t\xc3\xbe.png"; // the name read as Windows-1252
    struct Document {
        std::vector<std::string> args;
        // False for the row that writes its document to r.json; the text to check is then taken
        // from that file and not from standard output.
        bool onStdout;
        int exitStatus;
        std::string shown;
    };
    // EF BF BD is U+FFFD in UTF-8. Each row puts the bad byte in a different place: the texture's
    // file name, the save name shown in the panel, and the save name in the report.
    const Document documents[] = {
        {{"m.obj", "--list"}, true, 0, "t\xef\xbf\xbd.png"},
        {{"m.obj", "--save-as", "out\xff.png", "--print-panel", "--cancel"}, true, 3, "out\xef\xbf\xbd.png"},
        {{"m.obj", "--layer", layer, "--save-as", "out\xff.png", "--report", "r.json"},
         false,
         0,
         "out\xef\xbf\xbd.png"},
    };
    for (const Document &d : documents) {
        ProcessResult r = runHost(dir.path(), d.args);
        // Labels a failure with the second argument, which differs from row to row, so a new row
        // needs at least two arguments.
        EXPECT_EQ(r.signal, 0) << d.args[1] << describe(r);
        EXPECT_EQ(r.exitStatus, d.exitStatus) << d.args[1] << describe(r);
        std::string text = r.out;
        if (!d.onStdout) {
            std::vector<uint8_t> report = tavo::testing::readFile(file("r.json"));
            text.assign(report.begin(), report.end());
        }
        nlohmann::json document;
        // The nlohmann parser rejects strings that are not valid UTF-8, so a raw byte passed
        // through would already fail here. The test stops in that case, as the text is no
        // document.
        ASSERT_NO_THROW(document = nlohmann::json::parse(text)) << d.args[1] << ": " << text;
        EXPECT_NE(text.find(d.shown), std::string::npos) << d.args[1] << ": " << text;
        // The bytes FE and FF occur nowhere in valid UTF-8, so finding either would mean a name
        // was copied without being replaced.
        EXPECT_EQ(text.find_first_of("\xfe\xff"), std::string::npos) << d.args[1];
    }
}

TEST_F(ModelRuns, PlyDrawsPixelForPixelWhatTheSameModelDrawsAsObj) {
    // The form without a seam is needed, because the PLY holds one UV pair per vertex and could
    // not give a shared point two.
    writeFile(file("m.obj"), twoQuadsObj(false, "Paint", "Paint"));
    writeFile(file("m.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
    writeFile(file("m.ply"), kTwoQuadsPly);
    writeFile(file("tex.png"), pngBytes(16, 16));
    ProcessResult obj = runHost(dir.path(), drawArgs("m.obj", "UVMap: tex.png", "obj.png"));
    ASSERT_EQ(obj.exitStatus, 0) << describe(obj);
    ProcessResult ply = runHost(dir.path(), drawArgs("m.ply", "UVMap: tex.png", "ply.png"));
    ASSERT_EQ(ply.exitStatus, 0) << describe(ply);
    // The PLY has no material library and names its image in a comment line, so the absence of
    // warnings also covers the finding of tex.png.
    EXPECT_EQ(ply.err.find("warning"), std::string::npos) << ply.err;
    SavedImage fromObj = readSavedImage(file("obj.png")), fromPly = readSavedImage(file("ply.png"));
    // Guards the comparison below, which two equally empty images would pass.
    EXPECT_GE(edgeRunInColumn(fromPly, 40, 10, 40), 20);
    EXPECT_EQ(fromPly.rgb, fromObj.rgb);
}

// tavo-host finds the importer beside itself: a copy of it in a folder of
// its own, beside a stand-in importer that crashes, or beside none.
TEST_F(ModelRuns, AnImporterThatCrashesOrIsMissingEndsWithStatusSevenNamingTheFile) {
    writeFile(file("m.ply"), kTwoQuadsPly);
    ASSERT_EQ(::mkdir(file("bin").c_str(), 0755), 0);
    // The chmod is needed because the copy is written as plain data and would not be executable.
    // An ASSERT inside a lambda leaves only the lambda, so a failure here is recorded but the test
    // goes on.
    auto copyProgram = [](const std::string &from, const std::string &to) {
        writeFile(to, tavo::testing::readFile(from));
        ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
    };
    copyProgram(TAVO_HOST_PATH, file("bin/tavo-host"));
    // Starts the copy directly and not through runHost, which would use the built program with the
    // importer that lies beside that one.
    const std::vector<std::string> args = {file("bin/tavo-host"), "--module", PLISK_MODULE_PATH, "m.ply"};

    ProcessResult missing = testing_support::runProcess(args, dir.path(), 60);
    EXPECT_EQ(missing.exitStatus, 7) << describe(missing);
    EXPECT_NE(missing.err.find("tavo-host: m.ply: cannot read FBX, Collada, PLY or 3DS files: the importer "),
              std::string::npos)
        << missing.err;

    copyProgram(std::string(FAKE_IMPORT_DIR) + "/crash", file("bin/tavo-import"));
    ProcessResult crashed = testing_support::runProcess(args, dir.path(), 60);
    // The crash must stay in the importer's process. The host itself ends normally and reports the
    // other's signal 6, which is SIGABRT on Linux, in one line.
    EXPECT_EQ(crashed.signal, 0) << describe(crashed);
    EXPECT_EQ(crashed.exitStatus, 7) << describe(crashed);
    EXPECT_NE(crashed.err.find("tavo-host: m.ply: the importer crashed on this file (signal 6"),
              std::string::npos)
        << crashed.err;
    EXPECT_EQ(lineCount(crashed.err), 1u) << crashed.err;

    // The counterpart to the two cases above: here the host runs from its usual place, and the
    // file breaks off in its header. That is a fault of the model, so the status is 5 and not 7.
    writeFile(file("broken.fbx"), "Kaydara FBX Binary  ");
    ProcessResult refused = runHost(dir.path(), {"broken.fbx"});
    EXPECT_EQ(refused.exitStatus, 5) << describe(refused);
    EXPECT_NE(refused.err.find("tavo-host: broken.fbx: cannot read the model: "), std::string::npos)
        << refused.err;
}

// gltfpack's default output is quantized, with the UVs' scale and offset in
// KHR_texture_transform; -c compresses the same data with meshopt.
TEST_F(ModelRuns, MeshoptCompressedGltfDrawsPixelForPixelWhatTheSameQuantizedFileDraws) {
    writeFile(file("m.obj"), twoQuadsObj(false, "Paint", "Paint"));
    writeFile(file("m.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
    writeFile(file("tex.png"), pngBytes(16, 16));
    // Each option gets an output of its own: -noq keeps the values unquantized, while -c quantizes
    // and compresses. The run after the loop passes neither and gives the quantized file.
    for (const char *option : {"-noq", "-c"}) {
        // Wrapped in std::string because comparing two char pointers would compare addresses and
        // not text.
        const std::string out = std::string(option) == "-c" ? "meshopt.gltf" : "plain.gltf";
        ProcessResult packed = testing_support::runProcess(
            {"/usr/bin/gltfpack", "-i", file("m.obj"), "-o", file(out), option}, dir.path(), 60);
        // The tool has to be installed at this fixed path. Without it the test fails and is not
        // skipped, and the message names the package.
        ASSERT_EQ(packed.exitStatus, 0) << "gltfpack (Debian package gltfpack): " << describe(packed);
    }
    ProcessResult quantized = testing_support::runProcess(
        {"/usr/bin/gltfpack", "-i", file("m.obj"), "-o", file("quantized.gltf")}, dir.path(), 60);
    ASSERT_EQ(quantized.exitStatus, 0) << describe(quantized);

    // Filled in the order of the loop, and the checks below rely on it: 0 is plain, 1 quantized, 2
    // meshopt.
    std::vector<SavedImage> drawn;
    for (const char *model : {"plain.gltf", "quantized.gltf", "meshopt.gltf"}) {
        ProcessResult r = runHost(dir.path(), drawArgs(model, "UVMap: tex.png", std::string(model) + ".png"));
        ASSERT_EQ(r.exitStatus, 0) << model << describe(r);
        drawn.push_back(readSavedImage(file(std::string(model) + ".png")));
    }
    EXPECT_GE(edgeRunInColumn(drawn[1], 40, 10, 40), 20) << "the template where the texture is";
    EXPECT_GE(edgeRunInColumn(drawn[0], 40, 10, 40), 20);
    // Compared with the quantized drawing and not the plain one, since quantization rounds the UVs
    // and may shift a pixel. Compression has to give back exactly the same quantized values, so
    // these two must match fully.
    EXPECT_EQ(drawn[2].rgb, drawn[1].rgb) << "meshopt against the same quantized data";
}

TEST(Examples, EveryExampleSceneDrawsItsTemplates) {
    TempDir out;
    // Scenes are named relative to the examples folder, which is the working directory of these
    // runs. Some rows add --select to pick an object before its layer.
    const struct {
        const char *scene;
        std::vector<std::string> args;
    } cases[] = {
        {"crate/crate.obj", {"--layer", "Wood/Color/UVMap: crate.png", "--from-image-map"}},
        {"crate/crate.obj", {"--layer", "Metal/Color/UVMap: crate.png", "--background", "Copy Image Map"}},
        {"lantern/lantern.gltf", {"--layer", "Paper/Color/UVMap: paper.png", "--from-image-map"}},
        {"lantern/lantern.gltf", {"--layer", "Paper/Diffuse/UVMap: bake.png"}},
        {"lantern/lantern.glb", {"--select", "Cap", "--layer", "Brass/Diffuse/UVMap: bake.png"}},
        {"projections/projections.json", {"--layer", "Crate/Color/Planar: grid.png"}},
        {"projections/projections.json", {"--layer", "Crate/Color/Cubic: grid.png"}},
        {"projections/projections.json",
         {"--select", "Cylinder", "--layer", "Can/Color/Cylindrical: grid.png"}},
        {"projections/projections.json", {"--select", "Sphere", "--layer", "Ball/Color/Spherical: grid.png"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::vector<std::string> args = {c.scene};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // An absolute path in a temporary folder, so the examples folder is not written to. The
        // counter gives each case a new name; otherwise the file of an earlier case would satisfy
        // the last check.
        const std::string saved = out.file("example" + std::to_string(n++) + ".png");
        args.insert(args.end(), {"--width", "64", "--height", "64", "--save-as", saved});
        ProcessResult r = runHost(TEST_EXAMPLES_DIR, args);
        EXPECT_EQ(r.exitStatus, 0) << c.scene << describe(r);
        // Even a successful drawing fails the test if anything was warned about, so an example
        // that names an image which cannot be read is noticed.
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.scene << describe(r);
        EXPECT_TRUE(tavo::testing::fileExists(saved)) << c.scene;
    }
}
