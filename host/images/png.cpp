// PNG through libpng. libpng reports errors by longjmp: each function that
// calls setjmp keeps only plain locals that are not changed after the setjmp,
// and everything with a destructor lives in its caller.
#include "images/codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <png.h>

#include "base/base.h"

namespace tavo::codec {

namespace {

// Cuts a longer text to kMessageSize with its terminator; a null one becomes "error".
void copyMessage(char *to, const char *from) {
    std::snprintf(to, kMessageSize, "%s", from ? from : "error");
}

// The read position and the last error's text. It lives in decodePng's frame, so the message
// outlasts the jump out of libpng.
struct PngSource {
    const uint8_t *data;
    size_t size;
    size_t pos;
    char message[kMessageSize];
};

// libpng requires its error handler not to return. The text is copied first, since the setjmp
// branch in decodePngInto reads it from src.message after the jump.
void pngError(png_structp png, png_const_charp message) {
    copyMessage(static_cast<char *>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
    // Compares with what is left, so that no sum can overflow: with size 100 and pos 90, a count
    // of 20 exceeds 10 and fails. png_error does not return, so pos never passes size.
    if (count > src->size - src->pos) png_error(png, "the file is truncated");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

// Decodes into out, whose rows list the row starts once the size is known.
bool decodePngInto(PngSource &src, Image &out, bool headerOnly, std::vector<png_bytep> &rows,
                   std::string &error) {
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
    // Errors raised by the libpng calls below come back here, so the structs are freed in one
    // place.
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
    // Must follow the transformations above: it updates the row size that the check below reads.
    png_read_update_info(png, info);

    uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // The row starts set below are width * 3 bytes apart, so a 100-pixel row has to be exactly 300
    // bytes or libpng would write over its neighbour.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 3)
        png_error(png, "unexpected PNG row layout");
    if (headerOnly) {
        png_destroy_read_struct(&png, &info, nullptr);
        return takeHeaderSize(out, width, height, error);
    }
    if (!allocateImage(out, width, height, error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Caught here because the libpng structs are freed by hand and an exception passing through
    // would leak them.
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
    // Reads on to the end chunk, so a file cut off after its pixels still fails, with out already
    // filled.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool decodePng(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    PngSource src{data, size, 0, {}};
    std::vector<png_bytep> rows;
    return decodePngInto(src, out, headerOnly, rows, error);
}

bool savePng(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error) {
    if (!sizeCanBeSaved(width, height, rgb, error)) return false;
    // A thread count of 0 means every core. Strips depend on the image's size alone, so the count
    // does not alter the bytes.
    return saveThroughStream(path, error, [&](FILE *file) {
        return encodePngStrips(file, width, height, rgb, saveOptions().transparent, 0, error);
    });
}

} // namespace tavo::codec

namespace tavo {

bool encodePng(int width, int height, const uint8_t *rgb, std::string &png, std::string &error) {
    png.clear();
    if (!codec::sizeCanBeSaved(width, height, rgb, error)) return false;
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = ::open_memstream(&buffer, &size);
    if (!stream) {
        error = "there is not enough memory to encode the image";
        return false;
    }
    // One thread: the images sent are small, and the stream is this call's.
    const bool encoded = codec::encodePngStrips(stream, width, height, rgb, std::nullopt, 1, error);
    // The stream's buffer and size are final only once it is closed, so this comes before they are
    // read.
    const bool closed = std::fclose(stream) == 0;
    if (encoded && closed) png.assign(buffer, size);
    // The buffer belongs to the caller of open_memstream, whether or not encoding succeeded.
    std::free(buffer);
    // When encoding itself failed, its own message is kept.
    if (encoded && !closed) error = "there is not enough memory to encode the image";
    return encoded && closed;
}

} // namespace tavo
