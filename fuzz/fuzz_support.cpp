/*
 * Turns fuzzer bytes into floats, strings and scratch files, and checks the scenes that come out
 * of them. The reader's methods share one position that only moves forward, so the order of the
 * calls decides which bytes each value gets. The file helpers build their paths on a single folder
 * per process, created by the first call that needs it. Failed checks end in invariantBroken,
 * which aborts and so never returns to the caller.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "images/images.h"
#include "scene/scene.h"

namespace plisk_fuzz {

float ByteReader::rawFloat() {
    uint32_t bits = u32();
    float value;
    // Copying the bytes keeps the exact bit pattern and avoids reading an integer through a float
    // pointer, which the language does not allow.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float ByteReader::pickFloat(float low, float high) {
    // Ten of the 256 byte values pick a special case and the rest fall through to the scaled
    // value. Once the input is used up, byte() gives 0 and the result is NaN.
    uint8_t kind = byte();
    switch (kind) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return std::numeric_limits<float>::infinity();
    case 2:
        return -std::numeric_limits<float>::infinity();
    case 3:
        return 0.0f;
    case 4:
        return -0.0f;
    case 5:
        return low;
    case 6:
        return high;
    case 7:
        return 1e30f;
    case 8:
        return std::numeric_limits<float>::denorm_min();
    case 9:
        return 1.0f;
    default:
        break;
    }
    uint32_t fraction = u32();
    // Scales by 2 to the 32nd: with low = -1 and high = 1, a fraction of 2147483648 gives 0.
    // Rounding to float lets the largest fractions reach high itself.
    return low + (high - low) * static_cast<float>(fraction) / 4294967296.0f;
}

std::string ByteReader::text(size_t maxLength) {
    std::string out;
    while (!empty() && out.size() < maxLength) {
        uint8_t b = byte();
        if (b == 0) break;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::string ByteReader::rest() {
    std::string out(reinterpret_cast<const char *>(data_) + pos_,
                    reinterpret_cast<const char *>(data_) + size_);
    pos_ = size_;
    return out;
}

std::pair<std::string, std::string> splitAtZero(const uint8_t *data, size_t size) {
    const char *begin = reinterpret_cast<const char *>(data);
    const void *zero = std::memchr(data, 0, size);
    if (!zero) return {std::string(begin, size), std::string()};
    // The zero byte belongs to neither part, and later ones stay in the second: "ab", 0, "cd"
    // gives at = 2 and the parts "ab" and "cd".
    size_t at = static_cast<size_t>(static_cast<const uint8_t *>(zero) - data);
    return {std::string(begin, at), std::string(begin + at + 1, size - at - 1)};
}

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        // Memory-backed when the machine has it: the targets write a file
        // per input.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // The environment variable wins over both default folders.
        if (const char *tmp = std::getenv("PLISK_FUZZ_TMP")) base = tmp;
        std::string pattern = base + "/plisk-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
        // terminator.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) {
            std::perror("plisk fuzz: cannot make a scratch folder");
            std::abort();
        }
        path = name.data();
    }
    ~Scratch() {
        // The error_code overload reports failures without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string &scratchFolder() {
    // Built on the first call and destroyed at normal exit. An abort runs no destructors, so the
    // folder then stays behind.
    static Scratch scratch;
    return scratch.path;
}

std::string writeScratchFile(const std::string &name, const std::string &bytes) {
    std::string path = scratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void writeScratchPng(const std::string &name) {
    std::vector<uint8_t> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 5);
    std::string error;
    // Takes the first entry of the saver list, so the PNG writer has to stay at the front.
    if (!tavo::savers().front().write(scratchFolder() + "/" + name, 8, 8, rgb.data(), error))
        invariantBroken("cannot write the scratch image: " + error);
}

void checkSceneIndices(const tavo::Scene &scene) {
    auto inside = [](long index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; };
    for (int selected : scene.selection)
        if (!inside(selected, scene.items.size())) invariantBroken("selection outside the items");
    for (const tavo::Item &item : scene.items) {
        const tavo::Mesh &mesh = item.mesh;
        // Polygon p owns the vertices from polyStart[p] up to polyStart[p + 1], so there is one
        // start more than polygons: two quads give 0, 4, 8. The size test comes first and keeps
        // back() off an empty array.
        if (mesh.polyStart.size() != mesh.polyType.size() + 1 ||
            mesh.polyStart.back() != mesh.polyVerts.size())
            invariantBroken("polygon starts do not match the vertices");
        for (uint32_t v : mesh.polyVerts)
            if (v >= mesh.points.size()) invariantBroken("a polygon vertex outside the points");
        // A tag of -1 is accepted as no surface; other negative values are errors.
        for (int32_t s : mesh.polySurface)
            if (s != -1 && !inside(s, mesh.surfaceTags.size())) invariantBroken("a bad surface tag");
        for (int s : item.surfaces)
            if (!inside(s, scene.surfaces.size())) invariantBroken("an object surface outside the list");
    }
    for (const tavo::Layer &layer : scene.layers) {
        if (layer.image != -1 && !inside(layer.image, scene.images.size()))
            invariantBroken("a layer image outside the list");
        if (layer.uvMap != -1 && !inside(layer.uvMap, scene.vmapNames.size()))
            invariantBroken("a layer map outside the names");
    }
}

void invariantBroken(const std::string &what) {
    std::fprintf(stderr, "plisk fuzz: invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    // The abort signal is what makes the fuzzer record the current input as a crash.
    std::abort();
}

} // namespace plisk_fuzz
