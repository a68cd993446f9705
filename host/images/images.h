// The images room: the host's image records and what reads, writes and
// resamples them. Every decoder and encoder goes through a maintained codec
// library (libpng, libjpeg-turbo, libtiff; for reading only, stb_image,
// libwebp and OpenEXR's Core library). Nothing here throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"

namespace tavo {

// An image of the scene (ImageList): decoded 8-bit RGB, or the encoded file
// waiting to be decoded when first used (its size already read from its
// header).
struct Image {
    std::string name; // the file's base name
    std::string path; // where it was read from ("" for an embedded image)
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;     // 8-bit RGB, row 0 at the top, width * height * 3; empty until decoded
    std::vector<uint8_t> encoded; // the file's bytes while the image waits to be decoded

    bool pending() const { return rgb.empty() && !encoded.empty(); }
    // The bytes that decoding the image takes.
    size_t decodedBytes() const { return size_t(width) * size_t(height) * 3; }
};

// The images that ImageUtility makes (PixmapID): 8-bit RGB buffers, row 0 at
// the top, three bytes per pixel.
// Limits on what the host makes or reads, so that a hostile size is refused
// before anything is allocated.
inline constexpr int kMaxImageSide = 65535;
inline constexpr long long kMaxImagePixels = 1LL << 28; // 768 MiB of RGB

struct Pixmap {
    int width = 0, height = 0;
    UnsetArray<uint8_t> rgb; // width * height * 3 bytes

    uint8_t *at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t *at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// The limits in force, at most the ones above: the command line's
// --max-image-side and --max-image-pixels lower them, so that a pipeline can
// bound what an untrusted scene makes the host allocate. Values beyond the
// built-in limits are taken as those limits.
void setImageLimits(int maxSide, long long maxPixels);
int maxImageSide();
long long maxImagePixels();

// Whether a width x height image is within the limits in force; 0 sides are
// allowed.
bool imageSizeAllowed(long long width, long long height);

// A new black image, or null when the size is negative, too large or cannot
// be allocated.
std::unique_ptr<Pixmap> makePixmap(int width, int height);

// Resamples src into a new width x height image with a separable
// Catmull-Rom cubic (B = 0, C = 1/2), widened by the scale factor when
// shrinking so that every source pixel contributes, and clamped at the edges.
// A resample to the source's own size copies every pixel unchanged. Null when
// the size is not allowed or the source has no pixels but the target has.
std::unique_ptr<Pixmap> resamplePixmap(const Pixmap &src, int width, int height);

// Decodes a PNG, JPEG, TIFF, BMP, PSD, WebP or OpenEXR held in memory
// (recognised by its signature), or a TGA (by its header, as it has no
// signature), into 8-bit RGB. Alpha is dropped, grey is spread to three
// channels, 16-bit samples are reduced to 8; OpenEXR's linear samples are
// clamped to [0, 1] and given the sRGB transfer function. A file of a format
// that is not read (GIF, DDS, KTX2, Radiance HDR and others) is refused with
// the format's name. On failure returns false and says why in error.
bool decodeImage(const uint8_t *data, size_t size, Image &out, std::string &error);

// Reads only the header of an image of one of those formats: sets
// out.width and out.height after the checks that decodeImage makes before
// allocating, and decodes nothing. False with error as decodeImage.
bool readImageHeader(const uint8_t *data, size_t size, Image &out, std::string &error);

// Reads and decodes an image file. Sets out.path, and out.name to the file's
// base name.
bool readImageFile(const std::string &path, Image &out, std::string &error);

// Reads an image file and its header, as readImageFile names it, keeping
// the file's bytes in out.encoded for decodePending.
bool openImageFile(const std::string &path, Image &out, std::string &error);

// Decodes a pending image's bytes into its pixels and lets the bytes go.
// False with error when the data is bad or not of the header's size; the
// image then has neither bytes nor pixels.
bool decodePending(Image &image, std::string &error);

// One saver of the host's list: its name "NAME (.ext)" and its encoder.
struct Saver {
    const char *name;
    // Writes width x height 8-bit RGB to path, as saveOptions() says; false
    // with error set on failure. Writes to a temporary file beside path and
    // renames it into place, so a failed save never leaves a half-written file.
    bool (*write)(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error);
    // Whether the format can hold SaveOptions::transparent; a saver that
    // cannot refuses to save while it is set.
    bool transparency;
};

// What every save of a command writes beside the pixels. Set by the command
// line before the first run; host thread only.
struct SaveOptions {
    // The colour that is written as transparent: PNG keeps every pixel as
    // drawn and names the colour in its tRNS chunk; TIFF adds an alpha
    // channel, 0 where a pixel is this colour and 255 elsewhere.
    std::optional<std::array<uint8_t, 3>> transparent;
};
void setSaveOptions(const SaveOptions &options);
const SaveOptions &saveOptions();

// The savers, "PNG (.png)" first.
const std::vector<Saver> &savers();

// Encodes width x height 8-bit RGB as a PNG held in memory, as the PNG saver
// encodes a file but without a transparent colour: for images the host
// sends instead of saving. False with error when the image has no pixels or
// memory runs out.
bool encodePng(int width, int height, const uint8_t *rgb, std::string &png, std::string &error);

} // namespace tavo
