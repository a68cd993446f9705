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

// Decodes, or with headerOnly reads the size of, the image by its signature.
bool readBySignature(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!data || size == 0) {
        error = "the file is empty";
        return false;
    }
    Image decoded;
    bool ok;
    if (size >= 8 && std::memcmp(data, pngSignature, 8) == 0)
        ok = codec::decodePng(data, size, decoded, headerOnly, error);
    else if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        ok = codec::decodeJpeg(data, size, decoded, headerOnly, error);
    else if (size >= 4 &&
             ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
              (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
        ok = codec::decodeTiff(data, size, decoded, headerOnly, error);
    else {
        error = "not a PNG, JPEG or TIFF image";
        return false;
    }
    if (!ok) return false;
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
