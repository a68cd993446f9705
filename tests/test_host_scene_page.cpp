// The scene window's data as the host answers the page: thumbnails and UV
// previews of layers (compared with the templates the module draws), meshes
// for the 3D view, the model list under a root and uploaded files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/scene_page.h"
#include "images/images.h"
#include "models/models.h"
#include "scene/scene.h"
#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"
#include "tavo.h"

namespace {

using tavo::Image;
using tavo::Scene;
using tavo::cli::PageData;
using tavo::testing::readFile;
using tavo::testing::TempDir;
using tavo::testing::writeFile;

// The build supplies the folder as a macro, so the tests find the examples from whatever directory
// they run in.
const std::string kExamples = TEST_EXAMPLES_DIR;

// Checks the reply and decodes its body. The checks do not stop the test, so after a failure the
// image may be empty, and callers that index pixels assert the size first. On a wrong status the
// body is printed, as it then holds the error text.
Image decodedPng(const PageData &reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "image/png");
    Image image;
    std::string error;
    EXPECT_TRUE(tavo::decodeImage(reinterpret_cast<const uint8_t *>(reply.body.data()), reply.body.size(),
                                  image, error))
        << error;
    return image;
}

// Gives the message of a refusal. A body that is not JSON or has no "error" throws, which fails
// the test that asked.
std::string errorOf(const PageData &reply) {
    EXPECT_EQ(reply.contentType, "application/json");
    return nlohmann::json::parse(reply.body).at("error").get<std::string>();
}

// An object with one surface "Skin" whose colour channel has a UV-mapped
// layer over image (none for -1), its mesh the quads of a cells x cells grid
// on the unit square, each cell its own UV island.
struct GridScene {
    Scene scene;
    // Index of the grid in the scene, which the tests pass on as the object to draw.
    int object = -1;
    // Adds the object, its surface and one layer, then the points, the polygons and last the UV
    // map. cells must be at least 1, because coordinates are divided by it.
    explicit GridScene(int cells, int image = -1) {
        object = scene.addItem(tavo::ItemType::Object, "Grid");
        const int surface = scene.addSurface(object, "Skin");
        tavo::Layer layer;
        layer.uvMap = scene.vmapName("UVMap");
        layer.image = image;
        scene.addLayer(scene.channelTexture(surface, 0), layer);
        tavo::Mesh &mesh = scene.items[size_t(object)].mesh;
        // A row of cells has one more point than it has cells: 2 cells a side make 3 x 3 = 9
        // points.
        const int side = cells + 1;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                mesh.points.push_back({float(x) / float(cells), 0, float(y) / float(cells)});
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x) {
                // Turns a corner of cell (x, y) into a point index, with points stored row by row.
                // With 2 cells a side, cell (1, 0) gets points 1, 2, 5 and 4, in order around the
                // quad.
                const auto at = [&](int dx, int dy) { return uint32_t((y + dy) * side + x + dx); };
                mesh.addPolygon(TAVO_ID_FACE, "Skin", {at(0, 0), at(1, 0), at(1, 1), at(0, 1)});
            }
        // The map is asked for after all polygons are in, since its arrays are sized to the mesh
        // as it stands.
        tavo::VertexMap &map = mesh.mapFor(layer.uvMap);
        for (size_t c = 0; c < mesh.polyVerts.size(); ++c) {
            const auto &p = mesh.points[mesh.polyVerts[c]];
            // Each island shrunk a little towards its cell's centre.
            const size_t cell = c / 4;
            // Cells were added row by row with four corners each. With 2 cells a side, corner 12
            // belongs to cell 3, whose centre is (0.75, 0.75).
            const float cx = (float(cell % size_t(cells)) + 0.5f) / float(cells);
            const float cy = (float(cell / size_t(cells)) + 0.5f) / float(cells);
            // Moves the corner a tenth of the way to the centre: for cell 3 the point at x = 1
            // gets u = 0.75 + 0.25 * 0.9 = 0.975. Neighbouring islands thus stay apart, here
            // ending at 0.475 and starting at 0.525.
            map.cornerUv[c * 2] = cx + (p[0] - cx) * 0.9f;
            map.cornerUv[c * 2 + 1] = cy + (p[2] - cy) * 0.9f;
            // Only corner values are set and the point flags are left alone, so each quad keeps
            // coordinates of its own at points it shares.
            map.cornerHas[c] = 1;
        }
    }
};

// ------------------------------------------------------------ thumbnails

TEST(SceneThumbnail, FitsTheCratesTextureInTheSizeAsked) {
    // Opens the model file directly, without a JSON scene around it.
    Scene scene = tavo::loadScene(kExamples + "/crate/crate.obj");
    // 128 and 64 shrink the image. 300 is more than the 256 pixels that the preview test gives as
    // its own size, so there it has to be enlarged.
    for (int size : {128, 64, 300}) {
        const Image thumbnail = decodedPng(tavo::cli::layerThumbnail(scene, 0, "", size));
        EXPECT_EQ(thumbnail.width, size);
        EXPECT_EQ(thumbnail.height, size);
    }
    // The image waited to be decoded, and waits still: the scene is as it was.
    EXPECT_TRUE(scene.images[0].pending());
    // The pixels decoded for the thumbnail are not charged to the scene's budget.
    EXPECT_EQ(scene.decodedImageBytes, 0u);
    // Decoding stays within what the scene's image budget has left.
    scene.imageBudgetMiB = 0;
    const PageData refused = tavo::cli::layerThumbnail(scene, 0, "", 128);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(errorOf(refused),
              "the layer's image \"crate.png\" takes more than is left of the scene's image budget");
    EXPECT_TRUE(scene.images[0].pending());
}

// Halves a striped image. Picking single pixels would give black or white, so only averaging can
// pass.
TEST(SceneThumbnail, KeepsTheAspectAndAveragesThePixels) {
    Image image;
    image.name = "stripes.png";
    image.width = 200;
    image.height = 50;
    // Columns alternately black and white: a box filter gives mid grey.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.rgb.insert(image.rgb.end(), 3, x % 2 ? 255 : 0);
    GridScene grid(1);
    // This image comes with its pixels filled in, so there is no file to decode. Layer 0 is the
    // one the grid made for itself.
    grid.scene.layers[0].image = grid.scene.addImage(image);
    const Image thumbnail = decodedPng(tavo::cli::layerThumbnail(grid.scene, grid.object, "", 100));
    EXPECT_EQ(thumbnail.width, 100);
    // The longer side gets the 100 pixels asked for and the other follows: 50 * 100 / 200 = 25.
    // Each result pixel covers one black and one white column, whose mean is 127.5, so the check
    // below allows 1 either way.
    EXPECT_EQ(thumbnail.height, 25);
    for (uint8_t value : thumbnail.rgb)
        EXPECT_NEAR(value, 128, 1);
}

TEST(SceneThumbnail, RefusesWhatHasNoImage) {
    GridScene grid(1);
    // Gives index 1 to an item that is no object, for the case that asks for it.
    grid.scene.addItem(tavo::ItemType::Light, "Key");
    struct Case {
        int object;
        std::string path, error;
    };
    // The first three cases reach the same layer: by an empty path, by a path that starts with the
    // object's name and by one without it. The last three ask for a light, for an index past the
    // end and for a negative one.
    const Case cases[] = {
        {0, "", "the layer has no image"},
        {0, "Grid/Skin/Color/UVMap: (none)", "the layer has no image"},
        {0, "Skin/Color/UVMap: (none)", "the layer has no image"},
        {0, "Grid/Nothing", "the object has no row \"Grid/Nothing\""},
        {1, "", "there is no object 1 in the scene"},
        {7, "", "there is no object 7 in the scene"},
        {-1, "", "there is no object -1 in the scene"},
    };
    for (const Case &c : cases) {
        const PageData reply = tavo::cli::layerThumbnail(grid.scene, c.object, c.path, 128);
        EXPECT_EQ(reply.status, 404) << c.path;
        EXPECT_EQ(errorOf(reply), c.error) << c.path;
    }
}

// -------------------------------------------------------------- previews

// The template the module draws of a layer, size x size, black edges on
// white.
Image moduleTemplate(const std::string &scene, const std::vector<std::string> &choice, int size,
                     const TempDir &dir) {
    // Runs the host program in a process of its own with the module loaded, so the picture comes
    // from the module's drawing code and not from the preview's.
    std::vector<std::string> args = {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, scene};
    // The choice of object and layer goes in between the scene and the output options, as further
    // arguments.
    args.insert(args.end(), choice.begin(), choice.end());
    const std::string out = dir.file("template.png");
    args.insert(args.end(),
                {"--width", std::to_string(size), "--height", std::to_string(size), "--save-as", out});
    const testing_support::ProcessResult r = testing_support::runProcess(args, "", 60);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    Image image;
    std::string error;
    // Read back before returning, so the image no longer depends on the caller's temporary folder.
    EXPECT_TRUE(tavo::readImageFile(out, image, error)) << error;
    return image;
}

// Pixels of the preview that its edges were drawn on: where it differs from
// the same image without them (the thumbnail of that size).
std::vector<bool> previewEdges(const Image &preview, const Image &plain) {
    // Both images must have the same size, because one index serves both. A single differing byte
    // of the three marks a pixel as an edge.
    std::vector<bool> edge(size_t(preview.width) * size_t(preview.height));
    for (size_t i = 0; i < edge.size(); ++i)
        edge[i] = std::memcmp(&preview.rgb[i * 3], &plain.rgb[i * 3], 3) != 0;
    return edge;
}

// Counts pure black alone as an edge, so a dark grey pixel is left out.
std::vector<bool> templateEdges(const Image &image) {
    std::vector<bool> edge(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < edge.size(); ++i)
        edge[i] = image.rgb[i * 3] == 0 && image.rgb[i * 3 + 1] == 0 && image.rgb[i * 3 + 2] == 0;
    return edge;
}

// The share of the set pixels of a that lie within reach pixels of a set
// pixel of b.
double shareNear(const std::vector<bool> &a, const std::vector<bool> &b, int side, int reach) {
    // Both masks are side x side. For each set pixel of a, the square of 2 * reach + 1 pixels
    // around it is searched in b, nine pixels for a reach of 1, and the search ends at the first
    // hit.
    size_t set = 0, near = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (!a[size_t(y) * size_t(side) + size_t(x)]) continue;
            ++set;
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; ++dy)
                for (int dx = -reach; dx <= reach && !found; ++dx) {
                    const int px = x + dx, py = y + dy;
                    // The bounds come first in the condition, so b is not indexed outside the
                    // image when a pixel lies on the border.
                    found = px >= 0 && py >= 0 && px < side && py < side &&
                            b[size_t(py) * size_t(side) + size_t(px)];
                }
            near += found;
        }
    // An empty mask has no share to give. It fails here, and the 0 returned below avoids a
    // division by zero and misses the callers' thresholds too.
    EXPECT_GT(set, 0u);
    return set ? double(near) / double(set) : 0;
}

// Compares the preview on the page with the template the module draws, for layers with a UV map
// and for the planar, cubic, cylindrical and spherical projections.
TEST(ScenePreview, DrawsTheLayoutTheModuleDraws) {
    struct Case {
        std::string scene, object, layer;
    };
    // The layer is written as the page names it, with the object's name in front.
    const Case cases[] = {
        {"crate/crate.obj", "Crate", "Crate/Wood/Color/UVMap: crate.png"},
        {"crate/crate.obj", "Crate", "Crate/Metal/Color/UVMap: crate.png"},
        {"projections/projections.json", "Box", "Box/Crate/Color/Planar: grid.png"},
        {"projections/projections.json", "Box", "Box/Crate/Color/Cubic: grid.png"},
        {"projections/projections.json", "Cylinder", "Cylinder/Can/Color/Cylindrical: grid.png"},
        {"projections/projections.json", "Sphere", "Sphere/Ball/Color/Spherical: grid.png"},
    };
    constexpr int kSide = 256; // the images' own size, so the preview is kSide x kSide too
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        TempDir dir;
        const std::string path = kExamples + "/" + c.scene;
        Scene scene = tavo::loadScene(path);
        const int object = scene.findItem(c.object);
        const Image preview = decodedPng(tavo::cli::layerPreview(scene, object, c.layer, kSide));
        // The same layer at the same size without edges. Subtracting it leaves only what the
        // preview drew on top.
        const Image plain = decodedPng(tavo::cli::layerThumbnail(scene, object, c.layer, kSide));
        ASSERT_EQ(preview.width, kSide);
        ASSERT_EQ(preview.height, kSide);
        // Cuts the object's name and the slash after it: "Crate/Wood/Color/UVMap: crate.png"
        // becomes "Wood/Color/UVMap: crate.png", as --select already names the object.
        const std::string layerArgument = c.layer.substr(c.object.size() + 1);
        const Image drawn =
            moduleTemplate(path, {"--select", c.object, "--layer", layerArgument}, kSide, dir);
        ASSERT_EQ(drawn.width, kSide);
        // The shares are measured in both directions, as one alone proves little: a preview with a
        // single correct edge would pass the first and fail the second. A reach of 1 lets the two
        // drawings differ by one pixel in rounding.
        const std::vector<bool> ours = previewEdges(preview, plain), theirs = templateEdges(drawn);
        // Every edge pixel of the preview lies on the template's edges, and
        // nearly all of the template's on the preview's.
        EXPECT_GE(shareNear(ours, theirs, kSide, 1), 0.99);
        EXPECT_GE(shareNear(theirs, ours, kSide, 1), 0.95);
    }
}

TEST(ScenePreview, DrawsOverGreyWithoutAnImage) {
    // Four islands and no image. The odd size of 101 gives the picture a middle column, number 50,
    // which falls in the gap between the islands.
    GridScene grid(2);
    const Image preview = decodedPng(tavo::cli::layerPreview(grid.scene, grid.object, "", 101));
    ASSERT_EQ(preview.width, 101);
    ASSERT_EQ(preview.height, 101);
    // Sorts every pixel into background, exactly 128 in all three bytes, or anything else, which
    // must then be the edges.
    size_t grey = 0, other = 0;
    for (size_t i = 0; i < preview.rgb.size(); i += 3)
        (preview.rgb[i] == 128 && preview.rgb[i + 1] == 128 && preview.rgb[i + 2] == 128 ? grey : other)++;
    EXPECT_GT(other, 100u);
    EXPECT_GT(grey, other);
    // v up: the lower-left island's corner (u 0.025, v 0.025) is drawn in
    // the bottom rows, the centre line between islands stays grey.
    const auto at = [&](int x, int y) { return preview.rgb[(size_t(y) * 101 + size_t(x)) * 3 + 2]; };
    // Row 97 is at about v = 0.035, just above the lower edge of the bottom islands. Column 2
    // holds their left side, as 0.025 * 101 is about 2.5. Were v drawn downwards, the pattern
    // would be upside down.
    EXPECT_NE(at(2, 97), 128);
    EXPECT_EQ(at(50, 97), 128);
}

// ------------------------------------------------------------------ mesh

struct ReadMesh {
    // The four words at the head of the reply, followed below by the arrays in the order in which
    // they are sent.
    uint32_t magic = 0, vertices = 0, triangles = 0, flags = 0;
    std::vector<float> positions, uv;
    std::vector<uint32_t> indices;
};

// Puts a word together with the lowest byte first, whatever the byte order of the machine. Each
// char is made unsigned before it is widened, since a negative one would set the bits above it.
uint32_t wordAt(const std::string &bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k)
        value |= uint32_t(uint8_t(bytes[offset + k])) << (8 * k);
    return value;
}

ReadMesh readMesh(const PageData &reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/octet-stream");
    ReadMesh mesh;
    const std::string &b = reply.body;
    mesh.magic = wordAt(b, 0);
    mesh.vertices = wordAt(b, 4);
    mesh.triangles = wordAt(b, 8);
    mesh.flags = wordAt(b, 12);
    // A 16-byte head, 20 bytes a vertex (three floats of position, two of UV) and 12 a triangle.
    // Six vertices and three triangles make 16 + 120 + 36 = 172 bytes.
    EXPECT_EQ(b.size(), 16 + size_t(mesh.vertices) * 20 + size_t(mesh.triangles) * 12);
    size_t at = 16;
    auto floatAt = [&](size_t offset) {
        const uint32_t word = wordAt(b, offset);
        float value;
        // Copies the bits of the word into a float. Converting the number itself would give a
        // different value.
        std::memcpy(&value, &word, 4);
        return value;
    };
    // The arrays are not interleaved: all positions, then all UVs, then all indices. The offset
    // runs on through the three loops, so their order is the format's order.
    for (size_t i = 0; i < size_t(mesh.vertices) * 3; ++i, at += 4)
        mesh.positions.push_back(floatAt(at));
    for (size_t i = 0; i < size_t(mesh.vertices) * 2; ++i, at += 4)
        mesh.uv.push_back(floatAt(at));
    for (size_t i = 0; i < size_t(mesh.triangles) * 3; ++i, at += 4)
        mesh.indices.push_back(wordAt(b, at));
    return mesh;
}

// A quad and a triangle on its right edge; the triangle's corner at point 1
// has a coordinate of its own (a seam).
Scene seamScene(bool withMap) {
    // withMap decides only whether the mesh has coordinates. The layer names "UVMap" in both
    // cases, so without the map it refers to one that the mesh lacks.
    Scene scene;
    const int object = scene.addItem(tavo::ItemType::Object, "Piece");
    const int surface = scene.addSurface(object, "Skin");
    tavo::Layer layer;
    layer.uvMap = scene.vmapName("UVMap");
    scene.addLayer(scene.channelTexture(surface, 0), layer);
    tavo::Mesh &mesh = scene.items[size_t(object)].mesh;
    for (const std::array<float, 3> &p :
         std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0}})
        mesh.points.push_back(p);
    mesh.addPolygon(TAVO_ID_FACE, "Skin", {0, 1, 2, 3});
    // Shares the edge between points 1 and 2 with the quad. Its corners are numbers 4 to 6 of the
    // mesh, after the quad's four.
    mesh.addPolygon(TAVO_ID_FACE, "Skin", {1, 4, 2});
    if (!withMap) return scene;
    tavo::VertexMap &map = mesh.mapFor(layer.uvMap);
    const float uv[5][2] = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}, {1, 0.5f}};
    for (size_t p = 0; p < 5; ++p) {
        map.pointUv[p * 2] = uv[p][0];
        map.pointUv[p * 2 + 1] = uv[p][1];
        map.pointHas[p] = 1;
    }
    // Clears the flag of every corner, so that each takes its point's value, before corner 4 alone
    // gets one of its own.
    for (size_t c = 0; c < mesh.polyVerts.size(); ++c)
        map.cornerHas[c] = 0;
    map.cornerUv[4 * 2] = 0.6f; // corner 4: the triangle's first, at point 1
    map.cornerUv[4 * 2 + 1] = 0.1f;
    map.cornerHas[4] = 1;
    return scene;
}

TEST(SceneMesh, SplitsVerticesWhereACornersCoordinateDiffers) {
    const Scene scene = seamScene(true);
    // The limit is far above the three triangles, so the mesh comes whole and flags stays 0.
    const ReadMesh mesh = readMesh(tavo::cli::layerMesh(scene, 0, "", 500000));
    EXPECT_EQ(mesh.magic, 0x504C4D31u);
    EXPECT_EQ(mesh.flags, 0u);
    EXPECT_EQ(mesh.vertices, 6u); // the five points, point 1 twice
    EXPECT_EQ(mesh.triangles, 3u);
    // The quad is cut into a fan from its first corner: 0 1 2 and 0 2 3. In the triangle, point 1
    // has another UV and becomes vertex 4, point 4 is new as vertex 5, and point 2 agrees with the
    // quad and is shared.
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 2}));
    EXPECT_EQ(mesh.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 2, 0.5f, 0}));
    EXPECT_EQ(mesh.uv, (std::vector<float>{0, 0, 0.5f, 0, 0.5f, 1, 0, 1, 0.6f, 0.1f, 1, 0.5f}));
}

TEST(SceneMesh, HasZeroCoordinatesWithoutAMapAndRefusesABadRequest) {
    Scene scene = seamScene(false);
    const ReadMesh mesh = readMesh(tavo::cli::layerMesh(scene, 0, "", 500000));
    // With no corner values there is no seam, so each point is sent once.
    EXPECT_EQ(mesh.vertices, 5u);
    EXPECT_EQ(mesh.triangles, 3u);
    EXPECT_EQ(mesh.uv, std::vector<float>(10, 0.0f));
    // An object without layer rows still has its mesh.
    const int bare = scene.addItem(tavo::ItemType::Object, "Bare");
    // Copied from the first object, to have a mesh on an item without surfaces or layers.
    scene.items[size_t(bare)].mesh = scene.items[0].mesh;
    EXPECT_EQ(readMesh(tavo::cli::layerMesh(scene, bare, "", 10)).triangles, 3u);
    // An object that is not there and a row that is not there are both answered with 404.
    EXPECT_EQ(tavo::cli::layerMesh(scene, 5, "", 10).status, 404);
    EXPECT_EQ(tavo::cli::layerMesh(scene, 0, "Piece/Nothing", 10).status, 404);
}

TEST(SceneMesh, ProjectsAProjectionLayersCoordinates) {
    Scene scene = seamScene(false);
    tavo::Layer &layer = scene.layers[0];
    // Turns the fixture's UV layer into a planar one, so the coordinates have to be worked out
    // from the points' positions. Centre and size are uneven, so that swapping or skipping them
    // would show.
    layer.projection = TAVO_PROJ_PLANAR;
    layer.axis = 2;
    layer.center = {1, 0.5, 0};
    layer.size = {2, 1, 1};
    const ReadMesh mesh = readMesh(tavo::cli::layerMesh(scene, 0, "", 500000));
    ASSERT_EQ(mesh.vertices, 5u);
    // Planar across z: u = (x - 1) / 2 + 0.5, v = y - 0.5 + 0.5.
    EXPECT_EQ(mesh.uv, (std::vector<float>{0, 0, 0.5f, 0, 0.5f, 1, 0, 1, 1, 0.5f}));
}

TEST(SceneMesh, DecimatesABigGridForDisplayOnly) {
    GridScene grid(500); // 250 000 quads, 500 000 triangles
    // The limit equals the number of triangles, which is still within it, so nothing is reduced.
    const ReadMesh whole = readMesh(tavo::cli::layerMesh(grid.scene, grid.object, "", 500000));
    EXPECT_EQ(whole.flags, 0u);
    EXPECT_EQ(whole.triangles, 500000u);
    // Islands share no coordinates, so each of the 250 000 quads sends its own four vertices.
    EXPECT_EQ(whole.vertices, 1000000u); // every cell its own island
    const ReadMesh shown = readMesh(tavo::cli::layerMesh(grid.scene, grid.object, "", 100000));
    // The flag tells the page that it has been given a reduced mesh.
    EXPECT_EQ(shown.flags, 1u);
    EXPECT_EQ(shown.triangles, 100000u);
    EXPECT_LT(shown.vertices, whole.vertices);
    uint32_t highest = 0;
    for (uint32_t index : shown.indices)
        highest = std::max(highest, index);
    // Indices start at 0, so the highest one is one less than the number of vertices. A larger one
    // would point past the arrays sent.
    EXPECT_EQ(highest + 1, shown.vertices); // every vertex sent is used
    // The scene keeps all of its quads, as the reduction is made for the reply alone.
    EXPECT_EQ(grid.scene.items[0].mesh.polygonCount(), 250000u);
}

// ------------------------------------------------------------ model list

TEST(SceneModelList, ListsTheModelsTheConfinedRuleReads) {
    TempDir dir;
    const std::string root = dir.file("root"), outside = dir.file("outside");
    // Parents come before their children in the list, because mkdir makes one level at a time.
    for (const std::string &folder : {root, outside, root + "/sub", root + "/sub/deep", root + "/.hidden"})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFile(root + "/a.obj", std::string("o A\n"));
    writeFile(root + "/Notes.txt", std::string("not a model"));
    writeFile(root + "/sub/b.GLTF", std::string("{}"));
    writeFile(root + "/sub/deep/c.glb", std::string("glTF"));
    writeFile(root + "/sub/deep/c.mtl", std::string(""));
    writeFile(root + "/.hidden/h.obj", std::string(""));
    writeFile(outside + "/x.obj", std::string(""));
    // Two links lead out of the root, to a file and to a folder, and neither may be listed. The
    // next two stay inside it and are followed; their relative targets are resolved from the
    // folder that holds the link.
    ASSERT_EQ(::symlink((outside + "/x.obj").c_str(), (root + "/out.obj").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/outdir").c_str()), 0);
    ASSERT_EQ(::symlink("a.obj", (root + "/alias.obj").c_str()), 0);
    ASSERT_EQ(::symlink("sub/deep", (root + "/deeplink").c_str()), 0);
    // Six levels are looked in, no more.
    std::string nested = root;
    // The root is the first level, so d1 is the second and d5 the sixth. m5.ply is the deepest
    // model listed, while m6.ply and m7.ply are left out.
    for (int level = 1; level <= 7; ++level) {
        nested += "/d" + std::to_string(level);
        ASSERT_EQ(::mkdir(nested.c_str(), 0755), 0);
        writeFile(nested + "/m" + std::to_string(level) + ".ply", std::string(""));
    }

    const PageData reply = tavo::cli::modelList(root);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    const nlohmann::json listed = nlohmann::json::parse(reply.body);
    // The list gives the root with its links resolved, and the temporary folder may itself be
    // reached through one. realpath allocates the text, so it is freed with std::free.
    char *real = ::realpath(root.c_str(), nullptr);
    EXPECT_EQ(listed.at("root"), std::string(real));
    std::free(real);
    std::vector<std::string> paths;
    for (const nlohmann::json &model : listed.at("models"))
        paths.push_back(model.at("path"));
    // Sorted by the bytes of the path, so "d1/" comes before "deeplink/". c.glb appears twice,
    // once through the link and once in its own folder. The hidden folder, the text file and the
    // material file are missing.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"a.obj", "alias.obj", "d1/d2/d3/d4/d5/m5.ply", "d1/d2/d3/d4/m4.ply",
                                        "d1/d2/d3/m3.ply", "d1/d2/m2.ply", "d1/m1.ply", "deeplink/c.glb",
                                        "sub/b.GLTF", "sub/deep/c.glb"}));
    // "o A" and its newline make 4 bytes.
    EXPECT_EQ(listed.at("models")[0].at("bytes"), 4);

    const PageData missing = tavo::cli::modelList(dir.file("nowhere"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(errorOf(missing).empty());
}

TEST(SceneModelList, KnowsTheModelFormatsByExtension) {
    // Capitals do not matter, and neither does a folder in front of the name.
    for (const char *name :
         {"a.obj", "b.OBJ", "c.gltf", "d.glb", "e.fbx", "f.dae", "g.ply", "h.3ds", "x/y.Glb"})
        EXPECT_TRUE(tavo::cli::isModelFile(name)) << name;
    // A name needs a dot and one of the extensions at its very end: "obj" has no dot, and
    // "e.obj.txt" ends in another.
    for (const char *name : {"a.mtl", "b.png", "c.json", "d.bin", "obj", "e.obj.txt", ""})
        EXPECT_FALSE(tavo::cli::isModelFile(name)) << name;
}

// --------------------------------------------------------------- uploads

TEST(SceneUpload, TakesRelativeNamesOfOneFolderLevel) {
    struct Case {
        std::string name;
        int status;
        std::string reply; // the body, or the error
    };
    // Models are answered with the path to open them by, under "upload/", and other files with the
    // name they were stored by. The name with a zero byte is given its length of 7, as the text
    // would otherwise end after "a". Names of 255 and 256 bytes lie on either side of the limit.
    const Case cases[] = {
        {"model.obj", 200, R"({"model":"upload/model.obj"})"},
        {"model.mtl", 200, R"({"stored":"model.mtl"})"},
        {"textures/wood.png", 200, R"({"stored":"textures/wood.png"})"},
        {"parts/gear.glb", 200, R"({"model":"upload/parts/gear.glb"})"},
        {"a b (1).png", 200, R"({"stored":"a b (1).png"})"},
        {std::string(255, 'n'), 200, R"({"stored":")" + std::string(255, 'n') + R"("})"},
        {"", 422, "the file has no name"},
        {"../model.obj", 422, "the name leads out of the folder (\"..\")"},
        {"textures/../../x.png", 422, "the name leads out of the folder (\"..\")"},
        {"/etc/model.obj", 422, "the name is an absolute path"},
        {"textures\\wood.png", 422, "the name holds a backslash"},
        {std::string("a\0b.obj", 7), 422, "the name holds a zero byte"},
        {".bashrc", 422, "a part of the name starts with a dot"},
        {"textures/.wood.png", 422, "a part of the name starts with a dot"},
        {"./model.obj", 422, "a part of the name starts with a dot"},
        {"a/b/c.png", 422, "the name has more than one folder level"},
        {"a//c.png", 422, "the name has an empty part"},
        {"textures/", 422, "the name has an empty part"},
        {std::string(256, 'n'), 422, "a part of the name is longer than 255 bytes"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The two zeros say that no bytes and no files have been uploaded before, so only the name
        // can cause a refusal.
        const PageData reply = tavo::cli::storeUpload(dir.path(), c.name, "bytes", 0, 0);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.contentType, "application/json");
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.reply);
            const std::vector<uint8_t> stored = readFile(dir.file(c.name));
            EXPECT_EQ(std::string(stored.begin(), stored.end()), "bytes");
            // Nothing but the file (and its folder) is left.
            const std::vector<std::string> names = tavo::testing::listFolder(dir.path());
            ASSERT_EQ(names.size(), 1u);
            // The folder holds the first part of the name: "textures" for "textures/wood.png", and
            // the whole name where there is no slash.
            EXPECT_EQ(names[0], c.name.substr(0, c.name.find('/')));
        } else {
            EXPECT_EQ(errorOf(reply), c.reply) << c.name;
            // A refused upload must not leave its folder behind either.
            EXPECT_TRUE(tavo::testing::listFolder(dir.path()).empty()) << c.name;
        }
    }
}

TEST(SceneUpload, RefusesWhatPassesTheLimits) {
    // At most 10 bytes a file, 25 bytes together and 3 files, small enough to reach each limit
    // exactly.
    const tavo::cli::UploadLimits limits{10, 25, 3};
    struct Case {
        size_t bytes, bytesSoFar, filesSoFar;
        int status;
    };
    // Each limit may be reached but not passed: 5 bytes after 20 make 25 and are taken, 6 make 26
    // and are not. With 2 files stored a third is allowed, with 3 no other is.
    const Case cases[] = {
        {10, 0, 0, 200}, {11, 0, 0, 413}, // a file of the most one may be, and one byte more
        {5, 20, 2, 200}, {6, 20, 2, 413}, // the total
        {1, 0, 3, 413},                   // the number of files
        {0, 0, 0, 200},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const PageData reply = tavo::cli::storeUpload(dir.path(), "f.bin", std::string(c.bytes, 'x'),
                                                      c.bytesSoFar, c.filesSoFar, limits);
        EXPECT_EQ(reply.status, c.status) << c.bytes << " " << c.bytesSoFar << " " << c.filesSoFar;
        // The file must be there exactly when the upload was accepted.
        EXPECT_EQ(tavo::testing::fileExists(dir.file("f.bin")), c.status == 200);
    }
    TempDir dir;
    // The limit here is 256 bytes, which comes to 0 in the whole MiB that the message counts in.
    EXPECT_EQ(
        errorOf(tavo::cli::storeUpload(dir.path(), "f.bin", std::string(300, 'x'), 0, 0, {256, 1024, 256})),
        "the file is larger than 0 MiB, the most one upload may be");
    // From here the default limits apply. The uploads so far already fill 1 GiB, so a single byte
    // is too much, while the count of one file stays within its limit.
    EXPECT_EQ(errorOf(tavo::cli::storeUpload(dir.path(), "f.bin", "x", size_t(1) << 30, 1)),
              "the uploads would take more than 1 GiB together, the most they may");
    EXPECT_EQ(errorOf(tavo::cli::storeUpload(dir.path(), "f.bin", "x", 0, 256)),
              "256 files are uploaded already, the most there may be");
}

// Puts links into the upload folder beforehand and checks that nothing is written through them.
TEST(SceneUpload, FollowsNoLinkPlantedInTheFolder) {
    TempDir dir;
    const std::string uploads = dir.file("uploads"), outside = dir.file("outside");
    ASSERT_EQ(::mkdir(uploads.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/target.obj", std::string("kept"));
    ASSERT_EQ(::symlink((outside + "/target.obj").c_str(), (uploads + "/m.obj").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (uploads + "/textures").c_str()), 0);

    // A link at the name is replaced by the file; the file it named stays.
    const PageData stored = tavo::cli::storeUpload(uploads, "m.obj", "new", 0, 0);
    EXPECT_EQ(stored.status, 200) << stored.body;
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link that was still there and report
    // the regular file behind it.
    ASSERT_EQ(::lstat((uploads + "/m.obj").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::vector<uint8_t> kept = readFile(outside + "/target.obj");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");

    // A link in place of the folder leads nowhere.
    const PageData refused = tavo::cli::storeUpload(uploads, "textures/wood.png", "png", 0, 0);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(errorOf(refused), "\"textures\" is not a folder of the uploads");
    // Only the file that was there before is left, so wood.png did not pass through the linked
    // folder.
    EXPECT_EQ(tavo::testing::listFolder(outside), (std::vector<std::string>{"target.obj"}));
    // A name of a folder the uploads hold is no file's, nor is a file a folder.
    ASSERT_EQ(tavo::cli::storeUpload(uploads, "parts/gear.glb", "glb", 0, 0).status, 200);
    // The upload just above made "parts" a folder, so a file can no longer take that name.
    const PageData folder = tavo::cli::storeUpload(uploads, "parts", "x", 0, 0);
    EXPECT_EQ(folder.status, 422);
    EXPECT_EQ(errorOf(folder), "\"parts\" is a folder of the uploads");
    // m.obj has been a regular file since the first upload, so nothing can be stored below it.
    EXPECT_EQ(tavo::cli::storeUpload(uploads, "m.obj/x.png", "x", 0, 0).status, 422);
    // A missing upload folder is answered with 500 and not 422, as the name sent is not at fault.
    EXPECT_EQ(tavo::cli::storeUpload(dir.file("uploads-missing"), "a.obj", "x", 0, 0).status, 500);
}

} // namespace
