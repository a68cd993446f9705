// Model files as host scenes: picks the reader by extension, then turns what
// it read into object items, surfaces, UV-mapped image layers and images.
#include "models/models.h"
#include "tavo.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/base.h"
#include "exchange/exchange.h"
#include "files/files.h"
#include "gltf/gltf.h"
#include "handles.h"
#include "images/images.h"
#include "modeldata/modeldata.h"
#include "models/exchange_reader.h"
#include "obj/obj.h"

namespace tavo {

namespace {

enum class ModelKind { None, Obj, Gltf, Exchange };

ModelKind modelKind(const std::string &path) {
    const std::string ext = extensionOf(path);
    if (ext == "obj") return ModelKind::Obj;
    if (ext == "gltf" || ext == "glb") return ModelKind::Gltf;
    if (isExchangeExtension(ext)) return ModelKind::Exchange;
    return ModelKind::None;
}

// Names from files that Windows tools wrote may be in the code page of the
// machine (OBJ and MTL have no stated encoding, nor have FBX and 3DS): every
// name that the scene shows is made UTF-8. The files they name were found by
// their bytes as they stand.
void namesAsUtf8(ModelData &model) {
    for (std::string &name : model.uvSetNames)
        name = windowsNameAsUtf8(name);
    for (ModelMaterial &material : model.materials)
        material.name = windowsNameAsUtf8(material.name);
    for (ModelImage &image : model.images) {
        image.name = windowsNameAsUtf8(image.name);
        image.source = windowsNameAsUtf8(image.source);
    }
    for (ModelMesh &mesh : model.meshes)
        mesh.name = windowsNameAsUtf8(mesh.name);
}

ModelData readModelOfKind(const std::string &path) {
    switch (modelKind(path)) {
    case ModelKind::Obj:
        return readObjModel(path);
    case ModelKind::Gltf:
        return readGltfModel(path);
    case ModelKind::Exchange:
        return readExchangeModel(path);
    case ModelKind::None:
        break;
    }
    throw HostError(path + ": not a model file (.obj, .gltf, .glb, .fbx, .dae, .ply or .3ds)");
}

ModelData readModel(const std::string &path) {
    ModelData model = readModelOfKind(path);
    namesAsUtf8(model);
    return model;
}

// The surface name of each material and of polygons without one. The file's
// names are kept; a name used twice gets " (2)", " (3)", ... so that every
// surface, and every polygon's "SURF" tag, stays distinct.
struct SurfaceNames {
    std::vector<std::string> material;
    std::string fallback;
};

const char *const kDefaultSurfaceName = "Default";

SurfaceNames surfaceNames(const ModelData &model) {
    SurfaceNames names;
    std::set<std::string> used;
    auto unique = [&used](const std::string &name) {
        std::string candidate = name;
        for (int k = 2; used.count(candidate); ++k)
            candidate = name + " (" + std::to_string(k) + ")";
        used.insert(candidate);
        return candidate;
    };
    for (const ModelMaterial &m : model.materials)
        names.material.push_back(unique(m.name));
    names.fallback = unique(kDefaultSurfaceName);
    return names;
}

// Reads the header of each model image when a layer first needs it, adds it
// to the scene once (to be decoded when first used), and warns once about an
// image that cannot be had.
class ImageCache {
  public:
    ImageCache(const std::string &file, ModelData &model, Scene &scene)
        : file_(file), model_(model), scene_(scene), index_(model.images.size(), kUntried) {}

    int sceneImage(int modelImage) {
        if (modelImage < 0 || size_t(modelImage) >= model_.images.size()) return -1;
        int &slot = index_[size_t(modelImage)];
        if (slot == kUntried) slot = load(model_.images[size_t(modelImage)]);
        return slot;
    }

  private:
    static constexpr int kUntried = -2;

    int load(ModelImage &source) {
        const std::string what = "texture '" + source.source + "' ";
        const std::string consequence = "; its layer has no image";
        if (!source.problem.empty()) {
            modelWarning(file_, what + source.problem + consequence);
            return -1;
        }
        if (!source.path.empty()) {
            auto known = byPath_.find(source.path);
            if (known != byPath_.end()) return known->second;
        }
        std::vector<uint8_t> bytes;
        if (!source.path.empty()) {
            std::string reason;
            if (!readModelBytes(source.path, kMaxImageFileBytes, bytes, reason)) {
                modelWarning(file_, what + "cannot be read: " + reason + consequence);
                return remember(source, -1);
            }
        } else {
            bytes.swap(source.bytes);
        }
        Image image;
        std::string error;
        if (bytes.empty() || !readImageHeader(bytes.data(), bytes.size(), image, error)) {
            if (bytes.empty()) error = "it is empty";
            modelWarning(file_, what + "cannot be decoded: " + error + consequence);
            return remember(source, -1);
        }
        image.encoded = std::move(bytes);
        image.name = source.name;
        image.path = source.path;
        return remember(source, scene_.addImage(std::move(image)));
    }

    int remember(const ModelImage &source, int index) {
        if (!source.path.empty()) byPath_[source.path] = index;
        return index;
    }

    const std::string &file_;
    ModelData &model_;
    Scene &scene_;
    std::vector<int> index_;
    std::unordered_map<std::string, int> byPath_;
};

// Appends model meshes to one object item: geometry first, then the surfaces
// that its polygons use (in the file's material order, the fallback last)
// with their layers, then the UV maps.
class ObjectBuilder {
  public:
    // templateLayers: whether surfaces without any texture get layers to
    // draw templates from (see addTemplateLayers).
    ObjectBuilder(const std::string &file, Scene &scene, int item, const ModelData &model,
                  const SurfaceNames &names, ImageCache &images, bool templateLayers)
        : file_(file), scene_(scene), item_(item), model_(model), names_(names), images_(images),
          templateLayers_(templateLayers), tagOfMaterial_(model.materials.size(), -1),
          uvSetsOfMaterial_(model.materials.size()) {}

    // Takes the mesh's points and polygons; an item's first mesh hands its
    // arrays over whole.
    void addMesh(ModelMesh &source) {
        Mesh &mesh = scene_.items[size_t(item_)].mesh;
        const uint32_t pointBase = uint32_t(mesh.points.size());
        const size_t cornerBase = mesh.polyVerts.size();
        const size_t polygons = source.polyMaterial.size();
        const size_t typed = mesh.polyType.size();
        mesh.polyType.resize(typed + polygons);
        parallelFill(mesh.polyType.data() + typed, polygons, uint32_t(TAVO_ID_FACE));
        addTags(mesh, source);
        if (pointBase == 0 && mesh.polyStart.size() == 1) {
            mesh.points = std::move(source.points);
            mesh.polyStart = std::move(source.polyStart);
            mesh.polyVerts = std::move(source.polyVerts);
        } else {
            mesh.points.insert(mesh.points.end(), source.points.begin(), source.points.end());
            mesh.polyStart.reserve(mesh.polyStart.size() + polygons);
            mesh.polyVerts.reserve(mesh.polyVerts.size() + source.polyVerts.size());
            for (size_t p = 0; p < polygons; ++p) {
                for (uint32_t c = source.polyStart[p]; c < source.polyStart[p + 1]; ++c)
                    mesh.polyVerts.push_back(pointBase + source.polyVerts[c]);
                mesh.polyStart.push_back(uint32_t(mesh.polyVerts.size()));
            }
        }
        parts_.push_back({&source, cornerBase});
    }

    void finish() {
        addSurfaces();
        addMaps();
    }

  private:
    struct Part {
        ModelMesh *mesh; // its UV values may be handed over to the map (addMaps)
        size_t cornerBase;
    };

    int32_t tagFor(Mesh &mesh, int32_t material) {
        bool known = material >= 0 && size_t(material) < tagOfMaterial_.size();
        int32_t &slot = known ? tagOfMaterial_[size_t(material)] : fallbackTag_;
        if (slot < 0) {
            slot = int32_t(mesh.surfaceTags.size());
            mesh.surfaceTags.push_back(known ? names_.material[size_t(material)] : names_.fallback);
        }
        return slot;
    }

    // The UV sets in which the polygons of a material (or of none) have
    // coordinates, by uvSetNames index.
    std::vector<uint8_t> &uvSetsOf(int32_t material) {
        bool known = material >= 0 && size_t(material) < uvSetsOfMaterial_.size();
        std::vector<uint8_t> &sets = known ? uvSetsOfMaterial_[size_t(material)] : uvSetsOfFallback_;
        sets.resize(model_.uvSetNames.size(), 0);
        return sets;
    }

    // A surface without any texture still gets a template: one colour layer
    // without an image per UV set its polygons have coordinates in, so that
    // the template can be drawn before the texture is painted.
    void addTemplateLayers(int surface, const std::vector<uint8_t> &sets) {
        if (!templateLayers_) return;
        for (size_t set = 0; set < sets.size(); ++set) {
            if (!sets[set]) continue;
            Layer layer;
            layer.kind = 0;
            layer.projection = TAVO_PROJ_UVMAP;
            layer.uvMap = scene_.vmapName(model_.uvSetNames[set]);
            scene_.addLayer(scene_.channelTexture(surface, channelIndex("BaseColor")), layer);
        }
    }

    // The item's surface of that name, made when it has none. The item's
    // surfaces are looked up by name in a map of this builder's, made on the
    // first call: an object may have thousands of materials.
    int surfaceNamed(const std::string &name) {
        if (!surfacesKnown_) {
            for (int s : scene_.items[size_t(item_)].surfaces)
                surfaceByName_.emplace(scene_.surfaces[size_t(s)].name, s);
            surfacesKnown_ = true;
        }
        auto found = surfaceByName_.find(name);
        if (found != surfaceByName_.end()) return found->second;
        const int made = scene_.addSurface(item_, name);
        surfaceByName_.emplace(name, made);
        return made;
    }

    // Whether any of the object's meshes has coordinates in the UV set.
    bool hasUvSet(size_t set) const {
        for (const Part &part : parts_)
            if (set < part.mesh->uvSets.size() && !part.mesh->uvSets[set].has.empty()) return true;
        return false;
    }

    // The object's one UV set with coordinates, or -1 when it has none or
    // several.
    int onlyUvSet() const {
        int only = -1;
        for (size_t set = 0; set < model_.uvSetNames.size(); ++set) {
            if (!hasUvSet(set)) continue;
            if (only >= 0) return -1;
            only = int(set);
        }
        return only;
    }

    // The UV set that a texture bound to the file's set reads: that set, or
    // the object's only set when the object lacks it (a Collada binding to
    // coordinate set 1 of a mesh that has one set).
    int uvSetRead(int set) const { return onlyUvSet_ >= 0 && !hasUvSet(size_t(set)) ? onlyUvSet_ : set; }

    // A layer whose UV set the object lacks reads the object's only set; with
    // none or several to choose from it stays, as the file has it, but its
    // template would come out empty. Either way one warning per missing set,
    // naming the materials that read it.
    void warnMissingUvSets() const {
        std::vector<std::vector<std::string>> readers(model_.uvSetNames.size());
        for (size_t m = 0; m < tagOfMaterial_.size(); ++m) {
            if (tagOfMaterial_[m] < 0) continue;
            for (const ModelLayer &layer : model_.materials[m].layers) {
                std::vector<std::string> &names = readers[size_t(layer.uvSet)];
                if (!hasUvSet(size_t(layer.uvSet)) && (names.empty() || names.back() != names_.material[m]))
                    names.push_back(names_.material[m]);
            }
        }
        for (size_t set = 0; set < readers.size(); ++set) {
            if (readers[set].empty()) continue;
            std::string list;
            for (const std::string &name : readers[set])
                list += (list.empty() ? "'" : ", '") + name + "'";
            std::string message = "object '" + scene_.items[size_t(item_)].name +
                                  "' has no texture coordinates in " + model_.uvSetNames[set] +
                                  ", which the textures of " +
                                  (readers[set].size() == 1 ? "material " : "materials ") + list + " read";
            if (onlyUvSet_ >= 0) {
                message += "; they read ";
                message += model_.uvSetNames[size_t(onlyUvSet_)];
                message += ", the object's only UV set, instead";
            } else {
                message += "; their templates draw nothing";
            }
            modelWarning(file_, message);
        }
    }

    void addSurfaces() {
        onlyUvSet_ = onlyUvSet();
        warnMissingUvSets();
        for (size_t m = 0; m < tagOfMaterial_.size(); ++m) {
            if (tagOfMaterial_[m] < 0) continue;
            int surface = surfaceNamed(names_.material[m]);
            if (model_.materials[m].layers.empty()) addTemplateLayers(surface, uvSetsOf(int32_t(m)));
            for (const ModelLayer &source : model_.materials[m].layers) {
                Layer layer;
                layer.kind = 0;
                layer.projection = TAVO_PROJ_UVMAP;
                layer.image = images_.sceneImage(source.image);
                layer.uvMap = scene_.vmapName(model_.uvSetNames[size_t(uvSetRead(source.uvSet))]);
                scene_.addLayer(scene_.channelTexture(surface, source.channel), layer);
            }
        }
        if (fallbackTag_ >= 0) addTemplateLayers(surfaceNamed(names_.fallback), uvSetsOf(-1));
    }

    void addMaps() {
        for (size_t set = 0; set < model_.uvSetNames.size(); ++set) {
            if (!hasUvSet(set)) continue;
            int nameId = scene_.vmapName(model_.uvSetNames[set]);
            Mesh &mesh = scene_.items[size_t(item_)].mesh;
            // An item of one mesh with values for every corner hands them to
            // the map, which keeps those of the seams in place: the map's
            // corners are the mesh's, and no second array of that size is
            // made.
            ModelUvSet *whole = nullptr;
            if (parts_.size() == 1 && parts_[0].cornerBase == 0 && set < parts_[0].mesh->uvSets.size() &&
                !mesh.findMap(nameId)) {
                ModelUvSet &values = parts_[0].mesh->uvSets[set];
                if (values.has.size() == mesh.polyVerts.size() && values.uv.size() == 2 * values.has.size())
                    whole = &values;
            }
            VertexMap &map = mesh.mapFor(nameId, whole == nullptr);
            addMap(mesh, map, set, whole);
        }
    }

    // Each polygon the tag of its material, tags numbered in the order the
    // materials are first used, and the UV sets the polygons of each material
    // have values in noted (uvSetsOf). Each piece of polygons finds its
    // materials in order and their sets on a core of its own; the pieces are
    // then taken in order, and the tags written on every core.
    void addTags(Mesh &mesh, const ModelMesh &source) {
        constexpr size_t kPiece = size_t(1) << 15;
        const size_t polygons = source.polyMaterial.size(), sets = source.uvSets.size();
        struct Piece {
            std::vector<int32_t> materials;  // in the order of first use
            std::vector<uint8_t> setsOfEach; // per material of materials, per set
        };
        std::vector<Piece> pieces((polygons + kPiece - 1) / kPiece);
        parallelFor(pieces.size(), 0, [&](size_t i) {
            Piece &piece = pieces[i];
            int32_t last = 0;
            size_t at = 0;
            for (size_t p = i * kPiece; p < std::min(polygons, (i + 1) * kPiece); ++p) {
                const int32_t material = source.polyMaterial[p];
                if (piece.materials.empty() || material != last) {
                    auto found = std::find(piece.materials.begin(), piece.materials.end(), material);
                    at = size_t(found - piece.materials.begin());
                    if (found == piece.materials.end()) {
                        piece.materials.push_back(material);
                        piece.setsOfEach.resize(piece.materials.size() * sets, 0);
                    }
                    last = material;
                }
                for (size_t set = 0; set < sets; ++set) {
                    uint8_t &noted = piece.setsOfEach[at * sets + set];
                    if (noted) continue;
                    const UnsetArray<uint8_t> &has = source.uvSets[set].has;
                    for (uint32_t c = source.polyStart[p]; c < source.polyStart[p + 1] && c < has.size(); ++c)
                        if (has[c]) {
                            noted = 1;
                            break;
                        }
                }
            }
        });
        for (const Piece &piece : pieces)
            for (size_t k = 0; k < piece.materials.size(); ++k) {
                tagFor(mesh, piece.materials[k]);
                std::vector<uint8_t> &noted = uvSetsOf(piece.materials[k]);
                for (size_t set = 0; set < sets && set < noted.size(); ++set)
                    noted[set] |= piece.setsOfEach[k * sets + set];
            }
        const size_t base = mesh.polySurface.size();
        mesh.polySurface.resize(base + polygons);
        parallelFor(pieces.size(), 0, [&](size_t i) {
            for (size_t p = i * kPiece; p < std::min(polygons, (i + 1) * kPiece); ++p)
                mesh.polySurface[base + p] = tagOf(source.polyMaterial[p]);
        });
    }

    // The tag that tagFor gave the material.
    int32_t tagOf(int32_t material) const {
        const bool known = material >= 0 && size_t(material) < tagOfMaterial_.size();
        return known ? tagOfMaterial_[size_t(material)] : fallbackTag_;
    }

    // The map of one UV set: each point the value of its first corner with
    // one, the parts taken in order, and a corner a value of its own where it
    // differs from its point's (a UV seam). On every core: the first corner
    // of each point by an atomic minimum, then the points, then the corners.
    //
    // With whole, the values of the one part, taken for the map's corners.
    void addMap(const Mesh &mesh, VertexMap &map, size_t set, ModelUvSet *whole) const {
        constexpr size_t kPiece = size_t(1) << 16;
        constexpr uint32_t kNone = UINT32_MAX;
        struct Source {
            const ModelUvSet *values;
            size_t base; // its first corner in the mesh
        };
        struct Piece {
            const Source *source;
            size_t begin, end; // corners of the source
        };
        std::vector<Source> sources; // the parts that have the set, in order
        for (const Part &part : parts_)
            if (set < part.mesh->uvSets.size()) sources.push_back({&part.mesh->uvSets[set], part.cornerBase});
        std::vector<Piece> pieces;
        for (const Source &source : sources)
            for (size_t c = 0; c < source.values->has.size(); c += kPiece)
                pieces.push_back({&source, c, std::min(source.values->has.size(), c + kPiece)});
        const size_t points = mesh.points.size();
        UnsetArray<uint32_t> firstCorner(points);
        parallelFill(firstCorner.data(), points, kNone);
        parallelFor(pieces.size(), 0, [&](size_t i) {
            const Piece &piece = pieces[i];
            const ModelUvSet &values = *piece.source->values;
            for (size_t c = piece.begin; c < piece.end; ++c) {
                if (!values.has[c]) continue;
                const uint32_t corner = uint32_t(piece.source->base + c);
                uint32_t *slot = &firstCorner[mesh.polyVerts[corner]];
                uint32_t known = __atomic_load_n(slot, __ATOMIC_RELAXED);
                while (corner < known && !__atomic_compare_exchange_n(slot, &known, corner, true,
                                                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                }
            }
        });
        parallelPieces(points, kPiece, [&](size_t begin, size_t end) {
            for (size_t p = begin; p < end; ++p) {
                const uint32_t first = firstCorner[p];
                if (first == kNone) continue;
                // The source of that corner: the last that starts at or before it.
                const Source &source =
                    *(std::upper_bound(sources.begin(), sources.end(), size_t(first),
                                       [](size_t corner, const Source &s) { return corner < s.base; }) -
                      1);
                const size_t c = first - source.base;
                map.pointUv[p * 2] = source.values->uv[c * 2];
                map.pointUv[p * 2 + 1] = source.values->uv[c * 2 + 1];
                map.pointHas[p] = 1;
            }
        });
        if (whole) {
            // Every corner kept where it is a seam, else cleared, in place.
            map.cornerUv = std::move(whole->uv);
            map.cornerHas = std::move(whole->has);
            const size_t corners = map.cornerHas.size();
            parallelPieces(corners, kPiece, [&](size_t begin, size_t end) {
                for (size_t corner = begin; corner < end; ++corner) {
                    const size_t point = mesh.polyVerts[corner];
                    float *uv = &map.cornerUv[corner * 2];
                    uint8_t &has = map.cornerHas[corner];
                    const bool seam =
                        has && firstCorner[point] != corner &&
                        (map.pointUv[point * 2] != uv[0] || map.pointUv[point * 2 + 1] != uv[1]);
                    if (!seam) {
                        uv[0] = uv[1] = 0.0f;
                        has = 0;
                    }
                }
            });
            return;
        }
        parallelFor(pieces.size(), 0, [&](size_t i) {
            const Piece &piece = pieces[i];
            const ModelUvSet &values = *piece.source->values;
            for (size_t c = piece.begin; c < piece.end; ++c) {
                const size_t corner = piece.source->base + c;
                const size_t point = mesh.polyVerts[corner];
                if (!values.has[c] || firstCorner[point] == corner) continue;
                const float u = values.uv[c * 2], v = values.uv[c * 2 + 1];
                if (map.pointUv[point * 2] != u || map.pointUv[point * 2 + 1] != v) {
                    map.cornerUv[corner * 2] = u;
                    map.cornerUv[corner * 2 + 1] = v;
                    map.cornerHas[corner] = 1;
                }
            }
        });
    }

    const std::string &file_;
    Scene &scene_;
    int item_;
    const ModelData &model_;
    const SurfaceNames &names_;
    ImageCache &images_;
    bool templateLayers_;
    std::vector<int32_t> tagOfMaterial_; // the mesh's tag index per material, -1 unused
    int32_t fallbackTag_ = -1;
    std::vector<std::vector<uint8_t>> uvSetsOfMaterial_; // see uvSetsOf
    std::vector<uint8_t> uvSetsOfFallback_;
    std::vector<Part> parts_;
    int onlyUvSet_ = -1;                       // see onlyUvSet, once the meshes are in
    std::map<std::string, int> surfaceByName_; // the item's surfaces (surfaceNamed)
    bool surfacesKnown_ = false;
};

} // namespace

bool isModelFile(const std::string &path) {
    return modelKind(path) != ModelKind::None;
}

namespace {

// The model's objects as items of the scene; see readModelFile.
std::vector<int> addModel(const std::string &path, ModelData model, Scene &scene) {
    beginStage("build the scene");
    SurfaceNames names = surfaceNames(model);
    ImageCache images(path, model, scene);

    std::set<std::string> keys, itemNames;
    for (const Item &item : scene.items) {
        keys.insert(item.fileKey);
        itemNames.insert(item.name);
    }

    std::vector<int> added;
    for (ModelMesh &mesh : model.meshes) {
        // Items are chosen by name (--select), so a name the file repeats
        // gets " (2)", " (3)", ... as surface names do.
        std::string itemName = mesh.name;
        for (int k = 2; itemNames.count(itemName); ++k)
            itemName = mesh.name + " (" + std::to_string(k) + ")";
        itemNames.insert(itemName);
        int item = scene.addItem(ItemType::Object, itemName);
        // The key names the file and the object; a repeated object name
        // gets a count so that every object's surfaces stay its own.
        std::string key = path + "#" + mesh.name;
        for (int k = 2; keys.count(key); ++k)
            key = path + "#" + mesh.name + "#" + std::to_string(k);
        keys.insert(key);
        scene.items[size_t(item)].fileKey = key;

        ObjectBuilder builder(path, scene, item, model, names, images, true);
        builder.addMesh(mesh);
        builder.finish();
        added.push_back(item);
    }
    addProjectionLayers(scene, added);
    if (scene.selection.empty() && !added.empty()) scene.selection.push_back(added.front());
    return added;
}

} // namespace

std::vector<int> readModelFile(const std::string &path, Scene &scene) {
    beginStage("read");
    return addModel(path, readModel(path), scene);
}

std::vector<int> addExchangeModel(const std::string &path, const ExchangeModel &model, Scene &scene) {
    ModelData data = exchangeModelData(path, model);
    namesAsUtf8(data);
    return addModel(path, std::move(data), scene);
}

void readModelMesh(const std::string &path, Scene &scene, int object) {
    if (object < 0 || size_t(object) >= scene.items.size() ||
        scene.items[size_t(object)].type != ItemType::Object)
        throw HostError(path + ": the model's mesh has no object item to go to");
    beginStage("read");
    ModelData model = readModel(path);
    beginStage("build the scene");
    SurfaceNames names = surfaceNames(model);
    ImageCache images(path, model, scene);
    // The JSON scene that names this mesh gives the layers it wants drawn.
    ObjectBuilder builder(path, scene, object, model, names, images, false);
    for (ModelMesh &mesh : model.meshes)
        builder.addMesh(mesh);
    builder.finish();
}

} // namespace tavo
