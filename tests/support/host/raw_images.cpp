/*
 * Reads PNG and TIFF files directly through libpng and libtiff, so tests can check the stored
 * format and sample bytes without the host's image reader in between. Both readers copy the header
 * fields and then pack the rows into one tightly filled buffer. Failures to open or decode become
 * std::runtime_error.
 */
#include "support/host/raw_images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <png.h>
#include <tiffio.h>

namespace tavo::testing {

namespace {

// Closes the file on every way out of readRawPng, including its throws.
struct FileCloser {
    FILE *file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Fills out from an open file; false when libpng gave up.
bool readPngInto(FILE *file, RawPng &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // libpng reports errors by jumping back here, so this must be set before the reading calls
    // below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // The identity transform leaves samples as stored: palette indices are not expanded and 16-bit
    // samples keep PNG's big-endian order.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    out.bitDepth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    png_color_16p colour = nullptr;
    // For RGB images tRNS holds one transparent colour; for other colour types, transparent is
    // left unset.
    if (png_get_tRNS(png, info, nullptr, nullptr, &colour) && colour && out.colorType == PNG_COLOR_TYPE_RGB)
        out.transparent = std::array<uint16_t, 3>{colour->red, colour->green, colour->blue};
    const size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // The rows belong to libpng and go away with the read struct, so they are copied first.
    out.samples.resize(rowBytes * size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.samples.data() + rowBytes * size_t(y), rows[y], rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

RawPng readRawPng(const std::string &path) {
    FileCloser file{std::fopen(path.c_str(), "rb")};
    if (!file.file) throw std::runtime_error("cannot open " + path);
    RawPng out;
    if (!readPngInto(file.file, out)) throw std::runtime_error("libpng cannot read " + path);
    return out;
}

RawTiff readRawTiff(const std::string &path) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open " + path);
    RawTiff out;
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, extraCount = 0;
    uint16_t *extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Supplies the TIFF default of 1 when the tag is absent.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // The array belongs to libtiff, so it is copied before TIFFClose.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra)
        out.extraSamples.assign(extra, extra + extraCount);
    out.width = int(width);
    out.height = int(height);
    out.samplesPerPixel = samples;
    out.bitsPerSample = bits;
    // Bytes per row: 10 pixels of three interleaved 16-bit samples take 60.
    const size_t rowBytes = size_t(TIFFScanlineSize(tif));
    out.samples.resize(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, out.samples.data() + rowBytes * y, y, 0) < 0) {
            // Nothing closes the handle automatically, so it is closed before the throw.
            TIFFClose(tif);
            throw std::runtime_error("libtiff cannot read row " + std::to_string(y) + " of " + path);
        }
    }
    TIFFClose(tif);
    return out;
}

} // namespace tavo::testing
