// The glTF document validated once, before anything of it is converted:
// every index, accessor bound, stride, count and type that the conversion
// reads, and the bounds on what a small hostile file can make the reader
// allocate. The first fault ends the read with a message that names where it
// stands in the file.
#include <numeric>

#include "base/base.h"
#include "files/files.h"
#include "gltf/gltf_internal.h"
#include "scene/scene.h"

namespace tavo::gltf {

namespace {

// A byte offset, where present, must be a non-negative integer: the model
// takes any other value as absent, which would put a negative offset at 0.
void checkOffset(const Context &ctx, const Json &object, const std::string &where) {
    // An absent field passes, and the caller then works with offset 0. The parser stores an
    // integer literal as unsigned only when it has no minus sign, so -4, 4.0 and "4" all reach the
    // failure below.
    auto it = object.find("byteOffset");
    if (it == object.end() || it->is_number_unsigned()) return;
    fail(ctx, where + ".byteOffset is " + it->dump() + ", not a non-negative integer");
}

// Used for vertex indices and for the index part of sparse accessors alike. Signed and floating
// component types are refused in both places.
bool isIndexComponent(int componentType) {
    return componentType == kUnsignedByte || componentType == kUnsignedShort || componentType == kUnsignedInt;
}

// Checks the loaded model in one pass: materials first, then the node walk, then the primitives of
// the meshes that walk meets. It holds references to the context and the model, so both must
// outlive it, and its two totals run across the whole model, so one instance serves one call of
// validate().
class Validator {
  public:
    Validator(const Context &ctx, const Model &model) : ctx_(ctx), model_(model) {}

    std::vector<Visit> validate() {
        // All materials are checked, whether or not a primitive uses them. Meshes are treated
        // otherwise: one that no visit names is never checked, so the conversion must take its
        // meshes from the returned walk and not from the model's list.
        for (size_t m = 0; m < model_.materials.size(); ++m)
            for (const TextureRef &ref : textureRefs(model_.materials[m], m))
                checkTexture(ref);
        std::vector<Visit> walk = checkHierarchy();
        for (const Visit &visit : walk) {
            // A node without a mesh stays in the walk, because its children's visits name it as
            // their parent by position.
            if (visit.mesh < 0) continue;
            const Mesh &mesh = model_.meshes[size_t(visit.mesh)];
            // A mesh named by several nodes is checked again at each visit, which is deliberate
            // for the totals: a mesh of 300 corners under three nodes counts as 900.
            for (size_t p = 0; p < mesh.primitives.size(); ++p)
                checkPrimitive(mesh.primitives[p], size_t(visit.mesh), p);
        }
        return walk;
    }

  private:
    void checkTexture(const TextureRef &ref) {
        if (ref.fault) fail(ctx_, ref.where + ref.fault);
        // UV sets 0 to 255 pass here. Whether the primitive has that set is not decided at this
        // point.
        if (ref.texCoord < 0 || ref.texCoord > 255)
            fail(ctx_, ref.where + ".texCoord " + std::to_string(ref.texCoord) + " is not a UV set");
        if (ref.texture < 0 || size_t(ref.texture) >= model_.textures.size())
            fail(ctx_, ref.where + ".index: texture " + std::to_string(ref.texture) + ", but the file has " +
                           std::to_string(model_.textures.size()));
        // A source of -1 passes as a texture without a usable image, so later code must handle it.
        // The image count is cast to int to keep the comparison signed; as size_t, -1 would turn
        // into a huge index.
        const int source = textureSource(model_.textures[size_t(ref.texture)]);
        if (source < -1 || source >= int(model_.images.size()))
            fail(ctx_, "textures[" + std::to_string(ref.texture) + "].source: image " +
                           std::to_string(source) + ", but the file has " +
                           std::to_string(model_.images.size()));
    }

    void checkTransform(const Node &node, size_t index) {
        const std::string where = "nodes[" + std::to_string(index) + "]";
        // A matrix takes precedence: when there is one, the translation, rotation and scale are
        // not looked at. An empty array means the field is absent, and for all four fields just
        // the number of values is checked, not the values themselves.
        if (!node.matrix.empty()) {
            if (node.matrix.size() != 16)
                fail(ctx_, where + ".matrix has " + std::to_string(node.matrix.size()) + " numbers, not 16");
            return;
        }
        if (!node.translation.empty() && node.translation.size() != 3)
            fail(ctx_, where + ".translation does not hold 3 numbers");
        if (!node.rotation.empty() && node.rotation.size() != 4)
            fail(ctx_, where + ".rotation does not hold 4 numbers");
        if (!node.scale.empty() && node.scale.size() != 3)
            fail(ctx_, where + ".scale does not hold 3 numbers");
    }

    // That every node's mesh and children exist.
    void checkNodeReferences() {
        // Covers nodes outside the shown scene too, since sceneRoots() and the walk index by child
        // number without a check of their own.
        const size_t nodeCount = model_.nodes.size();
        for (size_t n = 0; n < nodeCount; ++n) {
            const Node &node = model_.nodes[n];
            // -1 stands for no mesh. The signed comparison matters, as -1 converted to size_t
            // would exceed any mesh count.
            if (node.mesh < -1 || node.mesh >= int(model_.meshes.size()))
                fail(ctx_, "nodes[" + std::to_string(n) + "].mesh: mesh " + std::to_string(node.mesh) +
                               ", but the file has " + std::to_string(model_.meshes.size()));
            for (int child : node.children)
                if (child < 0 || size_t(child) >= nodeCount)
                    fail(ctx_, "nodes[" + std::to_string(n) + "].children: node " + std::to_string(child) +
                                   ", but the file has " + std::to_string(nodeCount));
        }
    }

    // The roots of the scene the file shows, or without scenes every node
    // that is no other node's child.
    std::vector<int> sceneRoots() {
        const size_t nodeCount = model_.nodes.size();
        std::vector<int> roots;
        if (model_.scenes.empty()) {
            // Nodes that form nothing but a cycle, such as 0 -> 1 -> 0, are all marked as
            // children. They give no root, so the walk does not enter them.
            std::vector<uint8_t> isChild(nodeCount, 0);
            for (const Node &node : model_.nodes)
                for (int child : node.children)
                    isChild[size_t(child)] = 1;
            for (size_t n = 0; n < nodeCount; ++n)
                if (!isChild[n]) roots.push_back(int(n));
            return roots;
        }
        // A file with scenes but no default shows scene 0, which exists because the empty list was
        // handled above.
        int scene = model_.defaultScene < 0 ? 0 : model_.defaultScene;
        if (size_t(scene) >= model_.scenes.size())
            fail(ctx_, "scene " + std::to_string(scene) + ", but the file has " +
                           std::to_string(model_.scenes.size()));
        // A root listed twice is kept twice here; the walk refuses it when it meets the node
        // again.
        roots = model_.scenes[size_t(scene)];
        for (int root : roots)
            if (root < 0 || size_t(root) >= nodeCount)
                fail(ctx_, "scenes[" + std::to_string(scene) + "].nodes: node " + std::to_string(root) +
                               ", but the file has " + std::to_string(nodeCount));
        return roots;
    }

    // The walk of the scene's nodes in depth-first order from its roots. The
    // walk keeps its own stack, so a deep hierarchy cannot exhaust the call
    // stack; a node met twice (a cycle, or a child of two parents) is
    // refused.
    std::vector<Visit> checkHierarchy() {
        // Must come first: both the root search and the walk use child numbers directly as array
        // indices.
        checkNodeReferences();
        if (model_.scenes.empty() && model_.nodes.empty()) {
            // Meshes without nodes stand as they are.
            std::vector<Visit> all;
            // Each mesh becomes a visit with no node (npos) and no parent (-1), so the conversion
            // has to test for npos before it looks up a node.
            for (size_t m = 0; m < model_.meshes.size(); ++m)
                all.push_back({npos, -1, int(m)});
            return all;
        }
        const std::vector<int> roots = sceneRoots();
        std::vector<Visit> walk;
        std::vector<uint8_t> seen(model_.nodes.size(), 0);
        // The second value is a position in the walk, not a node number. A parent is added to the
        // walk before its children are pushed, so a visit's parent stands earlier and the walk can
        // be processed front to back.
        std::vector<std::pair<size_t, int>> stack; // node, its parent's visit
        // Pushed in reverse so that the first root is popped first. With roots 0 and 3, and node 0
        // having children 1 and 2, the stack yields 0, 1, 2, 3, which is the order in the file.
        for (auto r = roots.rbegin(); r != roots.rend(); ++r)
            stack.emplace_back(size_t(*r), -1);
        while (!stack.empty()) {
            const size_t n = stack.back().first;
            const int parent = stack.back().second;
            stack.pop_back();
            // Tested when a node is popped, so each node pushes its children at most once. That
            // ends the loop on a cycle and bounds the stack by the number of roots and child
            // links.
            if (seen[n])
                fail(ctx_,
                     "nodes[" + std::to_string(n) +
                         "] is reached twice: the node hierarchy has a cycle or a node with two parents");
            seen[n] = 1;
            const Node &node = model_.nodes[n];
            // Transforms are checked for visited nodes only; a node the scene does not reach may
            // hold a malformed one.
            checkTransform(node, n);
            const int visit = int(walk.size());
            walk.push_back({n, parent, node.mesh});
            for (auto c = node.children.rbegin(); c != node.children.rend(); ++c)
                stack.emplace_back(size_t(*c), visit);
        }
        return walk;
    }

    // That a range of a buffer view lies inside it and the view inside its
    // buffer.
    void checkViewRange(int viewIndex, uint64_t offset, uint64_t length, const std::string &where) {
        // The accessor and sparse checks call this before any byte of a view is read. The offset
        // counts from the start of the view, not of the buffer.
        if (viewIndex < 0 || size_t(viewIndex) >= model_.bufferViews.size())
            fail(ctx_, where + ": buffer view " + std::to_string(viewIndex) + ", but the file has " +
                           std::to_string(model_.bufferViews.size()));
        const BufferView &view = model_.bufferViews[size_t(viewIndex)];
        if (view.buffer < 0 || size_t(view.buffer) >= model_.buffers.size())
            fail(ctx_, where + ": buffer view " + std::to_string(viewIndex) + " names no buffer of the file");
        // Measured against the bytes the model holds, whereas the JSON check used the lengths the
        // file declares.
        const size_t size = model_.buffers[size_t(view.buffer)].data.size;
        // Written as a subtraction after the offset test, so nothing can wrap. In a buffer of 100
        // bytes, a view at 60 with length 50 fails because 50 > 40. The range inside the view is
        // tested the same way below.
        if (view.byteOffset > size || view.byteLength > size - view.byteOffset)
            fail(ctx_, where + ": buffer view " + std::to_string(viewIndex) +
                           " reaches past the end of its buffer");
        if (offset > view.byteLength || length > view.byteLength - offset)
            fail(ctx_, where + ": the data reaches past the end of buffer view " + std::to_string(viewIndex));
    }

    // An accessor read as elements of the type (indices: as vertex indices),
    // its dense data and its sparse part. Returns its element count.
    size_t checkAccessor(int accessorIndex, int type, bool indices, const std::string &where) {
        // The index has to be proven before anything else, and callers may pass whatever number
        // the file gave, including a negative one.
        if (accessorIndex < 0 || size_t(accessorIndex) >= model_.accessors.size())
            fail(ctx_, where + ": accessor " + std::to_string(accessorIndex) + ", but the file has " +
                           std::to_string(model_.accessors.size()));
        const Accessor &acc = model_.accessors[size_t(accessorIndex)];
        const std::string at = where + " (accessor " + std::to_string(accessorIndex) + ")";
        if (acc.type != type) fail(ctx_, at + ": wrong element type");
        const size_t size = componentSize(acc.componentType);
        // A size of 0 marks a component type that cannot be read. Unsigned int is accepted for
        // indices and refused for positions and UVs.
        if (size == 0 || (indices && !isIndexComponent(acc.componentType)) ||
            (!indices && acc.componentType == kUnsignedInt))
            fail(ctx_, at + ": component type " + std::to_string(acc.componentType) + " is not allowed here");
        const size_t count = acc.count;
        // An accessor without a buffer view has no bytes in the file to back its count, so a few
        // characters of JSON could ask for a huge array. It therefore has a bound of its own.
        if (count > kMaxAccessorElements || (acc.bufferView < 0 && count > kMaxEmptyAccessorElements))
            fail(ctx_, at + ": more elements than the reader takes");
        // Counts each check, so an accessor shared by ten primitives adds its elements ten times,
        // in line with the work of reading it. The count was capped just above, which keeps one
        // addition from wrapping the sum.
        elementsRead_ += count;
        if (elementsRead_ > 4 * maxModelCorners())
            fail(ctx_, "the accessors read hold more elements than the reader takes (four times "
                       "--max-mesh-corners)");
        const size_t elementSize = size * size_t(componentCount(type));
        if (acc.bufferView < -1)
            fail(ctx_, at + ": buffer view " + std::to_string(acc.bufferView) + " does not exist");
        // With count 0 the span below would compute count - 1 and wrap, so an empty accessor skips
        // its view altogether, even its index.
        if (acc.bufferView >= 0 && count > 0) {
            if (size_t(acc.bufferView) >= model_.bufferViews.size())
                fail(ctx_, at + ": buffer view " + std::to_string(acc.bufferView) + ", but the file has " +
                               std::to_string(model_.bufferViews.size()));
            const BufferView &view = model_.bufferViews[size_t(acc.bufferView)];
            // A stride of 0 means the elements are packed tightly. A stride shorter than an
            // element would make neighbours overlap.
            const size_t stride = view.byteStride ? view.byteStride : elementSize;
            if (stride < elementSize)
                fail(ctx_, at + ": its buffer view's stride is shorter than an element");
            // The last element needs its own bytes but no padding after it: three elements of 12
            // bytes at stride 16 span 16 * 2 + 12 = 44 bytes, not 48. Asking for 48 would refuse
            // valid interleaved files.
            const uint64_t span = uint64_t(stride) * (count - 1) + elementSize;
            checkViewRange(acc.bufferView, acc.byteOffset, span, at);
        }
        // Runs without a buffer view as well, because a sparse part may supply values over a dense
        // part that is all zeros.
        checkSparse(accessorIndex, count, elementSize, where);
        return count;
    }

    void checkSparse(int accessorIndex, size_t denseCount, size_t elementSize, const std::string &where) {
        const Accessor &acc = model_.accessors[size_t(accessorIndex)];
        if (!acc.sparse.isSparse) return;
        const std::string at = where + " (accessor " + std::to_string(accessorIndex) + ", sparse)";
        const auto &sparse = acc.sparse;
        // The sparse count and offsets are signed here, so negatives are refused before the casts
        // to unsigned types further down.
        if (sparse.count < 0 || size_t(sparse.count) > denseCount) fail(ctx_, at + ": bad count");
        if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0)
            fail(ctx_, at + ": negative byte offset");
        const int indexType = sparse.indices.componentType;
        if (!isIndexComponent(indexType)) fail(ctx_, at + ": bad index component type");
        const size_t count = size_t(sparse.count);
        // With nothing to replace, the two views are not read, so they need not exist.
        if (count == 0) return;
        const size_t indexSize = componentSize(indexType);
        // Both parts are taken as tightly packed, with no stride. Five unsigned short indices need
        // 10 bytes, and five values of a 12-byte element need 60.
        checkViewRange(sparse.indices.bufferView, uint64_t(sparse.indices.byteOffset),
                       uint64_t(count) * indexSize, at);
        checkViewRange(sparse.values.bufferView, uint64_t(sparse.values.byteOffset),
                       uint64_t(count) * elementSize, at);
        // Taken only after both ranges have passed, since the loop reads through this pointer with
        // no further bounds test.
        const uint8_t *indexBytes =
            viewData(model_, sparse.indices.bufferView, uint64_t(sparse.indices.byteOffset));
        for (size_t i = 0; i < count; ++i) {
            // Each index names the dense element to replace, so it must lie below the dense count:
            // for 8 elements, 7 passes and 8 is refused.
            const uint32_t element = componentAsIndex(indexBytes + i * indexSize, indexType);
            if (element >= denseCount)
                fail(ctx_, at + ": index " + std::to_string(element) + " is out of range");
        }
    }

    void checkPrimitive(const Primitive &primitive, size_t m, size_t p) {
        const std::string where = "meshes[" + std::to_string(m) + "].primitives[" + std::to_string(p) + "]";
        if (primitive.material < -1 || primitive.material >= int(model_.materials.size()))
            fail(ctx_, where + ".material: material " + std::to_string(primitive.material) +
                           ", but the file has " + std::to_string(model_.materials.size()));
        auto position = primitive.attributes.find("POSITION");
        // A primitive without POSITION is left unchecked from here on, its indices and UVs
        // included. The conversion must skip it before reading them; the reader then warns with
        // the count.
        if (position == primitive.attributes.end()) return;
        const size_t vertices = checkAccessor(position->second, kVec3, false, where + ".attributes.POSITION");

        UnsetArray<uint32_t> indices;
        if (primitive.indices >= 0) {
            checkAccessor(primitive.indices, kScalar, true, where + ".indices");
            // Relies on the accessor check one line above, which proved the type, the bounds and
            // the sparse part. The values still need the loop below, as an index can be well
            // stored and yet name a vertex that does not exist.
            readIndices(model_, primitive.indices, indices);
            for (uint32_t index : indices)
                if (index >= vertices)
                    fail(ctx_, where + ".indices: vertex " + std::to_string(index) + ", but POSITION has " +
                                   std::to_string(vertices));
        } else {
            // -1 is the mark for no indices; anything lower is a broken reference and not an
            // absent one.
            if (primitive.indices < -1)
                fail(ctx_, where + ".indices: accessor " + std::to_string(primitive.indices));
            // Without indices the vertices are used in order: six vertices give 0 to 5. Both
            // branches leave a filled list, so the corner count below needs no special case.
            indices.resize(vertices);
            std::iota(indices.begin(), indices.end(), 0u);
        }
        // Such a primitive is skipped and not refused. It leaves before the corners are counted
        // and the UV sets checked, but its positions and indices have been validated by now.
        if (isLineMode(primitive.mode)) return;
        if (!isFaceMode(primitive.mode))
            fail(ctx_, where + ".mode " + std::to_string(primitive.mode) + " is not a primitive mode");
        const size_t corners = triangleCorners(primitive.mode, indices);
        // Tested before adding, so the total never passes the limit and a refused primitive is not
        // counted.
        if (totalCorners_ + corners > maxModelCorners())
            fail(ctx_, "more than " + std::to_string(maxModelCorners()) +
                           " corners, the most the host reads (--max-mesh-corners)");
        totalCorners_ += corners;

        for (const auto &attribute : primitive.attributes) {
            // Only UV sets are checked. Other attributes pass without a look, so a conversion that
            // starts to read another one needs a check added here first.
            if (texCoordSet(attribute.first) < 0) continue;
            const std::string at = where + ".attributes." + attribute.first;
            const size_t count = checkAccessor(attribute.second, kVec2, false, at);
            // One vertex index picks both the position and the UV, so a shorter UV accessor would
            // be read past its end.
            if (count != vertices)
                fail(ctx_, at + " has " + std::to_string(count) + " elements, but POSITION has " +
                               std::to_string(vertices));
        }
    }

    const Context &ctx_;
    const Model &model_;
    // Elements of all accessors checked so far, repeats included; limited to four times the corner
    // limit.
    size_t elementsRead_ = 0;
    // Corners of the face primitives over all visits, so instances of one mesh add up.
    size_t totalCorners_ = 0;
};

// Extensions the reader acts on, and those that change nothing it reads
// (shading, lights, image formats it cannot decode anyway): a file that
// requires one of these is read; any other required extension is refused.
bool isKnownExtension(const std::string &name) {
    // Being listed only lets a file require the extension; the work for it is done elsewhere. A
    // name added here without that support would make the host accept a file it then reads
    // wrongly.
    static const char *const known[] = {
        "KHR_texture_transform",
        "KHR_mesh_quantization",
        "EXT_meshopt_compression",
        "KHR_meshopt_compression",
        "KHR_draco_mesh_compression",
        "KHR_materials_pbrSpecularGlossiness",
        "KHR_materials_unlit",
        "KHR_materials_emissive_strength",
        "KHR_materials_ior",
        "KHR_materials_specular",
        "KHR_materials_transmission",
        "KHR_materials_volume",
        "KHR_materials_clearcoat",
        "KHR_materials_sheen",
        "KHR_materials_iridescence",
        "KHR_materials_anisotropy",
        "KHR_materials_dispersion",
        "KHR_materials_variants",
        "KHR_lights_punctual",
        "KHR_texture_basisu",
        "EXT_texture_webp",
        "MSFT_texture_dds",
        "KHR_xmp_json_ld",
        "KHR_animation_pointer",
    };
    for (const char *k : known)
        if (name == k) return true;
    return false;
}

// glTF 1.0 keeps its top-level lists as objects keyed by name.
bool looksLikeVersion1(const Json &root) {
    // One of these lists being an object is enough. A missing list or an array, as glTF 2.0 has
    // it, says nothing either way.
    for (const char *key : {"meshes", "accessors", "buffers", "nodes", "materials"}) {
        auto it = root.find(key);
        if (it != root.end() && it->is_object()) return true;
    }
    return false;
}

// Only glTF 2.x is read ("2." and a minor version: minor versions only
// add); a 1.0 document lays out its buffers, materials and techniques
// otherwise. Anything else is refused with the version the file gives.
void checkVersion(const Context &ctx, const Json &root) {
    const char *read = "; only glTF 2.0 is read (export the model as glTF 2.0)";
    auto asset = root.find("asset");
    // root.end() is a placeholder for a missing or malformed asset. The condition below tests the
    // asset first and stops there, so version is compared with asset->end() only when it came from
    // that object; the JSON library throws when iterators of different values are compared.
    auto version = asset != root.end() && asset->is_object() ? asset->find("version") : root.end();
    if (asset == root.end() || !asset->is_object() || version == asset->end() || !version->is_string()) {
        if (looksLikeVersion1(root))
            fail(ctx, std::string("glTF version 1.0 (a file without asset.version that lays out its lists as "
                                  "glTF 1.0 does)") +
                          read);
        fail(ctx, "the file has no asset.version, so it is no glTF 2.0 file");
    }
    const std::string &text = version->get_ref<const std::string &>();
    // At least one digit must follow the two leading characters, and nothing but digits: "2.0" and
    // "2.10" pass, "2.", "2.x" and "2.0.1" do not. The rfind at position 0 below tests the prefix.
    const bool minorOnly = text.size() > 2 && text.find_first_not_of("0123456789", 2) == std::string::npos;
    if (text.rfind("2.", 0) != 0 || !minorOnly) fail(ctx, "glTF version \"" + text + "\"" + read);
    // Stricter than the version test: a file of version 2.1 is read, but one whose minVersion is
    // "2.1" is refused, since it says a 2.0 reader is not enough. A minVersion that is not a
    // string is ignored.
    auto minVersion = asset->find("minVersion");
    if (minVersion != asset->end() && minVersion->is_string() && minVersion->get<std::string>() != "2.0")
        fail(ctx, "the file needs a reader of glTF " + minVersion->get<std::string>() + read);
}

void checkRequiredExtensions(const Context &ctx, const Json &root) {
    auto required = root.find("extensionsRequired");
    if (required == root.end()) return;
    if (!required->is_array()) fail(ctx, "extensionsRequired is not a list");
    // Gathered over the whole list, so that one message names all the unsupported extensions and
    // not just the first.
    std::vector<std::string> unknown;
    for (const Json &name : *required) {
        if (!name.is_string()) fail(ctx, "extensionsRequired holds a value that is not a name");
        if (!isKnownExtension(name.get<std::string>())) unknown.push_back(name.get<std::string>());
    }
    if (!unknown.empty())
        fail(ctx, std::string("the file requires ") + (unknown.size() == 1 ? "extension " : "extensions ") +
                      quotedList(unknown, " and ") + ", which the host does not read");
}

} // namespace

// Leaves out untouched on failure, so a caller can preset a default. It does not tell an absent
// field from a malformed one; where that matters, the caller checks separately.
bool unsignedField(const Json &object, const char *key, uint64_t &out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

namespace {

// Each buffer's declared length, checked.
std::vector<uint64_t> checkBuffers(const Context &ctx, const Json &root) {
    // Entry i belongs to buffer i, because a bad buffer ends the read and is never skipped.
    // Without a buffer list the result is empty, and any buffer view is then refused for its
    // buffer index.
    std::vector<uint64_t> lengths;
    auto buffers = root.find("buffers");
    if (buffers == root.end() || !buffers->is_array()) return lengths;
    for (size_t i = 0; i < buffers->size(); ++i) {
        const Json &buffer = (*buffers)[i];
        const std::string where = "buffers[" + std::to_string(i) + "]";
        uint64_t length = 0;
        if (!buffer.is_object() || !unsignedField(buffer, "byteLength", length))
            fail(ctx, where + ".byteLength is missing or not a non-negative integer");
        if (length > kMaxModelFileBytes) fail(ctx, where + ".byteLength is larger than the reader takes");
        lengths.push_back(length);
    }
    return lengths;
}

// That every buffer view lies inside its buffer. Returns the number of views.
size_t checkViews(const Context &ctx, const Json &root, const std::vector<uint64_t> &bufferLengths) {
    auto views = root.find("bufferViews");
    if (views == root.end() || !views->is_array()) return 0;
    for (size_t i = 0; i < views->size(); ++i) {
        const Json &view = (*views)[i];
        const std::string where = "bufferViews[" + std::to_string(i) + "]";
        if (!view.is_object()) fail(ctx, where + " is not an object");
        uint64_t buffer = 0, offset = 0, length = 0;
        if (!unsignedField(view, "buffer", buffer) || buffer >= bufferLengths.size())
            fail(ctx, where + ".buffer is not the index of a buffer of the file");
        checkOffset(ctx, view, where);
        // The result can be ignored: checkOffset has refused a malformed offset, so a failure here
        // means the field is absent and offset stays 0.
        unsignedField(view, "byteOffset", offset);
        if (!unsignedField(view, "byteLength", length))
            fail(ctx, where + ".byteLength is missing or not a non-negative integer");
        const uint64_t bufferLength = bufferLengths[size_t(buffer)];
        // Adding the two could wrap at 64 bits: offset 16 and length 2^64 - 8 sum to 8 and would
        // seem to fit. The subtraction cannot wrap once the offset is known to be within the
        // buffer.
        if (offset > bufferLength || length > bufferLength - offset)
            fail(ctx, where + " reaches past the end of buffer " + std::to_string(buffer) + " (" +
                          std::to_string(bufferLength) + " bytes)");
    }
    return views->size();
}

void checkAccessorOffsets(const Context &ctx, const Json &root) {
    auto accessors = root.find("accessors");
    if (accessors == root.end() || !accessors->is_array()) return;
    for (size_t i = 0; i < accessors->size(); ++i) {
        const Json &accessor = (*accessors)[i];
        // Looks at offsets alone, and passes over entries that are not objects. Indices, types and
        // counts are checked on the loaded model, for the accessors that get read.
        if (!accessor.is_object()) continue;
        const std::string where = "accessors[" + std::to_string(i) + "]";
        checkOffset(ctx, accessor, where);
        auto sparse = accessor.find("sparse");
        if (sparse == accessor.end() || !sparse->is_object()) continue;
        for (const char *part : {"indices", "values"}) {
            auto it = sparse->find(part);
            if (it != sparse->end() && it->is_object()) checkOffset(ctx, *it, where + ".sparse." + part);
        }
    }
}

void checkImageViews(const Context &ctx, const Json &root, size_t viewCount) {
    auto images = root.find("images");
    if (images == root.end() || !images->is_array()) return;
    for (size_t i = 0; i < images->size(); ++i) {
        const Json &image = (*images)[i];
        // An image without a bufferView takes its data from elsewhere and is passed over. If the
        // file has no views, viewCount is 0 and any view index is refused.
        if (!image.is_object() || image.find("bufferView") == image.end()) continue;
        uint64_t view = 0;
        if (!unsignedField(image, "bufferView", view) || view >= viewCount)
            fail(ctx, "images[" + std::to_string(i) +
                          "].bufferView is not the index of a buffer view of the file");
    }
}

} // namespace

// The version comes first, so that a glTF 1.0 file gets the message about its version and not one
// about its buffers. Buffer lengths must be known before the views, and the view count before the
// images. This runs before the model is loaded, so loading can rely on views that lie inside their
// declared buffers.
void validateJson(const Context &ctx, const Json &root) {
    checkVersion(ctx, root);
    checkRequiredExtensions(ctx, root);
    const size_t viewCount = checkViews(ctx, root, checkBuffers(ctx, root));
    checkAccessorOffsets(ctx, root);
    checkImageViews(ctx, root, viewCount);
}

// The reader calls this after the compressed data is decoded, so the checks see the accessors as
// the conversion will read them. Each call makes a new Validator, and its totals start at zero.
std::vector<Visit> validateModel(const Context &ctx, const Model &model) {
    return Validator(ctx, model).validate();
}

} // namespace tavo::gltf
