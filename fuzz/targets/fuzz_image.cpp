// Image decoding: any bytes through the host's PNG, JPEG and TIFF decoders.
// A decoded image must be as large as it says and within the host's limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "images/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The header as a scene reads it at load, then the pixels at first use:
    // a header that passes either decodes to its size or fails with a reason.
    tavo::Image pending;
    std::string headerError;
    bool headerRead = tavo::readImageHeader(data, size, pending, headerError);
    if (headerRead) {
        pending.encoded.assign(data, data + size);
        std::string decodeError;
        if (tavo::decodePending(pending, decodeError)) {
            if (pending.rgb.size() != pending.decodedBytes())
                plisk_fuzz::invariantBroken("decoded pixels do not match the header's size");
        } else if (decodeError.empty()) {
            plisk_fuzz::invariantBroken("an image that failed to decode without a reason");
        }
    }

    tavo::Image image;
    std::string error;
    if (!tavo::decodeImage(data, size, image, error)) {
        if (error.empty()) plisk_fuzz::invariantBroken("a refused image without a reason");
        return 0;
    }
    if (!headerRead)
        plisk_fuzz::invariantBroken("an image that decodes, but whose header is refused: " + headerError);
    if (!tavo::imageSizeAllowed(image.width, image.height))
        plisk_fuzz::invariantBroken("a decoded image beyond the size limits");
    if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
        plisk_fuzz::invariantBroken("decoded pixels do not match the image's size");
    return 0;
}
