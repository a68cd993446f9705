// Projection layers for the surfaces of model files (--add-projection),
// sized from each surface's bounding box.
#include <algorithm>
#include <map>

#include "base/base.h"
#include "files/files.h"
#include "images/images.h"
#include "models/models.h"
#include "tavo.h"

namespace tavo {

namespace {

// The one state that outlasts a call in this code: setProjectionRequests replaces it, and each
// later addProjectionLayers call reads it, so the requests must be set before the models are read.
// An empty list means no layers are added.
std::vector<ProjectionRequest> currentRequests;

// The request's image read once, by its file; -1 for none.
class RequestImages {
  public:
    explicit RequestImages(Scene &scene) : scene_(scene) {}

    // Keyed by the file string as given, so requests naming the same file share one image index.
    // The cache lives for one addProjectionLayers call; the next model reads its files afresh.
    int of(const std::string &file) {
        if (file.empty()) return -1;
        auto known = byFile_.find(file);
        if (known != byFile_.end()) return known->second;
        std::vector<uint8_t> bytes;
        std::string reason;
        if (!readModelBytes(file, kMaxImageFileBytes, bytes, reason))
            throw HostError("--add-projection: image " + file + " cannot be read: " + reason);
        Image image;
        if (bytes.empty())
            throw HostError("--add-projection: image " + file + " cannot be decoded: it is empty");
        if (!readImageHeader(bytes.data(), bytes.size(), image, reason))
            throw HostError("--add-projection: image " + file + " cannot be decoded: " + reason);
        // The file stays encoded here; only its header has been parsed. The move must follow
        // readImageHeader, which reads from bytes.
        image.encoded = std::move(bytes);
        image.name = baseName(file);
        image.path = file;
        const int index = scene_.addImage(std::move(image));
        byFile_.emplace(file, index);
        return index;
    }

  private:
    Scene &scene_;
    std::map<std::string, int> byFile_;
};

} // namespace

// Stores the list without opening an image; the files are read when addProjectionLayers runs.
void setProjectionRequests(std::vector<ProjectionRequest> requests) {
    currentRequests = std::move(requests);
}

std::vector<SurfaceBox> surfaceBoxes(const Mesh &mesh) {
    std::vector<SurfaceBox> boxes(mesh.surfaceTags.size());
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        const int32_t tag = mesh.polySurface[p];
        // A polygon without a valid tag belongs to no box, so it is skipped.
        if (tag < 0 || size_t(tag) >= boxes.size()) continue;
        SurfaceBox &box = boxes[size_t(tag)];
        for (uint32_t c = mesh.polyStart[p]; c < mesh.polyStart[p + 1]; ++c) {
            const uint32_t point = mesh.polyVerts[c];
            if (point >= mesh.points.size()) continue;
            const std::array<float, 3> &at = mesh.points[point];
            for (size_t k = 0; k < 3; ++k) {
                // The first point of a tag sets both corners. Starting from the zero defaults
                // instead would stretch each box to the origin.
                box.low[k] = box.empty ? at[k] : std::min(box.low[k], at[k]);
                box.high[k] = box.empty ? at[k] : std::max(box.high[k], at[k]);
            }
            box.empty = false;
        }
    }
    return boxes;
}

// A box from (0, 0, 0) to (4, 2, 0) gives centre (2, 1, 0) and size (4, 2, 4): the flat z side
// takes the largest extent. Planar then picks axis z, Cylindrical and Spherical x. An empty box
// gives centre 0 and size 1.
Layer projectionLayer(const ProjectionRequest &request, const SurfaceBox &box) {
    Layer layer;
    layer.kind = 0;
    layer.projection = request.projection;
    std::array<double, 3> extent{};
    double largest = 0;
    for (size_t k = 0; k < 3; ++k) {
        layer.center[k] = (double(box.low[k]) + double(box.high[k])) / 2;
        extent[k] = double(box.high[k]) - double(box.low[k]);
        largest = std::max(largest, extent[k]);
    }
    for (size_t k = 0; k < 3; ++k)
        layer.size[k] = extent[k] > 0 ? extent[k] : largest > 0 ? largest : 1;
    int thinnest = 0, longest = 0;
    // The strict comparisons keep the earlier axis on a tie.
    for (int k = 1; k < 3; ++k) {
        if (extent[size_t(k)] < extent[size_t(thinnest)]) thinnest = k;
        if (extent[size_t(k)] > extent[size_t(longest)]) longest = k;
    }
    // With no axis requested, a projection other than these three keeps the default axis of Layer.
    if (request.axis >= 0)
        layer.axis = request.axis;
    else if (request.projection == TAVO_PROJ_PLANAR)
        layer.axis = thinnest;
    else if (request.projection == TAVO_PROJ_CYLINDRICAL || request.projection == TAVO_PROJ_SPHERICAL)
        layer.axis = longest;
    return layer;
}

void addProjectionLayers(Scene &scene, const std::vector<int> &items) {
    if (currentRequests.empty()) return;
    RequestImages images(scene);
    std::vector<int> imageOf;
    imageOf.reserve(currentRequests.size());
    // All images are read before the first layer is added, so an unreadable file throws while the
    // surfaces are still unchanged. imageOf runs parallel to currentRequests.
    for (const ProjectionRequest &request : currentRequests)
        imageOf.push_back(images.of(request.image));
    for (int item : items) {
        const Mesh &mesh = scene.items[size_t(item)].mesh;
        const std::vector<SurfaceBox> boxes = surfaceBoxes(mesh);
        // Surfaces and boxes are matched by name, as a surface's index in the scene is not its tag
        // number in the mesh.
        std::map<std::string, size_t> tagOf;
        for (size_t t = 0; t < mesh.surfaceTags.size(); ++t)
            tagOf[mesh.surfaceTags[t]] = t;
        const std::vector<int> surfaces = scene.items[size_t(item)].surfaces;
        for (int surface : surfaces) {
            auto tag = tagOf.find(scene.surfaces[size_t(surface)].name);
            // A surface whose name is no tag of the mesh gets the empty box, hence a layer of size
            // 1 at the origin.
            const SurfaceBox box = tag != tagOf.end() ? boxes[tag->second] : SurfaceBox{};
            const int texture = scene.channelTexture(surface, channelIndex("BaseColor"));
            for (size_t r = 0; r < currentRequests.size(); ++r) {
                Layer layer = projectionLayer(currentRequests[r], box);
                layer.image = imageOf[r];
                scene.addLayer(texture, layer);
            }
        }
    }
}

} // namespace tavo
