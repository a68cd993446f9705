// Writes the benchmark models: a square grid on the unit square whose every
// cell is its own UV island (four texture coordinates per cell), as OBJ with
// one material library, or as GLB with one mesh and one texture; and a UDIM
// character as OBJ: ten such grids side by side, a tenth of the triangles
// each, the islands of the k-th in UV tile 1001 + k.
//
//   make_models obj TRIANGLES FILE     make_models glb TRIANGLES FILE
//   make_models udim TRIANGLES FILE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Cells of the grid side for at least that many triangles.
int sideFor(long triangles) {
    // Each cell gives two triangles, and rounding up keeps the count from falling short: 1000
    // triangles give sqrt(500) = 22.36, so 23 cells a side and 1058 triangles.
    return int(std::ceil(std::sqrt(double(triangles) / 2.0)));
}

// An island's corners: the cell shrunk to 90 % around its centre, so that
// neighbouring islands never share an edge.
void islandUv(int cells, int x, int y, float uv[4][2]) {
    const float size = 1.0f / float(cells);
    // Five percent comes off each side. With 10 cells the size is 0.1 and the inset 0.005, so the
    // first island runs from 0.005 to 0.095.
    const float inset = size * 0.05f;
    const float u0 = float(x) * size + inset, v0 = float(y) * size + inset;
    const float u1 = float(x + 1) * size - inset, v1 = float(y + 1) * size - inset;
    // The corners go round the cell in the same order as the positions in both writers, which pair
    // them by index.
    const float c[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    std::memcpy(uv, c, sizeof c);
}

// tiles grids of triangles / tiles triangles each, side by side in x, the
// k-th with its UVs in tile 1001 + k (1 for the plain grid).
int writeObj(long triangles, const char *path, int tiles = 1) {
    const int cells = sideFor(triangles / tiles);
    const int side = cells + 1;
    FILE *f = std::fopen(path, "wb");
    if (!f) return 1;
    std::string base = path;
    size_t slash = base.find_last_of('/');
    base = slash == std::string::npos ? base : base.substr(slash + 1);
    base = base.substr(0, base.find_last_of('.'));
    std::fprintf(f, "mtllib %s.mtl\no Grid\n", base.c_str());
    for (int k = 0; k < tiles; ++k)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                std::fprintf(f, "v %.6f 0 %.6f\n", double(x) / cells + 1.1 * k, double(y) / cells);
    for (int k = 0; k < tiles; ++k)
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x) {
                float uv[4][2];
                islandUv(cells, x, y, uv);
                for (auto &t : uv)
                    std::fprintf(f, "vt %.6f %.6f\n", double(t[0]) + k, double(t[1]));
            }
    std::fprintf(f, "usemtl Skin\n");
    for (int k = 0; k < tiles; ++k)
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x) {
                const long a = long(k) * side * side + long(y) * side + x + 1, b = a + 1, c = a + 1 + side,
                           d = a + side;
                const long t = ((long(k) * cells + y) * cells + x) * 4 + 1;
                std::fprintf(f, "f %ld/%ld %ld/%ld %ld/%ld\nf %ld/%ld %ld/%ld %ld/%ld\n", a, t, b, t + 1, c,
                             t + 2, a, t, c, t + 2, d, t + 3);
            }
    std::fclose(f);
    std::string mtl = std::string(path).substr(0, std::string(path).find_last_of('.')) + ".mtl";
    FILE *m = std::fopen(mtl.c_str(), "wb");
    if (!m) return 1;
    std::fprintf(m, "newmtl Skin\nmap_Kd skin.png\n");
    std::fclose(m);
    return 0;
}

// Appends the low byte first, as GLB requires whatever the machine's own order: 2 becomes the
// bytes 2, 0, 0, 0.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Unwelded corners as glTF exporters write them: four vertices per cell
// (position and UV), two triangles of 32-bit indices.
int writeGlb(long triangles, const char *path) {
    const int cells = sideFor(triangles);
    // The cast comes first so that the whole product is computed in size_t and not in int.
    const size_t verts = size_t(cells) * cells * 4, indices = size_t(cells) * cells * 6;
    std::vector<float> pos, uv;
    std::vector<uint32_t> idx;
    pos.reserve(verts * 3);
    uv.reserve(verts * 2);
    idx.reserve(indices);
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            float t[4][2];
            islandUv(cells, x, y, t);
            const float c[4][2] = {{float(x), float(y)},
                                   {float(x + 1), float(y)},
                                   {float(x + 1), float(y + 1)},
                                   {float(x), float(y + 1)}};
            // Taken before this cell's corners are appended, so it is the index of its first
            // vertex: the third cell gets base 8 and the indices 8, 9, 10, 8, 10, 11.
            const uint32_t base = uint32_t(pos.size() / 3);
            for (int k = 0; k < 4; ++k) {
                pos.insert(pos.end(), {c[k][0] / float(cells), 0.0f, c[k][1] / float(cells)});
                // glTF measures V from the top of the image and OBJ from the bottom; the flip
                // makes both models show the texture the same way up.
                uv.insert(uv.end(), {t[k][0], 1.0f - t[k][1]});
            }
            idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    // Floats and indices take four bytes each, so all three blocks are multiples of four and need
    // no padding between them or at the end.
    const size_t posBytes = pos.size() * 4, uvBytes = uv.size() * 4, idxBytes = idx.size() * 4;
    char json[2048];
    // The buffer has no uri, which in a GLB means the binary chunk. The arguments must follow the
    // order of the placeholders: total length, then positions, UVs and indices by offset and
    // length, then the three element counts.
    std::snprintf(json, sizeof json,
                  "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                  "\"nodes\":[{\"mesh\":0,\"name\":\"Grid\"}],"
                  "\"meshes\":[{\"name\":\"Grid\",\"primitives\":[{\"attributes\":{\"POSITION\":0,"
                  "\"TEXCOORD_0\":1},\"indices\":2,\"material\":0}]}],"
                  "\"materials\":[{\"name\":\"Skin\",\"pbrMetallicRoughness\":{\"baseColorTexture\":"
                  "{\"index\":0}}}],\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"skin.png\"}],"
                  "\"buffers\":[{\"byteLength\":%zu}],"
                  "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":%zu},"
                  "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
                  "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],"
                  "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\","
                  "\"min\":[0,0,0],\"max\":[1,0,1]},"
                  "{\"bufferView\":1,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC2\"},"
                  "{\"bufferView\":2,\"componentType\":5125,\"count\":%zu,\"type\":\"SCALAR\"}]}",
                  posBytes + uvBytes + idxBytes, posBytes, posBytes, uvBytes, posBytes + uvBytes, idxBytes,
                  verts, verts, indices);
    std::string text = json;
    // GLB chunks end on a four-byte boundary, and JSON is padded with spaces. This must precede
    // the header, whose lengths include the padding.
    while (text.size() % 4)
        text += ' ';
    const size_t binBytes = posBytes + uvBytes + idxBytes;
    std::vector<uint8_t> out;
    put32(out, 0x46546C67);
    put32(out, 2);
    // The total counts the 12-byte file header, an 8-byte header for each of the two chunks, and
    // both payloads. One cell has 48 + 32 + 24 = 104 binary bytes, so 900 bytes of JSON would make
    // 1032.
    put32(out, uint32_t(12 + 8 + text.size() + 8 + binBytes));
    put32(out, uint32_t(text.size()));
    put32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    put32(out, uint32_t(binBytes));
    put32(out, 0x004E4942);
    // The blocks follow in the order positions, UVs, indices, which the byte offsets in the JSON
    // assume.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pos.data());
    out.insert(out.end(), p, p + posBytes);
    p = reinterpret_cast<const uint8_t *>(uv.data());
    out.insert(out.end(), p, p + uvBytes);
    p = reinterpret_cast<const uint8_t *>(idx.data());
    out.insert(out.end(), p, p + idxBytes);
    FILE *f = std::fopen(path, "wb");
    if (!f) return 1;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that the file is closed even after a short write; its result also
    // reveals data that could not be flushed.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_models obj|glb|udim TRIANGLES FILE\n");
        return 2;
    }
    const long triangles = std::atol(argv[2]);
    if (std::strcmp(argv[1], "obj") == 0) return writeObj(triangles, argv[3]);
    if (std::strcmp(argv[1], "glb") == 0) return writeGlb(triangles, argv[3]);
    if (std::strcmp(argv[1], "udim") == 0) return writeObj(triangles, argv[3], 10);
    std::fprintf(stderr, "make_models: unknown kind %s\n", argv[1]);
    return 2;
}
