// Model files as scenes: Wavefront OBJ with its MTL, glTF 2.0 (.gltf, .glb).
#pragma once

#include <string>
#include <vector>

#include "scene/scene.h"

namespace tavo {

// True when the path names a model file the host reads (by its extension).
bool isModelFile(const std::string &path);

// Adds the model's objects, surfaces, layers and images to scene. Every path
// the model names is resolved inside the model's own folder. Returns the
// indices of the object items it added, in file order. Throws HostError
// (host.h) naming the file and what is wrong; a texture that cannot be read
// leaves its layer without an image and prints one warning line.
std::vector<int> readModelFile(const std::string &path, Scene &scene);

} // namespace tavo

namespace tavo {

// Reads a model file into one existing object item of scene (a JSON scene's
// "mesh": "file.obj"): every mesh object of the file is merged into that
// item's mesh, and the file's materials become that item's surfaces. Throws
// HostError like readModelFile.
void readModelMesh(const std::string &path, Scene &scene, int object);

} // namespace tavo
