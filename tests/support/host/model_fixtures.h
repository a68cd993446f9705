// Model files that tests write: PNG images, glTF documents with their
// buffer (as a data: URI, a .bin file or a GLB container), and reading back
// the images tavo-host saves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo::testing {

using Rgb = std::array<uint8_t, 3>;

// An 8-bit RGB PNG, encoded by the host's PNG saver.
std::vector<uint8_t> pngBytes(int width, int height, const std::function<Rgb(int x, int y)> &pixel);
std::vector<uint8_t> pngBytes(int width, int height, Rgb fill = {128, 128, 128});

std::string base64(const std::vector<uint8_t> &bytes);

// Builds a glTF 2.0 document with one buffer. Indices returned are those of
// the document's arrays.
class GltfBuilder {
  public:
    GltfBuilder();
    nlohmann::json doc;

    // A tightly packed accessor over a new buffer view. type "VEC3", "VEC2".
    int floats(const std::vector<float> &values, const char *type);
    int indices(const std::vector<uint16_t> &values);
    // A buffer view holding bytes, for images.
    int view(const std::vector<uint8_t> &bytes);
    // An image in a buffer view, a texture of it; returns the texture.
    int bufferViewTexture(const std::vector<uint8_t> &png);
    // An image with that URI and a texture of it; returns the texture.
    int uriTexture(const std::string &uri);
    int material(const std::string &name, int baseColorTexture, int texCoord = 0);
    // A mesh of one triangles primitive; uv holds the TEXCOORD_n sets in
    // order (each 2 floats per vertex, in glTF's v-down convention).
    int mesh(const std::vector<float> &positions, const std::vector<uint16_t> &indices,
             const std::vector<std::vector<float>> &uv, int material, int mode = 4);
    int node(const nlohmann::json &node);
    void scene(const std::vector<int> &roots);

    // The document with its buffer as a data: URI.
    std::string gltfText() const;
    // The document naming the buffer by uri (write bin() there).
    std::string gltfText(const std::string &bufferUri) const;
    const std::vector<uint8_t> &bin() const { return bin_; }
    // A GLB container of the document and its buffer.
    std::vector<uint8_t> glb() const;

  private:
    std::vector<uint8_t> bin_;
    nlohmann::json finished() const;
};

// The message of the HostError that reading the model file throws, or
// "(accepted)" when it reads.
std::string modelRefusal(const std::string &path);

// Reads an image that tavo-host saved (any format the host reads).
struct SavedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const;
};
SavedImage readSavedImage(const std::string &path);

} // namespace tavo::testing
