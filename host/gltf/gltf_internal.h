// The stages of the glTF reader, private to the scene room. readGltfModel
// (gltf_reader.cpp) runs them in this order, on one parse of the JSON:
//   1. the container: the file's bytes as a GLB container or JSON text, and
//      the JSON parsed into one document (gltf_container.cpp);
//   2. the document checked where the model's own lists rely on it
//      (validateJson), then read into the reader's Model (gltf_model.cpp):
//      every list the file has, with the refusals and defaults of a glTF
//      loader, and each buffer's bytes (gltf_files.cpp): a GLB's BIN chunk
//      read where the file is mapped, data: URIs decoded, and buffer files
//      read inside the model's folder; compressed buffer views and
//      primitives decoded into the model (gltf_meshopt.cpp, gltf_draco.cpp);
//   3. the whole model validated once: every index, accessor, range, count
//      and type the conversion reads (gltf_validate.cpp);
//   4. the model converted, with nothing left to check: accessors
//      (gltf_accessors.cpp), images and materials (gltf_materials.cpp),
//      nodes and primitives (gltf_primitives.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "modeldata/modeldata.h"

namespace tavo::gltf {

using Json = nlohmann::json;

// Deeper JSON than this is refused when it is parsed, before any recursive
// walk of "extras" and "extensions" sees it.
inline constexpr int kMaxJsonDepth = 64;
// Elements of one accessor (of one without data, which a tiny file can
// declare): bounds on what a small hostile file can make the reader
// allocate or loop over, beside maxModelCorners() for the whole model and
// four times that for all accessors read.
inline constexpr size_t kMaxAccessorElements = size_t(1) << 24;
inline constexpr size_t kMaxEmptyAccessorElements = size_t(1) << 20;

// glTF's codes: component types, accessor types and primitive modes.
enum ComponentType : int {
    kByte = 5120,
    kUnsignedByte = 5121,
    kShort = 5122,
    kUnsignedShort = 5123,
    kInt = 5124,
    kUnsignedInt = 5125,
    kFloat = 5126,
    kDouble = 5130,
};
enum AccessorType : int {
    kVec2 = 2,
    kVec3 = 3,
    kVec4 = 4,
    kMat2 = 32 + 2,
    kMat3 = 32 + 3,
    kMat4 = 32 + 4,
    kScalar = 64 + 1,
};
enum PrimitiveMode : int {
    kPoints = 0,
    kLines = 1,
    kLineLoop = 2,
    kLineStrip = 3,
    kTriangles = 4,
    kTriangleStrip = 5,
    kTriangleFan = 6,
};

// Bytes of the file or of a buffer.
struct Bytes {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// One glTF file being read: its path for messages and its folder for the
// files it names.
struct Context {
    std::string path;
    std::string folder;
};

// Throws HostError "PATH: what".
[[noreturn]] void fail(const Context &ctx, const std::string &what);

// ------------------------------------------------------------ the model

// The reader's model of the file: what the conversion reads of each list,
// indices as the file gives them (checked by validateModel, not here).
// Extension objects are held in the form of extensionValue.
struct Buffer {
    Bytes data;                 // what validation and conversion read
    std::vector<uint8_t> owned; // data's storage, unless data lies in the file's BIN chunk

    void own(std::vector<uint8_t> bytes) {
        owned = std::move(bytes);
        data = {owned.data(), owned.size()};
    }
    // data, made the buffer's own first when it lies in the file.
    uint8_t *writable() {
        if (data.data != owned.data() || data.size != owned.size())
            own(std::vector<uint8_t>(data.data, data.data + data.size));
        return owned.data();
    }
};

struct BufferView {
    int buffer = -1;
    size_t byteOffset = 0;
    size_t byteLength = 0;
    size_t byteStride = 0; // 0: elements packed
};

struct SparsePart {
    int bufferView = 0;
    int byteOffset = 0;
    int componentType = 0; // of the indices
};

struct Sparse {
    bool isSparse = false;
    int count = 0;
    SparsePart indices;
    SparsePart values;
};

struct Accessor {
    int bufferView = -1;
    size_t byteOffset = 0;
    bool normalized = false;
    int componentType = -1;
    size_t count = 0;
    int type = -1;
    Sparse sparse;
};

struct Primitive { // NOLINT(bugprone-exception-escape): its members throw only when memory runs out
    std::map<std::string, int> attributes;
    int material = -1;
    int indices = -1;
    int mode = kTriangles;
    Json draco;                    // its KHR_draco_mesh_compression object; null without one
    bool indicesFromDraco = false; // isDracoIndexed
};

struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
};

struct Node {
    std::string name;
    int mesh = -1;
    std::vector<int> children;
    std::vector<double> matrix, translation, rotation, scale;
};

// A material's reference to a texture; index -1 for none.
struct TextureInfo {
    int index = -1;
    int texCoord = 0;
    Json extensions = Json::object();
};

struct Material {
    std::string name;
    TextureInfo baseColorTexture, metallicRoughnessTexture; // of pbrMetallicRoughness
    TextureInfo normalTexture, occlusionTexture, emissiveTexture;
    Json extensions = Json::object();
};

struct Texture {
    int source = -1;
    Json extensions = Json::object();
};

struct Image {
    std::string name;
    std::string uri;      // a file's URI; "" for an image held in the file
    std::string mimeType; // as the file gives it, or the media type of its data: URI
    int bufferView = -1;
    bool embedded = false;      // held in the file: in a buffer view or a data: URI
    std::vector<uint8_t> bytes; // a data: URI's bytes
};

struct Model {
    std::vector<Buffer> buffers;
    std::vector<BufferView> bufferViews;
    std::vector<Accessor> accessors;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<std::vector<int>> scenes; // each scene's root nodes
    int defaultScene = -1;
    std::vector<Material> materials;
    std::vector<Image> images;
    std::vector<Texture> textures;
};

// An extension's JSON in the form the conversion reads: nulls, and objects
// and lists left empty by them, dropped; integers cut to int. False when
// nothing is left of in.
bool extensionValue(const Json &in, Json &out);
// The member of an object in that form, or null.
const Json &member(const Json &object, const char *key);

// ------------------------------------------------------------ 1 container

// Where the JSON lies in the file's bytes; glbLength is the length the GLB
// header gives, 0 for a .gltf text file.
struct Container {
    size_t jsonOffset = 0;
    size_t jsonLength = 0;
    uint32_t glbLength = 0;
    Bytes bin; // a GLB's BIN chunk; {} when it has none
    // A GLB's second chunk that is no BIN chunk of whole words, which
    // loadModel refuses; and a fault that a later refusal reports first.
    std::string binFault;
    std::string note;
};

// A .glb, or any file that starts like one, is read as a GLB container (a
// 12-byte header, a JSON chunk, an optional BIN chunk of at least four bytes
// and a multiple of four), checked against the file's length; anything
// else is JSON text.
Container readContainer(const Context &ctx, Bytes bytes);

// Parses the JSON, refusing nesting deeper than kMaxJsonDepth and JSON that
// is not an object.
Json parseJson(const Context &ctx, const char *text, size_t size);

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
    // Fallback buffers without data (no URI, no bytes in the file), by
    // index: the model gives them zero bytes of their declared length.
    std::vector<uint8_t> emptied;
    bool isEmptied(size_t buffer) const { return buffer < emptied.size() && emptied[buffer]; }
};

// Notes the compressed views and the buffers that only stand in for them.
// Call after validateJson, before the model is read.
MeshoptPlan prepareMeshopt(const Context &ctx, const Json &root);

// Decodes each compressed view into its place in the model. Throws
// HostError naming the mesh that reads the view and the extension.
void decodeMeshopt(const Context &ctx, Model &model, const MeshoptPlan &plan);

// True for a primitive compressed by KHR_draco_mesh_compression whose
// indices accessor is one that has no buffer view of its own: its indices
// come from the compressed mesh.
bool isDracoIndexed(const Json &primitive);

// Decodes every primitive compressed by KHR_draco_mesh_compression into
// float attributes and 32-bit indices of a buffer of its own, read through
// new accessors that take the place of the primitive's. Throws HostError
// naming the mesh and the extension when the data cannot be decoded or does
// not match the primitive's accessors.
void decodeDraco(const Context &ctx, Model &model);

// ------------------------------------------------------------ 2 the model

// The model of the document that validateJson has checked, as a glTF
// loader reads it: its refusals, "PATH: cannot read the glTF: WHAT", for
// lists, fields and buffers it cannot take, its defaults for fields that are
// absent or of another type. The model's buffers may point into the
// container's BIN chunk, which must stay mapped while the model is read;
// meshopt's fallback buffers get zero bytes of their declared length.
Model loadModel(const Context &ctx, const Json &root, const Container &container, const MeshoptPlan &meshopt);

// The bytes of buffer index, whose URI is uri and whose declared length is
// byteLength, from a data: URI or a file inside the model's folder. Throws
// HostError "PATH: buffer N ('URI') WHY" when it cannot be had; a wrong
// length is reported through refuse, as a loader's refusal.
std::vector<uint8_t> readBuffer(const Context &ctx, size_t index, const std::string &uri, size_t byteLength,
                                const std::function<void(const std::string &)> &refuse);

// True for a data: URI of the media types a glTF loader decodes itself
// (application/octet-stream, application/gltf-buffer, image/jpeg, image/png,
// image/bmp, image/gif, text/plain; base64 only). decodeLoaderUri decodes it
// as such a loader does: the base64 up to its first character that is not
// one; false when that gives nothing, or (checkLength) not length bytes.
// mimeType becomes the media type for the image types and text/plain.
bool isLoaderDataUri(const std::string &uri);
bool decodeLoaderUri(const std::string &uri, std::vector<uint8_t> &out, std::string &mimeType,
                     bool checkLength, size_t length);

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

// A non-negative integer field (JSON unsigned only; a value of another type
// counts as absent).
bool unsignedField(const Json &object, const char *key, uint64_t &out);

// Checks on the JSON what the model's lists rely on: that the
// document is glTF 2.x, that no byte offset is negative, that every buffer
// view lies inside its buffer (it reads images from them) and that every
// image's buffer view exists.
void validateJson(const Context &ctx, const Json &root);

// Checks everything the conversion reads: texture and image references,
// the node hierarchy and transforms, every primitive's material, accessors
// (type, component type, counts, strides, ranges, sparse parts), index
// values and the reader's bounds. Returns the scene's walk.
std::vector<Visit> validateModel(const Context &ctx, const Model &model);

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
    Model &model;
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
// The bytes of a buffer view from offset on.
const uint8_t *viewData(const Model &model, int view, uint64_t offset);
// The values of an accessor that validateModel has checked, sparse parts
// applied: floats as the file gives them (normalised integers mapped to
// [0, 1] or [-1, 1]), or vertex indices.
void readFloats(const Model &model, int accessor, UnsetArray<float> &out);
void readIndices(const Model &model, int accessor, UnsetArray<uint32_t> &out);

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
std::vector<TextureRef> textureRefs(const Material &material, size_t index);
// The image a texture shows, or the one an image-format extension names;
// -1 when it names none.
int textureSource(const Texture &texture);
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
