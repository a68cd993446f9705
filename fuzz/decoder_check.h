// What every single-format decoder's fuzz target checks: the header-only
// read and the whole decode of the same bytes agree, every refusal says why,
// and a decoded image is as large as it says and within the limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "images/codec.h"
#include "images/images.h"

namespace plisk_fuzz {

using Decoder = bool (*)(const uint8_t *, size_t, tavo::Image &, bool, std::string &);

// Limits that keep each input fast: a header that declares more is refused
// by the same gate as one beyond the built-in limits.
inline void lowerImageLimits() {
    static const bool lowered = [] {
        tavo::setImageLimits(4096, 1 << 22);
        return true;
    }();
    (void)lowered;
}

inline void checkDecoder(Decoder decode, const uint8_t *data, size_t size) {
    lowerImageLimits();
    tavo::Image header;
    std::string headerError;
    const bool headerRead = decode(data, size, header, true, headerError);
    if (!headerRead && headerError.empty()) invariantBroken("a header refused without a reason");
    if (headerRead && (!header.rgb.empty() || !tavo::imageSizeAllowed(header.width, header.height)))
        invariantBroken("a header-only read that decoded pixels or passed the limits");

    tavo::Image image;
    std::string error;
    if (!decode(data, size, image, false, error)) {
        if (error.empty()) invariantBroken("a refused image without a reason");
        return;
    }
    if (!headerRead) invariantBroken("an image that decodes, but whose header is refused: " + headerError);
    if (image.width != header.width || image.height != header.height)
        invariantBroken("an image that decodes to another size than its header gives");
    if (image.rgb.size() != image.decodedBytes())
        invariantBroken("decoded pixels do not match the image's size");
}

} // namespace plisk_fuzz
