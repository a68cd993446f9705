// The models room: scene files and model files as host scenes. Picks the
// reader by the file's extension (JSON scenes here, OBJ, glTF and the
// exchange formats in their rooms) and turns every model it reads into
// object items, surfaces, UV-mapped image layers and images.
#pragma once

#include <string>
#include <vector>

#include "scene/scene.h"

namespace tavo {

struct ExchangeModel;

// Reads a scene file (JSON, or a model file: .obj, .gltf, .glb). Throws
// HostError naming the file and, for JSON, the path of the bad value.
Scene loadScene(const std::string &path);

// Reads a JSON scene held in text. sourceName names the scene in messages;
// baseDir is the folder that the scene's file paths are relative to. Throws
// HostError "sourceName: PATH: what is wrong".
Scene parseSceneJson(const std::string &text, const std::string &sourceName, const std::string &baseDir);

// True when the path names a model file the host reads (by its extension).
bool isModelFile(const std::string &path);

// Adds the model's objects, surfaces, layers and images to scene. Every path
// the model names is resolved inside the model's own folder. Returns the
// indices of the object items it added, in file order, and selects the
// first of them when the scene has no selection. Throws HostError
// naming the file and what is wrong; a texture that cannot be read leaves
// its layer without an image and prints one warning line.
std::vector<int> readModelFile(const std::string &path, Scene &scene);

// Adds a model that the importer's child read from the file at path, as
// readModelFile adds what it reads (readModelFile's own way for FBX,
// Collada, PLY and 3DS, once the child has answered).
std::vector<int> addExchangeModel(const std::string &path, const ExchangeModel &model, Scene &scene);

// Reads a model file into one existing object item of scene (a JSON scene's
// "mesh": "file.obj"): every mesh object of the file is merged into that
// item's mesh, and the file's materials become that item's surfaces. Throws
// HostError like readModelFile.
void readModelMesh(const std::string &path, Scene &scene, int object);

} // namespace tavo
