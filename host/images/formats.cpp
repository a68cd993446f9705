// Decoding by signature, reading image files, and the list of savers.
#include "images/images.h"

#include <cstring>
#include <vector>

#include "files/files.h"
#include "images/codec.h"

namespace tavo {

namespace {

constexpr size_t kMaxImageFileRead = size_t(1) << 30; // an image file a scene names

SaveOptions currentSaveOptions;

// JPEG has no transparency: a command that asks for a transparent colour
// gets no JPEG file at all rather than one without it.
bool saveJpegWithoutTransparency(const std::string &path, int width, int height, const uint8_t *rgb,
                                 std::string &error) {
    if (currentSaveOptions.transparent) {
        error = "the JPEG format cannot hold a transparent colour (--transparent); save as PNG or TIFF, "
                "or leave out --transparent";
        return false;
    }
    return codec::saveJpeg(path, width, height, rgb, error);
}

} // namespace

void setSaveOptions(const SaveOptions &options) {
    currentSaveOptions = options;
}

const SaveOptions &saveOptions() {
    return currentSaveOptions;
}

namespace {

using Decoder = bool (*)(const uint8_t *, size_t, Image &, bool, std::string &);

// A format told by the bytes at the start of its files.
struct Signature {
    const char *bytes;
    size_t length;
    size_t offset; // where the bytes stand
    const char *format;
    Decoder decode; // null: a format that is not read
};

bool hasSignature(const uint8_t *data, size_t size, const Signature &s) {
    if (size < s.offset + s.length || std::memcmp(data + s.offset, s.bytes, s.length) != 0) return false;
    // The one signature at offset 8 is WebP's, whose file is a RIFF container.
    return s.offset != 8 || std::memcmp(data, "RIFF", 4) == 0;
}

#define TAVO_BYTES(text) text, sizeof(text) - 1

// The formats that are read, then those that are only named. TGA has no
// signature and is tried after all of them.
const Signature kSignatures[] = {
    {TAVO_BYTES("\x89PNG\r\n\x1a\n"), 0, "PNG", codec::decodePng},
    {TAVO_BYTES("\xff\xd8\xff"), 0, "JPEG", codec::decodeJpeg},
    {TAVO_BYTES("II*\0"), 0, "TIFF", codec::decodeTiff},
    {TAVO_BYTES("II+\0"), 0, "TIFF", codec::decodeTiff},
    {TAVO_BYTES("MM\0*"), 0, "TIFF", codec::decodeTiff},
    {TAVO_BYTES("MM\0+"), 0, "TIFF", codec::decodeTiff},
    {TAVO_BYTES("BM"), 0, "BMP", codec::decodeBmp},
    {TAVO_BYTES("8BPS"), 0, "PSD", codec::decodePsd},
    {TAVO_BYTES("WEBP"), 8, "WebP", codec::decodeWebp}, // in a RIFF container
    {TAVO_BYTES("v/1\x01"), 0, "OpenEXR", codec::decodeExrInChild},
    {TAVO_BYTES("GIF87a"), 0, "GIF", nullptr},
    {TAVO_BYTES("GIF89a"), 0, "GIF", nullptr},
    {TAVO_BYTES("DDS "), 0, "DDS", nullptr},
    {TAVO_BYTES("\xabKTX 20\xbb\r\n\x1a\n"), 0, "KTX2", nullptr},
    {TAVO_BYTES("\xabKTX 11\xbb\r\n\x1a\n"), 0, "KTX", nullptr},
    {TAVO_BYTES("#?RADIANCE"), 0, "Radiance HDR", nullptr},
    {TAVO_BYTES("#?RGBE"), 0, "Radiance HDR", nullptr},
    {TAVO_BYTES("\0\0\0\x0cjP  \r\n\x87\n"), 0, "JPEG 2000", nullptr},
    {TAVO_BYTES("\xff\x4f\xff\x51"), 0, "JPEG 2000", nullptr},
    {TAVO_BYTES("\xff\x0a"), 0, "JPEG XL", nullptr},
    {TAVO_BYTES("\0\0\0\x0cJXL \r\n\x87\n"), 0, "JPEG XL", nullptr},
    {TAVO_BYTES("ftypavif"), 4, "AVIF", nullptr},
    {TAVO_BYTES("ftypheic"), 4, "HEIF", nullptr},
    {TAVO_BYTES("ftypmif1"), 4, "HEIF", nullptr},
    {TAVO_BYTES("qoif"), 0, "QOI", nullptr},
    {TAVO_BYTES("gimp xcf"), 0, "GIMP XCF", nullptr},
};

#undef TAVO_BYTES

constexpr const char *kFormatsRead = "PNG, JPEG, TIFF, TGA, BMP, PSD, WebP and OpenEXR";

const Signature *signatureOf(const uint8_t *data, size_t size) {
    for (const Signature &s : kSignatures)
        if (hasSignature(data, size, s)) return &s;
    return nullptr;
}

// Decodes, or with headerOnly reads the size of, the image by its signature.
bool readBySignature(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    if (!data || size == 0) {
        error = "the file is empty";
        return false;
    }
    Decoder decode = nullptr;
    if (const Signature *s = signatureOf(data, size)) {
        decode = s->decode;
        if (!decode) {
            error = std::string("the file is in the ") + s->format + " format, which is not read (" +
                    kFormatsRead + " are)";
            return false;
        }
    } else if (codec::looksLikeTga(data, size)) {
        decode = codec::decodeTga;
    } else {
        error = "not a PNG, JPEG, TIFF, TGA, BMP, PSD, WebP or OpenEXR image";
        return false;
    }
    Image decoded;
    if (!decode(data, size, decoded, headerOnly, error)) return false;
    out.width = decoded.width;
    out.height = decoded.height;
    out.rgb = std::move(decoded.rgb);
    return true;
}

void nameAfterPath(Image &image, const std::string &path) {
    image.path = path;
    // The name is split at '/' only: on this system '\\' is an ordinary
    // byte of a file name.
    size_t slash = path.find_last_of('/');
    image.name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool decodeImage(const uint8_t *data, size_t size, Image &out, std::string &error) {
    return readBySignature(data, size, out, false, error);
}

bool readImageHeader(const uint8_t *data, size_t size, Image &out, std::string &error) {
    return readBySignature(data, size, out, true, error);
}

bool readImageFile(const std::string &path, Image &out, std::string &error) {
    // The shared reader refuses folders, devices and pipes before reading,
    // and anything larger than the cap before allocating.
    std::vector<uint8_t> bytes;
    if (!readModelBytes(path, kMaxImageFileRead, bytes, error)) return false;
    if (!decodeImage(bytes.data(), bytes.size(), out, error)) return false;
    nameAfterPath(out, path);
    return true;
}

bool openImageFile(const std::string &path, Image &out, std::string &error) {
    std::vector<uint8_t> bytes;
    if (!readModelBytes(path, kMaxImageFileRead, bytes, error)) return false;
    if (!readImageHeader(bytes.data(), bytes.size(), out, error)) return false;
    out.encoded = std::move(bytes);
    nameAfterPath(out, path);
    return true;
}

bool decodePending(Image &image, std::string &error) {
    std::vector<uint8_t> bytes = std::move(image.encoded);
    image.encoded = std::vector<uint8_t>();
    Image decoded;
    if (!decodeImage(bytes.data(), bytes.size(), decoded, error)) return false;
    if (decoded.width != image.width || decoded.height != image.height) {
        error = "the image decodes to another size than its header gives";
        return false;
    }
    image.rgb = std::move(decoded.rgb);
    return true;
}

const std::vector<Saver> &savers() {
    static const std::vector<Saver> list = {
        {"PNG (.png)", codec::savePng, true},
        {"JPEG (.jpg)", saveJpegWithoutTransparency, false},
        {"TIFF (.tif)", codec::saveTiff, true},
    };
    return list;
}

} // namespace tavo
