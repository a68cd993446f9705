// Welding: the grouping of a whole array of positions and the point welder,
// each against a serial map of the same rule.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "base/base.h"
#include "modeldata/modeldata.h"

using namespace tavo;

namespace {

std::array<uint32_t, 3> bitsOf(float x, float y, float z) {
    const PositionKey key(x, y, z);
    return {key.bits[0], key.bits[1], key.bits[2]};
}

} // namespace

// The grouping of a whole array, against a serial map of the same rule (bit
// for bit, -0 as 0, each vertex the first with its position), on an array of
// several pieces and hundreds of buckets: copies far from their first,
// zeros of both signs, NaNs of two payloads, a long run of one position, and
// ten thousand positions of one bucket, more than its table starts with.
TEST(Positions, EachVertexFindsTheFirstOfItsPositionAcrossPiecesAndBuckets) {
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    auto real = [&next] { return float(next() >> 8) / float(1 << 20) - 8.0f; };
    auto nanWith = [](uint32_t payload) {
        const uint32_t bits = 0x7fc00000u | payload;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    };
    std::vector<std::array<float, 3>> v;
    // One bucket's worth: the top bits of the hash that pick the bucket of a
    // 300000-vertex array (256 buckets) all zero.
    while (v.size() < 10000) {
        const std::array<float, 3> p{real(), real(), real()};
        if ((PositionKey(p[0], p[1], p[2]).hash() >> 24) == 0) v.push_back(p);
    }
    v.push_back({0.0f, 0.0f, 0.0f});
    v.push_back({-0.0f, 0.0f, -0.0f});
    v.push_back({nanWith(1), 1.0f, 2.0f});
    v.push_back({nanWith(2), 1.0f, 2.0f});
    for (int i = 0; i < 20000; ++i)
        v.push_back({3.0f, 4.0f, 5.0f});
    while (v.size() < 300000) {
        const uint32_t pick = next();
        if (pick % 3 == 0)
            v.push_back(v[size_t(pick >> 4) % v.size()]); // a copy of an earlier one
        else if (pick % 3 == 1)
            v.push_back({-v.back()[0], v.back()[1], -0.0f});
        else
            v.push_back({real(), real(), real()});
    }
    std::vector<float> flat;
    for (const auto &p : v)
        flat.insert(flat.end(), p.begin(), p.end());

    const UnsetArray<uint32_t> first = firstOfEachPosition(flat.data(), v.size());
    ASSERT_EQ(first.size(), v.size());
    std::map<std::array<uint32_t, 3>, uint32_t> seen;
    for (size_t i = 0; i < v.size(); ++i) {
        const PositionKey key(v[i][0], v[i][1], v[i][2]);
        const std::array<uint32_t, 3> bits{key.bits[0], key.bits[1], key.bits[2]};
        const uint32_t expected = seen.emplace(bits, uint32_t(i)).first->second;
        ASSERT_EQ(first[i], expected) << "vertex " << i;
    }
    EXPECT_EQ(first[10001], 10000u) << "-0 is 0";
    EXPECT_EQ(first[10003], 10003u) << "NaNs of other payloads are other positions";
    EXPECT_TRUE(firstOfEachPosition(nullptr, 0).empty());
}

// The point welder against a serial map: positions numbered in the order
// they come, -0 as 0 in the points it adds, and points that the mesh got
// without it (as a glTF primitive's are) taken into its table at its next
// call, before and after its table has grown many times.
TEST(Positions, ThePointWelderNumbersNewPositionsInOrderAndTakesInAppendedPoints) {
    ModelMesh mesh;
    std::map<std::array<uint32_t, 3>, uint32_t> seen;
    auto append = [&](float x, float y, float z) {
        seen.emplace(bitsOf(x, y, z), uint32_t(mesh.points.size()));
        mesh.points.push_back({x, y, z});
    };
    append(1.0f, 2.0f, 3.0f);
    append(0.0f, 0.0f, 0.0f);
    PointWelder welder(mesh);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 6000; ++i) {
            const uint32_t pick = next();
            // About three thousand positions, some of either zero's sign.
            const float x = float((pick >> 8) % 3000), y = (pick & 1) ? -0.0f : 0.0f;
            const auto expected = seen.emplace(bitsOf(x, y, 0.0f), uint32_t(mesh.points.size()));
            ASSERT_EQ(welder.point(x, y, -0.0f), expected.first->second) << "round " << round << ", " << i;
            if (expected.second) {
                EXPECT_FALSE(std::signbit(mesh.points.back()[1])) << "-0 is stored as 0";
                EXPECT_FALSE(std::signbit(mesh.points.back()[2])) << "-0 is stored as 0";
            }
        }
        for (int k = 0; k < 100; ++k)
            append(1e6f + float(round * 100 + k), 1.0f, 1.0f);
    }
    EXPECT_EQ(mesh.points.size(), seen.size());
    EXPECT_EQ(welder.point(1e6f + 50.0f, 1.0f, 1.0f), seen.at(bitsOf(1e6f + 50.0f, 1.0f, 1.0f)));
    EXPECT_EQ(welder.point(1.0f, 2.0f, 3.0f), 0u);
    EXPECT_EQ(welder.point(-0.0f, -0.0f, 0.0f), 1u);
}
