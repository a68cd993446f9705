// What the fuzz targets share: a reader that turns the fuzzer's bytes into
// bounded values, and a private scratch folder for targets whose way in is
// a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tavo {
struct Scene;
}

namespace plisk_fuzz {

// Takes values from the front of the input; once it is used up every read
// gives 0 (or an empty string), so a short input is still a whole case.
class ByteReader {
  public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // A whole number in [0, count); 0 when count is 0.
    uint32_t below(uint32_t count) { return count == 0 ? 0 : u32() % count; }
    // A float whose bits come from the input: every value, NaN and the
    // infinities included.
    float rawFloat();
    // Mostly a value in [low, high], sometimes one of the values that break
    // arithmetic (NaN, infinities, 0, -0, the edges of the range, huge ones).
    float pickFloat(float low, float high);
    // Up to maxLength bytes, ended early by a zero byte (which is consumed).
    std::string text(size_t maxLength);
    // Everything not yet read.
    std::string rest();

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Splits the input at its first zero byte: the part before and the part
// after (empty when there is no zero byte). Used where one input holds two
// files, such as an OBJ and its MTL.
std::pair<std::string, std::string> splitAtZero(const uint8_t *data, size_t size);

// A folder of this process's own, made on first use and removed when the
// process ends.
const std::string &scratchFolder();

// Writes bytes to scratchFolder()/name, replacing what was there; returns
// the path.
std::string writeScratchFile(const std::string &name, const std::string &bytes);

// A small valid PNG (8 x 8, a gradient) at scratchFolder()/name, so that the
// images that a fuzzed model names can exist.
void writeScratchPng(const std::string &name);

// Stops the fuzzer unless every index the scene holds (selection, polygon
// vertices, surfaces, layer images and maps) is inside its array.
void checkSceneIndices(const tavo::Scene &scene);

// Stops the fuzzer with a message on standard error: an invariant of the
// target does not hold. Used in place of assert so that it holds in every
// build type.
[[noreturn]] void invariantBroken(const std::string &what);

} // namespace plisk_fuzz
