// The layer tree of a scene as the host reads it from its own records: the
// rows the module's panel shows, for --list, --all-surfaces and the reasons
// of a run that drew nothing.
#include <map>
#include <set>

#include "cli/cli.h"
#include "cli/objects.h"
#include "tavo.h"

namespace tavo::cli {

namespace {

// The channel rows' texts, by channel (kChannelIds order), as the panel
// shows them.
constexpr std::array<const char *, 10> kChannelLabels = {
    "Color",      "Luminosity",   "Diffuse",      "Specularity",      "Glossiness",
    "Reflection", "Transparency", "Translucency", "Refraction Index", "Bump"};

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
    if (texture < 0) return out;
    for (int layer : scene.textures[size_t(texture)].layers)
        if (scene.layers[size_t(layer)].kind == 0) out.push_back(layer);
    return out;
}

std::string layerText(const Scene &scene, const Layer &layer) {
    std::string image = layer.image >= 0 ? scene.images[size_t(layer.image)].name : "(none)";
    return std::string(projectionText(layer.projection)) + ": " + image;
}

// Gives each row of one parent its path below the parent's.
void addChildren(std::vector<LayerRow> &rows, std::vector<LayerRow> children, const LayerRow &parent) {
    std::map<std::string, int> total, seen;
    for (const LayerRow &child : children)
        ++total[child.text];
    for (LayerRow &child : children) {
        std::string step = toolkit::pathStep(child.text, ++seen[child.text], total[child.text]);
        child.path = parent.path + "/" + step;
        child.plainPath = parent.plainPath + "/" + child.text;
        rows.push_back(std::move(child));
    }
}

} // namespace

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
            if (imageLayers(scene, surface.channels[c]).empty()) continue;
            LayerRow row = surfaceRow;
            row.depth = 2;
            row.text = kChannelLabels[c];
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

int firstSelectedObject(const Scene &scene) {
    for (int item : scene.selection)
        if (item >= 0 && size_t(item) < scene.items.size() &&
            scene.items[size_t(item)].type == ItemType::Object)
            return item;
    return -1;
}

std::set<std::string> drawableRowPaths(const Scene &scene) {
    std::set<std::string> paths;
    const int object = firstSelectedObject(scene);
    if (object < 0) return paths;
    for (const LayerRow &row : layerRows(scene, object))
        if (row.canBeDrawn) paths.insert(row.path);
    return paths;
}

std::vector<toolkit::RowPaths> rowPaths(const std::vector<LayerRow> &rows) {
    std::vector<toolkit::RowPaths> out;
    out.reserve(rows.size());
    for (const LayerRow &row : rows)
        out.push_back({row.path, row.plainPath});
    return out;
}

const LayerRow *rowOfPath(const std::vector<LayerRow> &rows, const std::string &path) {
    for (const LayerRow &row : rows)
        if (row.path == path) return &row;
    return nullptr;
}

namespace {

// The mesh's tag of each surface name (the last, where a name repeats).
std::map<std::string, int> tagsByName(const Mesh &mesh) {
    std::map<std::string, int> tags;
    for (size_t t = 0; t < mesh.surfaceTags.size(); ++t)
        tags[mesh.surfaceTags[t]] = int(t);
    return tags;
}

// The coverage of every tag of the mesh, by tag, in one pass over its
// polygons; without a map only the polygons are counted.
std::vector<SurfaceCoverage> coverageByTag(const Mesh &mesh, const VertexMap *map) {
    std::vector<SurfaceCoverage> out(mesh.surfaceTags.size());
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        const int32_t tag = mesh.polySurface[p];
        if (tag < 0 || size_t(tag) >= out.size()) continue;
        SurfaceCoverage &coverage = out[size_t(tag)];
        ++coverage.polygons;
        if (!map) continue;
        const uint32_t start = mesh.polyStart[p], end = mesh.polyStart[p + 1];
        auto has = [&](uint32_t corner) {
            uint32_t point = mesh.polyVerts[corner];
            return (corner < map->cornerHas.size() && map->cornerHas[corner]) ||
                   (point < map->pointHas.size() && map->pointHas[point]);
        };
        for (uint32_t c = start; c < end; ++c) {
            uint32_t next = c + 1 < end ? c + 1 : start;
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
    ItemCoverage(const Scene &scene, int item)
        : scene_(scene), mesh_(scene.items[size_t(item)].mesh), tags_(tagsByName(mesh_)) {}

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
    const Mesh &mesh_;
    std::map<std::string, int> tags_;
    std::map<int, std::vector<SurfaceCoverage>> byMap_;
};

} // namespace

SurfaceCoverage surfaceCoverage(const Scene &scene, int item, int surface, int uvMap) {
    return ItemCoverage(scene, item).of(surface, uvMap);
}

std::string nothingDrawnReason(const Scene &scene, const LayerRow &row) {
    const Layer &layer = scene.layers[size_t(row.layer)];
    const bool uv = layer.projection == TAVO_PROJ_UVMAP;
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

nlohmann::ordered_json sceneListing(const Scene &scene) {
    using json = nlohmann::ordered_json;
    json objects = json::array();
    for (size_t i = 0; i < scene.items.size(); ++i) {
        const Item &item = scene.items[i];
        if (item.type != ItemType::Object) continue;
        const bool selected = firstSelectedObject(scene) == int(i);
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
        objects.push_back({{"name", item.name}, {"selected", selected}, {"rows", std::move(rows)}});
    }
    return {{"schema", kListingSchema}, {"objects", std::move(objects)}};
}

} // namespace tavo::cli
