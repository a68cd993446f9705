// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp: each
// function that calls setjmp keeps only plain locals that are not changed
// after the setjmp, and everything with a destructor lives in its caller.
#include "images/codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "base/base.h"

namespace tavo::codec {

namespace {

constexpr int kMaxJpegScans = 1000; // progressive JPEGs need about ten

struct JpegErrors {
    jpeg_error_mgr manager; // first, so the library's err pointer is ours
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegFail(j_common_ptr cinfo) {
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpegErrorExit(j_common_ptr cinfo) {
    jpegFail(cinfo);
}

// A warning (level -1) about the image data fails the decode: the library
// would go on past corrupt, missing or cut-off scan data and fill what it
// could not read with grey. Warnings about metadata that the decoder does
// not use pass; trace messages (level 0 and up) are ignored.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:  // a JFIF revision newer than the library knows
    case JWRN_ADOBE_XFORM: // an unknown Adobe transform code: read as stored
    case JWRN_BOGUS_ICC:   // a broken ICC profile, which is not applied
        return;
    default:
        jpegFail(cinfo);
    }
}

// A hostile progressive file can hold thousands of tiny scans, each of which
// costs a pass over the whole image.
void jpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) {
        auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(errors->jump, 1);
    }
}

// A sequential Huffman-coded file spends at least two bits on every 8 x 8
// block of every component (a DC code and an end-of-block code), so a file
// smaller than that cannot hold the image that its header declares.
// Progressive and arithmetic-coded files can code a run of empty blocks in a
// few bits and have no such floor.
bool scanCanFit(const jpeg_decompress_struct &cinfo, size_t size, std::string &error) {
    if (cinfo.progressive_mode || cinfo.arith_code) return true;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    if (size >= blocks / 4) return true;
    error = "the file is too small for a " + std::to_string(cinfo.image_width) + " x " +
            std::to_string(cinfo.image_height) + " image: its " + std::to_string(size) +
            " bytes cannot hold the image data, which takes at least " + std::to_string(blocks / 4);
    return false;
}

struct JpegDecode {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

bool decodeJpegInto(JpegDecode &job, const uint8_t *data, size_t size, Image &out, bool headerOnly,
                    std::vector<uint8_t> &cmykRow, std::string &error) {
    jpeg_decompress_struct &cinfo = job.info;
    cinfo.err = jpeg_std_error(&job.errors.manager);
    job.errors.manager.error_exit = jpegErrorExit;
    job.errors.manager.emit_message = jpegEmitMessage;
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = job.errors.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxCodecMemory;
    job.progress.progress_monitor = jpegProgress;
    cinfo.progress = &job.progress;
    jpeg_mem_src(&cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height, error) || !scanCanFit(cinfo, size, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return takeHeaderSize(out, cinfo.image_width, cinfo.image_height, error);
    }
    if (!allocateImage(out, cinfo.image_width, cinfo.image_height, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (cmyk) {
        try {
            cmykRow.resize(static_cast<size_t>(cinfo.image_width) * 4);
        } catch (const std::bad_alloc &) {
            jpeg_destroy_decompress(&cinfo);
            error = "not enough memory for the image";
            return false;
        }
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_components != (cmyk ? 4 : 3)) {
        jpeg_destroy_decompress(&cinfo);
        error = "unexpected JPEG output layout";
        return false;
    }
    // Adobe's files store CMYK inverted (0 is full ink); others store it plain.
    bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t *dst = out.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
        JSAMPROW row = cmyk ? cmykRow.data() : dst;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (!cmyk) continue;
        for (int x = 0; x < out.width; ++x) {
            const uint8_t *p = cmykRow.data() + size_t(x) * 4;
            unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                unsigned ink = inverted ? p[c] : 255u - p[c];
                dst[x * 3 + c] = static_cast<uint8_t>(ink * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct JpegEncode {
    jpeg_compress_struct info;
    JpegErrors errors;
};

constexpr int kJpegQuality = 92;

// Encodes rows rows of width pixels into memory (a buffer of libjpeg's
// malloc, which the caller frees).
bool encodeJpegInto(JpegEncode &job, unsigned char **out, unsigned long *size, int width, int rows,
                    const uint8_t *rgb, bool showProgress, std::string &error) {
    jpeg_compress_struct &cinfo = job.info;
    cinfo.err = jpeg_std_error(&job.errors.manager);
    job.errors.manager.error_exit = jpegErrorExit;
    job.errors.manager.emit_message = [](j_common_ptr, int) {};
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        error = job.errors.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    // Full-resolution colour: templates are thin coloured lines, which
    // chroma subsampling would smear.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(rgb + static_cast<size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
        if (showProgress)
            if (Progress *progress = Progress::current()) progress->stepCoarse(long(cinfo.next_scanline));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// One band's encoding in memory.
struct JpegBand {
    unsigned char *bytes = nullptr;
    unsigned long size = 0;
    std::string error;
    bool ok = false;
    JpegBand() = default;
    JpegBand(const JpegBand &) = delete;
    JpegBand &operator=(const JpegBand &) = delete;
    ~JpegBand() { std::free(bytes); }
};

bool encodeBand(JpegBand &band, int width, int rows, const uint8_t *rgb, bool showProgress) {
    auto job = std::make_unique<JpegEncode>();
    std::memset(job.get(), 0, sizeof(JpegEncode));
    band.ok = encodeJpegInto(*job, &band.bytes, &band.size, width, rows, rgb, showProgress, band.error);
    return band.ok;
}

// Where a band's markers lie: the frame header's height, the start of the
// scan header and the start and end of the entropy-coded data (before EOI).
struct BandLayout {
    size_t heightAt = 0, scanAt = 0, dataAt = 0, dataEnd = 0;
};

bool layoutOf(const JpegBand &band, BandLayout &layout) {
    const unsigned char *p = band.bytes;
    const size_t n = band.size;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[n - 2] != 0xFF || p[n - 1] != 0xD9) return false;
    for (size_t at = 2; at + 4 <= n;) {
        if (p[at] != 0xFF) return false;
        const unsigned marker = p[at + 1];
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n) return false;
        if (marker == 0xC0) {
            if (length < 7) return false;
            layout.heightAt = at + 5;
        }
        if (marker == 0xDA) {
            layout.scanAt = at;
            layout.dataAt = at + 2 + length;
            layout.dataEnd = n - 2;
            return layout.heightAt != 0;
        }
        at += 2 + length;
    }
    return false;
}

// Bands of whole MCU rows (eight pixel rows: colour is not subsampled) of
// about a mebibyte, so that the file depends on the image alone; each band
// is a restart interval.
constexpr size_t kJpegBandBytes = size_t(1) << 20;
constexpr int kMcuSide = 8;

// A big image is encoded in bands on every core, each band as an image of
// its own, and the bands' data are joined as the restart intervals of one
// image: the file is what libjpeg itself writes with that restart interval,
// byte for byte. An image of one band is libjpeg's own file without
// restart markers.
bool encodeJpeg(FILE *file, int width, int height, const uint8_t *rgb, std::string &error) {
    const size_t mcusAcross = (size_t(width) + kMcuSide - 1) / kMcuSide;
    const size_t mcuRowBytes = size_t(width) * 3 * kMcuSide;
    const size_t mcuRows = (size_t(height) + kMcuSide - 1) / kMcuSide;
    const size_t bandMcuRows =
        std::clamp<size_t>(kJpegBandBytes / mcuRowBytes, 1, std::max<size_t>(1, 65535 / mcusAcross));
    const size_t bands = (mcuRows + bandMcuRows - 1) / bandMcuRows;
    // A failed write shows in the stream's error, which the caller reports.
    auto write = [file](const unsigned char *bytes, size_t size) {
        if (size > 0) std::fwrite(bytes, 1, size, file);
    };
    if (bands <= 1) {
        JpegBand whole;
        if (!encodeBand(whole, width, height, rgb, true)) {
            error = whole.error;
            return false;
        }
        write(whole.bytes, whole.size);
        return true;
    }
    const int bandRows = int(bandMcuRows) * kMcuSide;
    std::vector<JpegBand> encoded(bands);
    if (!encodeInPieces(
            bands, 0,
            [&](size_t b) {
                const int first = int(b) * bandRows;
                const int rows = std::min(bandRows, height - first);
                encodeBand(encoded[b], width, rows, rgb + size_t(first) * width * 3, false);
                return long(rows);
            },
            error))
        return false;
    std::vector<BandLayout> layouts(bands);
    for (size_t b = 0; b < bands; ++b) {
        if (!encoded[b].ok) {
            error = encoded[b].error;
            return false;
        }
        if (!layoutOf(encoded[b], layouts[b])) {
            error = "the JPEG encoder wrote an image that cannot be joined";
            return false;
        }
    }
    // The first band's headers with the whole height, the restart interval
    // before the scan header, then each band's data and a restart marker.
    std::vector<unsigned char> head(encoded[0].bytes, encoded[0].bytes + layouts[0].dataAt);
    head[layouts[0].heightAt] = uint8_t(height >> 8);
    head[layouts[0].heightAt + 1] = uint8_t(height);
    const unsigned interval = unsigned(bandMcuRows * mcusAcross);
    const unsigned char restart[6] = {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)};
    head.insert(head.begin() + long(layouts[0].scanAt), restart, restart + 6);
    write(head.data(), head.size());
    for (size_t b = 0; b < bands; ++b) {
        const BandLayout &l = layouts[b];
        write(encoded[b].bytes + l.dataAt, l.dataEnd - l.dataAt);
        const unsigned char marker[2] = {0xFF, uint8_t(b + 1 < bands ? 0xD0 + b % 8 : 0xD9)};
        write(marker, 2);
    }
    return true;
}

} // namespace

bool decodeJpeg(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    auto job = std::make_unique<JpegDecode>();
    std::memset(job.get(), 0, sizeof(JpegDecode));
    std::vector<uint8_t> cmykRow;
    return decodeJpegInto(*job, data, size, out, headerOnly, cmykRow, error);
}

bool saveJpeg(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error) {
    if (!sizeCanBeSaved(width, height, rgb, error)) return false;
    return saveThroughStream(path, error,
                             [&](FILE *file) { return encodeJpeg(file, width, height, rgb, error); });
}

} // namespace tavo::codec
