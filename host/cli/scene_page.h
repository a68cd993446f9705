// The scene window's data, as the host answers the page's requests for it:
// a layer's thumbnail, its UV layout drawn over its image, its mesh for the
// 3D view, the model files under the folder models are opened from, and the
// files a person uploads. Pure functions of their arguments: none of them
// changes the scene. Private to the cli room (the browser loop calls them).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace tavo::cli {

// A reply to one of the page's data requests.
struct PageData {
    int status = 200;        // 404 / 422 with a JSON {"error": "..."} body on failure
    std::string contentType; // "image/png", "application/octet-stream", "application/json"
    std::string body;
};

// The layer of the object (by index in the scene) whose --list row path is
// layerPath ("" for the object's first drawable layer; a path without the
// object's row, as --layer takes it, is taken too; a surface's or channel's
// row stands for its first layer). 404 for an object or row the scene does
// not have. Sides are taken within 1 .. 4096. Host thread only: the image
// codecs report to the host's progress line.
// Its image scaled to fit maxSide x maxSide, aspect kept, as a PNG; 404 when
// the layer has no image (or it cannot be decoded within the scene's limits).
PageData layerThumbnail(const Scene &scene, int object, const std::string &layerPath, int maxSide);
// Its polygon edges in its UV set (or as its projection places them), drawn
// over its image scaled to fit maxSide x maxSide (over grey when it has
// none), v = 1 at the top row, as a PNG.
PageData layerPreview(const Scene &scene, int object, const std::string &layerPath, int maxSide);
// The object's mesh with the layer's coordinates, for the page's 3D view,
// little-endian: magic "PLM1", vertex count, triangle count, flags (bit 0:
// decimated for display), float positions (3 a vertex), float uv (2 a
// vertex), uint32 indices (3 a triangle). At most maxTriangles triangles.
PageData layerMesh(const Scene &scene, int object, const std::string &layerPath, size_t maxTriangles);

// The model files under root, read as --confine-files reads
// ({"root": ..., "models": [{"path": REL, "bytes": N}, ...]}, sorted by path).
PageData modelList(const std::string &root);

// The most that uploads may store.
struct UploadLimits {
    size_t maxFileBytes = size_t(256) << 20;
    size_t maxTotalBytes = size_t(1) << 30;
    size_t maxFiles = 256;
};
// Stores one uploaded file under folder (made 0700 by the caller), checking
// the name and the limits; returns the reply body {"model": "upload/REL"} or
// {"stored": "REL"}; status 413 (too big, too many) or 422 (a bad name) with
// the reason on refusal. bytesSoFar/filesSoFar: the folder's totals before
// this file.
PageData storeUpload(const std::string &folder, const std::string &name, const std::string &bytes,
                     size_t bytesSoFar, size_t filesSoFar, const UploadLimits &limits = {});

// Whether a file name is of a model format the host reads (by its
// extension, as the host's reader dispatch does).
bool isModelFile(const std::string &name);

} // namespace tavo::cli
