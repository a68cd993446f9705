// The stages of the glTF reader, private to the scene room. readGltfModel
// (gltf_reader.cpp) runs them in this order:
//   1. the container: the file's bytes as a GLB container or JSON text, and
//      the JSON parsed (gltf_container.cpp);
//   2. what tinygltf trusts without checking, checked on that JSON
//      (validateJson); then tinygltf builds its model, reading buffers
//      through callbacks that keep every file inside the model's folder
//      (gltf_files.cpp), and a GLB's big BIN chunk read from the file's
//      mapping instead of tinygltf's copy (spareBin, holdBuffers);
//   3. the whole model validated once: every index, accessor, range, count
//      and type the conversion reads (gltf_validate.cpp);
//   4. the model converted, with nothing left to check: accessors
//      (gltf_accessors.cpp), images and materials (gltf_materials.cpp),
//      nodes and primitives (gltf_primitives.cpp).
// tinygltf itself is compiled once, in gltf_library.cpp, with these options:
// no image decoding and no file access of its own.
#pragma once

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "modeldata/modeldata.h"

namespace tavo::gltf {

using Json = nlohmann::json;

// Deeper JSON than this is refused before tinygltf's recursive readers of
// "extras" and "extensions" see it.
inline constexpr int kMaxJsonDepth = 64;
// Elements of one accessor (of one without data, which a tiny file can
// declare): bounds on what a small hostile file can make the reader
// allocate or loop over, beside maxModelCorners() for the whole model and
// four times that for all accessors read.
inline constexpr size_t kMaxAccessorElements = size_t(1) << 24;
inline constexpr size_t kMaxEmptyAccessorElements = size_t(1) << 20;

// Bytes of the file or of a buffer: the mapped file, its copy with a
// rewritten JSON, or a buffer's data.
struct Bytes {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// One glTF file being read: its path for messages, its folder for the files
// it names, and what tinygltf's callbacks hand over.
struct Context {
    std::string path;
    std::string folder;

    // Buffer URIs as the file has them, by the form in which tinygltf hands
    // them to the file callbacks (its own decoding of the URI).
    std::unordered_map<std::string, size_t> bufferByKey;
    std::vector<std::string> bufferUris;
    std::string pendingKey;
    std::vector<unsigned char> pending;
    std::string bufferError;

    // Encoded bytes of images held in the file (data: URIs, buffer views).
    std::vector<std::vector<uint8_t>> embedded;
    std::vector<uint8_t> hasEmbedded;

    // Every buffer's bytes as validation and conversion read them, by
    // buffer (holdBuffers): tinygltf's data, or the file's own BIN chunk for
    // the buffers that tinygltf was spared copying.
    std::vector<Bytes> buffers;
};

// Throws HostError "PATH: what".
[[noreturn]] void fail(const Context &ctx, const std::string &what);

// ------------------------------------------------------------ the library

// tinygltf's decoding of a URI, the form in which it names a buffer to the
// file callbacks.
std::string libraryUriKey(const std::string &uri);

// ------------------------------------------------------------ 1 container

// Where the JSON lies in the file's bytes; glbLength is the length the GLB
// header gives, 0 for a .gltf text file.
struct Container {
    size_t jsonOffset = 0;
    size_t jsonLength = 0;
    uint32_t glbLength = 0;
    // A GLB's BIN chunk when it is one that tinygltf takes (of "BIN" type,
    // at least four bytes and a multiple of four); {} otherwise.
    Bytes bin;
};

// A .glb, or any file that starts like one, is read as a GLB container (a
// 12-byte header, a JSON chunk, an optional BIN chunk), checked against the
// file's length; anything else is JSON text.
Container readContainer(const Context &ctx, Bytes bytes);

// Parses the JSON, refusing nesting deeper than kMaxJsonDepth and JSON that
// is not an object.
Json parseJson(const Context &ctx, const char *text, size_t size);

// tinygltf's model of the file, its buffers read through the callbacks of
// gltf_files.cpp (collectBuffers first).
tinygltf::Model parseModel(Context &ctx, Bytes bytes, const Container &container);

// Replaces the JSON of the file's bytes: the text itself, or a GLB's JSON
// chunk, its BIN chunk kept. Updates container to the new bytes.
std::vector<uint8_t> withJson(Bytes bytes, Container &container, const std::string &json);

// tinygltf copies a GLB's BIN chunk into every buffer that has no URI. For a
// BIN chunk much bigger than the JSON, spareBin cuts those buffers to the
// first bytes of a BIN chunk of four in root (images stored in their buffer
// views point at a view of those four bytes meanwhile), and the model's
// buffers are given the file's chunk afterwards (holdBuffers). Spared
// records what was cut, so that restoreSpared can undo it in tinygltf's
// model. Nothing is cut, and spared stays empty, where tinygltf would
// refuse a buffer: then the file is read as it is and tinygltf says why.
struct Spared {
    Bytes bin;                                        // the file's BIN chunk
    std::vector<std::pair<size_t, uint64_t>> buffers; // buffer, its real byteLength
    std::vector<std::pair<size_t, int>> images;       // image, its real buffer view
    long stubView = -1;                               // the view added at the end, if any
    bool empty() const { return buffers.empty(); }
};
Spared spareBin(Json &root, const Container &container);
// The GLB for tinygltf once spareBin has cut root: the new JSON and a BIN
// chunk of four zero bytes. Updates container to the new bytes.
std::vector<uint8_t> withSparedBin(Container &container, const std::string &json);
// Puts the images' buffer views back and drops the added view.
void restoreSpared(tinygltf::Model &model, const Spared &spared);
// Fills ctx.buffers from the model's buffers once they are final (after
// decompression), the spared ones from the file's BIN chunk, which must
// stay mapped while ctx.buffers is read.
void holdBuffers(Context &ctx, const tinygltf::Model &model, const Spared &spared);

// --------------------------------------------------- compressed buffer views

// A buffer view compressed by EXT_meshopt_compression or
// KHR_meshopt_compression, as its JSON gives it (checked when decoded).
struct MeshoptView {
    size_t view = 0;
    std::string extension;
    uint64_t source = 0; // the buffer holding the compressed bytes
    uint64_t sourceOffset = 0;
    uint64_t sourceLength = 0;
    uint64_t stride = 0;
    uint64_t count = 0;
    std::string mode;
    std::string filter;
};

struct MeshoptPlan {
    std::vector<MeshoptView> views;
    // Fallback buffers without data, emptied in the JSON for tinygltf, and
    // their declared lengths.
    std::vector<std::pair<size_t, uint64_t>> emptied;
    bool empty() const { return views.empty() && emptied.empty(); }
};

// Notes the compressed views and empties the buffers that only stand in for
// them. Call after validateJson, before the model is parsed.
MeshoptPlan prepareMeshopt(const Context &ctx, Json &root);

// Decodes each compressed view into its place in the parsed model, after the
// emptied buffers are given their declared lengths. Throws HostError naming
// the mesh that reads the view and the extension.
void decodeMeshopt(const Context &ctx, tinygltf::Model &model, const MeshoptPlan &plan);

// The indices accessor of a primitive compressed by
// KHR_draco_mesh_compression. Such an accessor has no buffer view, which
// tinygltf refuses for indices: the JSON loses it for the parse, and
// decodeDraco gives it back.
struct DracoIndices {
    size_t mesh;
    size_t primitive;
    int indices;
};
std::vector<DracoIndices> prepareDraco(Json &root);

// Decodes every primitive compressed by KHR_draco_mesh_compression into
// float attributes and 32-bit indices of a buffer of its own, read through
// new accessors that take the place of the primitive's. Throws HostError
// naming the mesh and the extension when the data cannot be decoded or does
// not match the primitive's accessors.
void decodeDraco(const Context &ctx, tinygltf::Model &model, const std::vector<DracoIndices> &moved);

// ------------------------------------------------------------ 2 the files

// Notes the buffers' URIs, so that the callbacks know which file tinygltf
// asks for. Call after validateJson.
void collectBuffers(Context &ctx, const Json &root);

// Makes the loader read buffers and hand over image bytes through ctx only.
void useModelFiles(tinygltf::TinyGLTF &loader, Context &ctx);

// ------------------------------------------------------------- 3 validate

// One node of the scene's walk, in depth-first order from its roots. parent
// is the index of the parent's visit, -1 for a root; node is npos when the
// file has meshes but no nodes (each mesh then stands as it is).
struct Visit {
    size_t node;
    int parent;
    int mesh; // -1 for a node without a mesh
};
inline constexpr size_t npos = size_t(-1);

// A non-negative integer field as tinygltf reads it (JSON unsigned only; a
// value of another type counts as absent).
bool unsignedField(const Json &object, const char *key, uint64_t &out);

// Checks on the JSON what tinygltf trusts without checking: that the
// document is glTF 2.x, that no byte offset is negative, that every buffer
// view lies inside its buffer (it reads images from them) and that every
// image's buffer view exists.
void validateJson(const Context &ctx, const Json &root);

// Checks everything the conversion reads: texture and image references,
// the node hierarchy and transforms, every primitive's material, accessors
// (type, component type, counts, strides, ranges, sparse parts), index
// values and the reader's bounds. Returns the scene's walk.
std::vector<Visit> validateModel(const Context &ctx, const tinygltf::Model &model);

// ------------------------------------------------------------ 4 conversion

// A texture's UV transform (KHR_texture_transform), in glTF's UV space:
// u' = m[0] u + m[1] v + m[2], v' = m[3] u + m[4] v + m[5].
using UvTransform = std::array<double, 6>;
inline constexpr UvTransform kIdentityUv = {1, 0, 0, 0, 1, 0};

// One UV set of the result: a TEXCOORD_n set as one transform shows it.
struct UvVariant {
    int texCoord;
    UvTransform transform;
};

// The state of one conversion into ModelData.
struct Conversion {
    Context &ctx;
    const tinygltf::Model &model;
    ModelData out;
    std::vector<UvVariant> uvVariants;          // per out.uvSetNames entry
    std::vector<std::vector<int>> materialSets; // per material: the UV sets its layers read
    std::unordered_map<int, int> sourceless;    // texture -> its placeholder image
    size_t skippedPrimitives = 0;
    size_t unpositioned = 0;

    // The UV set of TEXCOORD_n under the transform, added when new. The first
    // set made of TEXCOORD_n is named "TEXCOORD_n", the others, which read
    // it through other transforms, "TEXCOORD_n (2)", "TEXCOORD_n (3)", ...
    int uvSet(int texCoord, const UvTransform &transform = kIdentityUv) {
        int others = 0;
        for (size_t i = 0; i < uvVariants.size(); ++i) {
            if (uvVariants[i].texCoord != texCoord) continue;
            if (uvVariants[i].transform == transform) return int(i);
            ++others;
        }
        std::string name = "TEXCOORD_" + std::to_string(texCoord);
        if (others) name += " (" + std::to_string(others + 1) + ")";
        out.uvSetNames.push_back(name);
        uvVariants.push_back({texCoord, transform});
        return int(uvVariants.size() - 1);
    }
};

// Accessors. componentSize is 0 for a component type the reader does not
// take; componentCount is for SCALAR, VEC2 and VEC3.
size_t componentSize(int componentType);
int componentCount(int type);
uint32_t componentAsIndex(const uint8_t *p, int componentType);
// The bytes of a buffer view from offset on, from ctx.buffers.
const uint8_t *viewData(const Context &ctx, const tinygltf::Model &model, int view, uint64_t offset);
// The values of an accessor that validateModel has checked, sparse parts
// applied: floats as the file gives them (normalised integers mapped to
// [0, 1] or [-1, 1]), or vertex indices.
void readFloats(const Context &ctx, const tinygltf::Model &model, int accessor, UnsetArray<float> &out);
void readIndices(const Context &ctx, const tinygltf::Model &model, int accessor, UnsetArray<uint32_t> &out);

// Materials and images. A texture that a material reads: the channel it
// feeds, the texture's index and UV set (KHR_texture_transform's texCoord
// in place of the texture's own), the UV transform, where it stands for
// messages, and fault, the end of a message when the reference itself is
// malformed.
struct TextureRef {
    const char *channel;
    int texture;
    int texCoord;
    std::string where;
    const char *fault;
    UvTransform transform = kIdentityUv;
};
// The material's texture references in the order its layers take them.
std::vector<TextureRef> textureRefs(const tinygltf::Material &material, size_t index);
// The image a texture shows, or the one an image-format extension names;
// -1 when it names none.
int textureSource(const tinygltf::Texture &texture);
void convertImages(Conversion &c);
void convertMaterials(Conversion &c);

// Primitives. A face mode (triangles, strip, fan) gives polygons; points and
// lines are skipped; any other mode is refused.
bool isFaceMode(int mode);
bool isLineMode(int mode);
// The corners of a face primitive as triangles, without those that repeat a
// corner (they have no area).
void triangles(int mode, const UnsetArray<uint32_t> &indices, UnsetArray<uint32_t> &out);
// The number of corners that triangles gives.
size_t triangleCorners(int mode, const UnsetArray<uint32_t> &indices);
// n for an attribute "TEXCOORD_n", else -1.
int texCoordSet(const std::string &attribute);
// Every mesh of the walk, with its world transform, as ModelData meshes.
void convertMeshes(Conversion &c, const std::vector<Visit> &walk);

} // namespace tavo::gltf
