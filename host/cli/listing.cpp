// The layer tree of a scene as the host reads it from its own records: the
// rows the module's panel shows, for --list, --all-surfaces and the reasons
// of a run that drew nothing.
#include <algorithm>
#include <map>
#include <set>

#include "cli/cli.h"
#include "cli/objects.h"
#include "models/models.h"
#include "tavo.h"

namespace tavo::cli {

namespace {

// The channel rows' texts, by channel (kChannelIds order), as the panel
// shows them.
constexpr std::array<const char *, 10> kChannelLabels = {
    "Color",      "Luminosity",   "Diffuse",      "Specularity",      "Glossiness",
    "Reflection", "Transparency", "Translucency", "Refraction Index", "Bump"};

// These texts are more than display: layerText puts them at the front of a layer's row text, so
// they become part of the row paths that rowOfPath compares. Rewording one changes the paths
// callers must give. A code outside the six cases reads "Unknown".
const char *projectionText(int32_t code) {
    switch (code) {
    case TAVO_PROJ_PLANAR:
        return "Planar";
    case TAVO_PROJ_CYLINDRICAL:
        return "Cylindrical";
    case TAVO_PROJ_SPHERICAL:
        return "Spherical";
    case TAVO_PROJ_CUBIC:
        return "Cubic";
    case TAVO_PROJ_FRONT:
        return "Front";
    case TAVO_PROJ_UVMAP:
        return "UVMap";
    default:
        return "Unknown";
    }
}

// The image layers of a texture, in layer order.
std::vector<int> imageLayers(const Scene &scene, int texture) {
    std::vector<int> out;
    // A negative index means there is no texture to look in; callers treat the empty result like a
    // texture without image layers.
    if (texture < 0) return out;
    for (int layer : scene.textures[size_t(texture)].layers)
        if (scene.layers[size_t(layer)].kind == 0) out.push_back(layer);
    return out;
}

// A UV layer with an image named "skin" reads "UVMap: skin", and one without an image "UVMap:
// (none)". Two layers of one channel may get the same text; addChildren then keeps their paths
// apart.
std::string layerText(const Scene &scene, const Layer &layer) {
    std::string image = layer.image >= 0 ? scene.images[size_t(layer.image)].name : "(none)";
    return std::string(projectionText(layer.projection)) + ": " + image;
}

// Gives each row of one parent its path below the parent's.
void addChildren(std::vector<LayerRow> &rows, std::vector<LayerRow> children, const LayerRow &parent) {
    // The totals are counted before any path is made, because the first of several equal texts
    // must already know that it repeats. For the texts A, B, A, pathStep is given (A, 1, 2), (B,
    // 1, 1) and (A, 2, 2).
    std::map<std::string, int> total, seen;
    for (const LayerRow &child : children)
        ++total[child.text];
    for (LayerRow &child : children) {
        std::string step = toolkit::pathStep(child.text, ++seen[child.text], total[child.text]);
        child.path = parent.path + "/" + step;
        // The plain path takes the text without pathStep, so siblings of equal text share it; only
        // path carries the result of the numbering.
        child.plainPath = parent.plainPath + "/" + child.text;
        // The push may move the storage of rows while parent is still read for later children, so
        // parent must not be an element of rows. layerRows keeps its parents in root, surfaceRows
        // and channelRows for this.
        rows.push_back(std::move(child));
    }
}

} // namespace

// Builds the tree in four depths: object 0, surface 1, channel 2, image layer 3. Each row starts
// as a copy of its parent's row, so a layer row also carries its item, surface and channel
// indices. The item index is not checked here.
std::vector<LayerRow> layerRows(const Scene &scene, int item) {
    std::vector<LayerRow> rows;
    const Item &object = scene.items[size_t(item)];
    LayerRow root;
    root.depth = 0;
    root.text = root.path = root.plainPath = object.name;
    root.item = item;
    rows.push_back(root);

    // Each level is laid out whole before the next, so that sibling texts
    // are told apart; the rows then go depth first, as the tree shows them.
    std::vector<LayerRow> surfaces;
    for (int s : object.surfaces) {
        LayerRow row = root;
        row.depth = 1;
        row.text = scene.surfaces[size_t(s)].name;
        row.surface = s;
        bool hasLayers = false;
        // One channel with an image layer is enough to keep the surface; a surface with none is
        // dropped here, before addChildren counts equal names.
        for (int texture : scene.surfaces[size_t(s)].channels)
            hasLayers = hasLayers || !imageLayers(scene, texture).empty();
        if (hasLayers) surfaces.push_back(row);
    }
    std::vector<LayerRow> surfaceRows;
    addChildren(surfaceRows, surfaces, root);
    for (const LayerRow &surfaceRow : surfaceRows) {
        rows.push_back(surfaceRow);
        const Surface &surface = scene.surfaces[size_t(surfaceRow.surface)];
        std::vector<LayerRow> channels;
        for (size_t c = 0; c < kChannelIds.size(); ++c) {
            // A channel without image layers gets no row, so every channel row has at least one
            // layer row below it.
            if (imageLayers(scene, surface.channels[c]).empty()) continue;
            LayerRow row = surfaceRow;
            row.depth = 2;
            row.text = kChannelLabels[c];
            // The channel index is kept because the layer loop below finds the texture again
            // through it, not through the label.
            row.channel = int(c);
            channels.push_back(row);
        }
        std::vector<LayerRow> channelRows;
        addChildren(channelRows, channels, surfaceRow);
        for (const LayerRow &channelRow : channelRows) {
            rows.push_back(channelRow);
            std::vector<LayerRow> layers;
            for (int l : imageLayers(scene, surface.channels[size_t(channelRow.channel)])) {
                LayerRow row = channelRow;
                row.depth = 3;
                row.layer = l;
                row.text = layerText(scene, scene.layers[size_t(l)]);
                // Only the projection decides here: a Front layer cannot be drawn. Whether the
                // surface has polygons or coordinates is not looked at; the listing adds that
                // later in noteNoCoordinates.
                row.canBeDrawn = scene.layers[size_t(l)].projection != TAVO_PROJ_FRONT;
                layers.push_back(row);
            }
            addChildren(rows, layers, channelRow);
        }
    }
    // A surface without image layers has no row, and an object without
    // such surfaces has no tree at all.
    if (rows.size() == 1) rows.clear();
    return rows;
}

// Takes the first entry in selection order that is an object, passing over indices outside the
// items and items of other types. Returns -1 when none is left, which callers must test before
// using it as an index.
int firstSelectedObject(const Scene &scene) {
    for (int item : scene.selection)
        if (item >= 0 && size_t(item) < scene.items.size() &&
            scene.items[size_t(item)].type == ItemType::Object)
            return item;
    return -1;
}

// Goes by the row's own canBeDrawn, so a layer whose surface has no coordinates is still in this
// set, although sceneListing shows it as not drawable. Empty when no object is selected.
std::set<std::string> drawableRowPaths(const Scene &scene) {
    std::set<std::string> paths;
    const int object = firstSelectedObject(scene);
    if (object < 0) return paths;
    for (const LayerRow &row : layerRows(scene, object))
        if (row.canBeDrawn) paths.insert(row.path);
    return paths;
}

// Keeps the order of rows, so an index into the result is also an index into rows.
std::vector<toolkit::RowPaths> rowPaths(const std::vector<LayerRow> &rows) {
    std::vector<toolkit::RowPaths> out;
    out.reserve(rows.size());
    for (const LayerRow &row : rows)
        out.push_back({row.path, row.plainPath});
    return out;
}

// Compares the full path exactly, not the plain path. The pointer leads into the caller's vector
// and holds only while that vector lives and is not changed; null when no row matches.
const LayerRow *rowOfPath(const std::vector<LayerRow> &rows, const std::string &path) {
    for (const LayerRow &row : rows)
        if (row.path == path) return &row;
    return nullptr;
}

namespace {

// The mesh's tag of each surface name (the last, where a name repeats).
std::map<std::string, int> tagsByName(const Mesh &mesh) {
    // With the tags "Skin", "Eye", "Skin" the name "Skin" gives 2, so polygons of tag 0 are not
    // counted for it.
    std::map<std::string, int> tags;
    for (size_t t = 0; t < mesh.surfaceTags.size(); ++t)
        tags[mesh.surfaceTags[t]] = int(t);
    return tags;
}

// The coverage of every tag of the mesh, by tag, in one pass over its
// polygons; without a map only the polygons are counted.
std::vector<SurfaceCoverage> coverageByTag(const Mesh &mesh, const VertexMap *map) {
    // One entry per tag, so any tag found by tagsByName for the same mesh is a valid index into
    // the result.
    std::vector<SurfaceCoverage> out(mesh.surfaceTags.size());
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        const int32_t tag = mesh.polySurface[p];
        // A polygon whose tag names no surface of the mesh counts for none.
        if (tag < 0 || size_t(tag) >= out.size()) continue;
        SurfaceCoverage &coverage = out[size_t(tag)];
        ++coverage.polygons;
        if (!map) continue;
        // The corners of polygon p run from start up to but not including end, so polyStart must
        // hold one entry more than there are polygons.
        const uint32_t start = mesh.polyStart[p], end = mesh.polyStart[p + 1];
        // Coordinates may belong to a corner or to its point, and either will do. The size checks
        // let a map leave out one of the two arrays or hold a shorter one.
        auto has = [&](uint32_t corner) {
            uint32_t point = mesh.polyVerts[corner];
            return (corner < map->cornerHas.size() && map->cornerHas[corner]) ||
                   (point < map->pointHas.size() && map->pointHas[point]);
        };
        for (uint32_t c = start; c < end; ++c) {
            // The last corner wraps to the first so that the closing edge is tested too: corners 4
            // to 7 give the edges 4-5, 5-6, 6-7 and 7-4.
            uint32_t next = c + 1 < end ? c + 1 : start;
            // A polygon counts as mapped when both ends of one edge have coordinates. A quad with
            // coordinates at two opposite corners only is therefore not counted. The break keeps a
            // polygon from counting twice.
            if (has(c) && has(next)) {
                ++coverage.mappedPolygons;
                break;
            }
        }
    }
    return out;
}

// The coverage of an item's surfaces, each UV map's counted once for all of
// them: an object may have thousands of surfaces.
class ItemCoverage {
  public:
    // Holds references to the scene and its mesh, so it must not outlive the scene or be used
    // after the items or the mesh change.
    ItemCoverage(const Scene &scene, int item)
        : scene_(scene), mesh_(scene.items[size_t(item)].mesh), tags_(tagsByName(mesh_)) {}

    // Finds the surface in the mesh by name and gives an empty coverage when no tag bears it. The
    // first call for a UV map passes over the whole mesh; later calls for that map, whatever the
    // surface, only look it up. A negative uvMap counts polygons alone.
    SurfaceCoverage of(int surface, int uvMap) {
        auto tag = tags_.find(scene_.surfaces[size_t(surface)].name);
        if (tag == tags_.end()) return {};
        auto counted = byMap_.find(uvMap);
        if (counted == byMap_.end())
            counted = byMap_.emplace(uvMap, coverageByTag(mesh_, uvMap >= 0 ? mesh_.findMap(uvMap) : nullptr))
                          .first;
        return counted->second[size_t(tag->second)];
    }

  private:
    const Scene &scene_;
    // Must stay declared before tags_, which is built from it: members are initialised in the
    // order they are declared.
    const Mesh &mesh_;
    std::map<std::string, int> tags_;
    // Keyed by the UV map asked for, with -1 for none; an entry is never counted again once made.
    std::map<int, std::vector<SurfaceCoverage>> byMap_;
};

} // namespace

// Each call makes a new ItemCoverage and so passes over the whole mesh; code that asks about many
// surfaces should keep one ItemCoverage instead.
SurfaceCoverage surfaceCoverage(const Scene &scene, int item, int surface, int uvMap) {
    return ItemCoverage(scene, item).of(surface, uvMap);
}

// Gives a text only when the surface has coordinates in the layer's UV map and they spread less
// than one pixel both ways. Rows that are not layers, empty image sizes, other projections and a
// missing map or tag all give "".
std::string onePixelReason(const Scene &scene, const LayerRow &row, int width, int height) {
    if (row.layer < 0 || width <= 0 || height <= 0) return std::string();
    const Layer &layer = scene.layers[size_t(row.layer)];
    const Mesh &mesh = scene.items[size_t(row.item)].mesh;
    const VertexMap *map = layer.projection == TAVO_PROJ_UVMAP ? mesh.findMap(layer.uvMap) : nullptr;
    const std::map<std::string, int> tags = tagsByName(mesh);
    const auto tag = tags.find(scene.surfaces[size_t(row.surface)].name);
    if (!map || tag == tags.end()) return std::string();
    float low[2] = {0, 0}, high[2] = {0, 0};
    bool any = false;
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        if (mesh.polySurface[p] != tag->second) continue;
        for (uint32_t c = mesh.polyStart[p]; c < mesh.polyStart[p + 1]; ++c) {
            const uint32_t point = mesh.polyVerts[c];
            // A corner's own coordinates win over those of its point; a corner with neither is
            // left out of the spread.
            const float *uv = nullptr;
            if (c < map->cornerHas.size() && map->cornerHas[c])
                uv = &map->cornerUv[size_t(c) * 2];
            else if (point < map->pointHas.size() && map->pointHas[point])
                uv = &map->pointUv[size_t(point) * 2];
            if (!uv) continue;
            for (int k = 0; k < 2; ++k) {
                // The first coordinates found replace the zeros, which would otherwise stretch the
                // range to the origin. At a width of 1024, a spread of 0.0005 is 0.512 pixels and
                // the search goes on; 0.001 is 1.024 and ends it.
                low[k] = any ? std::min(low[k], uv[k]) : uv[k];
                high[k] = any ? std::max(high[k], uv[k]) : uv[k];
            }
            any = true;
            // A mesh whose coordinates spread is told at its first corners.
            if ((high[0] - low[0]) * float(width) >= 1 || (high[1] - low[1]) * float(height) >= 1)
                return std::string();
        }
    }
    if (!any) return std::string();
    return "the texture coordinates of the surface \"" + scene.surfaces[size_t(row.surface)].name +
           "\" of \"" + scene.items[size_t(row.item)].name + "\" all fall on one pixel of the " +
           std::to_string(width) + " x " + std::to_string(height) +
           " image: its template shows none of its polygons";
}

// Needs a layer row, since its layer and surface are used as indices unchecked. The causes are
// tried in order: no polygons, then no coordinates in the UV map, and what remains is put down to
// skipped edges.
std::string nothingDrawnReason(const Scene &scene, const LayerRow &row) {
    const Layer &layer = scene.layers[size_t(row.layer)];
    const bool uv = layer.projection == TAVO_PROJ_UVMAP;
    // Other projections read no UV map, so -1 asks for the polygon count alone.
    SurfaceCoverage coverage = surfaceCoverage(scene, row.item, row.surface, uv ? layer.uvMap : -1);
    const std::string surface = "the surface \"" + scene.surfaces[size_t(row.surface)].name + "\" of \"" +
                                scene.items[size_t(row.item)].name + "\"";
    if (coverage.polygons == 0) return surface + " has no polygons";
    if (uv && coverage.mappedPolygons == 0) {
        std::string map = layer.uvMap >= 0 ? scene.vmapNames[size_t(layer.uvMap)] : "(none)";
        return surface + " has no texture coordinates in the UV map \"" + map + "\" that its layer reads";
    }
    return "every edge of " + surface + " was skipped (" + std::to_string(coverage.polygons) +
           " polygons; their coordinates are not finite numbers or too far outside the image)";
}

namespace {

// Why the listing calls a layer row the panel would draw not drawable: its
// surface has no polygons, or none with coordinates in the UV map it reads;
// "" when it has some.
std::string noCoordinatesReason(const Scene &scene, const LayerRow &row, ItemCoverage &coverage) {
    const Layer &layer = scene.layers[size_t(row.layer)];
    const bool uv = layer.projection == TAVO_PROJ_UVMAP;
    const SurfaceCoverage c = coverage.of(row.surface, uv ? layer.uvMap : -1);
    if (c.polygons > 0 && (!uv || c.mappedPolygons > 0)) return std::string();
    // Reached only with no polygons or no mapped ones, so the text is one of the first two of
    // nothingDrawnReason. That call counts the mesh afresh, a cost paid only for rows that fail.
    return nothingDrawnReason(scene, row);
}

// Every surface of the object with its polygons, their bounding box (null
// without polygons) and the UV maps its polygons have coordinates in.
nlohmann::ordered_json surfaceSummaries(const Scene &scene, int item) {
    using json = nlohmann::ordered_json;
    const Mesh &mesh = scene.items[size_t(item)].mesh;
    const std::vector<SurfaceBox> boxes = surfaceBoxes(mesh);
    const std::map<std::string, int> tags = tagsByName(mesh);
    const std::vector<SurfaceCoverage> polygons = coverageByTag(mesh, nullptr);
    // One pass over the mesh per UV map, made before the surface loop so that many surfaces add no
    // passes. byMap[m][t] is map m, tag t, in the order of mesh.vmaps.
    std::vector<std::vector<SurfaceCoverage>> byMap;
    for (const VertexMap &map : mesh.vmaps)
        byMap.push_back(coverageByTag(mesh, &map));
    json out = json::array();
    for (int s : scene.items[size_t(item)].surfaces) {
        const std::string &name = scene.surfaces[size_t(s)].name;
        const auto tag = tags.find(name);
        // These values stand for a surface whose name the mesh does not know: no polygons, no box,
        // no UV sets.
        json summary = {{"name", name}, {"polygons", 0}, {"boundingBox", nullptr}, {"uvSets", json::array()}};
        if (tag != tags.end()) {
            const size_t t = size_t(tag->second);
            summary["polygons"] = polygons[t].polygons;
            if (!boxes[t].empty) summary["boundingBox"] = {{"min", boxes[t].low}, {"max", boxes[t].high}};
            for (size_t m = 0; m < mesh.vmaps.size(); ++m) {
                const long long mapped = byMap[m][t].mappedPolygons;
                const int nameId = mesh.vmaps[m].nameId;
                // Leaves out maps in which no polygon of this surface is mapped, and those whose
                // name id lies outside the scene's names, which could not be looked up.
                if (mapped == 0 || nameId < 0 || size_t(nameId) >= scene.vmapNames.size()) continue;
                summary["uvSets"].push_back(
                    {{"name", scene.vmapNames[size_t(nameId)]}, {"polygonsWithUvs", mapped}});
            }
        }
        out.push_back(std::move(summary));
    }
    return out;
}

// Why the object has no layer rows.
std::string noRowsReason(const Scene &scene, int item) {
    const Mesh &mesh = scene.items[size_t(item)].mesh;
    // Tested first, since a mesh without polygons has no mapped ones either and would get the last
    // answer.
    if (mesh.polygonCount() == 0) return "no polygons";
    for (const VertexMap &map : mesh.vmaps)
        for (const SurfaceCoverage &c : coverageByTag(mesh, &map))
            if (c.mappedPolygons > 0) return "no surface has an image layer";
    // An object a model file made has the file's path in its key
    // ("PATH#NAME"); a JSON scene's own keys start with '#', and such a
    // scene names its layers itself.
    const bool fromModelFile = scene.items[size_t(item)].fileKey.rfind('#', 0) != 0;
    return fromModelFile ? "no texture coordinates and no projection layer: try --add-projection"
                         : "no texture coordinates and no projection layer";
}

// A layer row the panel would draw is not drawable in the listing when it
// has no coordinates to draw, and says why.
void noteNoCoordinates(const Scene &scene, const LayerRow &row, ItemCoverage &coverage,
                       nlohmann::ordered_json &listed) {
    // A row that is already not drawable, such as a Front layer, keeps its false and gets no
    // reason.
    if (!row.canBeDrawn) return;
    const std::string reason = noCoordinatesReason(scene, row, coverage);
    if (reason.empty()) return;
    listed["canBeDrawn"] = false;
    listed["reason"] = reason;
}

} // namespace

// Lists the objects in scene order, leaving out other items. The ordered JSON type writes keys in
// the order they are added here, so moving a statement moves its key in the output.
nlohmann::ordered_json sceneListing(const Scene &scene) {
    using json = nlohmann::ordered_json;
    json objects = json::array();
    for (size_t i = 0; i < scene.items.size(); ++i) {
        const Item &item = scene.items[i];
        if (item.type != ItemType::Object) continue;
        // True for the first selected object only, even when the selection holds several.
        const bool selected = firstSelectedObject(scene) == int(i);
        // Shared by all rows of the object, so each UV map is counted once however many layers
        // read it.
        ItemCoverage coverage(scene, int(i));
        TileCoverage tiles(scene, int(i));
        json rows = json::array();
        for (const LayerRow &row : layerRows(scene, int(i))) {
            json r = {{"depth", row.depth},
                      {"kind", row.depth == 0   ? "object"
                               : row.depth == 1 ? "surface"
                               : row.depth == 2 ? "channel"
                                                : "layer"},
                      {"text", row.text},
                      {"path", row.path},
                      {"canBeDrawn", row.canBeDrawn}};
            // A --layer path of another object selects that object first.
            r["selectsObject"] = !selected;
            if (row.depth == 1) r["polygons"] = coverage.of(row.surface, -1).polygons;
            if (row.depth == 2) r["channel"] = kChannelIds[size_t(row.channel)];
            if (row.depth == 3) {
                const Layer &layer = scene.layers[size_t(row.layer)];
                r["projection"] = projectionText(layer.projection);
                const bool uv = layer.projection == TAVO_PROJ_UVMAP;
                r["uvSet"] =
                    uv && layer.uvMap >= 0 ? json(scene.vmapNames[size_t(layer.uvMap)]) : json(nullptr);
                if (uv) {
                    SurfaceCoverage c = coverage.of(row.surface, layer.uvMap);
                    r["polygonsWithUvs"] = c.mappedPolygons;
                    r["udimTiles"] = tiles.occupied(row.surface, layer.uvMap);
                }
                // Must follow the making of r, because it overwrites the canBeDrawn set there.
                noteNoCoordinates(scene, row, coverage, r);
                if (layer.image >= 0) {
                    const Image &image = scene.images[size_t(layer.image)];
                    r["image"] = {{"name", image.name},
                                  {"file", image.path.empty() ? json(nullptr) : json(image.path)},
                                  {"width", image.width},
                                  {"height", image.height}};
                } else {
                    r["image"] = nullptr;
                }
            }
            rows.push_back(std::move(r));
        }
        nlohmann::ordered_json object = {{"name", item.name}, {"selected", selected}};
        object["surfaces"] = surfaceSummaries(scene, int(i));
        // Has to come before the move below, which takes the contents out of rows.
        if (rows.empty()) object["noRowsReason"] = noRowsReason(scene, int(i));
        object["rows"] = std::move(rows);
        objects.push_back(std::move(object));
    }
    return {{"schema", kListingSchema}, {"objects", std::move(objects)}};
}

} // namespace tavo::cli
