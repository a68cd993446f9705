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
    tavo::Image probed;
    std::string probeError;
    bool headerRead = tavo::probeImage(std::vector<uint8_t>(data, data + size), probed, probeError);
    if (headerRead && !tavo::decodePixels(probed) && probed.problem.empty())
        plisk_fuzz::invariantBroken("an image that failed to decode without a reason");
    if (headerRead && probed.problem.empty() &&
        probed.rgb.size() != static_cast<size_t>(probed.width) * probed.height * 3)
        plisk_fuzz::invariantBroken("decoded pixels do not match the header's size");

    tavo::Image image;
    std::string error;
    if (!tavo::decodeImage(data, size, image, error)) {
        if (error.empty()) plisk_fuzz::invariantBroken("a refused image without a reason");
        return 0;
    }
    if (!headerRead)
        plisk_fuzz::invariantBroken("an image that decodes, but whose header is refused: " + probeError);
    if (!tavo::imageSizeAllowed(image.width, image.height))
        plisk_fuzz::invariantBroken("a decoded image beyond the size limits");
    if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
        plisk_fuzz::invariantBroken("decoded pixels do not match the image's size");
    return 0;
}
