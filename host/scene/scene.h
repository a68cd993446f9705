// The scene room: the host's scene model, what the readers build and the
// services answer. The readers of scene and model files are the models
// room's (models/models.h).
//
// Everything is held in flat arrays, and every host handle is an index into
// one of them plus one (so null is never a valid handle). The services turn a
// handle back into an index in O(1) and check it against the array's size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"
#include "images/images.h"
#include "surfaces.h"

namespace tavo {

// The ten channel identifiers a surface can carry textures in, in the order
// the host lists them.
inline constexpr std::array<const char *, TAVO_CHANNEL_COUNT> kChannelIds = {TAVO_CHANNEL_IDS};

// Index of a channel identifier in kChannelIds, or -1.
int channelIndex(const std::string &id);

enum class ItemType : int { Object = 0, Light = 1, Camera = 2, Bone = 3 };

// One vertex map (UV map) of a mesh. Values are kept per point and per
// polygon corner; a corner value overrides the point's value for that one
// polygon (a UV seam).
struct VertexMap {
    int nameId = -1; // index into Scene::vmapNames
    // A resize leaves the new elements unset.
    UnsetArray<float> pointUv;     // 2 floats per point
    UnsetArray<uint8_t> pointHas;  // 1 per point
    UnsetArray<float> cornerUv;    // 2 floats per corner (aligned with Mesh::polyVerts)
    UnsetArray<uint8_t> cornerHas; // 1 per corner
};

struct Mesh {
    UnsetArray<std::array<float, 3>> points; // a resize leaves the new points unset
    // Polygons, flat: polygon p has the vertices polyVerts[polyStart[p] ..
    // polyStart[p + 1]). polyStart has one entry more than there are polygons.
    // A resize of these leaves the new elements unset.
    UnsetArray<uint32_t> polyType;   // four-character code per polygon
    UnsetArray<int32_t> polySurface; // index into surfaceTags, or -1 for no tag
    UnsetArray<uint32_t> polyStart{0};
    UnsetArray<uint32_t> polyVerts;
    std::vector<std::string> surfaceTags; // distinct "SURF" tag strings
    std::vector<VertexMap> vmaps;

    size_t polygonCount() const { return polyType.size(); }
    // Appends a polygon; returns its index. tag "" gives no surface tag.
    uint32_t addPolygon(uint32_t type, const std::string &surfaceTag, const std::vector<uint32_t> &verts);
    // The map with that name id, or null.
    VertexMap *findMap(int nameId);
    const VertexMap *findMap(int nameId) const;
    // The map with that name id, made (empty, sized to the mesh) when missing.
    // Call after all points and polygons are in. Without corners, a new map's
    // corner arrays are left empty for the caller to set at the mesh's size.
    VertexMap &mapFor(int nameId, bool corners = true);
};

struct Layer {
    int kind = 0;           // 0 image; others are not image layers
    int32_t projection = 5; // TAVO_PROJ_ code, any integer
    int axis = 1;           // 0 x, 1 y, 2 z
    std::array<double, 3> center{0, 0, 0};
    std::array<double, 3> size{1, 1, 1};
    int image = -1; // index into Scene::images, or -1
    int uvMap = -1; // index into Scene::vmapNames, or -1
    // Set by Scene::addLayer: the texture holding the layer and the layer's
    // position in it, so that the next layer is found without a search.
    int texture = -1;
    int position = -1;
};

struct Texture {
    std::vector<int> layers; // indices into Scene::layers, in layer order
};

struct Surface {
    std::string name;
    int object = -1;              // index into Scene::items
    std::array<int, 10> channels; // texture index per kChannelIds entry, or -1
    Surface() { channels.fill(-1); }
};

struct Item {
    ItemType type = ItemType::Object;
    std::string name;
    // Objects only:
    std::string fileKey; // ObjectInfo.objectFileName; unique per object (addItem
                         // gives "#INDEX NAME"; readers may set their own)
    Mesh mesh;
    std::vector<int> surfaces; // indices into Scene::surfaces, in the object's order
};

// The most that the decoded images of one scene take together, by default.
inline constexpr size_t kDefaultImageBudgetMiB = 2048;

struct Scene {
    std::vector<Item> items;
    std::vector<int> selection; // item indices in selection order
    std::vector<Surface> surfaces;
    std::vector<Texture> textures;
    std::vector<Layer> layers;
    std::vector<Image> images;
    std::vector<std::string> vmapNames; // UV map names, scene-wide
    // The readers keep images encoded; each is decoded when first used, and
    // the decoded images together stay within the budget.
    size_t imageBudgetMiB = kDefaultImageBudgetMiB;
    size_t decodedImageBytes = 0; // of the images decoded by readyImage

    // Builders, for readers and tests. Each returns the new index.
    int addItem(ItemType type, const std::string &name);
    int addSurface(int object, const std::string &name);
    // The texture of the surface's channel, made when missing.
    int channelTexture(int surface, int channel);
    int addLayer(int texture, const Layer &layer);
    int addImage(Image image);
    // The image at index with its pixels, decoding it now if it waits to be
    // decoded. Null for an index out of range, and for an image that cannot
    // be decoded or would take the decoded images past the budget: such an
    // image is then unavailable for good, and one warning line names it and
    // why.
    const Image *readyImage(int index);
    // Index of the map name, added when new.
    int vmapName(const std::string &name);
    // Index of the map name, or -1; adds nothing.
    int findVmapName(const std::string &name) const;
    // The object's surface with that name, or -1.
    int findSurface(int object, const std::string &name) const;
    // The first item of that name, or -1.
    int findItem(const std::string &name) const;
};

} // namespace tavo
