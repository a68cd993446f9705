// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp: each
// function that calls setjmp keeps only plain locals that are not changed
// after the setjmp, and everything with a destructor lives in its caller.
#include "images/codec.h"

#include <csetjmp>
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
            const uint8_t *p = cmykRow.data() + x * 4;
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

bool encodeJpegInto(JpegEncode &job, FILE *file, int width, int height, const uint8_t *rgb,
                    std::string &error) {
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
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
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
        if (Progress *progress = Progress::current()) progress->stepCoarse(long(cinfo.next_scanline));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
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
    return saveThroughStream(path, error, [&](FILE *file) {
        auto job = std::make_unique<JpegEncode>();
        std::memset(job.get(), 0, sizeof(JpegEncode));
        return encodeJpegInto(*job, file, width, height, rgb, error);
    });
}

} // namespace tavo::codec
