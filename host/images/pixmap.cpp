#include "images/images.h"

#include <algorithm>
#include <new>

#include "base/base.h"

namespace tavo {

namespace {
int sideLimit = kMaxImageSide;
long long pixelLimit = kMaxImagePixels;
} // namespace

void setImageLimits(int maxSide, long long maxPixels) {
    sideLimit = std::clamp(maxSide, 0, kMaxImageSide);
    pixelLimit = std::clamp(maxPixels, 0LL, kMaxImagePixels);
}

int maxImageSide() {
    return sideLimit;
}

long long maxImagePixels() {
    return pixelLimit;
}

bool imageSizeAllowed(long long width, long long height) {
    return width >= 0 && height >= 0 && width <= sideLimit && height <= sideLimit &&
           width * height <= pixelLimit;
}

std::unique_ptr<Pixmap> makePixmap(int width, int height) {
    if (!imageSizeAllowed(width, height)) return nullptr;
    // Called from module code through ImageUtility: an allocation failure is
    // an answer of null, never an exception.
    try {
        auto image = std::make_unique<Pixmap>();
        image->width = width;
        image->height = height;
        const size_t bytes = static_cast<size_t>(width) * height * 3;
        image->rgb.reserve(bytes);
        adviseLargePages(image->rgb.data(), bytes);
        image->rgb.resize(bytes);
        // Black, and the pages faulted in on every core rather than on the
        // one that then draws.
        parallelFill(image->rgb.data(), bytes, uint8_t(0));
        return image;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace tavo
