// WebP through libwebp: lossy and lossless still images, decoded straight
// into the image's RGB. Animated files are refused.
#include "images/codec.h"

#include <webp/decode.h>

namespace tavo::codec {

namespace {

// Serves both the header read and the full decode; a status without its own text is reported by
// number.
std::string statusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory to decode the WebP image";
    case VP8_STATUS_INVALID_PARAM:
        return "the WebP decoder refused its parameters";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "the WebP data is corrupt";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "the WebP file uses a feature that is not read";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the WebP file is truncated";
    default:
        return "the WebP decoder failed (status " + std::to_string(int(status)) + ")";
    }
}

} // namespace

bool decodeWebp(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        error = "cannot start the WebP decoder";
        return false;
    }
    // Parses only the headers, so animation and size are judged before any pixel memory is taken.
    const VP8StatusCode features = WebPGetFeatures(data, size, &config.input);
    if (features != VP8_STATUS_OK) {
        error = statusText(features);
        return false;
    }
    if (config.input.has_animation) {
        error = "an animated WebP, which is not read; save one frame as a still image";
        return false;
    }
    const auto width = uint32_t(config.input.width), height = uint32_t(config.input.height);
    if (!sizeAllowed(width, height, error)) return false;
    // Damage in the pixel data goes unnoticed on this path, since nothing past the headers is
    // decoded.
    if (headerOnly) return takeHeaderSize(out, width, height, error);
    if (!allocateImage(out, width, height, error)) return false;
    // Alpha is left out: the colour samples are written as stored.
    config.output.colorspace = MODE_RGB;
    config.options.use_threads = 1; // lossy files filter on a second thread
    // Makes libwebp write into out.rgb, which must therefore keep its size and place until
    // WebPDecode returns; otherwise it would allocate a buffer of its own.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.rgb.data();
    // Rows are packed without padding: a width of 100 gives a stride of 300 bytes.
    config.output.u.RGBA.stride = int(width * 3);
    config.output.u.RGBA.size = out.rgb.size();
    const VP8StatusCode status = WebPDecode(data, size, &config);
    // Runs before the status check so that both outcomes pass through it; external memory such as
    // out.rgb is not freed.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        error = statusText(status);
        // A failed decode may have written some rows already, so the partial image is dropped.
        out = Image();
        return false;
    }
    return true;
}

} // namespace tavo::codec
