// MeshView over the scene's flat mesh arrays. Point and polygon handles are
// indices + 1 into Mesh::points and the polygon arrays. These run millions of
// times in one command: no search, no allocation, no strings.
#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo {

// Answers a module's questions about one object's polygons, points and UV values by index into
// flat arrays. refresh() copies counts and borrowed pointers from the mesh and the selected map;
// the calls for one polygon or map value then turn a handle into an index, check it against those
// counts and read. So refresh() must run again whenever mesh or selected changes, as
// selectVertexMap does. scanPolygons hands the polygons to the module's callback, filtered through
// polygonTile when a tile is set.
void MeshViewState::refresh() {
    // Cleared first, so that the early returns below leave no pointer into an earlier mesh or map.
    arrays = {};
    if (!mesh) return;
    arrays.polygons = mesh->polygonCount();
    arrays.points = mesh->points.size();
    arrays.polyType = mesh->polyType.data();
    arrays.polyStart = mesh->polyStart.data();
    arrays.polyVerts = mesh->polyVerts.data();
    arrays.polySurface = mesh->polySurface.data();
    if (!selected) return;
    // A value needs its flag and two floats, so the shorter array sets the limit: 10 flags with 16
    // floats give 8 values.
    arrays.cornerValues = std::min(selected->cornerHas.size(), selected->cornerUv.size() / 2);
    arrays.pointValues = std::min(selected->pointHas.size(), selected->pointUv.size() / 2);
    arrays.cornerHas = selected->cornerHas.data();
    arrays.cornerUv = selected->cornerUv.data();
    arrays.pointHas = selected->pointHas.data();
    arrays.pointUv = selected->pointUv.data();
}

int polygonTile(const Mesh &mesh, const VertexMap &map, size_t polygon) {
    double u = 0, v = 0;
    int counted = 0;
    for (uint32_t c = mesh.polyStart[polygon]; c < mesh.polyStart[polygon + 1]; ++c) {
        const uint32_t point = mesh.polyVerts[c];
        // c counts corners over the whole mesh, not within the polygon, and indexes the map's
        // corner arrays directly. A corner without a flag or without both floats falls through to
        // its point's value.
        if (c < map.cornerHas.size() && map.cornerHas[c] && size_t(c) * 2 + 1 < map.cornerUv.size()) {
            u += map.cornerUv[size_t(c) * 2];
            v += map.cornerUv[size_t(c) * 2 + 1];
        } else if (point < map.pointHas.size() && map.pointHas[point] &&
                   size_t(point) * 2 + 1 < map.pointUv.size()) {
            u += map.pointUv[size_t(point) * 2];
            v += map.pointUv[size_t(point) * 2 + 1];
        } else {
            // Left out of the sum and the count alike, so it does not pull the centroid towards
            // the origin.
            continue;
        }
        ++counted;
    }
    if (counted == 0) return 0;
    const double column = std::floor(u / counted), row = std::floor(v / counted);
    // Tested as doubles before the casts, and negated so that a NaN also ends here. A centroid of
    // (2.4, 1.3) passes with column 2 and row 1: 1001 + 2 + 10 = tile 1013.
    if (!(column >= 0 && column <= 9 && row >= 0 && row <= 898)) return -1;
    return 1001 + int(column) + 10 * int(row);
}

std::string tileFileName(const std::string &name, int tile) {
    if (tile == 0) return name;
    const std::string number = std::to_string(tile), token = "<UDIM>";
    std::string out = name;
    bool replaced = false;
    // The search goes on behind the number just put in, so each pass moves forward through the
    // name.
    for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + number.size())) {
        out.replace(at, token.size(), number);
        replaced = true;
    }
    if (replaced) return out;
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    // A dot in a folder's name, or one right after the last slash, starts no extension. For tile
    // 1012, "out/pic.tif" becomes "out/pic.1012.tif", but "a.b/pic" becomes "a.b/pic.1012".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return hasExtension ? out.insert(dot, "." + number) : out + "." + number;
}

namespace services {

static const MeshViewState *stateOf(MeshView *view) {
    return view ? static_cast<const MeshViewState *>(view->priv) : nullptr;
}

static const Mesh *meshOf(MeshView *view) {
    const MeshViewState *state = stateOf(view);
    return state ? state->mesh : nullptr;
}

// The view's arrays when polygon is one of its polygons (p its index), else
// null.
static const MeshViewState::Arrays *polygonOf(MeshView *view, PolygonID polygon, size_t &p) {
    const MeshViewState *state = stateOf(view);
    if (!state) return nullptr;
    p = toIndex(polygon);
    // The count is 0 when refresh() found no mesh, so a non-null answer also means that the
    // polygon arrays are there.
    return p < state->arrays.polygons ? &state->arrays : nullptr;
}

// With a tile set (HostState::tile), only the polygons in that tile of the
// selected map are answered: none without a map. Once the time limit has
// passed (timeIsUp) no more are: the run ends out of time.
static int scanPolygons(MeshView *view, PolygonScanFunc *callback, void *userData) {
    const Mesh *mesh = meshOf(view);
    if (!mesh || !callback) return 0;
    beginStage("scan and draw");
    const int tile = currentHost().tile;
    // Read once: a callback that selects another map does not change the filter of the scan under
    // way.
    const VertexMap *map = stateOf(view)->selected;
    if (tile != 0 && !map) return 0;
    size_t count = mesh->polygonCount();
    Progress progress("drawing", static_cast<long>(count));
    for (size_t p = 0; p < count; ++p) {
        // The time is looked at for polygons 0, 1024, 2048 and so on, ahead of the tile test, so a
        // long stretch of skipped polygons can still end on time.
        if ((p & 1023) == 0 && timeIsUp()) return 0;
        if (tile != 0 && polygonTile(*mesh, *map, p) != tile) continue;
        int result = callback(userData, toHandle<PolygonID>(p));
        progress.step(static_cast<long>(p + 1));
        // A nonzero result from the callback stops the scan and becomes its answer; 0 asks for the
        // next polygon.
        if (result) return result;
    }
    return 0;
}

static uint32_t polygonType(MeshView *view, PolygonID polygon) {
    size_t p;
    const MeshViewState::Arrays *a = polygonOf(view, polygon, p);
    return a ? a->polyType[p] : 0;
}

static const char *polygonTag(MeshView *view, PolygonID polygon, uint32_t tagCode) {
    const Mesh *mesh = meshOf(view);
    size_t p;
    const MeshViewState::Arrays *a = polygonOf(view, polygon, p);
    if (tagCode != TAVO_ID_SURF || !a) return nullptr;
    int32_t tag = a->polySurface[p];
    // mesh needs no test of its own, since a is null without one. A negative or too large tag
    // index gives null.
    return tag >= 0 && static_cast<size_t>(tag) < mesh->surfaceTags.size() ? mesh->surfaceTags[tag].c_str()
                                                                           : nullptr;
}

static int polygonSize(MeshView *view, PolygonID polygon) {
    size_t p;
    const MeshViewState::Arrays *a = polygonOf(view, polygon, p);
    // polyStart holds one entry more than there are polygons: starts 0, 4, 7 give polygon 1 three
    // corners.
    return a ? static_cast<int>(a->polyStart[p + 1] - a->polyStart[p]) : 0;
}

static PointID polygonVertex(MeshView *view, PolygonID polygon, int index) {
    size_t p;
    const MeshViewState::Arrays *a = polygonOf(view, polygon, p);
    if (!a || index < 0) return nullptr;
    size_t corner = a->polyStart[p] + static_cast<size_t>(index);
    // The next polygon's start bounds the index; past it the corner would belong to a neighbour.
    if (corner >= a->polyStart[p + 1]) return nullptr;
    uint32_t point = a->polyVerts[corner];
    return point < a->points ? toHandle<PointID>(point) : nullptr;
}

// An unknown point reads as the origin, so the caller's buffer is never left
// uninitialised.
static void pointPosition(MeshView *view, PointID point, float position[3]) {
    if (!position) return;
    const Mesh *mesh = meshOf(view);
    size_t i = toIndex(point);
    if (!mesh || i >= mesh->points.size()) {
        position[0] = position[1] = position[2] = 0.0f;
        return;
    }
    const std::array<float, 3> &p = mesh->points[i];
    position[0] = p[0];
    position[1] = p[1];
    position[2] = p[2];
}

// The map handle is the scene-wide name id + 1; the object's own map of that
// name is looked up once here, not per value.
static void selectVertexMap(MeshView *view, VMapID map) {
    if (!view || !view->priv) return;
    auto *state = static_cast<MeshViewState *>(view->priv);
    size_t name = toIndex(map);
    if (!map || name >= currentHost().scene.vmapNames.size() || !state->mesh) {
        state->selectedName = -1;
        state->selected = nullptr;
    } else {
        // The name is kept even if this mesh has no such map, so that objectMesh can look it up
        // again later.
        state->selectedName = static_cast<int>(name);
        state->selected = state->mesh->findMap(static_cast<int>(name));
    }
    // Needed on both branches: otherwise the arrays would still point at the map selected before.
    state->refresh();
}

// The value of the polygon's corner at that point: the first corner in the
// polygon's own vertex list that names the point.
static int polygonPointMapValue(MeshView *view, PointID point, PolygonID polygon, float value[2]) {
    size_t p;
    const MeshViewState::Arrays *a = polygonOf(view, polygon, p);
    if (!a || !a->cornerHas || !value) return 0;
    size_t pointIndex = toIndex(point);
    for (size_t c = a->polyStart[p]; c < a->polyStart[p + 1]; ++c) {
        if (a->polyVerts[c] != pointIndex) continue;
        // No fallback to the point's own value here, unlike polygonTile; that one is read through
        // pointMapValue. An answer of 0 leaves value untouched.
        if (c >= a->cornerValues || !a->cornerHas[c]) return 0;
        value[0] = a->cornerUv[c * 2];
        value[1] = a->cornerUv[c * 2 + 1];
        return 1;
    }
    return 0;
}

static int pointMapValue(MeshView *view, PointID point, float value[2]) {
    const MeshViewState *state = stateOf(view);
    if (!state || !value) return 0;
    const MeshViewState::Arrays &a = state->arrays;
    size_t i = toIndex(point);
    // The map's arrays may be shorter than the mesh's point list, hence both limits.
    if (!a.pointHas || i >= a.points || i >= a.pointValues || !a.pointHas[i]) return 0;
    value[0] = a.pointUv[i * 2];
    value[1] = a.pointUv[i * 2 + 1];
    return 1;
}

// Until the caller sets priv, the calls find no state and give their empty answers.
void bindMeshView(MeshView &view) {
    view.scanPolygons = scanPolygons;
    view.polygonType = polygonType;
    view.polygonTag = polygonTag;
    view.polygonSize = polygonSize;
    view.polygonVertex = polygonVertex;
    view.pointPosition = pointPosition;
    view.selectVertexMap = selectVertexMap;
    view.polygonPointMapValue = polygonPointMapValue;
    view.pointMapValue = pointMapValue;
}

} // namespace services

} // namespace tavo
