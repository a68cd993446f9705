// Wavefront OBJ with its MTL material libraries, through tinyobjloader's
// streaming interface: the loader parses the lines, and every index, name
// and file it hands over is checked here before it is used.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <exception>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/base.h"
#include "files/files.h"
#include "scene/model_reader.h"
#include "scene/scene.h"
#include "tavo.h"

namespace tavo {

namespace {

// The file's bytes as the loader's stream, telling how far it has read.
class MemoryBuffer : public std::streambuf {
  public:
    MemoryBuffer(const uint8_t *data, size_t size) {
        char *p = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
        setg(p, p, p + size);
    }
    long consumed() const { return long(gptr() - eback()); }
};

std::string trimmed(const char *text) {
    std::string s = text ? text : "";
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

struct Corner {
    int64_t v;  // 0-based vertex, checked at the end
    int64_t vt; // 0-based texture coordinate, -1 for none
};

struct ObjObject {
    std::string name; // "" for faces before any name
    std::vector<uint32_t> faces;
};

// Everything the loader's callbacks collect.
struct ObjContext {
    std::string path;
    std::string folder;
    MemoryBuffer *buffer = nullptr;
    Progress *progress = nullptr;
    std::string error; // the first fault; the rest of the file is ignored

    std::vector<float> positions; // three per 'v'
    std::vector<float> texcoords; // two per 'vt'

    std::vector<Corner> corners;
    std::vector<uint32_t> faceStart{0};
    std::vector<int32_t> faceMaterial; // index into usedMaterials, or -1
    size_t faceLines = 0;
    size_t shortFaces = 0; // faces of fewer than three corners, skipped

    std::vector<ObjObject> objects;
    std::unordered_map<std::string, uint32_t> objectByName;
    int32_t currentObject = -1;

    std::vector<std::string> usedMaterials; // usemtl names, in first use
    std::unordered_map<std::string, int32_t> usedByName;
    int32_t currentMaterial = -1;

    std::vector<tinyobj::material_t> libraryMaterials; // all MTL materials read
    std::vector<std::string> materialDirs;             // per library material: its MTL's folder

    void fail(const std::string &what) {
        if (error.empty()) error = what;
    }

    void useObject(const std::string &name) {
        auto found = objectByName.find(name);
        if (found != objectByName.end()) {
            currentObject = int32_t(found->second);
            return;
        }
        currentObject = int32_t(objects.size());
        objectByName.emplace(name, uint32_t(objects.size()));
        objects.push_back({name, {}});
    }
};

ObjContext *contextOf(void *user) {
    return static_cast<ObjContext *>(user);
}

void onVertex(void *user, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
    ObjContext &ctx = *contextOf(user);
    ctx.positions.push_back(x);
    ctx.positions.push_back(y);
    ctx.positions.push_back(z);
    ctx.progress->step(ctx.buffer->consumed());
}

void onTexcoord(void *user, tinyobj::real_t u, tinyobj::real_t v, tinyobj::real_t) {
    ObjContext &ctx = *contextOf(user);
    ctx.texcoords.push_back(u);
    ctx.texcoords.push_back(v);
}

// OBJ indices count from 1; negative ones count back from the last element
// read so far; 0 names nothing.
void onFace(void *user, tinyobj::index_t *indices, int count) {
    ObjContext &ctx = *contextOf(user);
    ctx.progress->step(ctx.buffer->consumed());
    ++ctx.faceLines;
    if (!ctx.error.empty()) return;
    if (count < 3) {
        ++ctx.shortFaces;
        return;
    }
    const int64_t vertices = int64_t(ctx.positions.size() / 3);
    const int64_t texcoords = int64_t(ctx.texcoords.size() / 2);
    const std::string face = "face " + std::to_string(ctx.faceLines);
    for (int i = 0; i < count; ++i) {
        const tinyobj::index_t &index = indices[i];
        Corner corner;
        if (index.vertex_index > 0) {
            corner.v = int64_t(index.vertex_index) - 1;
        } else if (index.vertex_index < 0) {
            corner.v = vertices + index.vertex_index;
            if (corner.v < 0) {
                ctx.fail(face + ": vertex index " + std::to_string(index.vertex_index) +
                         " reaches before the first vertex");
                return;
            }
        } else {
            ctx.fail(face + ": corner " + std::to_string(i + 1) + " has no valid vertex index");
            return;
        }
        if (index.texcoord_index > 0) {
            corner.vt = int64_t(index.texcoord_index) - 1;
        } else if (index.texcoord_index < 0) {
            corner.vt = texcoords + index.texcoord_index;
            if (corner.vt < 0) {
                ctx.fail(face + ": texture coordinate index " + std::to_string(index.texcoord_index) +
                         " reaches before the first texture coordinate");
                return;
            }
        } else {
            corner.vt = -1;
        }
        ctx.corners.push_back(corner);
    }
    if (ctx.currentObject < 0) ctx.useObject("");
    const uint32_t faceIndex = uint32_t(ctx.faceMaterial.size());
    ctx.objects[size_t(ctx.currentObject)].faces.push_back(faceIndex);
    ctx.faceStart.push_back(uint32_t(ctx.corners.size()));
    ctx.faceMaterial.push_back(ctx.currentMaterial);
}

void onUseMaterial(void *user, const char *name, int) {
    ObjContext &ctx = *contextOf(user);
    std::string material = trimmed(name);
    if (material.empty()) {
        ctx.currentMaterial = -1;
        return;
    }
    auto found = ctx.usedByName.find(material);
    if (found != ctx.usedByName.end()) {
        ctx.currentMaterial = found->second;
        return;
    }
    ctx.currentMaterial = int32_t(ctx.usedMaterials.size());
    ctx.usedByName.emplace(material, ctx.currentMaterial);
    ctx.usedMaterials.push_back(material);
}

void onMaterialLibrary(void *user, const tinyobj::material_t *materials, int count) {
    ObjContext &ctx = *contextOf(user);
    // The loader hands over every material read so far, each time.
    ctx.libraryMaterials.assign(materials, materials + count);
}

void onGroup(void *user, const char **names, int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) {
        std::string name = trimmed(names[i]);
        if (name.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    contextOf(user)->useObject(joined);
}

void onObject(void *user, const char *name) {
    contextOf(user)->useObject(trimmed(name));
}

// Reads each material library inside the model's folder, never through the
// loader's own file access.
class LibraryReader : public tinyobj::MaterialReader {
  public:
    explicit LibraryReader(ObjContext &ctx) : ctx_(ctx) {}

    bool operator()(const std::string &name, std::vector<tinyobj::material_t> *materials,
                    std::map<std::string, int> *byName, std::string *warn, std::string *err) override {
        const std::string what = "material library '" + name + "' ";
        std::string resolved, reason;
        std::vector<uint8_t> bytes;
        if (!resolveModelPath(ctx_.folder, "", name, resolved, reason)) {
            modelWarning(ctx_.path, what + reason + "; its materials have no textures");
            return false;
        }
        if (!readModelBytes(resolved, kMaxModelFileBytes, bytes, reason)) {
            modelWarning(ctx_.path, what + "cannot be read: " + reason + "; its materials have no textures");
            return false;
        }
        // Windows editors save text with a byte-order mark, or as UTF-16.
        std::string text(bytes.begin(), bytes.end());
        if (!textAsUtf8(text, reason)) {
            modelWarning(ctx_.path, what + "cannot be read: " + reason + "; its materials have no textures");
            return false;
        }
        MemoryBuffer buffer(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        std::istream stream(&buffer);
        const size_t before = materials->size();
        tinyobj::LoadMtl(byName, materials, &stream, warn, err);
        // The loader ends every library with the material it was filling,
        // which has no name when the library defined none.
        size_t named = 0;
        for (size_t i = before; i < materials->size(); ++i)
            if (!trimmed((*materials)[i].name.c_str()).empty()) ++named;
        if (named == 0) {
            materials->resize(before);
            modelWarning(ctx_.path, what + "defines no materials");
            return false;
        }
        std::string dir = name;
        for (char &c : dir)
            if (c == '\\') c = '/';
        ctx_.materialDirs.resize(materials->size(), folderOf(dir));
        return true;
    }

  private:
    ObjContext &ctx_;
};

// Adds the image a material's texture names, once per file it resolves to.
int textureImage(const ObjContext &ctx, const std::string &dir, const std::string &name, ModelData &model,
                 std::unordered_map<std::string, int> &byKey) {
    std::string resolved, reason;
    bool ok = resolveModelPath(ctx.folder, dir, name, resolved, reason);
    std::string key = ok ? resolved : dir + "\n" + name;
    auto found = byKey.find(key);
    if (found != byKey.end()) return found->second;
    ModelImage image;
    image.name = baseName(name);
    image.source = name;
    if (ok)
        image.path = resolved;
    else
        image.problem = reason;
    int index = int(model.images.size());
    model.images.push_back(std::move(image));
    byKey.emplace(key, index);
    return index;
}

ModelMaterial libraryMaterial(const ObjContext &ctx, size_t index, ModelData &model,
                              std::unordered_map<std::string, int> &images) {
    const tinyobj::material_t &m = ctx.libraryMaterials[index];
    const std::string &dir = index < ctx.materialDirs.size() ? ctx.materialDirs[index] : std::string();
    ModelMaterial out;
    out.name = trimmed(m.name.c_str());
    // Each texture statement and the channel that fits it; a channel's layers
    // keep this order. map_Ka often carries baked occlusion, which acts on
    // the diffuse level.
    const struct {
        const std::string *name;
        const char *channel;
    } textures[] = {
        {&m.diffuse_texname, "BaseColor"},
        {&m.ambient_texname, "Diffuse"},
        {&m.emissive_texname, "Luminosity"},
        {&m.specular_texname, "Specularity"},
        {&m.specular_highlight_texname, "Glossiness"},
        {&m.roughness_texname, "Glossiness"},
        {&m.metallic_texname, "Reflectivity"},
        {&m.reflection_texname, "Reflectivity"},
        {&m.alpha_texname, "Transparency"},
        {&m.bump_texname, "Bump"},
        {&m.normal_texname, "Bump"},
        {&m.displacement_texname, "Bump"},
    };
    for (const auto &texture : textures) {
        std::string name = trimmed(texture.name->c_str());
        if (name.empty()) continue;
        ModelLayer layer;
        layer.channel = channelIndex(texture.channel);
        layer.image = textureImage(ctx, dir, name, model, images);
        layer.uvSet = 0;
        out.layers.push_back(layer);
    }
    return out;
}

} // namespace

ModelData readObjModel(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readModelBytes(path, kMaxModelFileBytes, bytes, reason))
        throw HostError(path + ": cannot read: " + reason);

    ObjContext ctx;
    ctx.path = path;
    ctx.folder = modelFolder(path);
    MemoryBuffer buffer(bytes.data(), bytes.size());
    Progress progress("reading model", long(bytes.size()));
    ctx.buffer = &buffer;
    ctx.progress = &progress;

    tinyobj::callback_t callbacks;
    callbacks.vertex_cb = onVertex;
    callbacks.texcoord_cb = onTexcoord;
    callbacks.index_cb = onFace;
    callbacks.usemtl_cb = onUseMaterial;
    callbacks.mtllib_cb = onMaterialLibrary;
    callbacks.group_cb = onGroup;
    callbacks.object_cb = onObject;

    std::istream stream(&buffer);
    LibraryReader libraries(ctx);
    std::string warn, err;
    try {
        tinyobj::LoadObjWithCallback(stream, callbacks, &ctx, &libraries, &warn, &err);
    } catch (const std::exception &e) {
        throw HostError(path + ": cannot read the OBJ: " + e.what());
    }
    if (!ctx.error.empty()) throw HostError(path + ": " + ctx.error);

    // Indices that count forward may name vertices defined further on.
    const int64_t vertices = int64_t(ctx.positions.size() / 3);
    const int64_t texcoords = int64_t(ctx.texcoords.size() / 2);
    for (size_t f = 0; f + 1 < ctx.faceStart.size(); ++f) {
        for (uint32_t c = ctx.faceStart[f]; c < ctx.faceStart[f + 1]; ++c) {
            const Corner &corner = ctx.corners[c];
            if (corner.v >= vertices)
                throw HostError(path + ": a face names vertex " + std::to_string(corner.v + 1) +
                                ", but the file has " + std::to_string(vertices) + " vertices");
            if (corner.vt >= texcoords)
                throw HostError(path + ": a face names texture coordinate " + std::to_string(corner.vt + 1) +
                                ", but the file has " + std::to_string(texcoords));
        }
    }
    if (ctx.shortFaces)
        modelWarning(path,
                     std::to_string(ctx.shortFaces) + " face(s) of fewer than three corners were skipped");

    ModelData model;
    model.uvSetNames.push_back("UVMap");

    // Materials in the file's order: the libraries' definitions (the first
    // of a repeated name wins), then names that usemtl gives but no library
    // defines, as surfaces without textures.
    std::unordered_map<std::string, int32_t> materialByName;
    std::unordered_map<std::string, int> images;
    for (size_t m = 0; m < ctx.libraryMaterials.size(); ++m) {
        ModelMaterial material = libraryMaterial(ctx, m, model, images);
        if (material.name.empty() || materialByName.count(material.name)) continue;
        materialByName.emplace(material.name, int32_t(model.materials.size()));
        model.materials.push_back(std::move(material));
    }
    std::vector<int32_t> materialOfUsed(ctx.usedMaterials.size());
    for (size_t u = 0; u < ctx.usedMaterials.size(); ++u) {
        auto found = materialByName.find(ctx.usedMaterials[u]);
        if (found == materialByName.end()) {
            found = materialByName.emplace(ctx.usedMaterials[u], int32_t(model.materials.size())).first;
            model.materials.push_back({ctx.usedMaterials[u], {}});
        }
        materialOfUsed[u] = found->second;
    }

    for (const ObjObject &object : ctx.objects) {
        if (object.faces.empty()) continue;
        ModelMesh mesh;
        mesh.name = object.name.empty() ? "mesh" + std::to_string(model.meshes.size()) : object.name;
        PointWelder welder(mesh);
        for (uint32_t f : object.faces) {
            for (uint32_t c = ctx.faceStart[f]; c < ctx.faceStart[f + 1]; ++c) {
                const Corner &corner = ctx.corners[c];
                const float *p = &ctx.positions[size_t(corner.v) * 3];
                mesh.polyVerts.push_back(welder.point(p[0], p[1], p[2]));
                if (corner.vt >= 0) {
                    const float *t = &ctx.texcoords[size_t(corner.vt) * 2];
                    mesh.setCornerUv(0, mesh.polyVerts.size() - 1, t[0], t[1]);
                }
            }
            mesh.polyStart.push_back(uint32_t(mesh.polyVerts.size()));
            int32_t used = ctx.faceMaterial[f];
            mesh.polyMaterial.push_back(used >= 0 ? materialOfUsed[size_t(used)] : -1);
        }
        model.meshes.push_back(std::move(mesh));
    }
    if (model.meshes.empty()) throw HostError(path + ": the model has no faces");
    return model;
}

} // namespace tavo
