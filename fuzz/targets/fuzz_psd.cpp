// Any bytes through the PSD (the composite's checks and the pixels through stb_image) decoder alone, as
// checkDecoder says.
#include <cstddef>
#include <cstdint>

#include "decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    plisk_fuzz::checkDecoder(tavo::codec::decodePsd, data, size);
    return 0;
}
