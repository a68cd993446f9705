// Which objects and layers a run draws, the runs of the server that compose
// them into one image, and the UV tiles it draws them in.
#include "cli/objects.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

#include "base/base.h"
#include "cli/command.h"
#include "cli/runs.h"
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

namespace {

// One composing run: the layer drawn over the result so far, which stands
// in for the layer's image for the run (Copy Image Map). The image so far
// goes back to the host's images for reuse once copied, and its copy's
// pixels stay in runs for the next one.
void composeOver(Runs &runs, int object, int layerIndex, RunRecord &record) {
    Scene &scene = runs.host.scene;
    std::unique_ptr<Pixmap> sofar = runs.host.takeHeldImage();
    if (!sofar) throw CommandError(kExitInternal, "there is not enough memory to keep the image so far");
    Layer &layer = scene.layers[size_t(layerIndex)];
    Image image;
    image.name = layer.image >= 0 ? scene.images[size_t(layer.image)].name : "the result so far";
    image.width = sofar->width;
    image.height = sofar->height;
    image.rgb = std::move(runs.sofarPixels);
    image.rgb.resize(sofar->rgb.size());
    parallelPieces(image.rgb.size(), size_t(2) << 20, [&](size_t begin, size_t end) {
        std::memcpy(image.rgb.data() + begin, sofar->rgb.data() + begin, end - begin);
    });
    runs.host.images.recycle(std::move(sofar));
    const int kept = layer.image;
    layer.image = scene.addImage(std::move(image));
    const auto restore = [&] {
        layer.image = kept;
        runs.sofarPixels = std::move(scene.images.back().rgb);
        scene.images.pop_back();
    };
    std::string path;
    for (const LayerRow &row : layerRows(scene, object))
        if (row.layer == layerIndex) path = row.path;
    try {
        activateOnce(
            runs, {makeAction(ActionKind::Layer, path), makeAction(ActionKind::Background, "Copy Image Map")},
            record);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// The layer row of the object that holds the layer, or null.
const LayerRow *rowOfLayer(const std::vector<LayerRow> &rows, int layer) {
    for (const LayerRow &row : rows)
        if (row.depth == 3 && row.layer == layer) return &row;
    return nullptr;
}

// What one part of a composed run drew, from the record its activation
// filled: the object and layer drawn, that activation's samples and
// warnings, and whether its image was held.
ComposedRun partOf(const Scene &scene, const DrawnLayer &drawn, const RunRecord &record, double seconds) {
    ComposedRun part;
    part.object = scene.items[size_t(drawn.object)].name;
    const std::vector<LayerRow> rows = layerRows(scene, drawn.object);
    if (const LayerRow *row = drawn.layer >= 0 ? rowOfLayer(rows, drawn.layer) : nullptr) {
        part.layer = row->path;
        part.surfaces.push_back(scene.surfaces[size_t(row->surface)].name);
        const Layer &layer = scene.layers[size_t(drawn.layer)];
        if (layer.uvMap >= 0) part.uvSet = scene.vmapNames[size_t(layer.uvMap)];
    }
    part.status = record.status;
    part.samples = record.status == kExitSaved ? record.samples : 0;
    part.warnings = record.warnings;
    if (record.status != kExitSaved) part.reason = record.reason;
    part.seconds = seconds;
    part.held = record.status == kExitSaved && record.held;
    return part;
}

} // namespace

void tellParts(Runs &runs, const RunRecord &record) {
    for (; runs.partsTold < record.parts.size(); ++runs.partsTold)
        if (!runs.options.quiet)
            std::cerr << escaped(composedSummaryLine(record.run, runs.partsTold + 1, runs.drawn.size(),
                                                     record.parts[runs.partsTold]))
                      << std::endl;
}

ConfirmHookScope::ConfirmHookScope(const toolkit::ConfirmHook &hook)
    : replaced_(toolkit::setConfirmHook(nullptr)) {
    toolkit::setConfirmHook([before = replaced_, hook](const std::string &path) {
        std::string why = before ? before(path) : std::string();
        return why.empty() ? hook(path) : why;
    });
}

ConfirmHookScope::~ConfirmHookScope() {
    toolkit::setConfirmHook(std::move(replaced_));
}

namespace {

// One part of a composed run, the first (the chosen layer, by the actions
// and the panel) or a later one (drawn over the image so far), noted in the
// record's parts, its line told. A part that throws is noted with the
// error's status and reason before the error goes on. A first activation
// that nothing is composed over (Runs::drawn empty) is no part.
void activatePart(Runs &runs, const Actions &actions, size_t k, RunRecord &record) {
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The first part's layer is the row its panel confirmed.
    const auto confirmed = [&] {
        if (k > 0) return;
        DrawnLayer &drawn = runs.drawn[0];
        const std::vector<LayerRow> rows = layerRows(runs.host.scene, drawn.object);
        const LayerRow *row = rowOfPath(rows, record.layer);
        drawn.layer = row ? row->layer : -1;
    };
    try {
        if (k == 0)
            activateOnce(runs, actions, record);
        else
            composeOver(runs, runs.drawn[k].object, runs.drawn[k].layer, record);
    } catch (const std::exception &e) {
        if (runs.drawn.empty()) throw;
        confirmed();
        ComposedRun part = partOf(runs.host.scene, runs.drawn[k], record, seconds());
        part.status = statusOf(e);
        part.reason = e.what();
        part.samples = 0;
        part.held = false;
        record.parts.push_back(std::move(part));
        throw;
    }
    if (runs.drawn.empty()) return;
    confirmed();
    record.parts.push_back(partOf(runs.host.scene, runs.drawn[k], record, seconds()));
    tellParts(runs, record);
}

// The layers composed over the row that the first part's panel confirmed,
// that row's first: Runs::drawn, empty when nothing is composed over it.
// The first part's saves are held when more parts follow.
class ComposedPlan {
  public:
    explicit ComposedPlan(Runs &runs)
        : runs_(runs), first_(firstSelectedObject(runs.host.scene)),
          scope_([this](const std::string &path) { return plan(path); }) {}

  private:
    std::string plan(const std::string &path) {
        if (planned_) return "";
        planned_ = true;
        std::vector<DrawnLayer> others;
        try {
            others = composingLayers(runs_.host.scene, {makeAction(ActionKind::Layer, path)}, runs_.options);
        } catch (const std::exception &e) {
            return e.what();
        }
        runs_.drawn.clear();
        if (!others.empty()) runs_.drawn.push_back({first_, -1});
        runs_.drawn.insert(runs_.drawn.end(), others.begin(), others.end());
        runs_.host.saving.holdSaves = runs_.keepImages || !others.empty();
        return "";
    }

    Runs &runs_;
    const int first_;
    bool planned_ = false;
    ConfirmHookScope scope_;
};

// The later parts, each drawn over the image so far; returns the samples
// they drew.
long long activateLaterParts(Runs &runs, const Actions &actions, int first, RunRecord &record) {
    HostState &host = runs.host;
    long long samples = 0;
    for (size_t k = 1; k < runs.drawn.size() && record.status == kExitSaved; ++k) {
        host.saving.holdSaves = runs.keepImages || k + 1 < runs.drawn.size();
        const std::string firstLayer = record.layer;
        const DrawnLayer &drawn = runs.drawn[k];
        selectFirst(host.scene, drawn.object);
        activatePart(runs, actions, k, record);
        samples += record.samples;
        record.layer = firstLayer;
        std::string surface;
        if (drawn.object != first) {
            surface = host.scene.items[size_t(drawn.object)].name;
            surface += '/';
        }
        const std::vector<ComposedRun> &parts = record.parts;
        surface += parts.back().surfaces.empty() ? std::string() : parts.back().surfaces.front();
        record.surfaces.push_back(std::move(surface));
    }
    return samples;
}

} // namespace

void activateComposed(Runs &runs, const Actions &actions, RunRecord &record) {
    HostState &host = runs.host;
    // A layer the actions choose is checked before the panel shows.
    composingLayers(host.scene, actions, runs.options);
    const std::vector<int> selection = host.scene.selection;
    const int first = firstSelectedObject(host.scene);
    runs.drawn.clear();
    long long samples = 0;
    try {
        {
            ComposedPlan plan(runs);
            activatePart(runs, actions, 0, record);
        }
        if (runs.drawn.empty()) return;
        samples = record.samples;
        describeChoice(host.scene, record);
        samples += activateLaterParts(runs, actions, first, record);
    } catch (...) {
        host.scene.selection = selection;
        host.saving.holdSaves = runs.keepImages;
        runs.sofarPixels = std::vector<uint8_t>();
        throw;
    }
    host.scene.selection = selection;
    host.saving.holdSaves = runs.keepImages;
    if (!runs.keepImages) {
        host.images.dropHeld();
        host.activation.heldImage.reset();
    }
    runs.sofarPixels = std::vector<uint8_t>();
    // Only the last run writes the image: what the record says of the
    // image is what that save did.
    record.samples = record.status == kExitSaved ? samples : 0;
    // The module keeps Copy Image Map for the next run; the next run gets
    // the background its own actions left.
    runs.composed = "Copy Image Map";
}

void checkComposedMoreThanOnePixel(const Runs &runs, RunRecord &record) {
    if (record.status != kExitSaved) return;
    const Scene &scene = runs.host.scene;
    std::vector<std::string> reasons;
    for (const DrawnLayer &drawn : runs.drawn) {
        const std::vector<LayerRow> rows = layerRows(scene, drawn.object);
        const LayerRow *row = drawn.layer >= 0 ? rowOfLayer(rows, drawn.layer) : nullptr;
        std::string why = row ? onePixelReason(scene, *row, record.width, record.height) : std::string();
        if (why.empty()) return;
        reasons.push_back(std::move(why));
    }
    for (const std::string &why : reasons) {
        tell("warning: " + why);
        record.warnings.push_back(why);
    }
    record.status = kExitNothingDrawn;
    record.reason = "nothing but one pixel of each surface was drawn in " + record.file +
                    ": the texture coordinates of each surface drawn fall on one pixel of the " +
                    std::to_string(record.width) + " x " + std::to_string(record.height) +
                    " image, and its template shows none of their polygons";
}

} // namespace tavo::cli
