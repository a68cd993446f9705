// "Surface Functions 2".
#include <cstring>

#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

// The first object item whose file key equals the name answers; items of other types are passed
// over. The list belongs to the host state. An object without surfaces gets a list holding just
// the ending null, while an unknown name gets null.
static const SurfaceID *surfacesOfObject(const char *objectFileName) {
    if (!objectFileName) return nullptr;
    HostState &host = currentHost();
    const std::vector<Item> &items = host.scene.items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].type != ItemType::Object || items[i].fileKey != objectFileName) continue;
        try {
            std::vector<SurfaceID> fresh;
            for (int s : items[i].surfaces)
                fresh.push_back(toHandle<SurfaceID>(static_cast<size_t>(s)));
            fresh.push_back(nullptr);
            if (host.surfaceLists.size() < items.size()) host.surfaceLists.resize(items.size());
            // Assigning only on a difference keeps the buffer, and so the pointer given out
            // earlier, while the object's surfaces are the same. The resize above moves the inner
            // vectors, which keeps their buffers as well.
            if (host.surfaceLists[i] != fresh) host.surfaceLists[i] = std::move(fresh);
            return host.surfaceLists[i].data();
        } catch (...) { // module code is on the stack
            return nullptr;
        }
    }
    return nullptr;
}

static const Surface *findSurface(SurfaceID handle) {
    return elementOf(currentHost().scene.surfaces, handle);
}

static const char *surfaceName(SurfaceID handle) {
    const Surface *surface = findSurface(handle);
    return surface ? surface->name.c_str() : nullptr;
}

static TextureID channelTexture(SurfaceID handle, const char *channel) {
    const Surface *surface = findSurface(handle);
    if (!surface || !channel) return nullptr;
    // The place of the channel's name in kChannelIds is also its index into the surface's
    // channels, so the two must keep the same order. A negative entry there means the channel has
    // no texture.
    for (size_t c = 0; c < kChannelIds.size(); ++c) {
        if (std::strcmp(kChannelIds[c], channel) != 0) continue;
        int texture = surface->channels[c];
        return texture >= 0 ? toHandle<TextureID>(static_cast<size_t>(texture)) : nullptr;
    }
    return nullptr;
}

static const TavoSurfaceFunctions surfaceTable = {surfacesOfObject, surfaceName, channelTexture};

const TavoSurfaceFunctions *surfaceFunctions() {
    return &surfaceTable;
}

} // namespace tavo::services
