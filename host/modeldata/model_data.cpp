// What every model reader shares: a mesh's corner values, and the most
// corners one model file may have.
#include "modeldata/modeldata.h"

#include <algorithm>

namespace tavo {

void ModelMesh::setCornerUv(size_t set, size_t corner, float u, float v) {
    if (uvSets.size() <= set) uvSets.resize(set + 1);
    ModelUvSet &s = uvSets[set];
    if (s.has.size() < polyVerts.size()) {
        s.has.resize(polyVerts.size(), 0);
        s.uv.resize(polyVerts.size() * 2, 0.0f);
    }
    s.uv[corner * 2] = u;
    s.uv[corner * 2 + 1] = v;
    s.has[corner] = 1;
}

namespace {
size_t cornerCap = kMaxModelCorners;
} // namespace

void setMaxModelCorners(size_t corners) {
    cornerCap = std::min(corners, kMaxModelCorners);
}

size_t maxModelCorners() {
    return cornerCap;
}

} // namespace tavo
