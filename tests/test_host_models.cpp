// Model files as scenes: the OBJ and glTF readers, the paths that models
// name, and what the readers make of broken or hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base.h"
#include "files/files.h"
#include "modeldata/modeldata.h"
#include "models/models.h"
#include "scene/scene.h"
#include "services/services.h"
#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"

using namespace tavo;
using tavo::testing::GltfBuilder;
using tavo::testing::modelRefusal;
using tavo::testing::pngBytes;
using tavo::testing::TempDir;
using tavo::testing::writeFile;
using Json = nlohmann::json;

namespace {

// Model files read under --confine-files while it lives.
struct ConfinedFiles {
    // The rule is one setting for the whole process. The destructor sets Open and does not restore
    // an earlier rule, so two of these must not overlap: the end of the first would lift the rule
    // for the other. Copies are deleted for the same reason.
    ConfinedFiles() { setModelFileRule(ModelFileRule::Confined); }
    ~ConfinedFiles() { setModelFileRule(ModelFileRule::Open); }
    ConfinedFiles(const ConfinedFiles &) = delete;
    ConfinedFiles &operator=(const ConfinedFiles &) = delete;
};

// Reads into a fresh scene. A refusal leaves as an exception, so a test that expects one uses
// modelRefusal instead.
Scene readModel(const std::string &path) {
    Scene scene;
    readModelFile(path, scene);
    return scene;
}

// Runs f with standard error captured; returns what it printed.
std::string stderrOf(const std::function<void()> &f) {
    ::testing::internal::CaptureStderr();
    // googletest allows one capture of standard error at a time, so f must not call stderrOf
    // itself.
    f();
    return ::testing::internal::GetCapturedStderr();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The tests mostly count line ends, which gives the number of warnings.
size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Throws for an unknown name, so callers can use the result without a check. The reference points
// into scene.items and holds only while that vector is unchanged.
const Item &object(const Scene &scene, const std::string &name) {
    int index = scene.findItem(name);
    if (index < 0) throw std::logic_error("no item " + name);
    return scene.items[size_t(index)];
}

// The layers of one channel of an object's surface.
std::vector<const Layer *> layersOf(const Scene &scene, const std::string &item, const std::string &surface,
                                    const char *channel) {
    // Follows the indices from item to surface, from the surface's channel to a texture, and from
    // the texture to its layers. The pointers returned lead into scene.layers, so the scene must
    // outlive them and keep its layers unchanged.
    int s = scene.findSurface(scene.findItem(item), surface);
    if (s < 0) throw std::logic_error("no surface " + surface);
    int texture = scene.surfaces[size_t(s)].channels[size_t(channelIndex(channel))];
    std::vector<const Layer *> out;
    // A negative index means that the channel has no texture, and the result is then empty, which
    // is not an error.
    if (texture >= 0)
        for (int layer : scene.textures[size_t(texture)].layers)
            out.push_back(&scene.layers[size_t(layer)]);
    return out;
}

// Keeps the order of the item's surface list, so tests that compare the result also fix the order
// in which the reader makes surfaces.
std::vector<std::string> surfaceNames(const Scene &scene, const Item &item) {
    std::vector<std::string> names;
    for (int s : item.surfaces)
        names.push_back(scene.surfaces[size_t(s)].name);
    return names;
}

std::string polygonTag(const Mesh &mesh, size_t polygon) {
    // polySurface holds an index into surfaceTags, and a negative one means that the polygon has
    // no tag.
    int32_t tag = mesh.polySurface[polygon];
    return tag < 0 ? std::string("(none)") : mesh.surfaceTags[size_t(tag)];
}

// The UV a polygon sees at one of its corners: its own value, else the point's.
std::array<float, 2> cornerUv(const Mesh &mesh, const VertexMap &map, size_t polygon, size_t k) {
    // Corners of all polygons lie in one flat array, and polyStart gives the first of each. In the
    // seam model the second quad starts at 4, so its corner k = 3 is corner 7, whose own UV would
    // be floats 14 and 15 of cornerUv.
    size_t corner = mesh.polyStart[polygon] + k;
    if (map.cornerHas[corner]) return {map.cornerUv[corner * 2], map.cornerUv[corner * 2 + 1]};
    uint32_t point = mesh.polyVerts[corner];
    // A corner without a value of its own needs one at its point. Asking for a corner that has
    // neither is a failure here, so tests of corners without coordinates read cornerHas and
    // pointHas directly.
    EXPECT_TRUE(map.pointHas[point]);
    return {map.pointUv[point * 2], map.pointUv[point * 2 + 1]};
}

const VertexMap &mapNamed(const Scene &scene, const Mesh &mesh, const std::string &name) {
    // Map names belong to the scene and the values to the mesh, so the name is first turned into
    // the scene's index and the mesh is then asked for its map of that index.
    const VertexMap *map = mesh.findMap(scene.findVmapName(name));
    if (!map) throw std::logic_error("no map " + name);
    return *map;
}

// Two quads side by side; the shared edge's points carry other UVs in the
// second quad (a seam).
const char *kSeamObj = "mtllib seam.mtl\n"
                       "o Sheet\n"
                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                       "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\n"
                       "vt 0.6 0.6\nvt 0.9 0.6\nvt 0.9 0.9\nvt 0.6 0.9\n"
                       "usemtl Paint\n"
                       "f 1/1 2/2 3/3 4/4\n"
                       "f 2/5 5/6 6/7 3/8\n";

} // namespace

// ------------------------------------------------------------------ paths

TEST(ModelFiles, AreRecognisedByExtensionInAnyCase) {
    // The extension is what follows the last dot of the last path component: a bare "obj" has
    // none, a folder named x.obj does not count, and d.glb.png is a PNG.
    const struct {
        const char *path;
        bool model;
    } cases[] = {{"a.obj", true},
                 {"dir/A.OBJ", true},
                 {"b.gltf", true},
                 {"c.GLB", true},
                 {"scene.json", false},
                 {"obj", false},
                 {"x.obj/scene.json", false},
                 {"d.glb.png", false}};
    for (const auto &c : cases)
        EXPECT_EQ(isModelFile(c.path), c.model) << c.path;
}

TEST(ModelPaths, PercentDecodingFollowsUris) {
    // A '+' stays a plus sign, since turning it into a blank belongs to form data and not to URI
    // paths. An escape that is cut short or has a non-hex digit fails, and so does %00, because a
    // zero byte would end the path early for the system calls.
    const struct {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {{"a%20b.png", true, "a b.png"}, {"a+b.png", true, "a+b.png"},
                 {"%2e%2E/x", true, "../x"},     {"%C3%A9.png", true, "\xC3\xA9.png"},
                 {"bad%zz", false, ""},          {"cut%4", false, ""},
                 {"nul%00.png", false, ""}};
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(percentDecode(c.in, out), c.ok) << c.in;
        // The output is compared only after success; a failed call promises nothing about it.
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST(ModelPaths, DataUrisDecodeBase64AndPercentText) {
    const struct {
        const char *uri;
        bool ok;
        // A string and not a C string, because the first case decodes to the bytes 0, 1 and 2. It
        // needs an explicit length, as a plain literal would end at its leading zero byte.
        std::string bytes;
        const char *media;
    } cases[] = {
        {"data:application/octet-stream;base64,AAEC", true, std::string("\0\1\2", 3),
         "application/octet-stream"},
        {"data:image/png;base64,aGk=", true, "hi", "image/png"},
        {"DATA:;base64,aGk", true, "hi", ""},
        {"data:text/plain,a%20b", true, "a b", "text/plain"},
        {"data:image/png;base64", false, "", ""},
        {"data:;base64,a$b=", false, "", ""},
        {"data:;base64,a", false, "", ""},
    };
    // The scheme is matched in any case, and the closing '=' of base64 may be missing. A URI
    // without a comma has no data part, and a lone base64 digit fails because its 6 bits do not
    // fill a byte.
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes;
        std::string media, reason;
        EXPECT_EQ(decodeDataUri(c.uri, 1 << 20, bytes, media, reason), c.ok) << c.uri;
        if (!c.ok) continue;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.uri;
        EXPECT_EQ(media, c.media) << c.uri;
    }
    std::vector<uint8_t> bytes;
    std::string media, reason;
    // Eight base64 digits without padding stand for 6 bytes, twice the cap of 3.
    EXPECT_FALSE(decodeDataUri("data:;base64,AAAAAAAA", 3, bytes, media, reason)) << "over the size cap";
}

TEST(ModelPaths, ConfinedNamesResolveOnlyInsideTheModelFolder) {
    TempDir outside;
    TempDir dir;
    writeFile(outside.file("secret.png"), "x");
    writeFile(dir.file("tex.png"), "x");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    writeFile(dir.file("sub/inner.png"), "x");
    ASSERT_EQ(::symlink(outside.file("secret.png").c_str(), dir.file("link.png").c_str()), 0);
    ASSERT_EQ(::symlink("tex.png", dir.file("alias.png").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0644), 0);

    const struct {
        const char *relDir;
        const char *name;
        const char *expect; // the resolved file's tail, or a part of the reason
        bool ok;
    } cases[] = {
        {"", "tex.png", "/tex.png", true},
        {"", "./sub/inner.png", "/sub/inner.png", true},
        {"", "sub\\inner.png", "/sub/inner.png", true},
        {"sub", "inner.png", "/sub/inner.png", true},
        {"", "alias.png", "/alias.png", true},
        {"", "../secret.png", "leaves the model's folder", false},
        {"", "sub/../tex.png", "leaves the model's folder", false},
        {"sub", "../tex.png", "leaves the model's folder", false},
        {"", "link.png", "through a link", false},
        {"", "/etc/passwd", "absolute path", false},
        {"", "\\sub\\inner.png", "/sub/inner.png", true},
        {"sub", "/tex.png", "/tex.png", true},
        {"", "/../secret.png", "leaves the model's folder", false},
        {"", "C:\\textures\\tex.png", "absolute path", false},
        {"", "\\\\server\\share\\tex.png", "absolute path", false},
        {"", "http://example.com/tex.png", "URI", false},
        {"", "missing.png", "No such file", false},
        {"", "sub", "not a regular file", false},
        {"", "pipe.png", "not a regular file", false},
        {"", "", "empty", false},
    };
    for (const auto &c : cases) {
        std::string resolved, reason;
        bool ok = resolveModelPath(dir.path(), c.relDir, c.name, resolved, reason, ModelFileRule::Confined);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << reason;
        const std::string text = ok ? resolved : reason;
        EXPECT_NE(text.find(c.expect), std::string::npos) << c.name << ": " << text;
    }
}

TEST(ModelPaths, OpenNamesResolveAsTheySayThenByBaseNameBesideTheModelAndInTextures) {
    TempDir outside;
    TempDir dir;
    writeFile(outside.file("secret.png"), "x");
    writeFile(dir.file("tex.png"), "x");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("textures").c_str(), 0755), 0);
    writeFile(dir.file("textures/painted.png"), "x");
    // There are two files named tex.png, one beside the model and one in sub. They show that a
    // name is first taken relative to relDir, and that the search by base name begins in the
    // model's folder.
    writeFile(dir.file("sub/tex.png"), "x");
    ASSERT_EQ(::symlink(outside.file("secret.png").c_str(), dir.file("link.png").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0644), 0);
    // Works because both temporary folders have the same parent: one step up from the model's
    // folder and down again reaches the other one.
    const std::string out = "../" + baseName(outside.path());

    // The open rule first takes a name as written, so upward steps, absolute paths and links out
    // of the folder are all accepted. Only when nothing is there does the base name count, beside
    // the model and then in textures. URIs, the empty name and things that are not regular files
    // stay refused.
    const struct {
        std::string relDir, name;
        std::string expect; // the resolved path, or a part of the reason
        bool ok;
    } cases[] = {
        {"", out + "/secret.png", dir.file(out + "/secret.png"), true},
        {"sub", "../tex.png", dir.file("sub/../tex.png"), true},
        {"", outside.file("secret.png"), outside.file("secret.png"), true},
        {outside.path(), "secret.png", outside.file("secret.png"), true},
        {"", "link.png", dir.file("link.png"), true},
        {"sub", "tex.png", dir.file("sub/tex.png"), true},
        // Not where the name says: by base name, beside the model first.
        {"", "/home/artist/project/tex.png", dir.file("tex.png"), true},
        {"", "C:\\Users\\artist\\tex.png", dir.file("tex.png"), true},
        {"", "\\\\server\\share\\painted.png", dir.file("textures/painted.png"), true},
        {"", "maps/painted.png", dir.file("textures/painted.png"), true},
        {"C:/materials", "painted.png", dir.file("textures/painted.png"), true},
        {"", "maps/missing.png", "No such file or directory; no 'missing.png' is in the model's folder",
         false},
        {"", "D:\\missing.png", "a path of another system; no 'missing.png'", false},
        {"", "pipe.png", "not a regular file", false},
        {"", "sub", "not a regular file", false},
        {"", "http://example.com/tex.png", "is refused: it is a URI", false},
        {"", "", "empty", false},
    };
    for (const auto &c : cases) {
        std::string resolved, reason;
        bool ok = resolveModelPath(dir.path(), c.relDir, c.name, resolved, reason, ModelFileRule::Open);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << reason;
        // An accepted path is compared in full and not by its tail, because a wrong tex.png would
        // end in the same name. It also shows that the path is not normalised: "sub/../tex.png"
        // keeps its upward step.
        if (ok)
            EXPECT_EQ(resolved, c.expect) << c.name;
        else
            EXPECT_NE(reason.find(c.expect), std::string::npos) << c.name << ": " << reason;
    }
    // The host's own rule is the open one unless the command line confines it.
    EXPECT_EQ(modelFileRule(), ModelFileRule::Open);
    // The calls from here on pass no rule and so run under the host's own. The first spells ".."
    // as %2E%2E, and the file is found, so the escapes are decoded before the path is resolved.
    std::string resolved, reason;
    EXPECT_TRUE(
        resolveModelUri(dir.path(), "%2E%2E/" + baseName(outside.path()) + "/secret.png", resolved, reason))
        << reason;
    EXPECT_TRUE(resolveModelUri(dir.path(), outside.file("secret.png"), resolved, reason)) << reason;
    // The open rule widens which files may be read, not which schemes. "https:tex.png" has no
    // slashes and is still taken as a URI rather than as a file name.
    for (const char *uri : {"http://example.com/tex.png", "file:///etc/passwd", "https:tex.png"}) {
        EXPECT_FALSE(resolveModelUri(dir.path(), uri, resolved, reason)) << uri;
        EXPECT_NE(reason.find("only data: URIs are read"), std::string::npos) << uri << ": " << reason;
    }
}

TEST(WindowsText, NamesInACodePageBecomeUtf8AndUtf8StaysAsItIs) {
    // The choice is made for the whole string: one sequence that is not valid UTF-8 makes every
    // byte a Windows-1252 character. ED A0 80 therefore becomes three characters, U+00ED, U+00A0
    // and the euro sign, and the overlong form of '/' becomes two letters and never a slash.
    const struct {
        std::string in, out;
        bool utf8;
    } cases[] = {
        {"plain.png", "plain.png", true},
        {"Peau_\xC3\xA9.png", "Peau_\xC3\xA9.png", true},        // already UTF-8
        {"Peau_\xE9.png", "Peau_\xC3\xA9.png", false},           // Windows-1252 e-acute
        {"\x80 \x9F", "\xE2\x82\xAC \xC5\xB8", false},           // euro sign, Y-diaeresis
        {"\x81", "\xC2\x81", false},                             // no character there: kept as U+0081
        {"\xC3", "\xC3\x83", false},                             // a lead byte alone
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", false},                 // overlong '/'
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", false}, // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC", false}, // beyond U+10FFFF
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isUtf8(c.in), c.utf8) << c.in;
        EXPECT_EQ(windowsNameAsUtf8(c.in), c.out) << c.in;
        // Whatever bytes came in, the result must be valid UTF-8, and converting it again would
        // then leave it unchanged.
        EXPECT_TRUE(isUtf8(windowsNameAsUtf8(c.in))) << c.in;
    }
}

TEST(WindowsText, ByteOrderMarksAreDroppedAndUtf16BecomesUtf8) {
    // The UTF-16 inputs are built with an explicit length because every second byte of plain text
    // is zero. The first has 10 bytes: two of mark and four characters of two bytes each.
    const struct {
        std::string in, out; // out: the text, or a part of the reason
        bool ok;
    } cases[] = {
        {"newmtl A\n", "newmtl A\n", true},
        {"\xEF\xBB\xBFnewmtl A\n", "newmtl A\n", true},
        {std::string("\xFF\xFEn\0A\0\xE9\0\n\0", 10), "nA\xC3\xA9\n", true},
        {std::string("\xFE\xFF\0n\0A\0\n", 8), "nA\n", true},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", true}, // a surrogate pair
        {std::string("\xFF\xFEn\0A", 5), "ends in the middle of a character", false},
        {std::string("\xFF\xFE\x00\xDC", 4), "lone surrogate", false},
        {std::string("\xFF\xFE\x3D\xD8", 4), "lone surrogate", false},
        {"\xFF", "\xFF", true}, // too short for a mark: left as it is
    };
    for (const auto &c : cases) {
        // The text is converted in place, so each case works on a copy. In the pair case the units
        // D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is four bytes in
        // UTF-8.
        std::string text = c.in, reason;
        EXPECT_EQ(textAsUtf8(text, reason), c.ok) << c.out;
        if (c.ok)
            EXPECT_EQ(text, c.out);
        else
            EXPECT_NE(reason.find(c.out), std::string::npos) << reason;
    }
}

TEST(ModelPaths, NamesFromWindowsToolsFindTheirFileInAnyCaseAndInTheCodePage) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("Textures").c_str(), 0755), 0);
    writeFile(dir.file("Textures/Crate.png"), "x");
    writeFile(dir.file("peau_\xC3\xA9.png"), "x"); // unpacked under its UTF-8 name
    // Two ways in which an accented name reaches the disk. The first file is found after the name
    // is converted to UTF-8, this one by the bytes as the model has them, so the reader has to try
    // both.
    writeFile(dir.file("raw_\xE9.png"), "x");      // kept under the code page's bytes

    // Every component of a path is matched without regard to case, folders included:
    // TEXTURES/crate.png finds Textures/Crate.png. The result carries the spelling on the disk,
    // which a case-sensitive file system needs to open the file.
    const struct {
        const char *name;
        const char *expect; // the resolved file's tail, or a part of the reason
        bool ok;
    } cases[] = {
        {"textures\\CRATE.PNG", "/Textures/Crate.png", true},
        {"TEXTURES/crate.png", "/Textures/Crate.png", true},
        {"C:\\Work\\Maps\\crate.PNG", "/Textures/Crate.png", true}, // by base name, in textures
        {"Peau_\xE9.png", "/peau_\xC3\xA9.png", true},
        {"raw_\xE9.png", "/raw_\xE9.png", true},
        {"textures/missing.png", "No such file", false},
    };
    for (ModelFileRule rule : {ModelFileRule::Open, ModelFileRule::Confined}) {
        for (const auto &c : cases) {
            // The confined rule refuses a drive path as absolute before any search by base name,
            // so the case holds under the open rule alone.
            if (rule == ModelFileRule::Confined && std::string(c.name).rfind("C:", 0) == 0) continue;
            std::string resolved, reason;
            bool ok = resolveModelPath(dir.path(), "", c.name, resolved, reason, rule);
            EXPECT_EQ(ok, c.ok) << c.name << ": " << reason;
            const std::string text = ok ? resolved : reason;
            EXPECT_NE(text.find(c.expect), std::string::npos) << c.name << ": " << text;
        }
    }
    // Confined, a name found in another case still may not leave the folder.
    TempDir outside;
    writeFile(outside.file("Secret.png"), "x");
    // The name asked for below differs in case from the link, so it is found only by the search
    // that ignores case. The check on where links lead has to come after that search, on the name
    // really found.
    ASSERT_EQ(::symlink(outside.file("Secret.png").c_str(), dir.file("Link.png").c_str()), 0);
    std::string resolved, reason;
    EXPECT_FALSE(resolveModelPath(dir.path(), "", "link.PNG", resolved, reason, ModelFileRule::Confined));
    EXPECT_NE(reason.find("through a link"), std::string::npos) << reason;
}

TEST(ModelPaths, GltfUrisRefuseOtherSchemesAndDecodeTheRest) {
    TempDir dir;
    writeFile(dir.file("my tex.png"), "x");
    std::string resolved, reason;
    EXPECT_TRUE(resolveModelUri(dir.path(), "my%20tex.png", resolved, reason)) << reason;
    EXPECT_EQ(resolved, dir.file("my tex.png"));
    // The last two URIs hide an upward step and an absolute path behind escapes. They are refused
    // because the rules for paths are applied to the decoded name; a check of the raw text would
    // let both pass.
    for (const char *uri : {"http://example.com/a.png", "file:///etc/passwd", "https:a.png", "%2e%2e/x.png",
                            "%2Fetc%2Fpasswd"}) {
        EXPECT_FALSE(resolveModelUri(dir.path(), uri, resolved, reason, ModelFileRule::Confined)) << uri;
        EXPECT_NE(reason.find("refused"), std::string::npos) << uri << ": " << reason;
    }
}

// -------------------------------------------------------------------- OBJ

TEST(ObjReader, WeldsPointsByPositionAndKeepsSeamValuesPerPolygon) {
    TempDir dir;
    // The second face repeats the shared positions as points of its own:
    // welding makes them one with the first face's.
    std::string obj = kSeamObj;
    // The replaced face is 17 characters long. Vertices 7 and 8 repeat the positions of 2 and 3,
    // so the file has eight vertices and the mesh must end up with six points.
    obj.replace(obj.find("f 2/5 5/6 6/7 3/8"), 17, "v 1 0 0\nv 1 1 0\nf 7/5 5/6 6/7 8/8");
    writeFile(dir.file("seam.obj"), obj);
    writeFile(dir.file("seam.mtl"), "newmtl Paint\n");
    Scene scene;
    std::string warnings = stderrOf([&] { scene = readModel(dir.file("seam.obj")); });
    EXPECT_EQ(warnings, "");

    const Mesh &mesh = object(scene, "Sheet").mesh;
    ASSERT_EQ(mesh.points.size(), 6u);
    ASSERT_EQ(mesh.polygonCount(), 2u);
    // The second face's first corner is vertex 7, which has to be the same point as vertex 2, the
    // second corner of the first face. Likewise its last corner, vertex 8, is vertex 3.
    EXPECT_EQ(mesh.polyVerts[mesh.polyStart[1]], mesh.polyVerts[1]) << "shared corner welded";
    EXPECT_EQ(mesh.polyVerts[mesh.polyStart[1] + 3], mesh.polyVerts[2]) << "shared corner welded";
    for (size_t p = 0; p < 2; ++p)
        EXPECT_EQ(mesh.polyType[p], TAVO_ID_FACE);

    const VertexMap &map = mapNamed(scene, mesh, "UVMap");
    // The UVs as the file gives them, per face and corner. They must come out the same whether a
    // value is stored at the point or at the corner, which cornerUv hides.
    const float expected[2][4][2] = {{{0.1f, 0.1f}, {0.4f, 0.1f}, {0.4f, 0.4f}, {0.1f, 0.4f}},
                                     {{0.6f, 0.6f}, {0.9f, 0.6f}, {0.9f, 0.9f}, {0.6f, 0.9f}}};
    for (size_t p = 0; p < 2; ++p)
        for (size_t k = 0; k < 4; ++k) {
            auto uv = cornerUv(mesh, map, p, k);
            EXPECT_FLOAT_EQ(uv[0], expected[p][k][0]) << p << "," << k;
            EXPECT_FLOAT_EQ(uv[1], expected[p][k][1]) << p << "," << k;
        }
    // The first face sets the points' shared values; only the second face's
    // two seam corners hold values of their own.
    int own = 0;
    // The flags are 0 or 1, so their sum is the number of corners with a value of their own.
    for (uint8_t has : map.cornerHas)
        own += has;
    // Two and not four: vertices 5 and 6 appear in the second face alone, so their UVs there
    // become the points' values. Only the corners on the shared edge differ from what the first
    // face has set.
    EXPECT_EQ(own, 2);
    EXPECT_TRUE(map.cornerHas[mesh.polyStart[1]]);
    EXPECT_TRUE(map.cornerHas[mesh.polyStart[1] + 3]);
}

// A big mesh's map and tags are made on every core; they must hold what the
// rules give: each point the value of its first corner with one, a corner a
// value of its own only where it differs, every corner seeing the file's
// value; tags numbered in the order the materials are first used, and a
// template layer only on surfaces whose polygons have coordinates. The
// grid's cells share their points but not their coordinates (seams
// everywhere), two of them share a coordinate with the cell before (no
// seam), every seventh cell has none, and the materials change in runs of
// 20000 cells: Red, Green, Red again, then Blue, whose cells have none.
TEST(ObjReader, ABigMeshsMapAndTagsFollowTheRulesOfTheSmallOnes) {
    TempDir dir;
    // 260 x 260 cells with four corners each. The size is what matters here: a much smaller grid
    // might not be split between cores and would then repeat the small tests.
    const int cells = 260; // 270400 corners
    std::string obj = "o Big\n";
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x)
            obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    // Red comes twice so that a material met again has to reuse its tag. The fourth run is short,
    // as the 67600 cells end 7600 cells into it.
    static const char *const kRuns[4] = {"Red", "Green", "Red", "Blue"};
    // Indexed by corner in file order, the same order as polyVerts, so every corner needs an
    // entry. One without coordinates gets NaN and is not left out.
    std::vector<std::array<float, 2>> written; // per corner, NaN for none
    std::string faces;
    int texcoords = 0, secondOfFirstCell = 0;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            // OBJ counts vertices from 1, and a row has cells + 1 = 261 of them. The first cell
            // has vertices 1, 2, 263 and 262, which goes round the square.
            const int a = y * (cells + 1) + x + 1, corner[4] = {a, a + 1, a + cells + 2, a + cells + 1};
            const int cell = y * cells + x;
            if (cell % 20000 == 0) faces += "usemtl " + std::string(kRuns[cell / 20000]) + "\n";
            faces += "f";
            for (int k = 0; k < 4; ++k) {
                if (cell % 7 == 3 || cell / 20000 == 3) {
                    faces += " " + std::to_string(corner[k]);
                    written.push_back({NAN, NAN});
                    continue;
                }
                // Cell 1's first corner is cell 0's second point, with its
                // coordinate.
                int t = secondOfFirstCell;
                std::array<float, 2> uv{};
                // The one corner that reuses a coordinate. Cell 1 begins at vertex 2, the second
                // corner of cell 0, and names that corner's vt line again, so its value equals the
                // point's and no seam arises.
                if (cell == 1 && k == 0) {
                    uv = written[1];
                } else {
                    // Makes the value differ from cell to cell and from corner to corner, so that
                    // cells meeting at a point disagree there. Cell 1 with k = 2 gets u = 0.001 +
                    // 0.0002 = 0.0012 and v = 0.
                    uv = {float(cell % 1000) / 1000.0f + 0.0001f * float(k), float(cell / 1000) / 1000.0f};
                    // Coordinates go to obj and faces to a string of their own. Joined at the end,
                    // every vt line stands before the first face that names it.
                    obj += "vt " + std::to_string(uv[0]) + " " + std::to_string(uv[1]) + "\n";
                    t = ++texcoords;
                    if (cell == 0 && k == 1) secondOfFirstCell = t;
                }
                // The value as the file writes it.
                uv = {float(std::stod(std::to_string(uv[0]))), float(std::stod(std::to_string(uv[1])))};
                faces += " " + std::to_string(corner[k]) + "/" + std::to_string(t);
                written.push_back(uv);
            }
            faces += "\n";
        }
    writeFile(dir.file("big.obj"), obj + faces);
    Scene scene = readModel(dir.file("big.obj"));
    const Mesh &mesh = object(scene, "Big").mesh;
    // Fatal, because everything below uses the same index c for a corner of the mesh and a corner
    // of the file.
    ASSERT_EQ(mesh.polyVerts.size(), written.size());
    const VertexMap &map = mapNamed(scene, mesh, "UVMap");

    // For each point, the first corner in file order that has a coordinate, or -1 when none has.
    // By the rule under test that corner supplies the point's value.
    std::vector<int64_t> first(mesh.points.size(), -1);
    size_t own = 0, mismatches = 0;
    // A serial restatement of the rules. Differences are counted and not reported one by one,
    // since one fault could otherwise print hundreds of thousands of lines.
    for (size_t c = 0; c < written.size(); ++c) {
        const uint32_t point = mesh.polyVerts[c];
        const bool has = !std::isnan(written[c][0]);
        if (has && first[size_t(point)] < 0) first[size_t(point)] = int64_t(c);
        own += map.cornerHas[c];
        if (!has) {
            // A corner without a coordinate in the file must not get one, even when its point has
            // a value from a neighbouring cell.
            mismatches += map.cornerHas[c] != 0;
            continue;
        }
        const std::array<float, 2> &pointValue = written[size_t(first[size_t(point)])];
        const bool differs = pointValue[0] != written[c][0] || pointValue[1] != written[c][1];
        // The flag must be set exactly when the corner's value differs from its point's: a missing
        // flag would show a wrong UV, and a needless one would store a seam that is not there.
        mismatches += map.cornerHas[c] != (differs ? 1 : 0);
        // What a reader of the map sees: the corner's own value if there is one, else the point's.
        // It has to be the file's value whatever the flags say.
        const float *seen = map.cornerHas[c] ? &map.cornerUv[c * 2] : &map.pointUv[size_t(point) * 2];
        mismatches += seen[0] != written[c][0] || seen[1] != written[c][1];
    }
    for (size_t p = 0; p < mesh.points.size(); ++p) {
        // A point has a value exactly when one of its corners has a coordinate, so points used by
        // Blue cells alone have none.
        mismatches += map.pointHas[p] != (first[p] >= 0 ? 1 : 0);
        if (first[p] >= 0)
            mismatches += map.pointUv[p * 2] != written[size_t(first[p])][0] ||
                          map.pointUv[p * 2 + 1] != written[size_t(first[p])][1];
    }
    EXPECT_EQ(mismatches, 0u);
    // Guards the test itself: if the grid stopped making seams, the checks above would pass
    // without having tested much.
    EXPECT_GT(own, written.size() / 2) << "seams everywhere";
    // Cell 1's first corner repeats its point's value: no value of its own.
    EXPECT_EQ(map.cornerHas[4], 0);

    ASSERT_EQ(mesh.surfaceTags, (std::vector<std::string>{"Red", "Green", "Blue"}));
    size_t wrongTags = 0;
    // Polygons stay in file order, so p / 20000 is the run that a cell belongs to.
    for (size_t p = 0; p < mesh.polygonCount(); ++p)
        wrongTags += polygonTag(mesh, p) != kRuns[p / 20000];
    EXPECT_EQ(wrongTags, 0u);
    EXPECT_EQ(layersOf(scene, "Big", "Red", "BaseColor").size(), 1u);
    EXPECT_EQ(layersOf(scene, "Big", "Green", "BaseColor").size(), 1u);
    // Blue is a surface like the others, and its object has a UV map. It gets no layer because its
    // own polygons have no values in that map.
    EXPECT_EQ(layersOf(scene, "Big", "Blue", "BaseColor").size(), 0u) << "no coordinates, no template";
}

TEST(ObjReader, MaterialsBecomeSurfacesInFileOrderWithUvImageLayers) {
    TempDir dir;
    writeFile(dir.file("tex.png"), pngBytes(8, 4));
    // The first face stands before any usemtl, and the others name the materials in an order
    // unlike the library's. Each face also lists its corners in another order, so no two are
    // alike.
    writeFile(dir.file("m.obj"), "mtllib m.mtl\no Thing\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                 "f 2/2 3/3 1/1\n"
                                 "usemtl Second\nf 1/1 2/2 3/3\n"
                                 "usemtl First\nf 3/3 2/2 1/1\n"
                                 "usemtl Unlisted\nf 1/1 3/3 2/2\n");
    writeFile(dir.file("m.mtl"),
              "newmtl First\nmap_Kd tex.png\nnewmtl Second\nmap_Kd tex.png\nnewmtl Unused\n");
    Scene scene = readModel(dir.file("m.obj"));

    const Item &item = object(scene, "Thing");
    // The library's order comes first, and not the order in which faces use the materials. Then
    // follows the name that the library lacks, and last the surface for faces without a material.
    // Unused has no faces and makes no surface.
    EXPECT_EQ(surfaceNames(scene, item),
              (std::vector<std::string>{"First", "Second", "Unlisted", "Default"}));
    EXPECT_EQ(polygonTag(item.mesh, 0), "Default");
    EXPECT_EQ(polygonTag(item.mesh, 1), "Second");
    EXPECT_EQ(polygonTag(item.mesh, 2), "First");
    EXPECT_EQ(polygonTag(item.mesh, 3), "Unlisted");

    // Fatal, because images[0] is read next.
    ASSERT_EQ(scene.images.size(), 1u) << "one image for the two materials that name it";
    EXPECT_EQ(scene.images[0].name, "tex.png");
    EXPECT_EQ(scene.images[0].width, 8);
    EXPECT_EQ(scene.images[0].height, 4);
    for (const char *surface : {"First", "Second"}) {
        auto layers = layersOf(scene, "Thing", surface, "BaseColor");
        ASSERT_EQ(layers.size(), 1u) << surface;
        EXPECT_EQ(layers[0]->kind, 0);
        EXPECT_EQ(layers[0]->projection, TAVO_PROJ_UVMAP);
        // Both materials point to the one image, index 0, through layers of their own.
        EXPECT_EQ(layers[0]->image, 0);
        EXPECT_EQ(scene.vmapNames[size_t(layers[0]->uvMap)], "UVMap");
    }
    // Surfaces without a texture get one for the template, without an image.
    for (const char *surface : {"Unlisted", "Default"}) {
        auto layers = layersOf(scene, "Thing", surface, "BaseColor");
        ASSERT_EQ(layers.size(), 1u) << surface;
        EXPECT_EQ(layers[0]->projection, TAVO_PROJ_UVMAP);
        // An image of -1 marks a layer that has a projection and a UV map but no picture.
        EXPECT_EQ(layers[0]->image, -1);
        EXPECT_EQ(scene.vmapNames[size_t(layers[0]->uvMap)], "UVMap");
    }
    EXPECT_EQ(scene.selection, std::vector<int>{scene.findItem("Thing")});
}

TEST(ObjReader, FilesFromWindowsToolsKeepTheirNamesAndFindTheirTextures) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("textures").c_str(), 0755), 0);
    writeFile(dir.file("textures/peau_\xC3\xA9.png"), pngBytes(8, 4));
    // The two pictures have different widths, 8 and 4, and the checks below use them to tell which
    // file a surface really got.
    writeFile(dir.file("textures/wood.png"), pngBytes(4, 4));
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
    // The OBJ and its first library in Windows-1252, the second library as
    // Notepad's "Unicode": UTF-16 with a byte-order mark.
    writeFile(dir.file("m.obj"), "mtllib skin.mtl\r\nmtllib wood.mtl\r\no Fran\xE7oise\r\n" + faces +
                                     "usemtl Peau_\xE9\r\nf 1/1 2/2 3/3\r\nusemtl Wood\r\nf 3/3 2/2 1/1\r\n");
    // The path exists on no Linux system, so the picture is found by its base name in textures.
    // That name is upper case down to the accented letter, so the match has to ignore case beyond
    // ASCII as well.
    writeFile(dir.file("skin.mtl"),
              "newmtl Peau_\xE9\r\nmap_Kd C:\\Users\\Ren\xE9\\Textures\\PEAU_\xC9.PNG\r\n");
    std::string wood = "\xFF\xFE";
    // The text is plain ASCII, so its UTF-16 little-endian form is each character followed by a
    // zero byte, after the mark FF FE.
    for (char c : std::string("newmtl Wood\r\nmap_Kd Textures\\Wood.png\r\n")) {
        wood += c;
        wood += '\0';
    }
    writeFile(dir.file("wood.mtl"), wood);
    std::string warnings;
    Scene scene;
    warnings = stderrOf([&] { readModelFile(dir.file("m.obj"), scene); });
    // None of the conversions and searches is worth a warning, since every file was found in the
    // end.
    EXPECT_EQ(warnings, "");

    const Item &item = object(scene, "Fran\xC3\xA7oise");
    EXPECT_EQ(surfaceNames(scene, item), (std::vector<std::string>{"Peau_\xC3\xA9", "Wood"}));
    for (const auto &[surface, width] : {std::pair<const char *, int>{"Peau_\xC3\xA9", 8}, {"Wood", 4}}) {
        auto layers = layersOf(scene, "Fran\xC3\xA7oise", surface, "BaseColor");
        ASSERT_EQ(layers.size(), 1u) << surface;
        ASSERT_GE(layers[0]->image, 0) << surface;
        EXPECT_EQ(scene.images[size_t(layers[0]->image)].width, width) << surface;
        // Names on the disk and in the files come in several encodings, but those in the scene
        // must all be UTF-8.
        EXPECT_TRUE(isUtf8(scene.images[size_t(layers[0]->image)].name)) << surface;
    }

    // UTF-16 that breaks off is refused naming the library, and the
    // materials stay.
    writeFile(dir.file("wood.mtl"), wood + "x");
    Scene broken;
    warnings = stderrOf([&] { readModelFile(dir.file("m.obj"), broken); });
    EXPECT_NE(
        warnings.find("material library 'wood.mtl' cannot be read: its UTF-16 text (little-endian) ends "
                      "in the middle of a character"),
        std::string::npos)
        << warnings;
}

TEST(ObjReader, EachTextureStatementFeedsTheChannelThatFitsIt) {
    const struct {
        const char *statement;
        const char *channel;
    } cases[] = {{"map_Kd", "BaseColor"},  {"map_Ke", "Luminosity"},  {"map_Ks", "Specularity"},
                 {"map_Ns", "Glossiness"}, {"map_Pr", "Glossiness"},  {"map_Pm", "Reflectivity"},
                 {"refl", "Reflectivity"}, {"map_d", "Transparency"}, {"bump", "Bump"},
                 {"map_bump", "Bump"},     {"norm", "Bump"},          {"disp", "Bump"},
                 {"map_Ka", "Diffuse"}};
    for (const auto &c : cases) {
        // A new folder and model for each statement, so that no layer of an earlier case is
        // counted.
        TempDir dir;
        writeFile(dir.file("t.png"), pngBytes(2, 2));
        // The faces have no texture coordinates on purpose: the reader then adds no template
        // layers, and every layer found comes from the statement under test. Without an o or g
        // line the object is called mesh0.
        writeFile(dir.file("m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl M\nf 1 2 3\n");
        writeFile(dir.file("m.mtl"), std::string("newmtl M\n") + c.statement + " t.png\n");
        Scene scene = readModel(dir.file("m.obj"));
        // Goes through every channel, so a statement that feeds a second one by mistake is caught
        // as well.
        for (const char *channel : kChannelIds)
            EXPECT_EQ(layersOf(scene, "mesh0", "M", channel).size(),
                      std::string(channel) == c.channel ? 1u : 0u)
                << c.statement << " in " << channel;
    }
}

TEST(ObjReader, ObjectsAndGroupsBecomeItemsInFileOrder) {
    TempDir dir;
    // Covers a face before any name, a group that gets no faces, a name that comes back later, and
    // a name repeated at the end with nothing after it.
    writeFile(dir.file("g.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                 "f 1 2 3\n"
                                 "o Alpha\nf 1 2 3\n"
                                 "g default\n"
                                 "g Beta Gamma\nf 1 3 4\n"
                                 "o Alpha\nf 2 3 4\n"
                                 "o Alpha\n");
    Scene scene = readModel(dir.file("g.obj"));
    ASSERT_EQ(scene.items.size(), 3u) << "objects without faces are left out";
    EXPECT_EQ(scene.items[0].name, "mesh0");
    EXPECT_EQ(scene.items[1].name, "Alpha");
    EXPECT_EQ(scene.items[2].name, "Beta Gamma");
    EXPECT_EQ(scene.items[1].mesh.polygonCount(), 2u) << "a name met again goes on with its object";
    for (const Item &item : scene.items) {
        EXPECT_EQ(item.type, ItemType::Object);
        EXPECT_EQ(surfaceNames(scene, item), std::vector<std::string>{"Default"});
    }
    // The keys must differ between the objects of one file, although all three come from the same
    // path.
    EXPECT_NE(scene.items[0].fileKey, scene.items[1].fileKey);
    EXPECT_NE(scene.items[1].fileKey, scene.items[2].fileKey);
    // Only the first item is selected after reading, however many the file has.
    EXPECT_EQ(scene.selection, std::vector<int>{0});
}

TEST(ObjReader, RelativeIndicesCountBackFromTheLastElementRead) {
    TempDir dir;
    // In the first face -1 stands for vertex 2, as only two have been read by then. In the second,
    // after one more vertex, -3, -2 and -1 are vertices 1, 2 and 3. Resolving them at the end of
    // the file would give the first face another corner.
    writeFile(dir.file("r.obj"), "v 0 0 0\nv 1 0 0\nvt 0 0\nvt 1 0\nf 1/1 2/2 -1/-1\n"
                                 "v 0 1 0\nvt 0.5 1\nf -3/-3 -2/-2 -1/-1\n");
    Scene scene = readModel(dir.file("r.obj"));
    const Mesh &mesh = scene.items[0].mesh;
    ASSERT_EQ(mesh.polygonCount(), 2u);
    EXPECT_EQ(mesh.polyVerts[2], mesh.polyVerts[1]) << "-1 right after vertex 2 is vertex 2";
    // Corner 5 is the last corner of the second triangle, which is the vertex read between the
    // faces.
    EXPECT_FLOAT_EQ(mesh.points[mesh.polyVerts[5]][1], 1.0f);
    auto uv = cornerUv(mesh, mapNamed(scene, mesh, "UVMap"), 1, 2);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
}

// Indices are read exactly as written: one that does not fit in 32 bits is
// refused rather than wrapped, 0 names nothing in either slot, and every
// refusal names the face's line (the faces stand on line 5).
TEST(ObjReader, RefusesFacesWithBadIndicesNamingTheFileAndTheLine) {
    // 4294967297 is 2^32 + 1 and would wrap round to the valid vertex 1. 4294967295 still fits in
    // 32 bits, so it is refused for naming a vertex that is not there; the same goes for
    // 2147483648, which a signed 32-bit integer could not hold.
    const struct {
        const char *faces;
        const char *expect;
    } cases[] = {
        {"f 1 2 9\n", "face 1 (line 5): names vertex 9, but the file has 3 vertices"},
        {"f 1 2 -4\n", "face 1 (line 5): vertex index -4 reaches before the first vertex"},
        {"f 1 0 2\n", "face 1 (line 5): corner 2 has no valid vertex index"},
        {"f 1 x 2\n", "face 1 (line 5): corner 2 has no valid vertex index"},
        {"f 1 2.5 3\n", "face 1 (line 5): corner 2 has no valid vertex index"},
        {"f 1 /1 2\n", "face 1 (line 5): corner 2 has no valid vertex index"},
        {"f 1/1 2/7 3/1\n", "face 1 (line 5): names texture coordinate 7, but the file has 1"},
        {"f 1/-5 2/1 3/1\n",
         "face 1 (line 5): texture coordinate index -5 reaches before the first texture coordinate"},
        {"f 1/0 2/1 3/1\n", "face 1 (line 5): corner 1 has no valid texture coordinate index"},
        {"f 1 2 4294967297\n", "face 1 (line 5): vertex index 4294967297 does not fit in 32 bits"},
        {"f 1 2 99999999999999999999\n", "face 1 (line 5): vertex index 99999999999999999999 does not fit"},
        {"f 1 2 -99999999999999999999\n", "face 1 (line 5): vertex index -99999999999999999999 does not fit"},
        {"f 1 2 2147483648\n", "face 1 (line 5): names vertex 2147483648, but the file has 3 vertices"},
        {"f 1 2 4294967295\n", "face 1 (line 5): names vertex 4294967295, but the file has 3 vertices"},
        {"f 1/1 2/1 3/4294967296\n", "face 1 (line 5): texture coordinate index 4294967296 does not fit"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.file("bad.obj"), std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\n") + c.faces);
        std::string message = modelRefusal(dir.file("bad.obj"));
        // Every refusal starts with the path of the model, so the user knows which file is meant.
        EXPECT_EQ(message.rfind(dir.file("bad.obj") + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << c.faces << message;
    }
}

// The statements as 3D tools write them: line ends of every system, blanks
// before keywords, numbers in every notation (a coordinate that is no number
// reads as 0), corners with and without normals, texture options before the
// file name and names with blanks.
TEST(ObjReader, ReadsTheStatementsAsToolsWriteThem) {
    TempDir dir;
    // The options take different numbers of values, two here for -o and one each for -bm and
    // -clamp. The reader must skip exactly those, because the rest of the line, blanks included,
    // is the file name.
    writeFile(dir.file("my lib.mtl"),
              "# library\r\nnewmtl  Paint \r\n  map_Kd -o 0.5 0.5 -bm 2 -clamp on my tex.png\r\n"
              "bump -bm 0.3 b.png\r\n");
    writeFile(dir.file("my tex.png"), pngBytes(2, 2));
    writeFile(dir.file("b.png"), pngBytes(2, 2));
    // The backslash keeps the blank within the library's name; without it the line would name
    // three libraries. The vertices end in a lone CR, a LF and a CR LF in turn, and the last has
    // "abc" for its z.
    writeFile(dir.file("m.obj"), "mtllib missing.mtl my\\ lib.mtl\r\n"
                                 "  v 0 0 0\rv +1.0e0 0 0\nv 1 1E-0\tabc\r\n"
                                 "vt 0 0\nvt 1 .5\nvt 1 1 0\n"
                                 "vn 0 0 1\n"
                                 "g  left  right \nusemtl Paint\nf 1/1/1 2/2/1 3/3/1\nf 1//1 2//1 3//1\n");
    Scene scene = readModel(dir.file("m.obj"));
    ASSERT_EQ(scene.items.size(), 1u);
    const Item &item = scene.items[0];
    // Blanks around and between the words of a group's name are reduced to single ones.
    EXPECT_EQ(item.name, "left right");
    const Mesh &mesh = item.mesh;
    ASSERT_EQ(mesh.points.size(), 3u);
    EXPECT_EQ(mesh.points[1], (std::array<float, 3>{1, 0, 0}));
    // The z written as "abc" has become 0, and the point is kept.
    EXPECT_EQ(mesh.points[2], (std::array<float, 3>{1, 1, 0}));
    EXPECT_EQ(mesh.polygonCount(), 2u);
    // Corner 1 of the first face names the second vt line, whose v is written ".5" without a
    // leading zero.
    auto uv = cornerUv(mesh, mapNamed(scene, mesh, "UVMap"), 0, 1);
    EXPECT_FLOAT_EQ(uv[1], 0.5f);
    std::vector<std::string> images;
    for (const Image &image : scene.images)
        images.push_back(image.name);
    // Neither name has kept any part of the options before it.
    EXPECT_EQ(images, (std::vector<std::string>{"my tex.png", "b.png"}));
    EXPECT_EQ(mesh.surfaceTags, std::vector<std::string>{"Paint"});
}

TEST(ObjReader, RefusesAFileWithoutFacesAndAMissingFile) {
    TempDir dir;
    // An f line with two corners makes no polygon, so this file counts as having no faces.
    writeFile(dir.file("empty.obj"), "v 0 0 0\nf 1 1\n# nothing else\n");
    EXPECT_NE(modelRefusal(dir.file("empty.obj")).find("no faces"), std::string::npos);
    EXPECT_NE(modelRefusal(dir.file("none.obj")).find("No such file"), std::string::npos);
}

TEST(ObjReader, AMissingOrRefusedLibraryWarnsAndKeepsTheMaterialNames) {
    // The refusals expected below belong to the confined rule; the open one would look for the
    // files outside the folder too.
    ConfinedFiles confined;
    const struct {
        const char *library;
        const char *expect;
    } cases[] = {{"absent.mtl", "'absent.mtl' cannot be read: No such file"},
                 {"../up.mtl", "'../up.mtl' is refused: it leaves the model's folder"},
                 {"/etc/passwd", "'/etc/passwd' is refused: it is an absolute path"},
                 {"empty.mtl", "'empty.mtl' defines no materials"}};
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.file("empty.mtl"), "# no materials\n");
        writeFile(dir.file("m.obj"), std::string("mtllib ") + c.library +
                                         "\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                         "usemtl Wood\nf 1 2 3\n");
        Scene scene;
        std::string warnings = stderrOf([&] { scene = readModel(dir.file("m.obj")); });
        // One warning per library and no more, whatever the reason.
        EXPECT_EQ(countOf(warnings, "\n"), 1u) << warnings;
        EXPECT_EQ(warnings.rfind("warning: " + dir.file("m.obj") + ": material library ", 0), 0u) << warnings;
        EXPECT_NE(warnings.find(c.expect), std::string::npos) << warnings;
        // The surface's name comes from the usemtl line, so losing the library costs the textures
        // but not the split of the faces into materials.
        EXPECT_EQ(surfaceNames(scene, scene.items[0]), std::vector<std::string>{"Wood"});
        EXPECT_EQ(polygonTag(scene.items[0].mesh, 0), "Wood");
    }
}

TEST(ObjReader, TexturesThatCannotBeHadLeaveTheirLayersWithoutImageAndWarnOnce) {
    ConfinedFiles confined;
    TempDir outside;
    TempDir dir;
    writeFile(outside.file("secret.png"), pngBytes(2, 2));
    writeFile(dir.file("broken.png"), "not an image at all");
    ASSERT_EQ(::symlink(outside.file("secret.png").c_str(), dir.file("link.png").c_str()), 0);
    // Six ways to fail: a step upwards, an absolute path, a URI, no such file, a file that does
    // not decode, and a link out of the folder.
    const char *names[] = {"../secret.png", "/etc/hostname", "http://example.com/t.png",
                           "missing.png",   "broken.png",    "link.png"};
    std::string mtl;
    std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
    for (size_t i = 0; i < std::size(names); ++i) {
        // Each picture is named twice, for two channels, so twelve layers ask for six images. The
        // failure has to be remembered, or the second request would warn again.
        mtl += "newmtl M" + std::to_string(i) + "\nmap_Kd " + names[i] + "\nmap_Ks " + names[i] + "\n";
        obj += "usemtl M" + std::to_string(i) + "\nf 1/1 2/2 3/3\n";
    }
    writeFile(dir.file("m.mtl"), mtl);
    writeFile(dir.file("m.obj"), obj);
    Scene scene;
    std::string warnings = stderrOf([&] { scene = readModel(dir.file("m.obj")); });
    EXPECT_TRUE(scene.images.empty());
    EXPECT_EQ(countOf(warnings, "\n"), std::size(names)) << "one line per image, not per layer:\n"
                                                         << warnings;
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_NE(warnings.find("texture '" + std::string(names[i]) + "' "), std::string::npos) << names[i];
        for (const char *channel : {"BaseColor", "Specularity"}) {
            auto layers = layersOf(scene, "mesh0", "M" + std::to_string(i), channel);
            ASSERT_EQ(layers.size(), 1u);
            // The layer stays in place without a picture, so the surface's channel keeps its
            // structure.
            EXPECT_EQ(layers[0]->image, -1) << names[i];
        }
    }
    EXPECT_NE(warnings.find("'broken.png' cannot be decoded"), std::string::npos) << warnings;
}

TEST(ObjReader, ALibraryInASubfolderNamesItsTexturesFromThere) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("materials").c_str(), 0755), 0);
    writeFile(dir.file("materials/wood.png"), pngBytes(3, 5));
    // The texture is named relative to the library's folder. No wood.png lies beside the model or
    // in textures, so neither place of the search by base name could find it.
    writeFile(dir.file("materials/m.mtl"), "newmtl Wood\nmap_Kd wood.png\n");
    writeFile(dir.file("m.obj"), "mtllib materials/m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl Wood\nf 1 2 3\n");
    Scene scene = readModel(dir.file("m.obj"));
    ASSERT_EQ(scene.images.size(), 1u);
    EXPECT_EQ(scene.images[0].width, 3);
    EXPECT_EQ(layersOf(scene, "mesh0", "Wood", "BaseColor")[0]->image, 0);
}

// ------------------------------------------------------------------- glTF

namespace {

// One triangle with a UV set, a material with a texture in a buffer view.
GltfBuilder triangleModel() {
    GltfBuilder b;
    int texture = b.bufferViewTexture(pngBytes(4, 4));
    int material = b.material("Paint", texture);
    int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 1, 1, 1, 0, 0}}, material);
    b.scene({b.node({{"name", "Tri"}, {"mesh", mesh}})});
    return b;
}

} // namespace

TEST(GltfReader, NodeTransformsApplyThroughTheHierarchy) {
    TempDir dir;
    GltfBuilder b;
    int mesh = b.mesh({1, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 1, 2}, {}, -1);
    // The square root of one half is both the sine and the cosine of 45 degrees, so the quaternion
    // (0, 0, s, s) turns by 90 degrees about z.
    const double s = std::sqrt(0.5);
    // Nodes are made from the leaf up because a parent lists its children by index. glTF writes a
    // matrix column by column, so the last four numbers are the translation (0, 1, 0).
    int leaf = b.node(
        {{"name", "Leaf"}, {"mesh", mesh}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}}});
    int arm = b.node({{"name", "Arm"}, {"mesh", mesh}, {"rotation", {0, 0, s, s}}, {"children", {leaf}}});
    int root =
        b.node({{"name", "Root"}, {"translation", {10, 0, 0}}, {"scale", {2, 2, 2}}, {"children", {arm}}});
    b.scene({root});
    writeFile(dir.file("t.gltf"), b.gltfText());
    Scene scene = readModel(dir.file("t.gltf"));

    // Three nodes give two items. Both use the same mesh, yet each gets points of its own, because
    // the transforms are applied to the points themselves.
    ASSERT_EQ(scene.items.size(), 2u) << "nodes without a mesh make no item";
    EXPECT_EQ(scene.items[0].name, "Arm") << "depth first from the root";
    EXPECT_EQ(scene.items[1].name, "Leaf");
    EXPECT_NE(scene.items[0].fileKey, scene.items[1].fileKey);
    // world = T(10,0,0) S(2) Rz(90) [T(0,1,0) for the leaf]
    const float armPoints[3][3] = {{10, 2, 0}, {10, 0, 0}, {10, 0, 2}};
    // The leaf first shifts (1, 0, 0) to (1, 1, 0), which turns to (-1, 1, 0), doubles to (-2, 2,
    // 0) and ends at (8, 2, 0). Applying the leaf's matrix last would give another result.
    const float leafPoints[3][3] = {{8, 2, 0}, {8, 0, 0}, {8, 0, 2}};
    for (size_t i = 0; i < 2; ++i) {
        const Mesh &m = scene.items[i].mesh;
        ASSERT_EQ(m.points.size(), 3u);
        for (size_t k = 0; k < 3; ++k)
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(m.points[m.polyVerts[k]][c], i == 0 ? armPoints[k][c] : leafPoints[k][c], 1e-5)
                    << scene.items[i].name << " corner " << k;
    }
}

// Moves the primitive of mesh from, the last mesh made, into mesh to.
static void movePrimitive(GltfBuilder &b, int from, int to) {
    // Accessors and materials are numbered across the whole document, so the copied primitive
    // stays valid in its new mesh. Erasing a mesh other than the last would shift the indices of
    // those behind it.
    b.doc["meshes"][size_t(to)]["primitives"].push_back(b.doc["meshes"][size_t(from)]["primitives"][0]);
    b.doc["meshes"].erase(size_t(from));
}

TEST(GltfReader, WeldsEqualPositionsAcrossThePrimitivesOfOneNode) {
    TempDir dir;
    GltfBuilder b;
    int red = b.material("Red", -1), blue = b.material("Blue", -1);
    int mesh = b.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 1, 1}}, red);
    // The first corner repeats the red origin with a negative zero, and the second repeats (1, 1,
    // 0). Six vertices therefore make four points.
    int second = b.mesh({-0.0f, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2}, {{0.5f, 0.5f, 1, 1, 0, 1}}, blue);
    movePrimitive(b, second, mesh);
    b.scene({b.node({{"mesh", mesh}})});
    writeFile(dir.file("w.gltf"), b.gltfText());
    Scene scene = readModel(dir.file("w.gltf"));
    const Mesh &m = scene.items[0].mesh;
    EXPECT_EQ(m.points.size(), 4u) << "(0,0,0) and (1,1,0) are shared; -0 is 0";
    EXPECT_EQ(surfaceNames(scene, scene.items[0]), (std::vector<std::string>{"Red", "Blue"}));
    EXPECT_EQ(polygonTag(m, 1), "Blue");
    // Neither the node nor the mesh has been given a name, so the item gets a numbered one.
    EXPECT_EQ(scene.items[0].name, "mesh0");
    // The shared origin keeps the first primitive's UV; the second's (0.5,
    // 1 - 0.5) is its own at that corner.
    auto uv = cornerUv(m, mapNamed(scene, m, "TEXCOORD_0"), 1, 0);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_FLOAT_EQ(uv[1], 0.5f);
}

// A primitive without the UV set of a later one leaves its corners without
// values in that set's map.
TEST(GltfReader, CornersOfAPrimitiveWithoutTheSetHaveNoValueInIt) {
    TempDir dir;
    GltfBuilder b;
    int material = b.material("Paint", -1);
    // Two triangles without UVs, placed at x = 5 and 6 so that they share no position with the
    // second primitive. Otherwise a shared point would rightly have a value.
    int mesh = b.mesh({5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0}, {0, 1, 2, 0, 2, 3}, {}, material);
    int second = b.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2}, {{0.25f, 0, 1, 0, 1, 1}}, material);
    movePrimitive(b, second, mesh);
    b.scene({b.node({{"mesh", mesh}})});
    writeFile(dir.file("later.gltf"), b.gltfText());
    Scene scene = readModel(dir.file("later.gltf"));
    const Mesh &m = scene.items[0].mesh;
    ASSERT_EQ(m.polygonCount(), 3u);
    const VertexMap &map = mapNamed(scene, m, "TEXCOORD_0");
    for (size_t corner = 0; corner < 6; ++corner) {
        // Neither the corner nor its point may hold a value. A map made when the later primitive
        // is reached must count these six corners as empty and not shift them.
        EXPECT_EQ(map.cornerHas[corner], 0) << corner;
        EXPECT_EQ(map.pointHas[m.polyVerts[corner]], 0) << corner;
    }
    auto uv = cornerUv(m, map, 2, 0);
    EXPECT_FLOAT_EQ(uv[0], 0.25f);
    // The v written is 0 and becomes 1 - 0 = 1 in the scene.
    EXPECT_FLOAT_EQ(uv[1], 1.0f);
    // One entry more than there are polygons: the last is the total number of corners.
    EXPECT_EQ(m.polyStart, (UnsetArray<uint32_t>{0, 3, 6, 9}));
}

TEST(GltfReader, EachTexCoordSetIsAMapAndEachLayerReadsItsSet) {
    TempDir dir;
    GltfBuilder b;
    // The pictures differ in size, so they are two different files and not one source used twice.
    int t0 = b.bufferViewTexture(pngBytes(2, 2)), t1 = b.bufferViewTexture(pngBytes(3, 3));
    int material = b.material("Paint", t0, 0);
    // Occlusion feeds Diffuse and emission feeds Luminosity. Both use the second texture with
    // texCoord 1, while the base color reads set 0.
    b.doc["materials"][0]["occlusionTexture"] = {{"index", t1}, {"texCoord", 1}};
    b.doc["materials"][0]["emissiveTexture"] = {{"index", t1}, {"texCoord", 1}};
    int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2},
                      {{0, 0, 1, 0, 0, 1}, {0.25f, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f}}, material);
    b.scene({b.node({{"name", "Tri"}, {"mesh", mesh}})});
    writeFile(dir.file("uv.gltf"), b.gltfText());
    Scene scene = readModel(dir.file("uv.gltf"));

    auto color = layersOf(scene, "Tri", "Paint", "BaseColor");
    auto glow = layersOf(scene, "Tri", "Paint", "Luminosity");
    auto occlusion = layersOf(scene, "Tri", "Paint", "Diffuse");
    ASSERT_EQ(color.size(), 1u);
    ASSERT_EQ(glow.size(), 1u);
    ASSERT_EQ(occlusion.size(), 1u);
    EXPECT_EQ(scene.vmapNames[size_t(color[0]->uvMap)], "TEXCOORD_0");
    EXPECT_EQ(scene.vmapNames[size_t(glow[0]->uvMap)], "TEXCOORD_1");
    EXPECT_EQ(scene.vmapNames[size_t(occlusion[0]->uvMap)], "TEXCOORD_1");
    EXPECT_EQ(glow[0]->image, occlusion[0]->image) << "one image for one source";
    EXPECT_EQ(scene.images.size(), 2u);

    const Mesh &m = scene.items[0].mesh;
    // glTF's v runs down the image; the host's up.
    auto a = cornerUv(m, mapNamed(scene, m, "TEXCOORD_0"), 0, 2);
    // In the second set corner 2 is written (0.25, 0.75) and comes out as (0.25, 0.25). The first
    // set's (0, 1) becomes (0, 0) in the same way, so each map is turned over on its own.
    auto c = cornerUv(m, mapNamed(scene, m, "TEXCOORD_1"), 0, 2);
    EXPECT_FLOAT_EQ(a[0], 0.0f);
    EXPECT_FLOAT_EQ(a[1], 0.0f);
    EXPECT_FLOAT_EQ(c[0], 0.25f);
    EXPECT_FLOAT_EQ(c[1], 0.25f);
}

TEST(ModelFiles, TemplateLayersGoOnlyToSurfacesWithoutTexturesOnePerUvSetWithCoordinates) {
    const std::vector<std::vector<float>> twoSets = {{0, 0, 1, 0, 0, 1}, {0, 0, 0.5f, 0, 0, 0.5f}};
    // A negative argument makes a material without a texture. The mesh has both UV sets either
    // way, so the texture alone makes the difference between the first two cases.
    auto gltf = [&](int texture) {
        GltfBuilder b;
        int material = b.material("Paint", texture >= 0 ? b.bufferViewTexture(pngBytes(2, 2)) : -1);
        int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, twoSets, material);
        b.scene({b.node({{"name", "Tri"}, {"mesh", mesh}})});
        return b.gltfText();
    };
    // Templates are added for whole model files only. A mesh read into an item that a JSON scene
    // describes gets none, even though its faces have coordinates.
    const struct {
        const char *name;
        std::string file, text, surface;
        bool wholeFile;                // readModelFile, or readModelMesh for a JSON scene's object
        std::vector<std::string> maps; // UV maps of the surface's BaseColor layers
        std::vector<int> images;
    } cases[] = {
        {"no texture, two sets", "t.gltf", gltf(-1), "Paint", true, {"TEXCOORD_0", "TEXCOORD_1"}, {-1, -1}},
        {"a texture on set 0 only", "t.gltf", gltf(0), "Paint", true, {"TEXCOORD_0"}, {0}},
        {"faces without UVs", "m.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n", "Default", true, {}, {}},
        {"a JSON scene's mesh",
         "m.obj",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nf 1/1 2/2 3/3\n",
         "Default",
         false,
         {},
         {}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.file(c.file), c.text);
        Scene scene;
        std::string item = "Tri";
        if (c.wholeFile) {
            readModelFile(dir.file(c.file), scene);
            item = scene.items[0].name;
        } else {
            // readModelMesh fills an item that already exists, so one is added first and its index
            // passed on.
            readModelMesh(dir.file(c.file), scene, scene.addItem(ItemType::Object, item));
        }
        std::vector<std::string> maps;
        std::vector<int> images;
        for (const Layer *layer : layersOf(scene, item, c.surface, "BaseColor")) {
            EXPECT_EQ(layer->projection, TAVO_PROJ_UVMAP) << c.name;
            maps.push_back(scene.vmapNames[size_t(layer->uvMap)]);
            images.push_back(layer->image);
        }
        // Maps and images are compared as lists, so both the number of layers and their order, set
        // 0 before set 1, are fixed.
        EXPECT_EQ(maps, c.maps) << c.name;
        EXPECT_EQ(images, c.images) << c.name;
    }
}

TEST(ModelFiles, ATextureWhoseUvSetTheObjectLacksWarnsOncePerSet) {
    // Such a layer reads the object's only set, or draws an empty template
    // when there is none; the file is not wrong enough to refuse, so the
    // reader says so once and goes on.
    TempDir dir;
    writeFile(dir.file("t.png"), pngBytes(2, 2));
    writeFile(dir.file("m.mtl"), "newmtl A\nmap_Kd t.png\nmap_Ks t.png\nnewmtl B\nmap_Kd t.png\n");
    writeFile(dir.file("bare.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                    "usemtl A\nf 1 2 3\nusemtl B\nf 3 2 1\n");
    GltfBuilder b;
    int texture = b.bufferViewTexture(pngBytes(2, 2));
    int material = b.material("Paint", texture, 1);
    b.scene(
        {b.node({{"name", "Tri"},
                 {"mesh", b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}}, material)}})});
    writeFile(dir.file("set1.gltf"), b.gltfText());
    struct Case {
        const char *file, *expected;
    } cases[] = {
        {"bare.obj", "object 'mesh0' has no texture coordinates in UVMap, which the textures of materials "
                     "'A', 'B' read; their templates draw nothing"},
        {"set1.gltf", "object 'Tri' has no texture coordinates in TEXCOORD_1, which the textures of material "
                      "'Paint' read; they read TEXCOORD_0, the object's only UV set, instead"},
    };
    for (const Case &c : cases) {
        Scene scene;
        std::string warnings = stderrOf([&] { scene = readModel(dir.file(c.file)); });
        EXPECT_EQ(warnings, "warning: " + dir.file(c.file) + ": " + c.expected + "\n");
        EXPECT_FALSE(scene.layers.empty()) << c.file << ": the layers stay";
    }
}

TEST(ModelFiles, ObjectsOfOneNameGetNumberedSoEachCanBeSelected) {
    TempDir dir;
    GltfBuilder b;
    // All three nodes use this one mesh under the same name, so only the numbering tells the items
    // apart.
    int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {}, -1);
    b.scene({b.node({{"name", "Leg"}, {"mesh", mesh}}), b.node({{"name", "Leg"}, {"mesh", mesh}}),
             b.node({{"name", "Leg"}, {"mesh", mesh}})});
    writeFile(dir.file("legs.gltf"), b.gltfText());
    Scene scene = readModel(dir.file("legs.gltf"));
    ASSERT_EQ(scene.items.size(), 3u);
    EXPECT_EQ(scene.items[0].name, "Leg");
    // The first object keeps its plain name and numbering begins at 2 with the second.
    EXPECT_EQ(scene.items[1].name, "Leg (2)");
    EXPECT_EQ(scene.items[2].name, "Leg (3)");
}

TEST(GltfReader, MetallicRoughnessAndNormalTexturesFeedTheirChannels) {
    TempDir dir;
    GltfBuilder b = triangleModel();
    // All statements refer to texture 0, which the base color uses already. The metallic-roughness
    // texture feeds two channels, Glossiness and Reflectivity, so four uses fill five channels
    // with one image.
    b.doc["materials"][0]["pbrMetallicRoughness"]["metallicRoughnessTexture"] = {{"index", 0}};
    b.doc["materials"][0]["normalTexture"] = {{"index", 0}};
    b.doc["materials"][0]["extensions"]["KHR_materials_transmission"]["transmissionTexture"] = {{"index", 0}};
    writeFile(dir.file("m.gltf"), b.gltfText());
    Scene scene = readModel(dir.file("m.gltf"));
    for (const char *channel : {"BaseColor", "Glossiness", "Reflectivity", "Bump", "Transparency"})
        EXPECT_EQ(layersOf(scene, "Tri", "Paint", channel).size(), 1u) << channel;
    EXPECT_EQ(scene.images.size(), 1u);
}

TEST(GltfReader, StripsAndFansBecomeTrianglesAndPointsAndLinesAreSkipped) {
    const struct {
        int mode;
        size_t triangles;
        std::vector<uint32_t> second; // corners of the second triangle
    } cases[] = {{5, 3, {2, 1, 3}}, {6, 3, {0, 2, 3}}, {4, 1, {}}};
    for (const auto &c : cases) {
        TempDir dir;
        GltfBuilder b;
        int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0}, {0, 1, 2, 3, 4}, {}, -1, c.mode);
        int lines = b.mesh({0, 0, 0, 1, 0, 0}, {0, 1}, {}, -1, 1);
        // The line primitive is added twice, so the warning has to give a count and not one line
        // for each. Its own mesh, the last one, is then erased.
        b.doc["meshes"][size_t(mesh)]["primitives"].push_back(
            b.doc["meshes"][size_t(lines)]["primitives"][0]);
        b.doc["meshes"][size_t(mesh)]["primitives"].push_back(
            b.doc["meshes"][size_t(lines)]["primitives"][0]);
        b.doc["meshes"].erase(size_t(lines));
        b.scene({b.node({{"mesh", mesh}})});
        writeFile(dir.file("s.gltf"), b.gltfText());
        Scene scene;
        std::string warnings = stderrOf([&] { scene = readModel(dir.file("s.gltf")); });
        EXPECT_EQ(countOf(warnings, "\n"), 1u) << warnings;
        EXPECT_NE(warnings.find("2 primitive(s) of points or lines were skipped"), std::string::npos)
            << warnings;
        const Mesh &m = scene.items[0].mesh;
        ASSERT_EQ(m.polygonCount(), c.triangles) << "mode " << c.mode;
        if (!c.second.empty()) {
            // Compare positions: vertex i sits at the i-th position written.
            const float positions[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}};
            // Corners 3 to 5 belong to the second triangle. Positions are compared because welding
            // is free to number the points differently from the file.
            for (size_t k = 0; k < 3; ++k)
                for (size_t axis = 0; axis < 3; ++axis)
                    EXPECT_FLOAT_EQ(m.points[m.polyVerts[3 + k]][axis], positions[c.second[k]][axis])
                        << "mode " << c.mode << " corner " << k;
        }
    }
}

TEST(GltfReader, ImagesComeFromBufferViewsDataUrisAndFilesBesideTheModel) {
    TempDir dir;
    writeFile(dir.file("side by side.png"), pngBytes(5, 6));
    GltfBuilder b;
    int inView = b.bufferViewTexture(pngBytes(7, 3));
    // Added by hand as image 1, with texture 1 below pointing to it; material B names that texture
    // by its number.
    b.doc["images"].push_back({{"uri", "data:image/png;base64," + tavo::testing::base64(pngBytes(9, 2))}});
    b.doc["textures"].push_back({{"source", 1}});
    int inFile = b.uriTexture("side%20by%20side.png");
    int m0 = b.material("A", inView), m1 = b.material("B", 1), m2 = b.material("C", inFile);
    std::vector<int> nodes;
    for (int material : {m0, m1, m2}) {
        int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}}, material);
        nodes.push_back(b.node({{"name", "N" + std::to_string(material)}, {"mesh", mesh}}));
    }
    b.scene(nodes);
    // The same document in both containers: the text form, and the binary one with the buffer in
    // its own chunk. The images must not depend on which it was.
    for (const std::string name : {"i.gltf", "i.glb"}) {
        if (name == "i.glb")
            writeFile(dir.file(name), b.glb());
        else
            writeFile(dir.file(name), b.gltfText());
        Scene scene = readModel(dir.file(name));
        const struct {
            const char *item, *surface;
            int width, height;
            const char *image;
        } expect[] = {
            {"N0", "A", 7, 3, "image0"}, {"N1", "B", 9, 2, "image1"}, {"N2", "C", 5, 6, "side by side.png"}};
        for (const auto &e : expect) {
            auto layers = layersOf(scene, e.item, e.surface, "BaseColor");
            ASSERT_EQ(layers.size(), 1u);
            ASSERT_GE(layers[0]->image, 0) << name << " " << e.surface;
            const Image &image = scene.images[size_t(layers[0]->image)];
            EXPECT_EQ(image.width, e.width) << name << " " << e.surface;
            EXPECT_EQ(image.height, e.height) << name << " " << e.surface;
            EXPECT_EQ(image.name, e.image) << name;
        }
    }
}

// A GLB whose BIN chunk is big is read from the file's mapping rather than
// from a copy: the same model as the document with its buffer in a file,
// images in buffer views included, and the same refusal of a buffer longer
// than the chunk.
TEST(GltfReader, ABigBinChunkReadsAsTheSameBufferInAFile) {
    TempDir dir;
    GltfBuilder b;
    // Each pixel gets a color from its position, so the comparison of the rgb values below would
    // notice shifted or swapped bytes.
    const int texture = b.bufferViewTexture(pngBytes(7, 3, [](int x, int y) {
        return tavo::testing::Rgb{uint8_t(x * 30), uint8_t(y * 60), 9};
    }));
    // Filler of 1 MiB and 4096 bytes. The picture lies before it and the meshes behind it, so both
    // ends of the chunk are read.
    b.view(std::vector<uint8_t>((size_t(1) << 20) + 4096, 0xA5)); // the meshes lie past the first MiB
    const int material = b.material("Skin", texture);
    std::vector<int> nodes;
    for (int n = 0; n < 2; ++n) {
        // Moves the second mesh and its UVs by a quarter, so that reading the data of one node for
        // the other would show.
        const float d = float(n) * 0.25f;
        const int mesh = b.mesh({0, 0, d, 1, 0, d, 0, 1, d, 1, 1, d}, {0, 1, 2, 2, 1, 3},
                                {{0.1f + d, 0.2f, 0.9f, 0.2f, 0.1f, 0.8f - d, 0.9f, 0.8f}}, material);
        nodes.push_back(b.node({{"name", "N" + std::to_string(n)}, {"mesh", mesh}}));
    }
    b.scene(nodes);
    writeFile(dir.file("big.glb"), b.glb());
    writeFile(dir.file("big.bin"), b.bin());
    writeFile(dir.file("big.gltf"), b.gltfText("big.bin"));
    // The same bytes by two routes: from the chunk inside the GLB, and from big.bin beside the
    // glTF. The second serves as the reference for the first.
    const Scene glb = readModel(dir.file("big.glb")), gltf = readModel(dir.file("big.gltf"));
    for (const char *name : {"N0", "N1"}) {
        SCOPED_TRACE(name);
        const Mesh &a = object(glb, name).mesh, &e = object(gltf, name).mesh;
        ASSERT_EQ(a.points.size(), 4u);
        ASSERT_EQ(a.points.size(), e.points.size());
        for (size_t p = 0; p < a.points.size(); ++p)
            EXPECT_EQ(a.points[p], e.points[p]);
        ASSERT_EQ(a.polyStart.size(), e.polyStart.size());
        EXPECT_EQ(std::vector<uint32_t>(a.polyVerts.begin(), a.polyVerts.end()),
                  std::vector<uint32_t>(e.polyVerts.begin(), e.polyVerts.end()));
        const VertexMap &ma = mapNamed(glb, a, "TEXCOORD_0"), &me = mapNamed(gltf, e, "TEXCOORD_0");
        for (size_t polygon = 0; polygon + 1 < a.polyStart.size(); ++polygon)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(cornerUv(a, ma, polygon, k), cornerUv(e, me, polygon, k));
        auto layers = layersOf(glb, name, "Skin", "BaseColor");
        ASSERT_EQ(layers.size(), 1u);
        ASSERT_GE(layers[0]->image, 0);
        const Image &image = glb.images[size_t(layers[0]->image)];
        EXPECT_EQ(image.width, 7);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.rgb, gltf.images[size_t(layersOf(gltf, name, "Skin", "BaseColor")[0]->image)].rgb);
    }
    // Guards against both routes being wrong in the same way: the second mesh really lies at z =
    // 0.25.
    EXPECT_FLOAT_EQ(object(glb, "N1").mesh.points[0][2], 0.25f);

    // A GLB of this JSON and BIN chunk.
    auto glbOf = [](std::string json, const std::vector<uint8_t> &bin) {
        // GLB chunks are filled up to a multiple of 4 bytes, the JSON one with blanks, which a
        // parser ignores.
        while (json.size() % 4)
            json += ' ';
        std::vector<uint8_t> out;
        auto word = [&out](uint32_t v) {
            // GLB stores its numbers with the lowest byte first, whatever the machine.
            for (int k = 0; k < 4; ++k)
                out.push_back(uint8_t(v >> (8 * k)));
        };
        word(0x46546C67u); // "glTF"
        word(2);
        // 28 is the file header of 12 bytes plus two chunk headers of 8 bytes each.
        word(uint32_t(28 + json.size() + bin.size()));
        word(uint32_t(json.size()));
        word(0x4E4F534Au);
        out.insert(out.end(), json.begin(), json.end());
        word(uint32_t(bin.size()));
        word(0x004E4942u);
        out.insert(out.end(), bin.begin(), bin.end());
        return out;
    };
    std::vector<uint8_t> bin = b.bin();
    // Rounds the length up to a multiple of 4, so 13 bytes would become 16; the new bytes are
    // zero.
    bin.resize((bin.size() + 3) / 4 * 4);
    const std::vector<uint8_t> same = b.glb();
    // The length of the JSON chunk stands at byte 12, lowest byte first. Three of its four bytes
    // are enough here, as this JSON is far below 16 MiB.
    const size_t jsonLength = size_t(same[12]) | size_t(same[13]) << 8 | size_t(same[14]) << 16;
    Json doc = Json::parse(same.begin() + 20, same.begin() + 20 + long(jsonLength));
    // Shows that the helper rebuilds the builder's file byte for byte. A refusal further down is
    // then due to the edited JSON and not to a fault in the container.
    ASSERT_EQ(glbOf(doc.dump(), bin), same);

    // Files that the reader refuses are refused as before: a
    // buffer longer than the chunk, and a file of buffers without views
    // or meshes.
    doc["buffers"][0]["byteLength"] = bin.size() + 64;
    writeFile(dir.file("longer.glb"), glbOf(doc.dump(), bin));
    const std::string longer = modelRefusal(dir.file("longer.glb"));
    EXPECT_NE(longer.find("longer.glb: "), std::string::npos) << longer;
    EXPECT_NE(longer.find("byteLength"), std::string::npos) << longer;
    // The document itself is valid, so it has to get through the loading and be refused only for
    // having nothing to show.
    const Json bare = {{"asset", {{"version", "2.0"}}}, {"buffers", {{{"byteLength", bin.size()}}}}};
    writeFile(dir.file("bare.glb"), glbOf(bare.dump(), bin));
    EXPECT_EQ(modelRefusal(dir.file("bare.glb")),
              dir.file("bare.glb") + ": the model has no mesh with faces");
}

TEST(GltfReader, ImagesThatCannotBeHadWarnAndLeaveTheirLayersWithoutImage) {
    ConfinedFiles confined;
    TempDir dir;
    const char *uris[] = {"../outside.png", "/etc/hostname", "http://example.com/a.png", "missing.png",
                          "data:image/png;base64,bm90IGFuIGltYWdl"};
    GltfBuilder b;
    std::vector<int> nodes;
    for (size_t i = 0; i < std::size(uris); ++i) {
        int material = b.material("M" + std::to_string(i), b.uriTexture(uris[i]));
        int mesh = b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{0, 0, 1, 0, 0, 1}}, material);
        nodes.push_back(b.node({{"name", "N" + std::to_string(i)}, {"mesh", mesh}}));
    }
    // A texture object without a source is allowed by glTF, so it must load, with a warning that
    // it names no image.
    b.doc["textures"].push_back(nlohmann::json::object());
    int sourceless = b.material("NoSource", int(b.doc["textures"].size()) - 1);
    nodes.push_back(
        b.node({{"name", "N9"},
                {"mesh", b.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {{0, 0, 1, 0, 0, 1}}, sourceless)}}));
    b.scene(nodes);
    writeFile(dir.file("m.gltf"), b.gltfText());
    Scene scene;
    std::string warnings = stderrOf([&] { scene = readModel(dir.file("m.gltf")); });
    // One line for each URI and one for the texture without a source.
    EXPECT_EQ(countOf(warnings, "\n"), std::size(uris) + 1) << warnings;
    EXPECT_TRUE(scene.images.empty());
    // Runs one step past the URIs on purpose: the last round checks node N9, whose material is
    // NoSource.
    for (size_t i = 0; i <= std::size(uris); ++i) {
        const std::string n = i < std::size(uris) ? std::to_string(i) : "9";
        auto layers = layersOf(scene, "N" + n, i < std::size(uris) ? "M" + n : "NoSource", "BaseColor");
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0]->image, -1);
    }
    EXPECT_NE(warnings.find("'http://example.com/a.png' is refused: only data: URIs are read"),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("'../outside.png' is refused"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("names no image"), std::string::npos) << warnings;
}

TEST(GltfReader, BuffersLoadFromFilesBesideTheModelAndNowhereElse) {
    ConfinedFiles confined;
    TempDir outside;
    TempDir dir;
    GltfBuilder b = triangleModel();
    // The same buffer bytes under three names. Only the naming differs between the cases, and a
    // file that loads shows that its name was resolved.
    writeFile(dir.file("mesh data.bin"), b.bin());
    writeFile(outside.file("x.bin"), b.bin());
    writeFile(dir.file("a+b.bin"), b.bin());
    // Percent escapes are decoded, and '+' is a plus sign, as in any URI.
    for (const char *uri : {"mesh%20data.bin", "./mesh data.bin", "a+b.bin"}) {
        writeFile(dir.file("ok.gltf"), b.gltfText(uri));
        EXPECT_EQ(readModel(dir.file("ok.gltf")).items.size(), 1u) << uri;
    }

    // The last case has a readable URI, but its four base64 digits give 3 bytes, far fewer than
    // the buffer's stated length. That refusal comes from reading the glTF and not from the rule
    // for paths.
    const struct {
        std::string uri;
        const char *expect;
    } cases[] = {{"../" + baseName(outside.path()) + "/x.bin", "leaves the model's folder"},
                 {outside.file("x.bin"), "absolute path"},
                 {"http://example.com/x.bin", "only data: URIs are read"},
                 {"file:///etc/passwd", "only data: URIs are read"},
                 {"gone.bin", "No such file"},
                 {"data:application/octet-stream;base64,AAAA", "cannot read the glTF"}};
    for (const auto &c : cases) {
        writeFile(dir.file("bad.gltf"), b.gltfText(c.uri));
        std::string message = modelRefusal(dir.file("bad.gltf"));
        // A buffer that cannot be had refuses the whole model, unlike an image, which only warns:
        // without it there is no geometry.
        EXPECT_EQ(message.rfind(dir.file("bad.gltf") + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << c.uri << ": " << message;
    }
}

TEST(GltfReader, RefusesBrokenOrHostileDocumentsWithAClearMessage) {
    const struct {
        const char *name;
        std::function<void(Json &)> edit;
        const char *expect;
    } cases[] = {
        {"accessor index", [](Json &d) { d["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 99; },
         "accessor 99"},
        {"index accessor", [](Json &d) { d["meshes"][0]["primitives"][0]["indices"] = 42; }, "out of bounds"},
        {"position type", [](Json &d) { d["accessors"][0]["type"] = "VEC2"; }, "wrong element type"},
        {"accessor range", [](Json &d) { d["accessors"][0]["count"] = 1000; }, "past the end of buffer view"},
        {"accessor offset", [](Json &d) { d["accessors"][0]["byteOffset"] = 4000000000ull; }, "past the end"},
        {"empty accessor",
         [](Json &d) {
             // An accessor without a buffer view stands for zeros, so no view limits its count. A
             // tiny file could then ask for any amount of memory; 1 << 22 is 4194304 elements and
             // already over the reader's limit.
             d["accessors"][0].erase("bufferView");
             d["accessors"][0]["count"] = 1 << 22;
         },
         "more elements than the reader takes"},
        {"view range", [](Json &d) { d["bufferViews"][1]["byteLength"] = 100000; },
         "past the end of buffer 0"},
        {"view buffer", [](Json &d) { d["bufferViews"][1]["buffer"] = 4294967296ull; },
         "not the index of a buffer"},
        {"image view", [](Json &d) { d["images"][0]["bufferView"] = 77; }, "images[0].bufferView"},
        {"component type", [](Json &d) { d["accessors"][0]["componentType"] = 5125; }, "component type 5125"},
        {"index type", [](Json &d) { d["accessors"][2]["componentType"] = 5126; }, "component type 5126"},
        {"mesh index", [](Json &d) { d["nodes"][0]["mesh"] = 5; }, "mesh 5"},
        {"material index", [](Json &d) { d["meshes"][0]["primitives"][0]["material"] = 3; }, "material 3"},
        {"texture index",
         [](Json &d) { d["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 8; },
         "texture 8"},
        {"image index", [](Json &d) { d["textures"][0]["source"] = 6; }, "image 6"},
        {"texCoord",
         [](Json &d) { d["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["texCoord"] = -2; },
         "not a UV set"},
        {"child index", [](Json &d) { d["nodes"][0]["children"] = {9}; }, "node 9"},
        {"scene node", [](Json &d) { d["scenes"][0]["nodes"] = {4}; }, "node 4"},
        {"scene index", [](Json &d) { d["scene"] = 3; }, "scene 3"},
        {"cycle",
         [](Json &d) {
             // Node 0 has child 1 and node 1 has child 0, so a walk that did not remember its
             // nodes would never end.
             d["nodes"][0]["children"] = {1};
             d["nodes"].push_back({{"children", {0}}});
         },
         "reached twice"},
        {"two parents",
         [](Json &d) {
             // No cycle this time: node 0 is a root of the scene and also a child of node 1. Nodes
             // must form trees, so a second way to reach one is refused as well.
             d["nodes"].push_back({{"children", {0}}});
             d["scenes"][0]["nodes"] = {0, 1};
         },
         "reached twice"},
        {"matrix size",
         [](Json &d) {
             d["nodes"][0]["matrix"] = {1, 2, 3};
         },
         "not 16"},
        {"translation size",
         [](Json &d) {
             d["nodes"][0]["translation"] = {1, 2};
         },
         "translation"},
        {"mode", [](Json &d) { d["meshes"][0]["primitives"][0]["mode"] = 9; }, "mode 9"},
        {"uv count", [](Json &d) { d["accessors"][1]["count"] = 2; }, "TEXCOORD_0 has 2 elements"},
        {"sparse index",
         [](Json &d) {
             // The index is the float 1.0 read as an unsigned int.
             d["accessors"][0]["sparse"] = {
                 {"count", 1},
                 {"indices", {{"bufferView", 2}, {"byteOffset", 4}, {"componentType", 5125}}},
                 {"values", {{"bufferView", 0}}}};
         },
         "out of range"},
        {"no mesh", [](Json &d) { d["nodes"][0].erase("mesh"); }, "no mesh with faces"},
        {"no version", [](Json &d) { d.erase("asset"); }, "the file has no asset.version"},
        {"version 1", [](Json &d) { d["asset"]["version"] = "1.0"; },
         "glTF version \"1.0\"; only glTF 2.0 is read"},
        {"version 3", [](Json &d) { d["asset"]["version"] = "3.0"; }, "glTF version \"3.0\""},
        {"version without a minor", [](Json &d) { d["asset"]["version"] = "2."; }, "glTF version \"2.\""},
        {"negative view offset", [](Json &d) { d["bufferViews"][0]["byteOffset"] = -4; },
         "bufferViews[0].byteOffset is -4, not a non-negative integer"},
        {"fractional view offset", [](Json &d) { d["bufferViews"][0]["byteOffset"] = 2.5; },
         "bufferViews[0].byteOffset is 2.5"},
        {"negative accessor offset", [](Json &d) { d["accessors"][0]["byteOffset"] = -12; },
         "accessors[0].byteOffset is -12, not a non-negative integer"},
        {"negative sparse offset",
         [](Json &d) {
             // The offset belongs to the values and not to the indices, so the message has to give
             // the full path to the field.
             d["accessors"][0]["sparse"] = {{"count", 1},
                                            {"indices", {{"bufferView", 2}, {"componentType", 5125}}},
                                            {"values", {{"bufferView", 0}, {"byteOffset", -1}}}};
         },
         "accessors[0].sparse.values.byteOffset is -1"},
        {"not an object",
         [](Json &d) {
             d = Json::array({1, 2});
         },
         "not an object"},
    };
    // Each edit starts from a newly parsed copy of the same valid model, so the one change is the
    // only reason for the refusal.
    for (const auto &c : cases) {
        TempDir dir;
        Json doc = Json::parse(triangleModel().gltfText());
        c.edit(doc);
        writeFile(dir.file("h.gltf"), doc.dump());
        std::string message = modelRefusal(dir.file("h.gltf"));
        // The message must start with the file's path, even where the error was found deep within
        // the document.
        EXPECT_EQ(message.rfind(dir.file("h.gltf") + ": ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << c.name << ": " << message;
    }
    // A later minor version is read as 2.0.
    TempDir dir;
    Json doc = Json::parse(triangleModel().gltfText());
    // Follows the refusals of 1.0 and 3.0 above: the major version decides, and a higher minor one
    // is accepted.
    doc["asset"]["version"] = "2.1";
    writeFile(dir.file("minor.gltf"), doc.dump());
    EXPECT_EQ(readModel(dir.file("minor.gltf")).items.size(), 1u);
}

TEST(GltfReader, RefusesBadJsonAndDeepNesting) {
    TempDir dir;
    writeFile(dir.file("bad.gltf"), "{\"asset\": {\"version\": \"2.0\"},");
    EXPECT_NE(modelRefusal(dir.file("bad.gltf")).find("not valid glTF JSON"), std::string::npos);
    // The brackets are balanced, so this is valid JSON, and "extras" may hold anything. Only the
    // depth of 100000 is wrong; a parser that calls itself for each level could run out of stack
    // on it.
    std::string deep = "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    writeFile(dir.file("deep.gltf"), deep);
    EXPECT_NE(modelRefusal(dir.file("deep.gltf")).find("nests deeper than"), std::string::npos);
}

// What a glTF loader cannot take is refused with its words, after
// "cannot read the glTF: ": required fields, codes outside glTF's, images
// with both or neither source, and the lists the host does not read
// (cameras, skins, animations, lights) where a loader refuses them. A
// required field that a loader goes on without is the message of a later
// refusal: the first fault of the file.
TEST(GltfReader, RefusesWhatAGltfLoaderCannotTakeInItsWords) {
    const struct {
        const char *name;
        std::function<void(Json &)> edit;
        const char *expect;
    } cases[] = {
        {"no component type", [](Json &d) { d["accessors"][0].erase("componentType"); },
         "'componentType' property is missing in Accessor."},
        {"count not unsigned", [](Json &d) { d["accessors"][0]["count"] = -3; },
         "'count' property is not a positive integer."},
        {"no type", [](Json &d) { d["accessors"][0].erase("type"); },
         "'type' property is missing in `Accessor'."},
        {"unknown type", [](Json &d) { d["accessors"][0]["type"] = "VEC5"; },
         "Unsupported `type` for accessor object. Got \"VEC5\""},
        {"unknown component type", [](Json &d) { d["accessors"][0]["componentType"] = 5000; },
         "Invalid `componentType` in accessor. Got 5000"},
        {"accessor not an object", [](Json &d) { d["accessors"].push_back(7); },
         "`accessors' does not contain an JSON object."},
        {"sparse without indices",
         [](Json &d) {
             d["accessors"][0]["sparse"] = {{"count", 1}, {"values", {}}};
         },
         "the sparse object of this accessor doesn't have indices"},
        {"odd stride", [](Json &d) { d["bufferViews"][1]["byteStride"] = 6; },
         "Invalid `byteStride' value. `byteStride' must be the multiple of 4 : 6"},
        {"indices without a view",
         [](Json &d) {
             d["accessors"].push_back({{"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}});
             d["meshes"][0]["primitives"][0]["indices"] = 3;
         },
         "accessor[3] invalid bufferView"},
        {"image of both sources", [](Json &d) { d["images"][0]["uri"] = "a.png"; },
         "Only one of `bufferView` or `uri` should be defined"},
        {"image of no source", [](Json &d) { d["images"][0].erase("bufferView"); },
         "Neither required `bufferView` nor `uri` defined for image[0]"},
        {"image URI not text",
         [](Json &d) {
             d["images"][0].erase("bufferView");
             d["images"][0]["uri"] = 5;
         },
         "Failed to parse `uri` for image[0]"},
        {"empty image data URI",
         [](Json &d) {
             d["images"][0].erase("bufferView");
             d["images"][0]["uri"] = "data:image/png;base64,";
         },
         "Failed to decode 'uri' for image[0]"},
        {"emissive factor of two",
         [](Json &d) {
             d["materials"][0]["emissiveFactor"] = {1, 1};
         },
         "Array length of `emissiveFactor` parameter in material must be 3, but got 2"},
        {"camera of no type", [](Json &d) { d["cameras"] = Json::array({Json::object()}); },
         "'type' property is missing in `Camera'."},
        {"orthographic camera without its numbers",
         [](Json &d) {
             d["cameras"] = {{{"type", "orthographic"}, {"orthographic", {{"xmag", 1}}}}};
         },
         "'ymag' property is missing in OrthographicCamera."},
        {"camera of another type",
         [](Json &d) {
             d["cameras"] = {{{"type", "fisheye"}}};
         },
         "Invalid camera type: \"fisheye\""},
        {"skin without joints", [](Json &d) { d["skins"] = Json::array({Json::object()}); },
         "cannot read the glTF: unknown fault"},
        {"animation sampler without input",
         [](Json &d) {
             d["animations"] = {{{"samplers", {{{"output", 1}}}}}};
         },
         "'input' property is missing."},
        {"spot light without its cone",
         [](Json &d) {
             d["extensions"]["KHR_lights_punctual"]["lights"] = {{{"type", "spot"}}};
         },
         "Spot light description not found."},
        {"first fault first",
         [](Json &d) {
             d["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"].erase("index");
             d["cameras"] = {{{"type", "fisheye"}}};
         },
         "cannot read the glTF: 'index' property is missing in TextureInfo."},
    };
    for (const auto &c : cases) {
        TempDir dir;
        Json doc = Json::parse(triangleModel().gltfText());
        c.edit(doc);
        writeFile(dir.file("h.gltf"), doc.dump());
        const std::string message = modelRefusal(dir.file("h.gltf"));
        EXPECT_EQ(message.rfind(dir.file("h.gltf") + ": cannot read the glTF: ", 0), 0u)
            << c.name << ": " << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << c.name << ": " << message;
    }

    // What a loader goes on without is read: a primitive whose attributes
    // are not integers is left out, a texture reference without an index
    // reads no texture, a camera, skin and animation it takes are ignored.
    TempDir dir;
    Json doc = Json::parse(triangleModel().gltfText());
    doc["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", "zero"}}}});
    doc["materials"][0]["normalTexture"] = {{"texCoord", 1}};
    doc["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 1}, {"znear", 0.1}}}}};
    doc["skins"] = {{{"joints", {0}}}};
    doc["animations"] = {{{"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "rotation"}}}}}},
                          {"samplers", {{{"input", 0}, {"output", 1}}}}}};
    writeFile(dir.file("lenient.gltf"), doc.dump());
    const Scene scene = readModel(dir.file("lenient.gltf"));
    EXPECT_EQ(object(scene, "Tri").mesh.polygonCount(), 1u);
    EXPECT_EQ(layersOf(scene, "Tri", "Paint", "Bump").size(), 0u);
    doc["meshes"][0]["primitives"].erase(0);
    writeFile(dir.file("dropped.gltf"), doc.dump());
    EXPECT_EQ(modelRefusal(dir.file("dropped.gltf")),
              dir.file("dropped.gltf") + ": the model has no mesh with faces");
}

// The data: URIs of the media types a glTF loader decodes itself are
// decoded as it does: base64 up to its first character of another kind, a
// buffer's of exactly its byteLength, an image's media type giving an
// unnamed extension to its name.
TEST(GltfReader, DataUrisOfTheLoadersMediaTypesDecodeAsItDecodesThem) {
    TempDir dir;
    GltfBuilder b = triangleModel();
    Json doc = Json::parse(b.gltfText());
    const std::string uri = doc["buffers"][0]["uri"].get<std::string>();
    const std::string base64 = uri.substr(uri.find(',') + 1);
    const struct {
        std::string uri;
        bool read;
    } buffers[] = {
        {"data:application/octet-stream;base64," + base64 + "!junk", true},
        {"data:application/gltf-buffer;base64," + base64, true},
        {"data:application/octet-stream;base64," + base64.substr(0, 8) + "!" + base64.substr(8), false},
        {"data:application/octet-stream;base64,", false},
    };
    for (const auto &c : buffers) {
        doc["buffers"][0]["uri"] = c.uri;
        writeFile(dir.file("d.gltf"), doc.dump());
        const std::string message = modelRefusal(dir.file("d.gltf"));
        if (c.read)
            EXPECT_EQ(message, "(accepted)") << c.uri.substr(0, 60);
        else
            EXPECT_NE(
                message.find("cannot read the glTF: Failed to decode 'uri' : data:application/octet-stream"),
                std::string::npos)
                << message.substr(0, 200);
    }

    doc = Json::parse(b.gltfText());
    const std::vector<uint8_t> png = pngBytes(4, 4);
    doc["images"][0].erase("bufferView");
    doc["images"][0]["name"] = "Skin";
    const char *const types[][2] = {{"image/png", "Skin.png"}, {"application/octet-stream", "Skin"}};
    for (const auto &type : types) {
        GltfBuilder holder;
        holder.view(png);
        const std::string packed = Json::parse(holder.gltfText())["buffers"][0]["uri"].get<std::string>();
        doc["images"][0]["uri"] =
            std::string("data:") + type[0] + ";base64," + packed.substr(packed.find(',') + 1);
        writeFile(dir.file("i.gltf"), doc.dump());
        const Scene scene = readModel(dir.file("i.gltf"));
        auto layers = layersOf(scene, "Tri", "Paint", "BaseColor");
        ASSERT_EQ(layers.size(), 1u) << type[0];
        ASSERT_GE(layers[0]->image, 0) << type[0];
        EXPECT_EQ(scene.images[size_t(layers[0]->image)].name, type[1]);
    }
}

// A GLB's second chunk must be a BIN chunk of whole words, and a buffer
// without a URI needs one of its length; each refusal in a loader's words.
TEST(GltfReader, RefusesGlbChunksThatNoBufferCanBeReadFrom) {
    TempDir dir;
    const std::vector<uint8_t> glb = triangleModel().glb();
    const size_t bin = 20 + (glb[12] | glb[13] << 8 | glb[14] << 16 | size_t(glb[15]) << 24);
    auto put = [](std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
        for (size_t k = 0; k < 4; ++k)
            bytes[at + k] = uint8_t(v >> (8 * k));
    };
    const struct {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> edit;
        const char *expect;
    } cases[] = {
        {"another chunk type", [&](std::vector<uint8_t> &g) { put(g, bin + 4, 0x54584554u); },
         "Invalid type for chunk1 data."},
        {"a length of no whole words", [&](std::vector<uint8_t> &g) { put(g, bin, 6); },
         "BIN Chunk end does not aligned to a 4-byte boundary."},
        {"an empty chunk", [&](std::vector<uint8_t> &g) { put(g, bin, 0); },
         "Insufficient Chunk1(BIN) data size."},
        {"no chunk",
         [&](std::vector<uint8_t> &g) {
             g.resize(bin);
             put(g, 8, uint32_t(bin));
         },
         "Invalid binary data in `Buffer', or GLB with empty BIN chunk."},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bad = glb;
        c.edit(bad);
        writeFile(dir.file("c.glb"), bad);
        EXPECT_EQ(modelRefusal(dir.file("c.glb")), dir.file("c.glb") + ": cannot read the glTF: " + c.expect)
            << c.name;
    }
}

TEST(GltfReader, RefusesEveryTruncationOfAGlbAndSurvivesCorruptBytes) {
    TempDir dir;
    const std::vector<uint8_t> glb = triangleModel().glb();
    writeFile(dir.file("ok.glb"), glb);
    // The uncut file has to load, or the refusals below would prove nothing.
    ASSERT_EQ(readModel(dir.file("ok.glb")).items.size(), 1u);
    // Tries every length through the first 64 bytes, where the headers are, and every seventh
    // after that to save time. The full length is never reached, so each of these files must be
    // refused.
    for (size_t size = 0; size < glb.size(); size += (size < 64 ? 1 : 7)) {
        writeFile(dir.file("cut.glb"), std::vector<uint8_t>(glb.begin(), glb.begin() + long(size)));
        std::string message = modelRefusal(dir.file("cut.glb"));
        EXPECT_NE(message.find("cut.glb: "), std::string::npos) << size << ": " << message;
    }
    // Each byte of the header and the chunk headers set to 0xff: a refusal
    // or a model, never a crash.
    for (size_t at : {4, 8, 9, 11, 12, 13, 15, 16, 20}) {
        std::vector<uint8_t> bad = glb;
        bad[at] = 0xff;
        writeFile(dir.file("bad.glb"), bad);
        std::string message = modelRefusal(dir.file("bad.glb"));
        EXPECT_NE(message.find("bad.glb"), std::string::npos) << at << ": " << message;
    }
    // The header of the second chunk follows the JSON, which starts at byte 20 and has the length
    // stored in bytes 12 to 15. Its own 8 bytes are a length and a type.
    const size_t binHeader = 20 + (glb[12] | glb[13] << 8 | glb[14] << 16 | size_t(glb[15]) << 24);
    for (size_t at = binHeader; at < binHeader + 8; ++at) {
        std::vector<uint8_t> bad = glb;
        // Flips all bits of the byte, so that it changes whatever it held; setting it to 0xff
        // could leave it as it was.
        bad[at] ^= 0xff;
        writeFile(dir.file("bad.glb"), bad);
        std::string message = modelRefusal(dir.file("bad.glb"));
        // Here either outcome will do, a model or a refusal that names the file. The point is that
        // the reader comes back at all.
        EXPECT_TRUE(message == "(accepted)" || message.find("bad.glb: ") != std::string::npos)
            << at << message;
    }
}

// ------------------------------------------------------------ into an item

TEST(ModelMesh, MergesEveryObjectOfTheFileIntoOneItem) {
    TempDir dir;
    writeFile(dir.file("tex.png"), pngBytes(2, 2));
    writeFile(dir.file("m.mtl"), "newmtl A\nmap_Kd tex.png\n");
    // The first face has no material. The second sets A, and the face of object Two goes on with
    // it, since usemtl stays in force across an o line.
    writeFile(dir.file("m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                 "o One\nf 1 3 2\nusemtl A\nf 1/1 2/2 3/3\no Two\nf 3/3 2/2 1/1\n");
    Scene scene;
    int item = scene.addItem(ItemType::Object, "Host");
    readModelMesh(dir.file("m.obj"), scene, item);
    ASSERT_EQ(scene.items.size(), 1u);
    const Item &host = scene.items[0];
    EXPECT_EQ(host.mesh.polygonCount(), 3u);
    // Both objects use the same three vertices, and each contributes its own three points.
    EXPECT_EQ(host.mesh.points.size(), 6u) << "points are welded within each object only";
    // A is listed before Default although the first face has no material, the same order as when
    // the file is read as a scene.
    EXPECT_EQ(surfaceNames(scene, host), (std::vector<std::string>{"A", "Default"}));
    EXPECT_EQ(layersOf(scene, "Host", "A", "BaseColor").size(), 1u);
    const VertexMap &map = mapNamed(scene, host.mesh, "UVMap");
    // Polygon 2 is the face of object Two. It begins with vertex 3 and coordinate 3, so (1, 1)
    // shows that the second object's corners were appended at the right place in the map.
    auto uv = cornerUv(host.mesh, map, 2, 0);
    EXPECT_FLOAT_EQ(uv[0], 1.0f);
    EXPECT_FLOAT_EQ(uv[1], 1.0f);
    // The scene has one item, so index 5 names none and must raise the host's own error.
    EXPECT_THROW(readModelMesh(dir.file("m.obj"), scene, 5), HostError);
}

TEST(ProjectionLayers, AreCentredOnEachSurfaceSizedToItAndTakeItsThinnestOrLongestSide) {
    // Wide spans x from 0 to 4, y from 1 to 3, z from 0 to 1; Flat lies in
    // z = 5, so its z extent is 0.
    TempDir dir;
    writeFile(dir.file("m.mtl"), "newmtl Wide\nnewmtl Flat\n");
    writeFile(dir.file("m.obj"), "mtllib m.mtl\no Model\nv 0 1 0\nv 4 1 0\nv 4 3 1\nv 0 3 1\n"
                                 "v 0 0 5\nv 2 0 5\nv 2 1 5\nusemtl Wide\nf 1 2 3 4\nusemtl Flat\nf 5 6 7\n");
    const struct {
        const char *name;
        ProjectionRequest request;
        int wideAxis, flatAxis;
    } cases[] = {
        {"Planar: the thinnest side", {TAVO_PROJ_PLANAR, -1, ""}, 2, 2},
        {"Cylindrical: the longest side", {TAVO_PROJ_CYLINDRICAL, -1, ""}, 0, 0},
        {"Spherical: the longest side", {TAVO_PROJ_SPHERICAL, -1, ""}, 0, 0},
        {"Cubic: the layer's own", {TAVO_PROJ_CUBIC, -1, ""}, Layer{}.axis, Layer{}.axis},
        {"an axis given", {TAVO_PROJ_PLANAR, 1, ""}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setProjectionRequests({c.request});
        Scene scene = readModel(dir.file("m.obj"));
        setProjectionRequests({});
        const std::vector<const Layer *> wide = layersOf(scene, "Model", "Wide", "BaseColor");
        const std::vector<const Layer *> flat = layersOf(scene, "Model", "Flat", "BaseColor");
        ASSERT_EQ(wide.size(), 1u);
        ASSERT_EQ(flat.size(), 1u);
        EXPECT_EQ(wide[0]->projection, c.request.projection);
        EXPECT_EQ(wide[0]->image, -1);
        EXPECT_EQ(wide[0]->center, (std::array<double, 3>{2, 2, 0.5}));
        EXPECT_EQ(wide[0]->size, (std::array<double, 3>{4, 2, 1}));
        EXPECT_EQ(wide[0]->axis, c.wideAxis);
        EXPECT_EQ(flat[0]->center, (std::array<double, 3>{1, 0.5, 5}));
        EXPECT_EQ(flat[0]->size, (std::array<double, 3>{2, 1, 2})) << "a flat side takes the largest";
        EXPECT_EQ(flat[0]->axis, c.flatAxis);
    }
}
