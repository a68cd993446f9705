// The host's scene: builders, the JSON scene reader and loadScene.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/base.h"
#include "images/images.h"
#include "models/models.h"
#include "scene/scene.h"
#include "services/services.h"
#include "support/host/host_fixture.h"

using namespace tavo;
using tavo::testing::TempDir;
using tavo::testing::writeFile;

namespace {

// A small RGB image file written through the host's own PNG saver.
void writePng(const std::string &path, int width, int height) {
    // The size is widened before it is multiplied, so 4 x 2 gives 24 bytes. Every byte is 200, and
    // as PNG loses nothing, a decoded image can later be compared with a plain run of that value.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 200);
    std::string error;
    // A fatal assertion returns from this helper and not from the test that called it, so that
    // test runs on with the failure already recorded.
    ASSERT_TRUE(savers()[0].write(path, width, height, rgb.data(), error)) << error;
}

// Turns the outcome of a parse into text. A HostError gives its message, success gives
// "(accepted)", which then shows up in the failure output, and an exception of another type passes
// through and fails the test. With no dir, image paths stay as the scene writes them.
std::string messageOf(const std::string &text, const std::string &dir = "") {
    try {
        parseSceneJson(text, "scene.json", dir);
    } catch (const HostError &error) {
        return error.what();
    }
    return "(accepted)";
}

// Scene text whose parts a case replaces; each replaced part must be there.
struct SceneText {
    std::string text;
    // Edits a copy, so calls can be chained and the scene they start from stays whole. Only the
    // first place where from occurs is changed. A text that does not hold it throws, since
    // otherwise a case would quietly test the unedited scene.
    SceneText replace(const std::string &from, const std::string &to) const {
        size_t at = text.find(from);
        if (at == std::string::npos) throw std::logic_error("the scene has no " + from);
        std::string edited = text;
        edited.replace(at, from.size(), to);
        return {edited};
    }
    // Lets a scene go straight to messageOf, parseSceneJson, writeFile or the text of a BadScene,
    // all of which take a std::string.
    operator std::string() const { return text; }
};

// An object named Box with a triangle, a UV map "UVMap" and one surface
// "Wood"; the layer and the rest are spliced in.
SceneText boxScene(const std::string &layer, const std::string &extraItemKeys = "",
                   const std::string &topKeys = "") {
    // The light comes first, so Box is items[1] in every path an error message gives. The layer
    // text lands inside the BaseColor array and may hold several layers parted by commas. Text for
    // topKeys has to end in a comma, because "items" follows it directly.
    return {R"({)" + topKeys + R"("items": [
      {"type": "light", "name": "Key"},
      {"type": "object", "name": "Box",)" +
            extraItemKeys + R"(
       "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0]],
                "polygons": [{"surface": "Wood", "vertices": [0, 1, 2]}],
                "vertexMaps": {"UVMap": {"points": [[0, 0.1, 0.2]]}}},
       "surfaces": [{"name": "Wood", "channels": {"BaseColor": [)" +
            layer + R"(]}}]}]})"};
}

} // namespace

// Builds a mesh by hand and checks the flat arrays behind it: one tag per distinct surface name,
// one start per polygon, and maps as long as the mesh needs.
TEST(SceneBuilders, PolygonsShareTagStringsAndMapsAreSizedToTheMesh) {
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(mesh.addPolygon(TAVO_ID_FACE, "A", {0, 1, 2}), 0u);
    EXPECT_EQ(mesh.addPolygon(TAVO_ID_FACE, "B", {0, 2, 3}), 1u);
    EXPECT_EQ(mesh.addPolygon(TAVO_ID_FACE, "A", {1, 2}), 2u);
    // An empty surface name stands for no surface: the polygon gets -1 and no string is added to
    // surfaceTags, which keeps just "A" and "B".
    EXPECT_EQ(mesh.addPolygon(TAVO_FOURCC('C', 'U', 'R', 'V'), "", {3}), 3u);
    EXPECT_EQ(mesh.surfaceTags, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(std::vector<int32_t>(mesh.polySurface.begin(), mesh.polySurface.end()),
              (std::vector<int32_t>{0, 1, 0, -1}));
    // There is one more start than there are polygons, so the corners of polygon i run from
    // polyStart[i] up to polyStart[i + 1]. Polygon 2 has two vertices and takes corners 6 and 7;
    // the closing 9 is the corner count, 3 + 3 + 2 + 1.
    EXPECT_EQ(mesh.polyStart, (UnsetArray<uint32_t>{0, 3, 6, 8, 9}));
    VertexMap &map = mesh.mapFor(4);
    // One flag for each of the 4 points, and below it two floats for each of the 9 corners, which
    // makes 18.
    EXPECT_EQ(map.pointHas.size(), 4u);
    EXPECT_EQ(map.cornerUv.size(), 18u);
    // A second call with the same name index returns the map already there. findMap only looks,
    // and answers null for an index that has no map.
    EXPECT_EQ(&mesh.mapFor(4), &map);
    EXPECT_EQ(mesh.findMap(5), nullptr);
}

// Follows the indexes that tie item, surface, channel texture and layer together, and checks that
// asking twice adds nothing where an entry exists.
TEST(SceneBuilders, LayersKnowTheirTextureAndPlace) {
    Scene scene;
    int box = scene.addItem(ItemType::Object, "Box");
    int lamp = scene.addItem(ItemType::Light, "Lamp");
    // Objects get a file key as soon as they are added, while a light's stays empty.
    EXPECT_FALSE(scene.items[box].fileKey.empty());
    EXPECT_TRUE(scene.items[lamp].fileKey.empty());
    EXPECT_NE(scene.items[box].fileKey, scene.items[scene.addItem(ItemType::Object, "Box")].fileKey);
    int wood = scene.addSurface(box, "Wood");
    int texture = scene.channelTexture(wood, 9);
    // The texture of a channel is made on the first request and found again on the next, so layers
    // added through either index end up in one stack.
    EXPECT_EQ(scene.channelTexture(wood, 9), texture);
    EXPECT_EQ(scene.addLayer(texture, Layer{}), 0);
    EXPECT_EQ(scene.addLayer(texture, Layer{}), 1);
    // Only one texture has layers here, so the second layer is number 1 both in the scene's list
    // and within its texture.
    EXPECT_EQ(scene.layers[1].texture, texture);
    EXPECT_EQ(scene.layers[1].position, 1);
    EXPECT_EQ(scene.findSurface(box, "Wood"), wood);
    EXPECT_EQ(scene.findSurface(box, "Stone"), -1);
    // vmapName gives one index per name however often it is asked. findVmapName adds nothing and
    // answers -1 for a name that was not registered.
    EXPECT_EQ(scene.vmapName("UV"), scene.vmapName("UV"));
    EXPECT_EQ(scene.findVmapName("Other"), -1);
    // Channel names are those of the scene file: "Bump" is the 9 used above, and "Color" is
    // unknown because the file calls that channel "BaseColor".
    EXPECT_EQ(channelIndex("Bump"), 9);
    EXPECT_EQ(channelIndex("Color"), -1);
}

// One scene that uses each item type, both kinds of vertex map entry, and projections given by
// name and by number, followed by a check of where each value landed.
TEST(SceneJson, ReadsTheWholeFormat) {
    TempDir dir;
    writePng(dir.file("wood.png"), 4, 2);
    Scene scene = parseSceneJson(R"({"selection": ["Key", "Box"],
     "items": [
      {"type": "light", "name": "Key"},
      {"type": "camera", "name": "Cam"},
      {"type": "bone", "name": "Bone"},
      {"type": "object", "name": "Box",
       "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0.5]],
                "polygons": [{"type": "FACE", "surface": "Wood", "vertices": [0, 1, 2]},
                             {"type": "PTCH", "vertices": [2, 1]}],
                "vertexMaps": {"UVMap": {"points": [[0, 0.1, 0.1], [1, 0.9, 0.1]],
                                         "polygons": [[0, 2, 0.5, 0.9]]}}},
       "surfaces": [{"name": "Wood",
                     "channels": {"BaseColor": [
                       {"projection": "UVMap", "uvMap": "UVMap", "image": "wood.png"},
                       {"projection": "Planar", "axis": "z", "center": [1, 2, 3], "size": [4, 5, 6]},
                       {"kind": "procedural"}],
                                  "Bump": [{"projection": 7, "image": null}]}}]}]})",
                                 "scene.json", dir.path());
    ASSERT_EQ(scene.items.size(), 4u);
    EXPECT_EQ(scene.items[1].type, ItemType::Camera);
    EXPECT_EQ(scene.items[2].type, ItemType::Bone);
    // Names in the selection become item indexes in the order listed: "Key" is item 0 and "Box" is
    // item 3.
    EXPECT_EQ(scene.selection, (std::vector<int>{0, 3}));

    const Mesh &mesh = scene.items[3].mesh;
    ASSERT_EQ(mesh.polygonCount(), 2u);
    EXPECT_FLOAT_EQ(mesh.points[2][2], 0.5f);
    EXPECT_EQ(mesh.polyType[1], TAVO_FOURCC('P', 'T', 'C', 'H'));
    // The second polygon names no surface, which is stored as -1. Its index must therefore not be
    // used on surfaceTags, as the next line does for polygon 0.
    EXPECT_EQ(mesh.polySurface[1], -1);
    EXPECT_EQ(mesh.surfaceTags[mesh.polySurface[0]], "Wood");
    const VertexMap *uv = mesh.findMap(scene.findVmapName("UVMap"));
    ASSERT_NE(uv, nullptr);
    // The map lists points 0 and 1 only, so point 2 has its flag clear. Values are packed in
    // pairs, which puts u of point 1 at index 2.
    EXPECT_EQ(uv->pointHas, (UnsetArray<uint8_t>{1, 1, 0}));
    EXPECT_FLOAT_EQ(uv->pointUv[2], 0.9f);
    // The entry [0, 2, 0.5, 0.9] means polygon 0, point 2, then u and v. That point is the
    // polygon's third corner, so flag 2 is set and v lies at 2 * 2 + 1 = 5. The second polygon
    // adds two more corners, hence five flags.
    EXPECT_EQ(uv->cornerHas, (UnsetArray<uint8_t>{0, 0, 1, 0, 0}));
    EXPECT_FLOAT_EQ(uv->cornerUv[5], 0.9f);

    ASSERT_EQ(scene.items[3].surfaces.size(), 1u);
    const Surface &wood = scene.surfaces[scene.items[3].surfaces[0]];
    EXPECT_EQ(wood.name, "Wood");
    const Texture &color = scene.textures[wood.channels[0]];
    ASSERT_EQ(color.layers.size(), 3u);
    const Layer &mapped = scene.layers[color.layers[0]];
    // Names are stored as codes: "UVMap" is 5, "Planar" is 0 and the axis "z" is 2.
    EXPECT_EQ(mapped.projection, 5);
    EXPECT_EQ(mapped.uvMap, scene.findVmapName("UVMap"));
    ASSERT_EQ(mapped.image, 0);
    EXPECT_EQ(scene.images[0].name, "wood.png");
    EXPECT_EQ(scene.images[0].width, 4);
    const Layer &planar = scene.layers[color.layers[1]];
    EXPECT_EQ(planar.projection, 0);
    EXPECT_EQ(planar.axis, 2);
    EXPECT_EQ(planar.center, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(planar.size, (std::array<double, 3>{4, 5, 6}));
    // A layer without an "image" key holds -1, and so does the bump layer below, whose image is an
    // explicit null.
    EXPECT_EQ(planar.image, -1);
    EXPECT_NE(scene.layers[color.layers[2]].kind, 0);
    const Layer &bump = scene.layers[scene.textures[wood.channels[9]].layers[0]];
    // A projection given as an integer is kept as it is, without having to match one of the names.
    EXPECT_EQ(bump.projection, 7);
    EXPECT_EQ(bump.image, -1);
    // A channel that the surface does not mention has -1 in place of a texture index.
    EXPECT_EQ(wood.channels[1], -1);
}

// Pins the value each omitted key takes, and the difference between a selection that is left out
// and one that is empty.
TEST(SceneJson, DefaultsFillWhatIsLeftOut) {
    Scene scene = parseSceneJson(R"({"items": [
      {"type": "light", "name": "Key"},
      {"type": "object", "name": "First", "mesh": {"points": [[0, 0, 0]], "polygons": [{"vertices": [0]}]},
       "surfaces": [{"name": "S", "channels": {"Diffuse": [{}, {"projection": -1}, {"kind": "gradient"}]}}]},
      {"type": "object", "name": "Second"}]})",
                                 "scene.json", "");
    // Without a "selection" key the first object is selected. The light at index 0 is passed over,
    // and the second object is not added.
    EXPECT_EQ(scene.selection, (std::vector<int>{1}));
    EXPECT_EQ(scene.items[1].mesh.polyType[0], TAVO_ID_FACE);
    EXPECT_EQ(scene.items[1].mesh.polySurface[0], -1);
    // "Diffuse" is channel 2. Its three layers are an empty one, one with a negative projection
    // code and a gradient, read in that order below.
    const Texture &diffuse = scene.textures[scene.surfaces[0].channels[2]];
    const Layer &plain = scene.layers[diffuse.layers[0]];
    EXPECT_EQ(plain.kind, 0);
    // An empty layer is UV mapped (5) about the y axis (1) and has no map of its own (-1).
    EXPECT_EQ(plain.projection, 5);
    EXPECT_EQ(plain.axis, 1);
    EXPECT_EQ(plain.uvMap, -1);
    // Negative codes are accepted. What is refused, in the table of bad scenes below, is a code
    // that does not fit in 32 bits.
    EXPECT_EQ(scene.layers[diffuse.layers[1]].projection, -1);
    EXPECT_EQ(scene.layers[diffuse.layers[2]].kind, TAVO_LAYER_GRADIENT);
    EXPECT_TRUE(scene.items[2].mesh.points.empty());

    // An empty list is a choice and is kept, although the scene has an object that the default
    // would have selected.
    EXPECT_TRUE(parseSceneJson(R"({"selection": [], "items": [{"type": "object", "name": "A"}]})", "s", "")
                    .selection.empty());
    // The default picks objects only, so a scene with just a light has nothing selected.
    EXPECT_TRUE(parseSceneJson(R"({"items": [{"type": "light", "name": "L"}]})", "s", "").selection.empty());
}

// Three spellings of one path have to lead to one entry in the scene's images.
TEST(SceneJson, EachImageFileIsReadOnce) {
    TempDir dir;
    writePng(dir.file("wood.png"), 3, 3);
    // The third spelling leaves the temporary folder and comes back by the folder's own name: for
    // a folder /tmp/x it is "../x/wood.png". Comparing the texts of the paths would count three
    // files.
    Scene scene = parseSceneJson(boxScene(R"({"image": "wood.png"}, {"image": "./wood.png", "projection": 0},
                                             {"image": "../)" +
                                          dir.path().substr(dir.path().rfind('/') + 1) + R"(/wood.png"})"),
                                 "scene.json", dir.path());
    ASSERT_EQ(scene.images.size(), 1u);
    for (const Layer &layer : scene.layers)
        EXPECT_EQ(layer.image, 0);
    EXPECT_EQ(scene.images[0].path, dir.file("wood.png"));
}

// Walks four images through the budget: one that fits, one that no longer does, one that is
// damaged and a tiny one that still finds room.
TEST(SceneImages, AreDecodedWhenFirstUsedWithinTheScenesBudget) {
    TempDir dir;
    writePng(dir.file("a.png"), 512, 512); // 768 KiB decoded
    writePng(dir.file("b.png"), 512, 512);
    writePng(dir.file("z.png"), 2, 2);
    // A JPEG whose header is sound and whose scan is cut in half.
    std::vector<uint8_t> rgb(64 * 64 * 3, 90);
    std::string error;
    ASSERT_TRUE(savers()[1].write(dir.file("c.jpg"), 64, 64, rgb.data(), error)) << error;
    std::vector<uint8_t> jpeg = tavo::testing::readFile(dir.file("c.jpg"));
    size_t scan = 0;
    // Finds the first start-of-scan marker, ff da. The two bytes after it are a big-endian length
    // that counts itself, so a length of 12 puts the first byte of scan data at i + 14. Cutting
    // from there leaves the header whole.
    for (size_t i = 0; i + 1 < jpeg.size() && !scan; ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) scan = i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    ASSERT_GT(scan, 0u);
    jpeg.resize(scan + (jpeg.size() - scan) / 2);
    // Puts the end-of-image marker back, so the decoder meets the end of the picture too early and
    // reports it as corrupt data.
    jpeg.insert(jpeg.end(), {0xff, 0xd9});
    writeFile(dir.file("c.jpg"), jpeg);

    Scene scene = parseSceneJson(
        boxScene(R"({"image": "a.png"}, {"image": "b.png"}, {"image": "c.jpg"}, {"image": "z.png"})"),
        "scene.json", dir.path());
    ASSERT_EQ(scene.images.size(), 4u);
    for (const Image &image : scene.images) {
        SCOPED_TRACE(image.name);
        EXPECT_TRUE(image.rgb.empty()); // nothing decoded at load
        EXPECT_TRUE(image.pending());
    }
    // Width and height are known although no pixel has been decoded.
    EXPECT_EQ(scene.images[0].width, 512);
    EXPECT_EQ(scene.images[2].height, 64);

    // Nothing is decoded yet, so the lower budget applies to every request below.
    scene.imageBudgetMiB = 1;
    ::testing::internal::CaptureStderr();
    // The order matters. a.png takes 768 of the 1024 KiB, so b.png with another 768 is refused
    // while c.jpg with 12 KiB would fit but fails to decode. The repeated requests for b and a
    // check that the first answer stands.
    const Image *a = scene.readyImage(0);
    const Image *b = scene.readyImage(1);
    const Image *bAgain = scene.readyImage(1);
    const Image *c = scene.readyImage(2);
    const Image *z = scene.readyImage(3);
    const Image *aAgain = scene.readyImage(0);
    std::string warnings = ::testing::internal::GetCapturedStderr();

    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rgb, std::vector<uint8_t>(512 * 512 * 3, 200));
    EXPECT_TRUE(a->encoded.empty()); // the file's bytes go once decoded
    EXPECT_EQ(aAgain, a);
    ASSERT_NE(z, nullptr); // 12 bytes still fit
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(bAgain, nullptr);
    EXPECT_EQ(c, nullptr);
    // Only a.png and z.png count: 786432 + 12 bytes. Neither the refused image nor the damaged one
    // leaves anything in the total.
    EXPECT_EQ(scene.decodedImageBytes, 512u * 512 * 3 + 12);
    // Indexes outside the list give null, among them the -1 that a layer without an image holds.
    EXPECT_EQ(scene.readyImage(4), nullptr);
    EXPECT_EQ(scene.readyImage(-1), nullptr);
    // The whole of stderr is compared, so a second warning for b.png, which was asked for twice,
    // would fail here.
    EXPECT_EQ(warnings,
              "warning: " + dir.file("b.png") +
                  ": the image is 512 x 512 and takes 768 KiB decoded, more than is left of the "
                  "scene's image budget of 1 MiB (768 KiB in use); its layers have no image; "
                  "--image-budget MiB raises the budget\n"
                  "warning: " +
                  dir.file("c.jpg") +
                  ": the image cannot be decoded: Corrupt JPEG data: premature end of data segment; "
                  "its layers have no image\n");
}

struct BadScene {
    // Names the case in the failure output, as the position in the table is not printed.
    const char *what;
    std::string text;
    std::string expected; // a part of the message
};

TEST(SceneJson, RefusesBadScenesNamingThePathOfTheBadValue) {
    // Each case has one fault, most of them made by editing one spot of boxScene. Expected texts
    // are matched as parts of the message, so long paths may start in the middle, as
    // ".BaseColor[0].axis" does. The point missing from its polygon needs a second edit: the mesh
    // gets a fourth point, so that point 3 exists and only its place in polygon 0 is wrong.
    const BadScene cases[] = {
        {"point index beyond the mesh",
         R"({"items": [{"type": "object", "name": "A", "mesh": {"points": [[0,0,0],[1,0,0],[0,1,0],[1,1,0]],
            "polygons": [{"vertices": [0,1,2]},{"vertices": [0,1,2]},{"vertices": [0,1,2]},
                         {"vertices": [0, 1, 9]}]}}]})",
         "scene.json: items[0].mesh.polygons[3].vertices[2]: point 9, but the mesh has 4 points"},
        {"negative point index", boxScene("{}").replace("[0, 1, 2]", "[0, -1, 2]"),
         "items[1].mesh.polygons[0].vertices[1]: point -1 is negative"},
        {"fractional point index", boxScene("{}").replace("[0, 1, 2]", "[0, 1.5, 2]"),
         "items[1].mesh.polygons[0].vertices[1]: expected an integer, found 1.5"},
        {"polygon without vertices", boxScene("{}").replace("[0, 1, 2]", "[]"),
         "items[1].mesh.polygons[0].vertices: a polygon needs at least one vertex"},
        {"polygon type that is no code",
         boxScene("{}").replace(R"({"surface")", R"({"type": "FACES", "surface")"),
         "items[1].mesh.polygons[0].type: \"FACES\" is not a four-character code"},
        {"point with two coordinates", boxScene("{}").replace("[1, 1, 0]]", "[1, 1]]"),
         "items[1].mesh.points[2]: expected three numbers, found 2"},
        {"bad item type", boxScene("{}").replace(R"("type": "light")", R"("type": "lamp")"),
         "items[0].type: unknown item type \"lamp\""},
        {"item without a type", R"({"items": [{"name": "A"}]})", "items[0].type: missing"},
        {"item without a name", R"({"items": [{"type": "object"}]})", "items[0].name: missing"},
        {"two items of one name", boxScene("{}").replace(R"("name": "Key")", R"("name": "Box")"),
         "items[1].name: \"Box\" is already the name of items[0]"},
        {"mesh on a light", boxScene("{}").replace(R"("name": "Key"})", R"("name": "Key", "mesh": {}})"),
         "items[0].mesh: unknown key"},
        {"misspelt key", boxScene("{}").replace("vertexMaps", "vertexmaps"),
         "items[1].mesh.vertexmaps: unknown key"},
        {"unknown vertex map", boxScene(R"({"uvMap": "Other"})"),
         "items[1].surfaces[0].channels.BaseColor[0].uvMap: the object has no vertex map \"Other\"; it has "
         "\"UVMap\""},
        {"vertex map value for a point not in the polygon",
         boxScene("{}")
             .replace(R"({"points": [[0, 0.1, 0.2]]})", R"({"polygons": [[0, 0, 0.5, 0.5], [0, 3, 1, 1]]})")
             .replace("[1, 1, 0]]", "[1, 1, 0], [0, 1, 0]]"),
         "items[1].mesh.vertexMaps.UVMap.polygons[1][1]: point 3 is not a vertex of polygon 0"},
        {"vertex map value for a missing polygon",
         boxScene("{}").replace(R"({"points": [[0, 0.1, 0.2]]})", R"({"polygons": [[1, 0, 0.5, 0.5]]})"),
         "items[1].mesh.vertexMaps.UVMap.polygons[0][0]: polygon 1, but the mesh has 1 polygon"},
        {"vertex map entry too short", boxScene("{}").replace("[[0, 0.1, 0.2]]", "[[0, 0.1]]"),
         "items[1].mesh.vertexMaps.UVMap.points[0]: expected [point, u, v], found 2 values"},
        {"bad axis", boxScene(R"({"projection": "Planar", "axis": "w"})"),
         ".BaseColor[0].axis: unknown axis \"w\"; expected \"x\", \"y\" or \"z\""},
        {"bad projection name", boxScene(R"({"projection": "Planer"})"),
         ".BaseColor[0].projection: unknown projection \"Planer\"; expected \"Planar\", \"Cylindrical\", "
         "\"Spherical\", \"Cubic\", \"Front\" or \"UVMap\" or an integer code"},
        {"projection code beyond 32 bits", boxScene(R"({"projection": 4294967296})"),
         ".BaseColor[0].projection: projection code 4294967296 does not fit in 32 bits"},
        {"zero size", boxScene(R"({"projection": 0, "size": [1, 0, 1]})"),
         ".BaseColor[0].size[1]: a size cannot be 0"},
        {"unknown channel key", boxScene("{}").replace(R"("BaseColor": [)", R"("Colour": [)"),
         "items[1].surfaces[0].channels.Colour: unknown channel \"Colour\"; expected \"BaseColor\""},
        {"surface without a name", boxScene("{}").replace(R"("name": "Wood", )", ""),
         "items[1].surfaces[0].name: missing"},
        {"surface listed twice",
         boxScene("{}").replace(R"("surfaces": [)", R"("surfaces": [{"name": "Wood"}, )"),
         "items[1].surfaces[1].name: surface \"Wood\" is listed twice"},
        {"selection naming a missing item", boxScene("{}", "", R"("selection": ["Box", "Ghost"], )"),
         "scene.json: selection[1]: no item named \"Ghost\""},
        {"selection that is no list", boxScene("{}", "", R"("selection": "Box", )"),
         "selection: expected an array, found string"},
        {"unreadable image", boxScene(R"({"image": "missing.png"})"),
         ".BaseColor[0].image: cannot read the image missing.png: No such file or directory"},
        {"unknown top-level key", boxScene("{}", "", R"("camera": 1, )"), "scene.json: camera: unknown key"},
        {"no items", R"({"selection": []})", "scene.json: items: missing"},
        {"not an object", "[1, 2]", "scene.json: expected an object, found array"},
        {"malformed JSON", "{\"items\": [\n  {\"type\": \"object\",\n   \"name\": }]}",
         "scene.json: parse error at line 3, column"},
        {"empty file", "", "scene.json: parse error at line 1, column 1"},
        {"number beyond a double", boxScene("{}").replace("[1, 1, 0]]", "[1, 1, 1e999]]"),
         "scene.json: number overflow parsing '1e999'"},
        {"a key given twice in an item",
         boxScene("{}").replace(R"("name": "Key")", R"("name": "Key", "name": "Lamp")"),
         "scene.json: items[0].name: given twice; each key appears once in an object"},
        {"a key given twice at the top", R"({"items": [], "items": []})",
         "scene.json: items: given twice; each key appears once in an object"},
        {"a vertex map given twice",
         boxScene("{}").replace(R"("vertexMaps": {)", R"("vertexMaps": {"UVMap": {}, )"),
         "scene.json: items[1].mesh.vertexMaps.UVMap: given twice"},
        {"a key given twice in a layer", boxScene(R"({"axis": "x", "axis": "z"})"),
         "scene.json: items[1].surfaces[0].channels.BaseColor[0].axis: given twice"},
    };
    for (const BadScene &bad : cases) {
        // No folder is passed, so the message about the missing image names it as "missing.png"
        // alone.
        std::string message = messageOf(bad.text);
        EXPECT_NE(message.find(bad.expected), std::string::npos)
            << bad.what << "\n  message:  " << message << "\n  expected: " << bad.expected;
    }
}

// The name ends in .png and the file can be read, so the refusal has to come from its contents.
TEST(SceneJson, AnImageThatIsNoImageIsRefusedNamingTheFile) {
    TempDir dir;
    writeFile(dir.file("notes.png"), std::string("plain text"));
    std::string message = messageOf(boxScene(R"({"image": "notes.png"})"), dir.path());
    EXPECT_NE(
        message.find("image: cannot read the image " + dir.file("notes.png") + ": not a PNG, JPEG, TIFF"),
        std::string::npos)
        << message;
}

TEST(SceneJson, AnImageThatTheModelFileReadIsNotReadAgain) {
    TempDir dir;
    writePng(dir.file("wood.png"), 2, 2);
    // The material brings in wood.png while the model is read, before the scene's own layer names
    // the same file.
    writeFile(dir.file("box.mtl"), std::string("newmtl Wood\nmap_Kd wood.png\n"));
    writeFile(dir.file("box.obj"),
              std::string("mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                          "usemtl Wood\nf 1/1 2/2 3/3\n"));
    Scene scene = parseSceneJson(R"({"items": [{"type": "object", "name": "Box", "mesh": "box.obj",
        "surfaces": [{"name": "Wood", "channels": {"BaseColor": [{"projection": "Cubic", "image": "wood.png"}]}}]}]})",
                                 "scene.json", dir.path());
    ASSERT_EQ(scene.images.size(), 1u);
    int wood = scene.findSurface(0, "Wood");
    ASSERT_GE(wood, 0);
    const Texture &color = scene.textures.at(size_t(scene.surfaces[size_t(wood)].channels[0]));
    // The scene's layer joins the one made from the material in the same texture, and both point
    // at image 0.
    ASSERT_EQ(color.layers.size(), 2u);
    EXPECT_EQ(scene.layers[size_t(color.layers[0])].image, 0);
    EXPECT_EQ(scene.layers[size_t(color.layers[1])].image, 0);
}

// Surfaces in the scene are matched by name with those of the model: "Wood" is in both, "Extra"
// only in the scene.
TEST(SceneJson, MeshFromAModelFileTakesTheSceneSurfacesByName) {
    TempDir dir;
    writeFile(dir.file("box.mtl"), std::string("newmtl Wood\nKd 1 1 1\n"));
    writeFile(dir.file("box.obj"),
              std::string("mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                          "usemtl Wood\nf 1/1 2/2 3/3\n"));
    Scene scene = parseSceneJson(R"({"items": [{"type": "object", "name": "Box", "mesh": "box.obj",
        "surfaces": [{"name": "Wood", "channels": {"Bump": [{"projection": "Cubic"}]}},
                     {"name": "Extra", "channels": {"BaseColor": [{"projection": "Planar"}]}}]}]})",
                                 "scene.json", dir.path());
    const Item &box = scene.items.at(0);
    EXPECT_EQ(box.mesh.polygonCount(), 1u);
    int wood = scene.findSurface(0, "Wood");
    ASSERT_GE(wood, 0);
    ASSERT_GE(scene.surfaces[wood].channels[9], 0);
    // The scene's layer is the last one in the Bump texture, whatever the model may have put
    // there, and "Cubic" is stored as 3.
    EXPECT_EQ(scene.layers[scene.textures[scene.surfaces[wood].channels[9]].layers.back()].projection, 3);
    int extra = scene.findSurface(0, "Extra");
    ASSERT_GE(extra, 0);
    // A surface that the model lacks is added after the model's own.
    EXPECT_GT(extra, wood);
    // Counts the object's surfaces named "Wood". Two would mean that the scene's entry was added
    // beside the model's instead of being merged with it.
    int count = 0;
    for (int s : box.surfaces)
        count += scene.surfaces[s].name == "Wood";
    EXPECT_EQ(count, 1);
}

TEST(SceneJson, AMissingModelFileIsRefusedNamingItsPath) {
    std::string message =
        messageOf(R"({"items": [{"type": "object", "name": "Box", "mesh": "gone.obj"}]})", "/nowhere");
    // Looks for the place in the scene and for the resolved path separately, so the wording
    // between them is free to change.
    EXPECT_NE(message.find("scene.json: items[0].mesh: "), std::string::npos) << message;
    EXPECT_NE(message.find("/nowhere/gone.obj"), std::string::npos) << message;
}

TEST(LoadScene, ReadsJsonWithPathsRelativeToTheFile) {
    TempDir dir;
    writePng(dir.file("wood.png"), 2, 2);
    // The extension is in capitals to check that its case does not matter.
    writeFile(dir.file("scene.JSON"), boxScene(R"({"image": "wood.png"})"));
    Scene scene = loadScene(dir.file("scene.JSON"));
    ASSERT_EQ(scene.images.size(), 1u);
    EXPECT_EQ(scene.images[0].path, dir.file("wood.png"));
    // The scene names no selection, so Box, its first object, is selected.
    EXPECT_EQ(scene.selection, (std::vector<int>{1}));
}

TEST(LoadScene, RefusesWhatItCannotReadNamingTheFile) {
    TempDir dir;
    // The contents are valid JSON, so this file is refused for its extension.
    writeFile(dir.file("scene.txt"), std::string("{}"));
    writeFile(dir.file("bad.json"), std::string("{\"items\": 3}"));
    // A pipe would block the read and a device such as /dev/zero never end.
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.json").c_str()), 0);
    // Model files get the same check as scene files, but their message says "cannot read" without
    // "the scene".
    ASSERT_EQ(::mkfifo(dir.file("pipe.obj").c_str(), 0644), 0);
    struct Case {
        std::string path, expected;
    } cases[] = {
        {dir.file("missing.json"),
         dir.file("missing.json") + ": cannot read the scene: No such file or directory"},
        {dir.path(), dir.path() + ": cannot read the scene: it is a folder"},
        {dir.file("scene.txt"), dir.file("scene.txt") + ": not a scene file"},
        {dir.file("bad.json"), dir.file("bad.json") + ": items: expected an array, found number"},
        {dir.file("pipe.json"), dir.file("pipe.json") + ": cannot read the scene: not a regular file"},
        {dir.file("zero.json"), dir.file("zero.json") + ": cannot read the scene: not a regular file"},
        {dir.file("pipe.obj"), dir.file("pipe.obj") + ": cannot read: not a regular file"},
    };
    for (const Case &c : cases) {
        try {
            loadScene(c.path);
            // Records the failure without leaving the loop, so the remaining paths are tried as
            // well.
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const HostError &error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
}
