// BMP, PSD and TGA pixels through stb_image, compiled here with those three
// decoders alone, no file access of its own and the host's largest side as
// its own limit. Each format's file checks its header, its size against the
// limits and that its data lies within the file before stb_image sees it:
// stb_image reads zeros past the end of its data rather than failing.
#include "images/codec.h"

#include <algorithm>
#include <climits>
#include <cstring>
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

namespace {

// The pieces of a file as one stream, for stb_image's callbacks.
struct PieceStream {
    const std::vector<BytePiece> *pieces;
    size_t piece = 0, at = 0; // the next byte: at in pieces[piece]

    void settle() {
        while (piece < pieces->size() && at >= (*pieces)[piece].size) {
            at -= (*pieces)[piece].size;
            ++piece;
        }
    }
};

int pieceRead(void *user, char *buffer, int size) {
    auto *stream = static_cast<PieceStream *>(user);
    int done = 0;
    stream->settle();
    while (done < size && stream->piece < stream->pieces->size()) {
        const BytePiece &p = (*stream->pieces)[stream->piece];
        const size_t n = std::min(size_t(size - done), p.size - stream->at);
        std::memcpy(buffer + done, p.data + stream->at, n);
        done += int(n);
        stream->at += n;
        stream->settle();
    }
    return done;
}

// stb_image skips only forward through callbacks.
void pieceSkip(void *user, int n) {
    auto *stream = static_cast<PieceStream *>(user);
    if (n <= 0) return;
    stream->at += size_t(n);
    stream->settle();
}

int pieceEnd(void *user) {
    auto *stream = static_cast<PieceStream *>(user);
    stream->settle();
    return stream->piece >= stream->pieces->size() ? 1 : 0;
}

// Takes what stb_image decoded into out, which already has the image's size.
bool takeDecoded(const char *format, const StbPixels &decoded, int w, int h, int channels, bool mirrored,
                 Image &out, std::string &error) {
    if (!decoded.pixels) {
        const char *reason = stbi_failure_reason();
        error = std::string("the ") + format + " decoder refused the file: " + (reason ? reason : "error");
        out = Image();
        return false;
    }
    if (w != out.width || h != out.height || channels < 1 || channels > 4) {
        error = std::string("the ") + format + " decoder gave another size than the header";
        out = Image();
        return false;
    }
    const auto rowPixels = size_t(w);
    for (size_t y = 0; y < size_t(h); ++y) {
        const stbi_uc *row = decoded.pixels + y * rowPixels * size_t(channels);
        uint8_t *target = out.rgb.data() + y * rowPixels * 3;
        for (size_t x = 0; x < rowPixels; ++x) {
            const size_t from = mirrored ? rowPixels - 1 - x : x;
            toRgb(row + from * size_t(channels), channels, target + x * 3);
        }
    }
    return true;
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
    return takeDecoded(format, decoded, w, h, channels, mirrored, out, error);
}

bool decodeThroughStb(const char *format, const std::vector<BytePiece> &pieces, uint32_t width,
                      uint32_t height, Image &out, std::string &error) {
    if (!allocateImage(out, width, height, error)) return false;
    PieceStream stream{&pieces};
    const stbi_io_callbacks callbacks{pieceRead, pieceSkip, pieceEnd};
    int w = 0, h = 0, channels = 0;
    StbPixels decoded;
    decoded.pixels = stbi_load_from_callbacks(&callbacks, &stream, &w, &h, &channels, 0);
    return takeDecoded(format, decoded, w, h, channels, false, out, error);
}

} // namespace tavo::codec
