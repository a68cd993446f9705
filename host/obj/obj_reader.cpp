// Wavefront OBJ with its MTL material libraries. The file is mapped and its
// lines parsed in parallel (obj_parse.cpp); the material libraries are read
// line by line here. Every index, name and file is checked here before it is
// used.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/base.h"
#include "files/files.h"
#include "modeldata/modeldata.h"
#include "obj/obj.h"
#include "obj/obj_parse.h"
#include "scene/scene.h"
#include "tavo.h"

namespace tavo {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(std::string_view s) {
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::string();
    size_t last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// The lines of an MTL file: ended by "\n", "\r\n" or "\r", each without its
// end and its leading blanks.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool next(std::string_view &line) {
        if (pos_ >= text_.size()) return false;
        size_t end = pos_;
        while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r')
            ++end;
        line = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n' && (pos_ == end || pos_ == end + 1)) ++pos_;
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        return true;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Whether the line is a statement of keyword: the keyword, then a blank (a
// keyword alone on its line says nothing). Leaves the rest in line.
bool statement(std::string_view &line, std::string_view keyword) {
    if (line.size() <= keyword.size() || line.substr(0, keyword.size()) != keyword) return false;
    if (!isBlank(line[keyword.size()])) return false;
    line.remove_prefix(keyword.size() + 1);
    return true;
}

// The next blank-separated word of text, removed from it; "" at the end.
std::string_view word(std::string_view &text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    size_t end = 0;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    std::string_view w = text.substr(0, end);
    text.remove_prefix(end);
    return w;
}

// The texture statements of an MTL material that the host reads, by slot.
const struct {
    const char *keyword;
    int slot; // index into MtlMaterial::textures
} kTextureStatements[] = {
    {"map_Kd", 0}, {"map_Ka", 1},    {"map_Ke", 2},    {"map_Ks", 3},   {"map_Ns", 4},   {"map_Pr", 5},
    {"map_Pm", 6}, {"refl", 7},      {"map_d", 8},     {"map_bump", 9}, {"map_Bump", 9}, {"bump", 9},
    {"norm", 10},  {"map_disp", 11}, {"map_Disp", 11}, {"disp", 11},
};
constexpr int kTextureSlots = 12;
// The channel that fits each slot; a channel's layers keep the slots' order.
// map_Ka often carries baked occlusion, which acts on the diffuse level.
const char *const kSlotChannels[kTextureSlots] = {
    "BaseColor",    "Diffuse",      "Luminosity",   "Specularity", "Glossiness", "Glossiness",
    "Reflectivity", "Reflectivity", "Transparency", "Bump",        "Bump",       "Bump"};

struct MtlMaterial {
    std::string name;
    std::array<std::string, kTextureSlots> textures; // file names as written, "" for none
    std::string dir;                                 // the folder of its library, as the OBJ names it
};

// The file name of a texture statement: what follows its options. Options
// take the values the MTL format gives them (-o, -s and -t one to three
// numbers); a word that is no option starts the name, which runs to the
// end of the line (names may hold blanks).
std::string textureName(std::string_view rest) {
    static const struct {
        const char *name;
        int values; // -1: one to three numbers
    } options[] = {{"-blendu", 1}, {"-blendv", 1}, {"-clamp", 1},   {"-cc", 1},   {"-boost", 1},
                   {"-bm", 1},     {"-texres", 1}, {"-imfchan", 1}, {"-type", 1}, {"-colorspace", 1},
                   {"-mm", 2},     {"-o", -1},     {"-s", -1},      {"-t", -1}};
    for (;;) {
        while (!rest.empty() && isBlank(rest.front()))
            rest.remove_prefix(1);
        std::string_view probe = rest;
        std::string_view w = word(probe);
        int values = 0;
        for (const auto &option : options)
            if (w == option.name) values = option.values;
        if (values == 0) return trimmed(rest);
        rest = probe;
        if (values > 0) {
            for (int i = 0; i < values; ++i)
                word(rest);
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            std::string_view ahead = rest;
            std::string_view number = word(ahead);
            double ignored;
            const char *first = number.data() + (!number.empty() && number.front() == '+' ? 1 : 0);
            auto result = std::from_chars(first, number.data() + number.size(), ignored);
            if (number.empty() || result.ec != std::errc() || result.ptr != number.data() + number.size())
                break;
            rest = ahead;
        }
    }
}

// The named materials of an MTL library, in its order.
std::vector<MtlMaterial> readMtl(std::string_view text, const std::string &dir) {
    std::vector<MtlMaterial> materials;
    MtlMaterial *current = nullptr; // statements before any newmtl belong to none
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty() || line.front() == '#') continue;
        if (statement(line, "newmtl")) {
            std::string name = trimmed(line);
            if (name.empty()) {
                current = nullptr;
                continue;
            }
            materials.push_back({name, {}, dir});
            current = &materials.back();
            continue;
        }
        if (!current) continue;
        for (const auto &texture : kTextureStatements) {
            std::string_view rest = line;
            if (!statement(rest, texture.keyword)) continue;
            current->textures[texture.slot] = textureName(rest);
            break;
        }
    }
    return materials;
}

// A run of faces that share their object and material.
struct FaceRun {
    uint32_t begin, end;
    int32_t material; // index into usedMaterials, or -1
};

struct ObjObject {
    std::string name; // "" for faces before any name
    std::vector<FaceRun> runs;
};

// What the statements between the faces say, and the material libraries.
struct ObjContext {
    std::string path;
    std::string folder;

    std::vector<ObjObject> objects;
    std::unordered_map<std::string, uint32_t> objectByName;
    int32_t currentObject = -1;

    std::vector<std::string> usedMaterials; // usemtl names, in first use
    std::unordered_map<std::string, int32_t> usedByName;
    int32_t currentMaterial = -1;

    std::vector<MtlMaterial> libraryMaterials; // all MTL materials read
    std::vector<std::string> librariesRead;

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

    void useMaterial(const std::string &text) {
        std::string material = trimmed(text.c_str());
        if (material.empty()) {
            currentMaterial = -1;
            return;
        }
        auto found = usedByName.find(material);
        if (found != usedByName.end()) {
            currentMaterial = found->second;
            return;
        }
        currentMaterial = int32_t(usedMaterials.size());
        usedByName.emplace(material, currentMaterial);
        usedMaterials.push_back(material);
    }

    // Faces [begin, end) go to the current object and material.
    void addFaces(uint32_t begin, uint32_t end) {
        if (begin == end) return;
        if (currentObject < 0) useObject("");
        std::vector<FaceRun> &runs = objects[size_t(currentObject)].runs;
        if (!runs.empty() && runs.back().end == begin && runs.back().material == currentMaterial)
            runs.back().end = end;
        else
            runs.push_back({begin, end, currentMaterial});
    }

    bool readLibrary(const std::string &name);

    // "mtllib": the names, blank-separated ("\\ " is a blank within a
    // name; any other '\\' is a folder separator, as Windows exporters
    // write one); the first that reads, or was read before, is used.
    void useLibraries(const std::string &text) {
        std::vector<std::string> names;
        std::string name;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
                name += ' ';
                ++i;
                continue;
            }
            if (c == ' ') {
                if (!name.empty()) names.push_back(name);
                name.clear();
                continue;
            }
            name += c;
        }
        names.push_back(name);
        for (const std::string &library : names) {
            if (std::find(librariesRead.begin(), librariesRead.end(), library) != librariesRead.end())
                continue;
            if (readLibrary(library)) {
                librariesRead.push_back(library);
                break;
            }
        }
    }
};

// Reads a material library inside the model's folder, never through the
// loader's own file access.
bool ObjContext::readLibrary(const std::string &name) {
    const std::string what = "material library '" + name + "' ";
    std::string resolved, reason;
    std::vector<uint8_t> bytes;
    if (!resolveModelPath(folder, "", name, resolved, reason)) {
        modelWarning(path, what + reason + "; its materials have no textures");
        return false;
    }
    if (!readModelBytes(resolved, kMaxModelFileBytes, bytes, reason)) {
        modelWarning(path, what + "cannot be read: " + reason + "; its materials have no textures");
        return false;
    }
    // Windows editors save text with a byte-order mark, or as UTF-16.
    std::string text(bytes.begin(), bytes.end());
    if (!textAsUtf8(text, reason)) {
        modelWarning(path, what + "cannot be read: " + reason + "; its materials have no textures");
        return false;
    }
    std::string dir = name;
    for (char &c : dir)
        if (c == '\\') c = '/';
    std::vector<MtlMaterial> materials = readMtl(text, folderOf(dir));
    if (materials.empty()) {
        modelWarning(path, what + "defines no materials");
        return false;
    }
    libraryMaterials.insert(libraryMaterials.end(), materials.begin(), materials.end());
    return true;
}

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

ModelMaterial libraryMaterial(const ObjContext &ctx, const MtlMaterial &m, ModelData &model,
                              std::unordered_map<std::string, int> &images) {
    ModelMaterial out;
    out.name = m.name;
    for (int slot = 0; slot < kTextureSlots; ++slot) {
        const std::string &name = m.textures[slot];
        if (name.empty()) continue;
        ModelLayer layer;
        layer.channel = channelIndex(kSlotChannels[slot]);
        layer.image = textureImage(ctx, m.dir, name, model, images);
        layer.uvSet = 0;
        out.layers.push_back(layer);
    }
    return out;
}

// The file's text, parsed while the file is mapped.
ObjText readObjText(const std::string &path) {
    std::string reason;
    MappedModelFile file;
    if (!file.open(path, kMaxModelFileBytes, reason)) throw HostError(path + ": cannot read: " + reason);
    Progress progress("reading model", 2 * long(file.size())); // two passes
    return parseObjText(file.data(), file.size());
}

// The statements in file order, with the faces between them; libraries are
// read as they come, so that their warnings keep the file's order.
void takeStatements(ObjContext &ctx, ObjText &text) {
    uint32_t faces = 0;
    for (const ObjStatement &statement : text.statements) {
        ctx.addFaces(faces, statement.facesBefore);
        faces = statement.facesBefore;
        switch (statement.kind) {
        case ObjStatement::UseMaterial:
            ctx.useMaterial(statement.text);
            break;
        case ObjStatement::Group:
            ctx.useObject(statement.text);
            break;
        case ObjStatement::Object:
            ctx.useObject(trimmed(statement.text.c_str()));
            break;
        case ObjStatement::MaterialLibrary:
            ctx.useLibraries(statement.text);
            break;
        }
    }
    ctx.addFaces(faces, uint32_t(text.faceStart.size() - 1));
    text.statements = {};
}

// Materials in the file's order: the libraries' definitions (the first of a
// repeated name wins), then names that usemtl gives but no library defines,
// as surfaces without textures. Returns the material of each usemtl name.
std::vector<int32_t> addMaterials(const ObjContext &ctx, ModelData &model) {
    std::unordered_map<std::string, int32_t> materialByName;
    std::unordered_map<std::string, int> images;
    for (const MtlMaterial &m : ctx.libraryMaterials) {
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
    return materialOfUsed;
}

// A piece of faces of one run, filled on a core of its own: its faces in the
// text, and where they and their corners go in the mesh.
struct FacePiece {
    uint32_t faceBegin, faceEnd;
    size_t outFace, outCorner;
    int32_t material;
};

// Sizes the mesh's arrays for the object's faces, with one UV set when any
// of its corners has texture coordinates.
void sizeMesh(const ObjText &text, const ObjObject &object, ModelMesh &mesh) {
    size_t polygons = 0, corners = 0;
    bool anyUv = false;
    for (const FaceRun &run : object.runs) {
        polygons += run.end - run.begin;
        const uint32_t first = text.faceStart[run.begin], last = text.faceStart[run.end];
        corners += last - first;
        for (uint32_t c = first; c < last && !anyUv; ++c)
            anyUv = text.cornerTexcoord[c] != kObjNoTexcoord;
    }
    mesh.polyStart.resize(polygons + 1);
    mesh.polyMaterial.resize(polygons);
    mesh.polyVerts.resize(corners);
    if (anyUv) {
        mesh.uvSets.resize(1);
        mesh.uvSets[0].uv.resize(corners * 2);
        mesh.uvSets[0].has.resize(corners);
    }
}

// Welds the object's corners, run by run in order (points are numbered in
// the order of first use), and cuts its runs into pieces of whole faces.
std::vector<FacePiece> weldObject(const ObjText &text, const ObjObject &object,
                                  const std::vector<int32_t> &materialOfUsed, MeshWelder &welder,
                                  ModelMesh &mesh) {
    std::vector<FacePiece> pieces;
    constexpr uint32_t kPieceFaces = 1 << 15;
    size_t outFace = 0, outCorner = 0;
    for (const FaceRun &run : object.runs) {
        welder.weld(text.cornerVertex.data() + text.faceStart[run.begin],
                    text.faceStart[run.end] - text.faceStart[run.begin], mesh.polyVerts.data() + outCorner);
        const int32_t material = run.material >= 0 ? materialOfUsed[size_t(run.material)] : -1;
        for (uint32_t f = run.begin; f < run.end; f += std::min(kPieceFaces, run.end - f)) {
            const uint32_t end = f + std::min(kPieceFaces, run.end - f);
            pieces.push_back({f, end, outFace, outCorner, material});
            outFace += end - f;
            outCorner += text.faceStart[end] - text.faceStart[f];
        }
    }
    return pieces;
}

// The faces of one piece: their ends, materials and corners' UVs.
void fillPiece(const ObjText &text, const FacePiece &piece, ModelMesh &mesh) {
    ModelUvSet *uv = mesh.uvSets.empty() ? nullptr : &mesh.uvSets[0];
    size_t out = piece.outCorner, face = piece.outFace;
    for (uint32_t f = piece.faceBegin; f < piece.faceEnd; ++f, ++face) {
        if (!uv) {
            out += text.faceStart[f + 1] - text.faceStart[f];
        } else {
            for (uint32_t c = text.faceStart[f]; c < text.faceStart[f + 1]; ++c, ++out) {
                const uint32_t t = text.cornerTexcoord[c];
                const bool has = t != kObjNoTexcoord;
                uv->uv[out * 2] = has ? text.texcoords[size_t(t) * 2] : 0.0f;
                uv->uv[out * 2 + 1] = has ? text.texcoords[size_t(t) * 2 + 1] : 0.0f;
                uv->has[out] = has;
            }
        }
        mesh.polyStart[face + 1] = uint32_t(out);
        mesh.polyMaterial[face] = piece.material;
    }
}

// One object's faces as a mesh: welded in order, the rest filled in
// parallel, in pieces of whole faces.
ModelMesh objectMesh(const ObjText &text, const ObjObject &object, const std::vector<int32_t> &materialOfUsed,
                     MeshWelder &welder, size_t index) {
    ModelMesh mesh;
    mesh.name = object.name.empty() ? "mesh" + std::to_string(index) : object.name;
    sizeMesh(text, object, mesh);
    welder.begin(mesh, mesh.polyVerts.size());
    const std::vector<FacePiece> pieces = weldObject(text, object, materialOfUsed, welder, mesh);
    parallelFor(pieces.size(), 0, [&](size_t i) { fillPiece(text, pieces[i], mesh); });
    welder.end();
    return mesh;
}

} // namespace

ModelData readObjModel(const std::string &path) {
    ObjContext ctx;
    ctx.path = path;
    ctx.folder = modelFolder(path);
    ObjText text = readObjText(path);
    takeStatements(ctx, text);
    if (!text.error.empty()) throw HostError(path + ": " + text.error);
    if (text.cornerVertex.size() > maxModelCorners())
        throw HostError(path + ": the faces have more than " + std::to_string(maxModelCorners()) +
                        " corners, the most the host reads (--max-mesh-corners)");
    if (text.shortFaces)
        modelWarning(path,
                     std::to_string(text.shortFaces) + " face(s) of fewer than three corners were skipped");

    ModelData model;
    model.uvSetNames.push_back("UVMap");
    const std::vector<int32_t> materialOfUsed = addMaterials(ctx, model);
    MeshWelder welder(text.positions);
    for (const ObjObject &object : ctx.objects)
        if (!object.runs.empty())
            model.meshes.push_back(objectMesh(text, object, materialOfUsed, welder, model.meshes.size()));
    if (model.meshes.empty()) throw HostError(path + ": the model has no faces");
    return model;
}

} // namespace tavo
