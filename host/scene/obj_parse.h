// The line parser of the OBJ reader: an OBJ file's text as flat arrays, parsed
// in parallel over chunks of whole lines. It knows nothing of material
// libraries or meshes; obj_reader.cpp turns what it finds into a model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavo {

// A statement that changes what the faces after it belong to, with the
// number of faces stored before it.
struct ObjStatement {
    enum Kind : uint8_t { UseMaterial, Group, Object, MaterialLibrary };
    Kind kind;
    uint32_t facesBefore;
    // usemtl, o and mtllib: the rest of the line after the keyword and one
    // blank, as written; g: the names after the keyword, one blank between.
    std::string text;
};

inline constexpr uint32_t kObjNoTexcoord = UINT32_MAX;

// The allocator of the parser's arrays: a resize leaves the new numbers
// unset, since the filling pass writes every element that the counting pass
// counted, and zeroing tens of megabytes first would cost as much again.
template <typename T> struct UnsetAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UnsetAllocator<U>; };
    UnsetAllocator() = default;
    template <typename U> UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
    template <typename U> void construct(U *p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T> using ParsedArray = std::vector<T, UnsetAllocator<T>>;

struct ObjText {
    ParsedArray<float> positions; // three per 'v'
    ParsedArray<float> texcoords; // two per 'vt'
    // Faces of three corners or more, flat: face f has the corners
    // faceStart[f] .. faceStart[f + 1]. Corner indices are 0-based and
    // resolved (relative ones counted back), not yet checked against the
    // counts: a face may name a vertex that the file never defines.
    ParsedArray<uint32_t> faceStart{0};
    ParsedArray<uint32_t> cornerVertex;
    ParsedArray<uint32_t> cornerTexcoord; // kObjNoTexcoord for none
    std::vector<ObjStatement> statements; // in file order
    size_t shortFaces = 0;                // faces of one or two corners, not stored
    // The first fault in the file, "" when there is none. Faults found while
    // a face is read (an index of 0, beyond 32 bits, or reaching before the
    // first element) come before a face that names an element the file does
    // not define.
    std::string error;
};

// Parses OBJ text. A UTF-8 byte-order mark is skipped; UTF-16 text is refused
// in error. Uses up to threads threads (0: one per core), each on a chunk of
// at least minChunkBytes; the result does not depend on either. Never throws
// but for std::bad_alloc.
ObjText parseObjText(const char *data, size_t size, unsigned threads = 0,
                     size_t minChunkBytes = size_t(1) << 20);

} // namespace tavo
