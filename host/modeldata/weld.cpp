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

size_t PositionTable::slotsFor(size_t keys) {
    size_t size = kLeast;
    while (size < 2 * (keys + 1))
        size *= 2;
    return size;
}

void PositionTable::reset(size_t keys) {
    slots_.assign(slotsFor(keys), Slot{PositionKey(0, 0, 0), kNone});
    used_ = 0;
}

void PositionTable::reserve(size_t keys) {
    const size_t size = slotsFor(keys);
    if (size > slots_.size()) rehash(size);
}

void PositionTable::rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{PositionKey(0, 0, 0), kNone});
    for (const Slot &slot : old)
        if (slot.value != kNone) slotFor(slot.key, slot.key.hash()) = slot;
}

void PointWelder::indexNewPoints() {
    const size_t count = mesh_.points.size();
    table_.reserve(count);
    for (; indexed_ < count; ++indexed_) {
        const std::array<float, 3> &p = mesh_.points[indexed_];
        const PositionKey key(p[0], p[1], p[2]);
        table_.firstValue(key, key.hash(), uint32_t(indexed_));
    }
}

uint32_t PointWelder::point(float x, float y, float z) {
    if (indexed_ < mesh_.points.size()) indexNewPoints();
    const PositionKey key(x, y, z);
    const uint32_t next = uint32_t(mesh_.points.size());
    const uint32_t point = table_.firstValue(key, key.hash(), next);
    if (point == next) {
        ++indexed_;
        mesh_.points.push_back({x + 0.0f, y + 0.0f, z + 0.0f});
    }
    return point;
}

namespace {

constexpr size_t kPiece = size_t(1) << 16;

// The vertices of an array sorted into buckets by the top bits of their
// hashes, each bucket keeping the array's order.
struct Buckets {
    unsigned bits = 0;
    UnsetArray<uint32_t> hashes; // per vertex
    UnsetArray<uint32_t> order;  // the vertices, bucket by bucket
    std::vector<uint32_t> start; // bucket b: order[start[b], start[b + 1])

    size_t count() const { return size_t(1) << bits; }
    uint32_t of(uint32_t hash) const { return bits ? hash >> (32 - bits) : 0u; }
};

// A count per piece and bucket, then each piece writes its vertices at their
// places, on every core.
Buckets bucketsOf(const float *positions, size_t n) {
    Buckets b;
    b.hashes.resize(n);
    const size_t pieces = (n + kPiece - 1) / kPiece;
    // About two thousand vertices a bucket.
    while (b.bits < 12 && (n >> (b.bits + 11)) > 0)
        ++b.bits;
    const size_t buckets = b.count();

    // counts[piece * buckets + bucket]: first the piece's vertices in the
    // bucket, then where they go in order.
    std::vector<uint32_t> counts(pieces * buckets, 0);
    parallelFor(pieces, 0, [&](size_t piece) {
        uint32_t *own = &counts[piece * buckets];
        for (size_t v = piece * kPiece; v < std::min(n, (piece + 1) * kPiece); ++v) {
            const uint32_t hash =
                PositionKey(positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]).hash();
            b.hashes[v] = hash;
            ++own[b.of(hash)];
        }
    });
    b.start.assign(buckets + 1, 0);
    uint32_t at = 0;
    for (size_t bucket = 0; bucket < buckets; ++bucket) {
        b.start[bucket] = at;
        for (size_t piece = 0; piece < pieces; ++piece) {
            const uint32_t count = counts[piece * buckets + bucket];
            counts[piece * buckets + bucket] = at;
            at += count;
        }
    }
    b.start[buckets] = at;
    b.order.resize(n);
    parallelFor(pieces, 0, [&](size_t piece) {
        uint32_t *next = &counts[piece * buckets];
        for (size_t v = piece * kPiece; v < std::min(n, (piece + 1) * kPiece); ++v)
            b.order[next[b.of(b.hashes[v])]++] = uint32_t(v);
    });
    return b;
}

// Groups the vertices of one bucket in table: first[v] the first vertex of
// the bucket with v's position.
void groupBucket(const float *positions, const Buckets &b, size_t bucket, PositionTable &table,
                 uint32_t *first) {
    constexpr ptrdiff_t kAhead = 16;
    const uint32_t *begin = b.order.data() + b.start[bucket], *end = b.order.data() + b.start[bucket + 1];
    if (begin == end) return;
    // Room for every vertex of the bucket up to a point; beyond it the table
    // grows with what it holds (a bucket of many copies of one position stays
    // small).
    table.reset(std::min<size_t>(size_t(end - begin), 8191));
    const uint32_t *hashes = b.hashes.data();
    for (const uint32_t *v = begin; v != end; ++v) {
        // The vertices of a bucket lie all over the arrays: what a later one
        // reads is asked for early.
        if (end - v > kAhead) {
            __builtin_prefetch(&positions[size_t(v[kAhead]) * 3]);
            __builtin_prefetch(&hashes[v[kAhead]]);
            __builtin_prefetch(&first[v[kAhead]], 1);
        }
        const float *p = &positions[size_t(*v) * 3];
        first[*v] = table.firstValue(PositionKey(p[0], p[1], p[2]), hashes[*v], *v);
    }
}

} // namespace

// The vertices are sorted into buckets by the top bits of their hashes, each
// bucket keeping the file's order. Every bucket is then grouped on its own in
// a small table that stays in the core's cache; the buckets spread over
// every core.
UnsetArray<uint32_t> firstOfEachPosition(const float *positions, size_t vertices) {
    UnsetArray<uint32_t> first(vertices);
    const Buckets buckets = bucketsOf(positions, vertices);
    // A few buckets per job, so that a job is not all start-up.
    constexpr size_t kBucketsPerJob = 16;
    parallelFor((buckets.count() + kBucketsPerJob - 1) / kBucketsPerJob, 0, [&](size_t job) {
        PositionTable table;
        for (size_t bucket = job * kBucketsPerJob;
             bucket < std::min(buckets.count(), (job + 1) * kBucketsPerJob); ++bucket)
            groupBucket(positions, buckets, bucket, table, first.data());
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
