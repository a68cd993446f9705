// The images room: the host's image records and what reads, writes and
// resamples them. Every decoder and encoder goes through a maintained codec
// library (libpng, libjpeg-turbo, libtiff). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavo {

// An image of the scene (ImageList): 8-bit RGB. A scene's readers read only
// its header (openImageFile, probeImage) and keep the encoded bytes; its
// pixels are decoded when first used (decodePixels), so a scene's images
// cost their files' sizes until a command reads their pixels.
struct Image {
    std::string name; // the file's base name
    std::string path; // where it was read from ("" for an embedded image)
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;     // 8-bit RGB, row 0 at the top, width * height * 3, once decoded
    std::vector<uint8_t> encoded; // the file's bytes until decoded; empty once rgb holds the pixels
    std::string problem;          // why decoding failed ("" when it has not), so it is tried once
};

// The images that ImageUtility makes (PixmapID): 8-bit RGB buffers, row 0 at
// the top, three bytes per pixel.
// Limits on what the host makes or reads, so that a hostile size is refused
// before anything is allocated.
inline constexpr int kMaxImageSide = 65535;
inline constexpr long long kMaxImagePixels = 1LL << 28; // 768 MiB of RGB

struct Pixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // width * height * 3 bytes

    uint8_t *at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t *at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// The decoded-image budget: the bytes of pixels (three a pixel) that all the
// images of one scene may take together once decoded. A scene's readers
// refuse an image beyond what is left of it before its pixels are allocated,
// so that a few small files declaring large images cannot take the memory
// of many. The command line's --image-budget sets it.
inline constexpr size_t kDefaultImageBudget = size_t(2) << 30; // 2 GiB
void setImageBudget(size_t bytes);
size_t imageBudget();

// While one lives, the decoders refuse an image of more than bytes bytes of
// pixels before allocating it, with an error that names the budget. The
// readers of a scene hold one, of what is left of the budget, around each
// decode. One at a time.
class DecodeAllowance {
  public:
    explicit DecodeAllowance(size_t bytes);
    ~DecodeAllowance();
    DecodeAllowance(const DecodeAllowance &) = delete;
    DecodeAllowance &operator=(const DecodeAllowance &) = delete;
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

// Decodes a PNG, JPEG or TIFF held in memory (recognised by its signature)
// into 8-bit RGB. Alpha is dropped, grey is spread to three channels, 16-bit
// samples are reduced to 8. On failure returns false and says why in error.
bool decodeImage(const uint8_t *data, size_t size, Image &out, std::string &error);

// Reads and decodes an image file. Sets out.path, and out.name to the file's
// base name.
bool readImageFile(const std::string &path, Image &out, std::string &error);

// Reads an image's header from data held in memory: its size, checked as
// decodeImage checks it (limits, decoded-image allowance, a TIFF's data
// against its size), without decoding or allocating its pixels. Keeps the
// bytes in out.encoded for decodePixels.
bool probeImage(std::vector<uint8_t> bytes, Image &out, std::string &error);
// Reads an image file and its header, as probeImage; sets out.path and
// out.name as readImageFile does.
bool openImageFile(const std::string &path, Image &out, std::string &error);
// Decodes the pixels of a probed image, once: true when they are there
// (already, or now). A failure is kept in image.problem and not retried;
// the encoded bytes go either way.
bool decodePixels(Image &image);

// One saver of the host's list: its name "NAME (.ext)" and its encoder.
struct Saver {
    const char *name;
    // Writes width x height 8-bit RGB to path; false with error set on failure.
    // Writes to a temporary file beside path and renames it into place, so a
    // failed save never leaves a half-written file.
    bool (*write)(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error);
};

// The savers, "PNG (.png)" first.
const std::vector<Saver> &savers();

} // namespace tavo
