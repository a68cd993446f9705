// The scene window's layer data: a layer's image as a thumbnail, its UV
// layout drawn over it, and the object's mesh for the 3D view. Everything is
// read from the scene as it stands; an image that waits to be decoded is
// decoded for the call alone, so the scene's own records and the count of
// its decode budget stay as they are.
#include "cli/scene_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/cli.h"
#include "images/images.h"
#include "tavo.h"

namespace tavo::cli {

namespace {

using json = nlohmann::ordered_json;

// The largest side an image of the page is drawn at, whatever it asks for.
constexpr int kMaxPageSide = 4096;

constexpr uint8_t kGrey = 128;
constexpr std::array<uint8_t, 3> kEdgeColor = {255, 0, 255};
constexpr uint32_t kMeshMagic = 0x504C4D31; // "PLM1"
constexpr uint32_t kMeshDecimated = 1;

PageData failure(int status, const std::string &message) {
    return {status, "application/json", jsonLine(json{{"error", message}})};
}

// The layer row a request names: the row of the path (the --list path, or
// the path below the object's row as --layer takes it), or the first layer
// row below it when the path names an object, surface or channel row; with
// no path, the object's first drawable layer (or its first layer). False
// with the refusal set when there is none.
bool chooseRow(const Scene &scene, int object, const std::string &path, LayerRow &chosen, PageData &refusal) {
    if (object < 0 || size_t(object) >= scene.items.size() ||
        scene.items[size_t(object)].type != ItemType::Object) {
        refusal = failure(404, "there is no object " + std::to_string(object) + " in the scene");
        return false;
    }
    const std::vector<LayerRow> rows = layerRows(scene, object);
    const LayerRow *named = path.empty() ? nullptr : rowOfPath(rows, path);
    // A path as --layer takes it may leave out the object's row.
    if (!path.empty() && !named) named = rowOfPath(rows, scene.items[size_t(object)].name + "/" + path);
    if (!path.empty() && !named) {
        refusal = failure(404, "the object has no row \"" + path + "\"");
        return false;
    }
    const std::string below = named ? named->path + "/" : std::string();
    const LayerRow *first = nullptr, *firstDrawable = nullptr;
    for (const LayerRow &row : rows) {
        if (row.depth != 3) continue;
        if (named && row.path != named->path && row.path.compare(0, below.size(), below) != 0) continue;
        if (!first) first = &row;
        if (!firstDrawable && row.canBeDrawn) firstDrawable = &row;
    }
    const LayerRow *found = firstDrawable ? firstDrawable : first;
    if (!found) {
        refusal = failure(404, "the object \"" + scene.items[size_t(object)].name + "\" has no image layer");
        return false;
    }
    chosen = *found;
    return true;
}

// The layer's image with its pixels, or null with the reason: one that waits
// to be decoded is decoded into held, within what the scene's image budget
// has left, so the scene is left as it is.
const Image *layerImage(const Scene &scene, const Layer &layer, Image &held, std::string &reason) {
    if (layer.image < 0 || size_t(layer.image) >= scene.images.size()) {
        reason = "the layer has no image";
        return nullptr;
    }
    const Image &image = scene.images[size_t(layer.image)];
    if (!image.rgb.empty()) return &image;
    if (!image.pending()) {
        reason = "the layer's image \"" + image.name + "\" cannot be read";
        return nullptr;
    }
    constexpr size_t mib = size_t(1) << 20;
    const size_t budget = scene.imageBudgetMiB > SIZE_MAX / mib ? SIZE_MAX : scene.imageBudgetMiB * mib;
    if (image.decodedBytes() > budget - std::min(budget, scene.decodedImageBytes)) {
        reason =
            "the layer's image \"" + image.name + "\" takes more than is left of the scene's image budget";
        return nullptr;
    }
    std::string error;
    if (!decodeImage(image.encoded.data(), image.encoded.size(), held, error) || held.width != image.width ||
        held.height != image.height) {
        reason = "the layer's image \"" + image.name + "\" cannot be decoded" +
                 (error.empty() ? "" : ": " + error);
        return nullptr;
    }
    return &held;
}

struct Canvas {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The size that fits width x height into side x side, aspect kept.
Canvas fittedCanvas(int width, int height, int side) {
    Canvas out;
    const double scale = double(side) / double(std::max(width, height));
    out.width = std::clamp(int(std::lround(width * scale)), 1, side);
    out.height = std::clamp(int(std::lround(height * scale)), 1, side);
    return out;
}

// For one axis of a box-filtered resample: the source pixels each target
// pixel covers, with the share of each (the shares of a target pixel add up
// to 1).
struct Taps {
    std::vector<size_t> start; // per target pixel, into source and weight; one more at the end
    std::vector<int> source;
    std::vector<float> weight;
};

Taps boxTaps(int from, int to) {
    Taps taps;
    const double step = double(from) / double(to);
    taps.start.push_back(0);
    for (int t = 0; t < to; ++t) {
        const double low = t * step, high = (t + 1) * step;
        const int first = std::min(int(low), from - 1);
        const int last = std::min(int(std::ceil(high)) - 1, from - 1);
        for (int s = first; s <= std::max(first, last); ++s) {
            const double cover = std::min(high, double(s + 1)) - std::max(low, double(s));
            taps.source.push_back(s);
            taps.weight.push_back(float(std::max(cover, 0.0) / step));
        }
        taps.start.push_back(taps.source.size());
    }
    return taps;
}

// The image box-filtered to the canvas's size (up or down).
void drawScaled(const Image &image, Canvas &canvas) {
    const Taps across = boxTaps(image.width, canvas.width), down = boxTaps(image.height, canvas.height);
    std::vector<float> rows(size_t(canvas.width) * size_t(image.height) * 3);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *in = image.rgb.data() + size_t(y) * size_t(image.width) * 3;
        float *out = rows.data() + size_t(y) * size_t(canvas.width) * 3;
        for (int x = 0; x < canvas.width; ++x)
            for (size_t k = across.start[size_t(x)]; k < across.start[size_t(x) + 1]; ++k)
                for (size_t c = 0; c < 3; ++c)
                    out[size_t(x) * 3 + c] += across.weight[k] * float(in[size_t(across.source[k]) * 3 + c]);
    }
    canvas.rgb.assign(size_t(canvas.width) * size_t(canvas.height) * 3, 0);
    const size_t rowFloats = size_t(canvas.width) * 3;
    std::vector<float> sum(rowFloats);
    for (int y = 0; y < canvas.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (size_t k = down.start[size_t(y)]; k < down.start[size_t(y) + 1]; ++k) {
            const float *in = rows.data() + size_t(down.source[k]) * rowFloats;
            for (size_t i = 0; i < rowFloats; ++i)
                sum[i] += down.weight[k] * in[i];
        }
        uint8_t *out = canvas.rgb.data() + size_t(y) * rowFloats;
        for (size_t i = 0; i < rowFloats; ++i)
            out[i] = uint8_t(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
}

PageData pngReply(const Canvas &canvas) {
    PageData reply;
    std::string error;
    if (!encodePng(canvas.width, canvas.height, canvas.rgb.data(), reply.body, error))
        return failure(500, "the image cannot be encoded: " + error);
    reply.contentType = "image/png";
    return reply;
}

int pageSide(int side) {
    return std::clamp(side, 1, kMaxPageSide);
}

// ------------------------------------------------------------ coordinates

// The texture coordinate of a polygon corner in the map: the corner's own
// value, else its point's. False when it has neither.
bool cornerUv(const Mesh &mesh, const VertexMap &map, uint32_t corner, float uv[2]) {
    const uint32_t point = mesh.polyVerts[corner];
    const float *value = nullptr;
    if (corner < map.cornerHas.size() && map.cornerHas[corner])
        value = &map.cornerUv[size_t(corner) * 2];
    else if (point < map.pointHas.size() && map.pointHas[point])
        value = &map.pointUv[size_t(point) * 2];
    if (!value) return false;
    uv[0] = value[0];
    uv[1] = value[1];
    return true;
}

// The layer's projection of a position, as the host's texture functions
// compute it: planar across the axis (Front, UV-mapped and unknown codes
// too), cylindrical and spherical around it, cubic planar across the
// polygon's own axis.
void projectToUv(const Layer &layer, int polygonAxis, const double position[3], double uv[2]) {
    double q[3];
    for (size_t k = 0; k < 3; ++k)
        q[k] = position[k] - layer.center[k];
    const int a = layer.axis >= 0 && layer.axis <= 2 ? layer.axis : 1;
    const int r = (a + 2) % 3, f = (a + 1) % 3;
    auto planar = [&](int axis) {
        static const int across[3][2] = {{1, 2}, {0, 2}, {0, 1}};
        const int i = across[axis][0], j = across[axis][1];
        uv[0] = q[i] / layer.size[size_t(i)] + 0.5;
        uv[1] = q[j] / layer.size[size_t(j)] + 0.5;
    };
    switch (layer.projection) {
    case TAVO_PROJ_CYLINDRICAL:
        uv[0] = 0.5 + std::atan2(q[r], q[f]) / (2 * M_PI);
        uv[1] = q[a] / layer.size[size_t(a)] + 0.5;
        break;
    case TAVO_PROJ_SPHERICAL:
        uv[0] = 0.5 + std::atan2(q[r], q[f]) / (2 * M_PI);
        uv[1] = 0.5 + std::atan2(q[a], std::sqrt(q[r] * q[r] + q[f] * q[f])) / M_PI;
        break;
    case TAVO_PROJ_CUBIC:
        planar(polygonAxis >= 0 && polygonAxis <= 2 ? polygonAxis : a);
        break;
    default:
        planar(a);
        break;
    }
}

std::array<float, 3> pointOf(const Mesh &mesh, uint32_t corner) {
    const uint32_t point = mesh.polyVerts[corner];
    return point < mesh.points.size() ? mesh.points[point] : std::array<float, 3>{0, 0, 0};
}

// The dominant axis of a polygon's normal, from its vertices 0, 1 and n - 1
// as the module takes it (ties and NaN to the later axis).
int polygonAxis(const Mesh &mesh, size_t polygon) {
    const uint32_t start = mesh.polyStart[polygon], end = mesh.polyStart[polygon + 1];
    if (end - start < 2) return 2;
    const std::array<float, 3> p0 = pointOf(mesh, start), p1 = pointOf(mesh, start + 1),
                               pl = pointOf(mesh, end - 1);
    const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float b[3] = {pl[0] - p1[0], pl[1] - p1[1], pl[2] - p1[2]};
    const float n[3] = {std::fabs(a[1] * b[2] - a[2] * b[1]), std::fabs(a[2] * b[0] - a[0] * b[2]),
                        std::fabs(a[0] * b[1] - a[1] * b[0])};
    if (n[0] > n[1]) return n[0] > n[2] ? 0 : 2;
    return n[1] > n[2] ? 1 : 2;
}

bool isFace(const Mesh &mesh, size_t polygon) {
    return mesh.polyType[polygon] == TAVO_ID_FACE && mesh.polyStart[polygon + 1] > mesh.polyStart[polygon];
}

// ---------------------------------------------------------------- preview

// Edge samples plotted on a preview canvas as the module plots them on a
// template: wrapped into the unit square, u across, v up.
class EdgePlotter {
  public:
    explicit EdgePlotter(Canvas &canvas) : canvas_(canvas) {}

    // Samples 0..steps of an edge whose ends lie du, dv apart, uvAt(t)
    // giving the sample at t in 0..1.
    template <typename UvAt> void edge(double du, double dv, const UvAt &uvAt) {
        const double uSpan = std::fabs(du * canvas_.width), vSpan = std::fabs(dv * canvas_.height);
        if (!std::isfinite(uSpan) || !std::isfinite(vSpan)) return;
        // An edge that wraps round the image many times is drawn with fewer
        // samples than the template's: it is a preview.
        const double most = 8.0 * (canvas_.width + canvas_.height);
        const long steps = long(std::min(std::trunc(uSpan) + std::trunc(vSpan), most));
        double uv[2];
        for (long i = 0; i <= steps; ++i) {
            uvAt(steps == 0 ? 0.0 : double(i) / double(steps), uv);
            plot(uv[0], uv[1]);
        }
    }

  private:
    Canvas &canvas_;

    static double wrapUnit(double t) { return (t > 1.0 || t < 0.0) ? t - std::floor(t) : t; }

    void plot(double u, double v) {
        if (!std::isfinite(u) || !std::isfinite(v)) return;
        const int x = int(double(canvas_.width - 1) * wrapUnit(u));
        const int y = canvas_.height - 1 - int(double(canvas_.height - 1) * wrapUnit(v));
        std::memcpy(&canvas_.rgb[(size_t(y) * size_t(canvas_.width) + size_t(x)) * 3], kEdgeColor.data(), 3);
    }
};

// The mesh's tag of the surface's polygons, or -1 when none has it.
int32_t surfaceTag(const Scene &scene, const Mesh &mesh, int surface) {
    const std::string &name = scene.surfaces[size_t(surface)].name;
    for (size_t t = 0; t < mesh.surfaceTags.size(); ++t)
        if (mesh.surfaceTags[t] == name) return int32_t(t);
    return -1;
}

void drawUvEdges(const Mesh &mesh, const VertexMap &map, int32_t tag, EdgePlotter &plotter) {
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        if (mesh.polySurface[p] != tag || !isFace(mesh, p)) continue;
        const uint32_t start = mesh.polyStart[p], end = mesh.polyStart[p + 1];
        for (uint32_t c = start; c < end; ++c) {
            float a[2], b[2];
            if (!cornerUv(mesh, map, c, a) || !cornerUv(mesh, map, c + 1 < end ? c + 1 : start, b)) continue;
            plotter.edge(double(b[0]) - a[0], double(b[1]) - a[1], [&](double t, double uv[2]) {
                uv[0] = a[0] + t * (double(b[0]) - a[0]);
                uv[1] = a[1] + t * (double(b[1]) - a[1]);
            });
        }
    }
}

// Edges stepped in 3D and projected sample by sample, their step count from
// their ends' coordinates, as the module traces a projected layer.
void drawProjectedEdges(const Mesh &mesh, const Layer &layer, int32_t tag, EdgePlotter &plotter) {
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        if (mesh.polySurface[p] != tag || !isFace(mesh, p)) continue;
        const int axis = polygonAxis(mesh, p);
        const uint32_t start = mesh.polyStart[p], end = mesh.polyStart[p + 1];
        for (uint32_t c = start; c < end; ++c) {
            const std::array<float, 3> a = pointOf(mesh, c), b = pointOf(mesh, c + 1 < end ? c + 1 : start);
            const double from[3] = {a[0], a[1], a[2]}, to[3] = {b[0], b[1], b[2]};
            double uvA[2], uvB[2];
            projectToUv(layer, axis, from, uvA);
            projectToUv(layer, axis, to, uvB);
            plotter.edge(uvB[0] - uvA[0], uvB[1] - uvA[1], [&](double t, double uv[2]) {
                const double at[3] = {from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]),
                                      from[2] + t * (to[2] - from[2])};
                projectToUv(layer, axis, at, uv);
            });
        }
    }
}

} // namespace

PageData layerThumbnail(const Scene &scene, int object, const std::string &layerPath, int maxSide) {
    LayerRow row;
    PageData refusal;
    if (!chooseRow(scene, object, layerPath, row, refusal)) return refusal;
    Image held;
    std::string reason;
    const Image *image = layerImage(scene, scene.layers[size_t(row.layer)], held, reason);
    if (!image) return failure(404, reason);
    Canvas canvas = fittedCanvas(image->width, image->height, pageSide(maxSide));
    drawScaled(*image, canvas);
    return pngReply(canvas);
}

PageData layerPreview(const Scene &scene, int object, const std::string &layerPath, int maxSide) {
    LayerRow row;
    PageData refusal;
    if (!chooseRow(scene, object, layerPath, row, refusal)) return refusal;
    const Layer &layer = scene.layers[size_t(row.layer)];
    const int side = pageSide(maxSide);
    Image held;
    std::string reason;
    Canvas canvas;
    if (const Image *image = layerImage(scene, layer, held, reason)) {
        canvas = fittedCanvas(image->width, image->height, side);
        drawScaled(*image, canvas);
    } else {
        canvas.width = canvas.height = side;
        canvas.rgb.assign(size_t(side) * size_t(side) * 3, kGrey);
    }
    const Mesh &mesh = scene.items[size_t(row.item)].mesh;
    const int32_t tag = surfaceTag(scene, mesh, row.surface);
    EdgePlotter plotter(canvas);
    if (tag >= 0 && layer.projection == TAVO_PROJ_UVMAP) {
        if (const VertexMap *map = mesh.findMap(layer.uvMap)) drawUvEdges(mesh, *map, tag, plotter);
    } else if (tag >= 0) {
        drawProjectedEdges(mesh, layer, tag, plotter);
    }
    return pngReply(canvas);
}

// ------------------------------------------------------------------- mesh

namespace {

// The vertices of a mesh for display: a point is one vertex for as long as
// its corners share a coordinate, and split where a corner's differs.
class DisplayVertices {
  public:
    explicit DisplayVertices(size_t points) : firstOfPoint_(points, kNone) {}

    uint32_t of(uint32_t point, const std::array<float, 3> &position, const float uv[2]) {
        uint32_t *link = &firstOfPoint_[point];
        while (*link != kNone) {
            const uint32_t v = *link;
            if (uv_[size_t(v) * 2] == uv[0] && uv_[size_t(v) * 2 + 1] == uv[1]) return v;
            link = &nextOfPoint_[v];
        }
        const auto v = uint32_t(nextOfPoint_.size());
        *link = v;
        nextOfPoint_.push_back(kNone);
        position_.insert(position_.end(), position.begin(), position.end());
        uv_.insert(uv_.end(), uv, uv + 2);
        return v;
    }

    size_t count() const { return nextOfPoint_.size(); }
    std::vector<float> &positions() { return position_; }
    std::vector<float> &uvs() { return uv_; }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> firstOfPoint_, nextOfPoint_;
    std::vector<float> position_, uv_;
};

// Where the mesh's coordinates come from: the layer's UV map, its
// projection, or nothing (all 0).
struct MeshCoordinates {
    const Layer *layer = nullptr;
    const VertexMap *map = nullptr;

    // The coordinate of a corner; axis: the polygon's, for a cubic layer.
    void at(const Mesh &mesh, int axis, uint32_t corner, float uv[2]) const {
        uv[0] = uv[1] = 0.0f;
        if (map) {
            cornerUv(mesh, *map, corner, uv);
        } else if (layer) {
            const std::array<float, 3> p = pointOf(mesh, corner);
            const double position[3] = {p[0], p[1], p[2]};
            double projected[2];
            projectToUv(*layer, axis, position, projected);
            uv[0] = float(projected[0]);
            uv[1] = float(projected[1]);
        }
    }
};

bool drawnAsTriangles(const Mesh &mesh, size_t polygon) {
    return isFace(mesh, polygon) && mesh.polyStart[polygon + 1] - mesh.polyStart[polygon] >= 3;
}

void appendWord(std::string &out, uint32_t word) {
    const char bytes[4] = {char(word & 0xff), char((word >> 8) & 0xff), char((word >> 16) & 0xff),
                           char(word >> 24)};
    out.append(bytes, 4);
}

void appendFloats(std::string &out, const std::vector<float> &values) {
    for (float value : values) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        appendWord(out, word);
    }
}

// The triangles kept of total when at most most are sent: spread evenly,
// exactly most of them.
bool kept(uint64_t triangle, uint64_t total, uint64_t most) {
    return total <= most || (triangle + 1) * most / total > triangle * most / total;
}

// The vertices that the triangles use, renumbered in order of first use:
// what a decimated mesh keeps of the whole one's.
void keepUsedVertices(DisplayVertices &vertices, std::vector<uint32_t> &indices) {
    std::vector<uint32_t> renumbered(vertices.count(), UINT32_MAX);
    std::vector<float> positions, uvs;
    const std::vector<float> &allPositions = vertices.positions(), &allUvs = vertices.uvs();
    for (uint32_t &index : indices) {
        uint32_t &to = renumbered[index];
        if (to == UINT32_MAX) {
            to = uint32_t(positions.size() / 3);
            const float *position = allPositions.data() + size_t(index) * 3;
            const float *uv = allUvs.data() + size_t(index) * 2;
            positions.insert(positions.end(), position, position + 3);
            uvs.insert(uvs.end(), uv, uv + 2);
        }
        index = to;
    }
    vertices.positions() = std::move(positions);
    vertices.uvs() = std::move(uvs);
}

// Where the mesh's coordinates come from: the layer's UV map when it reads
// one, else its projection; none (all 0) without a layer.
MeshCoordinates coordinatesOf(const Scene &scene, const Mesh &mesh, const LayerRow &row) {
    MeshCoordinates coordinates;
    if (row.layer < 0) return coordinates;
    const Layer &layer = scene.layers[size_t(row.layer)];
    if (layer.projection == TAVO_PROJ_UVMAP)
        coordinates.map = mesh.findMap(layer.uvMap);
    else
        coordinates.layer = &layer;
    return coordinates;
}

struct DisplayMesh {
    DisplayVertices vertices;
    std::vector<uint32_t> indices;
    bool decimated = false;
};

// The faces fanned into triangles, at most most of them.
void triangulate(const Mesh &mesh, const MeshCoordinates &coordinates, size_t most, DisplayMesh &out) {
    uint64_t total = 0;
    for (size_t p = 0; p < mesh.polygonCount(); ++p)
        if (drawnAsTriangles(mesh, p)) total += mesh.polyStart[p + 1] - mesh.polyStart[p] - 2;
    out.decimated = total > most;
    out.indices.reserve(size_t(std::min<uint64_t>(total, most)) * 3);
    const bool cubic = coordinates.layer && coordinates.layer->projection == TAVO_PROJ_CUBIC;
    uint64_t triangle = 0;
    std::vector<uint32_t> corners;
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        if (!drawnAsTriangles(mesh, p)) continue;
        const uint32_t start = mesh.polyStart[p], end = mesh.polyStart[p + 1];
        const int axis = cubic ? polygonAxis(mesh, p) : -1;
        corners.clear();
        for (uint32_t c = start; c < end; ++c) {
            const uint32_t point = mesh.polyVerts[c];
            if (point >= mesh.points.size()) break;
            float uv[2];
            coordinates.at(mesh, axis, c, uv);
            corners.push_back(out.vertices.of(point, mesh.points[point], uv));
        }
        // A polygon with a corner outside the points is left out whole.
        const bool whole = corners.size() == end - start;
        for (uint32_t k = 1; k + 1 < end - start; ++k, ++triangle)
            if (whole && kept(triangle, total, most))
                out.indices.insert(out.indices.end(), {corners[0], corners[k], corners[k + 1]});
    }
    if (out.decimated) keepUsedVertices(out.vertices, out.indices);
}

} // namespace

PageData layerMesh(const Scene &scene, int object, const std::string &layerPath, size_t maxTriangles) {
    if (object < 0 || size_t(object) >= scene.items.size() ||
        scene.items[size_t(object)].type != ItemType::Object)
        return failure(404, "there is no object " + std::to_string(object) + " in the scene");
    LayerRow row;
    PageData refusal;
    if ((!layerPath.empty() || !layerRows(scene, object).empty()) &&
        !chooseRow(scene, object, layerPath, row, refusal))
        return refusal;
    const Mesh &mesh = scene.items[size_t(object)].mesh;
    DisplayMesh display{DisplayVertices(mesh.points.size()), {}, false};
    triangulate(mesh, coordinatesOf(scene, mesh, row), maxTriangles, display);

    PageData reply;
    reply.contentType = "application/octet-stream";
    std::string &out = reply.body;
    const size_t vertexCount = display.vertices.positions().size() / 3;
    out.reserve(16 + vertexCount * 20 + display.indices.size() * 4);
    appendWord(out, kMeshMagic);
    appendWord(out, uint32_t(vertexCount));
    appendWord(out, uint32_t(display.indices.size() / 3));
    appendWord(out, display.decimated ? kMeshDecimated : 0);
    appendFloats(out, display.vertices.positions());
    appendFloats(out, display.vertices.uvs());
    for (uint32_t index : display.indices)
        appendWord(out, index);
    return reply;
}

} // namespace tavo::cli
