// EXT_meshopt_compression (and KHR_meshopt_compression, its successor): buffer
// views whose bytes are compressed into another buffer, decoded through
// meshoptimizer's decoder into the view's place in the model before it is
// validated. The compressed bytes are untrusted: every count, stride and
// range is checked before the decoder sees them, and the decoder writes only
// into the view's own range.
#include <meshoptimizer.h>

#include <algorithm>

#include "gltf/gltf_internal.h"

namespace tavo::gltf {

namespace {

// Hands back a pointer into the caller's JSON, so it lasts only as long as that JSON does. The EXT
// name is tried first and wins if an object carries both; name is set only when something is
// found.
const Json *meshoptExtension(const Json &object, std::string &name) {
    auto extensions = object.find("extensions");
    if (extensions == object.end() || !extensions->is_object()) return nullptr;
    for (const char *candidate : {"EXT_meshopt_compression", "KHR_meshopt_compression"}) {
        auto found = extensions->find(candidate);
        if (found != extensions->end()) {
            name = candidate;
            return &*found;
        }
    }
    return nullptr;
}

// The meshes whose accessors read the view, for messages: "mesh 'Name'",
// "meshes[2]", or the view alone when no mesh reads it.
std::string readersOf(const Model &model, size_t view) {
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        for (const Primitive &primitive : model.meshes[m].primitives) {
            // Indices and attributes are looked up alike. The range check below drops a negative
            // index and one past the accessors, since this runs on a model not yet validated. The
            // first mesh that matches gives the name, even if others share the view.
            std::vector<int> accessors = {primitive.indices};
            for (const auto &attribute : primitive.attributes)
                accessors.push_back(attribute.second);
            for (int a : accessors)
                if (a >= 0 && size_t(a) < model.accessors.size() &&
                    model.accessors[size_t(a)].bufferView == int(view))
                    return model.meshes[m].name.empty() ? "meshes[" + std::to_string(m) + "]"
                                                        : "mesh '" + model.meshes[m].name + "'";
        }
    }
    return "buffer view " + std::to_string(view);
}

} // namespace

// Works on the file's JSON alone and touches no buffer bytes: it notes where each compressed view
// gets its data and which buffers are placeholders, and decodeMeshopt later acts on the notes.
// Without both arrays the plan stays empty. The checks count on fail not returning, as the code
// after each one uses the value it checked.
MeshoptPlan prepareMeshopt(const Context &ctx, const Json &root) {
    MeshoptPlan plan;
    auto views = root.find("bufferViews");
    auto buffers = root.find("buffers");
    if (views == root.end() || !views->is_array() || buffers == root.end() || !buffers->is_array())
        return plan;
    for (size_t i = 0; i < views->size(); ++i) {
        const Json &view = (*views)[i];
        std::string name;
        const Json *ext = meshoptExtension(view, name);
        if (!ext) continue;
        const std::string where = "bufferViews[" + std::to_string(i) + "].extensions." + name;
        if (!ext->is_object()) fail(ctx, where + " is not an object");
        MeshoptView out;
        out.view = i;
        out.extension = name;
        uint64_t offset = 0;
        if (!unsignedField(*ext, "buffer", out.source) || out.source >= buffers->size())
            fail(ctx, where + ".buffer is not the index of a buffer of the file");
        // The offset is optional, so the result is not tested and the 0 set above serves a view
        // that gives none.
        unsignedField(*ext, "byteOffset", offset);
        out.sourceOffset = offset;
        if (!unsignedField(*ext, "byteLength", out.sourceLength))
            fail(ctx, where + ".byteLength is missing or not a non-negative integer");
        if (!unsignedField(*ext, "byteStride", out.stride) || !unsignedField(*ext, "count", out.count))
            fail(ctx, where + ": byteStride and count must be non-negative integers");
        auto mode = ext->find("mode");
        // A missing mode becomes an empty string, which decodeMeshopt refuses by name. A missing
        // filter is legal and becomes NONE, which skips the filter step.
        out.mode = mode != ext->end() && mode->is_string() ? mode->get<std::string>() : "";
        auto filter = ext->find("filter");
        out.filter = filter != ext->end() && filter->is_string() ? filter->get<std::string>() : "NONE";
        plan.views.push_back(out);
    }
    // A buffer that only stands in for compressed data has no bytes of its
    // own: the model gives it zero bytes of its declared length.
    plan.emptied.assign(buffers->size(), 0);
    // A buffer is marked only if it has the extension, no uri and a fallback that is the boolean
    // true. One with a uri has bytes of its own to load, so it is left alone.
    for (size_t b = 0; b < buffers->size(); ++b) {
        const Json &buffer = (*buffers)[b];
        std::string name;
        const Json *ext = meshoptExtension(buffer, name);
        if (!ext || !ext->is_object() || buffer.find("uri") != buffer.end()) continue;
        auto fallback = ext->find("fallback");
        if (fallback == ext->end() || !fallback->is_boolean() || !fallback->get<bool>()) continue;
        plan.emptied[b] = 1;
    }
    return plan;
}

// Needs the plan made from the same file as the model, because m.view and m.source are used as
// indices here without another check. For each view, all checks come first, then decoding into a
// temporary, then the filter, then the copy into the model. A failure stops at that view, with
// earlier ones already written.
void decodeMeshopt(const Context &ctx, Model &model, const MeshoptPlan &plan) {
    for (const MeshoptView &m : plan.views) {
        const std::string where =
            readersOf(model, m.view) + ": " + m.extension + " (buffer view " + std::to_string(m.view) + ")";
        const BufferView &view = model.bufferViews[m.view];
        const Bytes source = model.buffers[size_t(m.source)].data;
        // The length is held against what remains after the offset, because offset plus length
        // could wrap round and pass. With 100 bytes, offset 90 and length 20, only 10 remain, so
        // it fails.
        if (m.sourceOffset > source.size || m.sourceLength > source.size - m.sourceOffset)
            fail(ctx,
                 where + ": the compressed data reaches past the end of buffer " + std::to_string(m.source));
        const bool attributes = m.mode == "ATTRIBUTES";
        if (!attributes && m.mode != "TRIANGLES" && m.mode != "INDICES")
            fail(ctx, where + ": mode '" + m.mode + "' is not ATTRIBUTES, TRIANGLES or INDICES");
        // The decoder takes these strides as preconditions that it asserts, not as errors it
        // returns, so they must be settled here. An attribute stride of 12 passes and 6 does not;
        // indices are 2 or 4 bytes wide.
        if (attributes ? (m.stride == 0 || m.stride > 256 || m.stride % 4 != 0)
                       : (m.stride != 2 && m.stride != 4))
            fail(ctx,
                 where + ": byteStride " + std::to_string(m.stride) + " is not allowed for mode " + m.mode);
        // For triangles count is the number of indices: 36 means 12 triangles, and 35 is refused.
        if (m.mode == "TRIANGLES" && m.count % 3 != 0)
            fail(ctx, where + ": count " + std::to_string(m.count) + " is not a whole number of triangles");
        // Must come before the product below: with the stride at most 256, a capped count also
        // bounds the size and the memory allocated for it.
        if (m.count > kMaxAccessorElements)
            fail(ctx, where + ": count " + std::to_string(m.count) + " is more than the reader takes");
        const uint64_t size = m.count * m.stride;
        // The decoded data may be shorter than the view. 100 elements of 12 bytes need 1200, so a
        // view of 1204 passes and its last 4 bytes stay as they were.
        if (size > view.byteLength)
            fail(ctx, where + ": " + std::to_string(m.count) + " elements of " + std::to_string(m.stride) +
                          " bytes do not fit the view's " + std::to_string(view.byteLength) + " bytes");
        Buffer &target = model.buffers[size_t(view.buffer)];
        // Together with the size check above, this keeps the final copy inside the target buffer.
        if (view.byteOffset > target.data.size || view.byteLength > target.data.size - view.byteOffset)
            fail(ctx, where + ": the view reaches past the end of its buffer");
        if (m.filter != "NONE" && !attributes)
            fail(ctx, where + ": filter " + m.filter + " applies to attributes only");
        // Each filter rewrites elements of a fixed layout, so the stride must match it.
        // EXPONENTIAL has no test of its own here, as the multiple of 4 it needs was already
        // required of attributes.
        if ((m.filter == "OCTAHEDRAL" && m.stride != 4 && m.stride != 8) ||
            (m.filter == "QUATERNION" && m.stride != 8) ||
            (m.filter != "NONE" && m.filter != "OCTAHEDRAL" && m.filter != "QUATERNION" &&
             m.filter != "EXPONENTIAL"))
            fail(ctx, where + ": filter " + m.filter + " with byteStride " + std::to_string(m.stride) +
                          " is not one the reader knows");

        // Decoded apart, so that a failure leaves nothing half-written.
        std::vector<unsigned char> decoded(static_cast<size_t>(size));
        const unsigned char *bytes = source.data + m.sourceOffset;
        int result = 0;
        if (attributes)
            result = meshopt_decodeVertexBuffer(decoded.data(), size_t(m.count), size_t(m.stride), bytes,
                                                size_t(m.sourceLength));
        else if (m.mode == "TRIANGLES")
            result = meshopt_decodeIndexBuffer(decoded.data(), size_t(m.count), size_t(m.stride), bytes,
                                               size_t(m.sourceLength));
        else
            result = meshopt_decodeIndexSequence(decoded.data(), size_t(m.count), size_t(m.stride), bytes,
                                                 size_t(m.sourceLength));
        // Has to stop here, before the filters and the copy, or broken output would reach the
        // model.
        if (result != 0)
            fail(ctx, where + ": the compressed data cannot be decoded (the decoder's error " +
                          std::to_string(result) + "); the file is broken");
        // Filters work in place on the decoded elements, so they can only follow the decoder. At
        // most one of the three runs.
        if (m.filter == "OCTAHEDRAL")
            meshopt_decodeFilterOct(decoded.data(), size_t(m.count), size_t(m.stride));
        if (m.filter == "QUATERNION")
            meshopt_decodeFilterQuat(decoded.data(), size_t(m.count), size_t(m.stride));
        if (m.filter == "EXPONENTIAL")
            meshopt_decodeFilterExp(decoded.data(), size_t(m.count), size_t(m.stride));
        std::copy(decoded.begin(), decoded.end(), target.writable() + view.byteOffset);
    }
}

} // namespace tavo::gltf
