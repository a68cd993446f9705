// Welding: equal positions (bit for bit, with -0 taken as 0) give one point.
#include "modeldata/modeldata.h"

#include <algorithm>
#include <cstring>

#include "base/base.h"

namespace tavo {

PositionKey::PositionKey(float x, float y, float z) {
    // Adding 0.0f turns -0 into +0.
    const float p[3] = {x + 0.0f, y + 0.0f, z + 0.0f};
    std::memcpy(bits, p, sizeof bits);
}

uint32_t PositionKey::hash() const {
    uint64_t h = bits[0] * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) ^ (uint64_t(bits[1]) * 0xBF58476D1CE4E5B9ull);
    h ^= (h >> 31) ^ (uint64_t(bits[2]) * 0x94D049BB133111EBull);
    return uint32_t(h ^ (h >> 32));
}

PointWelder::Slot &PointWelder::slotFor(const PositionKey &key, uint32_t hash) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask)
        if (slots_[i].point == kFree || slots_[i].key == key) return slots_[i];
}

void PointWelder::grow() {
    rehash(std::max<size_t>(64, slots_.size() * 2));
}

void PointWelder::rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{PositionKey(0, 0, 0), kFree});
    for (const Slot &slot : old)
        if (slot.point != kFree) slotFor(slot.key, slot.key.hash()) = slot;
}

void PointWelder::indexNewPoints() {
    const size_t count = mesh_.points.size();
    size_t size = std::max<size_t>(64, slots_.size());
    while (size < 2 * (count + 1))
        size *= 2;
    if (size > slots_.size()) rehash(size);
    for (; used_ < count; ++used_) {
        const std::array<float, 3> &p = mesh_.points[used_];
        const PositionKey key(p[0], p[1], p[2]);
        slotFor(key, key.hash()) = {key, uint32_t(used_)};
    }
}

uint32_t PointWelder::point(float x, float y, float z) {
    if (used_ < mesh_.points.size()) indexNewPoints();
    if (2 * (used_ + 1) > slots_.size()) grow();
    const PositionKey key(x, y, z);
    Slot &slot = slotFor(key, key.hash());
    if (slot.point == kFree) {
        slot = {key, uint32_t(mesh_.points.size())};
        ++used_;
        mesh_.points.push_back({x + 0.0f, y + 0.0f, z + 0.0f});
    }
    return slot.point;
}

// The vertices are sorted into buckets by the top bits of their hashes, each
// bucket keeping the file's order (a count per piece and bucket, then each
// piece writes its vertices at their places). Every bucket is then grouped on
// its own in a small open-addressing table that stays in the core's cache;
// the buckets spread over every core.
UnsetArray<uint32_t> firstOfEachPosition(const float *positions, size_t vertices) {
    const size_t n = vertices;
    UnsetArray<uint32_t> first(n);
    UnsetArray<uint32_t> hashes(n);
    constexpr size_t kPiece = size_t(1) << 16;
    const size_t pieces = (n + kPiece - 1) / kPiece;
    // About two thousand vertices a bucket.
    unsigned bucketBits = 0;
    while (bucketBits < 12 && (n >> (bucketBits + 11)) > 0)
        ++bucketBits;
    const size_t buckets = size_t(1) << bucketBits;
    auto bucketOf = [bucketBits](uint32_t hash) { return bucketBits ? hash >> (32 - bucketBits) : 0u; };

    // counts[piece * buckets + bucket]: first the piece's vertices in the
    // bucket, then where they go in order.
    std::vector<uint32_t> counts(pieces * buckets, 0);
    parallelFor(pieces, 0, [&](size_t piece) {
        uint32_t *own = &counts[piece * buckets];
        for (size_t v = piece * kPiece; v < std::min(n, (piece + 1) * kPiece); ++v) {
            const uint32_t hash =
                PositionKey(positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]).hash();
            hashes[v] = hash;
            ++own[bucketOf(hash)];
        }
    });
    std::vector<uint32_t> bucketStart(buckets + 1, 0);
    uint32_t at = 0;
    for (size_t bucket = 0; bucket < buckets; ++bucket) {
        bucketStart[bucket] = at;
        for (size_t piece = 0; piece < pieces; ++piece) {
            const uint32_t count = counts[piece * buckets + bucket];
            counts[piece * buckets + bucket] = at;
            at += count;
        }
    }
    bucketStart[buckets] = at;
    UnsetArray<uint32_t> order(n);
    parallelFor(pieces, 0, [&](size_t piece) {
        uint32_t *next = &counts[piece * buckets];
        for (size_t v = piece * kPiece; v < std::min(n, (piece + 1) * kPiece); ++v)
            order[next[bucketOf(hashes[v])]++] = uint32_t(v);
    });

    // A few buckets per job, so that a job is not all start-up.
    constexpr size_t kBucketsPerJob = 16;
    constexpr ptrdiff_t kAhead = 16;
    parallelFor((buckets + kBucketsPerJob - 1) / kBucketsPerJob, 0, [&](size_t job) {
        struct Slot {
            PositionKey key;
            uint32_t vertex; // UINT32_MAX for free
        };
        std::vector<Slot> slots;
        for (size_t bucket = job * kBucketsPerJob; bucket < std::min(buckets, (job + 1) * kBucketsPerJob);
             ++bucket) {
            const uint32_t *begin = order.data() + bucketStart[bucket],
                           *end = order.data() + bucketStart[bucket + 1];
            if (begin == end) continue;
            // Room for every vertex of the bucket up to a point; beyond it the
            // table grows with what it holds (a bucket of many copies of one
            // position stays small).
            size_t size = 64;
            while (size < 2 * std::min<size_t>(size_t(end - begin) + 1, 8192))
                size *= 2;
            slots.assign(size, Slot{PositionKey(0, 0, 0), UINT32_MAX});
            size_t mask = size - 1, used = 0;
            auto place = [&](const PositionKey &key, uint32_t hash) -> Slot & {
                for (size_t i = hash & mask;; i = (i + 1) & mask)
                    if (slots[i].vertex == UINT32_MAX || slots[i].key == key) return slots[i];
            };
            for (const uint32_t *v = begin; v != end; ++v) {
                // The vertices of a bucket lie all over the arrays: what a
                // later one reads is asked for early.
                if (end - v > kAhead) {
                    __builtin_prefetch(&positions[size_t(v[kAhead]) * 3]);
                    __builtin_prefetch(&hashes[v[kAhead]]);
                    __builtin_prefetch(&first[v[kAhead]], 1);
                }
                if (2 * (used + 1) > slots.size()) {
                    std::vector<Slot> old = std::move(slots);
                    slots.assign(old.size() * 2, Slot{PositionKey(0, 0, 0), UINT32_MAX});
                    mask = slots.size() - 1;
                    for (const Slot &slot : old)
                        if (slot.vertex != UINT32_MAX) place(slot.key, hashes[slot.vertex]) = slot;
                }
                const PositionKey key(positions[size_t(*v) * 3], positions[size_t(*v) * 3 + 1],
                                      positions[size_t(*v) * 3 + 2]);
                Slot &slot = place(key, hashes[*v]);
                if (slot.vertex == UINT32_MAX) {
                    slot = {key, *v};
                    ++used;
                }
                first[*v] = slot.vertex;
            }
        }
    });
    return first;
}

void FirstUseNumbering::begin(size_t most) {
    seen_.resize(most + 1); // number writes one place past the last point
    numbered_ = 0;
}

void FirstUseNumbering::number(const uint32_t *first, const uint32_t *vertices, size_t count,
                               uint32_t *points) {
    uint32_t *const seen = seen_.data();
    uint32_t numbered = numbered_;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t group = first[vertices[i]];
        const uint32_t known = pointOf_[group];
        const bool fresh = known == kNone;
        seen[numbered] = group;
        const uint32_t point = fresh ? numbered : known;
        pointOf_[group] = point;
        points[i] = point;
        numbered += fresh;
    }
    numbered_ = numbered;
}

void FirstUseNumbering::makePoints(const float *positions, UnsetArray<std::array<float, 3>> &points) const {
    points.resize(numbered_);
    parallelPieces(points.size(), size_t(1) << 16, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float *p = &positions[size_t(seen_[i]) * 3];
            points[i] = {p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};
        }
    });
}

void FirstUseNumbering::end() {
    for (uint32_t i = 0; i < numbered_; ++i)
        pointOf_[seen_[i]] = kNone;
    numbered_ = 0;
}

} // namespace tavo
