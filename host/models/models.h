// The models room: scene files and model files as host scenes. Picks the
// reader by the file's extension (JSON scenes here, OBJ, glTF and the
// exchange formats in their rooms) and turns every model it reads into
// object items, surfaces, UV-mapped image layers and images.
#pragma once

#include <array>
#include <cstdint>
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

// A projection layer that every surface of a model file gets
// (--add-projection): a TAVO_PROJ_ code, the axis (0 x, 1 y, 2 z; -1 to
// take the surface's own) and the image's file ("" for none).
struct ProjectionRequest {
    int32_t projection = 0;
    int axis = -1;
    std::string image;
};

// The projection layers that readModelFile and addExchangeModel give every
// surface of the model from now on (none until set). Throws HostError
// naming the option and the file when an image cannot be read.
void setProjectionRequests(std::vector<ProjectionRequest> requests);

// Gives every surface of the items the layers of setProjectionRequests,
// after the layers they have (readModelFile's and addExchangeModel's last
// step).
void addProjectionLayers(Scene &scene, const std::vector<int> &items);

// The bounding box of the points of each of the mesh's surface tags, by
// tag; the box of a tag without polygons is empty.
struct SurfaceBox {
    bool empty = true;
    std::array<float, 3> low{0, 0, 0}, high{0, 0, 0};
};
std::vector<SurfaceBox> surfaceBoxes(const Mesh &mesh);

// The layer of a projection over the box, sized as 3D hosts size one
// automatically: centred on the box, its size the box's extent (an extent
// of 0, a flat side, takes the box's largest, or 1); the axis, unless the
// request names one, the box's thinnest side for Planar and its longest for
// Cylindrical and Spherical (the first of x, y, z where sides tie).
Layer projectionLayer(const ProjectionRequest &request, const SurfaceBox &box);

// Reads a model file into one existing object item of scene (a JSON scene's
// "mesh": "file.obj"): every mesh object of the file is merged into that
// item's mesh, and the file's materials become that item's surfaces. Throws
// HostError like readModelFile.
void readModelMesh(const std::string &path, Scene &scene, int object);

} // namespace tavo
