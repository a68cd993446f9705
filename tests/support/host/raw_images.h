// Image files as their codec libraries store them, read without the host's
// decoders (which drop what lies beside the colour): for checking what a
// saver wrote besides the pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo::testing {

struct RawPng {
    int width = 0, height = 0, bitDepth = 0, colorType = -1;
    std::optional<std::array<uint16_t, 3>> transparent; // the tRNS colour of an RGB image
    std::vector<uint8_t> samples;                       // rows top first, as stored
};
// Throws std::runtime_error when libpng cannot read the file.
RawPng readRawPng(const std::string &path);

struct RawTiff {
    int width = 0, height = 0, samplesPerPixel = 0, bitsPerSample = 0;
    std::vector<uint16_t> extraSamples; // EXTRASAMPLE_ codes
    std::vector<uint8_t> samples;       // rows top first, contiguous
};
// Throws std::runtime_error when libtiff cannot read the file.
RawTiff readRawTiff(const std::string &path);

} // namespace tavo::testing
