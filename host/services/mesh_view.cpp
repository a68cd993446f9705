// MeshView over the scene's flat mesh arrays. Point and polygon handles are
// indices + 1 into Mesh::points and the polygon arrays. These run millions of
// times in one command: no search, no allocation, no strings.
#include "base/base.h"
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

static const Mesh *meshOf(MeshView *view) {
    if (!view || !view->priv) return nullptr;
    return static_cast<MeshViewState *>(view->priv)->mesh;
}

static bool validPolygon(const Mesh *mesh, PolygonID polygon, size_t &index) {
    index = toIndex(polygon);
    return mesh && index < mesh->polygonCount();
}

static bool validPoint(const Mesh *mesh, PointID point, size_t &index) {
    index = toIndex(point);
    return mesh && index < mesh->points.size();
}

static int scanPolygons(MeshView *view, PolygonScanFunc *callback, void *userData) {
    const Mesh *mesh = meshOf(view);
    if (!mesh || !callback) return 0;
    beginStage("scan and draw");
    size_t count = mesh->polygonCount();
    Progress progress("drawing", static_cast<long>(count));
    for (size_t p = 0; p < count; ++p) {
        int result = callback(userData, toHandle<PolygonID>(p));
        progress.step(static_cast<long>(p + 1));
        if (result) return result;
    }
    return 0;
}

static uint32_t polygonType(MeshView *view, PolygonID polygon) {
    const Mesh *mesh = meshOf(view);
    size_t p;
    return validPolygon(mesh, polygon, p) ? mesh->polyType[p] : 0;
}

static const char *polygonTag(MeshView *view, PolygonID polygon, uint32_t tagCode) {
    const Mesh *mesh = meshOf(view);
    size_t p;
    if (tagCode != TAVO_ID_SURF || !validPolygon(mesh, polygon, p)) return nullptr;
    int32_t tag = mesh->polySurface[p];
    return tag >= 0 && static_cast<size_t>(tag) < mesh->surfaceTags.size() ? mesh->surfaceTags[tag].c_str()
                                                                           : nullptr;
}

static int polygonSize(MeshView *view, PolygonID polygon) {
    const Mesh *mesh = meshOf(view);
    size_t p;
    return validPolygon(mesh, polygon, p) ? static_cast<int>(mesh->polyStart[p + 1] - mesh->polyStart[p]) : 0;
}

static PointID polygonVertex(MeshView *view, PolygonID polygon, int index) {
    const Mesh *mesh = meshOf(view);
    size_t p;
    if (!validPolygon(mesh, polygon, p) || index < 0) return nullptr;
    size_t corner = mesh->polyStart[p] + static_cast<size_t>(index);
    if (corner >= mesh->polyStart[p + 1]) return nullptr;
    uint32_t point = mesh->polyVerts[corner];
    return point < mesh->points.size() ? toHandle<PointID>(point) : nullptr;
}

// An unknown point reads as the origin, so the caller's buffer is never left
// uninitialised.
static void pointPosition(MeshView *view, PointID point, float position[3]) {
    if (!position) return;
    const Mesh *mesh = meshOf(view);
    size_t i;
    if (!validPoint(mesh, point, i)) {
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
        return;
    }
    state->selectedName = static_cast<int>(name);
    state->selected = state->mesh->findMap(static_cast<int>(name));
}

static const VertexMap *selectedMap(MeshView *view) {
    return view && view->priv ? static_cast<MeshViewState *>(view->priv)->selected : nullptr;
}

// The value of the polygon's corner at that point: the first corner in the
// polygon's own vertex list that names the point.
static int polygonPointMapValue(MeshView *view, PointID point, PolygonID polygon, float value[2]) {
    const Mesh *mesh = meshOf(view);
    const VertexMap *map = selectedMap(view);
    size_t p;
    if (!map || !value || !validPolygon(mesh, polygon, p)) return 0;
    size_t pointIndex = toIndex(point);
    for (size_t c = mesh->polyStart[p]; c < mesh->polyStart[p + 1]; ++c) {
        if (mesh->polyVerts[c] != pointIndex) continue;
        if (c >= map->cornerHas.size() || !map->cornerHas[c]) return 0;
        value[0] = map->cornerUv[c * 2];
        value[1] = map->cornerUv[c * 2 + 1];
        return 1;
    }
    return 0;
}

static int pointMapValue(MeshView *view, PointID point, float value[2]) {
    const Mesh *mesh = meshOf(view);
    const VertexMap *map = selectedMap(view);
    size_t i;
    if (!map || !value || !validPoint(mesh, point, i) || i >= map->pointHas.size() || !map->pointHas[i])
        return 0;
    value[0] = map->pointUv[i * 2];
    value[1] = map->pointUv[i * 2 + 1];
    return 1;
}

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

} // namespace tavo::services
