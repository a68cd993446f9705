// A scene from arrays: the points, polygons and texture coordinates go into
// the host's mesh as a model reader puts them, each array copied on every
// core.
#include <algorithm>
#include <cstring>

#include "base/base.h"
#include "modeldata/modeldata.h"
#include "python/python.h"
#include "tavo.h"

namespace tavo::python {

namespace {

// Rejects arrays that would make later reads run out of bounds, before meshScene allocates
// anything. starts[0] is read even with zero polygons, so starts must point at one entry or more.
void checkPolygons(const MeshArrays &in) {
    if (in.starts[0] != 0) throw HostError("draw_mesh: the first polygon does not start at corner 0");
    for (size_t p = 0; p < in.polygons; ++p)
        if (in.starts[p + 1] < in.starts[p] + 2)
            throw HostError("draw_mesh: polygon " + std::to_string(p) + " has fewer than 2 corners");
    const size_t corners = in.starts[in.polygons];
    constexpr size_t kPiece = size_t(1) << 20;
    // Workers write to their own slot, which starts at corners, meaning nothing bad was found.
    // 2,500,000 corners make 3 pieces of up to 1,048,576.
    std::vector<size_t> firstBad((corners + kPiece - 1) / kPiece, corners);
    parallelFor(firstBad.size(), 0, [&](size_t piece) {
        for (size_t c = piece * kPiece; c < std::min(corners, (piece + 1) * kPiece); ++c)
            if (in.verts[c] >= in.pointCount) {
                firstBad[piece] = c;
                return;
            }
    });
    // The smallest slot is the first bad corner of the whole mesh, so the message is the same
    // however the pieces were scheduled. No corners means no slots, and min_element would then
    // have nothing to point at.
    const size_t bad = firstBad.empty() ? corners : *std::min_element(firstBad.begin(), firstBad.end());
    if (bad < corners)
        throw HostError("draw_mesh: corner " + std::to_string(bad) + " names point " +
                        std::to_string(in.verts[bad]) + ", and there are " +
                        counted(static_cast<long long>(in.pointCount), "point"));
}

// Pieces hold 2 MiB, which is 524,288 floats. T must be trivially copyable and the two ranges must
// not overlap, because the bytes go through memcpy.
template <typename T> void copyOnEveryCore(T *to, const T *from, size_t n) {
    parallelPieces(n, std::max<size_t>(1, (size_t(2) << 20) / sizeof(T)), [&](size_t begin, size_t end) {
        std::memcpy(to + begin, from + begin, (end - begin) * sizeof(T));
    });
}

void fillUvs(const MeshArrays &in, Mesh &mesh, VertexMap &map) {
    if (in.cornerUvs) {
        const size_t corners = mesh.polyVerts.size();
        map.cornerUv.resize(corners * 2);
        map.cornerHas.resize(corners);
        copyOnEveryCore(map.cornerUv.data(), in.uvs, corners * 2);
        parallelFill(map.cornerHas.data(), corners, uint8_t(1));
        return;
    }
    // Nothing here sizes pointUv and pointHas, so the map must arrive with room for pointCount
    // points. meshScene therefore resizes mesh.points before it calls mapFor.
    copyOnEveryCore(map.pointUv.data(), in.uvs, in.pointCount * 2);
    parallelFill(map.pointHas.data(), in.pointCount, uint8_t(1));
}

} // namespace

Scene meshScene(const MeshArrays &in, const std::string &objectName, const std::string &surfaceName,
                const std::string &uvName) {
    checkPolygons(in);
    const size_t corners = in.polygons ? in.starts[in.polygons] : 0;
    // Tested before the scene is built, so an oversized mesh costs no allocation.
    if (corners > maxModelCorners())
        throw HostError("draw_mesh: " + std::to_string(corners) + " corners, more than the " +
                        std::to_string(maxModelCorners()) + " a model may have");
    Scene scene;
    const int item = scene.addItem(ItemType::Object, objectName);
    const int surface = scene.addSurface(item, surfaceName);
    Layer layer;
    layer.projection = TAVO_PROJ_UVMAP;
    layer.uvMap = scene.vmapName(uvName);
    scene.addLayer(scene.channelTexture(surface, channelIndex("BaseColor")), layer);
    scene.selection = {item};

    Mesh &mesh = scene.items[size_t(item)].mesh;
    mesh.surfaceTags = {surfaceName};
    mesh.points.resize(in.pointCount);
    // The cast treats the points as one run of floats, three to a point without padding.
    copyOnEveryCore(reinterpret_cast<float *>(mesh.points.data()), in.points, in.pointCount * 3);
    mesh.polyType.resize(in.polygons);
    parallelFill(mesh.polyType.data(), in.polygons, uint32_t(TAVO_ID_FACE));
    mesh.polySurface.resize(in.polygons);
    // Index 0 is the single entry of surfaceTags set above.
    parallelFill(mesh.polySurface.data(), in.polygons, int32_t(0));
    mesh.polyStart.resize(in.polygons + 1);
    copyOnEveryCore(mesh.polyStart.data(), in.starts, in.polygons + 1);
    mesh.polyVerts.resize(corners);
    copyOnEveryCore(mesh.polyVerts.data(), in.verts, corners);
    // Comes last because fillUvs takes the corner count from polyVerts.
    fillUvs(in, mesh, mesh.mapFor(layer.uvMap, false));
    return scene;
}

} // namespace tavo::python
