// KHR_draco_mesh_compression: a primitive whose indices and attributes are
// one Draco-compressed mesh in a buffer view, decoded through Debian's
// libdraco before the model is validated. The decoded mesh becomes float
// attributes and 32-bit indices in a buffer of its own, read through new
// accessors, so that validation and conversion see a plain primitive. The
// compressed bytes are untrusted: the decoded sizes are checked against the
// primitive's accessors, and every index into the decoded mesh before use.
#include <draco/compression/decode.h>

#include <climits>
#include <cstring>

#include "gltf/gltf_internal.h"

namespace tavo::gltf {

namespace {

const char *const kDraco = "KHR_draco_mesh_compression";

// Takes whole numbers in either JSON form, so 3 and 3.0 both give 3, while 2.5, -1 and a missing
// member, which comes as null, are refused. The range is tested before int(d), since converting a
// double that int cannot hold is undefined.
bool valueIndex(const Json &value, int &out) {
    if (!value.is_number()) return false;
    const double d = value.get<double>();
    if (!(d >= 0 && d <= 2147483647.0) || d != double(int(d))) return false;
    out = int(d);
    return true;
}

// Decodes one primitive and is then done with. It keeps references to the model and to the
// primitive inside it, so model.meshes must not be resized while it lives; decode only appends to
// the buffers, buffer views and accessors.
class DracoPrimitive {
  public:
    DracoPrimitive(const Context &ctx, Model &model, size_t mesh, size_t primitive)
        : ctx_(ctx), model_(model), primitive_(model.meshes[mesh].primitives[primitive]) {
        const std::string &name = model.meshes[mesh].name;
        where_ = (name.empty() ? "meshes[" + std::to_string(mesh) + "]" : "mesh '" + name + "'") +
                 ": primitives[" + std::to_string(primitive) + "]: " + kDraco;
    }

    void decode(const Json &ext) {
        int viewIndex = -1;
        if (!ext.is_object() || !valueIndex(member(ext, "bufferView"), viewIndex) ||
            size_t(viewIndex) >= model_.bufferViews.size())
            fail(ctx_, where_ + ": bufferView is not the index of a buffer view of the file");
        // Good only until addAccessor appends a view, which may move the list; every use comes
        // before that.
        const BufferView &view = model_.bufferViews[size_t(viewIndex)];
        if (view.buffer < 0 || size_t(view.buffer) >= model_.buffers.size())
            fail(ctx_, where_ + ": buffer view " + std::to_string(viewIndex) + " names no buffer");
        const Bytes data = model_.buffers[size_t(view.buffer)].data;
        // The offset is tested first, then the length against what is left, so that no sum can
        // overflow: offset 90 and length 20 in 100 bytes fail because 20 > 10.
        if (view.byteOffset > data.size || view.byteLength > data.size - view.byteOffset)
            fail(ctx_, where_ + ": buffer view " + std::to_string(viewIndex) +
                           " reaches past the end of its buffer");
        if (primitive_.indices < 0) fail(ctx_, where_ + ": the primitive has no indices accessor");
        const Json &attributes = member(ext, "attributes");
        if (!attributes.is_object()) fail(ctx_, where_ + ": attributes is not an object");

        draco::DecoderBuffer buffer;
        buffer.Init(reinterpret_cast<const char *>(data.data + view.byteOffset), view.byteLength);
        draco::Decoder decoder;
        auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
        if (!decoded.ok() || !decoded.value())
            fail(ctx_, where_ + ": the compressed mesh cannot be decoded (" +
                           (decoded.ok() ? std::string("no mesh") : decoded.status().error_msg_string()) +
                           "); the file is broken");
        const draco::Mesh &mesh = *decoded.value();

        const size_t points = mesh.num_points();
        const size_t faces = mesh.num_faces();
        // A face gives three indices, so its limit is a third: 2^24 / 3, or 5592405 faces.
        if (points > kMaxAccessorElements || faces > kMaxAccessorElements / 3)
            fail(ctx_, where_ + ": the decoded mesh is larger than the reader takes");
        out_.clear();
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            const std::string &name = it.key();
            // Only names that the primitive lists too are decoded; other attributes of the
            // compressed mesh go unread.
            auto use = primitive_.attributes.find(name);
            if (use == primitive_.attributes.end()) continue;
            int id = -1;
            if (!valueIndex(it.value(), id))
                fail(ctx_, where_ + ": attributes." + name + " is not an attribute id");
            const int components = name == "POSITION" ? 3 : texCoordSet(name) >= 0 ? 2 : 0;
            if (components == 0) continue; // not read by the host
            use->second = attribute(mesh, name, uint32_t(id), components, use->second);
        }
        primitive_.indices = indices(mesh);
        // Decoded faces are separate triangles, so a strip or fan mode from the file would no
        // longer fit the indices.
        primitive_.mode = kTriangles;
        // Added last, once out_ has its final size. The new views already name this buffer's
        // index, so nothing else may add a buffer during decode.
        model_.buffers.emplace_back().own(std::move(out_));
    }

  private:
    // The decoded values of one attribute as a new float accessor; the
    // point count must be the one the file's accessor gives.
    int attribute(const draco::Mesh &mesh, const std::string &name, uint32_t id, int components,
                  int accessor) {
        // The id is Draco's unique id, not a position in the mesh's list of attributes.
        const draco::PointAttribute *source = mesh.GetAttributeByUniqueId(id);
        if (!source)
            fail(ctx_, where_ + ": attributes." + name + " names attribute " + std::to_string(id) +
                           ", which the compressed mesh does not have");
        // Extra components are allowed and dropped by the conversion below: a source of four read
        // as POSITION gives its first three.
        if (source->num_components() < components)
            fail(ctx_, where_ + ": attribute " + name + " has " + std::to_string(source->num_components()) +
                           " components, not " + std::to_string(components));
        const size_t points = mesh.num_points();
        checkCount(accessor, points, name);
        const size_t offset = begin();
        out_.resize(offset + points * size_t(components) * 4);
        float value[4];
        for (size_t p = 0; p < points; ++p) {
            const draco::PointIndex point(static_cast<uint32_t>(p));
            // Points share values through a map unless the mapping is the identity, so the map's
            // length is tested before mapped_index looks into it, and the entry it gives is tested
            // before the value is read.
            if (!source->is_mapping_identity() && p >= source->indices_map_size())
                fail(ctx_, where_ + ": attribute " + name + " maps fewer points than the mesh has");
            const draco::AttributeValueIndex entry = source->mapped_index(point);
            if (entry.value() >= source->size() ||
                !source->ConvertValue<float>(entry, int8_t(components), value))
                fail(ctx_, where_ + ": attribute " + name + " holds a value that cannot be read");
            std::memcpy(&out_[offset + p * size_t(components) * 4], value, size_t(components) * 4);
        }
        return addAccessor(accessor, offset, points, kFloat);
    }

    int indices(const draco::Mesh &mesh) {
        const size_t count = size_t(mesh.num_faces()) * 3;
        checkCount(primitive_.indices, count, "indices");
        const size_t offset = begin();
        out_.resize(offset + count * 4);
        for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
            const draco::Mesh::Face &face = mesh.face(f);
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t index = face[k].value();
                // Face 2, corner 1 is index 7 and lands 28 bytes after offset. The copy avoids
                // writing a list of bytes through a uint32_t pointer.
                std::memcpy(&out_[offset + (size_t(f.value()) * 3 + k) * 4], &index, 4);
            }
        }
        return addAccessor(primitive_.indices, offset, count, kUnsignedInt);
    }

    // This also guards addAccessor, which looks up the same accessor without a check, so both
    // callers run this first, before they add anything to out_.
    void checkCount(int accessor, size_t decoded, const std::string &name) {
        if (accessor < 0 || size_t(accessor) >= model_.accessors.size())
            fail(ctx_, where_ + ": " + name + " names accessor " + std::to_string(accessor) +
                           ", but the file has " + std::to_string(model_.accessors.size()));
        const size_t declared = model_.accessors[size_t(accessor)].count;
        if (declared != decoded)
            fail(ctx_, where_ + ": the decoded mesh has " + std::to_string(decoded) + " " +
                           (name == "indices" ? "indices" : "values of " + name) + ", but accessor " +
                           std::to_string(accessor) + " has " + std::to_string(declared));
    }

    // Starts a section of out_ at a multiple of four, the alignment glTF asks of floats and 32-bit
    // indices; a size of 10 would be padded to 12.
    size_t begin() {
        while (out_.size() % 4)
            out_.push_back(0);
        return out_.size();
    }

    // A copy of the file's accessor that reads the decoded values.
    int addAccessor(int original, size_t offset, size_t count, int componentType) {
        BufferView view;
        view.buffer = int(model_.buffers.size()); // the buffer decode() adds
        view.byteOffset = offset;
        // The view runs to the end of out_, so this method must be called before the next section
        // begins.
        view.byteLength = out_.size() - offset;
        model_.bufferViews.push_back(view);
        // The type is kept, so validation still sees the one the file declares. The sparse part is
        // dropped below because it would put the file's replacements over decoded values.
        Accessor accessor = model_.accessors[size_t(original)];
        accessor.bufferView = int(model_.bufferViews.size() - 1);
        accessor.byteOffset = 0;
        accessor.componentType = componentType;
        accessor.normalized = false;
        accessor.count = count;
        accessor.sparse = Sparse();
        model_.accessors.push_back(accessor);
        return int(model_.accessors.size() - 1);
    }

    const Context &ctx_;
    Model &model_;
    Primitive &primitive_;
    std::string where_;
    std::vector<unsigned char> out_;
};

} // namespace

// An index that is negative, fractional or too large for int counts as no indices, since the model
// holds it as an int.
bool isDracoIndexed(const Json &primitive) {
    auto extensions = primitive.find("extensions");
    auto indices = primitive.find("indices");
    return extensions != primitive.end() && extensions->is_object() && extensions->contains(kDraco) &&
           indices != primitive.end() && indices->is_number_unsigned() &&
           indices->get<uint64_t>() <= INT32_MAX;
}

// A primitive that shares a compressed view with another is decoded again, into a buffer of its
// own.
void decodeDraco(const Context &ctx, Model &model) {
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        for (size_t p = 0; p < model.meshes[m].primitives.size(); ++p) {
            if (model.meshes[m].primitives[p].draco.is_null()) continue;
            const Json ext = model.meshes[m].primitives[p].draco;
            DracoPrimitive(ctx, model, m, p).decode(ext);
        }
    }
}

} // namespace tavo::gltf
