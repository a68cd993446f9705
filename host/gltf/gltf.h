// The gltf room: glTF 2.0 files (.gltf with their buffers, and .glb) as
// model data.
#pragma once

#include <string>

#include "modeldata/modeldata.h"

namespace tavo {

// Reads the glTF or GLB file at path. Throws HostError naming the file and
// what is wrong, and prints a warning line for what it can go on without.
ModelData readGltfModel(const std::string &path);

} // namespace tavo
