// BMP, PSD and TGA pixels through stb_image, compiled here with those three
// decoders alone, no file access of its own and the host's largest side as
// its own limit. Each format's file checks its header, its size against the
// limits and that its data lies within the file before stb_image sees it:
// stb_image reads zeros past the end of its data rather than failing.
#include "images/codec.h"

#include <climits>
#include <new>

#include "base/base.h"

#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 65535
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#pragma clang diagnostic ignored "-Wshadow"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#endif
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif

namespace tavo::codec {

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide, "stb_image's own limit is the host's largest side");

namespace {

struct StbPixels {
    stbi_uc *pixels = nullptr;
    ~StbPixels() { stbi_image_free(pixels); }
    StbPixels() = default;
    StbPixels(const StbPixels &) = delete;
    StbPixels &operator=(const StbPixels &) = delete;
};

// One pixel of channels samples (grey, grey and alpha, RGB or RGBA) as RGB.
void toRgb(const stbi_uc *in, int channels, uint8_t *out) {
    if (channels < 3) {
        out[0] = out[1] = out[2] = in[0];
        return;
    }
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

} // namespace

bool decodeThroughStb(const char *format, const uint8_t *data, size_t size, uint32_t width, uint32_t height,
                      bool mirrored, Image &out, std::string &error) {
    if (size > size_t(INT_MAX)) {
        error = std::string("the ") + format + " file is larger than 2 GiB";
        return false;
    }
    if (!allocateImage(out, width, height, error)) return false;
    int w = 0, h = 0, channels = 0;
    StbPixels decoded;
    // The native channels, so that no second copy of the image is made
    // before the one into out.
    decoded.pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 0);
    if (!decoded.pixels) {
        const char *reason = stbi_failure_reason();
        error = std::string("the ") + format + " decoder refused the file: " + (reason ? reason : "error");
        out = Image();
        return false;
    }
    if (uint32_t(w) != width || uint32_t(h) != height || channels < 1 || channels > 4) {
        error = std::string("the ") + format + " decoder gave another size than the header";
        out = Image();
        return false;
    }
    const size_t rowPixels = width;
    for (size_t y = 0; y < height; ++y) {
        const stbi_uc *row = decoded.pixels + y * rowPixels * size_t(channels);
        uint8_t *target = out.rgb.data() + y * rowPixels * 3;
        for (size_t x = 0; x < rowPixels; ++x) {
            const size_t from = mirrored ? rowPixels - 1 - x : x;
            toRgb(row + from * size_t(channels), channels, target + x * 3);
        }
    }
    return true;
}

} // namespace tavo::codec
