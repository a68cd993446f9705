// The python room: what the Python module `plisk` (bindings.cpp, built by
// pybind11 when it is found) needs of the host besides the command line's
// own runs: a scene made from the arrays a caller already holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scene/scene.h"

namespace tavo::python {

// A mesh as arrays: pointCount points of 3 floats; polygons polygons, polygon
// p having the point indices verts[starts[p] .. starts[p + 1]) (starts has
// polygons + 1 entries, the first 0, never null); 2 floats of texture coordinates per
// point, or per corner (aligned with verts) when cornerUvs.
struct MeshArrays {
    const float *points = nullptr;
    size_t pointCount = 0;
    const uint32_t *starts = nullptr;
    const uint32_t *verts = nullptr;
    size_t polygons = 0;
    const float *uvs = nullptr;
    bool cornerUvs = false;
};

// A scene of one selected object named objectName with one surface
// (surfaceName) whose colour channel has one UV-mapped layer without an image
// on the UV map uvName: the layer row objectName/surfaceName/Color/uvName:
// (none). Throws HostError for a polygon of fewer than 2 corners, a corner
// naming no point, or more corners than the meshes of a model may have.
Scene meshScene(const MeshArrays &in, const std::string &objectName, const std::string &surfaceName,
                const std::string &uvName);

} // namespace tavo::python
