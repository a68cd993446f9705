// The bytes of the buffers a glTF file names: data: URIs decoded, and files
// read inside the model's folder by the files room's rules, never anywhere
// else.
#include <cstring>

#include "files/files.h"
#include "gltf/gltf_internal.h"

namespace tavo::gltf {

namespace {

// The media types of the data: URIs that a glTF loader decodes itself, and
// the media type each gives an image ("" for the buffer types).
const struct {
    const char *prefix;
    const char *mimeType;
} kLoaderUris[] = {
    {"data:application/octet-stream;base64,", ""}, {"data:image/jpeg;base64,", "image/jpeg"},
    {"data:image/png;base64,", "image/png"},       {"data:image/bmp;base64,", "image/bmp"},
    {"data:image/gif;base64,", "image/gif"},       {"data:text/plain;base64,", "text/plain"},
    {"data:application/gltf-buffer;base64,", ""},
};

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 up to the first character that is not of it ('=' included); a last
// group of two or three characters gives one or two bytes.
std::vector<uint8_t> decodeBase64Prefix(const char *text, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size / 4 * 3 + 3);
    uint32_t group = 0;
    int count = 0;
    for (size_t i = 0; i < size; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) break;
        group = group << 6 | uint32_t(value);
        if (++count == 4) {
            out.push_back(uint8_t(group >> 16));
            out.push_back(uint8_t(group >> 8));
            out.push_back(uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        group <<= 6 * (4 - count);
        out.push_back(uint8_t(group >> 16));
        if (count == 3) out.push_back(uint8_t(group >> 8));
    }
    return out;
}

} // namespace

bool isLoaderDataUri(const std::string &uri) {
    for (const auto &known : kLoaderUris)
        if (uri.rfind(known.prefix, 0) == 0) return true;
    return false;
}

bool decodeLoaderUri(const std::string &uri, std::vector<uint8_t> &out, std::string &mimeType,
                     bool checkLength, size_t length) {
    for (const auto &known : kLoaderUris) {
        const size_t prefix = std::strlen(known.prefix);
        if (uri.compare(0, prefix, known.prefix) != 0) continue;
        if (*known.mimeType) mimeType = known.mimeType;
        std::vector<uint8_t> data = decodeBase64Prefix(uri.data() + prefix, uri.size() - prefix);
        if (data.empty() || (checkLength && data.size() != length)) return false;
        out = std::move(data);
        return true;
    }
    return false;
}

std::vector<uint8_t> readBuffer(const Context &ctx, size_t index, const std::string &uri, size_t byteLength,
                                const std::function<void(const std::string &)> &refuse) {
    std::vector<uint8_t> bytes;
    if (isLoaderDataUri(uri)) {
        std::string mimeType;
        if (!decodeLoaderUri(uri, bytes, mimeType, true, byteLength))
            refuse("Failed to decode 'uri' : " + uri + " in Buffer\n");
        return bytes;
    }
    const std::string what =
        "buffer " + std::to_string(index) + " ('" + (isDataUri(uri) ? "data:..." : uri) + "') ";
    std::string reason;
    if (isDataUri(uri)) {
        std::string mediaType;
        if (!decodeDataUri(uri, kMaxModelFileBytes, bytes, mediaType, reason)) fail(ctx, what + reason);
    } else {
        std::string resolved;
        if (!resolveModelUri(ctx.folder, uri, resolved, reason)) fail(ctx, what + reason);
        if (!readModelBytes(resolved, kMaxModelFileBytes, bytes, reason))
            fail(ctx, what + "cannot be read: " + reason);
    }
    // The file as its URI names it, escapes decoded.
    std::string name = uri;
    std::string decoded;
    if (!isDataUri(uri) && percentDecode(uri, decoded)) name = decoded;
    if (bytes.empty()) refuse("File is empty : " + name + "\n");
    if (bytes.size() != byteLength)
        refuse("File size mismatch : " + name + ", requestedBytes " + std::to_string(byteLength) +
               ", but got " + std::to_string(bytes.size()) + "\n");
    return bytes;
}

} // namespace tavo::gltf
