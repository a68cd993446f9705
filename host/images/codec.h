// What the codec files share: the entry points that formats.cpp dispatches
// to, and the checks and save steps that every codec makes the same way.
//
// Every file may be hostile: sizes are checked against the limits of
// images.h before anything is allocated, the libraries' errors come back as
// messages instead of ending the process, and reads never pass the end of
// the data. Nothing here throws.
#pragma once

#include "images/images.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"

namespace tavo::codec {

constexpr long kMaxCodecMemory = 1L << 30; // working memory of one decode
constexpr size_t kMessageSize = 256;       // a library's error message
// The most that compressed bytes expand by when decoded, for the bounds that
// refuse a huge declared image in a tiny file before it is allocated.
constexpr uint64_t kRunLengthExpansion = 64; // two bytes for a run of 128
constexpr uint64_t kDeflateExpansion = 1032; // deflate's own limit

// Decoders of data whose signature says PNG, JPEG or TIFF; on failure false
// with error set. With headerOnly they read as far as the size, check it as
// a decode would before allocating, set out.width and out.height and leave
// out.rgb empty.
bool decodePng(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
bool decodeJpeg(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
bool decodeTiff(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
// The same for BMP ("BM"), PSD ("8BPS"), WebP ("RIFF" .. "WEBP"), OpenEXR
// (76 2f 31 01) and TGA, which has no signature (see looksLikeTga).
bool decodeBmp(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
bool decodePsd(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
bool decodeWebp(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
bool decodeExr(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
bool decodeTga(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);

// OpenEXR in a child process, tavo-decode beside the program (or the one
// that setDecoderChild names): a header-only read or a decode as
// decodeExr, which the child runs, under limits on its memory and time.
// A child that crashes, is stopped or answers with anything malformed
// gives false with error saying so; the parent reads nothing but the
// reply's checked header, message and pixels.
bool decodeExrInChild(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error);
void setDecoderChild(const std::string &program);

// The reply of tavo-decode on its standard output: this header, then
// messageLength bytes of the refusal when ok is 0, else (for a decode)
// width x height x 3 bytes of RGB.
inline constexpr char kChildReplyMagic[8] = {'T', 'A', 'V', 'O', 'D', 'E', 'C', '1'};
inline constexpr size_t kMaxChildMessage = 4096;
struct ChildReplyHeader {
    char magic[8];
    uint32_t ok, width, height, messageLength;
};
static_assert(sizeof(ChildReplyHeader) == 24, "the reply header has no padding");

// Whether data is taken for a TGA file: it ends in the TGA 2.0 footer, or
// its 18-byte header has a colour-map type, image type, pixel depth and
// descriptor that a TGA of a kind that is read has. Text and the other
// formats' signatures never pass.
bool looksLikeTga(const uint8_t *data, size_t size);

// Decodes a BMP, PSD or TGA whose header the caller has checked (its size
// allowed and its data within the file) through stb_image, into out as
// 8-bit RGB: grey spread, alpha dropped. mirrored flips each row left to
// right (a TGA stored from the right). False with error naming the format
// and stb_image's reason.
bool decodeThroughStb(const char *format, const uint8_t *data, size_t size, uint32_t width, uint32_t height,
                      bool mirrored, Image &out, std::string &error);

// The same for a file that stb_image is to read as these pieces of bytes
// one after another (a PSD with its header changed).
struct BytePiece {
    const uint8_t *data;
    size_t size;
};
bool decodeThroughStb(const char *format, const std::vector<BytePiece> &pieces, uint32_t width,
                      uint32_t height, Image &out, std::string &error);

// The savers of the list, as Saver::write describes them.
bool savePng(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error);
bool saveJpeg(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error);
bool saveTiff(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error);

// Writes width x height 8-bit RGB as a PNG to file, with transparent (when
// set) as its tRNS colour: the rows filtered and deflated in strips on up to
// threads threads (0: one per core; a small image takes one), the file the
// same whatever the number. False with error when the image has no pixels,
// memory runs out or the stream fails.
bool encodePngStrips(FILE *file, int width, int height, const uint8_t *rgb,
                     const std::optional<std::array<uint8_t, 3>> &transparent, unsigned threads,
                     std::string &error);

// False with error when a width x height image is empty or not allowed.
bool sizeAllowed(uint32_t width, uint32_t height, std::string &error);

// Sizes out to a black width x height image; false with error when the size
// is 0, not allowed or cannot be allocated.
bool allocateImage(Image &out, uint32_t width, uint32_t height, std::string &error);

// Sets out's size for a header-only read, after the checks of sizeAllowed.
bool takeHeaderSize(Image &out, uint32_t width, uint32_t height, std::string &error);

// False with error unless the image has pixels to save.
bool sizeCanBeSaved(int width, int height, const uint8_t *rgb, std::string &error);

// Runs piece(0) .. piece(count - 1) on up to threads threads (0: every core),
// each returning how many rows of the image it encoded; the calling thread
// shows the rows done so far as the progress. False, with error set, when
// memory runs out.
bool encodeInPieces(size_t count, unsigned threads, const std::function<long(size_t)> &piece,
                    std::string &error);

// Runs an encoder, bool encode(FILE *), that writes to a stdio stream over
// the temporary file of a replacement of path, and puts the file in place
// when both the encoder and the stream succeeded.
template <typename Encode>
bool saveThroughStream(const std::string &path, std::string &error, Encode encode) {
    FileReplacement temp;
    if (!temp.start(path, error)) return false;
    FILE *file = ::fdopen(temp.fd(), "wb");
    if (!file) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    temp.release(); // the stream owns it now
    bool encoded = encode(file);
    bool written = !std::ferror(file);
    if (std::fclose(file) != 0) written = false;
    if (!encoded) return false;
    if (!written) {
        error = std::string("cannot write: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return temp.commit(error);
}

} // namespace tavo::codec
