// The checks that every codec makes the same way, and the parallel pieces of
// the encoders.
#include "images/codec.h"

#include <atomic>
#include <new>
#include <thread>

#include "base/base.h"

namespace tavo::codec {

// Gatekeeping for image sizes on the way in and out, plus the shared loop for encoding in
// parallel. Decoders pass the size a file claims through one check, which either only records it
// or also allocates the pixels; savers have their own check on signed sizes and the pixel pointer.
// Failures come back as false with a message in error.
bool sizeAllowed(uint32_t width, uint32_t height, std::string &error) {
    if (imageSizeAllowed(width, height) && width > 0 && height > 0) return true;
    error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " is not allowed";
    return false;
}

// Leaves out.rgb as the caller passed it; only the two dimensions change.
bool takeHeaderSize(Image &out, uint32_t width, uint32_t height, std::string &error) {
    if (!sizeAllowed(width, height, error)) return false;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return true;
}

bool allocateImage(Image &out, uint32_t width, uint32_t height, std::string &error) {
    if (!sizeAllowed(width, height, error)) return false;
    try {
        // The cast comes first so that the product is formed in size_t: 40000 x 40000 x 3 is
        // 4,800,000,000, which would wrap in 32 bits.
        out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the image";
        return false;
    }
    // Set only after the allocation succeeded, so a failure leaves the old dimensions.
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return true;
}

bool sizeCanBeSaved(int width, int height, const uint8_t *rgb, std::string &error) {
    if (width < 1 || height < 1 || !rgb) {
        error = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels cannot be saved; give a width and height of at least 1";
        return false;
    }
    return true;
}

bool encodeInPieces(size_t count, unsigned threads, const std::function<long(size_t)> &piece,
                    std::string &error) {
    // Atomic because pieces finishing on different threads add to it at once.
    std::atomic<long> rowsDone{0};
    const std::thread::id self = std::this_thread::get_id();
    try {
        parallelFor(count, threads, [&](size_t i) {
            rowsDone += piece(i);
            // Workers only add their rows; the calling thread reports the sum over all threads,
            // and only when one of its own pieces ends, so the last value shown can fall short of
            // the full height.
            if (std::this_thread::get_id() != self) return;
            if (Progress *progress = Progress::current()) progress->stepCoarse(rowsDone);
        });
    } catch (const std::bad_alloc &) {
        error = "there is not enough memory to encode the image";
        return false;
    }
    return true;
}

} // namespace tavo::codec
