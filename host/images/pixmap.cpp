#include "images/images.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace tavo {

bool imageSizeAllowed(long long width, long long height) {
    return width >= 0 && height >= 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// A canvas of many megabytes is touched once by its fill: in 2 MiB pages
// the kernel faults it in a few hundred times instead of many thousand.
void adviseLargePages(void *data, size_t bytes) {
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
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
        image->rgb.assign(bytes, 0);
        return image;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace tavo
