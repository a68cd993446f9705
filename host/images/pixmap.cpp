#include "images/images.h"

#include <new>

namespace tavo {

bool imageSizeAllowed(long long width, long long height) {
    return width >= 0 && height >= 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

std::unique_ptr<Pixmap> makePixmap(int width, int height) {
    if (!imageSizeAllowed(width, height)) return nullptr;
    // Called from module code through ImageUtility: an allocation failure is
    // an answer of null, never an exception.
    try {
        auto image = std::make_unique<Pixmap>();
        image->width = width;
        image->height = height;
        image->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
        return image;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace tavo
