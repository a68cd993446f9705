// The obj room: Wavefront OBJ files with their MTL material libraries as
// model data.
#pragma once

#include <string>

#include "modeldata/modeldata.h"

namespace tavo {

// Reads the OBJ file at path. Throws HostError naming the file and what is
// wrong, and prints a warning line for what it can go on without.
ModelData readObjModel(const std::string &path);

} // namespace tavo
