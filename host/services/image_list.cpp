// "Tavo Image List 3": the scene's images, read-only.
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

static const Image *findImage(ImageID handle) {
    return elementOf(currentHost().scene.images, handle);
}

static const char *imageName(ImageID handle) {
    const Image *image = findImage(handle);
    return image ? image->name.c_str() : nullptr;
}

static void imageSize(ImageID handle, int *width, int *height) {
    const Image *image = findImage(handle);
    if (width) *width = image ? image->width : 0;
    if (height) *height = image ? image->height : 0;
}

// k / 255 for every byte k, as single-precision quotients.
struct ByteScale {
    float value[256];
    ByteScale() {
        for (int k = 0; k < 256; ++k)
            value[k] = static_cast<float>(k) / 255.0f;
    }
};
static const ByteScale byteScale;

// imageRgb for all but a pixel of a decoded image of the current state: no
// state, an unknown handle, an image still to be decoded, or a position
// outside the image (counted).
[[gnu::noinline]] static void imageRgbSlowly(ImageID handle, int x, int y, float rgb[3]) {
    const Image *image = findImage(handle);
    if (!image || !rgb) return;
    if (image->rgb.empty() && !(image = currentHost().scene.readyImage(int(toIndex(handle))))) return;
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) {
        ++currentHost().activation.outOfRangePixels;
        return;
    }
    const uint8_t *p = image->rgb.data() + (static_cast<size_t>(y) * image->width + x) * 3;
    rgb[0] = byteScale.value[p[0]];
    rgb[1] = byteScale.value[p[1]];
    rgb[2] = byteScale.value[p[2]];
}

// Called once per pixel of a Copy Image Map background: what it does
// without a call of its own, it does before any register must be saved.
static void imageRgb(ImageID handle, int x, int y, float rgb[3]) {
    const HostState *host = detail::currentHostState;
    const std::vector<Image> *images = host ? &host->scene.images : nullptr;
    const size_t index = toIndex(handle);
    const Image *image = images && index < images->size() ? &(*images)[index] : nullptr;
    // The unsigned comparisons also refuse negative positions.
    if (!image || image->rgb.empty() || uint32_t(x) >= uint32_t(image->width) ||
        uint32_t(y) >= uint32_t(image->height) || !rgb) [[unlikely]]
        return imageRgbSlowly(handle, x, y, rgb);
    const uint8_t *p = image->rgb.data() + (size_t(uint32_t(y)) * uint32_t(image->width) + uint32_t(x)) * 3;
    rgb[0] = byteScale.value[p[0]];
    rgb[1] = byteScale.value[p[1]];
    rgb[2] = byteScale.value[p[2]];
}

static const TavoImageList imageTable = {imageName, imageSize, imageRgb};

const TavoImageList *imageList() {
    return &imageTable;
}

} // namespace tavo::services
