// The host's own scene format, JSON:
//
//   {"selection": ["Box"],                        item names; absent: the first object
//    "items": [
//      {"type": "light", "name": "Key"},          "object", "light", "camera" or "bone"
//      {"type": "object", "name": "Box",
//       "mesh": {"points": [[x, y, z], ...],
//                "polygons": [{"type": "FACE", "surface": "Wood", "vertices": [0, 1, 2]}],
//                "vertexMaps": {"UVMap": {"points": [[point, u, v], ...],
//                                         "polygons": [[polygon, point, u, v], ...]}}},
//       "surfaces": [{"name": "Wood",
//                     "channels": {"BaseColor": [{"kind": "image", "projection": "UVMap",
//                                                 "uvMap": "UVMap", "image": "wood.png",
//                                                 "axis": "y", "center": [0, 0, 0],
//                                                 "size": [1, 1, 1]}]}}]}]}
//
// "mesh" may instead name a model file, whose materials become the object's
// surfaces; "surfaces" then adds layers to the file's surfaces by name and may
// add surfaces of its own. Polygon "type" defaults to "FACE"; a polygon
// without "surface" has no surface tag. Layer defaults: kind "image",
// projection "UVMap", axis "y", centre 0, size 1, no image, no UV map. Paths
// are relative to the scene file; each image file is read once.
//
// Every key is checked, so a misspelt one is refused rather than ignored, and
// every refusal names the JSON path of the bad value.
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/base.h"
#include "images/images.h"
#include "json_document/json_document.h"
#include "models/models.h"
#include "tavo.h"

namespace tavo {

namespace {

using json = nlohmann::json;

// The catalogue's projection names, by code.
const char *const kProjectionNames[] = {"Planar", "Cylindrical", "Spherical", "Cubic", "Front", "UVMap"};

// Shortens a value for a message to at most 40 bytes: 37 of the text and three dots. The cut
// counts bytes, which suits the numbers that integer passes in.
std::string shown(const json &value) {
    std::string text = value.dump();
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// Builds one Scene from one parsed document. The check methods take a value with its JSON path and
// either return it converted or throw through fail, so the readers above them never handle a bad
// value. Item heads come first, then each object's mesh, its surfaces and their layers, and the
// selection last; each stage looks up what the stages before it stored in scene_ and the two maps.
// A reader serves a single read call, which moves the scene out.
class SceneReader {
  public:
    SceneReader(const std::string &sourceName, const std::string &baseDir)
        : source_(sourceName), baseDir_(baseDir) {}

    Scene read(const json &root) {
        const json &top = asObject(root, "");
        allowKeys(top, "", {"selection", "items"});
        if (!top.contains("items")) fail("items", "missing; a scene lists its items");
        const json &items = asArray(top["items"], "items");
        // All heads are read before any object's contents, so item i of the scene is element i of
        // the JSON array. The second loop relies on that when it uses the same i for both.
        for (size_t i = 0; i < items.size(); ++i)
            readItemHead(items[i], "items[" + std::to_string(i) + "]");
        for (size_t i = 0; i < items.size(); ++i)
            if (scene_.items[i].type == ItemType::Object)
                readObject(items[i], static_cast<int>(i), "items[" + std::to_string(i) + "]");
        // Selections are looked up by name, so this has to wait until every item is registered.
        readSelection(top);
        // scene_ is a member, so a plain return would copy it, meshes and images included. The
        // reader must not be used after this.
        return std::move(scene_);
    }

  private:
    // Being noreturn, this may end a function that has a result, as in integer and uvMap, without
    // a return after it. A message reads like "box.json: items[0].name: the name is empty"; an
    // empty path stands for the document's root and is left out.
    [[noreturn]] void fail(const std::string &path, const std::string &what) const {
        throw HostError(source_ + ": " + (path.empty() ? "" : path + ": ") + what);
    }

    // ------------------------------------------------------- value checks

    const json &asObject(const json &value, const std::string &path) const {
        // The result refers to the value passed in, not to a copy, so it lasts only as long as the
        // parsed document.
        if (!value.is_object()) fail(path, std::string("expected an object, found ") + value.type_name());
        return value;
    }

    const json &asArray(const json &value, const std::string &path) const {
        if (!value.is_array()) fail(path, std::string("expected an array, found ") + value.type_name());
        return value;
    }

    std::string string(const json &value, const std::string &path) const {
        if (!value.is_string()) fail(path, std::string("expected a string, found ") + value.type_name());
        return value.get<std::string>();
    }

    // For strings that serve as names: an empty one is refused here, so callers can use an empty
    // string to mean that no name was given.
    std::string name(const json &value, const std::string &path) const {
        std::string text = string(value, path);
        if (text.empty()) fail(path, "the name is empty");
        return text;
    }

    // Integers count as numbers too, so 1 and 1.0 are both accepted.
    double number(const json &value, const std::string &path) const {
        if (!value.is_number()) fail(path, std::string("expected a number, found ") + value.type_name());
        double x = value.get<double>();
        if (!std::isfinite(x)) fail(path, "the number is not finite");
        return x;
    }

    // The library stores a number as unsigned, signed or floating, and each form is handled apart.
    // So 3 and 3.0 both give 3, while 2.5 is refused.
    long long integer(const json &value, const std::string &path) const {
        // This test must come first, because is_number_integer is also true for unsigned values.
        // Without the range check, 9223372036854775808 would not fit the signed result.
        if (value.is_number_unsigned()) {
            uint64_t x = value.get<uint64_t>();
            if (x > static_cast<uint64_t>(INT64_MAX)) fail(path, shown(value) + " is too large");
            return static_cast<long long>(x);
        }
        if (value.is_number_integer()) return value.get<int64_t>();
        if (value.is_number_float()) {
            double x = value.get<double>();
            // The limit is 2 to the power 53. From there on a double no longer holds every
            // integer, so the value read might not be the one written in the file.
            if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9007199254740992.0)
                return static_cast<long long>(x);
            fail(path, "expected an integer, found " + shown(value));
        }
        fail(path, std::string("expected an integer, found ") + value.type_name());
    }

    // An index into a list of count things, e.g. "point 9, but the mesh has
    // 4 points".
    uint32_t index(const json &value, const std::string &path, size_t count, const char *thing) const {
        long long i = integer(value, path);
        // The sign is tested before the cast below, which would turn -1 into a huge count and give
        // a misleading message. With a count of 0 every index is refused.
        if (i < 0) fail(path, std::string(thing) + " " + std::to_string(i) + " is negative");
        if (static_cast<unsigned long long>(i) >= count)
            fail(path, std::string(thing) + " " + std::to_string(i) + ", but the mesh has " +
                           std::to_string(count) + " " + thing + (count == 1 ? "" : "s"));
        return static_cast<uint32_t>(i);
    }

    std::array<double, 3> triple(const json &value, const std::string &path) const {
        asArray(value, path);
        // Exactly three elements are needed; a shorter or longer array is refused rather than
        // padded or cut.
        if (value.size() != 3) fail(path, "expected three numbers, found " + std::to_string(value.size()));
        std::array<double, 3> out{};
        for (size_t k = 0; k < 3; ++k)
            out[k] = number(value[k], path + "[" + std::to_string(k) + "]");
        return out;
    }

    void allowKeys(const json &value, const std::string &path,
                   const std::vector<std::string> &allowed) const {
        // The value must already have passed asObject, since only objects have keys. The path of
        // the unknown key itself is reported, such as items[0].nmae, together with the keys
        // allowed there.
        for (auto it = value.begin(); it != value.end(); ++it) {
            bool known = false;
            for (const std::string &key : allowed)
                known = known || key == it.key();
            if (!known)
                fail((path.empty() ? "" : path + ".") + it.key(),
                     "unknown key; expected " + quotedList(allowed, " or "));
        }
    }

    // ------------------------------------------------------------- items

    void readItemHead(const json &value, const std::string &path) {
        // Creates the item with its type and name only. Its mesh and surfaces are left to
        // readObject, which runs once all the heads are in.
        const json &item = asObject(value, path);
        if (!item.contains("type"))
            fail(path + ".type", "missing; expected \"object\", \"light\", \"camera\" or \"bone\"");
        if (!item.contains("name")) fail(path + ".name", "missing; every item has a name");
        std::string type = string(item["type"], path + ".type");
        ItemType kind;
        if (type == "object")
            kind = ItemType::Object;
        else if (type == "light")
            kind = ItemType::Light;
        else if (type == "camera")
            kind = ItemType::Camera;
        else if (type == "bone")
            kind = ItemType::Bone;
        else
            fail(path + ".type", "unknown item type \"" + type +
                                     "\"; expected \"object\", \"light\", \"camera\" or \"bone\"");
        std::string itemName = name(item["name"], path + ".name");
        // Selections name items, so a name must pick one item.
        auto earlier = itemByName_.find(itemName);
        if (earlier != itemByName_.end())
            fail(path + ".name", "\"" + itemName + "\" is already the name of items[" +
                                     std::to_string(earlier->second) + "]");
        // The allowed keys depend on the type, so this check waits until the type is known. A
        // light with a "mesh" is refused as having an unknown key.
        if (kind == ItemType::Object)
            allowKeys(item, path, {"type", "name", "mesh", "surfaces"});
        else
            allowKeys(item, path, {"type", "name"});
        // The map keeps the index that addItem returns; the duplicate check above and
        // readSelection both look it up.
        itemByName_.emplace(itemName, scene_.addItem(kind, itemName));
    }

    // The mesh goes first whatever the order of keys in the file: a model file brings surfaces
    // that readSurface then finds by name, and a layer's uvMap is checked against the maps of the
    // finished mesh. Without "mesh", the object keeps the mesh it was created with.
    void readObject(const json &item, int object, const std::string &path) {
        if (item.contains("mesh")) {
            const json &mesh = item["mesh"];
            if (mesh.is_string())
                readModel(mesh.get<std::string>(), object, path + ".mesh");
            else
                readMesh(asObject(mesh, path + ".mesh"), scene_.items[object].mesh, path + ".mesh");
        }
        if (item.contains("surfaces")) {
            const json &surfaces = asArray(item["surfaces"], path + ".surfaces");
            // Made afresh for each object, so two objects may each list a surface of the same
            // name.
            std::set<std::string> listed;
            for (size_t s = 0; s < surfaces.size(); ++s)
                readSurface(surfaces[s], object, listed, path + ".surfaces[" + std::to_string(s) + "]");
        }
    }

    void readModel(const std::string &file, int object, const std::string &path) {
        if (file.empty()) fail(path, "the model file name is empty");
        std::string resolved = resolve(file);
        try {
            readModelMesh(resolved, scene_, object);
        } catch (const HostError &error) {
            // Throws the model reader's error again with the scene's name and the JSON path in
            // front, so the message shows both which entry named the file and what was wrong in
            // it.
            fail(path, error.what());
        }
    }

    // -------------------------------------------------------------- mesh

    void readMesh(const json &mesh, Mesh &out, const std::string &path) {
        // The three parts are read in a fixed order, not the file's: polygons index the points,
        // and vertex maps index both.
        allowKeys(mesh, path, {"points", "polygons", "vertexMaps"});
        if (mesh.contains("points")) {
            const json &points = asArray(mesh["points"], path + ".points");
            out.points.reserve(points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                std::array<double, 3> p = triple(points[i], path + ".points[" + std::to_string(i) + "]");
                // Coordinates are checked as doubles and stored as floats, so digits beyond float
                // precision are lost.
                out.points.push_back(
                    {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
            }
        }
        if (mesh.contains("polygons")) {
            const json &polygons = asArray(mesh["polygons"], path + ".polygons");
            // One buffer serves all the polygons and keeps its capacity between them; readPolygon
            // clears it before each use.
            std::vector<uint32_t> verts;
            for (size_t p = 0; p < polygons.size(); ++p)
                readPolygon(polygons[p], out, verts, path + ".polygons[" + std::to_string(p) + "]");
        }
        // Must stay last. The map's values are stored by point and by corner, so the points and
        // polygons have to be complete before an entry can be checked and placed.
        if (mesh.contains("vertexMaps")) {
            const json &maps = asObject(mesh["vertexMaps"], path + ".vertexMaps");
            for (auto it = maps.begin(); it != maps.end(); ++it)
                readVertexMap(it.key(), it.value(), out, path + ".vertexMaps." + it.key());
        }
    }

    void readPolygon(const json &value, Mesh &mesh, std::vector<uint32_t> &verts, const std::string &path) {
        const json &polygon = asObject(value, path);
        allowKeys(polygon, path, {"type", "surface", "vertices"});
        uint32_t type = TAVO_ID_FACE;
        if (polygon.contains("type")) {
            std::string code = string(polygon["type"], path + ".type");
            // Four bytes are needed, each printable ASCII from space to tilde. "FACE" passes, and
            // so does a code padded with a space; an accented letter takes two bytes in UTF-8, and
            // neither of them is in the range.
            bool letters = code.size() == 4;
            for (char c : code)
                letters = letters && c >= 0x20 && c <= 0x7e;
            if (!letters) fail(path + ".type", "\"" + code + "\" is not a four-character code");
            type = TAVO_FOURCC(code[0], code[1], code[2], code[3]);
        }
        std::string surface;
        // null counts as absent and leaves the surface string empty. An empty string in the file
        // is refused by name, so it cannot pass for a polygon without a surface.
        if (polygon.contains("surface") && !polygon["surface"].is_null())
            surface = name(polygon["surface"], path + ".surface");
        if (!polygon.contains("vertices")) fail(path + ".vertices", "missing; a polygon lists its vertices");
        const json &vertices = asArray(polygon["vertices"], path + ".vertices");
        // One vertex is enough, so points and lines can be polygons too. A point may also appear
        // more than once, which readVertexMap allows for.
        if (vertices.empty()) fail(path + ".vertices", "a polygon needs at least one vertex");
        verts.clear();
        for (size_t i = 0; i < vertices.size(); ++i)
            verts.push_back(index(vertices[i], path + ".vertices[" + std::to_string(i) + "]",
                                  mesh.points.size(), "point"));
        mesh.addPolygon(type, surface, verts);
    }

    void readVertexMap(const std::string &mapName, const json &value, Mesh &mesh, const std::string &path) {
        if (mapName.empty()) fail(path, "a vertex map needs a name");
        const json &map = asObject(value, path);
        allowKeys(map, path, {"points", "polygons"});
        // The scene keeps map names under ids and a mesh keeps its maps by id, so objects that use
        // the same map name share the id but hold their own values.
        VertexMap &out = mesh.mapFor(scene_.vmapName(mapName));
        if (map.contains("points")) {
            const json &points = asArray(map["points"], path + ".points");
            for (size_t i = 0; i < points.size(); ++i) {
                std::string at = path + ".points[" + std::to_string(i) + "]";
                const json &entry = asArray(points[i], at);
                if (entry.size() != 3)
                    fail(at, "expected [point, u, v], found " + std::to_string(entry.size()) + " values");
                const size_t point = index(entry[0], at + "[0]", mesh.points.size(), "point");
                // Two floats for each point: point 3 has its u at 6 and its v at 7. When a point
                // is listed twice, the later entry replaces the earlier one.
                out.pointUv[point * 2] = static_cast<float>(number(entry[1], at + "[1]"));
                out.pointUv[point * 2 + 1] = static_cast<float>(number(entry[2], at + "[2]"));
                // Marks the point as having a value, which tells a stored (0, 0) from a point the
                // map does not cover.
                out.pointHas[point] = 1;
            }
        }
        if (map.contains("polygons")) {
            const json &polygons = asArray(map["polygons"], path + ".polygons");
            for (size_t i = 0; i < polygons.size(); ++i) {
                std::string at = path + ".polygons[" + std::to_string(i) + "]";
                const json &entry = asArray(polygons[i], at);
                if (entry.size() != 4)
                    fail(at, "expected [polygon, point, u, v], found " + std::to_string(entry.size()) +
                                 " values");
                // These entries give a UV to a point as seen from one polygon, so that a point on
                // a seam can have a different UV in each polygon around it.
                uint32_t polygon = index(entry[0], at + "[0]", mesh.polygonCount(), "polygon");
                uint32_t point = index(entry[1], at + "[1]", mesh.points.size(), "point");
                float u = static_cast<float>(number(entry[2], at + "[2]"));
                float v = static_cast<float>(number(entry[3], at + "[3]"));
                bool found = false;
                // Corners are positions in polyVerts. With polyStart 0, 3, 7, polygon 1 owns
                // corners 3 to 6, and corner 5 keeps its UV at 10 and 11. The loop goes on after a
                // match, so a point that the polygon lists twice gets the UV at both corners.
                for (size_t c = mesh.polyStart[polygon]; c < mesh.polyStart[polygon + 1]; ++c) {
                    if (mesh.polyVerts[c] != point) continue;
                    out.cornerUv[c * 2] = u;
                    out.cornerUv[c * 2 + 1] = v;
                    out.cornerHas[c] = 1;
                    found = true;
                }
                // A point can be valid for the mesh and still not belong to this polygon; without
                // this check the entry would vanish silently.
                if (!found)
                    fail(at + "[1]", "point " + std::to_string(point) + " is not a vertex of polygon " +
                                         std::to_string(polygon));
            }
        }
    }

    // ---------------------------------------------------------- surfaces

    void readSurface(const json &value, int object, std::set<std::string> &listed, const std::string &path) {
        const json &surface = asObject(value, path);
        allowKeys(surface, path, {"name", "channels"});
        if (!surface.contains("name")) fail(path + ".name", "missing; every surface has a name");
        std::string surfaceName = name(surface["name"], path + ".name");
        // Only names in this JSON list count as repeats. A surface that came with the model file
        // is not in the set, so it can be listed once to receive layers.
        if (!listed.insert(surfaceName).second)
            fail(path + ".name", "surface \"" + surfaceName + "\" is listed twice");
        // A model file's surface of that name gets these layers too.
        int index = scene_.findSurface(object, surfaceName);
        if (index < 0) index = scene_.addSurface(object, surfaceName);
        // The surface has been added by now, so an entry with just a name still creates it.
        if (!surface.contains("channels")) return;
        const json &channels = asObject(surface["channels"], path + ".channels");
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            std::string at = path + ".channels." + it.key();
            int channel = channelIndex(it.key());
            // The channel name is checked before the layers are looked at, so a misspelt channel
            // is refused even when its list is empty.
            if (channel < 0) {
                std::vector<std::string> ids(kChannelIds.begin(), kChannelIds.end());
                fail(at, "unknown channel \"" + it.key() + "\"; expected " + quotedList(ids, " or "));
            }
            const json &layers = asArray(it.value(), at);
            // An empty list ends here, before channelTexture is called for a channel that would
            // get no layers.
            if (layers.empty()) continue;
            // One texture index serves the whole list. Layers are added in file order, after any
            // the texture already has from a model file.
            int texture = scene_.channelTexture(index, channel);
            for (size_t l = 0; l < layers.size(); ++l)
                scene_.addLayer(texture, readLayer(layers[l], object, at + "[" + std::to_string(l) + "]"));
        }
    }

    Layer readLayer(const json &value, int object, const std::string &path) {
        const json &entry = asObject(value, path);
        allowKeys(entry, path, {"kind", "projection", "axis", "center", "size", "image", "uvMap"});
        // Starts from the defaults of Layer; each key that is present overrides one field, and an
        // absent key leaves its field alone.
        Layer layer;
        if (entry.contains("kind")) {
            std::string kind = string(entry["kind"], path + ".kind");
            // Any kind but "image" is a layer the catalogue passes over.
            layer.kind = kind == "image"      ? TAVO_LAYER_IMAGE
                         : kind == "gradient" ? TAVO_LAYER_GRADIENT
                                              : TAVO_LAYER_PROCEDURAL;
        }
        if (entry.contains("projection"))
            layer.projection = projection(entry["projection"], path + ".projection");
        if (entry.contains("axis")) {
            // Only the lower-case letters are accepted; they map to 0, 1 and 2, the same numbering
            // that the mesh coordinates use.
            std::string axis = string(entry["axis"], path + ".axis");
            if (axis == "x")
                layer.axis = 0;
            else if (axis == "y")
                layer.axis = 1;
            else if (axis == "z")
                layer.axis = 2;
            else
                fail(path + ".axis", "unknown axis \"" + axis + "\"; expected \"x\", \"y\" or \"z\"");
        }
        if (entry.contains("center")) layer.center = triple(entry["center"], path + ".center");
        if (entry.contains("size")) {
            layer.size = triple(entry["size"], path + ".size");
            // Only zero is refused, and the path names the component, such as size[1] for the
            // height in y. Negative sizes pass.
            for (size_t k = 0; k < 3; ++k)
                if (layer.size[k] == 0) fail(path + ".size[" + std::to_string(k) + "]", "a size cannot be 0");
        }
        // null means no image, the same as leaving the key out, whereas an empty string goes on to
        // image and is refused there.
        if (entry.contains("image") && !entry["image"].is_null())
            layer.image = image(string(entry["image"], path + ".image"), path + ".image");
        // The map must exist on this object whatever the layer's projection is; null leaves the
        // layer without one.
        if (entry.contains("uvMap") && !entry["uvMap"].is_null())
            layer.uvMap = uvMap(name(entry["uvMap"], path + ".uvMap"), object, path + ".uvMap");
        return layer;
    }

    // A name's code is its position in kProjectionNames, so "Planar" gives 0 and "UVMap" gives 5.
    // Reordering that array would change what scene files mean.
    int32_t projection(const json &value, const std::string &path) const {
        std::vector<std::string> names(std::begin(kProjectionNames), std::end(kProjectionNames));
        if (value.is_string()) {
            std::string text = value.get<std::string>();
            for (size_t code = 0; code < names.size(); ++code)
                if (text == names[code]) return static_cast<int32_t>(code);
            fail(path, "unknown projection \"" + text + "\"; expected " + quotedList(names, " or ") +
                           " or an integer code");
        }
        // Checked here so that the message mentions names as well as codes; integer would say only
        // that it expected an integer.
        if (!value.is_number())
            fail(path, std::string("expected a projection name or code, found ") + value.type_name());
        long long code = integer(value, path);
        // Codes beyond the named ones are let through as they are; only the 32-bit range is
        // enforced. 3000000000 is refused, as the largest value is 2147483647.
        if (code < INT32_MIN || code > INT32_MAX)
            fail(path, "projection code " + std::to_string(code) + " does not fit in 32 bits");
        return static_cast<int32_t>(code);
    }

    int uvMap(const std::string &mapName, int object, const std::string &path) const {
        const Mesh &mesh = scene_.items[object].mesh;
        int id = scene_.findVmapName(mapName);
        // Both tests are needed: names are shared by the whole scene, so an id may exist because
        // another object has the map while this mesh does not.
        if (id >= 0 && mesh.findMap(id)) return id;
        std::vector<std::string> have;
        // Gathers the names of the maps this mesh does have, so that the message can offer them or
        // say that there are none.
        for (const VertexMap &map : mesh.vmaps)
            have.push_back(scene_.vmapNames[map.nameId]);
        fail(path,
             "the object has no vertex map \"" + mapName + "\"" +
                 (have.empty() ? std::string("; it has none") : "; it has " + quotedList(have, " or ")));
    }

    // Returns the scene's index for the file, trying the reader's own cache first, then images
    // already in the scene, and opening the file last.
    int image(const std::string &file, const std::string &path) {
        if (file.empty()) fail(path, "the image file name is empty");
        std::string resolved = resolve(file);
        auto known = imageByPath_.find(resolved);
        if (known != imageByPath_.end()) return known->second;
        // A model file that "mesh" names may have read it already.
        for (size_t i = 0; i < scene_.images.size(); ++i)
            if (!scene_.images[i].path.empty() &&
                std::filesystem::path(scene_.images[i].path).lexically_normal().string() == resolved) {
                // Remembers the match, so the scan over all images runs once for each such path.
                imageByPath_.emplace(resolved, static_cast<int>(i));
                return static_cast<int>(i);
            }
        Image image;
        std::string error;
        if (!openImageFile(resolved, image, error))
            fail(path, "cannot read the image " + resolved + ": " + error);
        int index = scene_.addImage(std::move(image));
        imageByPath_.emplace(resolved, index);
        return index;
    }

    // ---------------------------------------------------------- selection

    void readSelection(const json &top) {
        if (!top.contains("selection")) {
            // With no "selection" key, the first object is selected and lights, cameras and bones
            // are passed over. A scene without objects adds nothing here.
            for (size_t i = 0; i < scene_.items.size(); ++i)
                if (scene_.items[i].type == ItemType::Object) {
                    scene_.selection.push_back(static_cast<int>(i));
                    break;
                }
            return;
        }
        // An empty array is not the same as a missing key: it adds no item, and the first object
        // is not taken instead. Names listed here may be items of any type, and their order is
        // kept.
        const json &selection = asArray(top["selection"], "selection");
        for (size_t i = 0; i < selection.size(); ++i) {
            std::string at = "selection[" + std::to_string(i) + "]";
            std::string itemName = string(selection[i], at);
            auto item = itemByName_.find(itemName);
            if (item == itemByName_.end()) fail(at, "no item named \"" + itemName + "\"");
            scene_.selection.push_back(item->second);
        }
    }

    // Joins a relative path to baseDir and tidies it as text, without touching the disk: with
    // baseDir "art", both "wood.png" and "tex/../wood.png" give "art/wood.png". That common form
    // is what lets imageByPath_ recognise a file. An absolute path skips the join, and so does any
    // path when baseDir is empty.
    std::string resolve(const std::string &file) const {
        std::filesystem::path path(file);
        if (path.is_relative() && !baseDir_.empty()) path = std::filesystem::path(baseDir_) / path;
        return path.lexically_normal().string();
    }

    Scene scene_;
    std::string source_;
    std::string baseDir_;
    // Keys are paths as resolve returns them, never the raw text from the file; values are indices
    // into scene_.images.
    std::map<std::string, int> imageByPath_;
    std::map<std::string, int> itemByName_; // every item so far
};

} // namespace

// Works in two steps, parsing the text to a JSON tree and then letting a SceneReader turn it into
// a scene. Both report problems as HostError beginning with sourceName.
Scene parseSceneJson(const std::string &text, const std::string &sourceName, const std::string &baseDir) {
    json root;
    try {
        // A key that an object holds twice is refused, with the JSON path of
        // the second: JSON readers differ on which one counts.
        JsonChecks checks;
        // Runs while the text is being parsed, because the finished tree holds just one value for
        // each key and the repeat could no longer be seen.
        checks.duplicateKey = [&sourceName](const std::string &path) {
            throw HostError(sourceName + ": " + path + ": given twice; each key appears once in an object");
        };
        root = parseJsonDocument(text.data(), text.data() + text.size(), checks);
    } catch (const json::exception &error) {
        // Syntax errors and numbers out of range ("1e999") alike. The
        // library's text leads with its own tag, "[json.exception...] ".
        std::string what = error.what();
        // The rfind from position 0 tests whether the text starts with the tag. If so, the cut
        // falls two characters past the "]", after the space: "[json.exception.parse_error.101]
        // parse error" becomes "parse error". Text without the tag is kept whole.
        size_t tagEnd = what.rfind("[json.exception", 0) == 0 ? what.find("] ") : std::string::npos;
        throw HostError(sourceName + ": " + (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2)));
    }
    return SceneReader(sourceName, baseDir).read(root);
}

} // namespace tavo
