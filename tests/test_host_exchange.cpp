// FBX, Collada, PLY and 3DS through the importer's child process: the reply
// format as untrusted input, each format read into the same scene as OBJ,
// and every way the child can fail ending in a clear error.
#include <gtest/gtest.h>

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "base/base.h"
#include "exchange/exchange.h"
#include "models/models.h"
#include "scene/scene.h"
#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"
#include "tavo.h"

using namespace tavo;
using tavo::testing::pngBytes;
using tavo::testing::TempDir;
using tavo::testing::writeFile;

namespace {

// ---------------------------------------------------------------- replies

ExchangeReply sampleReply() {
    // A valid reply that the tests below copy and then spoil or extend in single places. Its
    // counts are small on purpose to reason with: two UV set names, one material, one embedded
    // image, and one part of four vertices and six corners.
    ExchangeReply reply;
    ExchangeModel &m = reply.model;
    m.uvSetNames = {"UVMap", "Bake"};
    // The first texture names a file and has -1 for its embedded image. The second has no file
    // name and points at embedded image 0, read through UV set 1, "Bake".
    m.materials.push_back({"Paper", {{"BaseColor", 0, "tex.png", -1}, {"Bump", 1, "", 0}}});
    m.embedded.push_back({"bump.png", {1, 2, 3}});
    ExchangePart part;
    part.material = 0;
    part.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // The sets stand in the order of uvSetNames. An empty one, as for "Bake" here, means that this
    // part has no coordinates under that name; otherwise a set holds two floats for each vertex.
    part.uvSets = {{0, 0, 1, 0, 1, 1, 0, 1}, {}};
    // The sizes cut the corner list into polygons and must add up to its length: 3 + 3 = 6. The
    // corners are indices of vertices, and both triangles use vertices 0 and 2.
    part.polySize = {3, 3};
    part.corners = {0, 1, 2, 0, 2, 3};
    m.objects.push_back({"Sheet", {part}});
    m.warnings = {"1 point(s) and line(s) were skipped"};
    return reply;
}

// Gives the decoder's reason, or "(accepted)" when there is none to give, so that a test can
// compare one string whether the bytes were refused or not.
std::string decodeFailure(const std::vector<uint8_t> &bytes) {
    ExchangeReply reply;
    std::string reason;
    if (decodeExchangeReply(bytes.data(), bytes.size(), reply, reason)) return "(accepted)";
    return reason;
}

TEST(ExchangeReplies, RoundTripKeepsEverything) {
    const ExchangeReply in = sampleReply();
    const std::vector<uint8_t> bytes = encodeExchangeReply(in);
    ExchangeReply out;
    std::string reason;
    // This must stop the test on failure, since the lines below index into the decoded lists.
    ASSERT_TRUE(decodeExchangeReply(bytes.data(), bytes.size(), out, reason)) << reason;
    EXPECT_EQ(out.refusal, "");
    EXPECT_EQ(out.model.uvSetNames, in.model.uvSetNames);
    ASSERT_EQ(out.model.materials.size(), 1u);
    ASSERT_EQ(out.model.materials[0].textures.size(), 2u);
    EXPECT_EQ(out.model.materials[0].textures[1].channel, "Bump");
    EXPECT_EQ(out.model.materials[0].textures[1].uvSet, 1u);
    EXPECT_EQ(out.model.materials[0].textures[1].embedded, 0);
    EXPECT_EQ(out.model.embedded[0].bytes, in.model.embedded[0].bytes);
    ASSERT_EQ(out.model.objects.size(), 1u);
    const ExchangePart &part = out.model.objects[0].parts.at(0);
    EXPECT_EQ(part.positions, in.model.objects[0].parts[0].positions);
    EXPECT_EQ(part.uvSets, in.model.objects[0].parts[0].uvSets);
    EXPECT_EQ(part.corners, in.model.objects[0].parts[0].corners);
    EXPECT_EQ(out.model.warnings, in.model.warnings);

    // A refusal travels in the same format as a model, so it decodes successfully. The caller has
    // to look at the refusal text to tell that no model came; an empty text, as above, means that
    // one did.
    ExchangeReply refusal;
    refusal.refusal = "FBX-DOM unsupported, old format version";
    const std::vector<uint8_t> refused = encodeExchangeReply(refusal);
    ASSERT_TRUE(decodeExchangeReply(refused.data(), refused.size(), out, reason)) << reason;
    EXPECT_EQ(out.refusal, refusal.refusal);
}

TEST(ExchangeReplies, EveryPrefixAndEveryFlippedByteIsRefusedOrSound) {
    const std::vector<uint8_t> bytes = encodeExchangeReply(sampleReply());
    // The loop ends one short of the full length, so each prefix lacks at least the last byte and
    // none may be accepted. The check after it covers the other side: a single byte too many is a
    // fault as well.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_NE(decodeFailure(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n))), "(accepted)")
            << n;
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(decodeFailure(longer), "bytes after its end");

    // Whatever one byte becomes, a reply that is accepted has every index in
    // range (the sanitizer build catches a read out of range here).
    for (size_t at = 0; at < bytes.size(); ++at) {
        // Zero, the largest positive signed byte and all bits set push counts and indices to their
        // extremes. In the highest byte of a 32-bit number, 0x7f makes it huge but positive and
        // 0xff makes it negative if it is read as signed.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0x7f), uint8_t(0xff)}) {
            std::vector<uint8_t> changed = bytes;
            changed[at] = value;
            ExchangeReply reply;
            std::string reason;
            // A refusal is a good outcome here. Some changes still leave a valid reply, such as
            // another letter in a name, and those go on to the range check.
            if (!decodeExchangeReply(changed.data(), changed.size(), reply, reason)) continue;
            for (const ExchangeObject &object : reply.model.objects)
                for (const ExchangePart &part : object.parts)
                    for (uint32_t corner : part.corners)
                        ASSERT_LT(corner, part.vertexCount()) << at;
        }
    }
}

TEST(ExchangeReplies, FaultsAreNamed) {
    // Each change spoils one field of a fresh sample, and the encoder writes it as it stands;
    // finding the fault is the decoder's work. Indices are tried at the first value out of range,
    // such as corner 4 of 4 vertices. Material -1 stands for no material, so the negative case
    // uses -2.
    const struct {
        const char *name;
        std::function<void(ExchangeReply &)> change;
        const char *reason;
    } cases[] = {
        {"corner past the vertices", [](ExchangeReply &r) { r.model.objects[0].parts[0].corners[4] = 4; },
         "a corner names vertex 4, but the part has 4"},
        {"polygon of two corners",
         [](ExchangeReply &r) {
             // 2 + 4 is still 6 corners, so the total agrees and the polygon of two corners is the
             // one thing wrong.
             r.model.objects[0].parts[0].polySize = {2, 4};
         },
         "a polygon of 2 corners"},
        {"corner count",
         [](ExchangeReply &r) {
             // Both sizes are allowed on their own, but 3 + 4 = 7 does not match the six corners
             // given.
             r.model.objects[0].parts[0].polySize = {3, 4};
         },
         "the polygons have 7 corners, but 6 are given"},
        {"material", [](ExchangeReply &r) { r.model.objects[0].parts[0].material = 1; },
         "a part names material 1, but there are 1"},
        {"negative material", [](ExchangeReply &r) { r.model.objects[0].parts[0].material = -2; },
         "a part names material -2"},
        {"texture UV set", [](ExchangeReply &r) { r.model.materials[0].textures[0].uvSet = 2; },
         "a texture reads UV set 2, but there are 2"},
        {"embedded image", [](ExchangeReply &r) { r.model.materials[0].textures[1].embedded = 1; },
         "a texture names embedded image 1, but there are 1"},
        {"UV sets without names", [](ExchangeReply &r) { r.model.objects[0].parts[0].uvSets.resize(3); },
         "a part has 3 UV sets, but there are 2 names"},
        {"not a number", [](ExchangeReply &r) { r.model.objects[0].parts[0].positions[4] = std::nanf(""); },
         "positions: a value that is not a finite number"},
        {"infinite UV", [](ExchangeReply &r) { r.model.objects[0].parts[0].uvSets[0][1] = INFINITY; },
         "texture coordinates: a value that is not a finite number"},
    };
    for (const auto &c : cases) {
        ExchangeReply reply = sampleReply();
        c.change(reply);
        // The reason is looked for inside the message, which leaves the decoder free to put more
        // words around it.
        EXPECT_NE(decodeFailure(encodeExchangeReply(reply)).find(c.reason), std::string::npos)
            << c.name << ": " << decodeFailure(encodeExchangeReply(reply));
    }

    // A count that the bytes cannot hold is refused before anything is made.
    std::vector<uint8_t> bytes = encodeExchangeReply(sampleReply());
    // Four bytes of letters, four of version and one of kind put the first count at offset 9.
    // Filling its four bytes with 0xff gives 4294967295 in either byte order.
    const size_t uvSetCount = 9; // after "TVIM", the version and the kind
    for (size_t i = 0; i < 4; ++i)
        bytes[uvSetCount + i] = 0xff;
    EXPECT_EQ(decodeFailure(bytes), "UV set names: 4294967295 is more than the reply holds");
    EXPECT_EQ(decodeFailure({'T', 'V', 'I', 'X', 1, 0, 0, 0, 0}), "it does not start as a reply");
    EXPECT_EQ(decodeFailure({'T', 'V', 'I', 'M', 2, 0, 0, 0, 0}), "version 2, but version 1 is read");
}

// ---------------------------------------------------------------- formats

// Two triangles over the unit square, UVs from 0.1 to 0.9, material "Paper"
// with a diffuse texture tex.png, in node "Sheet" moved by (5, 0, 0).
std::unique_ptr<aiScene> sheetScene() {
    // The scene owns what is hung on it: its destructor frees the nodes, materials and meshes, and
    // these free their arrays. That is why everything below is made with plain new, and arrays
    // with new[].
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("Root");
    aiNode *sheet = new aiNode("Sheet");
    // The matrix is given row by row, so the 5 at the end of the first row is the move along x.
    // Vertex (1, 1, 0) ends at (6, 1, 0), which kSheetObj writes out directly as "v 6 1 0".
    sheet->mTransformation = aiMatrix4x4(1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    sheet->mParent = scene->mRootNode;
    sheet->mNumMeshes = 1;
    // A node does not hold meshes itself but lists indices into the scene's mMeshes; 0 is the
    // single mesh made below.
    sheet->mMeshes = new unsigned[1]{0};
    // The pointer is copied into the root's own array, so passing the address of a local variable
    // is enough.
    scene->mRootNode->addChildren(1, &sheet);

    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial *[1];
    aiMaterial *material = new aiMaterial;
    aiString name("Paper"), texture("tex.png");
    material->AddProperty(&name, AI_MATKEY_NAME);
    material->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
    scene->mMaterials[0] = material;

    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh *[1];
    aiMesh *mesh = new aiMesh;
    mesh->mName = "SheetMesh";
    mesh->mMaterialIndex = 0;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 4;
    mesh->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh->mNormals = new aiVector3D[4]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // Assimp stores texture coordinates as three floats each. This count says that the first two
    // are used, so the zeros in third place carry no meaning.
    mesh->mNumUVComponents[0] = 2;
    mesh->mTextureCoords[0] =
        new aiVector3D[4]{{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.9f, 0.9f, 0}, {0.1f, 0.9f, 0}};
    mesh->mNumFaces = 2;
    mesh->mFaces = new aiFace[2];
    const unsigned corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (unsigned f = 0; f < 2; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{corners[f][0], corners[f][1], corners[f][2]};
    }
    scene->mMeshes[0] = mesh;
    return scene;
}

// Returns void because ASSERT_EQ leaves the function with a plain return, which would not compile
// in one that gives a value.
void exportSheet(const char *formatId, const std::string &path) {
    std::unique_ptr<aiScene> scene = sheetScene();
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(scene.get(), formatId, path), AI_SUCCESS)
        << formatId << ": " << exporter.GetErrorString();
}

class ExchangeFiles : public ::testing::Test {
  protected:
    // The importer's path is state shared by the whole process, which readModelFile picks up
    // without being passed it. It is therefore set before each test, and TearDown puts the
    // defaults back so that later tests do not inherit it.
    void SetUp() override {
        ImportOptions options;
        options.program = TAVO_IMPORT_PATH;
        setImportOptions(options);
    }
    void TearDown() override { setImportOptions(ImportOptions()); }
    TempDir dir;
};

// Assimp's binary FBX exporter writes version 7500 records without the
// empty record that closes each list of children, which its own reader (and
// others) refuse. This rewrites such a file as version 7400, the layout most
// tools write: 32-bit record headers, every list of children closed.
std::vector<uint8_t> fbx7400(const std::vector<uint8_t> &in) {
    // Reads one 64-bit header field of the input. Records start at arbitrary offsets, so the bytes
    // are copied out instead of being read through a cast pointer, which could be misaligned.
    auto u64 = [&in](size_t at) {
        uint64_t v = 0;
        std::memcpy(&v, in.data() + at, 8);
        return v;
    };
    // The file header is 27 bytes, with the version in the last four, from offset 23. It is copied
    // whole and then only the version is replaced.
    std::vector<uint8_t> out(in.begin(), in.begin() + 27);
    const uint32_t version = 7400;
    std::memcpy(out.data() + 23, &version, 4);
    // Rewrites the record at the given input offset with all its children, appends it to out, and
    // returns the input offset where the next record starts. The header shrinks from 25 bytes to
    // 13: a record with a 4-byte name and 10 bytes of properties goes from 39 bytes to 27. It is a
    // std::function because it has to call itself.
    std::function<size_t(size_t)> record = [&](size_t at) -> size_t {
        const uint64_t end = u64(at), properties = u64(at + 8), listLength = u64(at + 16);
        const uint8_t nameLength = in[at + 24];
        // Kept as an offset and not as a pointer, because out grows while the children are written
        // and may move in memory. The 12 bytes reserved next are filled in last, when the record's
        // new end is known.
        const size_t header = out.size();
        out.resize(out.size() + 12);
        out.push_back(nameLength);
        out.insert(out.end(), in.begin() + long(at + 25),
                   in.begin() + long(at + 25 + nameLength + listLength));
        size_t child = at + 25 + nameLength + listLength;
        bool children = false;
        // Whatever lies between the properties and the record's end is its children. A zero end
        // offset marks a closing record, so an input that does have one stops here and does not
        // get it twice.
        while (child < end && u64(child) != 0) {
            child = record(child);
            children = true;
        }
        // The closing record is an empty header, 3 * 4 + 1 = 13 zero bytes. A record without
        // children gets none.
        if (children) out.resize(out.size() + 13, 0);
        // End offsets count from the start of the file. Since out holds the new file from its
        // first byte, its size at this moment is the record's end, closing record included.
        const uint32_t fields[3] = {uint32_t(out.size()), uint32_t(properties), uint32_t(listLength)};
        std::memcpy(out.data() + header, fields, 12);
        // The old end, not the new one: the caller goes on reading in the input, where offsets
        // have not shifted.
        return size_t(end);
    };
    // The first condition makes sure that a full 25-byte header can be read before it is looked
    // at. The walk stops at the empty record that closes the top level; that one is written anew
    // below, and what follows it in the input is left out.
    for (size_t at = 27; at + 25 <= in.size() && u64(at) != 0;)
        at = record(at);
    out.resize(out.size() + 13, 0);
    return out;
}

// The sheet as OBJ, for the reader that the others are held against.
const char *kSheetObj = "mtllib sheet.mtl\no Sheet\n"
                        "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\n"
                        "vt 0.1 0.1\nvt 0.9 0.1\nvt 0.9 0.9\nvt 0.1 0.9\n"
                        "usemtl Paper\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";

// What a template is drawn from: each polygon's corners as position and UV.
std::vector<std::array<float, 5>> drawnCorners(const Scene &scene, const Item &item) {
    // Corners are compared instead of points, because readers may number points differently and
    // still draw the same thing. The result keeps the order of polygons and of corners within
    // them, so that order has to agree too.
    const Mesh &mesh = item.mesh;
    const VertexMap *map = mesh.findMap(scene.findVmapName("UVMap"));
    std::vector<std::array<float, 5>> out;
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        // polyStart has one entry more than there are polygons, so p + 1 is valid for the last one
        // too. Two triangles have the starts 0, 3 and 6.
        for (uint32_t c = mesh.polyStart[p]; c < mesh.polyStart[p + 1]; ++c) {
            const uint32_t point = mesh.polyVerts[c];
            // The -1 pair stands for a corner without a UV, which differs from the coordinates
            // used in these tests, all of them 0 or more.
            std::array<float, 5> corner = {mesh.points[point][0], mesh.points[point][1],
                                           mesh.points[point][2], -1, -1};
            // A corner's own UV comes before that of its point. A point on a seam has one UV of
            // its own, and the corners that differ from it carry theirs; asking the point first
            // would lose the seam.
            if (map && map->cornerHas[c]) {
                corner[3] = map->cornerUv[c * 2];
                corner[4] = map->cornerUv[c * 2 + 1];
            } else if (map && map->pointHas[point]) {
                corner[3] = map->pointUv[point * 2];
                corner[4] = map->pointUv[point * 2 + 1];
            }
            out.push_back(corner);
        }
    }
    return out;
}

// Only the last extension counts, so "a.fbx.png" is no model, and a bare "fbx" without a dot has
// no extension at all.
TEST(ExchangeFormats, AreRecognisedByExtensionInAnyCase) {
    for (const char *path : {"a.fbx", "b.FBX", "c.dae", "d/e.Ply", "f.3DS"})
        EXPECT_TRUE(isModelFile(path)) << path;
    for (const char *path : {"a.fbx.png", "fbx", "a.stl", "a.blend"})
        EXPECT_FALSE(isModelFile(path)) << path;
}

TEST_F(ExchangeFiles, EachFormatGivesTheSceneThatTheSameModelGivesAsObj) {
    writeFile(dir.file("sheet.obj"), kSheetObj);
    writeFile(dir.file("sheet.mtl"), "newmtl Paper\nmap_Kd tex.png\n");
    // The image has to lie beside the models, since each of them names it as plain "tex.png" and
    // the layer is expected to find it.
    writeFile(dir.file("tex.png"), pngBytes(8, 8));
    Scene reference;
    readModelFile(dir.file("sheet.obj"), reference);
    // Six corners, three for each triangle, already moved by 5 along x. The other formats reach
    // the same numbers only if the node's transformation is applied.
    const std::vector<std::array<float, 5>> expected = drawnCorners(reference, reference.items.at(0));

    const struct {
        const char *format; // Assimp's exporter
        const char *file;
        const char *item;    // formats without names get the readers' own
        const char *surface; // the 3DS exporter adds "_0" to its names
        bool samePlace;      // the 3DS exporter turns the axes, its reader does not turn them back
    } cases[] = {
        {"collada", "sheet.dae", "Sheet", "Paper", true},
        {"ply", "sheet.ply", "mesh0", "material0", true},
        {"plyb", "binary.ply", "mesh0", "material0", true},
        {"3ds", "sheet.3ds", "Sheet_SheetMesh_0", "Paper_0", false},
        {"fbxa", "ascii.fbx", "Sheet", "Paper", true},
        {"fbx", "binary.fbx", "Sheet", "Paper", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        exportSheet(c.format, path);
        // Only the binary FBX export needs the rewrite; the file is replaced under the same path
        // before it is read.
        if (std::string(c.format) == "fbx") writeFile(path, fbx7400(tavo::testing::readFile(path)));
        Scene scene;
        ASSERT_NO_THROW(readModelFile(path, scene));
        ASSERT_EQ(scene.items.size(), 1u);
        const Item &item = scene.items[0];
        EXPECT_EQ(item.name, c.item);
        EXPECT_EQ(item.mesh.points.size(), 4u) << "welded";
        std::vector<std::array<float, 5>> corners = drawnCorners(scene, item);
        ASSERT_EQ(corners.size(), expected.size());
        for (size_t k = 0; k < corners.size(); ++k) {
            if (c.samePlace) {
                // The floats are compared exactly, so neither the export nor the reading may round
                // a position or a UV.
                EXPECT_EQ(corners[k], expected[k]) << "corner " << k;
            } else {
                // Elements 3 and 4 are the UV. The positions before them are left out for 3DS
                // because its axes are turned.
                EXPECT_EQ(corners[k][3], expected[k][3]) << "corner " << k;
                EXPECT_EQ(corners[k][4], expected[k][4]) << "corner " << k;
            }
        }
        ASSERT_EQ(item.surfaces.size(), 1u);
        const Surface &surface = scene.surfaces[size_t(item.surfaces[0])];
        EXPECT_EQ(surface.name, c.surface);
        const int texture = surface.channels[size_t(channelIndex("BaseColor"))];
        // Checked before use: a texture index of -1 cast to size_t would become a huge subscript.
        // The same goes for the layer's image below.
        ASSERT_GE(texture, 0);
        ASSERT_EQ(scene.textures[size_t(texture)].layers.size(), 1u);
        const Layer &layer = scene.layers[size_t(scene.textures[size_t(texture)].layers[0])];
        EXPECT_EQ(layer.projection, TAVO_PROJ_UVMAP);
        EXPECT_EQ(scene.vmapNames[size_t(layer.uvMap)], "UVMap");
        ASSERT_GE(layer.image, 0);
        EXPECT_EQ(scene.images[size_t(layer.image)].name, "tex.png");
    }
}

// Two quads that share an edge in space but not in UV space (a seam), and a
// line, which is skipped with a warning.
const char *kSeamPly =
    "ply\nformat ascii 1.0\nelement vertex 9\n"
    "property float x\nproperty float y\nproperty float z\nproperty float s\nproperty float t\n"
    "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 0.1 0.1\n1 0 0 0.4 0.1\n1 1 0 0.4 0.4\n0 1 0 0.1 0.4\n"
    "1 0 0 0.6 0.6\n2 0 0 0.9 0.6\n2 1 0 0.9 0.9\n1 1 0 0.6 0.9\n5 5 5 0 0\n"
    "4 0 1 2 3\n4 4 5 6 7\n2 0 8\n";

TEST_F(ExchangeFiles, SeamsAreWeldedAsInObjAndLinesAreSkippedWithAWarning) {
    writeFile(dir.file("seam.obj"), "o mesh0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                                    "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\n"
                                    "vt 0.6 0.6\nvt 0.9 0.6\nvt 0.9 0.9\nvt 0.6 0.9\n"
                                    "f 1/1 2/2 3/3 4/4\nf 2/5 5/6 6/7 3/8\n");
    // The PLY gives each quad its own four vertices, so the shared edge is there twice, and its
    // ninth vertex belongs to the line alone. The OBJ lists six positions and eight UVs for the
    // same shape.
    writeFile(dir.file("seam.ply"), kSeamPly);
    Scene reference;
    readModelFile(dir.file("seam.obj"), reference);
    Scene scene;
    ::testing::internal::CaptureStderr();
    readModelFile(dir.file("seam.ply"), scene);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // The whole output is compared, so a second warning would fail the test as well.
    EXPECT_EQ(warnings, "warning: " + dir.file("seam.ply") +
                            ": 1 point(s) and line(s) were skipped: only faces are read\n");
    const Mesh &mesh = scene.items.at(0).mesh;
    // 9 vertices, less the one of the line and the two doubles at (1, 0, 0) and (1, 1, 0), leave
    // 6.
    EXPECT_EQ(mesh.points.size(), 6u)
        << "the point that only the line uses is no point; the edge's points are welded";
    EXPECT_EQ(drawnCorners(scene, scene.items[0]), drawnCorners(reference, reference.items.at(0)));
    const VertexMap &map = *mesh.findMap(scene.findVmapName("UVMap"));
    // Two points lie on the seam, and each can hold the UV of one quad. The other quad's UV is
    // then stored at its corner, which makes two corners with a UV of their own.
    EXPECT_EQ(std::count(map.cornerHas.begin(), map.cornerHas.end(), uint8_t(1)), 2)
        << "the seam's two corners";
}

// The reply as the scene reader takes it, from a stand-in importer that
// answers with the file's own bytes.
class ExchangeConversion : public ExchangeFiles {
  protected:
    // Replaces the base's SetUp, so the real importer is not set here. The inherited TearDown
    // still resets the options.
    void SetUp() override {
        ImportOptions options;
        options.program = std::string(FAKE_IMPORT_DIR) + "/echo";
        setImportOptions(options);
    }
    std::string replyFile(const ExchangeReply &reply) {
        writeFile(dir.file("model.fbx"), encodeExchangeReply(reply));
        return dir.file("model.fbx");
    }
};

TEST_F(ExchangeConversion, EmbeddedAndNamedImagesSetsMaterialsAndWarningsReachTheScene) {
    writeFile(dir.file("tex.png"), pngBytes(8, 8));
    ExchangeReply reply = sampleReply();
    // The sample's bytes 1, 2, 3 are no image, and this test needs one that decodes. Its width of
    // 3 also tells it apart from tex.png, which is 8 wide.
    reply.model.embedded[0].bytes = pngBytes(3, 5);
    // A second part that differs from the first where it matters: no material, and coordinates for
    // "Bake" in place of "UVMap".
    ExchangePart bare = reply.model.objects[0].parts[0];
    bare.material = -1;
    bare.uvSets = {{}, {0, 0, 1, 0, 1, 1, 0, 1}};
    // Moved by 10 on each axis so that no vertex meets one of the first part and gets welded to
    // it. The sheet must then have 4 + 4 = 8 points.
    for (float &p : bare.positions)
        p += 10;
    reply.model.objects[0].parts.push_back(bare);
    // An object without a name is called after its place in the list, here "mesh1".
    reply.model.objects.push_back({"", {bare}});
    const std::string path = replyFile(reply);

    Scene scene;
    ::testing::internal::CaptureStderr();
    readModelFile(path, scene);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("warning: " + path + ": 1 point(s) and line(s) were skipped"), std::string::npos)
        << warnings;

    ASSERT_EQ(scene.items.size(), 2u);
    EXPECT_EQ(scene.items[0].name, "Sheet");
    EXPECT_EQ(scene.items[1].name, "mesh1");
    const Item &sheet = scene.items[0];
    EXPECT_EQ(sheet.mesh.points.size(), 8u);
    std::vector<std::string> surfaces;
    for (int s : sheet.surfaces)
        surfaces.push_back(scene.surfaces[size_t(s)].name);
    // The part without a material falls to a surface named "Default", listed after "Paper" as its
    // part comes second.
    EXPECT_EQ(surfaces, (std::vector<std::string>{"Paper", "Default"}));
    const Surface &paper = scene.surfaces[size_t(sheet.surfaces[0])];
    auto layerOf = [&](const char *channel) -> const Layer & {
        const int texture = paper.channels[size_t(channelIndex(channel))];
        return scene.layers[size_t(scene.textures[size_t(texture)].layers.at(0))];
    };
    const Layer &color = layerOf("BaseColor"), &bump = layerOf("Bump");
    EXPECT_EQ(scene.vmapNames[size_t(color.uvMap)], "UVMap");
    EXPECT_EQ(scene.vmapNames[size_t(bump.uvMap)], "Bake");
    ASSERT_GE(color.image, 0);
    ASSERT_GE(bump.image, 0);
    EXPECT_EQ(scene.images[size_t(color.image)].name, "tex.png");
    EXPECT_EQ(scene.images[size_t(bump.image)].name, "bump.png");
    EXPECT_EQ(scene.images[size_t(bump.image)].width, 3) << "decoded from the bytes the file holds";
    // The sheet's "Bake" coordinates can come only from its second part, as the set is empty in
    // the first.
    EXPECT_NE(sheet.mesh.findMap(scene.findVmapName("Bake")), nullptr);
}

TEST_F(ExchangeConversion, AChannelTheHostDoesNotHaveIsAMalformedReply) {
    ExchangeReply reply = sampleReply();
    reply.model.materials[0].textures[0].channel = "Sparkle";
    reply.model.warnings.clear();
    const std::string path = replyFile(reply);
    EXPECT_EQ(tavo::testing::modelRefusal(path),
              path +
                  ": the importer's reply is malformed: material 'Paper' names channel 'Sparkle', which the "
                  "host does not have");
}

// ---------------------------------------------------------------- failures

std::string importFailure(const std::string &path, const ImportOptions &options) {
    // Only a HostError counts as a proper refusal. Another exception would pass through and fail
    // the test.
    try {
        importExchangeModel(path, options);
    } catch (const HostError &error) {
        return error.what();
    }
    return "(accepted)";
}

ImportOptions fake(const char *variant) {
    ImportOptions options;
    options.program = std::string(FAKE_IMPORT_DIR) + "/" + variant;
    // 256 << 20 is 256 MiB in bytes. The limits are small to keep the tests quick, and the
    // expected messages quote them, so a change here has to be made there too.
    options.limits.memoryBytes = size_t(256) << 20;
    options.limits.cpuSeconds = 1;
    options.limits.wallSeconds = 2;
    return options;
}

TEST_F(ExchangeFiles, EveryWayTheChildFailsIsAClearErrorNamingTheFile) {
    const std::string path = dir.file("model.fbx");
    // The length is given because the text ends in a NUL, which would otherwise be taken as the
    // end of the string: 20 characters and the NUL make 21.
    writeFile(path, std::string("Kaydara FBX Binary  \0", 21));
    const struct {
        const char *variant;
        const char *message;
    } cases[] = {
        {"crash", "the importer crashed on this file (signal 6"},
        {"killed", "the importer was killed while reading the file (out of processor time or memory)"},
        {"hang", "reading the file took longer than 2 seconds; the importer was stopped"},
        {"linger", "reading the file took longer than 2 seconds; the importer was stopped"},
        {"spin", "reading the file took more than 1 second of processor time; the importer was stopped"},
#if !defined(__SANITIZE_ADDRESS__)
        {"memory", "reading the file needs more than 256 MiB of memory; the importer was stopped"},
#endif
        {"garbage",
         "the importer's reply is malformed: UV set names: 4294967295 is more than the reply holds"},
        {"silent", "the importer ended without a reply"},
        {"fail", "the importer failed on this file (exit status 9)"},
        {"missing", "the importer " FAKE_IMPORT_DIR "/missing is missing"},
    };
    for (const auto &c : cases) {
        // Made anew for each case, so the longer time set for "spin" does not carry over to the
        // next.
        ImportOptions options = fake(c.variant);
        // The processor-time limit must come first, however busy the machine.
        if (std::string(c.variant) == "spin") options.limits.wallSeconds = 60;
        const std::string message = importFailure(path, options);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.variant << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.variant << ": " << message;
    }
}

TEST_F(ExchangeFiles, FilesTheImporterCannotReadAreRefusedWithItsReason) {
    ImportOptions real;
    real.program = TAVO_IMPORT_PATH;
    // Most cases fix just the start of the message, as the rest is the importer's own wording. The
    // length of 31 keeps the NULs of broken.fbx: 23 bytes, then version 7400, then a first record
    // whose end offset of 0x7fffffff lies far past the file.
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"empty.ply", "", "cannot read the model: the file is empty"},
        {"broken.fbx", std::string("Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0\xff\xff\xff\x7f", 31),
         "cannot read the model: "},
        {"broken.dae", "<?xml version=\"1.0\"?><COLLADA><library_geometries><geometry><mesh><source id=",
         "cannot read the model: "},
        {"broken.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n1\n",
         "cannot read the model: "},
        {"nothing.3ds", "not a 3ds file at all", "cannot read the model: "},
        {"points.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n1 0 0\n",
         "cannot read the model: Validation failed: Mesh  contains no faces"},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file(c.name);
        writeFile(path, c.bytes);
        const std::string message = tavo::testing::modelRefusal(path);
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
    // A path that cannot be opened is told apart from a bad model: the message says "cannot read:
    // " with the system's reason, not "cannot read the model: ".
    EXPECT_NE(importFailure(dir.file("absent.dae"), real).find("absent.dae: cannot read: No such file"),
              std::string::npos);
    EXPECT_NE(importFailure(dir.path() + "/", real).find("not a regular file"), std::string::npos);
}

} // namespace
