// Which objects and layers a run draws, and the UV tiles it draws them in.
#include "cli/objects.h"

#include <algorithm>

#include "base/base.h"
#include "services/services.h"
#include "tavo.h"

namespace tavo::cli {

namespace {

using toolkit::ActionKind;
using toolkit::PanelAction;
using Actions = std::vector<PanelAction>;

// The argument of the actions' last --layer, or null.
const std::string *layerPath(const Actions &actions) {
    const PanelAction *layer = nullptr;
    for (const PanelAction &action : actions)
        if (action.kind == ActionKind::Layer) layer = &action;
    return layer ? &layer->argument : nullptr;
}

// The layer row that a run's actions choose, by the rules --layer plays
// them: the last --layer action decides. Null when it names no one row.
const LayerRow *chosenRow(const std::vector<LayerRow> &rows, const Actions &actions) {
    const std::string *path = layerPath(actions);
    if (!path) return nullptr;
    std::vector<size_t> found = toolkit::rowsNamedBy(rowPaths(rows), *path);
    return found.size() == 1 ? &rows[found[0]] : nullptr;
}

// Whether the two layers read one image: the same one, or images of one file.
bool sameImage(const Scene &scene, int a, int b) {
    if (a == b) return true;
    if (a < 0 || b < 0) return false;
    const std::string &pathA = scene.images[size_t(a)].path;
    return !pathA.empty() && pathA == scene.images[size_t(b)].path;
}

// A drawable UV-mapped layer row of the surface (of any surface for -1)
// that the test takes, in the channel when the surface has one there, else
// the first; -1 for none.
template <typename Test> int layerOf(const std::vector<LayerRow> &rows, int surface, int channel, Test test) {
    int first = -1;
    for (const LayerRow &row : rows) {
        if (row.depth != 3 || !row.canBeDrawn || (surface >= 0 && row.surface != surface)) continue;
        if (!test(row.layer)) continue;
        if (row.channel == channel) return row.layer;
        if (first < 0) first = row.layer;
    }
    return first;
}

// The surface that shows the layer in the rows, or -1.
int surfaceOfLayer(const std::vector<LayerRow> &rows, int layer) {
    for (const LayerRow &row : rows)
        if (row.depth == 3 && row.layer == layer) return row.surface;
    return -1;
}

// The layer of every surface of the object but the one given, on the UV map
// of the layer given (in its channel where the surface has one there).
void addOtherSurfaces(const Scene &scene, int object, const std::vector<LayerRow> &rows, int layerIndex,
                      int channel, std::vector<DrawnLayer> &out) {
    const int uvMap = scene.layers[size_t(layerIndex)].uvMap;
    const int skipped = surfaceOfLayer(rows, layerIndex);
    for (int surface : scene.items[size_t(object)].surfaces) {
        if (surface == skipped) continue;
        int partner = layerOf(rows, surface, channel, [&](int l) {
            const Layer &layer = scene.layers[size_t(l)];
            return layer.projection == TAVO_PROJ_UVMAP && layer.uvMap == uvMap;
        });
        if (partner >= 0) out.push_back({object, partner});
    }
}

// The objects --all-objects goes through: of the selection when --select
// names several, else of the scene; in their order.
std::vector<int> composedObjects(const Scene &scene, const Options &options) {
    std::vector<int> out;
    if (options.select.size() > 1) {
        for (int item : scene.selection)
            if (scene.items[size_t(item)].type == ItemType::Object) out.push_back(item);
    } else {
        for (size_t item = 0; item < scene.items.size(); ++item)
            if (scene.items[item].type == ItemType::Object) out.push_back(int(item));
    }
    return out;
}

// The chosen row of the first selected object for the composing options;
// null when none is chosen or it cannot be drawn.
const LayerRow *composedRow(const Scene &scene, const std::vector<LayerRow> &rows, const Actions &actions,
                            const std::string &option, const std::string &why) {
    const LayerRow *chosen = chosenRow(rows, actions);
    if (!chosen || chosen->depth != 3 || !chosen->canBeDrawn) return nullptr;
    if (scene.layers[size_t(chosen->layer)].projection != TAVO_PROJ_UVMAP)
        throw HostError(option + ": the layer \"" + chosen->path + "\" is not UV-mapped; " + why +
                        "; choose a UVMap layer");
    return chosen;
}

} // namespace

int objectOfLayerPath(const Scene &scene, const Actions &actions) {
    const std::string *path = layerPath(actions);
    if (!path) return -1;
    const int first = firstSelectedObject(scene);
    if (first >= 0 && !toolkit::rowsNamedBy(rowPaths(layerRows(scene, first)), *path).empty()) return -1;
    const std::string wanted = lowerCase(*path);
    for (size_t item = 0; item < scene.items.size(); ++item) {
        if (int(item) == first || scene.items[item].type != ItemType::Object) continue;
        const std::string head = lowerCase(scene.items[item].name) + "/";
        if (wanted.compare(0, head.size(), head) != 0) continue;
        std::vector<LayerRow> rows = layerRows(scene, int(item));
        if (!rows.empty() && !toolkit::rowsNamedBy(rowPaths(rows), *path).empty()) return int(item);
    }
    return -1;
}

void selectFirst(Scene &scene, int item) {
    std::vector<int> &selection = scene.selection;
    selection.erase(std::remove(selection.begin(), selection.end(), item), selection.end());
    selection.insert(selection.begin(), item);
}

std::vector<DrawnLayer> composingLayers(const Scene &scene, const Actions &actions, const Options &options) {
    std::vector<DrawnLayer> out;
    if (!options.allSurfaces && !options.allObjects) return out;
    const int object = firstSelectedObject(scene);
    if (object < 0) return out;
    const std::vector<LayerRow> rows = layerRows(scene, object);
    const LayerRow *chosen = composedRow(
        scene, rows, actions, options.allSurfaces ? "--all-surfaces" : "--all-objects",
        options.allSurfaces ? "the surfaces share a UV map only" : "the objects share a UV map only");
    if (!chosen) return out;
    const Layer &layer = scene.layers[size_t(chosen->layer)];
    if (options.allSurfaces) addOtherSurfaces(scene, object, rows, chosen->layer, chosen->channel, out);
    if (!options.allObjects) return out;
    for (int other : composedObjects(scene, options)) {
        if (other == object) continue;
        const std::vector<LayerRow> otherRows = layerRows(scene, other);
        const int match = layerOf(otherRows, -1, chosen->channel, [&](int l) {
            const Layer &candidate = scene.layers[size_t(l)];
            if (candidate.projection != TAVO_PROJ_UVMAP) return false;
            return layer.image >= 0 ? sameImage(scene, layer.image, candidate.image)
                                    : candidate.uvMap == layer.uvMap;
        });
        if (match < 0) continue;
        out.push_back({other, match});
        if (options.allSurfaces) addOtherSurfaces(scene, other, otherRows, match, chosen->channel, out);
    }
    return out;
}

std::vector<int> drawnTiles(const Scene &scene, const Actions &actions, const Options &options) {
    const int object = firstSelectedObject(scene);
    if (object < 0) return {};
    const std::vector<LayerRow> rows = layerRows(scene, object);
    const LayerRow *chosen = composedRow(scene, rows, actions, "--udim", "tiles are of UV coordinates only");
    if (!chosen) return {};
    std::vector<DrawnLayer> drawn = composingLayers(scene, actions, options);
    drawn.insert(drawn.begin(), {object, chosen->layer});
    std::set<int> tiles;
    std::map<int, TileCoverage> coverage;
    for (const DrawnLayer &d : drawn) {
        auto found = coverage.try_emplace(d.object, scene, d.object).first;
        const int surface = surfaceOfLayer(d.object == object ? rows : layerRows(scene, d.object), d.layer);
        for (int tile : found->second.of(surface, scene.layers[size_t(d.layer)].uvMap))
            tiles.insert(tile);
    }
    return {tiles.begin(), tiles.end()};
}

TileCoverage::TileCoverage(const Scene &scene, int item) : scene_(scene), item_(item) {
    const Mesh &mesh = scene.items[size_t(item)].mesh;
    for (size_t t = 0; t < mesh.surfaceTags.size(); ++t)
        tags_[mesh.surfaceTags[t]] = int(t);
}

std::vector<int> TileCoverage::of(int surface, int uvMap) {
    auto tag = tags_.find(scene_.surfaces[size_t(surface)].name);
    if (tag == tags_.end() || uvMap < 0) return {};
    const Mesh &mesh = scene_.items[size_t(item_)].mesh;
    auto counted = byMap_.find(uvMap);
    if (counted == byMap_.end()) {
        std::vector<std::set<int>> byTag(mesh.surfaceTags.size());
        if (const VertexMap *map = mesh.findMap(uvMap))
            for (size_t p = 0; p < mesh.polygonCount(); ++p) {
                const int32_t polyTag = mesh.polySurface[p];
                const int tile =
                    polyTag >= 0 && size_t(polyTag) < byTag.size() ? polygonTile(mesh, *map, p) : 0;
                if (tile != 0) byTag[size_t(polyTag)].insert(tile);
            }
        counted = byMap_.emplace(uvMap, std::move(byTag)).first;
    }
    const std::set<int> &tiles = counted->second[size_t(tag->second)];
    return {tiles.begin(), tiles.end()};
}

std::vector<int> TileCoverage::occupied(int surface, int uvMap) {
    std::vector<int> tiles = of(surface, uvMap);
    if (!tiles.empty() && tiles.front() < 0) tiles.erase(tiles.begin());
    return tiles;
}

} // namespace tavo::cli
