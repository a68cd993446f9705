// PNG (libpng), JPEG (libjpeg-turbo) and TIFF (libtiff) decoders and savers.
//
// Every file may be hostile: sizes are checked against the limits of
// images/pixmap.h before anything is allocated, the libraries' errors come
// back as messages instead of ending the process, and reads never pass the
// end of the data. libpng and libjpeg report errors by longjmp; each
// function that calls setjmp keeps only plain locals that are not changed
// after the setjmp, and everything with a destructor lives in its caller.
#include "images/images.h"
#include "base/base.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "files/files.h"

namespace tavo {

namespace {

constexpr size_t kMaxImageFileRead = size_t(1) << 30; // an image file a scene names
constexpr int kMaxJpegScans = 1000;                   // progressive JPEGs need about ten
constexpr long kMaxCodecMemory = 1L << 30;            // working memory of one decode
constexpr size_t kMessageSize = 256;

void copyMessage(char *to, const char *from) {
    std::snprintf(to, kMessageSize, "%s", from ? from : "error");
}

bool allocateImage(Image &out, uint32_t width, uint32_t height, std::string &error) {
    if (!imageSizeAllowed(width, height) || width == 0 || height == 0) {
        error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " is not allowed";
        return false;
    }
    try {
        out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the image";
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return true;
}

// ------------------------------------------------------------------ PNG

struct PngSource {
    const uint8_t *data;
    size_t size;
    size_t pos;
    char message[kMessageSize];
};

void pngError(png_structp png, png_const_charp message) {
    copyMessage(static_cast<char *>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "the file is truncated");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

// Decodes into out, whose rows list the row starts once the size is known.
bool decodePngInto(PngSource &src, Image &out, std::vector<png_bytep> &rows, std::string &error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src.message, pngError, pngWarning);
    if (!png) {
        error = "cannot start the PNG decoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "cannot start the PNG decoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = src.message;
        return false;
    }
    png_set_read_fn(png, &src, pngRead);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);

    // Palette, low-bit grey and transparency expand to 8-bit channels;
    // 16-bit samples scale down; alpha goes; grey spreads to RGB.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 3)
        png_error(png, "unexpected PNG row layout");
    if (!allocateImage(out, width, height, error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    try {
        rows.resize(height);
    } catch (const std::bad_alloc &) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "not enough memory for the image";
        return false;
    }
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = out.rgb.data() + static_cast<size_t>(y) * width * 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool decodePng(const uint8_t *data, size_t size, Image &out, std::string &error) {
    PngSource src{data, size, 0, {}};
    std::vector<png_bytep> rows;
    return decodePngInto(src, out, rows, error);
}

struct PngSink {
    FILE *file;
    char message[kMessageSize];
};

bool encodePngInto(PngSink &sink, int width, int height, const uint8_t *rgb, std::string &error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink.message, pngError, pngWarning);
    if (!png) {
        error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = sink.message;
        return false;
    }
    png_init_io(png, sink.file);
    // Templates are flat colour crossed by thin lines, or a copied texture
    // under them: choosing between the "sub" and "up" filters per row
    // compresses both as well as trying all five, in about 60% of the time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
        if (Progress *progress = Progress::current()) progress->stepCoarse(y + 1);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ----------------------------------------------------------------- JPEG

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

// Warnings are quiet, except that data ending early fails the decode: the
// library would otherwise fill the rest of the image with grey.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegFail(cinfo);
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

struct JpegDecode {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

bool decodeJpegInto(JpegDecode &job, const uint8_t *data, size_t size, Image &out,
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

bool decodeJpeg(const uint8_t *data, size_t size, Image &out, std::string &error) {
    auto job = std::make_unique<JpegDecode>();
    std::memset(job.get(), 0, sizeof(JpegDecode));
    std::vector<uint8_t> cmykRow;
    return decodeJpegInto(*job, data, size, out, cmykRow, error);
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

// ----------------------------------------------------------------- TIFF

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

bool decodeTiff(const uint8_t *data, size_t size, Image &out, std::string &error) {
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
    if (!allocateImage(out, width, height, error)) return false;
    std::vector<uint32_t> raster;
    try {
        raster.resize(static_cast<size_t>(width) * height);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the image";
        return false;
    }
    if (!TIFFReadRGBAImageOriented(tif.tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        error = message.empty() ? "the TIFF image data cannot be read" : message;
        return false;
    }
    for (size_t i = 0; i < raster.size(); ++i) {
        out.rgb[i * 3 + 0] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        out.rgb[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        out.rgb[i * 3 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return true;
}

// --------------------------------------------------------------- savers

// A file beside the target that becomes the target only when complete.
// The temporary file of the save in progress, as a plain zero-terminated
// copy that removeUnfinishedSave can use inside a signal handler; empty when
// no save is in progress. Saves run one at a time, on the host's thread.
char unfinishedSave[4096];

struct TempFile {
    std::string path;
    int fd = -1;
    bool renamed = false;
    ~TempFile() {
        unfinishedSave[0] = '\0';
        if (fd >= 0) ::close(fd);
        if (!renamed && !path.empty()) ::unlink(path.c_str());
    }
    void take(const std::string &name, int descriptor) {
        path = name;
        fd = descriptor;
        if (name.size() < sizeof unfinishedSave) std::memcpy(unfinishedSave, name.c_str(), name.size() + 1);
    }
};

// Where a save may put its file. The file is renamed into place, and a rename
// replaces whatever stands at the name, so only a missing name or a regular
// file may be replaced: renaming over /dev/null or a named pipe would put an
// image file in its place. A link to a regular file has that file replaced,
// so the link stays. mode is the replaced file's permissions, or -1 for a new
// file.
bool saveTarget(const std::string &target, std::string &path, int &mode, std::string &error) {
    path = target;
    mode = -1;
    struct stat link;
    if (::lstat(target.c_str(), &link) != 0) {
        if (errno == ENOENT) return true; // a new file; a missing folder is reported when it is created
        error = std::string("cannot look at the name: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        error = std::string("it is a link that leads nowhere (") + std::strerror(errno) +
                "); name a file instead";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "it is a folder; name a file in it instead";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "it is not a regular file (a device, pipe or socket); name a file instead";
        return false;
    }
    if (::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) {
        error = std::string("the file cannot be replaced: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(link.st_mode)) {
        char *real = ::realpath(target.c_str(), nullptr);
        if (!real) {
            error = std::string("cannot follow the link: ") + std::strerror(errno);
            return false;
        }
        path = real;
        std::free(real);
    }
    mode = static_cast<int>(st.st_mode & 0777); // the permission bits, never set-id ones
    return true;
}

// The temporary name holds at most this much of the target's name, so that
// a target name near the system's limit still leaves room for the suffix.
constexpr size_t kTempNameStem = 64;

// Opens a new temporary file beside the target, with the target's
// permissions when it replaces one (mode, as saveTarget gives it).
bool openTempBeside(const std::string &target, int mode, TempFile &temp, std::string &error) {
    size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "the name has no file part";
        return false;
    }
    static unsigned counter = 0;
    std::string stem = base.substr(0, kTempNameStem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path =
            dir + "." + stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.take(path, fd);
            if (mode >= 0) ::fchmod(fd, static_cast<mode_t>(mode));
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
}

// The temporary file for a save to target: checks what stands at the target,
// then opens the file beside the one that will be replaced. destination is
// where finishTemp renames it.
bool startSave(const std::string &target, TempFile &temp, std::string &destination, std::string &error) {
    int mode = -1;
    if (!saveTarget(target, destination, mode, error)) return false;
    return openTempBeside(destination, mode, temp, error);
}

bool finishTemp(TempFile &temp, const std::string &destination, std::string &error) {
    if (::rename(temp.path.c_str(), destination.c_str()) != 0) {
        error = std::string("cannot put the file in place: ") + std::strerror(errno);
        return false;
    }
    temp.renamed = true;
    unfinishedSave[0] = '\0';
    return true;
}

// Runs an encoder that writes to a stdio stream over the temporary file.
template <typename Encode>
bool saveThroughStream(const std::string &path, std::string &error, Encode encode) {
    TempFile temp;
    std::string destination;
    if (!startSave(path, temp, destination, error)) return false;
    FILE *file = ::fdopen(temp.fd, "wb");
    if (!file) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    temp.fd = -1; // the stream owns it now
    bool encoded = encode(file);
    bool written = !std::ferror(file);
    if (std::fclose(file) != 0) written = false;
    if (!encoded) return false;
    if (!written) {
        error = std::string("cannot write: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return finishTemp(temp, destination, error);
}

bool sizeCanBeSaved(int width, int height, const uint8_t *rgb, std::string &error) {
    if (width < 1 || height < 1 || !rgb) {
        error = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels cannot be saved; give a width and height of at least 1";
        return false;
    }
    return true;
}

bool savePng(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error) {
    if (!sizeCanBeSaved(width, height, rgb, error)) return false;
    return saveThroughStream(path, error, [&](FILE *file) {
        PngSink sink{file, {}};
        return encodePngInto(sink, width, height, rgb, error);
    });
}

bool saveJpeg(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error) {
    if (!sizeCanBeSaved(width, height, rgb, error)) return false;
    return saveThroughStream(path, error, [&](FILE *file) {
        auto job = std::make_unique<JpegEncode>();
        std::memset(job.get(), 0, sizeof(JpegEncode));
        return encodeJpegInto(*job, file, width, height, rgb, error);
    });
}

bool saveTiff(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error) {
    if (!sizeCanBeSaved(width, height, rgb, error)) return false;
    TempFile temp;
    std::string destination;
    if (!startSave(path, temp, destination, error)) return false;
    std::string message;
    TiffOptions options(&message);
    if (!options.options) {
        error = "cannot start the TIFF encoder";
        return false;
    }
    TIFF *tif = TIFFFdOpenExt(temp.fd, temp.path.c_str(), "w", options.options);
    if (!tif) {
        error = message.empty() ? "cannot start the TIFF encoder" : message;
        return false;
    }
    temp.fd = -1; // TIFFClose closes it
    TiffCloser closer{tif};
    uint16_t compression =
        TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        // The encoder may work in place on the row it is given.
        std::memcpy(row.data(), rgb + static_cast<size_t>(y) * width * 3, row.size());
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            error = message.empty() ? "cannot write the TIFF image" : message;
            return false;
        }
        if (Progress *progress = Progress::current()) progress->stepCoarse(y + 1);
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
    return finishTemp(temp, destination, error);
}

} // namespace

bool decodeImage(const uint8_t *data, size_t size, Image &out, std::string &error) {
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!data || size == 0) {
        error = "the file is empty";
        return false;
    }
    Image decoded;
    bool ok;
    if (size >= 8 && std::memcmp(data, pngSignature, 8) == 0)
        ok = decodePng(data, size, decoded, error);
    else if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        ok = decodeJpeg(data, size, decoded, error);
    else if (size >= 4 &&
             ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
              (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
        ok = decodeTiff(data, size, decoded, error);
    else {
        error = "not a PNG, JPEG or TIFF image";
        return false;
    }
    if (!ok) return false;
    out.width = decoded.width;
    out.height = decoded.height;
    out.rgb = std::move(decoded.rgb);
    return true;
}

bool readImageFile(const std::string &path, Image &out, std::string &error) {
    // The shared reader refuses folders, devices and pipes before reading,
    // and anything larger than the cap before allocating.
    std::vector<uint8_t> bytes;
    if (!readModelBytes(path, kMaxImageFileRead, bytes, error)) return false;
    if (!decodeImage(bytes.data(), bytes.size(), out, error)) return false;
    out.path = path;
    size_t slash = path.find_last_of('/');
    out.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

void removeUnfinishedSave() {
    if (unfinishedSave[0]) ::unlink(unfinishedSave);
}

const std::vector<Saver> &savers() {
    static const std::vector<Saver> list = {
        {"PNG (.png)", savePng},
        {"JPEG (.jpg)", saveJpeg},
        {"TIFF (.tif)", saveTiff},
    };
    return list;
}

} // namespace tavo
