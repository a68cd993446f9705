// Any bytes through the OpenEXR decoder (the OpenEXR Core library) that the
// child tavo-decode runs, in this process, as checkDecoder says.
#include <cstddef>
#include <cstdint>

#include "decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    plisk_fuzz::checkDecoder(tavo::codec::decodeExr, data, size);
    return 0;
}
