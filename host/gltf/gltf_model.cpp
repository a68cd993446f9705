// The parsed document read into the reader's Model as a glTF loader reads
// it: the lists in the order such a loader takes them, each field with its
// default when it is absent or of another type, and the loader's refusals
// with its own words, so that a file is read or refused as it always was.
// A required field that a loader goes on without leaves a line in the notes,
// and a refusal names the first line of the notes: the first thing that
// was wrong with the file.
#include <string>
#include <utility>

#include "base/base.h"
#include "gltf/gltf_internal.h"

namespace tavo::gltf {

// Works depth first: each child is converted before its parent decides whether it has anything
// left to keep. The result is false, with out untouched, for null, and for an object or list whose
// children all fall away, so {"a": null, "b": [{}]} gives false as a whole. Callers must test the
// result before they use out.
bool extensionValue(const Json &in, Json &out) {
    switch (in.type()) {
    case Json::value_t::object: {
        Json object = Json::object();
        for (auto it = in.begin(); it != in.end(); ++it) {
            Json value;
            if (extensionValue(it.value(), value)) object[it.key()] = std::move(value);
        }
        if (object.empty()) return false;
        out = std::move(object);
        return true;
    }
    case Json::value_t::array: {
        Json list = Json::array();
        for (const Json &element : in) {
            Json value;
            // Dropped elements close up the list, so positions can shift: [null, 5] becomes [5].
            if (extensionValue(element, value)) list.push_back(std::move(value));
        }
        if (list.empty()) return false;
        out = std::move(list);
        return true;
    }
    case Json::value_t::string:
    case Json::value_t::boolean:
    case Json::value_t::number_float:
        out = in;
        return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        // The value is cut to int and then stored as a signed 64-bit integer, so 4294967297
        // becomes 1. An unsigned number also turns signed here, and is_number_unsigned no longer
        // holds for it in the result.
        out = int64_t(static_cast<int>(in.get<int64_t>()));
        return true;
    default:
        return false;
    }
}

const Json &member(const Json &object, const char *key) {
    // Static, because a reference to it is returned. An absent key and a non-object both give this
    // null, which is itself not an object, so calls can be nested without a test between them, as
    // checkOtherLists does. A found member is returned by reference into object, which must
    // outlive it.
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

namespace {

// An integer as a loader takes it: any JSON integer, cut to int.
bool asInt(const Json &value, int &out) {
    // True for signed and unsigned JSON integers alike, but not for a float with a whole value:
    // 2.0 is refused.
    if (!value.is_number_integer()) return false;
    out = static_cast<int>(value.get<int64_t>());
    return true;
}

// A list of numbers or integers: false when the field is absent, not a list,
// or holds another value, in which case out keeps the values before it.
bool numberList(const Json &object, const char *key, std::vector<double> &out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return false;
    // Cleared only once the field is known to be a list, so a caller's values survive an absent
    // field or one of another type.
    out.clear();
    for (const Json &value : *it) {
        if (!value.is_number()) return false;
        out.push_back(value.get<double>());
    }
    return true;
}

// Follows the same rule as numberList, with asInt as the test: [4, 7, 1.0] returns false and
// leaves 4 and 7 in out.
bool intList(const Json &object, const char *key, std::vector<int> &out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return false;
    out.clear();
    for (const Json &value : *it) {
        int v = 0;
        if (!asInt(value, v)) return false;
        out.push_back(v);
    }
    return true;
}

// An object's "extensions": each one that is an object, in the form of
// extensionValue.
Json extensionsOf(const Json &object) {
    // The result is an object in every case, so callers can search it without checking its type.
    Json out = Json::object();
    auto it = object.find("extensions");
    if (it == object.end() || !it->is_object()) return out;
    for (auto ext = it->begin(); ext != it->end(); ++ext) {
        if (!ext.value().is_object()) continue;
        Json value;
        // An extension with nothing left in it is kept as an empty object, unlike the empty values
        // nested inside one. Its presence alone can carry meaning, and readPrimitive looks for its
        // Draco extension by key.
        out[ext.key()] = extensionValue(ext.value(), value) ? std::move(value) : Json::object();
    }
    return out;
}

int accessorType(const std::string &type) {
    static const std::pair<const char *, int> kTypes[] = {
        {"SCALAR", kScalar}, {"VEC2", kVec2}, {"VEC3", kVec3}, {"VEC4", kVec4},
        {"MAT2", kMat2},     {"MAT3", kMat3}, {"MAT4", kMat4}};
    for (const auto &[name, code] : kTypes)
        if (type == name) return code;
    // No valid code is negative as readAccessors sees it: it takes this as an unknown type and
    // refuses the file. The names must match exactly, so "vec3" ends here.
    return -1;
}

class Loader {
  public:
    // The four arguments are held by reference and must outlive the loader. The notes begin with
    // the container's own note, so a fault noted there comes before those found here when a
    // refusal picks its line.
    Loader(const Context &ctx, const Json &root, const Container &container, const MeshoptPlan &meshopt)
        : ctx_(ctx), root_(root), container_(container), meshopt_(meshopt), notes_(container.note) {}

    // The order matters twice. checkIndices needs the accessors and views, and readImages needs
    // the views and buffers, already in the model. The order also decides which of several faults
    // is met first and so which one is reported.
    Model load() {
        // Goes straight to fail, so this fault is named even when the container left a note.
        if (!container_.binFault.empty()) fail(ctx_, "cannot read the glTF: " + container_.binFault);
        readBuffers();
        readViews();
        readAccessors();
        readMeshes();
        checkIndices();
        readNodes();
        readMaterials();
        readImages();
        readTextures();
        checkAnimations();
        checkOtherLists();
        // The model is moved out, so load can be called only once on a loader.
        return std::move(model_);
    }

  private:
    // Ends the read with the first line of the notes, what added last.
    [[noreturn]] void refuse(const std::string &what = std::string()) {
        // The text is appended, so it is shown only if no note came before it. A buffer with no
        // uri outside a GLB first gets the note about its missing 'uri', and that line, not "File
        // not found : ", is what the user reads. Callers that pass nothing rely on a field reader
        // having left a note.
        notes_ += what;
        const std::string line = notes_.substr(0, notes_.find('\n'));
        fail(ctx_, "cannot read the glTF: " + (line.empty() ? std::string("unknown fault") : line));
    }

    void noteMissing(const char *key, const char *parent) {
        notes_ += std::string("'") + key + "' property is missing";
        if (*parent) notes_ += std::string(" in ") + parent;
        notes_ += ".\n";
    }

    // Fields: true when present and of the type; a required one that is not
    // leaves a note. out keeps its value otherwise.
    bool intField(const Json &object, const char *key, int &out, bool required = false,
                  const char *parent = "") {
        // The required flag only decides whether a note is written. Whether the file is refused is
        // up to the caller, which tests the result.
        auto it = object.find(key);
        if (it == object.end()) {
            if (required) noteMissing(key, parent);
            return false;
        }
        if (asInt(*it, out)) return true;
        if (required) notes_ += std::string("'") + key + "' property is not an integer type.\n";
        return false;
    }

    bool sizeField(const Json &object, const char *key, size_t &out, bool required = false,
                   const char *parent = "") {
        auto it = object.find(key);
        if (it == object.end()) {
            if (required) noteMissing(key, parent);
            return false;
        }
        // The JSON parser stores integers without a minus sign as unsigned, so 0 and 16 pass while
        // -4 and 16.0 do not. An optional field with such a value is treated as absent, without a
        // note.
        if (it->is_number_unsigned()) {
            out = it->get<size_t>();
            return true;
        }
        if (required) notes_ += std::string("'") + key + "' property is not a positive integer.\n";
        return false;
    }

    // Checks presence and type only and hands no value back, as checkCamera needs nothing more.
    bool numberField(const Json &object, const char *key, bool required, const char *parent) {
        auto it = object.find(key);
        if (it == object.end()) {
            if (required) noteMissing(key, parent);
            return false;
        }
        if (it->is_number()) return true;
        if (required) notes_ += std::string("'") + key + "' property is not a number type.\n";
        return false;
    }

    bool stringField(const Json &object, const char *key, std::string &out, bool required = false,
                     const char *parent = "") {
        auto it = object.find(key);
        if (it == object.end()) {
            // Written out rather than left to noteMissing because the loader's wording differs for
            // strings: the parent stands in quotes, as in "'type' property is missing in
            // `Accessor'."
            if (required)
                notes_ += std::string("'") + key + "' property is missing" +
                          (*parent ? std::string(" in `") + parent + "'.\n" : std::string(".\n"));
            return false;
        }
        if (it->is_string()) {
            out = it->get<std::string>();
            return true;
        }
        if (required) notes_ += std::string("'") + key + "' property is not a string type.\n";
        return false;
    }

    // Calls read(element, index) for each element of the root's list, which
    // must be objects.
    template <typename Read> void eachOf(const char *list, Read read) {
        auto it = root_.find(list);
        // An absent list, or a value that is not a list, counts as empty rather than as a fault.
        if (it == root_.end() || !it->is_array()) return;
        for (size_t i = 0; i < it->size(); ++i) {
            const Json &element = (*it)[i];
            if (!element.is_object()) {
                if (std::string(list) == "images")
                    refuse("image[" + std::to_string(i) + "] is not a JSON object.");
                refuse(std::string("`") + list + "' does not contain an JSON object.");
            }
            // Elements are visited in file order, and each reader that fills the model appends
            // exactly one entry per element. Positions in the model's lists therefore equal the
            // file's indices, which views, accessors, meshes and nodes use to refer to each other.
            // A reader that skipped an element would shift all later references.
            read(element, i);
        }
    }

    void readBuffers() {
        const bool binary = container_.glbLength != 0;
        eachOf("buffers", [&](const Json &o, size_t i) {
            size_t length = 0;
            if (!sizeField(o, "byteLength", length, true, "Buffer")) refuse();
            // The entry is added before the early returns below, so each of them still leaves a
            // buffer at index i.
            Buffer &buffer = model_.buffers.emplace_back();
            // A buffer the meshopt plan marks as emptied gets zeros of its declared length, and
            // its uri is not looked at, so views into it still have bytes of the right extent.
            if (meshopt_.isEmptied(i)) {
                buffer.own(std::vector<uint8_t>(length, 0));
                return;
            }
            std::string uri;
            stringField(o, "uri", uri, false, "Buffer");
            if (!binary && uri.empty()) notes_ += "'uri' is missing from non binary glTF file buffer.\n";
            if (!uri.empty()) {
                // The callback lets a fault in reading the bytes end through refuse, under the
                // same first-line rule as the faults found here.
                buffer.own(readBuffer(ctx_, i, uri, length, [this](const std::string &why) { refuse(why); }));
                return;
            }
            if (!binary) refuse("File not found : \n");
            // From here on the file is a GLB and the buffer names no uri, so its bytes come from
            // the binary chunk.
            const Bytes bin = container_.bin;
            if (!bin.data) refuse("Invalid binary data in `Buffer', or GLB with empty BIN chunk.\n");
            // The chunk may be longer than the buffer, since GLB chunks are padded to a multiple
            // of 4: a byteLength of 10 in a chunk of 12 passes, while 13 is refused.
            if (length > bin.size)
                refuse("Invalid `byteLength'. Must be equal or less than binary size: `byteLength' = " +
                       std::to_string(length) + ", binary size = " + std::to_string(bin.size) + "\n");
            if (length == 0)
                refuse("buffers[" + std::to_string(i) + "] of the BIN chunk has a byteLength of 0");
            // Uses the declared length rather than the chunk's, which leaves padding bytes out of
            // the buffer.
            buffer.data = {bin.data, length};
        });
    }

    void readViews() {
        eachOf("bufferViews", [&](const Json &o, size_t) {
            BufferView view;
            if (!intField(o, "buffer", view.buffer, true, "BufferView")) refuse();
            sizeField(o, "byteOffset", view.byteOffset);
            view.byteLength = 1;
            if (!sizeField(o, "byteLength", view.byteLength, true, "BufferView")) refuse();
            // Zero stands for no stride given, and also replaces a stride of the wrong type. It
            // passes the check below, as do 4 and 252, while 6 and 256 are refused.
            if (!sizeField(o, "byteStride", view.byteStride)) view.byteStride = 0;
            if (view.byteStride > 252 || view.byteStride % 4 != 0)
                refuse("Invalid `byteStride' value. `byteStride' must be the multiple of 4 : " +
                       std::to_string(view.byteStride) + "\n");
            model_.bufferViews.push_back(view);
        });
    }

    void readSparse(const Json &o, Accessor &accessor) {
        Sparse &sparse = accessor.sparse;
        sparse.isSparse = true;
        // A sparse value that is not an object ends here too, because find on it yields nothing
        // and count is then missing.
        if (!intField(o, "count", sparse.count, true, "SparseAccessor")) refuse();
        auto indices = o.find("indices");
        auto values = o.find("values");
        if (indices == o.end()) {
            // The notes are replaced here, not added to, so this message is the one reported
            // whatever was noted earlier. The same holds for missing values below.
            notes_ = "the sparse object of this accessor doesn't have indices";
            refuse();
        }
        if (values == o.end()) {
            notes_ = "the sparse object of this accessor doesn't have values";
            refuse();
        }
        if (!intField(*indices, "bufferView", sparse.indices.bufferView, true, "SparseAccessor")) refuse();
        intField(*indices, "byteOffset", sparse.indices.byteOffset);
        if (!intField(*indices, "componentType", sparse.indices.componentType, true, "SparseAccessor"))
            refuse();
        if (!intField(*values, "bufferView", sparse.values.bufferView, true, "SparseAccessor")) refuse();
        intField(*values, "byteOffset", sparse.values.byteOffset);
    }

    void readAccessors() {
        eachOf("accessors", [&](const Json &o, size_t) {
            Accessor accessor;
            intField(o, "bufferView", accessor.bufferView, false, "Accessor");
            sizeField(o, "byteOffset", accessor.byteOffset, false, "Accessor");
            auto normalized = o.find("normalized");
            if (normalized != o.end() && normalized->is_boolean())
                accessor.normalized = normalized->get<bool>();
            // Read as a size so that a negative value fails as a wrong type. It is narrowed to int
            // only after the range check below, when it is known to fit.
            size_t componentType = 0;
            if (!sizeField(o, "componentType", componentType, true, "Accessor")) refuse();
            if (!sizeField(o, "count", accessor.count, true, "Accessor")) refuse();
            std::string type;
            if (!stringField(o, "type", type, true, "Accessor")) refuse();
            accessor.type = accessorType(type);
            // The type is judged before the component type, so a file with both wrong is refused
            // for its type.
            if (accessor.type < 0) refuse("Unsupported `type` for accessor object. Got \"" + type + "\"\n");
            if (componentType < kByte || componentType > kDouble)
                refuse("Invalid `componentType` in accessor. Got " + std::to_string(componentType) + "\n");
            accessor.componentType = int(componentType);
            auto sparse = o.find("sparse");
            // Any value under "sparse", even null, counts as a sparse accessor and has to pass
            // readSparse.
            if (sparse != o.end()) readSparse(*sparse, accessor);
            model_.accessors.push_back(accessor);
        });
    }

    // A primitive that a loader cannot take (its attributes are not an
    // object of integers) is left out of its mesh, with a note.
    bool readPrimitive(const Json &o, Primitive &primitive) {
        intField(o, "material", primitive.material);
        intField(o, "mode", primitive.mode);
        intField(o, "indices", primitive.indices);
        auto attributes = o.find("attributes");
        if (attributes == o.end()) {
            notes_ += "'attributes' property is missing in Primitive.\n";
            return false;
        }
        if (!attributes->is_object()) {
            notes_ += "'attributes' property is not an object.\n";
            return false;
        }
        for (auto it = attributes->begin(); it != attributes->end(); ++it) {
            int accessor = 0;
            if (!asInt(it.value(), accessor)) {
                notes_ += "'attributes' value is not an integer type.\n";
                // Attributes stored before the bad one stay in primitive, so the caller must
                // discard it when the result is false, as readMeshes does.
                return false;
            }
            primitive.attributes[it.key()] = accessor;
        }
        const Json extensions = extensionsOf(o);
        auto draco = extensions.find("KHR_draco_mesh_compression");
        // An empty Draco extension object still counts, since extensionsOf keeps it.
        if (draco != extensions.end()) primitive.draco = *draco;
        // Decided from the primitive as the file has it, not from the converted extensions. The
        // flag makes checkIndices pass over this primitive's accessor.
        primitive.indicesFromDraco = isDracoIndexed(o);
        return true;
    }

    void readMeshes() {
        eachOf("meshes", [&](const Json &o, size_t) {
            Mesh mesh;
            stringField(o, "name", mesh.name);
            auto primitives = o.find("primitives");
            if (primitives != o.end() && primitives->is_array())
                for (const Json &element : *primitives) {
                    Primitive primitive;
                    // Dropped primitives close up the list, which is harmless to references
                    // because glTF does not refer to primitives by index from other lists. The
                    // mesh itself is added even when none remain, since nodes refer to it by
                    // position.
                    if (readPrimitive(element, primitive)) mesh.primitives.push_back(std::move(primitive));
                }
            model_.meshes.push_back(std::move(mesh));
        });
    }

    // Indices must name an accessor with a buffer view.
    void checkIndices() {
        for (const Mesh &mesh : model_.meshes)
            for (const Primitive &primitive : mesh.primitives) {
                // A negative index means the primitive has no indices. The test comes before the
                // casts to size_t below, which would turn -1 into a huge number.
                if (primitive.indices < 0 || primitive.indicesFromDraco) continue;
                if (size_t(primitive.indices) >= model_.accessors.size())
                    refuse("primitive indices accessor out of bounds");
                // The default of an absent bufferView must be negative for the next check to catch
                // it. An accessor with only sparse data is therefore refused as indices, though it
                // may serve as an attribute.
                const int view = model_.accessors[size_t(primitive.indices)].bufferView;
                if (view < 0 || size_t(view) >= model_.bufferViews.size())
                    refuse("accessor[" + std::to_string(primitive.indices) + "] invalid bufferView");
            }
    }

    void readNodes() {
        eachOf("nodes", [&](const Json &o, size_t) {
            Node node;
            stringField(o, "name", node.name);
            // A matrix takes the place of translation, rotation and scale.
            if (!numberList(o, "matrix", node.matrix)) {
                // Each list stays as Node sets it when its field is absent. When the lists are
                // empty, localMatrix falls back to no translation, a scale of 1 and no rotation.
                numberList(o, "rotation", node.rotation);
                numberList(o, "scale", node.scale);
                numberList(o, "translation", node.translation);
            }
            intField(o, "mesh", node.mesh);
            intList(o, "children", node.children);
            model_.nodes.push_back(std::move(node));
        });
        eachOf("scenes", [&](const Json &o, size_t) {
            std::vector<int> nodes;
            // The result is ignored on purpose of position: a scene without nodes is added as an
            // empty list, so the default scene's index still points at the right entry.
            intList(o, "nodes", nodes);
            model_.scenes.push_back(std::move(nodes));
        });
        auto scene = root_.find("scene");
        if (scene != root_.end()) asInt(*scene, model_.defaultScene);
    }

    void readTextureInfo(const Json &o, const char *key, TextureInfo &info, const char *parent) {
        auto it = o.find(key);
        if (it == o.end()) return;
        // Without a usable index the texture is left as unset, its texCoord and extensions are not
        // read, and only a note remains. The material itself is still accepted.
        if (!intField(*it, "index", info.index, true, parent)) return;
        intField(*it, "texCoord", info.texCoord);
        info.extensions = extensionsOf(*it);
    }

    void readMaterials() {
        eachOf("materials", [&](const Json &o, size_t) {
            Material material;
            stringField(o, "name", material.name);
            std::vector<double> factor;
            // The factor is checked for length and not stored. The length is tested only for a
            // list made wholly of numbers: [1, 1] is refused, while [1, "x"] makes numberList
            // return false and passes.
            if (numberList(o, "emissiveFactor", factor) && factor.size() != 3)
                refuse("Array length of `emissiveFactor` parameter in material must be 3, but got " +
                       std::to_string(factor.size()) + "\n");
            auto pbr = o.find("pbrMetallicRoughness");
            if (pbr != o.end()) {
                // A base colour factor of another length leaves the rest of
                // pbrMetallicRoughness unread.
                if (numberList(*pbr, "baseColorFactor", factor) && factor.size() != 4) {
                    // Only a note, so the file can still load, but if a later step refuses it,
                    // this line may be the one shown. The textures outside pbrMetallicRoughness
                    // are read either way.
                    notes_ +=
                        "Array length of `baseColorFactor` parameter in pbrMetallicRoughness must be 4, "
                        "but got " +
                        std::to_string(factor.size()) + "\n";
                } else {
                    readTextureInfo(*pbr, "baseColorTexture", material.baseColorTexture, "TextureInfo");
                    readTextureInfo(*pbr, "metallicRoughnessTexture", material.metallicRoughnessTexture,
                                    "TextureInfo");
                }
            }
            readTextureInfo(o, "normalTexture", material.normalTexture, "NormalTextureInfo");
            readTextureInfo(o, "occlusionTexture", material.occlusionTexture, "NormalTextureInfo");
            readTextureInfo(o, "emissiveTexture", material.emissiveTexture, "TextureInfo");
            material.extensions = extensionsOf(o);
            model_.materials.push_back(std::move(material));
        });
    }

    void readImages() {
        eachOf("images", [&](const Json &o, size_t i) {
            Image image;
            // The name is read first because the refusals below quote it.
            stringField(o, "name", image.name);
            const std::string which = "image[" + std::to_string(i) + "] name = ";
            // Presence alone counts here: "uri": null next to a bufferView is refused as both
            // being defined, and alone it is refused below for not being a string.
            const bool hasView = o.contains("bufferView"), hasUri = o.contains("uri");
            if (hasView && hasUri)
                refuse("Only one of `bufferView` or `uri` should be defined, but both are defined for " +
                       which + "\"" + image.name + "\"\n");
            if (!hasView && !hasUri)
                refuse("Neither required `bufferView` nor `uri` defined for " + which + "\"" + image.name +
                       "\"\n");
            if (hasView) {
                // The field is present, so a failure means a wrong type. intField has then already
                // noted "'bufferView' property is not an integer type.", which comes ahead of the
                // text given here.
                if (!intField(o, "bufferView", image.bufferView, true))
                    refuse("Failed to parse `bufferView` for " + which + "\"" + image.name + "\"\n");
                stringField(o, "mimeType", image.mimeType);
                // A negative index becomes a huge size_t, so the one comparison below refuses both
                // -1 and an index past the end. The view's buffer is tested in the same way.
                const size_t view = size_t(image.bufferView);
                if (view >= model_.bufferViews.size())
                    refuse("image[" + std::to_string(i) + "] bufferView \"" +
                           std::to_string(image.bufferView) + "\" not found in the scene.\n");
                const int buffer = model_.bufferViews[view].buffer;
                if (size_t(buffer) >= model_.buffers.size())
                    refuse("image[" + std::to_string(i) + "] buffer \"" + std::to_string(buffer) +
                           "\" not found in the scene.\n");
                image.embedded = true;
            } else {
                const Json &uri = o.at("uri");
                if (!uri.is_string())
                    refuse("Failed to parse `uri` for " + which + "\"" + image.name + "\".\n");
                const std::string &text = uri.get_ref<const std::string &>();
                if (!isLoaderDataUri(text)) {
                    // Any other uri is kept as text, without being opened here. The image is not
                    // marked as embedded, and its bytes stay unset.
                    image.uri = text;
                } else {
                    if (!decodeLoaderUri(text, image.bytes, image.mimeType, false, 0))
                        refuse("Failed to decode 'uri' for " + which + "[" + image.name + "]\n");
                    image.embedded = true;
                }
            }
            model_.images.push_back(std::move(image));
        });
    }

    void readTextures() {
        eachOf("textures", [&](const Json &o, size_t) {
            Texture texture;
            intField(o, "source", texture.source);
            texture.extensions = extensionsOf(o);
            model_.textures.push_back(std::move(texture));
        });
    }

    // Animations are not read, but a sampler without its accessors is
    // refused; a channel without its own is dropped with a note.
    void checkAnimations() {
        eachOf("animations", [&](const Json &o, size_t) {
            auto channels = o.find("channels");
            if (channels != o.end() && channels->is_array())
                for (const Json &channel : *channels) {
                    int index = 0;
                    std::string path;
                    // The index and path read in this loop are thrown away; the calls are made for
                    // the notes they leave.
                    if (!intField(channel, "sampler", index, true, "AnimationChannel")) {
                        notes_ += "`sampler` field is missing in animation channels\n";
                        continue;
                    }
                    auto target = channel.find("target");
                    // A channel without a target object is passed over without a note, unlike one
                    // whose target lacks its node or path.
                    if (target == channel.end() || !target->is_object()) continue;
                    if (!intField(*target, "node", index, true)) {
                        notes_ += "`node` field is missing in animation.channels.target\n";
                    } else if (!stringField(*target, "path", path, true)) {
                        notes_ += "`path` field is missing in animation.channels.target\n";
                    }
                }
            auto samplers = o.find("samplers");
            if (samplers != o.end() && samplers->is_array())
                for (const Json &sampler : *samplers) {
                    int index = 0;
                    // With no earlier notes, the user sees intField's line, "'input' property is
                    // missing.", because it is written before the text given here.
                    if (!intField(sampler, "input", index, true))
                        refuse("`input` field is missing in animation.sampler\n");
                    if (!intField(sampler, "output", index, true))
                        refuse("`output` field is missing in animation.sampler\n");
                }
        });
    }

    void checkCamera(const Json &o) {
        std::string type;
        if (!stringField(o, "type", type, true, "Camera")) refuse();
        const bool orthographic = type == "orthographic";
        if (!orthographic && type != "perspective")
            refuse("Invalid camera type: \"" + type + "\". Must be \"perspective\" or \"orthographic\"\n");
        // The camera's type is also the key of its description. That holds because the check above
        // has let through only the two known names.
        auto it = o.find(type);
        if (it == o.end())
            refuse(orthographic ? "Orthographic camera description not found.\n"
                                : "Perspective camera description not found.\n");
        if (!it->is_object()) refuse("\"" + type + "\" is not a JSON object.\n");
        if (orthographic) {
            // All four are required, and the first one missing or not a number ends the read. A
            // perspective camera needs only yfov and znear; its zfar is not examined.
            for (const char *key : {"xmag", "ymag", "zfar", "znear"})
                if (!numberField(*it, key, true, "OrthographicCamera")) refuse();
        } else if (!numberField(*it, "yfov", true, "OrthographicCamera") ||
                   !numberField(*it, "znear", true, "PerspectiveCamera")) {
            refuse();
        }
    }

    // Skins, samplers, cameras and lights are not read, but those that a
    // loader cannot take are refused.
    void checkOtherLists() {
        eachOf("skins", [&](const Json &o, size_t) {
            std::vector<int> joints;
            // A skin must have joints, all of them integers. intList writes no note, so the
            // refusal names an earlier note, or "unknown fault" when there is none.
            if (!intList(o, "joints", joints)) refuse();
            int index = 0;
            // The result is not tested: a skin without inverse bind matrices leaves a note and is
            // accepted.
            intField(o, "inverseBindMatrices", index, true, "Skin");
        });
        // The empty callback still has an effect, as eachOf refuses a list that holds anything but
        // objects.
        eachOf("samplers", [](const Json &, size_t) {});
        eachOf("cameras", [&](const Json &o, size_t) { checkCamera(o); });
        // A missing step gives null, so a file without the lights extension leaves at the next
        // line.
        const Json &lights = member(member(root_, "extensions"), "KHR_lights_punctual");
        if (!lights.is_object()) return;
        auto list = lights.find("lights");
        if (list == lights.end() || !list->is_array()) return;
        for (const Json &light : *list) {
            std::string type;
            // The lights do not go through eachOf. One that is not an object has no "type" to find
            // and is refused for that.
            if (!stringField(light, "type", type, true)) refuse();
            if (type != "spot") continue;
            auto spot = light.find("spot");
            if (spot == light.end()) refuse("Spot light description not found.\n");
            if (!spot->is_object()) refuse("\"spot\" is not a JSON object.\n");
        }
    }

    const Context &ctx_;
    const Json &root_;
    const Container &container_;
    const MeshoptPlan &meshopt_;
    // Grows through the whole read, one line per fault, and is seen only if the read ends in a
    // refusal. A file that loads drops its notes with the loader.
    std::string notes_;
    Model model_;
};

} // namespace

Model loadModel(const Context &ctx, const Json &root, const Container &container,
                const MeshoptPlan &meshopt) {
    // The loader lives only for this call. The model is moved into the result before the loader
    // and its notes are destroyed.
    return Loader(ctx, root, container, meshopt).load();
}

} // namespace tavo::gltf
