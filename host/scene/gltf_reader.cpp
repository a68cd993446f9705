// glTF 2.0 (.gltf with its buffers, and .glb) through tinygltf. tinygltf
// parses the JSON into its model; it neither decodes images nor touches the
// file system itself: its file access goes through the callbacks here (which
// keep every file inside the model's folder), and its image loader only
// hands the encoded bytes over. Before tinygltf sees a file, the GLB
// container and the buffer ranges it trusts are checked here; after it, every
// index, accessor range and component type is checked before it is read.
// tinygltf's writer (unused here) needs <fstream>, which it includes only
// when it does its own file access.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base.h"
#include "scene/scene.h"
#include "tavo.h"
#include "files/files.h"
#include "scene/model_reader.h"

namespace tavo {

namespace {

// Deeper JSON than this is refused before tinygltf's recursive readers of
// "extras" and "extensions" see it.
constexpr int kMaxJsonDepth = 64;
// Elements of one accessor (of one without data, which a tiny file can
// declare), of all accessors read, and corners of the whole model: bounds
// on what a small hostile file can make the reader allocate or loop over.
constexpr size_t kMaxAccessorElements = size_t(1) << 24;
// 1,048,576 elements. An accessor without a buffer view takes no data bytes in the file, so its
// declared count is the one thing that decides how much memory is filled with zeros; hence a
// tighter bound than for accessors backed by data.
constexpr size_t kMaxEmptyAccessorElements = size_t(1) << 20;
// 134,217,728 elements, summed over the reads and not over the distinct accessors. A mesh placed
// by three nodes is read three times and counts three times, which also bounds the work that heavy
// instancing can cause.
constexpr size_t kMaxElementsRead = size_t(1) << 27;
// 33,554,432 corners, counted after strips and fans have been split into triangles and summed over
// the mesh instances.
constexpr size_t kMaxModelCorners = size_t(1) << 25;

using Json = nlohmann::json;

// State shared by the steps of one read. prescan fills the buffer URIs, the file callbacks use
// them and leave pending bytes or an error, the image callback fills the embedded images, and
// GltfConverter takes those images and counts the elements it reads. tinygltf gets it as a raw
// user pointer, so it must outlive the loader's calls.
struct GltfContext {
    std::string path;
    std::string folder;

    // Buffer URIs as the file has them, by the form in which tinygltf hands
    // them to the file callbacks (its own decoding of the URI).
    std::unordered_map<std::string, size_t> bufferByKey;
    // Indexed like the file's buffers array. A buffer without a URI, such as the one held in a
    // GLB's BIN chunk, has an empty string here, which keeps the indices aligned.
    std::vector<std::string> bufferUris;
    // One slot that carries bytes from callbackFileExists to callbackReadWholeFile. The key says
    // which buffer the bytes belong to, so that a read for another key is refused.
    std::string pendingKey;
    std::vector<unsigned char> pending;
    // The reason a buffer could not be loaded. readGltfModel prefers it to tinygltf's own message
    // when loading fails.
    std::string bufferError;

    // Encoded bytes of images held in the file (data: URIs, buffer views).
    std::vector<std::vector<uint8_t>> embedded;
    // Grows together with embedded. A separate flag is needed because an image may have been
    // handed over with no bytes, and an empty vector alone could not tell that from an image that
    // was not handed over.
    std::vector<uint8_t> hasEmbedded;

    // Running sum over accessorView calls, held against kMaxElementsRead.
    size_t elementsRead = 0;
};

// Being noreturn lets the checks below go on as if the tested condition held, and lets triangles
// end its switch without a return value.
[[noreturn]] void fail(const GltfContext &ctx, const std::string &what) {
    throw HostError(ctx.path + ": " + what);
}

// ------------------------------------------------------------- before tinygltf

// A non-negative integer field as tinygltf reads it (JSON unsigned only; a
// value of another type counts as absent).
bool unsignedField(const Json &object, const char *key, uint64_t &out) {
    // out keeps its value on false, so a caller can preset a default. A negative number such as
    // -1, a fraction or 4.0 is not an unsigned JSON number and gives false.
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

// Checks what tinygltf trusts without checking: that every buffer view lies
// inside its buffer (it reads images from them), and the depth of the JSON.
// Collects the buffers' URIs.
void prescan(GltfContext &ctx, const char *text, size_t size) {
    Json root;
    try {
        // The parser calls this while it is still reading, so a deeply nested text is stopped at
        // the limit and not after the whole tree has been built. The HostError thrown here is not
        // a Json::exception and passes the catch below unchanged.
        Json::parser_callback_t depthGuard = [&ctx](int depth, Json::parse_event_t, Json &) {
            if (depth > kMaxJsonDepth)
                fail(ctx, "the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
            return true;
        };
        root = Json::parse(text, text + size, depthGuard);
    } catch (const Json::exception &e) {
        // The library's text leads with its own tag, "[json.exception...] ".
        std::string what = e.what();
        size_t tagEnd = what.rfind("[json.exception", 0) == 0 ? what.find("] ") : std::string::npos;
        fail(ctx, "not valid glTF JSON: " + (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2)));
    }
    if (!root.is_object()) fail(ctx, "not a glTF file: the JSON is not an object");

    std::vector<uint64_t> bufferLengths;
    auto buffers = root.find("buffers");
    if (buffers != root.end() && buffers->is_array()) {
        for (size_t i = 0; i < buffers->size(); ++i) {
            const Json &buffer = (*buffers)[i];
            const std::string where = "buffers[" + std::to_string(i) + "]";
            uint64_t length = 0;
            if (!buffer.is_object() || !unsignedField(buffer, "byteLength", length))
                fail(ctx, where + ".byteLength is missing or not a non-negative integer");
            // Bounds the declared length before tinygltf acts on it. The declared length is also
            // what the buffer views below are measured against.
            if (length > kMaxModelFileBytes) fail(ctx, where + ".byteLength is larger than the reader takes");
            bufferLengths.push_back(length);
            std::string uri;
            auto u = buffer.find("uri");
            if (u != buffer.end() && u->is_string()) uri = u->get<std::string>();
            ctx.bufferUris.push_back(uri);
            // The key has to be made with tinygltf's own decoder, since the callbacks are looked
            // up by the string tinygltf passes: "my%20mesh.bin" is stored as "my mesh.bin". When
            // two buffers share a key, emplace keeps the first, so both are served through the
            // first buffer's URI.
            if (!uri.empty()) ctx.bufferByKey.emplace(tinygltf::dlib::urldecode(uri), i);
        }
    }

    // Stays 0 when the file has no bufferViews array, so that an image naming a buffer view is
    // then refused below.
    size_t viewCount = 0;
    auto views = root.find("bufferViews");
    if (views != root.end() && views->is_array()) {
        viewCount = views->size();
        for (size_t i = 0; i < views->size(); ++i) {
            const Json &view = (*views)[i];
            const std::string where = "bufferViews[" + std::to_string(i) + "]";
            if (!view.is_object()) fail(ctx, where + " is not an object");
            uint64_t buffer = 0, offset = 0, length = 0;
            if (!unsignedField(view, "buffer", buffer) || buffer >= bufferLengths.size())
                fail(ctx, where + ".buffer is not the index of a buffer of the file");
            // The result is ignored on purpose: byteOffset is optional, and offset stays 0 when
            // the field is absent.
            unsignedField(view, "byteOffset", offset);
            if (!unsignedField(view, "byteLength", length))
                fail(ctx, where + ".byteLength is missing or not a non-negative integer");
            const uint64_t bufferLength = bufferLengths[size_t(buffer)];
            // Written as a subtraction because offset + length could wrap around 64 bits and look
            // small. The first test keeps the subtraction from going below zero. With a buffer of
            // 100 bytes and offset 90, a length of 10 passes and 20 is refused.
            if (offset > bufferLength || length > bufferLength - offset)
                fail(ctx, where + " reaches past the end of buffer " + std::to_string(buffer) + " (" +
                              std::to_string(bufferLength) + " bytes)");
        }
    }

    auto images = root.find("images");
    if (images != root.end() && images->is_array()) {
        for (size_t i = 0; i < images->size(); ++i) {
            const Json &image = (*images)[i];
            // Images given by a URI, or by nothing, are left to addImages, which records a problem
            // on the image instead of refusing the model.
            if (!image.is_object() || image.find("bufferView") == image.end()) continue;
            uint64_t view = 0;
            if (!unsignedField(image, "bufferView", view) || view >= viewCount)
                fail(ctx, "images[" + std::to_string(i) +
                              "].bufferView is not the index of a buffer view of the file");
        }
    }
}

// The GLB container: 12-byte header, a JSON chunk, then an optional BIN
// chunk. Returns the length that the header gives, checked against the file.
uint32_t checkGlb(const GltfContext &ctx, const std::vector<uint8_t> &bytes, size_t &jsonOffset,
                  size_t &jsonLength) {
    // Puts a little-endian 32-bit number together byte by byte, so neither the machine's byte
    // order nor the alignment of the offset matters. It checks no bounds: the caller must know
    // that at + 3 lies inside bytes. Widening to uint32_t before the shift keeps a high top byte
    // out of the sign bit of an int.
    auto word = [&bytes](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    // Must come before the words at 4 and 8 are read, which lie in these 12 bytes.
    if (bytes.size() < 12)
        fail(ctx, "truncated GLB: " + std::to_string(bytes.size()) + " bytes, less than its header");
    if (std::memcmp(bytes.data(), "glTF", 4) != 0)
        fail(ctx, "not a GLB file (its first bytes are not \"glTF\")");
    if (word(4) != 2) fail(ctx, "GLB version " + std::to_string(word(4)) + "; only version 2 is read");
    const uint32_t length = word(8);
    // The header may give less than the file holds. Bytes after that length are then ignored,
    // because the returned length, not the file's size, is passed to tinygltf.
    if (length > bytes.size())
        fail(ctx, "truncated GLB: the header gives " + std::to_string(length) + " bytes, the file has " +
                      std::to_string(bytes.size()));
    // 20 is the 12-byte header plus the 8 bytes of length and type that open the first chunk.
    // Passing this makes the words at 12 and 16 readable and keeps length - 20 below from
    // wrapping.
    if (length < 20) fail(ctx, "truncated GLB: it has no JSON chunk");
    const uint32_t chunk0 = word(12);
    if (word(16) != 0x4E4F534Au) fail(ctx, "the first GLB chunk is not JSON");
    if (uint64_t(chunk0) > uint64_t(length) - 20)
        fail(ctx, "truncated GLB: the JSON chunk reaches past the end");
    jsonOffset = 20;
    jsonLength = chunk0;
    const uint64_t next = 20 + uint64_t(chunk0);
    // What is left after the JSON chunk. With a length of 100 and a JSON chunk of 60, next is 80
    // and rest is 20, so a second chunk may hold up to 12 bytes after its own 8-byte header. A
    // rest of 0 means the file has no second chunk.
    const uint64_t rest = length - next;
    if (rest > 0 && rest < 8) fail(ctx, "truncated GLB: a chunk header is cut off");
    // The test of rest comes first because word(next) reads bytes that exist only when a whole
    // chunk header is left.
    if (rest >= 8 && uint64_t(word(size_t(next))) > rest - 8)
        fail(ctx, "truncated GLB: the BIN chunk reaches past the end");
    return length;
}

// ------------------------------------------------- tinygltf's file access

bool callbackFileExists(const std::string &key, void *user) {
    // Does the loading as well as the existence test, because this is where the reason for a
    // failure can be kept. The bytes wait in ctx.pending until callbackReadWholeFile asks for the
    // same key.
    GltfContext &ctx = *static_cast<GltfContext *>(user);
    auto found = ctx.bufferByKey.find(key);
    // Keys that prescan did not collect are reported as missing, so tinygltf can reach no file
    // except those named as buffers.
    if (found == ctx.bufferByKey.end()) return false;
    const size_t index = found->second;
    const std::string &uri = ctx.bufferUris[index];
    const std::string what =
        "buffer " + std::to_string(index) + " ('" + (isDataUri(uri) ? "data:..." : uri) + "') ";
    std::vector<uint8_t> bytes;
    std::string reason, mediaType;
    if (isDataUri(uri)) {
        if (!decodeDataUri(uri, kMaxModelFileBytes, bytes, mediaType, reason)) {
            ctx.bufferError = what + reason;
            return false;
        }
    } else {
        std::string resolved;
        // The URI as the file has it is resolved here, not the decoded key, so that decoding is
        // not applied twice.
        if (!resolveModelUri(ctx.folder, uri, resolved, reason)) {
            ctx.bufferError = what + reason;
            return false;
        }
        if (!readModelBytes(resolved, kMaxModelFileBytes, bytes, reason)) {
            ctx.bufferError = what + "cannot be read: " + reason;
            return false;
        }
    }
    // Set only after the bytes were obtained. A failed load returns earlier and leaves its reason
    // in bufferError.
    ctx.pendingKey = key;
    ctx.pending.assign(bytes.begin(), bytes.end());
    return true;
}

// No expansion at all: no home folder, no variables, no shell.
std::string callbackExpandFilePath(const std::string &path, void *) {
    // The path must come back unchanged, since it is also the key that the other callbacks look
    // up.
    return path;
}

bool callbackReadWholeFile(std::vector<unsigned char> *out, std::string *err, const std::string &key,
                           void *user) {
    GltfContext &ctx = *static_cast<GltfContext *>(user);
    // The bytes can be taken once, straight after a successful callbackFileExists for the same
    // key. Any other order finds a different or empty pendingKey and is refused.
    if (key != ctx.pendingKey) {
        if (err) *err += "not a buffer of the file";
        return false;
    }
    // Swapping hands a large buffer over without a copy. The clear after it drops whatever out
    // held before.
    out->swap(ctx.pending);
    ctx.pending.clear();
    ctx.pendingKey.clear();
    return true;
}

bool callbackWriteWholeFile(std::string *err, const std::string &, const std::vector<unsigned char> &,
                            void *) {
    // Reading does not need this callback, but tinygltf's callback table has a place for it; a
    // call reports an error and writes nothing.
    if (err) *err += "the host writes no glTF files";
    return false;
}

// Stands in for an image decoder: it keeps the encoded bytes under the image's index and reports
// success, so tinygltf goes on without pixels. addImages later moves the bytes into the model.
bool callbackLoadImage(tinygltf::Image *, const int index, std::string *, std::string *, int, int,
                       const unsigned char *bytes, int size, void *user) {
    GltfContext &ctx = *static_cast<GltfContext *>(user);
    if (index < 0) return true;
    // Images may arrive with gaps, since those in outside files need not come through here. Both
    // vectors grow to the index, and skipped entries stay marked 0. If image 2 comes first,
    // entries 0 and 1 are empty and unmarked.
    if (ctx.embedded.size() <= size_t(index)) {
        ctx.embedded.resize(size_t(index) + 1);
        ctx.hasEmbedded.resize(size_t(index) + 1, 0);
    }
    // The bytes are copied because the pointer belongs to the loader and is not ours to keep past
    // this call.
    if (bytes && size > 0) ctx.embedded[size_t(index)].assign(bytes, bytes + size);
    ctx.hasEmbedded[size_t(index)] = 1;
    return true;
}

// --------------------------------------------------------- after tinygltf

using Matrix = std::array<double, 16>; // column-major, as glTF writes it

Matrix identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Returns a * b, which applies b to a point first and a second. instances() relies on this order
// when it multiplies the parent's world matrix by the node's local one; swapped, a child's offset
// would not follow its parent's rotation.
Matrix multiply(const Matrix &a, const Matrix &b) {
    Matrix r{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[size_t(k * 4 + row)] * b[size_t(col * 4 + k)];
            r[size_t(col * 4 + row)] = s;
        }
    return r;
}

Matrix localMatrix(const GltfContext &ctx, const tinygltf::Node &node, size_t index) {
    const std::string where = "nodes[" + std::to_string(index) + "]";
    // A matrix takes the place of translation, rotation and scale; when it is present those are
    // not looked at.
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16)
            fail(ctx, where + ".matrix has " + std::to_string(node.matrix.size()) + " numbers, not 16");
        Matrix m;
        for (size_t i = 0; i < 16; ++i)
            m[i] = node.matrix[i];
        return m;
    }
    if (!node.translation.empty() && node.translation.size() != 3)
        fail(ctx, where + ".translation does not hold 3 numbers");
    if (!node.rotation.empty() && node.rotation.size() != 4)
        fail(ctx, where + ".rotation does not hold 4 numbers");
    if (!node.scale.empty() && node.scale.size() != 3) fail(ctx, where + ".scale does not hold 3 numbers");
    // Missing parts keep these identity values. The size checks above matter because the loops
    // below write as many numbers as the file gives into these fixed arrays.
    double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < node.translation.size(); ++i)
        t[i] = node.translation[i];
    for (size_t i = 0; i < node.scale.size(); ++i)
        s[i] = node.scale[i];
    for (size_t i = 0; i < node.rotation.size(); ++i)
        q[i] = node.rotation[i];
    // Rotations should be unit quaternions; normalising forgives rounding in
    // the file, and a zero quaternion is read as no rotation.
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // The negated case takes in a zero length as well as infinity and NaN, any of which would
    // spread bad numbers through the matrix. For example (0, 0, 0, 2) has length 2 and becomes (0,
    // 0, 0, 1), no rotation.
    if (n > 0 && std::isfinite(n)) {
        for (double &c : q)
            c /= n;
    } else {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
    }
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Stored column by column, three numbers to a column, to match the loop below. For a quarter
    // turn about z, z and w are both about 0.7071, so the first column is (0, 1, 0): the x axis
    // turns onto y.
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    // T * R * S, column-major: column c of R scaled by s[c].
    Matrix m{};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            m[size_t(col * 4 + row)] = r[col * 3 + row] * s[col];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

// One accessor's elements, checked against its buffer view and buffer.
struct ElementView {
    const uint8_t *data = nullptr; // null: every element is zero
    // Bytes from the start of one element to the start of the next. It stays 0 when data is null,
    // so it means something only together with data.
    size_t stride = 0;
    int componentType = 0;
    size_t componentSize = 0;
    int components = 0;
    size_t count = 0;
    bool normalized = false;
};

// Returns 0 for a type that is not listed, and accessorView takes that as a reason to refuse the
// accessor. Callers that multiply by the result must have ruled out 0 first.
size_t componentSize(int componentType) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Checks that a range of a buffer view lies inside it and the view inside
// its buffer; returns the range's first byte.
const uint8_t *viewBytes(const GltfContext &ctx, const tinygltf::Model &model, int viewIndex, uint64_t offset,
                         uint64_t length, const std::string &where) {
    // These ranges are tested against the model tinygltf built, not against the JSON. prescan
    // compared views with the declared byteLength, while here the buffer's actual data size
    // counts. Sparse indices and values also pass through here.
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size())
        fail(ctx, where + ": buffer view " + std::to_string(viewIndex) + ", but the file has " +
                      std::to_string(model.bufferViews.size()));
    const tinygltf::BufferView &view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        fail(ctx, where + ": buffer view " + std::to_string(viewIndex) + " names no buffer of the file");
    const tinygltf::Buffer &buffer = model.buffers[size_t(view.buffer)];
    // Both range tests subtract only after the first half has shown that the result cannot go
    // below zero, so a huge offset or length cannot wrap around.
    if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset)
        fail(ctx,
             where + ": buffer view " + std::to_string(viewIndex) + " reaches past the end of its buffer");
    if (offset > view.byteLength || length > view.byteLength - offset)
        fail(ctx, where + ": the data reaches past the end of buffer view " + std::to_string(viewIndex));
    // Points into the model's own buffer, so it stays valid while the model lives and its buffers
    // are not resized.
    return buffer.data.data() + view.byteOffset + offset;
}

// Turns an accessor index into a checked view that the element loops can walk without further
// tests. Each call adds to ctx.elementsRead, so calling it twice for one accessor counts twice.
// indices selects which component types are accepted.
ElementView accessorView(GltfContext &ctx, const tinygltf::Model &model, int accessorIndex, int type,
                         bool indices, const std::string &where) {
    if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size())
        fail(ctx, where + ": accessor " + std::to_string(accessorIndex) + ", but the file has " +
                      std::to_string(model.accessors.size()));
    const tinygltf::Accessor &acc = model.accessors[size_t(accessorIndex)];
    const std::string at = where + " (accessor " + std::to_string(accessorIndex) + ")";
    if (acc.type != type) fail(ctx, at + ": wrong element type");
    ElementView out;
    out.componentType = acc.componentType;
    out.componentSize = componentSize(acc.componentType);
    const bool indexType = acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                           acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
                           acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    // Indices must be unsigned integers of 1, 2 or 4 bytes. Other data may be float or 8- and
    // 16-bit integers but not unsigned 32-bit, which is the one listed type that componentAsFloat
    // has no case for.
    if (out.componentSize == 0 || (indices && !indexType) ||
        (!indices && acc.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
        fail(ctx, at + ": component type " + std::to_string(acc.componentType) + " is not allowed here");
    // Anything that is neither scalar nor VEC2 is taken as three components. That holds because
    // the callers ask only for scalar, VEC2 and VEC3, and acc.type has just been compared with
    // what they asked.
    out.components = type == TINYGLTF_TYPE_SCALAR ? 1 : type == TINYGLTF_TYPE_VEC2 ? 2 : 3;
    out.count = acc.count;
    out.normalized = acc.normalized;
    if (out.count > kMaxAccessorElements || (acc.bufferView < 0 && out.count > kMaxEmptyAccessorElements))
        fail(ctx, at + ": more elements than the reader takes");
    // The count is at most 16,777,216 at this point, so the sum cannot overflow before it is
    // tested.
    ctx.elementsRead += out.count;
    if (ctx.elementsRead > kMaxElementsRead)
        fail(ctx, "the accessors read hold more elements than the reader takes");
    const size_t elementSize = out.componentSize * size_t(out.components);
    if (acc.bufferView < -1)
        fail(ctx, at + ": buffer view " + std::to_string(acc.bufferView) + " does not exist");
    // An accessor without a buffer view, or with no elements, skips this block and keeps a null
    // data pointer. The count test also protects out.count - 1 below from wrapping.
    if (acc.bufferView >= 0 && out.count > 0) {
        if (size_t(acc.bufferView) >= model.bufferViews.size())
            fail(ctx, at + ": buffer view " + std::to_string(acc.bufferView) + ", but the file has " +
                          std::to_string(model.bufferViews.size()));
        const tinygltf::BufferView &view = model.bufferViews[size_t(acc.bufferView)];
        // A stride of 0 means the elements are packed without gaps. Otherwise the view may
        // interleave several attributes, and the stride steps over the others.
        out.stride = view.byteStride ? view.byteStride : elementSize;
        if (out.stride < elementSize) fail(ctx, at + ": its buffer view's stride is shorter than an element");
        // The last element needs its own bytes but no padding after it. Three VEC3 floats of 12
        // bytes at stride 16 need 16 * 2 + 12 = 44 bytes, not 48; asking for 48 would refuse valid
        // interleaved data.
        const uint64_t span = uint64_t(out.stride) * (out.count - 1) + elementSize;
        out.data = viewBytes(ctx, model, acc.bufferView, acc.byteOffset, span, at);
    }
    return out;
}

// Reads one component from bytes that may be unaligned, hence the memcpy into a local instead of a
// cast pointer. The caller must have checked that the component's full size is readable.
float componentAsFloat(const uint8_t *p, int componentType, bool normalized) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? float(*p) / 255.0f : float(*p);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        int8_t c;
        std::memcpy(&c, p, 1);
        // Signed types have one more negative value than positive: -128 / 127 is about -1.008, and
        // fmax brings it back to -1. The 16-bit case below does the same for -32768.
        return normalized ? std::fmax(float(c) / 127.0f, -1.0f) : float(c);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t c;
        std::memcpy(&c, p, 2);
        return normalized ? float(c) / 65535.0f : float(c);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t c;
        std::memcpy(&c, p, 2);
        return normalized ? std::fmax(float(c) / 32767.0f, -1.0f) : float(c);
    }
    default:
        return 0.0f;
    }
}

uint32_t componentAsIndex(const uint8_t *p, int componentType) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return *p;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t c;
        std::memcpy(&c, p, 2);
        return c;
    }
    // Covers unsigned 32-bit indices. accessorView and applySparse have refused other component
    // types before they call this, so reading 4 bytes is within the checked range.
    default: {
        uint32_t c;
        std::memcpy(&c, p, 4);
        return c;
    }
    }
}

// Calls put(element, bytes) for each value that the accessor's sparse part
// puts in place of the dense one.
template <typename Put>
void applySparse(const GltfContext &ctx, const tinygltf::Model &model, int accessorIndex,
                 const ElementView &dense, const std::string &where, Put put) {
    // The index is used without a test because the caller has already passed it through
    // accessorView, which made the dense view given here. Keep that order.
    const tinygltf::Accessor &acc = model.accessors[size_t(accessorIndex)];
    if (!acc.sparse.isSparse) return;
    const std::string at = where + " (accessor " + std::to_string(accessorIndex) + ", sparse)";
    const auto &sparse = acc.sparse;
    // The first half keeps a negative count from becoming a huge size_t. More replacements than
    // elements are refused, which also bounds the loop below by the dense count.
    if (sparse.count < 0 || size_t(sparse.count) > dense.count) fail(ctx, at + ": bad count");
    if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0)
        fail(ctx, at + ": negative byte offset");
    const int indexType = sparse.indices.componentType;
    if (indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        fail(ctx, at + ": bad index component type");
    const size_t count = size_t(sparse.count);
    // Without replacements the two buffer views are not looked at, so their indices need not name
    // anything.
    if (count == 0) return;
    const size_t indexSize = componentSize(indexType);
    // Replacement values have the same component type and number of components as the dense
    // elements, and they lie packed, without the dense view's stride.
    const size_t elementSize = dense.componentSize * size_t(dense.components);
    const uint8_t *indexBytes =
        viewBytes(ctx, model, sparse.indices.bufferView, uint64_t(sparse.indices.byteOffset),
                  uint64_t(count) * indexSize, at);
    const uint8_t *valueBytes =
        viewBytes(ctx, model, sparse.values.bufferView, uint64_t(sparse.values.byteOffset),
                  uint64_t(count) * elementSize, at);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t element = componentAsIndex(indexBytes + i * indexSize, indexType);
        // The test must come before put, which writes at this element without checking it. With 10
        // elements the largest index allowed is 9.
        if (element >= dense.count) fail(ctx, at + ": index " + std::to_string(element) + " is out of range");
        put(element, valueBytes + i * elementSize);
    }
}

void readFloats(GltfContext &ctx, const tinygltf::Model &model, int accessorIndex, int type,
                const std::string &where, std::vector<float> &out) {
    const ElementView view = accessorView(ctx, model, accessorIndex, type, false, where);
    const size_t n = size_t(view.components);
    // Starting from zeros gives the right result for an accessor without a buffer view, where the
    // loop is skipped and only the sparse part, if there is one, adds values.
    out.assign(view.count * n, 0.0f);
    if (view.data)
        for (size_t i = 0; i < view.count; ++i)
            for (size_t c = 0; c < n; ++c)
                out[i * n + c] = componentAsFloat(view.data + i * view.stride + c * view.componentSize,
                                                  view.componentType, view.normalized);
    // Runs after the dense loop, since these values replace dense ones; the other way round they
    // would be overwritten.
    applySparse(ctx, model, accessorIndex, view, where, [&](uint32_t element, const uint8_t *bytes) {
        for (size_t c = 0; c < n; ++c)
            out[element * n + c] =
                componentAsFloat(bytes + c * view.componentSize, view.componentType, view.normalized);
    });
}

// Same path as readFloats, with one number to an element. The values themselves are not checked
// here: addPrimitive compares them with the vertex count before they are used as subscripts.
void readIndices(GltfContext &ctx, const tinygltf::Model &model, int accessorIndex, const std::string &where,
                 std::vector<uint32_t> &out) {
    const ElementView view = accessorView(ctx, model, accessorIndex, TINYGLTF_TYPE_SCALAR, true, where);
    out.assign(view.count, 0);
    if (view.data)
        for (size_t i = 0; i < view.count; ++i)
            out[i] = componentAsIndex(view.data + i * view.stride, view.componentType);
    applySparse(ctx, model, accessorIndex, view, where, [&](uint32_t element, const uint8_t *bytes) {
        out[element] = componentAsIndex(bytes, view.componentType);
    });
}

// An integer of an extension's JSON, when it is one.
bool valueInt(const tinygltf::Value &value, int &out) {
    if (value.IsInt()) {
        out = value.GetNumberAsInt();
        return true;
    }
    if (value.IsReal()) {
        double d = value.GetNumberAsDouble();
        // The range test comes before the cast, because converting an out-of-range double to int
        // is undefined. NaN fails the comparisons too. 2.0 gives 2, while 2.5 gives false and
        // leaves out as it was.
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)) {
            out = int(d);
            return true;
        }
    }
    return false;
}

// Turns the parsed model into ModelData in three passes that build on one another's indices. The
// order in convert() matters: images keep their file positions, materials add placeholder images
// and UV sets behind them, and meshes refer to materials by file index.
class GltfConverter {
  public:
    GltfConverter(GltfContext &ctx, const tinygltf::Model &model) : ctx_(ctx), model_(model) {}

    // Call it once: the result is moved out, and the embedded image bytes have been moved out of
    // the context. Skipped primitives give a warning as long as some faces remain; a model without
    // faces is an error.
    ModelData convert() {
        addImages();
        addMaterials();
        addMeshes();
        if (skippedPrimitives_)
            modelWarning(ctx_.path, std::to_string(skippedPrimitives_) +
                                        " primitive(s) of points or lines were skipped; only faces are read");
        if (unpositioned_)
            modelWarning(ctx_.path,
                         std::to_string(unpositioned_) + " primitive(s) without POSITION were skipped");
        if (out_.meshes.empty()) fail(ctx_, "the model has no mesh with faces");
        return std::move(out_);
    }

  private:
    // Numbers the UV sets by first use, not by their number in the file. If a material reads
    // texCoord 1 before anything else, TEXCOORD_1 becomes set 0. Materials and mesh attributes
    // share this table, so a layer and the coordinates it reads meet at one index.
    int uvSet(int texCoord) {
        auto found = uvSetOf_.find(texCoord);
        if (found != uvSetOf_.end()) return found->second;
        int index = int(out_.uvSetNames.size());
        out_.uvSetNames.push_back("TEXCOORD_" + std::to_string(texCoord));
        uvSetOf_.emplace(texCoord, index);
        return index;
    }

    // Adds exactly one entry for each image of the file, in order, because textureImage uses the
    // file's image index directly as an index into out_.images. An image that cannot be read
    // therefore still gets its entry, with the reason in problem.
    void addImages() {
        for (size_t i = 0; i < model_.images.size(); ++i) {
            const tinygltf::Image &image = model_.images[i];
            ModelImage out;
            const bool embedded = i < ctx_.hasEmbedded.size() && ctx_.hasEmbedded[i];
            const std::string label = "image " + std::to_string(i);
            if (embedded) {
                // The bytes are moved, not copied, so the context no longer holds them afterwards.
                // The bounds test above is needed because hasEmbedded ends at the last image the
                // callback received.
                out.bytes = std::move(ctx_.embedded[i]);
                out.source = label + (image.bufferView >= 0 ? " (in a buffer view)" : " (a data: URI)");
                out.name = image.name.empty() ? "image" + std::to_string(i) : image.name;
            } else if (isDataUri(image.uri)) {
                std::string mediaType;
                out.source = label + " (a data: URI)";
                out.name = image.name.empty() ? "image" + std::to_string(i) : image.name;
                // On failure the decoder has put its reason into out.problem, and the next line
                // puts the lead-in before it. The model is still read; only this image carries a
                // problem.
                if (!decodeDataUri(image.uri, kMaxImageFileBytes, out.bytes, mediaType, out.problem))
                    out.problem = "cannot be read: it " + out.problem;
            } else if (!image.uri.empty()) {
                out.source = image.uri;
                std::string decoded;
                // The name falls back to the raw URI when its percent escapes cannot be decoded,
                // so the image still has something to be called by.
                out.name = modelBaseName(percentDecode(image.uri, decoded) ? decoded : image.uri);
                std::string reason;
                if (!resolveModelUri(ctx_.folder, image.uri, out.path, reason)) out.problem = reason;
            } else {
                out.source = label;
                out.name = image.name.empty() ? "image" + std::to_string(i) : image.name;
                out.problem = "cannot be read: it holds no data";
            }
            out_.images.push_back(std::move(out));
        }
    }

    // The image a texture shows, or a placeholder that warns when the
    // texture names none.
    int textureImage(int texture, const std::string &where) {
        if (texture < 0 || size_t(texture) >= model_.textures.size())
            fail(ctx_, where + ": texture " + std::to_string(texture) + ", but the file has " +
                           std::to_string(model_.textures.size()));
        const tinygltf::Texture &t = model_.textures[size_t(texture)];
        // Takes the texture's own source first, and only when that is negative the first extension
        // that holds an integer source. The chosen number is range-checked once below, wherever it
        // came from.
        int source = t.source;
        if (source < 0) {
            // Image formats of extensions name their image there.
            for (const auto &ext : t.extensions) {
                int s;
                if (ext.second.IsObject() && valueInt(ext.second.Get("source"), s)) {
                    source = s;
                    break;
                }
            }
        }
        if (source < -1 || source >= int(model_.images.size()))
            fail(ctx_, "textures[" + std::to_string(texture) + "].source: image " + std::to_string(source) +
                           ", but the file has " + std::to_string(model_.images.size()));
        if (source >= 0) return source;
        // Several layers may use the same texture without an image; they share one placeholder. It
        // goes behind the file's images, so with 3 images the first placeholder has index 3 and
        // the file's own indices stay right.
        auto known = sourceless_.find(texture);
        if (known != sourceless_.end()) return known->second;
        ModelImage none;
        none.source = "texture " + std::to_string(texture);
        none.problem = "names no image";
        int index = int(out_.images.size());
        out_.images.push_back(std::move(none));
        sourceless_.emplace(texture, index);
        return index;
    }

    void addLayer(ModelMaterial &material, const char *channel, int texture, int texCoord,
                  const std::string &where) {
        // A negative index here means that the material does not use this slot, so nothing is
        // added and nothing is wrong. References in extensions are tested before they come here.
        if (texture < 0) return;
        // Tested before uvSet, which would otherwise enter a name for a set that cannot exist.
        if (texCoord < 0 || texCoord > 255)
            fail(ctx_, where + ".texCoord " + std::to_string(texCoord) + " is not a UV set");
        ModelLayer layer;
        layer.channel = channelIndex(channel);
        layer.image = textureImage(texture, where + ".index");
        layer.uvSet = uvSet(texCoord);
        material.layers.push_back(layer);
    }

    // A texture reference inside an extension: {"index": n, "texCoord": m}.
    void addExtensionLayer(ModelMaterial &material, const tinygltf::Value &ext, const char *key,
                           const char *channel, const std::string &where) {
        // An extension without this key simply adds no layer. Once the key is there, a broken
        // reference is an error, unlike a core slot that is not used.
        if (!ext.IsObject() || !ext.Has(key)) return;
        const tinygltf::Value &info = ext.Get(key);
        int index = -1, texCoord = 0;
        if (!info.IsObject() || !valueInt(info.Get("index"), index))
            fail(ctx_, where + "." + key + " has no texture index");
        if (info.Has("texCoord") && !valueInt(info.Get("texCoord"), texCoord))
            fail(ctx_, where + "." + key + ".texCoord is not an integer");
        // Must be tested here, because addLayer takes a negative index as an unused slot and would
        // drop the broken reference in silence.
        if (index < 0) fail(ctx_, where + "." + key + ".index is negative");
        addLayer(material, channel, index, texCoord, where + "." + key);
    }

    void addMaterials() {
        for (size_t m = 0; m < model_.materials.size(); ++m) {
            const tinygltf::Material &source = model_.materials[m];
            const std::string where = "materials[" + std::to_string(m) + "]";
            ModelMaterial material;
            material.name = source.name.empty() ? "material" + std::to_string(m) : source.name;
            const auto &pbr = source.pbrMetallicRoughness;
            addLayer(material, "BaseColor", pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
                     where + ".pbrMetallicRoughness.baseColorTexture");
            // One image carries roughness (green) and metalness (blue).
            addLayer(material, "Glossiness", pbr.metallicRoughnessTexture.index,
                     pbr.metallicRoughnessTexture.texCoord,
                     where + ".pbrMetallicRoughness.metallicRoughnessTexture");
            addLayer(material, "Reflectivity", pbr.metallicRoughnessTexture.index,
                     pbr.metallicRoughnessTexture.texCoord,
                     where + ".pbrMetallicRoughness.metallicRoughnessTexture");
            addLayer(material, "Luminosity", source.emissiveTexture.index, source.emissiveTexture.texCoord,
                     where + ".emissiveTexture");
            addLayer(material, "Bump", source.normalTexture.index, source.normalTexture.texCoord,
                     where + ".normalTexture");
            // Occlusion darkens the diffuse light, which the diffuse level
            // channel scales.
            addLayer(material, "Diffuse", source.occlusionTexture.index, source.occlusionTexture.texCoord,
                     where + ".occlusionTexture");
            // Layers from extensions are appended behind the core ones. A material with both a
            // baseColorTexture and a diffuseTexture ends up with two BaseColor layers, in that
            // order.
            for (const auto &ext : source.extensions) {
                const std::string at = where + ".extensions." + ext.first;
                if (ext.first == "KHR_materials_pbrSpecularGlossiness") {
                    addExtensionLayer(material, ext.second, "diffuseTexture", "BaseColor", at);
                    addExtensionLayer(material, ext.second, "specularGlossinessTexture", "Specularity", at);
                    addExtensionLayer(material, ext.second, "specularGlossinessTexture", "Glossiness", at);
                } else if (ext.first == "KHR_materials_specular") {
                    addExtensionLayer(material, ext.second, "specularTexture", "Specularity", at);
                    addExtensionLayer(material, ext.second, "specularColorTexture", "Specularity", at);
                } else if (ext.first == "KHR_materials_transmission") {
                    addExtensionLayer(material, ext.second, "transmissionTexture", "Transparency", at);
                } else if (ext.first == "KHR_materials_volume") {
                    addExtensionLayer(material, ext.second, "thicknessTexture", "Translucency", at);
                }
            }
            // A material is added even when it has no layers, so that its position equals its
            // index in the file. addPrimitive stores primitive.material without translating it.
            out_.materials.push_back(std::move(material));
        }
    }

    // One placing of a mesh. A mesh used by several nodes gives several of these, and each becomes
    // a separate ModelMesh with its points already transformed.
    struct Instance {
        size_t node;
        int mesh;
        Matrix world;
    };

    // Mesh nodes in depth-first order from the scene's roots, with their
    // world transforms. The walk keeps its own stack, so a deep hierarchy
    // cannot exhaust the call stack; a node met twice (a cycle, or a child
    // of two parents) is refused.
    std::vector<Instance> instances() {
        const size_t nodeCount = model_.nodes.size();
        for (size_t n = 0; n < nodeCount; ++n) {
            const tinygltf::Node &node = model_.nodes[n];
            // -1 stands for a node without a mesh. All nodes are checked before the walk,
            // including those no scene reaches, so that the walk and addMeshes can index nodes and
            // meshes without further tests.
            if (node.mesh < -1 || node.mesh >= int(model_.meshes.size()))
                fail(ctx_, "nodes[" + std::to_string(n) + "].mesh: mesh " + std::to_string(node.mesh) +
                               ", but the file has " + std::to_string(model_.meshes.size()));
            for (int child : node.children)
                if (child < 0 || size_t(child) >= nodeCount)
                    fail(ctx_, "nodes[" + std::to_string(n) + "].children: node " + std::to_string(child) +
                                   ", but the file has " + std::to_string(nodeCount));
        }

        std::vector<int> roots;
        if (!model_.scenes.empty()) {
            // Without a default scene the first one is read. Nodes that belong only to other
            // scenes are left out.
            int scene = model_.defaultScene < 0 ? 0 : model_.defaultScene;
            if (size_t(scene) >= model_.scenes.size())
                fail(ctx_, "scene " + std::to_string(scene) + ", but the file has " +
                               std::to_string(model_.scenes.size()));
            roots = model_.scenes[size_t(scene)].nodes;
            for (int root : roots)
                if (root < 0 || size_t(root) >= nodeCount)
                    fail(ctx_, "scenes[" + std::to_string(scene) + "].nodes: node " + std::to_string(root) +
                                   ", but the file has " + std::to_string(nodeCount));
        } else if (nodeCount > 0) {
            // Without scenes, every node that is no other node's child.
            std::vector<uint8_t> isChild(nodeCount, 0);
            for (const tinygltf::Node &node : model_.nodes)
                for (int child : node.children)
                    isChild[size_t(child)] = 1;
            // If every node is some node's child, the whole graph is cycles and no root is found.
            // The walk then yields nothing, and convert() reports that the model has no mesh with
            // faces.
            for (size_t n = 0; n < nodeCount; ++n)
                if (!isChild[n]) roots.push_back(int(n));
        } else {
            // Meshes without nodes stand as they are.
            std::vector<Instance> all;
            // size_t(-1) marks an instance without a node; addMeshes tests for it before it looks
            // up a node's name.
            for (size_t m = 0; m < model_.meshes.size(); ++m)
                all.push_back({size_t(-1), int(m), identity()});
            return all;
        }

        std::vector<Instance> out;
        std::vector<uint8_t> seen(nodeCount, 0);
        std::vector<std::pair<size_t, Matrix>> stack;
        // Pushed in reverse because the stack gives back the last entry first: roots 4, 7 are
        // pushed as 7, 4 and visited as 4, 7. Children are pushed the same way below, which keeps
        // the file's order.
        for (auto r = roots.rbegin(); r != roots.rend(); ++r)
            stack.push_back({size_t(*r), identity()});
        while (!stack.empty()) {
            const size_t n = stack.back().first;
            // Copied, not referenced: pop_back destroys the entry, and the pushes below may move
            // the stack's storage.
            const Matrix parent = stack.back().second;
            stack.pop_back();
            // Also catches a root listed twice, or listed both as a root and as a child. Without
            // this test a cycle would keep the loop running for ever.
            if (seen[n])
                fail(ctx_,
                     "nodes[" + std::to_string(n) +
                         "] is reached twice: the node hierarchy has a cycle or a node with two parents");
            seen[n] = 1;
            const tinygltf::Node &node = model_.nodes[n];
            const Matrix world = multiply(parent, localMatrix(ctx_, node, n));
            // The mesh is recorded before the children are visited, so a parent's mesh comes
            // before those of its descendants.
            if (node.mesh >= 0) out.push_back({n, node.mesh, world});
            for (auto c = node.children.rbegin(); c != node.children.rend(); ++c)
                stack.push_back({size_t(*c), world});
        }
        return out;
    }

    // Corner lists of one primitive as triangles; false for points and lines.
    bool triangles(int mode, const std::vector<uint32_t> &indices, std::vector<uint32_t> &out,
                   const std::string &where) {
        out.clear();
        const size_t n = indices.size();
        auto add = [&out](uint32_t a, uint32_t b, uint32_t c) {
            // Triangles with a repeated corner have no area; strips use them
            // to join their runs.
            if (a == b || b == c || a == c) return;
            out.push_back(a);
            out.push_back(b);
            out.push_back(c);
        };
        switch (mode) {
        case TINYGLTF_MODE_TRIANGLES:
            // Indices left over at the end are dropped: 7 indices give two triangles and the last
            // one is not used. The bound is i + 2 < n because n - 2 would wrap for short lists.
            for (size_t i = 0; i + 2 < n; i += 3)
                add(indices[i], indices[i + 1], indices[i + 2]);
            return true;
        case TINYGLTF_MODE_TRIANGLE_STRIP:
            // Every other triangle is turned over to keep one winding.
            for (size_t i = 0; i + 2 < n; ++i) {
                // The strip 0, 1, 2, 3 gives (0, 1, 2) and then (2, 1, 3). The parity follows the
                // position in the strip, not the number of triangles kept, so a dropped triangle
                // still counts and the winding after it stays right.
                if (i % 2 == 0)
                    add(indices[i], indices[i + 1], indices[i + 2]);
                else
                    add(indices[i + 1], indices[i], indices[i + 2]);
            }
            return true;
        case TINYGLTF_MODE_TRIANGLE_FAN:
            // Every triangle starts at the first index: the fan 0, 1, 2, 3 gives (0, 1, 2) and (0,
            // 2, 3).
            for (size_t i = 1; i + 1 < n; ++i)
                add(indices[0], indices[i], indices[i + 1]);
            return true;
        case TINYGLTF_MODE_POINTS:
        case TINYGLTF_MODE_LINE:
        case TINYGLTF_MODE_LINE_LOOP:
        case TINYGLTF_MODE_LINE_STRIP:
            return false;
        default:
            fail(ctx_, where + ".mode " + std::to_string(mode) + " is not a primitive mode");
        }
    }

    // Appends one primitive's triangles to mesh. It runs once for each instance, so the accessors
    // are read again for every node that places the mesh, and skips and corners are counted again
    // too. m and p serve the messages, and p also picks the primitive.
    void addPrimitive(ModelMesh &mesh, PointWelder &welder, const Instance &instance, size_t m, size_t p,
                      Progress &progress) {
        const tinygltf::Primitive &primitive = model_.meshes[size_t(instance.mesh)].primitives[p];
        const std::string where = "meshes[" + std::to_string(m) + "].primitives[" + std::to_string(p) + "]";
        // -1 means no material and is passed through as it is to polyMaterial.
        if (primitive.material < -1 || primitive.material >= int(model_.materials.size()))
            fail(ctx_, where + ".material: material " + std::to_string(primitive.material) +
                           ", but the file has " + std::to_string(model_.materials.size()));
        auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) {
            ++unpositioned_;
            return;
        }
        std::vector<float> positions;
        readFloats(ctx_, model_, position->second, TINYGLTF_TYPE_VEC3, where + ".attributes.POSITION",
                   positions);
        const size_t vertices = positions.size() / 3;

        std::vector<uint32_t> indices;
        if (primitive.indices >= 0) {
            readIndices(ctx_, model_, primitive.indices, where + ".indices", indices);
            // After this loop an index can be used as a subscript of positions, pointOf and the UV
            // arrays without another test. It covers indices that end up in no triangle as well.
            for (uint32_t index : indices)
                if (index >= vertices)
                    fail(ctx_, where + ".indices: vertex " + std::to_string(index) + ", but POSITION has " +
                                   std::to_string(vertices));
        } else {
            if (primitive.indices < -1)
                fail(ctx_, where + ".indices: accessor " + std::to_string(primitive.indices));
            // Without an index accessor the vertices are taken in order, which lets triangles()
            // handle both cases alike.
            indices.resize(vertices);
            for (size_t i = 0; i < vertices; ++i)
                indices[i] = uint32_t(i);
        }
        std::vector<uint32_t> corners;
        if (!triangles(primitive.mode, indices, corners, where)) {
            ++skippedPrimitives_;
            return;
        }
        // Tested with the corners about to be added, before the mesh grows. The count comes after
        // the strips are split: a strip of 1,000 different vertices is 998 triangles, or 2,994
        // corners.
        if (totalCorners_ + corners.size() > kMaxModelCorners)
            fail(ctx_, "more than " + std::to_string(kMaxModelCorners) + " corners, the most the host reads");
        totalCorners_ += corners.size();

        // Texture coordinates of each set; glTF's v runs down the image, the
        // host's up, so v becomes 1 - v.
        std::vector<std::pair<int, std::vector<float>>> sets;
        for (const auto &attribute : primitive.attributes) {
            const std::string &name = attribute.first;
            // Accepts one to three digits after the prefix, so "TEXCOORD_0" passes and
            // "TEXCOORD_1000" is ignored. Together with the digit test on the next line this means
            // that stoi can neither throw nor overflow.
            if (name.compare(0, 9, "TEXCOORD_") != 0 || name.size() == 9 || name.size() > 12) continue;
            if (name.find_first_not_of("0123456789", 9) != std::string::npos) continue;
            const int texCoord = std::stoi(name.substr(9));
            std::vector<float> uv;
            readFloats(ctx_, model_, attribute.second, TINYGLTF_TYPE_VEC2, where + ".attributes." + name, uv);
            // Coordinates are looked up by the same vertex index as positions, so a shorter array
            // would be read past its end.
            if (uv.size() / 2 != vertices)
                fail(ctx_, where + ".attributes." + name + " has " + std::to_string(uv.size() / 2) +
                               " elements, but POSITION has " + std::to_string(vertices));
            sets.push_back({uvSet(texCoord), std::move(uv)});
        }

        const Matrix &w = instance.world;
        // Remembers the point the welder gave for each vertex, so a vertex shared by several
        // triangles is transformed once. The type is wider than a point index, which leaves -1
        // free to mean not yet placed. Vertices that no triangle uses add no point.
        std::vector<int64_t> pointOf(vertices, -1);
        for (size_t t = 0; t < corners.size(); t += 3) {
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t vertex = corners[t + k];
                if (pointOf[vertex] < 0) {
                    const double x = positions[vertex * 3], y = positions[vertex * 3 + 1],
                                 z = positions[vertex * 3 + 2];
                    // The column-major matrix applied to (x, y, z, 1), with the translation in
                    // elements 12 to 14. The sums are made in double and rounded to float at the
                    // end, so the welder sees the final coordinates.
                    pointOf[vertex] = welder.point(float(w[0] * x + w[4] * y + w[8] * z + w[12]),
                                                   float(w[1] * x + w[5] * y + w[9] * z + w[13]),
                                                   float(w[2] * x + w[6] * y + w[10] * z + w[14]));
                }
                mesh.polyVerts.push_back(uint32_t(pointOf[vertex]));
                const size_t corner = mesh.polyVerts.size() - 1;
                // Coordinates go to the corner and not to the point, because two vertices may
                // share a position and still differ in UV, as along a seam.
                for (const auto &set : sets)
                    mesh.setCornerUv(size_t(set.first), corner, set.second[vertex * 2],
                                     1.0f - set.second[vertex * 2 + 1]);
                progress.step(long(totalDone_++));
            }
            // Records where this triangle ends. The count runs on over the primitives of the mesh,
            // and one polyMaterial entry is added with it, so both keep step with the triangles.
            mesh.polyStart.push_back(uint32_t(mesh.polyVerts.size()));
            mesh.polyMaterial.push_back(primitive.material);
        }
    }

    void addMeshes() {
        const std::vector<Instance> all = instances();
        long total = 0;
        for (const Instance &instance : all)
            for (const tinygltf::Primitive &primitive : model_.meshes[size_t(instance.mesh)].primitives) {
                auto position = primitive.attributes.find("POSITION");
                // Counts for the progress display only, taken before any accessor is checked. An
                // index that is out of range adds nothing here and is reported later, when
                // addPrimitive reads it.
                if (primitive.indices >= 0 && size_t(primitive.indices) < model_.accessors.size())
                    total += long(model_.accessors[size_t(primitive.indices)].count);
                else if (position != primitive.attributes.end() && position->second >= 0 &&
                         size_t(position->second) < model_.accessors.size())
                    total += long(model_.accessors[size_t(position->second)].count);
            }
        Progress progress("reading model", total);
        for (const Instance &instance : all) {
            const tinygltf::Mesh &source = model_.meshes[size_t(instance.mesh)];
            ModelMesh mesh;
            // The node's name comes first, then the mesh's, so two nodes that place one mesh can
            // be told apart. The marker test must stay in front, since nodes cannot be indexed
            // with size_t(-1). The last fallback counts the meshes kept so far, not the file's
            // index.
            if (instance.node != size_t(-1) && !model_.nodes[instance.node].name.empty())
                mesh.name = model_.nodes[instance.node].name;
            else if (!source.name.empty())
                mesh.name = source.name;
            else
                mesh.name = "mesh" + std::to_string(out_.meshes.size());
            // Made anew for each instance and bound to this local mesh, so points are shared
            // between the primitives of one instance but not between instances. It must not be
            // used after the mesh is moved away below.
            PointWelder welder(mesh);
            for (size_t p = 0; p < source.primitives.size(); ++p)
                addPrimitive(mesh, welder, instance, size_t(instance.mesh), p, progress);
            // A mesh that gave no triangles, for example one made of lines only, is dropped. If
            // this happens to all of them, convert() fails.
            if (!mesh.polyMaterial.empty()) out_.meshes.push_back(std::move(mesh));
        }
    }

    GltfContext &ctx_;
    // Only a reference is held, so the tinygltf model must live until convert() has returned.
    const tinygltf::Model &model_;
    ModelData out_;
    std::unordered_map<int, int> uvSetOf_;
    std::unordered_map<int, int> sourceless_;
    size_t skippedPrimitives_ = 0;
    size_t unpositioned_ = 0;
    size_t totalCorners_ = 0;
    size_t totalDone_ = 0;
};

std::string firstLine(const std::string &text) {
    // Without a line break, find returns npos and substr keeps the whole text. An empty text, or
    // one that begins with a line break, gives the fallback.
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? std::string("unknown fault") : line;
}

} // namespace

// Reads the whole file, checks the container and the JSON, lets tinygltf parse them, then
// converts. The checks must run before the loader, which relies on ranges that prescan has proved.
// Failures are thrown as HostError with the path in front.
ModelData readGltfModel(const std::string &path) {
    GltfContext ctx;
    ctx.path = path;
    ctx.folder = modelFolder(path);

    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readModelBytes(path, kMaxModelFileBytes, bytes, reason)) fail(ctx, "cannot read: " + reason);

    // A .glb, or any file that starts like one, is read as a GLB container.
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    // Lowers ASCII letters only, so that ".GLB" is recognised whatever the locale.
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const bool binary =
        extension == ".glb" || (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0);
    // For a .gltf the JSON is the whole file, starting at 0. checkGlb narrows both values to the
    // JSON chunk, so prescan sees the same text that tinygltf will parse.
    size_t jsonOffset = 0, jsonLength = bytes.size();
    // Doubles as the flag for the binary path below: checkGlb returns at least 20, so 0 can only
    // mean a plain .gltf.
    uint32_t glbLength = 0;
    if (binary) glbLength = checkGlb(ctx, bytes, jsonOffset, jsonLength);
    prescan(ctx, reinterpret_cast<const char *>(bytes.data()) + jsonOffset, jsonLength);

    tinygltf::TinyGLTF loader;
    tinygltf::FsCallbacks fs;
    fs.FileExists = callbackFileExists;
    fs.ExpandFilePath = callbackExpandFilePath;
    fs.ReadWholeFile = callbackReadWholeFile;
    fs.WriteWholeFile = callbackWriteWholeFile;
    fs.user_data = &ctx;
    loader.SetFsCallbacks(fs);
    // The loader keeps a plain pointer to ctx, here as in fs.user_data, so ctx has to stay in
    // place while it loads.
    loader.SetImageLoader(callbackLoadImage, &ctx);

    tinygltf::Model model;
    std::string err, warn;
    bool ok = false;
    try {
        // An empty base folder: tinygltf hands buffer URIs to the callbacks
        // as they are, and the callbacks resolve them.
        if (glbLength)
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), glbLength, "");
        else
            ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char *>(bytes.data()),
                                            unsigned(bytes.size()), "");
    } catch (const std::exception &e) {
        fail(ctx, std::string("cannot read the glTF: ") + e.what());
    }
    if (!ok) {
        // A buffer that the callbacks could not give is the clearer reason.
        if (!ctx.bufferError.empty()) fail(ctx, ctx.bufferError);
        fail(ctx, "cannot read the glTF: " + firstLine(err));
    }
    // Assigning a new vector frees the file's memory, which clear() need not do. The parsed model
    // has its own buffers, so the file is not held in memory a second time during the conversion.
    bytes = std::vector<uint8_t>();

    GltfConverter converter(ctx, model);
    return converter.convert();
}

} // namespace tavo
