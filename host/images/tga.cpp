// TGA: the header and the data checked here, the pixels decoded by
// stb_image (stb_formats.cpp). Uncompressed and run-length coded;
// colour-mapped (8 or 16-bit indices into 15, 16, 24 or 32-bit entries),
// true-colour (15, 16, 24 or 32 bits) and grey (8 bits, or 16 with alpha);
// rows stored from the bottom or the top, pixels from the left or the right.
#include "images/codec.h"

#include <cstring>

namespace tavo::codec {

namespace {

constexpr size_t kHeaderSize = 18;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE."; // with its NUL, the last 18 bytes of a TGA 2.0

struct TgaHeader {
    uint8_t idLength, colorMapType, imageType;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntryBits;
    uint16_t width, height;
    uint8_t pixelBits, descriptor;
};

uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}

TgaHeader headerOf(const uint8_t *data) {
    return {data[0], data[1],         data[2],         le16(data + 3), le16(data + 5),
            data[7], le16(data + 12), le16(data + 14), data[16],       data[17]};
}

bool colourMapped(const TgaHeader &h) {
    return h.imageType == 1 || h.imageType == 9;
}
bool grey(const TgaHeader &h) {
    return h.imageType == 3 || h.imageType == 11;
}
bool runLengthCoded(const TgaHeader &h) {
    return h.imageType >= 9;
}

// Why the header is not one of a TGA that is read, or null when it is.
const char *headerProblem(const TgaHeader &h) {
    const uint8_t type = h.imageType;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return "its image type is none of 1, 2, 3, 9, 10 and 11";
    if (h.colorMapType > 1) return "its colour-map type is neither 0 nor 1";
    if (colourMapped(h) != (h.colorMapType == 1))
        return colourMapped(h) ? "a colour-mapped image without a colour map"
                               : "a true-colour or grey image with a colour map, which is not read";
    if (h.descriptor & 0xc0) return "its rows are interleaved, which is not read";
    if (colourMapped(h)) {
        const uint8_t e = h.mapEntryBits;
        if (e != 15 && e != 16 && e != 24 && e != 32)
            return "its colour-map entries are not of 15, 16, 24 or 32 bits";
        if (h.pixelBits != 8 && h.pixelBits != 16) return "its colour-map indices are not of 8 or 16 bits";
        if (h.mapLength == 0) return "its colour map is empty";
        if (h.mapFirst != 0) return "its colour map does not start at entry 0, which is not read";
    } else if (grey(h)) {
        if (h.pixelBits != 8 && h.pixelBits != 16) return "its grey pixels are not of 8 or 16 bits";
    } else if (h.pixelBits != 15 && h.pixelBits != 16 && h.pixelBits != 24 && h.pixelBits != 32) {
        return "its pixels are not of 15, 16, 24 or 32 bits";
    }
    return nullptr;
}

bool hasFooter(const uint8_t *data, size_t size) {
    return size >= kHeaderSize + sizeof kFooterSignature + 8 &&
           std::memcmp(data + size - sizeof kFooterSignature, kFooterSignature, sizeof kFooterSignature) == 0;
}

// Whether the run-length coded pixels, from offset on, hold the whole image
// within the file: packets of up to 128 pixels, a repeated pixel or as many
// stored ones, and packets may run on from one row to the next.
bool runsFitTheFile(const uint8_t *data, size_t size, size_t offset, uint64_t pixels, size_t pixelBytes) {
    size_t at = offset;
    uint64_t done = 0;
    while (done < pixels) {
        if (at >= size) return false;
        const uint8_t packet = data[at++];
        const size_t count = (packet & 0x7f) + 1u;
        const size_t stored = (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (stored > size - at) return false;
        at += stored;
        done += count;
    }
    return true;
}

bool truncated(const char *where, std::string &error) {
    error = std::string("the TGA file is truncated: it ends in its ") + where;
    return false;
}

} // namespace

bool looksLikeTga(const uint8_t *data, size_t size) {
    if (hasFooter(data, size)) return true;
    if (size < kHeaderSize) return false;
    const TgaHeader h = headerOf(data);
    return headerProblem(h) == nullptr && h.width > 0 && h.height > 0;
}

bool decodeTga(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    if (size < kHeaderSize) return truncated("header", error);
    const TgaHeader h = headerOf(data);
    if (const char *problem = headerProblem(h)) {
        error = std::string("not a TGA image that is read: ") + problem;
        return false;
    }
    if (!sizeAllowed(h.width, h.height, error)) return false;
    const size_t pixelBytes = (h.pixelBits + 7u) / 8u;
    const size_t mapBytes = colourMapped(h) ? size_t(h.mapLength) * ((h.mapEntryBits + 7u) / 8u) : 0;
    const size_t pixelsAt = kHeaderSize + h.idLength + mapBytes;
    if (pixelsAt > size) return truncated(mapBytes ? "colour map" : "image ID", error);
    const uint64_t pixels = uint64_t(h.width) * h.height;
    if (!runLengthCoded(h) && pixels * pixelBytes > size - pixelsAt) return truncated("pixels", error);
    if (headerOnly) return takeHeaderSize(out, h.width, h.height, error);
    if (runLengthCoded(h) && !runsFitTheFile(data, size, pixelsAt, pixels, pixelBytes))
        return truncated("run-length coded pixels", error);
    const bool fromTheRight = (h.descriptor & 0x10) != 0;
    return decodeThroughStb("TGA", data, size, h.width, h.height, fromTheRight, out, error);
}

} // namespace tavo::codec
