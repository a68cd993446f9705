/*
 * Builds image and model files in memory for tests, and reads back results through the host's own
 * readers. GltfBuilder gathers JSON in doc and binary data in one buffer: each adding call appends
 * to an array and returns the new index, which later calls take as a reference, so textures come
 * before materials, and materials before meshes. finished() turns that state into a valid
 * document, which the text and GLB outputs then wrap.
 */
#include "support/host/model_fixtures.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

#include "base/base.h"
#include "images/images.h"
#include "models/models.h"
#include "scene/scene.h"
#include "support/host/host_fixture.h"

namespace tavo::testing {

std::vector<uint8_t> pngBytes(int width, int height, const std::function<Rgb(int x, int y)> &pixel) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c = pixel(x, y);
            std::memcpy(&rgb[(size_t(y) * size_t(width) + size_t(x)) * 3], c.data(), 3);
        }
    // Gives each file its own number, also when several threads write images.
    static std::atomic<int> counter{0};
    TempDir dir;
    const std::string path = dir.file("image" + std::to_string(counter++) + ".png");
    std::string error;
    // The first saver in the host's list has to be the PNG one, since the path's extension is not
    // used to choose it here.
    if (!savers().front().write(path, width, height, rgb.data(), error))
        throw std::runtime_error("cannot write a test PNG: " + error);
    return readFile(path);
}

std::vector<uint8_t> pngBytes(int width, int height, Rgb fill) {
    return pngBytes(width, height, [fill](int, int) { return fill; });
}

std::string base64(const std::vector<uint8_t> &bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an empty vector. Each three
    // bytes form 24 bits, taken out as four 6-bit digits from the top down.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int k = 3; k >= 0; --k)
            out += alphabet[(n >> (6 * k)) & 63];
    }
    // One byte is left over. For 0x4D, n is 0x4D0000, the digits are 19 and 16, and the output is
    // "TQ==".
    if (i + 1 == bytes.size()) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

GltfBuilder::GltfBuilder() {
    doc = {{"asset", {{"version", "2.0"}}}};
    // Arrays exist from the start so that tests can index them. Those still empty are dropped by
    // finished().
    for (const char *key : {"accessors", "bufferViews", "images", "textures", "materials", "meshes", "nodes"})
        doc[key] = nlohmann::json::array();
}

int GltfBuilder::view(const std::vector<uint8_t> &bytes) {
    // Starts each view on a 4-byte boundary, which glTF needs for float and 16-bit accessors.
    // After 5 bytes of data the next view begins at offset 8; the padding belongs to neither
    // view's length.
    while (bin_.size() % 4)
        bin_.push_back(0);
    // The offset has to be taken before the bytes are appended below.
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}});
    bin_.insert(bin_.end(), bytes.begin(), bytes.end());
    return int(doc["bufferViews"].size()) - 1;
}

int GltfBuilder::floats(const std::vector<float> &values, const char *type) {
    // Any type other than VEC3 and VEC2 is counted as one float per element.
    const size_t n = std::strcmp(type, "VEC3") == 0 ? 3 : std::strcmp(type, "VEC2") == 0 ? 2 : 1;
    std::vector<uint8_t> bytes(values.size() * 4);
    // Copies the floats in the machine's byte order, while glTF buffers are little-endian, so this
    // relies on a little-endian host.
    std::memcpy(bytes.data(), values.data(), bytes.size());
    nlohmann::json accessor = {
        {"bufferView", view(bytes)}, {"componentType", 5126}, {"count", values.size() / n}, {"type", type}};
    // glTF requires min and max on POSITION accessors. They are kept per component, with i % 3
    // picking x, y or z: the points (0, 0, 0) and (2, -1, 3) give min (0, -1, 0) and max (2, 0,
    // 3).
    if (n == 3 && !values.empty()) {
        std::vector<float> lo(values.begin(), values.begin() + 3), hi = lo;
        for (size_t i = 0; i < values.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], values[i]);
            hi[i % 3] = std::max(hi[i % 3], values[i]);
        }
        accessor["min"] = lo;
        accessor["max"] = hi;
    }
    doc["accessors"].push_back(accessor);
    return int(doc["accessors"].size()) - 1;
}

int GltfBuilder::indices(const std::vector<uint16_t> &values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    doc["accessors"].push_back(
        {{"bufferView", view(bytes)}, {"componentType", 5123}, {"count", values.size()}, {"type", "SCALAR"}});
    return int(doc["accessors"].size()) - 1;
}

int GltfBuilder::bufferViewTexture(const std::vector<uint8_t> &png) {
    doc["images"].push_back({{"bufferView", view(png)}, {"mimeType", "image/png"}});
    // The image was pushed just above, so its index is the new size less one.
    doc["textures"].push_back({{"source", doc["images"].size() - 1}});
    return int(doc["textures"].size()) - 1;
}

int GltfBuilder::uriTexture(const std::string &uri) {
    doc["images"].push_back({{"uri", uri}});
    doc["textures"].push_back({{"source", doc["images"].size() - 1}});
    return int(doc["textures"].size()) - 1;
}

int GltfBuilder::material(const std::string &name, int baseColorTexture, int texCoord) {
    nlohmann::json m = {{"name", name}};
    // A negative index makes a material with a name but no texture.
    if (baseColorTexture >= 0)
        m["pbrMetallicRoughness"] = {
            {"baseColorTexture", {{"index", baseColorTexture}, {"texCoord", texCoord}}}};
    doc["materials"].push_back(m);
    return int(doc["materials"].size()) - 1;
}

// Empty idx leaves out the indices, so the vertices are drawn in the order given. A negative
// material leaves the primitive without one.
int GltfBuilder::mesh(const std::vector<float> &positions, const std::vector<uint16_t> &idx,
                      const std::vector<std::vector<float>> &uv, int material, int mode) {
    nlohmann::json attributes = {{"POSITION", floats(positions, "VEC3")}};
    for (size_t s = 0; s < uv.size(); ++s)
        attributes["TEXCOORD_" + std::to_string(s)] = floats(uv[s], "VEC2");
    nlohmann::json primitive = {{"attributes", attributes}, {"mode", mode}};
    if (!idx.empty()) primitive["indices"] = indices(idx);
    if (material >= 0) primitive["material"] = material;
    doc["meshes"].push_back({{"primitives", {primitive}}});
    return int(doc["meshes"].size()) - 1;
}

int GltfBuilder::node(const nlohmann::json &n) {
    doc["nodes"].push_back(n);
    return int(doc["nodes"].size()) - 1;
}

void GltfBuilder::scene(const std::vector<int> &roots) {
    // The outer braces make an array holding one scene object. A second call replaces the scene
    // instead of adding another.
    doc["scenes"] = {{{"nodes", roots}}};
    doc["scene"] = 0;
}

nlohmann::json GltfBuilder::finished() const {
    nlohmann::json out = doc;
    // glTF does not allow empty top-level arrays. erase returns the next element, so the iterator
    // advances only when nothing was removed.
    for (auto it = out.begin(); it != out.end();) {
        if (it->is_array() && it->empty())
            it = out.erase(it);
        else
            ++it;
    }
    // The length is that of the unpadded data. In a GLB the binary chunk may be up to 3 bytes
    // longer, which the format permits.
    if (!bin_.empty()) out["buffers"] = {{{"byteLength", bin_.size()}}};
    return out;
}

std::string GltfBuilder::gltfText() const {
    nlohmann::json out = finished();
    if (!bin_.empty()) out["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin_);
    return out.dump();
}

std::string GltfBuilder::gltfText(const std::string &bufferUri) const {
    nlohmann::json out = finished();
    if (!bin_.empty()) out["buffers"][0]["uri"] = bufferUri;
    return out.dump();
}

std::vector<uint8_t> GltfBuilder::glb() const {
    std::string json = finished().dump();
    // GLB chunks must end on a 4-byte boundary: JSON is padded with spaces, which keep it
    // parseable, and binary data with zeros.
    while (json.size() % 4)
        json += ' ';
    std::vector<uint8_t> bin = bin_;
    while (bin.size() % 4)
        bin.push_back(0);
    // Appends the low byte first, as GLB requires on any machine: 12 becomes 0C 00 00 00.
    auto word = [](std::vector<uint8_t> &out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(v >> (8 * k)));
    };
    std::vector<uint8_t> out = {'g', 'l', 'T', 'F'};
    word(out, 2);
    // Total length counts the 12-byte header and an 8-byte header for each chunk. With 100 bytes
    // of JSON and 10 of data padded to 12, it is 12 + 8 + 100 + 8 + 12 = 140.
    word(out, uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    word(out, uint32_t(json.size()));
    word(out, 0x4E4F534Au);
    out.insert(out.end(), json.begin(), json.end());
    if (!bin.empty()) {
        word(out, uint32_t(bin.size()));
        word(out, 0x004E4942u);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

// Rows are stored one after another with no padding. x and y must lie inside the image, as no
// bounds are checked.
Rgb SavedImage::at(int x, int y) const {
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

SavedImage readSavedImage(const std::string &path) {
    Image image;
    std::string error;
    if (!readImageFile(path, image, error)) throw std::runtime_error(path + ": " + error);
    SavedImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgb = std::move(image.rgb);
    return out;
}

std::string modelRefusal(const std::string &path) {
    try {
        Scene scene;
        readModelFile(path, scene);
    } catch (const HostError &error) {
        return error.what();
    }
    return "(accepted)";
}

} // namespace tavo::testing
