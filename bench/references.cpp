// The references that bench/compare measures tavo-host against, each on its
// own in a fresh process, printing "SECONDS PEAK_MIB [BYTES]":
//
//   bench_refs tinyobj FILE.obj            tinyobjloader's LoadObj of the file
//   bench_refs draw FILE W H OUT.png       a tight drawer: the scene read by the
//                                          host's reader (not timed), then the
//                                          background filled and every UV edge
//                                          drawn into one buffer with the
//                                          module's sampling rules; writes OUT
//                                          with libpng at level 6 (not timed)
//   bench_refs libpng FILE W H OUT.png     the same canvas, the libpng save timed
//   bench_refs libjpeg FILE W H OUT.jpg    the same canvas saved by libjpeg-turbo
//                                          with the host's JPEG settings, timed
//   bench_refs libtiff FILE W H OUT.tif    the same canvas saved by libtiff with
//                                          the host's TIFF settings, timed
//   bench_refs same A.png B.png            "identical" when both decode to the
//                                          same pixels, else "differ"
//   bench_refs texture OUT.png             a small texture for the models
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <tiffio.h>
// The reference reader: tinyobjloader's loader, compiled here alone (the host
// reads OBJ and MTL with readers of its own).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "images/images.h"
#include "models/models.h"
#include "scene/scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double peakMiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int loadWithTinyobj(const char *path) {
    const Clock::time_point start = Clock::now();
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    std::string folder = path;
    folder = folder.substr(0, folder.find_last_of('/') + 1);
    // The loader is compiled into the host's scene library, for its MTL parser.
    bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path, folder.c_str(), false);
    const double seconds = since(start);
    if (!ok) {
        std::fprintf(stderr, "tinyobjloader: %s\n", err.c_str());
        return 1;
    }
    std::printf("%.4f %.1f\n", seconds, peakMiB());
    return 0;
}

// The module's rules (single-precision steps, double-precision placement)
// in one loop over the scene's flat arrays. Compiled, like the module's
// sample loop, for SSE4.1 where the processor has it (floor and trunc in one
// instruction each).
#if defined(__x86_64__) && defined(__GNUC__)
#define TIGHT_CLONES __attribute__((target_clones("sse4.1", "default")))
#else
#define TIGHT_CLONES
#endif

struct TightDrawer {
    int width, height;
    std::vector<uint8_t> rgb;

    void plot(double u, double v) {
        if (!std::isfinite(u) || !std::isfinite(v)) return;
        auto wrap = [](double t) { return (t > 1.0 || t < 0.0) ? t - std::floor(t) : t; };
        const int32_t x = int32_t(std::trunc(double(width - 1) * wrap(u)));
        const int32_t y = int32_t(std::trunc(double(height - 1) * wrap(v)));
        uint8_t *p = &rgb[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 3];
        p[0] = p[1] = p[2] = 0;
    }

    TIGHT_CLONES void edge(const float a[2], const float b[2]) {
        const float du = b[0] - a[0], dv = b[1] - a[1];
        const float uSpan = du * float(width), vSpan = dv * float(height);
        const double us = double(uSpan), vs = double(vSpan);
        if (!std::isfinite(us) || !std::isfinite(vs)) return;
        const double uSteps = std::trunc(std::fabs(us)), vSteps = std::trunc(std::fabs(vs));
        if (uSteps > 2147483647.0 || vSteps > 2147483647.0 || uSteps + vSteps > 2147483647.0) return;
        const int32_t steps = int32_t(vSteps) + int32_t(uSteps);
        if (steps == 0) {
            plot(a[0], a[1]);
            return;
        }
        for (int64_t i = 0; i <= steps; ++i) {
            const float u = (float(i) * du) / float(steps) + a[0];
            const float v = (float(i) * dv) / float(steps) + a[1];
            plot(u, v);
        }
    }

    void draw(const tavo::Mesh &mesh, const tavo::VertexMap &map) {
        // In large pages, as the host's images are.
        const size_t bytes = size_t(width) * size_t(height) * 3;
        rgb.reserve(bytes);
        tavo::adviseLargePages(rgb.data(), bytes);
        rgb.assign(bytes, 255);
        for (size_t p = 0; p < mesh.polygonCount(); ++p) {
            const uint32_t first = mesh.polyStart[p], n = mesh.polyStart[p + 1] - first;
            auto value = [&](uint32_t k, float uv[2]) {
                const size_t corner = first + k;
                const uint32_t point = mesh.polyVerts[corner];
                if (map.cornerHas[corner]) {
                    uv[0] = map.cornerUv[corner * 2];
                    uv[1] = map.cornerUv[corner * 2 + 1];
                    return true;
                }
                if (!map.pointHas[point]) return false;
                uv[0] = map.pointUv[point * 2];
                uv[1] = map.pointUv[point * 2 + 1];
                return true;
            };
            float current[2] = {0.0f, 0.0f};
            bool hasCurrent = value(0, current);
            for (uint32_t i = 1; i <= n; ++i) {
                const float previous[2] = {current[0], current[1]};
                const bool hasPrevious = hasCurrent;
                hasCurrent = value(i % n, current);
                if (hasPrevious && hasCurrent) edge(previous, current);
            }
        }
    }
};

bool writeLibpng(const char *path, int width, int height, const uint8_t *rgb) {
    FILE *file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + size_t(y) * size_t(width) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// libjpeg-turbo's own writer as the host's saver sets it up: quality 92,
// colour not subsampled.
bool writeLibjpeg(const char *path, int width, int height, const uint8_t *rgb) {
    FILE *file = std::fopen(path, "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(rgb + size_t(cinfo.next_scanline) * size_t(width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

// libtiff's own writer as the host's saver sets it up: Deflate with the
// horizontal predictor, libtiff's strips, a row at a time.
bool writeLibtiff(const char *path, int width, int height, const uint8_t *rgb) {
    TIFF *tif = TIFFOpen(path, "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(size_t(width) * 3); // the encoder may change the row it is given
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        std::memcpy(row.data(), rgb + size_t(y) * row.size(), row.size());
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

long fileSize(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (!file) return -1;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fclose(file);
    return size;
}

enum class Saver { None, Libpng, Libjpeg, Libtiff };

// Draws the canvas, then saves it to out: with libpng at level 6 untimed, or
// with the saver given, timed.
int drawTight(const char *path, int width, int height, const char *out, Saver timed) {
    tavo::Scene scene;
    tavo::readModelFile(path, scene);
    const tavo::Mesh &mesh = scene.items.at(0).mesh;
    const tavo::VertexMap *map = mesh.findMap(scene.findVmapName("UVMap"));
    if (!map) {
        std::fprintf(stderr, "%s has no UV map\n", path);
        return 1;
    }
    TightDrawer drawer{width, height, {}};
    const Clock::time_point start = Clock::now();
    drawer.draw(mesh, *map);
    const double drawSeconds = since(start);
    const Clock::time_point saveStart = Clock::now();
    const uint8_t *rgb = drawer.rgb.data();
    const bool saved = timed == Saver::Libjpeg   ? writeLibjpeg(out, width, height, rgb)
                       : timed == Saver::Libtiff ? writeLibtiff(out, width, height, rgb)
                                                 : writeLibpng(out, width, height, rgb);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    const double saveSeconds = since(saveStart);
    std::printf("%.4f %.1f %ld\n", timed != Saver::None ? saveSeconds : drawSeconds, peakMiB(),
                fileSize(out));
    return 0;
}

int samePixels(const char *a, const char *b) {
    tavo::Image first, second;
    std::string error;
    if (!tavo::readImageFile(a, first, error) || !tavo::readImageFile(b, second, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const bool same = first.width == second.width && first.height == second.height && first.rgb == second.rgb;
    std::printf("%s\n", same ? "identical" : "differ");
    return 0;
}

int texture(const char *out) {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7);
    return writeLibpng(out, 64, 64, rgb.data()) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "tinyobj" && argc == 3) return loadWithTinyobj(argv[2]);
        const Saver saver = mode == "draw"      ? Saver::None
                            : mode == "libpng"  ? Saver::Libpng
                            : mode == "libjpeg" ? Saver::Libjpeg
                            : mode == "libtiff" ? Saver::Libtiff
                                                : Saver(-1);
        if (saver != Saver(-1) && argc == 6)
            return drawTight(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], saver);
        if (mode == "same" && argc == 4) return samePixels(argv[2], argv[3]);
        if (mode == "texture" && argc == 3) return texture(argv[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_refs: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see bench/references.cpp\n");
    return 2;
}
