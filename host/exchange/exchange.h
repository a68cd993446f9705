// Exchange formats (FBX, Collada, PLY, 3DS) read by Assimp in a child
// process of their own. Assimp's record on hostile files is poor, so it never
// runs inside the host: the child, tavo-import, gets the file's bytes on its
// standard input and nothing else to open, runs under limits on memory,
// processor time and files, and writes its reply to a pipe. The reply is
// untrusted input here: every count, index and value is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo {

// A texture of a material as the file names it.
struct ExchangeTexture {
    std::string channel;   // the host's channel identifier ("BaseColor", "Bump", ...)
    uint32_t uvSet = 0;    // index into ExchangeModel::uvSetNames
    std::string name;      // the file name the model holds; "" when embedded
    int32_t embedded = -1; // index into ExchangeModel::embedded, or -1
};

struct ExchangeMaterial {
    std::string name;
    std::vector<ExchangeTexture> textures;
};

// An image stored inside the model file, still encoded (PNG, JPEG, ...).
struct ExchangeImage {
    std::string name; // the file name it had, may be ""
    std::vector<uint8_t> bytes;
};

// One mesh of one material: vertices, with per-vertex UVs of each UV set,
// and polygons of three or more corners over them.
struct ExchangePart {
    int32_t material = -1;                  // index into ExchangeModel::materials, or -1
    std::vector<float> positions;           // x, y, z per vertex, in the model's space
    std::vector<std::vector<float>> uvSets; // like ExchangeModel::uvSetNames: u, v per vertex, or empty
    std::vector<uint32_t> polySize;         // corners of each polygon
    std::vector<uint32_t> corners;          // the vertex of each corner, polygon after polygon

    size_t vertexCount() const { return positions.size() / 3; }
};

// One object of the file (a node with meshes), its parts already placed by
// the node hierarchy's transforms.
struct ExchangeObject {
    std::string name; // may be ""
    std::vector<ExchangePart> parts;
};

struct ExchangeModel {
    std::vector<std::string> uvSetNames;
    std::vector<ExchangeMaterial> materials;
    std::vector<ExchangeImage> embedded;
    std::vector<ExchangeObject> objects;
    std::vector<std::string> warnings; // what the importer went on without
};

// What the child answers: a model, or why it cannot read the file.
struct ExchangeReply {
    std::string refusal; // "" when the model was read
    ExchangeModel model;
};

// Largest reply the host takes from the child.
inline constexpr size_t kMaxExchangeReplyBytes = size_t(2) << 30;

// The reply's bytes, as the child writes them to its standard output.
std::vector<uint8_t> encodeExchangeReply(const ExchangeReply &reply);

// Parses a reply. Returns false with reason when the bytes are not a
// well-formed reply: truncated, trailing bytes, a count larger than the bytes
// that remain, an index out of range, a polygon of fewer than three corners,
// a value that is not finite, UVs not one pair per vertex. On true every
// index in reply.model is in range (the channel names are the caller's to
// check).
bool decodeExchangeReply(const uint8_t *data, size_t size, ExchangeReply &reply, std::string &reason);

// The child's exit status when it runs out of memory under its limit.
inline constexpr int kImportExitOutOfMemory = 3;

// Limits the child runs under.
struct ImportLimits {
    size_t memoryBytes = size_t(4) << 30; // address space
    int cpuSeconds = 120;                 // processor time
    int wallSeconds = 300;                // the parent's watchdog
};

// How to run the child. program "" means tavo-import beside the running
// executable.
struct ImportOptions {
    std::string program;
    ImportLimits limits;
};

// True for the extensions read through the child: fbx, dae, ply, 3ds (in
// any case).
bool isExchangeExtension(const std::string &extension);

// The options importExchangeModel(path) uses; the defaults until set (tests
// point them at a program of their own).
void setImportOptions(const ImportOptions &options);

// The model in a reply of the child (its bytes) for the file at path. Throws
// HostError naming the file when the reply is empty or malformed, or is the
// child's refusal.
ExchangeModel modelOfReply(const std::string &path, const std::vector<uint8_t> &bytes);

// Reads the model file through the child. Throws HostError naming the file
// and the reason: the file cannot be read, the importer is missing, crashed,
// hit a limit, refused the file or answered with a malformed reply.
ExchangeModel importExchangeModel(const std::string &path, const ImportOptions &options);
ExchangeModel importExchangeModel(const std::string &path);

} // namespace tavo
