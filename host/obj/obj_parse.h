// The line parser of the OBJ reader: an OBJ file's text as flat arrays, parsed
// in parallel over chunks of whole lines. It knows nothing of material
// libraries or meshes; obj_reader.cpp turns what it finds into a model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modeldata/modeldata.h"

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

struct ObjText {
    UnsetArray<float> positions; // three per 'v'
    UnsetArray<float> texcoords; // two per 'vt'
    // Faces of three corners or more, flat: face f has the corners
    // faceStart[f] .. faceStart[f + 1]. Corner indices are 0-based and
    // resolved (relative ones counted back), not yet checked against the
    // counts: a face may name a vertex that the file never defines.
    UnsetArray<uint32_t> faceStart{0};
    UnsetArray<uint32_t> cornerVertex;
    UnsetArray<uint32_t> cornerTexcoord;  // kObjNoTexcoord for none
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
