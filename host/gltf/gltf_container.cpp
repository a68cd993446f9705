// The container of a glTF file: GLB chunks or JSON text, and the JSON
// parsed once into the document that the rest of the reader reads.
#include <cstring>

#include "base/base.h"
#include "gltf/gltf_internal.h"
#include "json_document/json_document.h"

namespace tavo::gltf {

namespace {

// The GLB container: 12-byte header, a JSON chunk, then an optional BIN
// chunk, checked against the file's length.
Container readGlb(const Context &ctx, Bytes bytes) {
    // Little-endian and put together byte by byte, so the position need not be aligned. It checks
    // no bounds: each call relies on an earlier size check.
    auto word = [&bytes](size_t at) {
        const uint8_t *p = bytes.data + at;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    if (bytes.size < 12)
        fail(ctx, "truncated GLB: " + std::to_string(bytes.size) + " bytes, less than its header");
    if (std::memcmp(bytes.data, "glTF", 4) != 0)
        fail(ctx, "not a GLB file (its first bytes are not \"glTF\")");
    if (word(4) != 2) fail(ctx, "GLB version " + std::to_string(word(4)) + "; only version 2 is read");
    const uint32_t length = word(8);
    // A length below the file's size is accepted, and the bytes after it are ignored.
    if (length > bytes.size)
        fail(ctx, "truncated GLB: the header gives " + std::to_string(length) + " bytes, the file has " +
                      std::to_string(bytes.size));
    // That is 12 bytes of file header and 8 of chunk header. Past this check word(12) and word(16)
    // lie in the file, and length - 20 cannot wrap.
    if (length < 20) fail(ctx, "truncated GLB: it has no JSON chunk");
    const uint32_t chunk0 = word(12);
    if (word(16) != 0x4E4F534Au) fail(ctx, "the first GLB chunk is not JSON");
    if (uint64_t(chunk0) > uint64_t(length) - 20)
        fail(ctx, "truncated GLB: the JSON chunk reaches past the end");
    const uint64_t next = 20 + uint64_t(chunk0);
    const uint64_t rest = length - next;
    // After this, what follows the JSON chunk is either nothing or at least a whole 8-byte chunk
    // header, so its length can be read and rest - 8 cannot wrap.
    if (rest > 0 && rest < 8) fail(ctx, "truncated GLB: a chunk header is cut off");
    if (rest >= 8 && uint64_t(word(size_t(next))) > rest - 8)
        fail(ctx, "truncated GLB: the BIN chunk reaches past the end");
    Container out;
    out.jsonOffset = 20;
    out.jsonLength = chunk0;
    out.glbLength = length;
    if (next % 4 != 0) out.note = "JSON Chunk end does not aligned to a 4-byte boundary.";
    if (rest == 0) return out;
    // A second chunk must be a BIN chunk of whole words.
    const uint32_t binLength = word(size_t(next));
    // These faults are stored for loadModel and not thrown here. A rest of 8 to 11 leaves room for
    // at most 3 bytes of data after the chunk header.
    if (rest < 12)
        out.binFault =
            "Insufficient storage space for Chunk1(BIN data). At least Chunk1 Must have 4 bytes or "
            "more bytes, but got " +
            std::to_string(12 - rest) + ".";
    else if (binLength < 4)
        out.binFault = "Insufficient Chunk1(BIN) data size.";
    else if (binLength % 4 != 0)
        out.binFault = "BIN Chunk end does not aligned to a 4-byte boundary.";
    else if (word(size_t(next) + 4) != 0x004E4942u)
        out.binFault = "Invalid type for chunk1 data.";
    else
        out.bin = {bytes.data + next + 8, binLength};
    return out;
}

} // namespace

Container readContainer(const Context &ctx, Bytes bytes) {
    // The first bytes decide even under another extension, and a .glb that lacks them still goes
    // to readGlb, which refuses it as a GLB instead of as bad JSON.
    const bool binary =
        extensionOf(ctx.path) == "glb" || (bytes.size >= 4 && std::memcmp(bytes.data, "glTF", 4) == 0);
    if (binary) return readGlb(ctx, bytes);
    Container text;
    text.jsonLength = bytes.size;
    return text;
}

Json parseJson(const Context &ctx, const char *text, size_t size) {
    Json root;
    try {
        JsonChecks checks;
        checks.maxDepth = kMaxJsonDepth;
        checks.tooDeep = [&ctx] {
            fail(ctx, "the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        };
        root = parseJsonDocument(text, text + size, checks);
    } catch (const Json::exception &e) {
        // The library's text leads with its own tag, "[json.exception...] ".
        std::string what = e.what();
        // From "[json.exception.parse_error.101] parse error at ..." the message keeps what
        // follows "] "; text without the tag is kept whole.
        size_t tagEnd = what.rfind("[json.exception", 0) == 0 ? what.find("] ") : std::string::npos;
        fail(ctx, "not valid glTF JSON: " + (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2)));
    }
    // A bare list or number is valid JSON too and parses without an exception.
    if (!root.is_object()) fail(ctx, "not a glTF file: the JSON is not an object");
    return root;
}

} // namespace tavo::gltf
