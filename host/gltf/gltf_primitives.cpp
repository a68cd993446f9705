// The meshes of a validated glTF scene as model meshes: each node's world
// transform, and each face primitive's triangles with welded points and the
// corners' texture coordinates.
#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "gltf/gltf_internal.h"

namespace tavo::gltf {

namespace {

using Matrix = std::array<double, 16>; // column-major, as glTF writes it

Matrix identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix multiply(const Matrix &a, const Matrix &b) {
    Matrix r{};
    for (size_t col = 0; col < 4; ++col)
        for (size_t row = 0; row < 4; ++row) {
            double s = 0;
            for (size_t k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    return r;
}

Matrix localMatrix(const Node &node) {
    if (!node.matrix.empty()) {
        Matrix m;
        for (size_t i = 0; i < 16; ++i)
            m[i] = node.matrix[i];
        return m;
    }
    double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < node.translation.size(); ++i)
        t[i] = node.translation[i];
    for (size_t i = 0; i < node.scale.size(); ++i)
        s[i] = node.scale[i];
    for (size_t i = 0; i < node.rotation.size(); ++i)
        q[i] = node.rotation[i];
    // Rotations should be unit quaternions; normalising forgives rounding in
    // the file, and a zero quaternion is read as no rotation.
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (n > 0 && std::isfinite(n)) {
        for (double &c : q)
            c /= n;
    } else {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
    }
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    // T * R * S, column-major: column c of R scaled by s[c].
    Matrix m{};
    for (size_t col = 0; col < 3; ++col)
        for (size_t row = 0; row < 3; ++row)
            m[col * 4 + row] = r[col * 3 + row] * s[col];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

class MeshBuilder {
  public:
    MeshBuilder(Conversion &c, ModelMesh &mesh, Progress &progress, size_t &done)
        : c_(c), mesh_(mesh), welder_(mesh), progress_(progress), done_(done) {}

    void addPrimitive(const Primitive &primitive, const Matrix &w) {
        auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) {
            ++c_.unpositioned;
            return;
        }
        if (!isFaceMode(primitive.mode)) {
            ++c_.skippedPrimitives;
            return;
        }
        UnsetArray<float> positions;
        readFloats(c_.model, position->second, positions);
        const size_t vertices = positions.size() / 3;
        UnsetArray<uint32_t> indices;
        if (primitive.indices >= 0) {
            readIndices(c_.model, primitive.indices, indices);
        } else {
            indices.resize(vertices);
            for (size_t i = 0; i < vertices; ++i)
                indices[i] = uint32_t(i);
        }
        UnsetArray<uint32_t> corners;
        triangles(primitive.mode, indices, corners);

        const std::vector<UvValues> sets = readUvSets(primitive);
        const size_t firstCorner = mesh_.polyVerts.size();
        const size_t firstStart = mesh_.polyStart.size();
        const std::vector<ModelUvSet *> targets = grow(primitive, corners.size(), sets);
        place(positions, vertices, w);
        weld(positions, vertices, corners, firstCorner);
        // The rest of each corner does not depend on the others.
        parallelPieces(corners.size(), kPiece, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c) {
                const size_t vertex = corners[c];
                const size_t corner = firstCorner + c;
                for (size_t s = 0; s < sets.size(); ++s) {
                    targets[s]->uv[corner * 2] = sets[s].second[vertex * 2];
                    targets[s]->uv[corner * 2 + 1] = sets[s].second[vertex * 2 + 1];
                    targets[s]->has[corner] = 1;
                }
                if (c % 3 == 2) mesh_.polyStart[firstStart + c / 3] = uint32_t(corner + 1);
            }
        });
    }

  private:
    static constexpr size_t kPiece = size_t(1) << 16;
    // One UV set of the result and its values per vertex of the primitive.
    using UvValues = std::pair<int, UnsetArray<float>>;

    // Texture coordinates of each set, through the transform of each UV set
    // that the material reads of it (as the file has them when it reads
    // none); then, since glTF's v runs down the image and the host's up, v
    // becomes 1 - v.
    std::vector<UvValues> readUvSets(const Primitive &primitive) {
        std::vector<UvValues> sets;
        static const std::vector<int> kNoSets;
        const std::vector<int> &materialSets =
            primitive.material >= 0 ? c_.materialSets[size_t(primitive.material)] : kNoSets;
        for (const auto &attribute : primitive.attributes) {
            const int texCoord = texCoordSet(attribute.first);
            if (texCoord < 0) continue;
            UnsetArray<float> uv;
            readFloats(c_.model, attribute.second, uv);
            std::vector<int> targets;
            for (int set : materialSets)
                if (c_.uvVariants[size_t(set)].texCoord == texCoord &&
                    std::find(targets.begin(), targets.end(), set) == targets.end())
                    targets.push_back(set);
            if (targets.empty()) targets.push_back(c_.uvSet(texCoord));
            for (int set : targets) {
                const UvTransform &m = c_.uvVariants[size_t(set)].transform;
                UnsetArray<float> shown(uv.size() / 2 * 2);
                const size_t pairs = uv.size() / 2;
                parallelPieces(pairs, kPiece, [&](size_t begin, size_t end) {
                    for (size_t k = begin; k < end; ++k) {
                        const double u = uv[2 * k], v = uv[2 * k + 1];
                        shown[2 * k] = float(m[0] * u + m[1] * v + m[2]);
                        shown[2 * k + 1] = 1.0f - float(m[3] * u + m[4] * v + m[5]);
                    }
                });
                sets.emplace_back(set, std::move(shown));
            }
        }
        return sets;
    }

    // Every array of the mesh sized once for the primitive's corners; the UV
    // sets it sets end up as long as the corners, as setCornerUv would make
    // them. Returns the mesh's UV set of each of sets.
    std::vector<ModelUvSet *> grow(const Primitive &primitive, size_t cornerCount,
                                   const std::vector<UvValues> &sets) {
        const size_t firstCorner = mesh_.polyVerts.size();
        const size_t cornerEnd = firstCorner + cornerCount;
        mesh_.polyVerts.resize(cornerEnd);
        const size_t starts = mesh_.polyStart.size() + cornerCount / 3;
        if (mesh_.polyStart.capacity() < starts)
            mesh_.polyStart.reserve(std::max(starts, 2 * mesh_.polyStart.capacity()));
        mesh_.polyStart.resize(starts);
        mesh_.polyMaterial.resize(mesh_.polyMaterial.size() + cornerCount / 3, primitive.material);
        std::vector<ModelUvSet *> targets;
        if (cornerCount == 0) return targets;
        for (const auto &set : sets)
            if (mesh_.uvSets.size() <= size_t(set.first)) mesh_.uvSets.resize(size_t(set.first) + 1);
        for (const auto &set : sets) {
            // The corners of earlier primitives have no value in the set;
            // this primitive's corners are all written after.
            ModelUvSet &out = mesh_.uvSets[size_t(set.first)];
            const size_t had = out.has.size();
            out.has.resize(cornerEnd);
            out.uv.resize(cornerEnd * 2);
            std::fill(out.has.begin() + std::ptrdiff_t(had), out.has.begin() + std::ptrdiff_t(firstCorner),
                      0);
            std::fill(out.uv.begin() + std::ptrdiff_t(2 * had),
                      out.uv.begin() + std::ptrdiff_t(2 * firstCorner), 0.0f);
            targets.push_back(&out);
        }
        return targets;
    }

    // The positions placed in the world, in place, on every core.
    static void place(UnsetArray<float> &positions, size_t vertices, const Matrix &w) {
        parallelPieces(vertices, kPiece, [&](size_t begin, size_t end) {
            for (size_t v = begin; v < end; ++v) {
                const double x = positions[v * 3], y = positions[v * 3 + 1], z = positions[v * 3 + 2];
                positions[v * 3] = float(w[0] * x + w[4] * y + w[8] * z + w[12]);
                positions[v * 3 + 1] = float(w[1] * x + w[5] * y + w[9] * z + w[13]);
                positions[v * 3 + 2] = float(w[2] * x + w[6] * y + w[10] * z + w[14]);
            }
        });
    }

    // The point of each corner. The first vertex of each one's position is
    // found on every core: the welder then sees each position of the
    // primitive once, at its first corner.
    void weld(const UnsetArray<float> &placed, size_t vertices, const UnsetArray<uint32_t> &corners,
              size_t firstCorner) {
        const UnsetArray<uint32_t> first = firstOfEachPosition(placed.data(), vertices);
        if (welder_.empty()) {
            // The first primitive of a mesh has all its positions new: they
            // are numbered without the welder's table.
            FirstUseNumbering numbering(vertices);
            numbering.begin(std::min(vertices, corners.size()));
            numbering.number(first.data(), corners.data(), corners.size(),
                             mesh_.polyVerts.data() + firstCorner);
            numbering.makePoints(placed.data(), mesh_.points);
            progress_.step(long(done_ += corners.size()));
            return;
        }
        constexpr uint32_t kNone = UINT32_MAX;
        std::vector<uint32_t> pointOf(vertices, kNone); // per first vertex
        for (size_t t = 0; t < corners.size(); t += 3) {
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t group = first[corners[t + k]];
                if (pointOf[group] == kNone) {
                    const float *p = &placed[size_t(group) * 3];
                    pointOf[group] = welder_.point(p[0], p[1], p[2]);
                }
                mesh_.polyVerts[firstCorner + t + k] = pointOf[group];
            }
            progress_.step(long(done_ += 3));
        }
    }

    Conversion &c_;
    ModelMesh &mesh_;
    PointWelder welder_;
    Progress &progress_;
    size_t &done_;
};

// The corners the meshes of the walk read, for the progress line.
long cornerTotal(const Model &model, const std::vector<Visit> &walk) {
    long total = 0;
    for (const Visit &visit : walk) {
        if (visit.mesh < 0) continue;
        for (const Primitive &primitive : model.meshes[size_t(visit.mesh)].primitives) {
            auto position = primitive.attributes.find("POSITION");
            if (primitive.indices >= 0)
                total += long(model.accessors[size_t(primitive.indices)].count);
            else if (position != primitive.attributes.end())
                total += long(model.accessors[size_t(position->second)].count);
        }
    }
    return total;
}

} // namespace

bool isFaceMode(int mode) {
    return mode == kTriangles || mode == kTriangleStrip || mode == kTriangleFan;
}

bool isLineMode(int mode) {
    return mode == kPoints || mode == kLines || mode == kLineLoop || mode == kLineStrip;
}

namespace {

// Calls add(a, b, c) for each triangle of the mode's corners, in order,
// without those that repeat a corner: they have no area, and strips use them
// to join their runs.
template <typename Add> void eachTriangle(int mode, const UnsetArray<uint32_t> &indices, Add add) {
    const size_t n = indices.size();
    auto take = [&add](uint32_t a, uint32_t b, uint32_t c) {
        if (a != b && b != c && a != c) add(a, b, c);
    };
    switch (mode) {
    case kTriangles:
        for (size_t i = 0; i + 2 < n; i += 3)
            take(indices[i], indices[i + 1], indices[i + 2]);
        break;
    case kTriangleStrip:
        // Every other triangle is turned over to keep one winding.
        for (size_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0)
                take(indices[i], indices[i + 1], indices[i + 2]);
            else
                take(indices[i + 1], indices[i], indices[i + 2]);
        }
        break;
    case kTriangleFan:
        for (size_t i = 1; i + 1 < n; ++i)
            take(indices[0], indices[i], indices[i + 1]);
        break;
    default:
        break;
    }
}

} // namespace

void triangles(int mode, const UnsetArray<uint32_t> &indices, UnsetArray<uint32_t> &out) {
    const size_t n = indices.size();
    // Sized for the most triangles the mode makes of n corners, then cut to
    // those it does make.
    out.resize(mode == kTriangles ? n / 3 * 3 : n >= 3 ? (n - 2) * 3 : 0);
    uint32_t *next = out.data();
    eachTriangle(mode, indices, [&next](uint32_t a, uint32_t b, uint32_t c) {
        next[0] = a;
        next[1] = b;
        next[2] = c;
        next += 3;
    });
    out.resize(size_t(next - out.data()));
}

size_t triangleCorners(int mode, const UnsetArray<uint32_t> &indices) {
    size_t corners = 0;
    eachTriangle(mode, indices, [&corners](uint32_t, uint32_t, uint32_t) { corners += 3; });
    return corners;
}

int texCoordSet(const std::string &attribute) {
    if (attribute.compare(0, 9, "TEXCOORD_") != 0 || attribute.size() == 9 || attribute.size() > 12)
        return -1;
    if (attribute.find_first_not_of("0123456789", 9) != std::string::npos) return -1;
    return std::stoi(attribute.substr(9));
}

void convertMeshes(Conversion &c, const std::vector<Visit> &walk) {
    Progress progress("reading model", cornerTotal(c.model, walk));
    size_t done = 0;
    std::vector<Matrix> world(walk.size());
    for (size_t v = 0; v < walk.size(); ++v) {
        const Visit &visit = walk[v];
        const Matrix parent = visit.parent < 0 ? identity() : world[size_t(visit.parent)];
        world[v] = visit.node == npos ? parent : multiply(parent, localMatrix(c.model.nodes[visit.node]));
        if (visit.mesh < 0) continue;
        const Mesh &source = c.model.meshes[size_t(visit.mesh)];
        ModelMesh mesh;
        if (visit.node != npos && !c.model.nodes[visit.node].name.empty())
            mesh.name = c.model.nodes[visit.node].name;
        else if (!source.name.empty())
            mesh.name = source.name;
        else
            mesh.name = "mesh" + std::to_string(c.out.meshes.size());
        MeshBuilder builder(c, mesh, progress, done);
        for (const Primitive &primitive : source.primitives)
            builder.addPrimitive(primitive, world[v]);
        if (!mesh.polyMaterial.empty()) c.out.meshes.push_back(std::move(mesh));
    }
}

} // namespace tavo::gltf
