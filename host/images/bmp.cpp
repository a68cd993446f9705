// BMP: the headers and the data checked here, the pixels decoded by
// stb_image (stb_formats.cpp). Windows headers of 40, 56, 108 and 124 bytes
// and OS/2's of 12; 1, 4 and 8-bit palettes, 16, 24 and 32-bit pixels, with
// or without bit fields; rows from the bottom or (a negative height) from
// the top. Run-length coded and embedded JPEG or PNG data are refused.
#include "images/codec.h"

namespace tavo::codec {

namespace {

constexpr size_t kFileHeaderSize = 14;

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}

struct BmpHeader {
    uint32_t dataOffset = 0, headerSize = 0;
    int64_t width = 0, height = 0; // height < 0: rows from the top
    uint16_t planes = 0, bits = 0;
    uint32_t compression = 0;
};

// Reads the file and information headers; false with error when they are
// cut off or of a kind that is not read.
bool readHeader(const uint8_t *data, size_t size, BmpHeader &h, std::string &error) {
    if (size < kFileHeaderSize + 4) {
        error = "the BMP file is truncated: it ends in its header";
        return false;
    }
    h.dataOffset = le32(data + 10);
    h.headerSize = le32(data + 14);
    const uint32_t hs = h.headerSize;
    if (hs != 12 && hs != 40 && hs != 56 && hs != 108 && hs != 124) {
        error = "a BMP information header of " + std::to_string(hs) +
                " bytes, which is not read (12, 40, 56, 108 and 124 are)";
        return false;
    }
    if (size < kFileHeaderSize + hs) {
        error = "the BMP file is truncated: it ends in its header";
        return false;
    }
    const uint8_t *info = data + kFileHeaderSize;
    if (hs == 12) {
        h.width = le16(info + 4);
        h.height = le16(info + 6);
        h.planes = le16(info + 8);
        h.bits = le16(info + 10);
    } else {
        h.width = int32_t(le32(info + 4));
        h.height = int32_t(le32(info + 8));
        h.planes = le16(info + 12);
        h.bits = le16(info + 14);
        h.compression = le32(info + 16);
    }
    return true;
}

// Why a BMP of this header is not read, or null when it is.
const char *headerProblem(const BmpHeader &h) {
    if (h.planes != 1) return "a BMP of more than one plane";
    const uint16_t b = h.bits;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        return "a BMP whose pixels are not of 1, 4, 8, 16, 24 or 32 bits";
    if (h.compression == 1 || h.compression == 2) return "a run-length coded BMP, which is not read";
    if (h.compression == 4 || h.compression == 5) return "a BMP that holds a JPEG or PNG, which is not read";
    if (h.compression == 3 && b != 16 && b != 32) return "a BMP with bit fields of neither 16 nor 32 bits";
    if (h.compression > 5) return "a BMP of an unknown compression";
    return nullptr;
}

} // namespace

bool decodeBmp(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    BmpHeader h;
    if (!readHeader(data, size, h, error)) return false;
    if (const char *problem = headerProblem(h)) {
        error = problem;
        return false;
    }
    const int64_t rows = h.height < 0 ? -h.height : h.height;
    if (h.width < 0 || rows > UINT32_MAX) {
        error =
            "image size " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is not allowed";
        return false;
    }
    const auto width = uint32_t(h.width), height = uint32_t(rows);
    if (!sizeAllowed(width, height, error)) return false;
    // Rows are padded to four bytes; the last may lack its padding.
    const uint64_t rowBytes = (uint64_t(width) * h.bits + 7) / 8;
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    const uint64_t end = uint64_t(h.dataOffset) + stride * (height - 1) + rowBytes;
    if (h.dataOffset < kFileHeaderSize + h.headerSize) {
        error = "the BMP's pixels would start inside its headers, at byte " + std::to_string(h.dataOffset);
        return false;
    }
    if (end > size) {
        error = "the BMP file is truncated: its " + std::to_string(size) + " bytes do not hold the " +
                std::to_string(width) + " x " + std::to_string(height) + " image, which ends at byte " +
                std::to_string(end);
        return false;
    }
    if (headerOnly) return takeHeaderSize(out, width, height, error);
    return decodeThroughStb("BMP", data, size, width, height, false, out, error);
}

} // namespace tavo::codec
