// The modeldata room: a model as its file has it (mesh objects, materials,
// their textures, the images they name), which every model reader (OBJ,
// glTF, the exchange formats) hands to the models room before it becomes
// items, surfaces and layers of the host's scene; and what the readers
// share: the most corners a model may have, and welding.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/base.h"

namespace tavo {

// The most polygon corners of all the meshes of one model file, by default
// and at most; the command line's --max-mesh-corners lowers it. A glTF
// file's accessors may hold four times as many elements in all.
inline constexpr size_t kMaxModelCorners = size_t(1) << 25;
void setMaxModelCorners(size_t corners);
size_t maxModelCorners();

// An image that a material's texture reads. Decoded only when a layer takes
// it, and then once.
struct ModelImage {
    std::string name;           // the host's image name: the file's base name
    std::string source;         // what the model names, for messages
    std::string path;           // the resolved file; "" when embedded or refused
    std::vector<uint8_t> bytes; // embedded encoded bytes
    std::string problem;        // why it cannot be had at all ("" when it can)
};

// One texture of a material: the channel it feeds (index into kChannelIds),
// the image (index into ModelData::images, or -1) and the UV set it reads
// (index into ModelData::uvSetNames).
struct ModelLayer {
    int channel = 0;
    int image = -1;
    int uvSet = 0;
};

struct ModelMaterial {
    std::string name;
    std::vector<ModelLayer> layers;
};

// Texture coordinates of one UV set, one pair per polygon corner (aligned
// with ModelMesh::polyVerts); has is 0 where the corner has none.
struct ModelUvSet {
    UnsetArray<float> uv; // a resize leaves the new elements unset
    UnsetArray<uint8_t> has;
};

// One mesh object: welded points and polygons with their corners' UVs.
struct ModelMesh {
    std::string name;
    UnsetArray<std::array<float, 3>> points; // a resize leaves the new points unset
    // Sized before they are filled: a resize leaves the new elements unset.
    UnsetArray<uint32_t> polyStart{0};
    UnsetArray<uint32_t> polyVerts;
    UnsetArray<int32_t> polyMaterial; // index into ModelData::materials, or -1
    std::vector<ModelUvSet> uvSets;   // indexed like ModelData::uvSetNames; may be shorter

    size_t cornerCount() const { return polyVerts.size(); }
    // Sets the UV of a corner already in polyVerts.
    void setCornerUv(size_t set, size_t corner, float u, float v);
};

struct ModelData {
    std::vector<std::string> uvSetNames;
    std::vector<ModelMaterial> materials; // in the file's order
    std::vector<ModelImage> images;
    std::vector<ModelMesh> meshes; // in the file's order; each has polygons
};

// A position as its bits, with -0 taken as 0: equal keys are one point.
struct PositionKey {
    uint32_t bits[3];

    PositionKey(float x, float y, float z);
    bool operator==(const PositionKey &o) const {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
    uint32_t hash() const;
};

// Positions with one value each, in a flat open-addressing table (linear
// probing, at most half full): the one table that every welder looks
// positions up in.
class PositionTable {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Empties the table, with room for keys keys before it grows.
    void reset(size_t keys);
    // Room for keys keys in all before it grows; what it holds stays.
    void reserve(size_t keys);
    // The value of key; value, which key keeps from now on, when key is new.
    // hash is key.hash().
    uint32_t firstValue(const PositionKey &key, uint32_t hash, uint32_t value) {
        if (2 * (used_ + 1) > slots_.size()) rehash(std::max<size_t>(kLeast, 2 * slots_.size()));
        Slot &slot = slotFor(key, hash);
        if (slot.value == kNone) {
            slot = {key, value};
            ++used_;
        }
        return slot.value;
    }

  private:
    struct Slot {
        PositionKey key;
        uint32_t value; // kNone for a free slot
    };
    static constexpr size_t kLeast = 64;

    Slot &slotFor(const PositionKey &key, uint32_t hash) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask)
            if (slots_[i].value == kNone || slots_[i].key == key) return slots_[i];
    }
    // The slots for keys keys: the least power of two at least twice one more.
    static size_t slotsFor(size_t keys);
    void rehash(size_t size);

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Welds points by position within one mesh: equal positions (bit for bit,
// with -0 taken as 0) give one point, numbered in the order they come.
class PointWelder {
  public:
    explicit PointWelder(ModelMesh &mesh) : mesh_(mesh) {}
    // Points appended to the mesh without the welder are taken into its table
    // by the next call.
    uint32_t point(float x, float y, float z);
    bool empty() const { return mesh_.points.empty(); }

  private:
    void indexNewPoints();

    ModelMesh &mesh_;
    PositionTable table_;
    size_t indexed_ = 0; // mesh_.points[0, indexed_) are in the table
};

// For each of the vertices (x, y, z each in positions), the first vertex
// with the same position as a PositionKey: the grouping of a whole array at
// once, on every core.
UnsetArray<uint32_t> firstOfEachPosition(const float *positions, size_t vertices);

// Numbers the positions of a mesh in the order its corners first use them,
// each position known by its group (the first vertex with that position, as
// firstOfEachPosition gives it). Without a branch on whether a position is
// new, which follows no pattern: every corner writes its group at the next
// place of a list, and only a new one moves the count on.
class FirstUseNumbering {
  public:
    explicit FirstUseNumbering(size_t groups) : pointOf_(groups, kNone) {}

    // Starts a mesh of at most most points.
    void begin(size_t most);
    // The corners' vertices in order: points[i] the point of vertices[i],
    // numbered when its group is new in the mesh.
    void number(const uint32_t *first, const uint32_t *vertices, size_t count, uint32_t *points);
    // The mesh's points: the position of each group numbered, in order (-0 as
    // 0), on every core.
    void makePoints(const float *positions, UnsetArray<std::array<float, 3>> &points) const;
    // Ends the mesh: its groups are numbered afresh in the next one.
    void end();

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> pointOf_; // per group: its point in the mesh, or kNone
    UnsetArray<uint32_t> seen_;     // the groups numbered, in order, and one place more
    uint32_t numbered_ = 0;
};

// Welds the points of meshes whose corners name vertices of one array of
// positions (an OBJ file's), one mesh at a time: equal positions give one
// point, numbered in the order of first use. The positions are grouped once
// for the whole array; a mesh numbers each group at its first corner, and
// its later corners take that point.
class MeshWelder {
  public:
    explicit MeshWelder(const UnsetArray<float> &positions)
        : positions_(positions), first_(firstOfEachPosition(positions.data(), positions.size() / 3)),
          numbering_(first_.size()) {}

    // A mesh of at most one point per position, and one per corner.
    void begin(ModelMesh &mesh, size_t corners) {
        mesh_ = &mesh;
        numbering_.begin(std::min(positions_.size() / 3, corners));
    }

    // The points of the vertices of count corners of the mesh, the next ones
    // in order, written to points.
    void weld(const uint32_t *vertices, size_t count, uint32_t *points) {
        numbering_.number(first_.data(), vertices, count, points);
    }

    // Ends the mesh with its points; the next one numbers its positions afresh.
    void end() {
        numbering_.makePoints(positions_.data(), mesh_->points);
        numbering_.end();
    }

  private:
    const UnsetArray<float> &positions_;
    UnsetArray<uint32_t> first_; // per vertex: the first vertex of its position
    FirstUseNumbering numbering_;
    ModelMesh *mesh_ = nullptr;
};

} // namespace tavo
