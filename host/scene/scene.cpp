/*
 * Grows and searches the flat arrays of a Scene and its meshes. The builders append an element and
 * hand back its index, and elements refer to each other by such indices, so nothing here removes
 * or reorders them. A layer is attached through a chain: addSurface gives a surface,
 * channelTexture gives the texture of one of its channels, and addLayer appends to that texture.
 * Pixels come last: readyImage decodes a stored image on demand and charges it to the scene's
 * budget.
 */
#include "scene/scene.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "files/files.h"

namespace tavo {

int channelIndex(const std::string &id) {
    for (size_t i = 0; i < kChannelIds.size(); ++i)
        if (id == kChannelIds[i]) return static_cast<int>(i);
    return -1;
}

// Vertex indices are stored as given, so the caller checks them against points first.
uint32_t Mesh::addPolygon(uint32_t type, const std::string &surfaceTag, const std::vector<uint32_t> &verts) {
    int32_t tag = -1;
    if (!surfaceTag.empty()) {
        // Polygons of one surface tend to come in runs: try the last tag first.
        if (!polySurface.empty() && polySurface.back() >= 0 &&
            surfaceTags[polySurface.back()] == surfaceTag) {
            tag = polySurface.back();
        } else {
            for (size_t i = 0; i < surfaceTags.size() && tag < 0; ++i)
                if (surfaceTags[i] == surfaceTag) tag = static_cast<int32_t>(i);
            if (tag < 0) {
                // The new tag's index is the list's size before the push: with two tags held, the
                // third gets index 2.
                tag = static_cast<int32_t>(surfaceTags.size());
                surfaceTags.push_back(surfaceTag);
            }
        }
    }
    uint32_t index = static_cast<uint32_t>(polyType.size());
    polyType.push_back(type);
    polySurface.push_back(tag);
    polyVerts.insert(polyVerts.end(), verts.begin(), verts.end());
    // The end of this polygon is also the start of the next, so this push must follow the insert.
    // Starting from the initial 0, polygons of 4 and 3 vertices give 0, 4, 7.
    polyStart.push_back(static_cast<uint32_t>(polyVerts.size()));
    return index;
}

VertexMap *Mesh::findMap(int nameId) {
    for (VertexMap &map : vmaps)
        if (map.nameId == nameId) return &map;
    return nullptr;
}

const VertexMap *Mesh::findMap(int nameId) const {
    for (const VertexMap &map : vmaps)
        if (map.nameId == nameId) return &map;
    return nullptr;
}

// The reference points into vmaps, so adding another map may invalidate it. A map that already
// exists is returned as it is, without resizing to the mesh's present size.
VertexMap &Mesh::mapFor(int nameId, bool corners) {
    if (VertexMap *map = findMap(nameId)) return *map;
    VertexMap &map = vmaps.emplace_back();
    map.nameId = nameId;
    map.pointUv.resize(points.size() * 2);
    map.pointHas.resize(points.size());
    if (corners) {
        map.cornerUv.resize(polyVerts.size() * 2);
        map.cornerHas.resize(polyVerts.size());
    }
    // Zeroed on every core: the map of a big mesh is tens of megabytes.
    parallelFill(map.pointUv.data(), map.pointUv.size(), 0.0f);
    // Must be cleared, since the resize leaves the flags unset and a stray nonzero one would pass
    // for a value that was given.
    parallelFill(map.pointHas.data(), map.pointHas.size(), uint8_t(0));
    parallelFill(map.cornerUv.data(), map.cornerUv.size(), 0.0f);
    parallelFill(map.cornerHas.data(), map.cornerHas.size(), uint8_t(0));
    return map;
}

int Scene::addItem(ItemType type, const std::string &name) {
    int index = static_cast<int>(items.size());
    Item &item = items.emplace_back();
    item.type = type;
    item.name = name;
    if (type == ItemType::Object) item.fileKey = "#" + std::to_string(index) + " " + name;
    return index;
}

int Scene::addSurface(int object, const std::string &name) {
    int index = static_cast<int>(surfaces.size());
    Surface &surface = surfaces.emplace_back();
    surface.name = name;
    surface.object = object;
    // With an object index out of range the surface is still made, but no item lists it.
    if (object >= 0 && object < static_cast<int>(items.size())) items[object].surfaces.push_back(index);
    return index;
}

int Scene::channelTexture(int surface, int channel) {
    // Either index out of range throws std::out_of_range. The reference stays valid below because
    // only textures grows, not surfaces.
    int &texture = surfaces.at(surface).channels.at(channel);
    if (texture < 0) {
        texture = static_cast<int>(textures.size());
        textures.emplace_back();
    }
    return texture;
}

int Scene::addLayer(int texture, const Layer &layer) {
    int index = static_cast<int>(layers.size());
    // Looked up before the layer is appended, so a bad texture index throws without leaving a
    // layer that no texture holds.
    Texture &owner = textures.at(texture);
    Layer &added = layers.emplace_back(layer);
    added.texture = texture;
    added.position = static_cast<int>(owner.layers.size());
    owner.layers.push_back(index);
    return index;
}

int Scene::addImage(Image image) {
    images.push_back(std::move(image));
    return static_cast<int>(images.size()) - 1;
}

namespace {

// A size in memory for a message: whole KiB below a MiB, else MiB to a tenth.
std::string memoryText(size_t bytes) {
    constexpr size_t kib = size_t(1) << 10, mib = size_t(1) << 20;
    // Rounds up, so 1 byte shows as 1 KiB and 1025 bytes as 2 KiB.
    if (bytes < mib) return std::to_string((bytes + kib - 1) / kib) + " KiB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(mib));
    return text;
}

} // namespace

// The pointer leads into images, so a later addImage may invalidate it.
const Image *Scene::readyImage(int index) {
    if (index < 0 || size_t(index) >= images.size()) return nullptr;
    Image &image = images[size_t(index)];
    if (!image.pending()) return image.rgb.empty() ? nullptr : &image;
    const std::string &file = image.path.empty() ? image.name : image.path;
    constexpr size_t mib = size_t(1) << 20;
    // Clamped because a huge MiB count would wrap round in the multiplication and become a small
    // budget.
    const size_t budget = imageBudgetMiB > SIZE_MAX / mib ? SIZE_MAX : imageBudgetMiB * mib;
    // Compares with what is left instead of adding, so nothing overflows. With 2048 MiB allowed
    // and 2000 in use, an image of 48 MiB passes and a larger one does not; use beyond the budget
    // leaves 0.
    if (image.decodedBytes() > budget - std::min(budget, decodedImageBytes)) {
        modelWarning(file, "the image is " + std::to_string(image.width) + " x " +
                               std::to_string(image.height) + " and takes " +
                               memoryText(image.decodedBytes()) +
                               " decoded, more than is left of the scene's image budget of " +
                               std::to_string(imageBudgetMiB) + " MiB (" + memoryText(decodedImageBytes) +
                               " in use); its layers have no image; --image-budget MiB raises the budget");
        // Assigning a new vector releases the encoded bytes, where clear() would keep their
        // capacity.
        image.encoded = std::vector<uint8_t>();
        return nullptr;
    }
    std::string error;
    if (!decodePending(image, error)) {
        modelWarning(file, "the image cannot be decoded: " + error + "; its layers have no image");
        return nullptr;
    }
    // Charged only after a successful decode, so a failed image uses up none of the budget.
    decodedImageBytes += image.decodedBytes();
    return &image;
}

int Scene::vmapName(const std::string &name) {
    int found = findVmapName(name);
    if (found >= 0) return found;
    vmapNames.push_back(name);
    return static_cast<int>(vmapNames.size()) - 1;
}

int Scene::findVmapName(const std::string &name) const {
    for (size_t i = 0; i < vmapNames.size(); ++i)
        if (vmapNames[i] == name) return static_cast<int>(i);
    return -1;
}

int Scene::findSurface(int object, const std::string &name) const {
    if (object < 0 || object >= static_cast<int>(items.size())) return -1;
    for (int s : items[object].surfaces)
        if (surfaces[s].name == name) return s;
    return -1;
}

int Scene::findItem(const std::string &name) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) return static_cast<int>(i);
    return -1;
}

} // namespace tavo
