// tavo-import: reads one FBX, Collada, PLY or 3DS file with Assimp and
// writes what the host needs of it to standard output (exchange/wire.cpp).
// The host starts it with the file as standard input, standard error on
// /dev/null, no environment and limits on memory and processor time; once
// its libraries are loaded it can open no file at all, and Assimp is given
// no file system either.
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "exchange/exchange.h"
#include "files/files.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's check at exit reads /proc, which the child can no longer
// open; a sanitizer build checks the child for everything but leaks.
extern "C" const char *__lsan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

using namespace tavo;

// Assimp's view of the file system: nothing exists, nothing opens. Reading
// from memory still asks it for files the model names (external references,
// material libraries).
class NoFiles : public Assimp::IOSystem {
  public:
    bool Exists(const char *) const override { return false; }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream *Open(const char *, const char *) override { return nullptr; }
    void Close(Assimp::IOStream *stream) override { delete stream; }
};

// The channel each Assimp texture type feeds, as the OBJ and glTF readers
// map theirs.
const struct {
    // Row order matters: materials() walks the rows from the top, so when one path appears under
    // two types of a channel, the upper row's entry and its UV set are the ones kept.
    aiTextureType type;
    const char *channel;
} kTextureChannels[] = {
    {aiTextureType_BASE_COLOR, "BaseColor"},
    {aiTextureType_DIFFUSE, "BaseColor"},
    {aiTextureType_AMBIENT, "Diffuse"},
    {aiTextureType_AMBIENT_OCCLUSION, "Diffuse"},
    {aiTextureType_LIGHTMAP, "Diffuse"},
    {aiTextureType_EMISSIVE, "Luminosity"},
    {aiTextureType_EMISSION_COLOR, "Luminosity"},
    {aiTextureType_SPECULAR, "Specularity"},
    {aiTextureType_SHININESS, "Glossiness"},
    {aiTextureType_DIFFUSE_ROUGHNESS, "Glossiness"},
    {aiTextureType_METALNESS, "Reflectivity"},
    {aiTextureType_REFLECTION, "Reflectivity"},
    {aiTextureType_OPACITY, "Transparency"},
    {aiTextureType_TRANSMISSION, "Transparency"},
    {aiTextureType_NORMALS, "Bump"},
    {aiTextureType_NORMAL_CAMERA, "Bump"},
    {aiTextureType_HEIGHT, "Bump"},
    {aiTextureType_DISPLACEMENT, "Bump"},
};

// Appends until end of input. On false, out may hold the part read so far, so the caller must not
// use it.
bool readAll(int fd, size_t maxBytes, std::vector<uint8_t> &out) {
    uint8_t chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal can interrupt the read before any byte arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Checked before the insert, so out never grows past maxBytes; input of exactly maxBytes
        // still passes.
        if (out.size() + size_t(n) > maxBytes) return false;
        out.insert(out.end(), chunk, chunk + n);
    }
}

// A pipe may take fewer bytes than offered, so done marks where the next write goes on. A write of
// 0 counts as failure, or the loop could spin forever.
bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The result is the process's exit status: 0 says the reply was written whole, even if it is a
// refusal, and 1 that writing it failed.
int answer(const ExchangeReply &reply) {
    return writeAll(1, encodeExchangeReply(reply)) ? 0 : 1;
}

int refuse(const std::string &why) {
    ExchangeReply reply;
    reply.refusal = why;
    return answer(reply);
}

// Channels count from 0 but names from 1: channel 0 is "UVMap", channel 1 is "UVMap 2".
std::string defaultUvSetName(unsigned channel) {
    return channel == 0 ? std::string("UVMap") : "UVMap " + std::to_string(channel + 1);
}

// Turns one Assimp scene into an ExchangeModel. It holds the scene by reference, so the scene must
// outlive it, and run() moves the result out, so each Converter serves for one run.
class Converter {
  public:
    explicit Converter(const aiScene &scene) : scene_(scene) {}

    ExchangeModel run() {
        // Materials go first because part() looks up materialIndex_. Both passes can raise
        // uvSetCount_, so the UV sets are named only after them.
        materials();
        objects();
        // UV set names: the first mesh that names a channel gives its name;
        // a name taken twice gets " (2)", ...
        std::set<std::string> used;
        // Every channel below the count gets a name, even one no mesh has, so that texture.uvSet
        // and the positions in part.uvSets stay valid indices. Three channels all named "map"
        // become "map", "map (2)" and "map (3)".
        for (unsigned c = 0; c < uvSetCount_; ++c) {
            auto found = uvNames_.find(c);
            std::string name =
                found != uvNames_.end() && !found->second.empty() ? found->second : defaultUvSetName(c);
            std::string unique = name;
            for (int k = 2; used.count(unique); ++k)
                unique = name + " (" + std::to_string(k) + ")";
            used.insert(unique);
            out_.uvSetNames.push_back(unique);
        }
        if (skippedFaces_)
            out_.warnings.push_back(std::to_string(skippedFaces_) +
                                    " point(s) and line(s) were skipped: only faces are read");
        return std::move(out_);
    }

  private:
    // The count is the highest channel used plus one, so channel 2 alone makes three sets.
    void needUvSet(unsigned channel) {
        if (channel + 1 > uvSetCount_) uvSetCount_ = channel + 1;
    }

    // Returns the image's index in out_.embedded, or -1 when the name means no embedded texture or
    // one that is not read. On -1 materials() keeps the path as the texture's name.
    int32_t embeddedImage(const char *name) {
        const aiTexture *texture = scene_.GetEmbeddedTexture(name);
        if (!texture) return -1;
        auto known = embeddedIndex_.find(texture);
        if (known != embeddedIndex_.end()) return known->second;
        int32_t index = -1;
        // Assimp marks a still encoded image by height 0, and mWidth is then its size in bytes,
        // not pixels.
        if (texture->mHeight == 0 && texture->pcData && texture->mWidth > 0) {
            ExchangeImage image;
            image.name = texture->mFilename.C_Str();
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(texture->pcData);
            image.bytes.assign(bytes, bytes + texture->mWidth);
            index = int32_t(out_.embedded.size());
            out_.embedded.push_back(std::move(image));
        } else {
            out_.warnings.push_back(std::string("texture '") + name +
                                    "' is stored in the file as raw pixels, which are not read");
        }
        // A result of -1 is remembered too, so a raw-pixel texture used by several materials is
        // warned about once.
        embeddedIndex_.emplace(texture, index);
        return index;
    }

    void materials() {
        // Maps the scene's material numbers to places in out_.materials. They differ once a
        // material is left out: if number 0 is dropped, its entry stays -1 and number 1 maps to 0.
        materialIndex_.assign(scene_.mNumMaterials, -1);
        for (unsigned m = 0; m < scene_.mNumMaterials; ++m) {
            const aiMaterial *source = scene_.mMaterials[m];
            if (!source) continue;
            ExchangeMaterial material;
            aiString name;
            if (source->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) material.name = name.C_Str();
            std::set<std::pair<std::string, std::string>> seen;
            for (const auto &entry : kTextureChannels) {
                const unsigned count = source->GetTextureCount(entry.type);
                for (unsigned i = 0; i < count; ++i) {
                    aiString path;
                    unsigned uvIndex = 0;
                    if (source->GetTexture(entry.type, i, &path, nullptr, &uvIndex) != AI_SUCCESS) continue;
                    if (path.length == 0) continue;
                    // Assimp lists some textures under two types of one channel.
                    if (!seen.insert({entry.channel, path.C_Str()}).second) continue;
                    // The index comes from the file. Left as it is, a huge one would make run()
                    // name that many UV sets, and the largest would wrap to 0 in needUvSet.
                    if (uvIndex >= AI_MAX_NUMBER_OF_TEXTURECOORDS) uvIndex = 0;
                    ExchangeTexture texture;
                    texture.channel = entry.channel;
                    texture.uvSet = uvIndex;
                    texture.embedded = embeddedImage(path.C_Str());
                    if (texture.embedded < 0) texture.name = path.C_Str();
                    needUvSet(uvIndex);
                    material.textures.push_back(std::move(texture));
                }
            }
            // The material Assimp makes up for meshes without one.
            if (material.name == AI_DEFAULT_MATERIAL_NAME && material.textures.empty()) continue;
            // The size before the push is the index the material is about to get.
            materialIndex_[m] = int32_t(out_.materials.size());
            out_.materials.push_back(std::move(material));
        }
    }

    // Copies a mesh with the node's transform worked into its positions. A mesh used by two nodes
    // is therefore converted twice, once for each placement.
    ExchangePart part(const aiMesh &mesh, const aiMatrix4x4 &transform) {
        ExchangePart out;
        out.material = mesh.mMaterialIndex < materialIndex_.size() ? materialIndex_[mesh.mMaterialIndex] : -1;
        out.positions.reserve(size_t(mesh.mNumVertices) * 3);
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            aiVector3D p = transform * mesh.mVertices[v];
            out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
        }
        for (unsigned c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++c) {
            if (!mesh.HasTextureCoords(c)) continue;
            needUvSet(c);
            // Channels the mesh lacks stay as empty vectors, so the position in uvSets is still
            // the channel number: a mesh with only channel 2 gets two empty entries before it.
            if (out.uvSets.size() <= c) out.uvSets.resize(c + 1);
            // Only a name with some length is stored, so a mesh that leaves the channel unnamed
            // does not keep a later mesh from naming it.
            if (mesh.mTextureCoordsNames && mesh.mTextureCoordsNames[c] &&
                mesh.mTextureCoordsNames[c]->length && !uvNames_.count(c))
                uvNames_[c] = mesh.mTextureCoordsNames[c]->C_Str();
            std::vector<float> &uv = out.uvSets[c];
            uv.reserve(size_t(mesh.mNumVertices) * 2);
            for (unsigned v = 0; v < mesh.mNumVertices; ++v)
                uv.insert(uv.end(), {mesh.mTextureCoords[c][v].x, mesh.mTextureCoords[c][v].y});
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace &face = mesh.mFaces[f];
            // Points and lines are counted for run()'s single warning. Their vertices stay in
            // positions, so the indices of the other faces still fit.
            if (face.mNumIndices < 3) {
                ++skippedFaces_;
                continue;
            }
            // Polygons keep their corner count, as no triangulation is asked for. A triangle
            // followed by a quad gives polySize 3, 4 and seven corners in a row.
            out.polySize.push_back(face.mNumIndices);
            out.corners.insert(out.corners.end(), face.mIndices, face.mIndices + face.mNumIndices);
        }
        return out;
    }

    // Every node with meshes becomes one object; an explicit stack, since a
    // hostile file can nest nodes deeper than the call stack goes.
    void objects() {
        // Each entry carries the transform gathered from the root down to its parent, since an
        // explicit stack has no caller to hold it.
        struct Visit {
            const aiNode *node;
            aiMatrix4x4 parent;
        };
        std::vector<Visit> stack;
        if (scene_.mRootNode) stack.push_back({scene_.mRootNode, aiMatrix4x4()});
        std::vector<const aiNode *> order;
        while (!stack.empty()) {
            Visit visit = stack.back();
            stack.pop_back();
            const aiNode &node = *visit.node;
            // The parent stands on the left, so a vertex goes through the node's own transform
            // first and then through those of its ancestors.
            const aiMatrix4x4 transform = visit.parent * node.mTransformation;
            if (node.mNumMeshes > 0) {
                ExchangeObject object;
                object.name = node.mName.C_Str();
                for (unsigned i = 0; i < node.mNumMeshes; ++i) {
                    unsigned m = node.mMeshes[i];
                    // A mesh number outside the scene, or an empty slot, is passed over and the
                    // node's other meshes are still read.
                    if (m >= scene_.mNumMeshes || !scene_.mMeshes[m]) continue;
                    ExchangePart p = part(*scene_.mMeshes[m], transform);
                    // A mesh of only points or lines leaves no part, and a node without parts no
                    // object, but part() has already counted its skipped faces and UV sets.
                    if (!p.polySize.empty()) object.parts.push_back(std::move(p));
                }
                if (!object.parts.empty()) out_.objects.push_back(std::move(object));
            }
            // Children in the file's order: pushed last to first.
            for (unsigned c = node.mNumChildren; c-- > 0;)
                if (node.mChildren[c]) stack.push_back({node.mChildren[c], transform});
        }
    }

    const aiScene &scene_;
    ExchangeModel out_;
    std::vector<int32_t> materialIndex_;
    // Keyed by the texture's address, so different names that lead to the same embedded texture
    // share one image.
    std::map<const aiTexture *, int32_t> embeddedIndex_;
    std::map<unsigned, std::string> uvNames_;
    unsigned uvSetCount_ = 0;
    size_t skippedFaces_ = 0;
};

// RLIMIT_NOFILE is one more than the highest descriptor allowed, so 3 leaves room for just 0, 1
// and 2. Descriptors already open go on working, which the reading and answering below rely on.
int run(const std::string &format) {
    // The libraries are loaded: from here on no file can be opened.
    struct rlimit files = {3, 3};
    ::setrlimit(RLIMIT_NOFILE, &files);

    std::vector<uint8_t> bytes;
    if (!readAll(0, kMaxModelFileBytes, bytes)) return refuse("the file cannot be read whole");
    if (bytes.empty()) return refuse("the file is empty");

    // The importer owns the scene it returns, so it must live until the Converter is done; the
    // reply holds copies only.
    Assimp::Importer importer;
    // The importer takes ownership of the handler and deletes it. It must be set before the read,
    // or Assimp would use its default one, which goes to the real file system.
    importer.SetIOHandler(new NoFiles);
    // With pivots preserved, Assimp spreads one FBX node over several helper nodes with generated
    // names, and those names would end up as object names.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // Bytes in memory have no file name, so the format is passed as the hint for choosing a
    // reader.
    const aiScene *scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(),
                                                       aiProcess_ValidateDataStructure, format.c_str());
    if (!scene) {
        std::string error = importer.GetErrorString();
        return refuse(error.empty() ? std::string("the importer cannot read it") : error);
    }
    // Assimp can return a scene and still flag it as incomplete, so a non-null pointer alone is
    // not enough.
    if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) return refuse("the file holds no complete scene");
    ExchangeReply reply;
    reply.model = Converter(*scene).run();
    return answer(reply);
}

} // namespace

int main(int argc, char **argv) {
    // Runs when operator new finds no memory, whichever library asked. It leaves at once with
    // _exit, as unwinding or exit handlers might need memory themselves.
    std::set_new_handler([] { ::_exit(kImportExitOutOfMemory); });
    if (argc != 3 || std::strcmp(argv[1], "--format") != 0 || !isExchangeExtension(argv[2])) {
        static const char usage[] =
            "tavo-import is started by tavo-host: tavo-import --format fbx|dae|ply|3ds\n";
        (void)!::write(2, usage, sizeof usage - 1);
        return 2;
    }
    // bad_alloc is caught ahead of its base std::exception, or running out of memory would be
    // answered as a refusal. That case gives only a status, because building a reply would
    // allocate again.
    try {
        return run(argv[2]);
    } catch (const std::bad_alloc &) {
        return kImportExitOutOfMemory;
    } catch (const std::exception &e) {
        return refuse(std::string("the importer failed: ") + e.what());
    }
}
