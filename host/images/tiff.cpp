// TIFF through libtiff, read from memory and written to memory through
// client callbacks.
#include "images/codec.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <tiffio.h>
#include <zlib.h>

#include "base/base.h"

namespace tavo::codec {

namespace {

struct TiffSource {
    const uint8_t *data;
    toff_t size;
    toff_t pos;
};

tmsize_t tiffRead(thandle_t handle, void *buffer, tmsize_t count) {
    auto *src = static_cast<TiffSource *>(handle);
    if (count <= 0 || src->pos >= src->size) return 0;
    toff_t n = std::min<toff_t>(static_cast<toff_t>(count), src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t, void *, tmsize_t) {
    return -1;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto *src = static_cast<TiffSource *>(handle);
    toff_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->size : 0;
    // Offsets are unsigned; a seek before the start wraps and is refused.
    if (offset > ~base) return static_cast<toff_t>(-1);
    src->pos = base + offset;
    return src->pos;
}

int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffSource *>(handle)->size;
}
int tiffMap(thandle_t, void **, toff_t *) {
    return 0;
}
void tiffUnmap(thandle_t, void *, toff_t) {}

// The file being written, in memory: libtiff seeks back to write each
// directory's offset, which a pipe cannot do, so the whole file is made
// here and written out in one go.
struct TiffSink {
    std::vector<uint8_t> bytes;
    toff_t pos = 0;
};

tmsize_t sinkRead(thandle_t handle, void *buffer, tmsize_t count) {
    auto *sink = static_cast<TiffSink *>(handle);
    if (count <= 0 || sink->pos >= sink->bytes.size()) return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(count), sink->bytes.size() - sink->pos);
    std::memcpy(buffer, sink->bytes.data() + sink->pos, n);
    sink->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t sinkWrite(thandle_t handle, void *buffer, tmsize_t count) {
    auto *sink = static_cast<TiffSink *>(handle);
    if (count < 0) return -1;
    const auto n = static_cast<toff_t>(count);
    try {
        if (sink->pos + n > sink->bytes.size()) sink->bytes.resize(sink->pos + n);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (n > 0) std::memcpy(sink->bytes.data() + sink->pos, buffer, n);
    sink->pos += n;
    return count;
}

toff_t sinkSeek(thandle_t handle, toff_t offset, int whence) {
    auto *sink = static_cast<TiffSink *>(handle);
    const toff_t base = whence == SEEK_CUR ? sink->pos : whence == SEEK_END ? sink->bytes.size() : 0;
    if (offset > ~base) return static_cast<toff_t>(-1);
    // A seek past the end leaves a gap that the next write fills with zeros.
    sink->pos = base + offset;
    return sink->pos;
}

toff_t sinkSize(thandle_t handle) {
    return static_cast<TiffSink *>(handle)->bytes.size();
}

int tiffError(TIFF *, void *userData, const char *module, const char *format, va_list args) {
    char text[kMessageSize];
    std::vsnprintf(text, sizeof text, format, args);
    auto *message = static_cast<std::string *>(userData);
    if (message->empty())
        *message = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int tiffQuiet(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

struct TiffOptions {
    TIFFOpenOptions *options;
    explicit TiffOptions(std::string *message) : options(TIFFOpenOptionsAlloc()) {
        if (!options) return;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxCodecMemory);
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, message);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    }
    ~TiffOptions() {
        if (options) TIFFOpenOptionsFree(options);
    }
    TiffOptions(const TiffOptions &) = delete;
    TiffOptions &operator=(const TiffOptions &) = delete;
};

struct TiffCloser {
    TIFF *tif;
    ~TiffCloser() {
        if (tif) TIFFClose(tif);
    }
};

// The most that the decoded data of a strip or tile can exceed the bytes
// stored for it, by its compression; 0 where no bound is known.
uint64_t maxExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return kRunLengthExpansion;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return kDeflateExpansion;
    case COMPRESSION_LZW:
        return 4096; // a 12-bit code stands for at most 4096 bytes
    case COMPRESSION_OJPEG:
        return 0; // old JPEG files often give no byte counts at all
    default:
        // Fax, JPEG, ZSTD, LZMA and the rest: a blank fax row coded in a
        // bit, about 16384 to 1, is the most that real files reach.
        return uint64_t(1) << 16;
    }
}

// Whether every strip or tile that the header declares can come from the
// bytes the file holds for it: a tiny file that declares a huge image is
// refused before anything of its size is allocated.
bool dataFitsTheFile(TIFF *tif, uint32_t width, uint32_t height, toff_t fileSize, std::string &error) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const uint64_t expansion = maxExpansion(compression);
    if (expansion == 0) return true;
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint32_t rowsPerStrip = height;
    if (!tiled) TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    const uint64_t tileSize = tiled ? TIFFTileSize64(tif) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t decoded = tileSize;
        if (!tiled) {
            const uint32_t first = (i % stripsPerPlane) * rowsPerStrip;
            decoded = TIFFVStripSize64(tif, std::min(rowsPerStrip, height - first));
        }
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t declared = TIFFGetStrileByteCount(tif, i);
        const uint64_t stored = offset >= fileSize ? 0 : std::min<uint64_t>(declared, fileSize - offset);
        if (stored >= decoded / expansion + (decoded % expansion != 0)) continue;
        error = "the file is too small for a " + std::to_string(width) + " x " + std::to_string(height) +
                " image: " + (tiled ? "tile " : "strip ") + std::to_string(i) + " of " +
                std::to_string(count) + " has " + std::to_string(stored) + " bytes in it";
        return false;
    }
    return true;
}

// Rows decoded at a time: whole strips or rows of tiles, about a million
// pixels of them, so that the decoder's own buffer stays small beside the
// image.
uint32_t bandRows(TIFF *tif, uint32_t width, uint32_t height) {
    uint32_t unit = height;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    unit = std::clamp<uint32_t>(unit, 1, height);
    const uint64_t units = std::max<uint64_t>(1, (uint64_t(1) << 20) / (uint64_t(width) * unit));
    return static_cast<uint32_t>(std::min<uint64_t>(height, units * unit));
}

// Whether the file's rows run from the bottom of the image up: libtiff then
// turns each band it is asked for upright.
bool storedBottomUp(uint16_t orientation) {
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
           orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
}

struct TiffImage {
    TIFFRGBAImage image{};
    bool begun = false;
    ~TiffImage() {
        if (begun) TIFFRGBAImageEnd(&image);
    }
};

// Row y of the image as the file stores it: RGB, or RGBA with the
// transparent colour's alpha 0 and every other 255.
void storedRow(const uint8_t *rgb, int width, int y, const std::optional<std::array<uint8_t, 3>> &transparent,
               uint8_t *out) {
    const uint8_t *source = rgb + static_cast<size_t>(y) * width * 3;
    if (!transparent) {
        std::memcpy(out, source, static_cast<size_t>(width) * 3);
        return;
    }
    for (int x = 0; x < width; ++x) {
        const uint8_t *pixel = source + static_cast<size_t>(x) * 3;
        std::memcpy(out + static_cast<size_t>(x) * 4, pixel, 3);
        out[static_cast<size_t>(x) * 4 + 3] = std::memcmp(pixel, transparent->data(), 3) == 0 ? 0 : 255;
    }
}

// The strips of a Deflate TIFF, each compressed as Debian's libtiff
// compresses it from the rows that it is given one at a time: with the
// horizontal predictor, then a strip of one row (given whole) by libdeflate
// at level 7 (libtiff's level for zlib's default), a strip of more rows by
// zlib at its default level. Made on every core, written in order
// afterwards.
constexpr int kLibdeflateLevel = 7;

// One worker's compressors for the strips of its piece, each made when first
// needed.
class StripCompressor {
  public:
    StripCompressor() = default;
    ~StripCompressor() {
        if (libdeflate_) libdeflate_free_compressor(libdeflate_);
        if (zlibReady_) deflateEnd(&zlib_);
    }
    StripCompressor(const StripCompressor &) = delete;
    StripCompressor &operator=(const StripCompressor &) = delete;

    // A zlib stream of in, the strip's rows, in out; false when it fails.
    bool compress(const std::vector<uint8_t> &in, int rows, std::vector<uint8_t> &out) {
        if (rows == 1) {
            if (!libdeflate_ && !(libdeflate_ = libdeflate_alloc_compressor(kLibdeflateLevel))) return false;
            out.resize(libdeflate_zlib_compress_bound(libdeflate_, in.size()));
            const size_t written =
                libdeflate_zlib_compress(libdeflate_, in.data(), in.size(), out.data(), out.size());
            out.resize(written);
            return written > 0;
        }
        if (!zlibReady_ && !(zlibReady_ = deflateInit(&zlib_, Z_DEFAULT_COMPRESSION) == Z_OK)) return false;
        out.resize(deflateBound(&zlib_, uLong(in.size())));
        zlib_.next_in = const_cast<uint8_t *>(in.data());
        zlib_.avail_in = uInt(in.size());
        zlib_.next_out = out.data();
        zlib_.avail_out = uInt(out.size());
        const bool done = deflate(&zlib_, Z_FINISH) == Z_STREAM_END;
        out.resize(out.size() - zlib_.avail_out);
        deflateReset(&zlib_);
        return done;
    }

  private:
    libdeflate_compressor *libdeflate_ = nullptr;
    z_stream zlib_{};
    bool zlibReady_ = false;
};

bool writeDeflateStrips(TIFF *tif, int width, int height, const uint8_t *rgb, int samples,
                        uint32_t rowsPerStrip, std::string &error) {
    const std::optional<std::array<uint8_t, 3>> &transparent = saveOptions().transparent;
    const size_t rowBytes = static_cast<size_t>(width) * samples;
    const size_t strips = (static_cast<size_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    // Pieces of about a mebibyte of strips, so that each worker makes one
    // compressor for many small strips.
    const size_t stripsPerPiece =
        std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(1, rowBytes * rowsPerStrip));
    const size_t pieces = (strips + stripsPerPiece - 1) / stripsPerPiece;
    std::vector<std::vector<uint8_t>> encoded(strips);
    std::atomic<bool> failed{false};
    const bool enough = encodeInPieces(
        pieces, 0,
        [&](size_t piece) {
            StripCompressor compressor;
            std::vector<uint8_t> predicted;
            long rowsDone = 0;
            const size_t last = std::min(strips, (piece + 1) * stripsPerPiece);
            for (size_t s = piece * stripsPerPiece; s < last && !failed; ++s) {
                const int first = int(s * rowsPerStrip);
                const int rows = std::min<int>(int(rowsPerStrip), height - first);
                predicted.resize(rowBytes * size_t(rows));
                for (int r = 0; r < rows; ++r) {
                    uint8_t *row = predicted.data() + rowBytes * size_t(r);
                    storedRow(rgb, width, first + r, transparent, row);
                    // Each sample less the same sample of the pixel before.
                    for (size_t i = rowBytes; i-- > size_t(samples);)
                        row[i] = uint8_t(row[i] - row[i - size_t(samples)]);
                }
                if (!compressor.compress(predicted, rows, encoded[s])) failed = true;
                rowsDone += rows;
            }
            return rowsDone;
        },
        error);
    if (!enough) return false;
    if (failed) {
        error = "the TIFF encoder failed";
        return false;
    }
    for (size_t s = 0; s < strips; ++s)
        if (TIFFWriteRawStrip(tif, uint32_t(s), encoded[s].data(), tmsize_t(encoded[s].size())) < 0)
            return false;
    return true;
}

} // namespace

bool decodeTiff(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    std::string message;
    TiffOptions options(&message);
    if (!options.options) {
        error = "cannot start the TIFF decoder";
        return false;
    }
    TiffSource src{data, static_cast<toff_t>(size), 0};
    TiffCloser tif{TIFFClientOpenExt("image", "rm", &src, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                     tiffMap, tiffUnmap, options.options)};
    if (!tif.tif) {
        error = message.empty() ? "not a readable TIFF image" : message;
        return false;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.tif, TIFFTAG_IMAGELENGTH, &height);
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.tif, reason)) {
        error = reason;
        return false;
    }
    if (!sizeAllowed(width, height, error)) return false;
    if (!dataFitsTheFile(tif.tif, width, height, src.size, error)) return false;
    if (headerOnly) return takeHeaderSize(out, width, height, error);
    TiffImage image;
    if (!TIFFRGBAImageBegin(&image.image, tif.tif, 1, reason)) {
        error = reason;
        return false;
    }
    image.begun = true;
    image.image.req_orientation = ORIENTATION_TOPLEFT;
    const uint32_t band = bandRows(tif.tif, width, height);
    std::vector<uint32_t> raster;
    if (!allocateImage(out, width, height, error)) return false;
    try {
        raster.resize(static_cast<size_t>(width) * band);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the image";
        return false;
    }
    const bool bottomUp = storedBottomUp(image.image.orientation);
    for (uint32_t row = 0; row < height; row += band) {
        const uint32_t rows = std::min(band, height - row);
        image.image.row_offset = static_cast<int>(row);
        image.image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image.image, raster.data(), width, rows)) {
            error = message.empty() ? "the TIFF image data cannot be read" : message;
            return false;
        }
        // The band comes upright; a file stored bottom up holds its bands
        // from the bottom of the image.
        const uint32_t top = bottomUp ? height - row - rows : row;
        uint8_t *dst = out.rgb.data() + static_cast<size_t>(top) * width * 3;
        for (size_t i = 0; i < static_cast<size_t>(width) * rows; ++i) {
            dst[i * 3 + 0] = static_cast<uint8_t>(TIFFGetR(raster[i]));
            dst[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
            dst[i * 3 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
        }
    }
    return true;
}

namespace {

// The TIFF file of the image, made in sink: Deflate with the horizontal
// predictor where libtiff has it, libtiff's default strips, and a fourth,
// unassociated alpha sample for a transparent colour.
bool encodeTiff(TiffSink &sink, int width, int height, const uint8_t *rgb, std::string &error) {
    std::string message;
    TiffOptions options(&message);
    if (!options.options) {
        error = "cannot start the TIFF encoder";
        return false;
    }
    TIFF *tif = TIFFClientOpenExt("image", "w", &sink, sinkRead, sinkWrite, sinkSeek, tiffClose, sinkSize,
                                  tiffMap, tiffUnmap, options.options);
    if (!tif) {
        error = message.empty() ? "cannot start the TIFF encoder" : message;
        return false;
    }
    TiffCloser closer{tif};
    uint16_t compression =
        TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    // A transparent colour becomes an unassociated alpha channel: the colour
    // samples stay as drawn.
    const std::optional<std::array<uint8_t, 3>> &transparent = saveOptions().transparent;
    const int samples = transparent ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (transparent) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    const uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (compression == COMPRESSION_ADOBE_DEFLATE) {
        if (!writeDeflateStrips(tif, width, height, rgb, samples, rowsPerStrip, error)) {
            if (error.empty()) error = message.empty() ? "cannot write the TIFF image" : message;
            return false;
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(width) * samples);
        for (int y = 0; y < height; ++y) {
            // The encoder may work in place on the row it is given.
            storedRow(rgb, width, y, transparent, row.data());
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
                error = message.empty() ? "cannot write the TIFF image" : message;
                return false;
            }
            if (Progress *progress = Progress::current()) progress->stepCoarse(y + 1);
        }
    }
    if (!TIFFFlush(tif)) {
        error = message.empty() ? "cannot write the TIFF image" : message;
        return false;
    }
    closer.tif = nullptr;
    TIFFClose(tif);
    if (!message.empty()) {
        error = message;
        return false;
    }
    return true;
}

} // namespace

bool saveTiff(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error) {
    if (!sizeCanBeSaved(width, height, rgb, error)) return false;
    return saveThroughStream(path, error, [&](FILE *file) {
        TiffSink sink;
        if (!encodeTiff(sink, width, height, rgb, error)) return false;
        // A short write shows in the stream's error state.
        std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), file);
        return true;
    });
}

} // namespace tavo::codec
