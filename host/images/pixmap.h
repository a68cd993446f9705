// The images that ImageUtility makes (PixmapID): 8-bit RGB buffers, row 0 at
// the top, three bytes per pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tavo {

// Limits on what the host makes or reads, so that a hostile size is refused
// before anything is allocated.
inline constexpr int kMaxImageSide = 65535;
inline constexpr long long kMaxImagePixels = 1LL << 28; // 768 MiB of RGB

struct Pixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // width * height * 3 bytes

    uint8_t *at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t *at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Whether a width x height image is within the limits; 0 sides are allowed.
bool imageSizeAllowed(long long width, long long height);

// A new black image, or null when the size is negative, too large or cannot
// be allocated.
std::unique_ptr<Pixmap> makePixmap(int width, int height);

// Resamples src into a new width x height image with a separable
// Catmull-Rom cubic (B = 0, C = 1/2), widened by the scale factor when
// shrinking so that every source pixel contributes, and clamped at the edges.
// A resample to the source's own size copies every pixel unchanged. Null when
// the size is not allowed or the source has no pixels but the target has.
std::unique_ptr<Pixmap> resamplePixmap(const Pixmap &src, int width, int height);

} // namespace tavo
