// Image decoding: any bytes through the host's PNG, JPEG and TIFF decoders.
// A decoded image must be as large as it says and within the host's limits.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "images/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavo::Image image;
    std::string error;
    if (!tavo::decodeImage(data, size, image, error)) {
        if (error.empty()) plisk_fuzz::invariantBroken("a refused image without a reason");
        return 0;
    }
    if (!tavo::imageSizeAllowed(image.width, image.height))
        plisk_fuzz::invariantBroken("a decoded image beyond the size limits");
    if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
        plisk_fuzz::invariantBroken("decoded pixels do not match the image's size");
    return 0;
}
