// glTF as real tools write it: the version and required extensions, texture
// transforms, quantized and compressed meshes. Each extension is read
// against the same model written without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unistd.h>

#include "base/base.h"
#include "models/models.h"
#include "scene/scene.h"
#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"

using namespace tavo;
using tavo::testing::GltfBuilder;
using tavo::testing::modelRefusal;
using tavo::testing::TempDir;
using tavo::testing::writeFile;
using Json = nlohmann::json;

namespace {

// Checks the glTF reader by building a model in memory or packing one with an external tool,
// reading it back and comparing the result corner by corner. The path is GltfBuilder or gltfpack,
// then a file in the fixture's own TempDir, then readScene, then corners, which flattens an item
// into points and UVs, and expectSameCorners. Models that must be refused go to modelRefusal
// instead, and its message is searched for an expected part. A test that edits the builder's JSON
// must do so before write, which turns the document into text.
constexpr double kPi = 3.14159265358979323846;

// Starts from an empty scene on every call, so indices such as items.at(0) refer to the one model
// just read.
Scene readScene(const std::string &path) {
    Scene scene;
    readModelFile(path, scene);
    return scene;
}

// One corner of a polygon as a template sees it: the point and its UV in
// one map (-1, -1 when the map has none there).
struct Corner {
    std::array<float, 3> point;
    std::array<float, 2> uv;
};

// Returns one entry per polygon corner, in polyVerts order, so a point shared by two triangles
// appears twice. That makes models comparable however they share or split their points.
std::vector<Corner> corners(const Scene &scene, const Item &item, const std::string &map) {
    const Mesh &mesh = item.mesh;
    // The name is looked up in the scene and the values in the mesh. The result may be null, and
    // then each corner keeps the -1, -1 it starts with.
    const VertexMap *values = mesh.findMap(scene.findVmapName(map));
    std::vector<Corner> out;
    for (size_t c = 0; c < mesh.polyVerts.size(); ++c) {
        // Two indices are in play: c numbers the corner and indexes cornerHas and cornerUv, p
        // numbers the point and indexes points, pointHas and pointUv. Mixing them up would still
        // often stay in range.
        const uint32_t p = mesh.polyVerts[c];
        Corner corner{mesh.points[p], {-1, -1}};
        // A value stored for the corner wins over one stored for its point, so a UV that differs
        // between polygons meeting at a point is seen as that polygon has it.
        if (values && values->cornerHas[c])
            corner.uv = {values->cornerUv[c * 2], values->cornerUv[c * 2 + 1]};
        else if (values && values->pointHas[p])
            corner.uv = {values->pointUv[p * 2], values->pointUv[p * 2 + 1]};
        out.push_back(corner);
    }
    return out;
}

// Compares position by position, so both lists must be in the same order; use triangleSet first
// where the order may differ. The bound is inclusive, so a tolerance of 0.0 asks for equal values.
void expectSameCorners(const std::vector<Corner> &got, const std::vector<Corner> &want,
                       const std::string &what, double tolerance = 1e-6) {
    // The fatal check leaves this helper when the lengths differ, before the loop could index past
    // the shorter list. The calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t c = 0; c < got.size(); ++c) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[c].point[size_t(k)], want[c].point[size_t(k)], tolerance)
                << what << " corner " << c;
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(got[c].uv[size_t(k)], want[c].uv[size_t(k)], tolerance) << what << " corner " << c;
    }
}

// The triangles of a list of corners in an order of their own: each turned
// to start at its least corner, then sorted (values rounded for the order
// only), for readers that may reorder a mesh's points and triangles.
std::vector<Corner> triangleSet(const std::vector<Corner> &corners) {
    // Sorting on whole thousandths keeps small decoding errors from changing the order: UVs of
    // 0.105 and 0.895 become 105 and 895, and an error of 0.0001 still rounds to the same key. A
    // missing UV becomes -1000.
    auto key = [](const Corner &c) {
        std::array<long, 5> k;
        for (int i = 0; i < 3; ++i)
            k[size_t(i)] = std::lround(c.point[size_t(i)] * 1000);
        for (int i = 0; i < 2; ++i)
            k[size_t(3 + i)] = std::lround(c.uv[size_t(i)] * 1000);
        return k;
    };
    // Rotating, not sorting, the three corners keeps the winding. Corners ranked 2, 0, 1 become 0,
    // 1, 2, while the mirrored 2, 1, 0 becomes 0, 2, 1, so a flipped triangle still compares as
    // different.
    std::vector<std::array<Corner, 3>> triangles;
    // Takes the corners in threes, so the mesh must hold triangles only; a quad's four corners
    // would be split across two groups. One or two corners left at the end are dropped.
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        std::array<Corner, 3> tri = {corners[t], corners[t + 1], corners[t + 2]};
        size_t least = 0;
        for (size_t k = 1; k < 3; ++k)
            if (key(tri[k]) < key(tri[least])) least = k;
        std::rotate(tri.begin(), tri.begin() + long(least), tri.end());
        triangles.push_back(tri);
    }
    // Orders by the first corner whose key differs. Triangles equal in all three keys must compare
    // as false both ways, which std::sort requires.
    std::sort(triangles.begin(), triangles.end(), [&](const auto &a, const auto &b) {
        for (size_t k = 0; k < 3; ++k)
            if (key(a[k]) != key(b[k])) return key(a[k]) < key(b[k]);
        return false;
    });
    // The corners go out with their original values; the rounded keys serve the order alone, so
    // the later comparison loses no precision.
    std::vector<Corner> out;
    for (const auto &tri : triangles)
        out.insert(out.end(), tri.begin(), tri.end());
    return out;
}

// A unit quad of two triangles in node "Quad", its material "Paint" with a
// texture of a PNG in a buffer view.
struct Quad {
    GltfBuilder b;
    int texture;
    int material;
    // Makes the texture and material but no mesh, so that a test can either call finish or attach
    // accessors of its own to the same material.
    Quad() {
        texture = b.bufferViewTexture(tavo::testing::pngBytes(4, 4));
        material = b.material("Paint", texture);
    }
    // Adds the mesh, node and scene; each entry of uv becomes one UV set, four pairs in vertex
    // order. Four vertices and the indices 0, 1, 2, 0, 2, 3 give six corners, so corner 3 is
    // vertex 0 again.
    void finish(const std::vector<std::vector<float>> &uv) {
        int mesh = b.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, uv, material);
        b.scene({b.node({{"name", "Quad"}, {"mesh", mesh}})});
    }
    // A reference into the document, so assigning to it edits the model. It holds only while the
    // materials array is not grown, since growing may move the elements.
    Json &baseColor() {
        return b.doc["materials"][size_t(material)]["pbrMetallicRoughness"]["baseColorTexture"];
    }
};

// One u, v pair per vertex with glTF's v. The host reads v as 1 - v, so vertex 0 at (0, 0) arrives
// as (0, 1).
const std::vector<float> kUnitUv = {0, 0, 1, 0, 1, 1, 0, 1};

class GltfExtensions : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so no two tests share files.
    TempDir dir;
    // The default name is reused by tests that write one model after another; a test passes names
    // of its own to tell its files apart.
    std::string write(const GltfBuilder &b, const std::string &name = "m.gltf") {
        writeFile(dir.file(name), b.gltfText());
        return dir.file(name);
    }
};

} // namespace

// ------------------------------------------------------- versions, required

TEST_F(GltfExtensions, VersionsAndRequiredExtensionsAreCheckedBeforeAnythingIsRead) {
    // Each change is applied to a model that is otherwise accepted, so a refusal can only come
    // from that change. Only a part of the message is given, which leaves the reader free to add
    // words around it.
    const struct {
        const char *name;
        std::function<void(Json &)> change;
        const char *expect; // a part of the message, or "(accepted)"
    } cases[] = {
        {"glTF 1.0", [](Json &d) { d["asset"]["version"] = "1.0"; },
         "glTF version \"1.0\"; only glTF 2.0 is read (export the model as glTF 2.0)"},
        {"glTF 1.0 without a version",
         [](Json &d) {
             // Without a version the layout is the only clue left: meshes becomes an object keyed
             // by name, where glTF 2.0 has an array.
             d.erase("asset");
             d["meshes"] = {{"mesh0", {{"primitives", Json::array()}}}};
         },
         "glTF version 1.0 (a file without asset.version that lays out its lists as glTF 1.0 does); only "
         "glTF 2.0 "
         "is read"},
        {"a later major version", [](Json &d) { d["asset"]["version"] = "3.0"; },
         "glTF version \"3.0\"; only glTF 2.0 is read"},
        {"not a version", [](Json &d) { d["asset"]["version"] = "two"; },
         "glTF version \"two\"; only glTF 2.0 is read"},
        {"a later minor version", [](Json &d) { d["asset"]["version"] = "2.1"; }, "(accepted)"},
        {"minVersion above 2.0", [](Json &d) { d["asset"]["minVersion"] = "2.1"; },
         "the file needs a reader of glTF 2.1; only glTF 2.0 is read"},
        {"unknown required", [](Json &d) { d["extensionsRequired"] = {"EXT_mesh_gpu_instancing"}; },
         "the file requires extension \"EXT_mesh_gpu_instancing\", which the host does not read"},
        {"two unknown required",
         [](Json &d) {
             // A known extension stands among the unknown ones, so the expected message shows that
             // only the unknown names are listed.
             d["extensionsRequired"] = {"KHR_texture_transform", "ACME_a", "ACME_b"};
         },
         "the file requires extensions \"ACME_a\" and \"ACME_b\", which the host does not read"},
        {"required not a list", [](Json &d) { d["extensionsRequired"] = "KHR_texture_transform"; },
         "extensionsRequired is not a list"},
        {"known required",
         [](Json &d) {
             d["extensionsRequired"] = {"KHR_texture_transform", "KHR_materials_unlit"};
         },
         "(accepted)"},
        {"unknown used, not required",
         [](Json &d) {
             // Used but not required means a reader may ignore it, even with data for it on the
             // material.
             d["extensionsUsed"] = {"ACME_sparkle"};
             d["materials"][0]["extensions"] = {{"ACME_sparkle", {{"amount", 3}}}};
         },
         "(accepted)"},
    };
    for (const auto &c : cases) {
        // A fresh model for every case, so one change cannot carry over into the next.
        Quad quad;
        quad.finish({kUnitUv});
        c.change(quad.b.doc);
        const std::string message = modelRefusal(write(quad.b));
        // Accepted cases compare the whole string, so a failure prints the refusal; the others
        // search within the message.
        if (std::string(c.expect) == "(accepted)")
            EXPECT_EQ(message, "(accepted)") << c.name;
        else
            EXPECT_NE(message.find(c.expect), std::string::npos) << c.name << ": " << message;
    }
}

// ------------------------------------------------------ texture transform

TEST_F(GltfExtensions, TextureTransformAppliesOffsetRotationAndScaleInThatOrder) {
    // Scale first, then a quarter turn counter-clockwise as the image is
    // seen (glTF's v runs down), then the offset; the host's v is 1 - v.
    Quad quad;
    quad.finish({kUnitUv});
    quad.baseColor()["extensions"] = {
        {"KHR_texture_transform", {{"offset", {0.5, 0.25}}, {"rotation", kPi / 2}, {"scale", {0.5, 0.25}}}}};
    Scene scene = readScene(write(quad.b));
    // Vertex 1, traced: (1, 0) scaled is (0.5, 0), turned is (0, -0.5), offset is (0.5, -0.25),
    // and 1 - v gives (0.5, 1.25). Turning before scaling would give (0.5, 1.0), so the uneven
    // scale is what exposes a wrong order.
    const std::vector<std::array<float, 2>> at = {
        {0.5f, 0.75f}, {0.5f, 1.25f}, {0.75f, 1.25f}, {0.75f, 0.75f}};
    std::vector<Corner> want;
    const std::array<float, 3> points[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Repeats the mesh's index order, because corners lists corners and not vertices.
    for (int v : {0, 1, 2, 0, 2, 3})
        want.push_back({points[v], at[size_t(v)]});
    expectSameCorners(corners(scene, scene.items.at(0), "TEXCOORD_0"), want, "transformed");
}

TEST_F(GltfExtensions, TextureTransformTexCoordOverridesTheTexturesSet) {
    Quad quad;
    // A smaller square than the first set's, so reading set 0 by mistake gives other numbers.
    // Vertex 1 is (0.75, 0.25): the offset makes u 0.875, and the host's v is 1 - 0.25 = 0.75.
    const std::vector<float> second = {0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f, 0.25f, 0.75f};
    quad.finish({kUnitUv, second});
    quad.baseColor()["extensions"] = {{"KHR_texture_transform", {{"texCoord", 1}, {"offset", {0.125, 0}}}}};
    Scene scene = readScene(write(quad.b));
    const Item &item = scene.items.at(0);
    const std::vector<Corner> got = corners(scene, item, "TEXCOORD_1");
    // Guards the indexing below.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_FLOAT_EQ(got[1].uv[0], 0.875f);
    EXPECT_FLOAT_EQ(got[1].uv[1], 0.75f);
    // Follows the item's surface to its BaseColor channel, that texture and its first layer. This
    // shows that the layer points at the overriding set, which the map's values alone would not.
    const int texture =
        scene.surfaces[size_t(item.surfaces.at(0))].channels[size_t(channelIndex("BaseColor"))];
    const Layer &layer = scene.layers[size_t(scene.textures[size_t(texture)].layers.at(0))];
    EXPECT_EQ(scene.vmapNames[size_t(layer.uvMap)], "TEXCOORD_1");
}

TEST_F(GltfExtensions, LayersReadingOneSetThroughDifferentTransformsGetTheirOwnMaps) {
    Quad quad;
    quad.finish({kUnitUv});
    Json &material = quad.b.doc["materials"][size_t(quad.material)];
    // Base colour and normal share one transform and the emissive texture has none, so one UV set
    // has to yield exactly two maps.
    quad.baseColor()["extensions"] = {{"KHR_texture_transform", {{"scale", {0.5, 0.5}}}}};
    material["emissiveTexture"] = {{"index", quad.texture}};
    material["normalTexture"] = {{"index", quad.texture},
                                 {"extensions", {{"KHR_texture_transform", {{"scale", {0.5, 0.5}}}}}}};
    Scene scene = readScene(write(quad.b));
    const Item &item = scene.items.at(0);
    const Surface &surface = scene.surfaces[size_t(item.surfaces.at(0))];
    auto mapOf = [&](const char *channel) {
        const int texture = surface.channels[size_t(channelIndex(channel))];
        return scene
            .vmapNames[size_t(scene.layers[size_t(scene.textures[size_t(texture)].layers.at(0))].uvMap)];
    };
    // The scaled version holds the plain name and the untransformed one is numbered. The values
    // below tell them apart: vertex 1 has u 0.5 against 1.0, and vertex 2 has v 1 - 0.5 = 0.5
    // against 1 - 1 = 0.
    EXPECT_EQ(mapOf("BaseColor"), "TEXCOORD_0");
    EXPECT_EQ(mapOf("Bump"), "TEXCOORD_0") << "the same transform shares the map";
    EXPECT_EQ(mapOf("Luminosity"), "TEXCOORD_0 (2)");
    EXPECT_FLOAT_EQ(corners(scene, item, "TEXCOORD_0")[1].uv[0], 0.5f);
    EXPECT_FLOAT_EQ(corners(scene, item, "TEXCOORD_0")[2].uv[1], 0.5f);
    EXPECT_FLOAT_EQ(corners(scene, item, "TEXCOORD_0 (2)")[1].uv[0], 1.0f);
    EXPECT_FLOAT_EQ(corners(scene, item, "TEXCOORD_0 (2)")[2].uv[1], 0.0f);
}

TEST_F(GltfExtensions, MalformedTextureTransformsAreRefusedWhereTheyStand) {
    // The message has to give the full JSON path, so that a user can find the faulty value in the
    // file.
    const std::string at =
        "materials[0].pbrMetallicRoughness.baseColorTexture.extensions.KHR_texture_transform";
    // Each row breaks one field: too few numbers, a string for a list, a string inside a list, a
    // list for a number. texCoord has two rows, since 0.5 fails as a type while 300 is an integer
    // and fails as a set.
    const struct {
        Json transform;
        std::string expect;
    } cases[] = {
        {{{"offset", {0.5}}}, at + ".offset is not two numbers"},
        {{{"offset", "far"}}, at + ".offset is not two numbers"},
        {{{"scale", {1, "x"}}}, at + ".scale is not two numbers"},
        {{{"rotation", {1}}}, at + ".rotation is not a number"},
        {{{"texCoord", 0.5}}, at + ".texCoord is not an integer"},
        {{{"texCoord", 300}}, at + ".texCoord 300 is not a UV set"},
    };
    for (const auto &c : cases) {
        Quad quad;
        quad.finish({kUnitUv});
        quad.baseColor()["extensions"] = {{"KHR_texture_transform", c.transform}};
        const std::string message = modelRefusal(write(quad.b));
        EXPECT_NE(message.find(c.expect), std::string::npos) << c.transform.dump() << ": " << message;
    }
}

// ----------------------------------------------------------- quantization

namespace {

// An accessor of integer components, each element padded to a multiple of
// four bytes as vertex attributes must be.
int integerAccessor(GltfBuilder &b, const std::vector<int> &values, int components, int componentType,
                    bool normalized) {
    // Component types 5120 and 5121 are glTF's signed and unsigned bytes; the other types passed
    // here, 5122 and 5123, take two bytes.
    const size_t size = componentType == 5120 || componentType == 5121 ? 1 : 2;
    // Rounds up to a multiple of four: three bytes take 4, three shorts take 8 instead of 6, and
    // two shorts fit 4 exactly.
    const size_t stride = (size * size_t(components) + 3) / 4 * 4;
    const size_t count = values.size() / size_t(components);
    std::vector<uint8_t> bytes(stride * count, 0);
    for (size_t e = 0; e < count; ++e)
        for (size_t k = 0; k < size_t(components); ++k) {
            const int v = values[e * size_t(components) + k];
            // The conversion wraps a negative value modulo 65536, and the copy takes the low byte
            // or both. For a one-byte type 100 is stored as the single byte 100.
            const uint16_t bits = uint16_t(v);
            std::memcpy(&bytes[e * stride + k * size], &bits, size); // little-endian
        }
    const int view = b.view(bytes);
    // The padding has to be declared; without byteStride a reader takes the elements as tightly
    // packed and drifts after the first.
    b.doc["bufferViews"][size_t(view)]["byteStride"] = stride;
    Json accessor = {{"bufferView", view},
                     {"componentType", componentType},
                     {"count", count},
                     {"type", components == 3 ? "VEC3" : "VEC2"}};
    // Left out when false, which is the default in glTF.
    if (normalized) accessor["normalized"] = true;
    b.doc["accessors"].push_back(accessor);
    return int(b.doc["accessors"].size()) - 1;
}

// What the largest value used here stands for, as the accessor reads it.
double dequantized(int value, int componentType, bool normalized) {
    // A component that is not normalized reads as the integer itself, so 100 is 100.0.
    if (!normalized) return value;
    // Normalized types divide by their largest value, so the byte 100 reads as 100 / 127 or 100 /
    // 255. The floor of -1 for signed types plays no part, since only positive values are passed.
    switch (componentType) {
    case 5120:
        return value / 127.0;
    case 5121:
        return value / 255.0;
    case 5122:
        return value / 32767.0;
    default:
        return value / 65535.0;
    }
}

} // namespace

TEST_F(GltfExtensions, QuantizedMeshesReadAsTheSameModelInFloats) {
    Quad reference;
    // These UVs are what the transform below must restore: u from 0.1 to 0.9 and v from 0.2 to
    // 0.8, that is offsets 0.1 and 0.2 with spans 0.8 and 0.6.
    reference.finish({{0.1f, 0.2f, 0.9f, 0.2f, 0.9f, 0.8f, 0.1f, 0.8f}});
    Scene expected = readScene(write(reference.b, "float.gltf"));
    const std::vector<Corner> want = corners(expected, expected.items.at(0), "TEXCOORD_0");

    const struct {
        int type;
        bool normalized;
    } positionTypes[] = {{5120, false}, {5120, true}, {5121, false}, {5121, true},
                         {5122, false}, {5122, true}, {5123, false}, {5123, true}},
      uvTypes[] = {{5120, true}, {5121, true}, {5121, false}, {5122, true}, {5123, true}, {5123, false}};
    // Every position type meets every UV type, 8 by 6, so 48 models are read and what names the
    // pair in a failure.
    for (const auto &p : positionTypes) {
        for (const auto &t : uvTypes) {
            const std::string what = "POSITION " + std::to_string(p.type) +
                                     (p.normalized ? " normalized" : "") + ", TEXCOORD_0 " +
                                     std::to_string(t.type) + (t.normalized ? " normalized" : "");
            // 100 fits a signed byte, whose largest value is 127; the two-byte types use 1000 for
            // a finer step.
            const int pq = p.type == 5120 || p.type == 5121 ? 100 : 1000;
            const int tq = t.type == 5120 || t.type == 5121 ? 100 : 1000;
            Quad quad;
            quad.b.doc["extensionsUsed"] = {"KHR_mesh_quantization", "KHR_texture_transform"};
            quad.b.doc["extensionsRequired"] = {"KHR_mesh_quantization"};
            const int positions =
                integerAccessor(quad.b, {0, 0, 0, pq, 0, 0, pq, pq, 0, 0, pq, 0}, 3, p.type, p.normalized);
            const int uv = integerAccessor(quad.b, {0, 0, tq, 0, tq, tq, 0, tq}, 2, t.type, t.normalized);
            // What the reader sees for tq before the transform. For a normalized unsigned byte it
            // is 100 / 255, about 0.392, so the scale is 0.8 / 0.392 and the far edge lands at 0.1
            // + 0.8 = 0.9.
            const double uvStep = dequantized(tq, t.type, t.normalized);
            quad.baseColor()["extensions"] = {
                {"KHR_texture_transform", {{"offset", {0.1, 0.2}}, {"scale", {0.8 / uvStep, 0.6 / uvStep}}}}};
            Json primitive = {{"attributes", {{"POSITION", positions}, {"TEXCOORD_0", uv}}},
                              {"indices", quad.b.indices({0, 1, 2, 0, 2, 3})},
                              {"material", quad.material}};
            quad.b.doc["meshes"].push_back({{"primitives", {primitive}}});
            // The node's scale brings the positions back to a unit square: 0.01 when 100 reads as
            // 100, and 1.27 when it reads as 100 / 127.
            const double scale = 1.0 / dequantized(pq, p.type, p.normalized);
            quad.b.scene({quad.b.node({{"name", "Quad"}, {"mesh", 0}, {"scale", {scale, scale, scale}}})});
            Scene scene = readScene(write(quad.b, "quantized.gltf"));
            expectSameCorners(corners(scene, scene.items.at(0), "TEXCOORD_0"), want, what);
        }
    }
}

// ------------------------------------------------- gltfpack's compression

namespace {

const char *kGltfpack = "/usr/bin/gltfpack";

// A square whose UVs sit at the ends of their range, so that quantizing
// them loses nothing but rounding.
const char *kSquareObj = "mtllib sq.mtl\no Square\n"
                         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                         "vt 0.105 0.105\nvt 0.895 0.105\nvt 0.895 0.895\nvt 0.105 0.895\n"
                         "usemtl Paint\nf 1/1 2/2 3/3 4/4\nf 2/1 5/2 6/3 3/4\n";

class Gltfpack : public GltfExtensions {
  protected:
    // Writes the input that pack hands to the tool; the names must match the mtllib and map_Kd
    // lines. A missing tool fails the test here, and GoogleTest then does not run its body.
    void SetUp() override {
        ASSERT_EQ(::access(kGltfpack, X_OK), 0) << "gltfpack is needed (Debian package gltfpack)";
        writeFile(dir.file("sq.obj"), kSquareObj);
        writeFile(dir.file("sq.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
        writeFile(dir.file("tex.png"), tavo::testing::pngBytes(4, 4));
    }
    // One change to a document that the reader must refuse, and a part of
    // its message.
    struct Fault {
        const char *name;
        std::function<void(Json &)> change;
        // A std::string and not a pointer, because the expected texts are joined at run time from
        // a common beginning.
        std::string expect;
    };
    void expectRefusals(const Json &original, const std::vector<Fault> &faults) {
        for (const Fault &c : faults) {
            // Each fault starts from a copy of the sound document. The result is written to the
            // same directory, so buffer files that the document names by relative path are still
            // found.
            Json doc = original;
            c.change(doc);
            writeFile(dir.file("broken.gltf"), doc.dump());
            const std::string message = modelRefusal(dir.file("broken.gltf"));
            EXPECT_NE(message.find(c.expect), std::string::npos) << c.name << ": " << message;
        }
    }
    // Converts sq.obj with the given options and returns the output's path, whose extension
    // selects .gltf or .glb. The exit status is a non-fatal check because a fatal one cannot be
    // used in a function that returns a value.
    std::string pack(const std::string &out, std::vector<std::string> options) {
        std::vector<std::string> args = {kGltfpack, "-i", dir.file("sq.obj"), "-o", dir.file(out)};
        args.insert(args.end(), options.begin(), options.end());
        testing_support::ProcessResult r = testing_support::runProcess(args, dir.path(), 60);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return dir.file(out);
    }
};

} // namespace

TEST_F(Gltfpack, QuantizedAndCompressedOutputReadsAsTheSameSquare) {
    // With -noq the tool keeps floats, which gives the reference; without options it quantizes.
    Scene plain = readScene(pack("plain.gltf", {"-noq"}));
    Scene quantized = readScene(pack("quantized.gltf", {}));
    const std::vector<Corner> exact = corners(plain, plain.items.at(0), "TEXCOORD_0");
    const std::vector<Corner> dequantized = corners(quantized, quantized.items.at(0), "TEXCOORD_0");
    // Positions of 14 bits and UVs of 12 bits over their ranges.
    expectSameCorners(dequantized, exact, "quantized", 1e-3);
    // 0.105 is the lowest u of the square, an end of the quantized range, so it comes back to
    // float precision.
    EXPECT_FLOAT_EQ(dequantized[0].uv[0], 0.105f);

    // Compared with the quantized model and not with the exact one: the compression adds no loss
    // of its own, so the tolerance can be zero. Both containers are covered, as is the stronger
    // -cc.
    const struct {
        const char *file;
        std::vector<std::string> options;
    } compressed[] = {{"meshopt.gltf", {"-c"}}, {"meshopt.glb", {"-c"}}, {"meshopt-more.gltf", {"-cc"}}};
    for (const auto &c : compressed) {
        Scene scene = readScene(pack(c.file, c.options));
        expectSameCorners(corners(scene, scene.items.at(0), "TEXCOORD_0"), dequantized, c.file, 0.0);
    }
}

TEST_F(Gltfpack, BrokenCompressedViewsAreRefusedNamingTheMeshAndTheExtension) {
    const std::string packed = pack("meshopt.gltf", {"-c"});
    // The file is packed once and only its JSON is edited, so each refusal follows from a changed
    // field and not from different bytes.
    const Json original = Json::parse(tavo::testing::readFile(packed));
    // Stops before the view's number, which each case completes.
    const std::string at = "meshes[0]: EXT_meshopt_compression (buffer view ";
    // View 2 holds 12 indices of 2 bytes, 24 in all. 300 is a multiple of three and fails on size
    // alone, while 11 would fit in 22 bytes and fails only as a number of triangles, so each
    // reaches its own check.
    const std::vector<Fault> cases = {
        {"corrupt bytes",
         [](Json &d) { d["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteLength"] = 5; },
         at + "0): the compressed data cannot be decoded"},
        {"past the buffer",
         [](Json &d) {
             d["bufferViews"][2]["extensions"]["EXT_meshopt_compression"]["byteOffset"] = 1u << 20;
         },
         at + "2): the compressed data reaches past the end of buffer 0"},
        {"more than the view holds",
         [](Json &d) { d["bufferViews"][2]["extensions"]["EXT_meshopt_compression"]["count"] = 300; },
         at + "2): 300 elements of 2 bytes do not fit the view's 24 bytes"},
        {"triangles cut short",
         [](Json &d) { d["bufferViews"][2]["extensions"]["EXT_meshopt_compression"]["count"] = 11; },
         at + "2): count 11 is not a whole number of triangles"},
        {"bad stride",
         [](Json &d) { d["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteStride"] = 6; },
         at + "0): byteStride 6 is not allowed for mode ATTRIBUTES"},
        {"bad mode",
         [](Json &d) { d["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["mode"] = "FAST"; },
         at + "0): mode 'FAST' is not ATTRIBUTES, TRIANGLES or INDICES"},
        {"bad filter",
         [](Json &d) { d["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["filter"] = "WAVE"; },
         at + "0): filter WAVE with byteStride 8 is not one the reader knows"},
        {"no source buffer",
         [](Json &d) { d["bufferViews"][1]["extensions"]["EXT_meshopt_compression"]["buffer"] = 7; },
         "bufferViews[1].extensions.EXT_meshopt_compression.buffer is not the index of a buffer of the file"},
    };
    expectRefusals(original, cases);
}

// Compressed views may decode into the GLB's BIN chunk itself, which is read
// where the file is mapped: the buffer becomes the reader's own first, and
// the square reads as gltfpack wrote it, with its views in a fallback buffer.
TEST_F(Gltfpack, CompressedViewsDecodeIntoTheBinChunkAsIntoAFallbackBuffer) {
    const std::string packed = pack("meshopt.glb", {"-c"});
    const std::vector<uint8_t> glb = tavo::testing::readFile(packed);
    // Reads four bytes as a little-endian number, the byte order of GLB, whatever the machine's
    // own.
    auto word = [&glb](size_t at) {
        return uint32_t(glb[at]) | uint32_t(glb[at + 1]) << 8 | uint32_t(glb[at + 2]) << 16 |
               uint32_t(glb[at + 3]) << 24;
    };
    // A GLB has a 12-byte header, then chunks with 8 bytes of length and type each. So the JSON's
    // length is at 12 and its text at 20; the BIN chunk's length is at 20 + jsonLength and its
    // data 8 bytes further on.
    const size_t jsonLength = word(12);
    Json doc = Json::parse(glb.begin() + 20, glb.begin() + 20 + long(jsonLength));
    std::vector<uint8_t> bin(glb.begin() + 28 + long(jsonLength), glb.end());
    // Holds only when the BIN chunk is the last one, which the slice up to glb.end() assumes.
    ASSERT_EQ(bin.size(), word(20 + jsonLength));
    ASSERT_EQ(doc["buffers"].size(), 2u);
    ASSERT_TRUE(doc["buffers"][1]["extensions"]["EXT_meshopt_compression"]["fallback"].get<bool>());
    // The fallback's views moved to zero bytes after the compressed ones.
    const size_t start = bin.size();
    // The fallback's size rounded up to a multiple of four, so the BIN chunk keeps the alignment
    // GLB asks for. Appending leaves the compressed data at its old offsets, so the extensions
    // need no change.
    bin.resize(start + (doc["buffers"][1]["byteLength"].get<size_t>() + 3) / 4 * 4, 0);
    doc["buffers"][0]["byteLength"] = bin.size();
    size_t moved = 0;
    for (Json &view : doc["bufferViews"])
        if (view["buffer"] == 1) {
            view["buffer"] = 0;
            // A view without byteOffset starts at 0. Adding start keeps the views as far apart as
            // they were in the fallback.
            view["byteOffset"] = view.value("byteOffset", size_t(0)) + start;
            ++moved;
        }
    // Without this the test would pass unnoticed if no view had used the fallback.
    ASSERT_GT(moved, 0u);
    std::string json = doc.dump();
    // GLB chunks have lengths in multiples of four, and the JSON chunk is padded with spaces so
    // that it still parses.
    while (json.size() % 4)
        json += ' ';
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(v >> (8 * k)));
    };
    put(0x46546C67u);
    put(2);
    // The total length: 12 bytes of header and twice 8 of chunk headers make 28, plus both chunks.
    put(uint32_t(28 + json.size() + bin.size()));
    put(uint32_t(json.size()));
    put(0x4E4F534Au);
    out.insert(out.end(), json.begin(), json.end());
    put(uint32_t(bin.size()));
    put(0x004E4942u);
    out.insert(out.end(), bin.begin(), bin.end());
    writeFile(dir.file("in-bin.glb"), out);

    const Scene expected = readScene(packed), got = readScene(dir.file("in-bin.glb"));
    expectSameCorners(corners(got, got.items.at(0), "TEXCOORD_0"),
                      corners(expected, expected.items.at(0), "TEXCOORD_0"), "in the BIN chunk", 0.0);
}

// ------------------------------------------------------------------ Draco

TEST_F(Gltfpack, DracoCompressedPrimitivesReadAsTheSameSquare) {
    const char *transcoder = "/usr/bin/draco_transcoder";
    ASSERT_EQ(::access(transcoder, X_OK), 0) << "draco_transcoder is needed (Debian package draco)";
    // Draco starts from the unquantized file, so the only rounding in the result is its own.
    const std::string plainPath = pack("plain.gltf", {"-noq"});
    Scene plain = readScene(plainPath);
    // 16 bits over the square's width of 2 are steps of about 0.00003, within the tolerance of
    // 0.0001.
    for (const char *out : {"draco.gltf", "draco.glb"}) {
        testing_support::ProcessResult r = testing_support::runProcess(
            {transcoder, "-i", plainPath, "-o", dir.file(out), "-qp", "16", "-qt", "16"}, dir.path(), 60);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        Scene scene = readScene(dir.file(out));
        // Fatal, since items[0] is used next.
        ASSERT_EQ(scene.items.size(), 1u) << out;
        // The same triangles, in Draco's order; values of 16 bits.
        expectSameCorners(triangleSet(corners(scene, scene.items[0], "TEXCOORD_0")),
                          triangleSet(corners(plain, plain.items.at(0), "TEXCOORD_0")), out, 1e-4);
    }

    // Uses the draco.gltf that the loop above wrote, so this part must come after it.
    const Json original = Json::parse(tavo::testing::readFile(dir.file("draco.gltf")));
    const std::string at = "meshes[0]: primitives[0]: KHR_draco_mesh_compression: ";
    // Accessor 0 is the indices and accessor 1 POSITION. The square's four triangles decode to 12
    // indices, so both a count of 3 there and one of 1000 positions disagree with the compressed
    // mesh.
    const std::vector<Fault> cases = {
        {"corrupt bytes", [](Json &d) { d["bufferViews"][0]["byteLength"] = 9; },
         at + "the compressed mesh cannot be decoded"},
        {"no buffer view",
         [](Json &d) {
             d["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["bufferView"] = 5;
         },
         at + "bufferView is not the index of a buffer view of the file"},
        {"more points than decoded", [](Json &d) { d["accessors"][1]["count"] = 1000; },
         "values of POSITION, but accessor 1 has 1000"},
        {"fewer indices than decoded", [](Json &d) { d["accessors"][0]["count"] = 3; },
         at + "the decoded mesh has 12 indices, but accessor 0 has 3"},
        {"unknown attribute id",
         [](Json &d) {
             d["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["attributes"]
              ["TEXCOORD_0"] = 9;
         },
         at + "attributes.TEXCOORD_0 names attribute 9, which the compressed mesh does not have"},
        {"no indices", [](Json &d) { d["meshes"][0]["primitives"][0].erase("indices"); },
         at + "the primitive has no indices accessor"},
    };
    expectRefusals(original, cases);
}

// ------------------------------------------------------- sparse accessors

TEST_F(GltfExtensions, SparseAccessorsReadAsTheSameModelWrittenDense) {
    const std::vector<float> uv = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
    Quad dense;
    dense.finish({uv});
    Scene expected = readScene(write(dense.b, "dense.gltf"));
    const std::vector<Corner> want = corners(expected, expected.items.at(0), "TEXCOORD_0");

    // POSITION with vertices 1 and 2 moved away and put back by the sparse
    // part; TEXCOORD_0 with no dense data at all, every value sparse.
    Quad sparse;
    // Builds the ordinary dense model first; its accessors are then rewritten to be sparse.
    sparse.finish({uv});
    GltfBuilder &b = sparse.b;
    // A copy of the primitive, so the indices taken from it do not depend on later edits to the
    // document.
    const Json mesh = b.doc["meshes"][0]["primitives"][0];
    const int positions = mesh["attributes"]["POSITION"], texcoords = mesh["attributes"]["TEXCOORD_0"];
    auto bytesOf = [](const std::vector<float> &values) {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };
    // Vertices 1 and 2 lie at (7, 7, 7) here, so a reader that ignored the sparse part would be
    // seen at once.
    const int wrong = b.view(bytesOf({0, 0, 0, 7, 7, 7, 7, 7, 7, 0, 1, 0}));
    b.doc["accessors"][size_t(positions)]["bufferView"] = wrong;
    const std::vector<uint8_t> twoIndices = {1, 2};
    // Entry k of the indices says which element entry k of the values replaces: vertex 1 becomes
    // (1, 0, 0) and vertex 2 (1, 1, 0), as in the dense model.
    b.doc["accessors"][size_t(positions)]["sparse"] = {
        {"count", 2},
        {"indices", {{"bufferView", b.view(twoIndices)}, {"componentType", 5121}}},
        {"values", {{"bufferView", b.view(bytesOf({1, 0, 0, 1, 1, 0}))}}}};
    // Without a buffer view an accessor starts as zeros in glTF, so every UV has to come from the
    // sparse part.
    b.doc["accessors"][size_t(texcoords)].erase("bufferView");
    // The indices 0 to 3 as little-endian 16-bit numbers, where the positions above use single
    // bytes, so two index types are read.
    const std::vector<uint8_t> allIndices = {0, 0, 1, 0, 2, 0, 3, 0};
    b.doc["accessors"][size_t(texcoords)]["sparse"] = {
        {"count", 4},
        {"indices", {{"bufferView", b.view(allIndices)}, {"componentType", 5123}}},
        {"values", {{"bufferView", b.view(bytesOf(uv))}}}};
    Scene scene = readScene(write(b, "sparse.gltf"));
    // The same floats were copied in both models, so they have to agree exactly.
    expectSameCorners(corners(scene, scene.items.at(0), "TEXCOORD_0"), want, "sparse", 0.0);
}
