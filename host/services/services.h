// The host's service tables and the handle convention they share.
//
// Every handle is an index into a flat array plus one, so null is never a
// valid handle; a handle turns back into an index in O(1) and is checked
// against the array's size before use. Unknown handles get the null or zero
// answer that sdk/ states, never a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavo.h"

namespace tavo::services {

template <typename Handle> inline Handle toHandle(size_t index) {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(index) + 1);
}

// The index of a handle; null gives SIZE_MAX, which no array size passes.
template <typename Handle> inline size_t toIndex(Handle handle) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(handle)) - 1;
}

// The element of a flat array that a handle names, or null.
template <typename T, typename Handle> inline T *elementOf(std::vector<T> &array, Handle handle) {
    size_t index = toIndex(handle);
    return index < array.size() ? &array[index] : nullptr;
}
template <typename T, typename Handle> inline const T *elementOf(const std::vector<T> &array, Handle handle) {
    size_t index = toIndex(handle);
    return index < array.size() ? &array[index] : nullptr;
}

// The tables GlobalLookup answers with. interfaceInfo() also brings its
// selectedItems up to date with the current scene's selection.
const TavoInterfaceInfo *interfaceInfo();
const TavoItemInfo *itemInfo();
const TavoObjectInfo *objectInfo();
const TavoSurfaceFunctions *surfaceFunctions();
const TavoTextureFunctions *textureFunctions();
const TavoImageList *imageList();
const TavoImageUtility *imageUtility();
const TavoInfoMessages *infoMessages();

// Fills the operations of a mesh view; priv is the caller's.
void bindMeshView(MeshView &view);

} // namespace tavo::services
