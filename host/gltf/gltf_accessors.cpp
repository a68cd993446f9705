// Accessors of a validated glTF model read as floats or vertex indices: the
// dense elements through their buffer view's stride, then the sparse part.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base.h"
#include "gltf/gltf_internal.h"

namespace tavo::gltf {

namespace {

// One accessor's elements.
struct ElementView {
    const uint8_t *data = nullptr; // null: every element is zero
    size_t stride = 0;
    int componentType = 0;
    size_t componentSize = 0;
    int components = 0;
    size_t count = 0;
    bool normalized = false;
};

// The accessor's offset is added to the view's own inside viewData. A view without byteStride is
// packed: a float VEC3 gets 4 * 3 = 12 bytes per element. Without a buffer view, or with no
// elements, data stays null and stride 0, which readDense takes as zeros. Indices are used
// unchecked here, so the accessor must already have been validated.
ElementView elementView(const Model &model, int accessorIndex) {
    const Accessor &acc = model.accessors[size_t(accessorIndex)];
    ElementView out;
    out.componentType = acc.componentType;
    out.componentSize = componentSize(acc.componentType);
    out.components = componentCount(acc.type);
    out.count = acc.count;
    out.normalized = acc.normalized;
    if (acc.bufferView >= 0 && out.count > 0) {
        const BufferView &view = model.bufferViews[size_t(acc.bufferView)];
        out.stride = view.byteStride ? view.byteStride : out.componentSize * size_t(out.components);
        out.data = viewData(model, acc.bufferView, acc.byteOffset);
    }
    return out;
}

// The bytes are copied out with memcpy because p need not be aligned for the type. Normalised
// signed values are clamped since their range is lopsided: a byte of -128 gives -128 / 127, about
// -1.008, and becomes -1, the same as -127. A component type without a case here, kUnsignedInt
// included, reads as 0.
float componentAsFloat(const uint8_t *p, int componentType, bool normalized) {
    switch (componentType) {
    case kFloat: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    case kUnsignedByte:
        return normalized ? float(*p) / 255.0f : float(*p);
    case kByte: {
        int8_t c;
        std::memcpy(&c, p, 1);
        return normalized ? std::fmax(float(c) / 127.0f, -1.0f) : float(c);
    }
    case kUnsignedShort: {
        uint16_t c;
        std::memcpy(&c, p, 2);
        return normalized ? float(c) / 65535.0f : float(c);
    }
    case kShort: {
        int16_t c;
        std::memcpy(&c, p, 2);
        return normalized ? std::fmax(float(c) / 32767.0f, -1.0f) : float(c);
    }
    default:
        return 0.0f;
    }
}

// Calls put(element, bytes) for each value that the accessor's sparse part
// puts in place of the dense one.
template <typename Put>
void applySparse(const Model &model, int accessorIndex, const ElementView &dense, Put put) {
    const Accessor &acc = model.accessors[size_t(accessorIndex)];
    // From here on dense lends only its element layout; its data may be null, as a sparse accessor
    // can do without a dense view.
    if (!acc.sparse.isSparse || acc.sparse.count == 0) return;
    const auto &sparse = acc.sparse;
    const int indexType = sparse.indices.componentType;
    const size_t indexSize = componentSize(indexType);
    // Sparse values lie packed one after another, so they step by the element's own size and not
    // by the dense view's stride: VEC2 floats step 8 bytes even when the dense ones are 32 apart.
    const size_t elementSize = dense.componentSize * size_t(dense.components);
    const uint8_t *indexBytes =
        viewData(model, sparse.indices.bufferView, uint64_t(sparse.indices.byteOffset));
    const uint8_t *valueBytes = viewData(model, sparse.values.bufferView, uint64_t(sparse.values.byteOffset));
    for (size_t i = 0; i < size_t(sparse.count); ++i)
        put(componentAsIndex(indexBytes + i * indexSize, indexType), valueBytes + i * elementSize);
}

} // namespace

size_t componentSize(int componentType) {
    switch (componentType) {
    case kByte:
    case kUnsignedByte:
        return 1;
    case kShort:
    case kUnsignedShort:
        return 2;
    case kUnsignedInt:
    case kFloat:
        return 4;
    default:
        return 0;
    }
}

// A type that is neither SCALAR nor VEC2 gives 3, VEC4 and matrices too, so the type has to be
// checked before this count is relied on.
int componentCount(int type) {
    return type == kScalar ? 1 : type == kVec2 ? 2 : 3;
}

uint32_t componentAsIndex(const uint8_t *p, int componentType) {
    switch (componentType) {
    case kUnsignedByte:
        return *p;
    case kUnsignedShort: {
        uint16_t c;
        std::memcpy(&c, p, 2);
        return c;
    }
    default: {
        uint32_t c;
        std::memcpy(&c, p, 4);
        return c;
    }
    }
}

// No bounds are checked: the view, its buffer and the offset must be known to be in range. The
// pointer is good only while the buffer's bytes are neither replaced nor freed.
const uint8_t *viewData(const Model &model, int viewIndex, uint64_t offset) {
    const BufferView &view = model.bufferViews[size_t(viewIndex)];
    return model.buffers[size_t(view.buffer)].data.data + view.byteOffset + offset;
}

namespace {

// The dense elements of view, a piece of them per core: convert(to, from)
// writes one element from its bytes. Elements without data are zero.
constexpr size_t kElementPiece = size_t(1) << 16;

template <typename T, typename Convert>
void readDense(const ElementView &view, size_t n, UnsetArray<T> &out, Convert convert) {
    out.resize(view.count * n);
    // Rounding up gives the remainder a piece of its own: 70000 elements make two pieces, 0 to
    // 65536 and 65536 to 70000, and no elements make none. Pieces write separate ranges of out, so
    // they need no lock.
    parallelFor((view.count + kElementPiece - 1) / kElementPiece, 0, [&](size_t piece) {
        const size_t begin = piece * kElementPiece, end = std::min(view.count, begin + kElementPiece);
        if (!view.data) {
            std::fill(out.begin() + std::ptrdiff_t(begin * n), out.begin() + std::ptrdiff_t(end * n), T(0));
            return;
        }
        // Packed elements of the output's own type are their bytes.
        if (view.stride == sizeof(T) * n && view.componentSize == sizeof(T) && convert.packed) {
            // Sizes alone would not be enough: kUnsignedInt is as wide as float but its bits are
            // not a float's, so convert.packed answers for the type. Interleaved elements, say
            // 12-byte vectors at stride 32, fail the stride test and go through the loop below.
            std::memcpy(out.data() + begin * n, view.data + begin * view.stride, (end - begin) * view.stride);
            return;
        }
        for (size_t i = begin; i < end; ++i)
            convert(out.data() + i * n, view.data + i * view.stride);
    });
}

struct FloatElement {
    const ElementView &view;
    size_t n;
    bool packed;
    void operator()(float *to, const uint8_t *from) const {
        for (size_t c = 0; c < n; ++c)
            to[c] = componentAsFloat(from + c * view.componentSize, view.componentType, view.normalized);
    }
};

struct IndexElement {
    const ElementView &view;
    bool packed;
    void operator()(uint32_t *to, const uint8_t *from) const {
        *to = componentAsIndex(from, view.componentType);
    }
};

} // namespace

void readFloats(const Model &model, int accessorIndex, UnsetArray<float> &out) {
    const ElementView view = elementView(model, accessorIndex);
    const size_t n = size_t(view.components);
    readDense(view, n, out, FloatElement{view, n, view.componentType == kFloat});
    // Sparse values go in last because readDense sizes out and writes every element. If an element
    // is listed twice, the later entry wins.
    applySparse(model, accessorIndex, view, [&](uint32_t element, const uint8_t *bytes) {
        for (size_t c = 0; c < n; ++c)
            out[element * n + c] =
                componentAsFloat(bytes + c * view.componentSize, view.componentType, view.normalized);
    });
}

void readIndices(const Model &model, int accessorIndex, UnsetArray<uint32_t> &out) {
    const ElementView view = elementView(model, accessorIndex);
    // One value per element is written whatever the accessor's type, so this suits SCALAR
    // accessors.
    readDense(view, 1, out, IndexElement{view, view.componentType == kUnsignedInt});
    applySparse(model, accessorIndex, view, [&](uint32_t element, const uint8_t *bytes) {
        out[element] = componentAsIndex(bytes, view.componentType);
    });
}

} // namespace tavo::gltf
