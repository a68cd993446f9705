// The container of a glTF file: GLB chunks or JSON text, the JSON parsed,
// and tinygltf's model built from it.
#include <algorithm>
#include <cstring>
#include <exception>

#include "base/base.h"
#include "gltf/gltf_internal.h"
#include "json_document/json_document.h"

namespace tavo::gltf {

namespace {

// The GLB container: 12-byte header, a JSON chunk, then an optional BIN
// chunk, checked against the file's length.
Container readGlb(const Context &ctx, Bytes bytes) {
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
    if (length > bytes.size)
        fail(ctx, "truncated GLB: the header gives " + std::to_string(length) + " bytes, the file has " +
                      std::to_string(bytes.size));
    if (length < 20) fail(ctx, "truncated GLB: it has no JSON chunk");
    const uint32_t chunk0 = word(12);
    if (word(16) != 0x4E4F534Au) fail(ctx, "the first GLB chunk is not JSON");
    if (uint64_t(chunk0) > uint64_t(length) - 20)
        fail(ctx, "truncated GLB: the JSON chunk reaches past the end");
    const uint64_t next = 20 + uint64_t(chunk0);
    const uint64_t rest = length - next;
    if (rest > 0 && rest < 8) fail(ctx, "truncated GLB: a chunk header is cut off");
    if (rest >= 8 && uint64_t(word(size_t(next))) > rest - 8)
        fail(ctx, "truncated GLB: the BIN chunk reaches past the end");
    Container out;
    out.jsonOffset = 20;
    out.jsonLength = chunk0;
    out.glbLength = length;
    if (rest >= 8) {
        const uint32_t binLength = word(size_t(next));
        if (word(size_t(next) + 4) == 0x004E4942u && binLength >= 4 && binLength % 4 == 0)
            out.bin = {bytes.data + next + 8, binLength};
    }
    return out;
}

// A GLB of json and then the chunks in rest, as bytes.
std::vector<uint8_t> glbOf(Container &container, const std::string &json, Bytes rest) {
    std::string chunk = json;
    while (chunk.size() % 4)
        chunk += ' ';
    auto word = [](std::vector<uint8_t> &out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(v >> (8 * k)));
    };
    std::vector<uint8_t> out = {'g', 'l', 'T', 'F'};
    word(out, 2);
    word(out, uint32_t(20 + chunk.size() + rest.size));
    word(out, uint32_t(chunk.size()));
    word(out, 0x4E4F534Au);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), rest.data, rest.data + rest.size);
    container.jsonOffset = 20;
    container.jsonLength = chunk.size();
    container.glbLength = uint32_t(out.size());
    return out;
}

std::string firstLine(const std::string &text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? std::string("unknown fault") : line;
}

} // namespace

Container readContainer(const Context &ctx, Bytes bytes) {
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
        size_t tagEnd = what.rfind("[json.exception", 0) == 0 ? what.find("] ") : std::string::npos;
        fail(ctx, "not valid glTF JSON: " + (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2)));
    }
    if (!root.is_object()) fail(ctx, "not a glTF file: the JSON is not an object");
    return root;
}

std::vector<uint8_t> withJson(Bytes bytes, Container &container, const std::string &json) {
    if (!container.glbLength) {
        container.jsonLength = json.size();
        return std::vector<uint8_t>(json.begin(), json.end());
    }
    const size_t rest = container.jsonOffset + container.jsonLength;
    return glbOf(container, json, {bytes.data + rest, container.glbLength - rest});
}

namespace {

// Below this, or below four times the JSON, a BIN chunk is copied: the
// second JSON text would cost about what the copy does.
constexpr size_t kSparedBinBytes = size_t(1) << 20;
constexpr uint64_t kSparedLength = 4; // the stand-in BIN chunk's length

} // namespace

Spared spareBin(Json &root, const Container &container) {
    const Bytes bin = container.bin;
    if (!container.glbLength || !bin.data || bin.size < kSparedBinBytes ||
        bin.size / 4 < container.jsonLength)
        return {};
    auto buffers = root.find("buffers");
    if (buffers == root.end() || !buffers->is_array()) return {};
    // validateJson has made sure that every buffer is an object with an
    // unsigned byteLength, and every view and image names one that exists.
    Spared spared;
    spared.bin = bin;
    std::vector<uint8_t> cut(buffers->size(), 0);
    for (size_t i = 0; i < buffers->size(); ++i) {
        const Json &buffer = (*buffers)[i];
        auto uri = buffer.find("uri");
        if (uri != buffer.end()) {
            // tinygltf reads the BIN chunk for a URI that is empty or not a
            // string too; such files are left to it as they are.
            if (!uri->is_string() || uri->get_ref<const std::string &>().empty()) return {};
            continue;
        }
        const uint64_t length = buffer.at("byteLength").get<uint64_t>();
        if (length == 0 || length > bin.size) return {};
        spared.buffers.push_back({i, length});
        cut[i] = 1;
    }
    if (spared.buffers.empty()) return {};

    // tinygltf hands an image's view to the image callback as a pointer into
    // its buffer, which would lie past the four bytes: such images look at a
    // view of those bytes until the model is built.
    // (An image names a view only where the file has an array of them.)
    auto views = root.find("bufferViews");
    auto images = root.find("images");
    if (views != root.end() && views->is_array() && images != root.end() && images->is_array()) {
        for (size_t i = 0; i < images->size(); ++i) {
            Json &image = (*images)[i];
            if (!image.is_object()) continue;
            auto view = image.find("bufferView");
            if (view == image.end()) continue;
            const size_t index = view->get<size_t>();
            if (!cut[views->at(index).at("buffer").get<size_t>()]) continue;
            spared.images.push_back({i, int(index)});
            *view = views->size();
        }
    }
    if (!spared.images.empty()) {
        const size_t buffer = spared.buffers.front().first;
        spared.stubView = long(views->size());
        views->push_back(
            {{"buffer", buffer}, {"byteLength", std::min(spared.buffers.front().second, kSparedLength)}});
    }
    for (const auto &[buffer, length] : spared.buffers)
        (*buffers)[buffer]["byteLength"] = std::min(length, kSparedLength);
    return spared;
}

std::vector<uint8_t> withSparedBin(Container &container, const std::string &json) {
    const uint8_t stub[12] = {uint8_t(kSparedLength), 0, 0, 0, 'B', 'I', 'N', 0, 0, 0, 0, 0};
    return glbOf(container, json, {stub, sizeof stub});
}

void restoreSpared(tinygltf::Model &model, const Spared &spared) {
    for (const auto &[image, view] : spared.images)
        if (image < model.images.size()) model.images[image].bufferView = view;
    if (spared.stubView >= 0 && model.bufferViews.size() == size_t(spared.stubView) + 1)
        model.bufferViews.pop_back();
}

void holdBuffers(Context &ctx, const tinygltf::Model &model, const Spared &spared) {
    ctx.buffers.clear();
    for (const tinygltf::Buffer &buffer : model.buffers)
        ctx.buffers.push_back({buffer.data.data(), buffer.data.size()});
    for (const auto &[buffer, length] : spared.buffers)
        if (buffer < ctx.buffers.size()) ctx.buffers[buffer] = {spared.bin.data, size_t(length)};
}

tinygltf::Model parseModel(Context &ctx, Bytes bytes, const Container &container) {
    tinygltf::TinyGLTF loader;
    useModelFiles(loader, ctx);
    tinygltf::Model model;
    std::string err, warn;
    bool ok = false;
    try {
        // An empty base folder: tinygltf hands buffer URIs to the callbacks
        // as they are, and the callbacks resolve them.
        if (container.glbLength)
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data, container.glbLength, "");
        else
            ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char *>(bytes.data),
                                            unsigned(bytes.size), "");
    } catch (const std::exception &e) {
        fail(ctx, std::string("cannot read the glTF: ") + e.what());
    }
    if (!ok) {
        // A buffer that the callbacks could not give is the clearer reason.
        if (!ctx.bufferError.empty()) fail(ctx, ctx.bufferError);
        fail(ctx, "cannot read the glTF: " + firstLine(err));
    }
    return model;
}

} // namespace tavo::gltf
