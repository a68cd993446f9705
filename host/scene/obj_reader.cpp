// Wavefront OBJ with its MTL material libraries. The host reads both itself,
// line by line: every number, index, name and file is checked as it is read,
// and a fault names the line it stands on.
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/base.h"
#include "files/files.h"
#include "scene/model_reader.h"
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

// The lines of a file: ended by "\n", "\r\n" or "\r", each without its end
// and its leading blanks.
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
        ++number_;
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        return true;
    }
    size_t number() const { return number_; }
    long consumed() const { return long(pos_); }

  private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t number_ = 0;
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

// A coordinate: the number that the word starts with. A word that does not
// start with a number, or one beyond what a double holds, reads as 0.
float coordinate(std::string_view w) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const char *first = w.data(), *last = w.data() + w.size();
    const char *digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.')) return 0.0f;
    double value = 0.0;
    auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0f;
    return float(value);
}

// The largest index an OBJ may give: the points of a mesh count in 32 bits.
constexpr uint64_t kMaxObjIndex = UINT32_MAX;

// An index of a face corner, exactly as written: a whole number, optionally
// negative, not 0 and within kMaxObjIndex. Returns "" or what is wrong.
std::string parseIndex(std::string_view text, const char *what, int64_t &out) {
    const std::string shown = "'" + std::string(text) + "'";
    bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) return std::string(what) + " index " + shown + " is missing";
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::string(what) + " index " + shown + " is not a whole number";
        value = value * 10 + uint64_t(c - '0');
        if (value > kMaxObjIndex)
            return std::string(what) + " index " + shown + " does not fit: an index is at most " +
                   std::to_string(kMaxObjIndex);
    }
    if (value == 0) return std::string(what) + " index 0 names nothing: indices count from 1";
    out = negative ? -int64_t(value) : int64_t(value);
    return std::string();
}

struct Corner {
    int64_t v;  // 0-based vertex, checked at the end
    int64_t vt; // 0-based texture coordinate, -1 for none
};

struct ObjObject {
    std::string name; // "" for faces before any name
    std::vector<uint32_t> faces;
};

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
    std::string textures[kTextureSlots]; // file names as written, "" for none
    std::string dir;                     // the folder of its library, as the OBJ names it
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

// Everything the reader collects from the OBJ's lines.
struct ObjContext {
    std::string path;
    std::string folder;
    std::string error; // the first fault; the rest of the file is ignored

    std::vector<float> positions; // three per 'v'
    std::vector<float> texcoords; // two per 'vt'

    std::vector<Corner> corners;
    std::vector<uint32_t> faceStart{0};
    std::vector<int32_t> faceMaterial; // index into usedMaterials, or -1
    std::vector<size_t> faceLine;      // the line of each face
    size_t shortFaces = 0;             // faces of fewer than three corners, skipped

    std::vector<ObjObject> objects;
    std::unordered_map<std::string, uint32_t> objectByName;
    int32_t currentObject = -1;

    std::vector<std::string> usedMaterials; // usemtl names, in first use
    std::unordered_map<std::string, int32_t> usedByName;
    int32_t currentMaterial = -1;

    std::vector<MtlMaterial> libraryMaterials; // all MTL materials read
    std::unordered_set<std::string> librariesRead;

    void fail(size_t line, const std::string &what) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + what;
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

// "v x y z [w]" and "vt u [v [w]]": missing values are 0.
void readCoordinates(std::string_view rest, int count, std::vector<float> &out) {
    for (int i = 0; i < count; ++i)
        out.push_back(coordinate(word(rest)));
}

// "f v[/vt[/vn]] ...". OBJ indices count from 1; negative ones count back
// from the last element read so far.
void readFace(ObjContext &ctx, std::string_view rest, size_t line) {
    const int64_t vertices = int64_t(ctx.positions.size() / 3);
    const int64_t texcoords = int64_t(ctx.texcoords.size() / 2);
    std::vector<Corner> corners;
    for (std::string_view w = word(rest); !w.empty(); w = word(rest)) {
        const size_t slash = w.find('/');
        const std::string_view v = w.substr(0, slash);
        std::string_view vt;
        if (slash != std::string_view::npos) {
            vt = w.substr(slash + 1);
            vt = vt.substr(0, vt.find('/'));
        }
        Corner corner{0, -1};
        int64_t index = 0;
        std::string problem = parseIndex(v, "vertex", index);
        if (!problem.empty()) return ctx.fail(line, problem);
        corner.v = index > 0 ? index - 1 : vertices + index;
        if (corner.v < 0)
            return ctx.fail(line,
                            "vertex index " + std::to_string(index) + " reaches before the first vertex");
        if (!vt.empty()) {
            problem = parseIndex(vt, "texture coordinate", index);
            if (!problem.empty()) return ctx.fail(line, problem);
            corner.vt = index > 0 ? index - 1 : texcoords + index;
            if (corner.vt < 0)
                return ctx.fail(line, "texture coordinate index " + std::to_string(index) +
                                          " reaches before the first texture coordinate");
        }
        corners.push_back(corner);
    }
    if (corners.empty()) return;
    if (corners.size() < 3) {
        ++ctx.shortFaces;
        return;
    }
    if (ctx.corners.size() + corners.size() > maxModelCorners())
        return ctx.fail(line, "the faces have more than " + std::to_string(maxModelCorners()) +
                                  " corners, the most the host reads (--max-mesh-corners)");
    ctx.corners.insert(ctx.corners.end(), corners.begin(), corners.end());
    if (ctx.currentObject < 0) ctx.useObject("");
    const uint32_t faceIndex = uint32_t(ctx.faceMaterial.size());
    ctx.objects[size_t(ctx.currentObject)].faces.push_back(faceIndex);
    ctx.faceStart.push_back(uint32_t(ctx.corners.size()));
    ctx.faceMaterial.push_back(ctx.currentMaterial);
    ctx.faceLine.push_back(line);
}

void useMaterial(ObjContext &ctx, std::string_view rest) {
    std::string material = trimmed(rest);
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

// Reads a material library inside the model's folder; false (with a warning
// line) when it cannot be had or defines no materials.
bool readLibrary(ObjContext &ctx, const std::string &name) {
    const std::string what = "material library '" + name + "' ";
    std::string resolved, reason;
    std::vector<uint8_t> bytes;
    if (!resolveModelPath(ctx.folder, "", name, resolved, reason)) {
        modelWarning(ctx.path, what + reason + "; its materials have no textures");
        return false;
    }
    if (!readModelBytes(resolved, kMaxModelFileBytes, bytes, reason)) {
        modelWarning(ctx.path, what + "cannot be read: " + reason + "; its materials have no textures");
        return false;
    }
    // Windows editors save text with a byte-order mark, or as UTF-16.
    std::string text(bytes.begin(), bytes.end());
    if (!textAsUtf8(text, reason)) {
        modelWarning(ctx.path, what + "cannot be read: " + reason + "; its materials have no textures");
        return false;
    }
    std::string dir = name;
    for (char &c : dir)
        if (c == '\\') c = '/';
    std::vector<MtlMaterial> materials = readMtl(text, folderOf(dir));
    if (materials.empty()) {
        modelWarning(ctx.path, what + "defines no materials");
        return false;
    }
    ctx.libraryMaterials.insert(ctx.libraryMaterials.end(), materials.begin(), materials.end());
    return true;
}

// "mtllib a.mtl b.mtl": the first of the files not read before that can be
// read. Names are separated by spaces; "\ " is a space inside a name.
void readLibraries(ObjContext &ctx, std::string_view rest) {
    std::vector<std::string> names{std::string()};
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == ' ') {
            names.back() += ' ';
            ++i;
        } else if (isBlank(rest[i])) {
            if (!names.back().empty()) names.emplace_back();
        } else {
            names.back() += rest[i];
        }
    }
    for (const std::string &name : names) {
        if (name.empty()) continue;
        if (ctx.librariesRead.count(name)) continue;
        if (readLibrary(ctx, name)) {
            ctx.librariesRead.insert(name);
            return;
        }
    }
}

void readObjLines(ObjContext &ctx, const std::vector<uint8_t> &bytes, Progress &progress) {
    Lines lines(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    std::string_view line;
    while (ctx.error.empty() && lines.next(line)) {
        progress.step(lines.consumed());
        if (line.empty() || line.front() == '#') continue;
        std::string_view rest = line;
        if (statement(rest, "v")) {
            readCoordinates(rest, 3, ctx.positions);
        } else if (statement(rest, "vt")) {
            readCoordinates(rest, 2, ctx.texcoords);
        } else if (statement(rest, "f")) {
            readFace(ctx, rest, lines.number());
        } else if (statement(rest, "usemtl")) {
            useMaterial(ctx, rest);
        } else if (statement(rest, "mtllib")) {
            readLibraries(ctx, rest);
        } else if (statement(rest, "g")) {
            // Every name of the line, as one.
            std::string joined;
            for (std::string_view w = word(rest); !w.empty(); w = word(rest))
                joined += (joined.empty() ? "" : " ") + std::string(w);
            ctx.useObject(joined);
        } else if (statement(rest, "o")) {
            ctx.useObject(trimmed(rest));
        }
    }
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

} // namespace

ModelData readObjModel(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readModelBytes(path, kMaxModelFileBytes, bytes, reason))
        throw HostError(path + ": cannot read: " + reason);

    ObjContext ctx;
    ctx.path = path;
    ctx.folder = modelFolder(path);
    Progress progress("reading model", long(bytes.size()));
    readObjLines(ctx, bytes, progress);
    if (!ctx.error.empty()) throw HostError(path + ": " + ctx.error);

    // Indices that count forward may name vertices defined further on.
    const int64_t vertices = int64_t(ctx.positions.size() / 3);
    const int64_t texcoords = int64_t(ctx.texcoords.size() / 2);
    for (size_t f = 0; f + 1 < ctx.faceStart.size(); ++f) {
        for (uint32_t c = ctx.faceStart[f]; c < ctx.faceStart[f + 1]; ++c) {
            const Corner &corner = ctx.corners[c];
            const std::string at = path + ": line " + std::to_string(ctx.faceLine[f]) + ": ";
            if (corner.v >= vertices)
                throw HostError(at + "a face names vertex " + std::to_string(corner.v + 1) +
                                ", but the file has " + std::to_string(vertices) + " vertices");
            if (corner.vt >= texcoords)
                throw HostError(at + "a face names texture coordinate " + std::to_string(corner.vt + 1) +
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
