// Any bytes through the WebP (libwebp) decoder alone, as checkDecoder says.
#include <cstddef>
#include <cstdint>

#include "decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    plisk_fuzz::checkDecoder(tavo::codec::decodeWebp, data, size);
    return 0;
}
