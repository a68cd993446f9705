// PSD: the flattened composite that Photoshop keeps after the layers, its
// header and data checked here and its pixels decoded by stb_image
// (stb_formats.cpp). RGB files of 8 bits a channel, raw or run-length coded,
// and of 16 bits raw; the layers themselves are not read. The composite's
// colours are taken as stored, over white where it is transparent, as
// Photoshop flattens it.
#include "images/codec.h"

#include <algorithm>
#include <vector>

namespace tavo::codec {

namespace {

constexpr size_t kHeaderSize = 26;
constexpr uint16_t kRgbMode = 3;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

const char *modeName(uint16_t mode) {
    switch (mode) {
    case 0:
        return "bitmap";
    case 1:
        return "greyscale";
    case 2:
        return "indexed";
    case 4:
        return "CMYK";
    case 7:
        return "multichannel";
    case 8:
        return "duotone";
    case 9:
        return "Lab";
    default:
        return "unknown";
    }
}

struct PsdHeader {
    uint16_t version, channels;
    uint32_t height, width;
    uint16_t depth, mode;
};

// Why the header is not one of a PSD that is read, or null when it is.
std::string headerProblem(const PsdHeader &h) {
    if (h.version == 2) return "a large-document PSB file, which is not read; save it as PSD";
    if (h.version != 1) return "a PSD of version " + std::to_string(h.version) + ", which is not read";
    if (h.mode != kRgbMode)
        return std::string("a PSD in ") + modeName(h.mode) + " colour mode, which is not read; only RGB is";
    if (h.depth != 8 && h.depth != 16)
        return "a PSD of " + std::to_string(h.depth) + " bits a channel, which is not read; 8 and 16 are";
    if (h.channels < 3 || h.channels > 16)
        return "a PSD of " + std::to_string(h.channels) + " channels, which is not read; 3 to 16 are";
    return "";
}

// The offset just past the three length-prefixed sections after the
// header (colour-mode data, image resources, layers and masks), or 0 when
// one of them runs past the end.
size_t compositeOffset(const uint8_t *data, size_t size) {
    size_t at = kHeaderSize;
    for (int section = 0; section < 3; ++section) {
        if (size - at < 4) return 0;
        const uint32_t length = be32(data + at);
        at += 4;
        if (length > size - at) return 0;
        at += length;
    }
    return at;
}

// Whether count bytes of PackBits runs, from at on, lie within the file;
// sets at past them.
bool runsFitTheFile(const uint8_t *data, size_t size, size_t &at, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        if (at >= size) return false;
        const uint8_t n = data[at++];
        if (n == 128) continue;
        const size_t stored = n < 128 ? n + 1u : 1u;
        if (stored > size - at) return false;
        at += stored;
        done += n < 128 ? n + 1u : 257u - n;
    }
    return true;
}

// Whether the composite's data, of the channels that are decoded, lies
// within the file.
bool compositeFits(const uint8_t *data, size_t size, size_t at, const PsdHeader &h, bool runLength) {
    const uint64_t pixels = uint64_t(h.width) * h.height;
    const unsigned decoded = std::min<unsigned>(h.channels, 4);
    if (!runLength) return uint64_t(decoded) * pixels * (h.depth / 8u) <= size - at;
    const uint64_t counts = uint64_t(h.channels) * h.height * 2;
    if (counts > size - at) return false;
    at += size_t(counts);
    for (unsigned c = 0; c < decoded; ++c)
        if (!runsFitTheFile(data, size, at, pixels)) return false;
    return true;
}

} // namespace

bool decodePsd(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    if (size < kHeaderSize) {
        error = "the PSD file is truncated: it ends in its header";
        return false;
    }
    const PsdHeader h{be16(data + 4),  be16(data + 12), be32(data + 14),
                      be32(data + 18), be16(data + 22), be16(data + 24)};
    error = headerProblem(h);
    if (!error.empty()) return false;
    if (!sizeAllowed(h.width, h.height, error)) return false;
    const size_t at = compositeOffset(data, size);
    if (at == 0 || size - at < 2) {
        error = "the PSD file is truncated: it ends before its composite image";
        return false;
    }
    const uint16_t compression = be16(data + at);
    if (compression > 1 || (compression == 1 && h.depth == 16)) {
        error = compression > 1 ? "a PSD whose composite is compressed with ZIP, which is not read"
                                : "a 16-bit PSD whose composite is run-length coded, which is not read";
        return false;
    }
    if (!compositeFits(data, size, at + 2, h, compression == 1)) {
        error = "the PSD file is truncated: it ends in its composite image";
        return false;
    }
    if (headerOnly) return takeHeaderSize(out, h.width, h.height, error);
    if (h.channels == 3) return decodeThroughStb("PSD", data, size, h.width, h.height, false, out, error);
    // stb_image would take a fourth channel for alpha and take a white
    // matte out of the colours by it, where a transparent pixel's colour can
    // fall outside a byte. It is given the file as one of three channels:
    // the header's count changed and, for run-length coded data, the byte
    // counts of the other channels' rows left out.
    static const uint8_t threeChannels[2] = {0, 3};
    const size_t counts = at + 2;
    const size_t countBytes = size_t(h.height) * 2;
    std::vector<BytePiece> pieces = {{data, 12}, {threeChannels, 2}};
    if (compression == 1) {
        pieces.push_back({data + 14, counts + 3 * countBytes - 14});
        const size_t rest = counts + h.channels * countBytes;
        pieces.push_back({data + rest, size - rest});
    } else {
        pieces.push_back({data + 14, size - 14});
    }
    return decodeThroughStb("PSD", pieces, h.width, h.height, out, error);
}

} // namespace tavo::codec
