// The handle convention of the services: every handle is an index into a
// flat array plus one, so null is never a valid handle; a handle turns back
// into an index in O(1) and is checked against the array's size before use.
// Private to the services room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::services {

template <typename Handle> inline Handle toHandle(size_t index) {
    // A handle is an index that the module stores and hands back, never a
    // pointer it follows.
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(index) + 1); // NOLINT(performance-no-int-to-ptr)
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

} // namespace tavo::services
