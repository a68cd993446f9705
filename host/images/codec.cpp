// The checks that every codec makes the same way.
#include "images/codec.h"

#include <cstdint>
#include <new>

namespace tavo::codec {

bool probing = false;

namespace {

size_t budget = kDefaultImageBudget;
const size_t kNoAllowance = SIZE_MAX;
size_t allowance = kNoAllowance; // what the DecodeAllowance alive allows

// A size in the unit of --image-budget, or in bytes below one of them.
std::string mebibytes(size_t bytes) {
    if (bytes < (size_t(1) << 20)) return std::to_string(bytes) + " bytes";
    return std::to_string((bytes + (size_t(1) << 20) - 1) >> 20) + " MiB";
}

} // namespace

bool allocateImage(Image &out, uint32_t width, uint32_t height, std::string &error) {
    if (!imageSizeAllowed(width, height) || width == 0 || height == 0) {
        error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " is not allowed";
        return false;
    }
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    if (allowance != kNoAllowance && bytes > allowance) {
        error = "its " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                mebibytes(bytes) + ") would take the scene's images past their decoded-image budget of " +
                mebibytes(budget) + "; raise it with --image-budget";
        return false;
    }
    if (probing) {
        // The header is read and checked: the decoder stops here.
        out.width = static_cast<int>(width);
        out.height = static_cast<int>(height);
        error = kProbed;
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

bool sizeCanBeSaved(int width, int height, const uint8_t *rgb, std::string &error) {
    if (width < 1 || height < 1 || !rgb) {
        error = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels cannot be saved; give a width and height of at least 1";
        return false;
    }
    return true;
}

} // namespace tavo::codec

namespace tavo {

void setImageBudget(size_t bytes) {
    codec::budget = bytes;
}

size_t imageBudget() {
    return codec::budget;
}

DecodeAllowance::DecodeAllowance(size_t bytes) {
    codec::allowance = bytes;
}

DecodeAllowance::~DecodeAllowance() {
    codec::allowance = codec::kNoAllowance;
}

} // namespace tavo
