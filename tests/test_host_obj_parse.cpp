// The OBJ reader's own parser: the same meshes, welded points and UV values
// as tinyobjloader's loader on every OBJ the project ships and on generated
// files; the same result however the text is cut into chunks; and exact
// indices where the loader wraps or reads 0 as nothing.
#include <gtest/gtest.h>

// The reference: tinyobjloader's loader, compiled here alone.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/base.h"
#include "models/models.h"
#include "obj/obj_parse.h"
#include "scene/scene.h"
#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"

using namespace tavo;
using tavo::testing::modelRefusal;
using tavo::testing::TempDir;
using tavo::testing::writeFile;

namespace {

// One object as tinyobjloader's loader reads it, welded as the host welds:
// points by position (bit for bit, -0 as 0) in order of first use.
struct Expected {
    std::string name;
    std::vector<std::array<float, 3>> points;
    // Starts with 0 and gains one end offset per face, so face i owns corners polyStart[i] up to
    // polyStart[i + 1]. A quad followed by a triangle gives 0, 4, 7.
    UnsetArray<uint32_t> polyStart{0};
    UnsetArray<uint32_t> polyVerts;
    std::vector<std::array<float, 2>> uv; // per corner; NaN where the corner has none
};

// Builds the expected result without using the project's reader, so a fault there cannot hide in
// both sides of the comparison. Welding is done anew for each shape: a position used by two
// objects appears in both point lists.
std::vector<Expected> referenceRead(const std::string &path) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
    // The final false turns triangulation off, so quads keep their four corners and can be
    // compared face by face. The check is EXPECT rather than ASSERT because an ASSERT can only
    // return from a void function.
    EXPECT_TRUE(
        tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str(), false))
        << err;
    std::vector<Expected> out;
    for (const tinyobj::shape_t &shape : shapes) {
        // Shapes without faces yield no entry, and the caller compares the number of entries with
        // the number of scene items.
        if (shape.mesh.num_face_vertices.empty()) continue;
        Expected e;
        e.name = shape.name;
        std::map<std::array<uint32_t, 3>, uint32_t> welded;
        size_t corner = 0;
        for (unsigned char count : shape.mesh.num_face_vertices) {
            for (unsigned k = 0; k < count; ++k, ++corner) {
                const tinyobj::index_t &index = shape.mesh.indices[corner];
                float p[3];
                // Adding 0.0f turns -0 into +0 and leaves other values alone. Without it the two
                // zeros would have different bit patterns and weld into separate points.
                for (int a = 0; a < 3; ++a)
                    p[a] = attrib.vertices[size_t(index.vertex_index) * 3 + size_t(a)] + 0.0f;
                std::array<uint32_t, 3> key;
                std::memcpy(key.data(), p, sizeof p);
                // The candidate index is the next free slot, but emplace ignores it when the key
                // is already there. Either way found.first->second is the index of the first point
                // with these bits, which keeps points in order of first use.
                auto found = welded.emplace(key, uint32_t(e.points.size()));
                if (found.second) e.points.push_back({p[0], p[1], p[2]});
                e.polyVerts.push_back(found.first->second);
                // A negative index means the corner has no UV. NaN stands in for it so that uv
                // keeps exactly one entry per corner and can be indexed like polyVerts.
                if (index.texcoord_index >= 0)
                    e.uv.push_back({attrib.texcoords[size_t(index.texcoord_index) * 2],
                                    attrib.texcoords[size_t(index.texcoord_index) * 2 + 1]});
                else
                    e.uv.push_back({NAN, NAN});
            }
            e.polyStart.push_back(uint32_t(e.polyVerts.size()));
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Reads the file both ways and compares object by object. Sizes are asserted before anything is
// indexed or compared by memory, since a failed EXPECT would carry on and run past the shorter
// array.
void expectSameAsReference(const std::string &path) {
    SCOPED_TRACE(path);
    std::vector<Expected> expected = referenceRead(path);
    Scene scene;
    ::testing::internal::CaptureStderr(); // warnings about textures
    readModelFile(path, scene);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(scene.items.size(), expected.size());
    const int uvName = scene.findVmapName("UVMap");
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected &e = expected[i];
        const Mesh &mesh = scene.items[i].mesh;
        EXPECT_EQ(scene.items[i].name, e.name);
        ASSERT_EQ(mesh.points.size(), e.points.size());
        // Compares bits, not values, so a -0 that was left in a point fails here although it
        // equals 0 as a float.
        EXPECT_EQ(std::memcmp(mesh.points.data(), e.points.data(), e.points.size() * sizeof e.points[0]), 0);
        EXPECT_EQ(mesh.polyStart, e.polyStart);
        // Must hold before the UV loop, which uses the mesh's own corner list up to the length of
        // the expected one.
        ASSERT_EQ(mesh.polyVerts, e.polyVerts);
        const VertexMap *map = uvName >= 0 ? mesh.findMap(uvName) : nullptr;
        // Wrong corners are counted and reported once per object, which keeps a large mesh from
        // printing a failure for every corner.
        size_t mismatches = 0;
        for (size_t c = 0; c < e.uv.size(); ++c) {
            const uint32_t point = mesh.polyVerts[c];
            bool has = false;
            std::array<float, 2> uv{};
            // A corner's own value takes precedence over its point's. The point value serves
            // corners that agree with it, while a seam needs separate values on the corners that
            // meet at one point.
            if (map && map->cornerHas[c]) {
                has = true;
                uv = {map->cornerUv[c * 2], map->cornerUv[c * 2 + 1]};
            } else if (map && map->pointHas[point]) {
                has = true;
                uv = {map->pointUv[point * 2], map->pointUv[point * 2 + 1]};
            }
            // A corner without a value of its own reads its point's value.
            if (std::isnan(e.uv[c][0])) continue;
            if (!has || std::memcmp(uv.data(), e.uv[c].data(), sizeof uv) != 0) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << "of " << e.uv.size() << " corners";
    }
}

// A random grid model: several named objects, triangles, quads and n-gons,
// seams, duplicate and negative-zero positions, relative indices, corners
// with and without UVs, numbers in every form the loader reads, and CRLF,
// CR or LF line ends.
std::string generatedObj(uint32_t seed, int cells) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    const char *ends[] = {"\n", "\r\n", "\r"};
    // Seeds 0, 1 and 2 give LF, CRLF and CR, and so on in turn. One file uses the same line end
    // throughout.
    const char *end = ends[seed % 3];
    std::string text = "# generated\n";
    // Picks a notation at random for each number. The "%.0f" form rounds to a whole number, so 0.1
    // and 0.3 both become 0 and neighbouring grid points fall on the same position, which
    // exercises the welding.
    auto number = [&](double value) {
        const char *const forms[] = {"%.6f", "%.9g", "%.17e", "%+.3E", "%.0f"};
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, forms[pick(5)], value);
        return std::string(buffer);
    };
    int vertices = 0, texcoords = 0;
    for (int object = 0; object < 3; ++object) {
        text += (object % 2 ? "g part" : "o Piece") + std::to_string(object) + end;
        // OBJ indices count through the whole file, not per object, so each object's faces are
        // offset by the vertices written before it.
        const int base = vertices;
        for (int y = 0; y <= cells; ++y)
            for (int x = 0; x <= cells; ++x) {
                double z = pick(4) == 0 ? -0.0 : double(pick(3)) / 7.0;
                text +=
                    "v " + number(x * 0.1) + (pick(2) ? "\t" : " ") + number(y * 0.3) + " " + number(z) + end;
                ++vertices;
            }
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x) {
                // Indices start at 1 and a row holds cells + 1 vertices. With cells = 6 and base =
                // 0, the first cell has a = 1, b = 2, c = 9, d = 8, which goes round the square in
                // order.
                const int a = base + y * (cells + 1) + x + 1, b = a + 1, c = a + cells + 2, d = a + cells + 1;
                std::vector<int> corners = pick(2) ? std::vector<int>{a, b, c, d} : std::vector<int>{a, b, c};
                const bool uv = pick(5) != 0;
                std::string face = "f";
                for (int v : corners) {
                    // The relative form counts back from the latest vertex, which is -1. With 49
                    // vertices written, vertex 9 becomes -41. This works because all of an
                    // object's vertices are written before its first face.
                    std::string vertex = pick(4) == 0 ? std::to_string(v - vertices - 1) : std::to_string(v);
                    if (uv) {
                        // The vt line goes straight into the text while the face line is still
                        // being gathered in its own string, so a face's UVs stand before the face
                        // that uses them.
                        text += "vt " + number(double(pick(1000)) / 999.0) + " " +
                                number(double(pick(1000)) / 3.0) + end;
                        ++texcoords;
                        // Here -1 is resolved at the face line, after all of the face's vt lines.
                        // If a quad wrote UVs 5 to 8, -1 on any of its corners means 8, not that
                        // corner's own UV.
                        vertex += "/" + (pick(3) ? std::to_string(texcoords) : std::string("-1"));
                        if (pick(2)) vertex += "/1";
                    } else if (pick(2)) {
                        vertex += "//1";
                    }
                    face += (pick(3) ? " " : " \t ") + vertex;
                }
                text += face + end;
            }
        text += std::string("vn 0 1 0") + end + "s off" + end;
    }
    return text;
}

TEST(ObjParse, MeshesPointsAndUvsMatchTinyobjloaderOnShippedAndGeneratedFiles) {
    expectSameAsReference(std::string(TEST_EXAMPLES_DIR) + "/crate/crate.obj");
    TempDir dir;
    // The last is big enough for its positions to be grouped on several
    // threads, and its text parsed in several chunks.
    for (uint32_t seed = 1; seed <= 7; ++seed) {
        const std::string path = dir.file("g" + std::to_string(seed) + ".obj");
        // Seeds 1 to 6 give grids of 17 to 42 cells a side. Seed 7 gives 260, which is 261 * 261 =
        // 68121 vertices per object and 204363 in the file.
        writeFile(path, generatedObj(seed, seed < 7 ? 12 + int(seed) * 5 : 260));
        expectSameAsReference(path);
    }
}

// The first argument is the one-chunk result. Number arrays are compared by bits, so NaN would
// match itself and -0 would not pass for 0; the size test comes first in each condition to keep
// memcmp within both arrays.
void expectSameText(const ObjText &a, const ObjText &b) {
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.shortFaces, b.shortFaces);
    EXPECT_EQ(a.positions.size(), b.positions.size());
    EXPECT_TRUE(a.positions.size() == b.positions.size() &&
                std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * 4) == 0);
    EXPECT_TRUE(a.texcoords.size() == b.texcoords.size() &&
                std::memcmp(a.texcoords.data(), b.texcoords.data(), a.texcoords.size() * 4) == 0);
    EXPECT_EQ(a.faceStart, b.faceStart);
    // Corner arrays are compared only for text that parsed without error. On an error the message,
    // the numbers, the face starts and the statements must still agree.
    if (a.error.empty()) {
        EXPECT_EQ(a.cornerVertex, b.cornerVertex);
        EXPECT_EQ(a.cornerTexcoord, b.cornerTexcoord);
    }
    ASSERT_EQ(a.statements.size(), b.statements.size());
    for (size_t i = 0; i < a.statements.size(); ++i) {
        EXPECT_EQ(a.statements[i].kind, b.statements[i].kind);
        EXPECT_EQ(a.statements[i].facesBefore, b.statements[i].facesBefore);
        EXPECT_EQ(a.statements[i].text, b.statements[i].text);
    }
}

// Random damage to generated text: bytes replaced, cut out or doubled, zero
// bytes, stray line ends and statements; every chunking must give the same.
TEST(ObjParse, AnyCutIntoChunksGivesTheSameResultAsOneChunkEvenOnDamagedText) {
    // The zero byte is built with a count because a plain "\0" literal would convert to an empty
    // string.
    const std::string pieces[] = {
        "\n",      "\r",      "\r\n",           std::string(1, '\0'), "f ",           "/", "-", "usemtl M\n",
        "g a b\n", "o  O \n", "mtllib x.mtl\n", "vt 1e400 -.5\n",     "99999999999 ", "#"};
    for (uint32_t seed = 0; seed < 40; ++seed) {
        std::mt19937 random(seed);
        std::string text = generatedObj(seed, 6);
        const int edits = int(random() % 30);
        for (int e = 0; e < edits; ++e) {
            // The modulo needs non-empty text. At most 29 edits remove at most 7 bytes each, 203
            // in all, far less than the generated text, so the size never reaches 0 and the
            // position is always valid for erase.
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text.insert(at, pieces[random() % (sizeof pieces / sizeof pieces[0])]);
                break;
            case 1:
                text.erase(at, random() % 8);
                break;
            default:
                text[at] = char(random());
                break;
            }
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        const ObjText whole = parseObjText(text.data(), text.size(), 1);
        for (size_t chunk : {1, 7, 64, 500})
            expectSameText(whole, parseObjText(text.data(), text.size(), 9, chunk));
    }
}

// Each text is the first coordinate of a vertex. Trailing letters after a number are ignored, but
// an exponent without digits makes the whole number 0, as do words such as nan and inf. 16777217
// is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216.
TEST(ObjParse, NumbersReadAsTheLoaderReadsThemButExactly) {
    const struct {
        const char *text;
        float expect;
    } cases[] = {
        {"0.1", 0.1f},
        {"+3.1417e+2", 314.17f},
        {"-.5", -0.5f},
        {".7e+2", 70.0f},
        {"11e2", 1100.0f},
        {"5.", 5.0f},
        {"1.5x", 1.5f},
        {"abc", 0.0f},
        {"1e", 0.0f},
        {"1e+", 0.0f},
        {"nan", 0.0f},
        {"inf", 0.0f},
        {"", 0.0f},
        {"1e400", INFINITY},
        {"1e-400", 0.0f},
        {"0.30000001192092896", 0.3f},
        {"16777217", 16777216.0f},
    };
    for (const auto &c : cases) {
        const std::string text = std::string("v ") + c.text + " 0 0\n";
        ObjText parsed = parseObjText(text.data(), text.size());
        ASSERT_EQ(parsed.positions.size(), 3u) << c.text;
        EXPECT_EQ(parsed.positions[0], c.expect) << c.text;
    }
}

// Decimals of every length up to past what a 64-bit integer holds, with and
// without fractions and signs, read as the correctly rounded double made
// single: the C library's strtod gives the expected value.
TEST(ObjParse, DecimalsOfEveryLengthAreTheCorrectlyRoundedValue) {
    uint32_t seed = 7;
    // Unsigned arithmetic wraps at 2^32, which serves as the generator's modulus. The low bits of
    // such a generator repeat after short periods, so they are shifted out before the small
    // modulos below use the result.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Fixed edge cases: a negative zero whose sign must survive, 2^53 + 1, which no double can
    // hold, and digit strings longer than a double can represent.
    std::vector<std::string> numbers = {"-0.000000", "9007199254740993", "0.9999999999999999999",
                                        "123456789012345678.9", "1.00000000000000000000001"};
    for (int i = 0; i < 20000; ++i) {
        std::string n = next() % 5 == 0 ? "-" : next() % 7 == 0 ? "+" : "";
        // Up to 24 digits goes past the 20 that a 64-bit integer can reach. A point of 0 gives a
        // form like ".123"; a point equal to digits is never met in the loop and gives a whole
        // number.
        const int digits = 1 + int(next() % 24), point = int(next() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && next() % 4) n += '.';
            n += char('0' + next() % 10);
        }
        numbers.push_back(n);
    }
    std::string text;
    for (const std::string &n : numbers)
        text += "v " + n + " 0 0\n";
    const ObjText parsed = parseObjText(text.data(), text.size());
    ASSERT_EQ(parsed.positions.size(), numbers.size() * 3);
    for (size_t i = 0; i < numbers.size(); ++i) {
        // Rounds to double first and then to float, which in rare halfway cases differs from
        // rounding the decimal straight to float. Using strtof here would therefore expect other
        // values.
        const float expect = float(std::strtod(numbers[i].c_str(), nullptr));
        ASSERT_EQ(std::memcmp(&parsed.positions[i * 3], &expect, sizeof expect), 0)
            << numbers[i] << " read as " << parsed.positions[i * 3] << ", not " << expect;
    }
}

TEST(ObjParse, IndicesBeyondThirtyTwoBitsOrZeroAreErrorsNamingTheLine) {
    const std::string head = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\n";
    const struct {
        const char *face;
        // Several indices would look valid or absent if cut to 32 bits: 4294967297 would become 1,
        // -4294967296 would become 0 and 4294967295 would become -1. The messages must quote the
        // number as written.
        const char *expect;
    } cases[] = {
        {"f 1 2 4294967297", "face 1 (line 5): vertex index 4294967297 does not fit in 32 bits"},
        {"f 1 2 99999999999999999999",
         "face 1 (line 5): vertex index 99999999999999999999 does not fit in 32 bits"},
        {"f 1 2 -4294967296", "face 1 (line 5): vertex index -4294967296 does not fit in 32 bits"},
        {"f 1 2 2147483648", "face 1 (line 5): names vertex 2147483648, but the file has 3 vertices"},
        {"f 1 2 -2147483649", "face 1 (line 5): vertex index -2147483649 reaches before the first vertex"},
        {"f 1/1 2/0 3/1", "face 1 (line 5): corner 2 has no valid texture coordinate index"},
        {"f 1/1 2/x 3/1", "face 1 (line 5): corner 2 has no valid texture coordinate index"},
        {"f 1/1 2/1 3/4294967297",
         "face 1 (line 5): texture coordinate index 4294967297 does not fit in 32 bits"},
        {"f 1/1 2/1 3/4294967295",
         "face 1 (line 5): names texture coordinate 4294967295, but the file has 1"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.file("bad.obj"), head + c.face + "\n");
        EXPECT_EQ(modelRefusal(dir.file("bad.obj")), dir.file("bad.obj") + ": " + c.expect) << c.face;
    }
}

TEST(ObjParse, AUtf8ByteOrderMarkIsSkippedAndUtf16IsRefusedByName) {
    TempDir dir;
    // If the mark stayed in the text, the first line would not begin with "o" and the object would
    // lose its name. The hex escape ends before the "o" only because that is not a hex digit.
    writeFile(dir.file("bom.obj"), "\xEF\xBB\xBFo Marked\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    Scene scene;
    readModelFile(dir.file("bom.obj"), scene);
    ASSERT_EQ(scene.items.size(), 1u);
    EXPECT_EQ(scene.items[0].name, "Marked");

    // The explicit length of 6 keeps the zero bytes, where a plain literal would end at the first
    // one. Both samples hold a byte order mark, then "o" and a space as two bytes each.
    const struct {
        std::string bytes;
        const char *encoding;
    } cases[] = {{std::string("\xFF\xFEo\0 \0", 6), "little-endian"},
                 {std::string("\xFE\xFF\0o\0 ", 6), "big-endian"}};
    for (const auto &c : cases) {
        writeFile(dir.file("wide.obj"), c.bytes);
        EXPECT_EQ(modelRefusal(dir.file("wide.obj")),
                  dir.file("wide.obj") + ": the file is UTF-16 text (" + c.encoding +
                      "), which the reader does not take; save it as UTF-8");
    }
}

} // namespace
