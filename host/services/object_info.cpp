// "Tavo Object Info 4": an object's file key and its mesh view.
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

static Item *findObject(ItemID handle) {
    Item *item = elementOf(currentHost().scene.items, handle);
    return item && item->type == ItemType::Object ? item : nullptr;
}

static const char *objectFileName(ItemID handle) {
    const Item *item = findObject(handle);
    return item ? item->fileKey.c_str() : nullptr;
}

// The scene has no deformation, so the frozen mesh is the mesh itself. The
// object keeps one view; asking again returns it, pointed at the mesh as the
// scene holds it now and with the map selection it had.
static MeshView *objectMesh(ItemID handle, int) {
    Item *item = findObject(handle);
    if (!item) return nullptr;
    HostState &host = currentHost();
    size_t index = toIndex(handle);
    try {
        if (host.meshViews.size() < host.scene.items.size()) host.meshViews.resize(host.scene.items.size());
        std::unique_ptr<MeshViewState> &state = host.meshViews[index];
        if (!state) {
            state = std::make_unique<MeshViewState>();
            bindMeshView(state->view);
            state->view.priv = state.get();
            state->object = static_cast<int>(index);
        }
        state->mesh = &item->mesh;
        state->selected = state->selectedName >= 0 ? item->mesh.findMap(state->selectedName) : nullptr;
        state->refresh();
        return &state->view;
    } catch (...) { // module code is on the stack
        return nullptr;
    }
}

static const TavoObjectInfo objectTable = {objectFileName, objectMesh};

const TavoObjectInfo *objectInfo() {
    return &objectTable;
}

} // namespace tavo::services
