// The image store: the images of ImageUtility, their pixel targets and the
// queue of the image written last (services/pixel_queue.h).
#include <algorithm>
#include <cstring>

#include "services/handle_index.h"
#include "services/pixel_queue.h"
#include "services/services.h"

namespace tavo::services {

namespace {

// Sets the bits of [from, to).
void setBits(uint64_t *bits, uint32_t from, uint32_t to) {
    for (uint32_t at = from; at < to;) {
        const uint32_t word = at / 64, first = at % 64;
        const uint32_t count = std::min<uint32_t>(64 - first, to - at);
        const uint64_t ones = count == 64 ? ~uint64_t(0) : ((uint64_t(1) << count) - 1) << first;
        bits[word] |= ones;
        at += count;
    }
}

size_t wordsFor(size_t pixels) {
    return std::max<size_t>(1, (pixels + 63) / 64);
}

PixelQueue noImages;

} // namespace

PixelQueue *currentQueue = &noImages;

void PixelTarget::markSet(uint32_t from, uint32_t to) noexcept {
    if (!bitsInUse) {
        if (setFrom == setTo) {
            setFrom = from;
            setTo = to;
            return;
        }
        if (from <= setTo && to >= setFrom) { // the range grows by what touches it
            setFrom = std::min(setFrom, from);
            setTo = std::max(setTo, to);
            return;
        }
        setBits(bits.get(), setFrom, setTo);
        bitsInUse = true;
    }
    setBits(bits.get(), from, to);
}

long long PixelTarget::setPixels() const noexcept {
    if (!bitsInUse) return static_cast<long long>(setTo - setFrom);
    long long set = 0;
    const size_t words = wordsFor(size_t(width) * height);
    for (size_t i = 0; i < words; ++i)
        set += __builtin_popcountll(bits[i]);
    return set;
}

void PixelQueue::aimAt(PixmapID image, PixelTarget &to) noexcept {
    handle = image;
    pixels = to.pixels;
    width = to.width;
    height = to.height;
    target = &to;
}

void PixelQueue::endRun() noexcept {
    if (following != runStart) markRun();
    following = target->allSet() ? kNoPixel : kMarkEach;
}

void PixelQueue::markRun() noexcept {
    target->markSet(runStart, following);
    runStart = following;
}

void PixelQueue::markWaiting(uint32_t pixel) noexcept {
    target->markSet(pixel, pixel + 1);
    if (target->allSet()) following = kNoPixel;
}

void PixelQueue::forget() noexcept {
    settle();
    *this = PixelQueue{};
}

void useQueueOf(ImageStore *images) noexcept {
    currentQueue->settle();
    currentQueue = images ? &images->queue() : &noImages;
}

} // namespace tavo::services

namespace tavo {

using services::PixelTarget;

// The most destroyed images kept for reuse: a composed run's copy of its
// background, the canvas resampled from it, and the image so far.
constexpr size_t kSpareImages = 2;

struct ImageStore::Stored {
    std::vector<std::unique_ptr<Pixmap>> pixmaps;
    std::vector<PixelTarget> targets; // as long as pixmaps
    services::PixelQueue queue;
    // The held image (hold): its handle, null for none, and where it goes.
    PixmapID held = nullptr;
    std::unique_ptr<Pixmap> *heldInto = nullptr;
    std::vector<std::unique_ptr<Pixmap>> spares; // reserved for kSpareImages + 1
};

ImageStore::ImageStore() : stored_(std::make_unique<Stored>()) {
    stored_->spares.reserve(kSpareImages + 1);
}

// What waits goes to pixels that still exist.
ImageStore::~ImageStore() {
    stored_->queue.settle();
}

PixmapID ImageStore::keep(std::unique_ptr<Pixmap> image, bool fromPicture) noexcept {
    if (!image) return nullptr;
    Stored &s = *stored_;
    s.queue.forget();
    const size_t pixels = size_t(image->width) * size_t(image->height);
    PixelTarget target;
    // calloc: a large block comes as untouched zero pages, paid for only
    // where a write falls outside the set range.
    target.bits.reset(static_cast<uint64_t *>(std::calloc(services::wordsFor(pixels), sizeof(uint64_t))));
    if (!target.bits) return nullptr;
    try {
        s.targets.reserve(s.pixmaps.size() + 1);
        s.pixmaps.push_back(std::move(image));
    } catch (...) {
        return nullptr;
    }
    Pixmap &kept = *s.pixmaps.back();
    target.pixels = kept.rgb.data();
    target.width = uint32_t(kept.width);
    target.height = uint32_t(kept.height);
    if (fromPicture) {
        target.setTo = uint32_t(pixels);
        target.initiallySet = static_cast<long long>(pixels);
    }
    s.targets.push_back(std::move(target)); // reserved: no throw
    return services::toHandle<PixmapID>(s.pixmaps.size() - 1);
}

void ImageStore::destroy(PixmapID handle) {
    Stored &s = *stored_;
    const size_t index = services::toIndex(handle);
    if (index >= s.pixmaps.size()) return;
    s.queue.forget();
    if (handle == s.held) {
        *s.heldInto = std::move(s.pixmaps[index]);
        s.held = nullptr;
    } else {
        recycle(std::move(s.pixmaps[index]));
    }
    s.targets[index] = PixelTarget{};
}

const Pixmap *ImageStore::find(PixmapID handle) {
    Stored &s = *stored_;
    s.queue.settle();
    const size_t index = services::toIndex(handle);
    return index < s.pixmaps.size() ? s.pixmaps[index].get() : nullptr;
}

long long ImageStore::samples(PixmapID handle) {
    Stored &s = *stored_;
    s.queue.settle();
    const size_t index = services::toIndex(handle);
    return index < s.targets.size() && s.targets[index].pixels ? s.targets[index].samples() : 0;
}

int ImageStore::live() const {
    int live = 0;
    for (const auto &pixmap : stored_->pixmaps)
        if (pixmap) ++live;
    return live;
}

PixelTarget *ImageStore::aim(PixmapID handle) {
    Stored &s = *stored_;
    const size_t index = services::toIndex(handle);
    if (index >= s.targets.size() || !s.targets[index].pixels) return nullptr;
    if (handle == s.held) releaseHeld();
    s.queue.forget();
    s.queue.aimAt(handle, s.targets[index]);
    return &s.targets[index];
}

services::PixelQueue &ImageStore::queue() {
    return stored_->queue;
}

void ImageStore::hold(PixmapID handle, std::unique_ptr<Pixmap> &into) noexcept {
    Stored &s = *stored_;
    // A hold for the same place replaces what the one before would give.
    if (s.heldInto != &into) releaseHeld();
    // Writes to the image now miss the queue and come through aim.
    s.queue.forget();
    s.held = handle;
    s.heldInto = &into;
    into.reset();
}

void ImageStore::releaseHeld() noexcept {
    Stored &s = *stored_;
    if (!s.held) return;
    const PixmapID handle = s.held;
    s.held = nullptr;
    const Pixmap *image = find(handle);
    if (!image) return;
    std::unique_ptr<Pixmap> copy = reuse(image->width, image->height);
    try {
        if (!copy)
            copy = std::make_unique<Pixmap>(*image);
        else
            std::memcpy(copy->rgb.data(), image->rgb.data(), image->rgb.size());
    } catch (...) { // module code may be on the stack
        copy.reset();
    }
    *s.heldInto = std::move(copy);
}

void ImageStore::dropHeld() noexcept {
    stored_->held = nullptr;
}

std::unique_ptr<Pixmap> ImageStore::reuse(int width, int height) noexcept {
    std::vector<std::unique_ptr<Pixmap>> &spares = stored_->spares;
    for (auto spare = spares.begin(); spare != spares.end(); ++spare)
        if ((*spare)->width == width && (*spare)->height == height) {
            std::unique_ptr<Pixmap> found = std::move(*spare);
            spares.erase(spare);
            return found;
        }
    return nullptr;
}

void ImageStore::recycle(std::unique_ptr<Pixmap> image) noexcept {
    if (!image || image->rgb.empty()) return;
    std::vector<std::unique_ptr<Pixmap>> &spares = stored_->spares;
    if (spares.size() == kSpareImages) spares.erase(spares.begin()); // the oldest goes
    spares.push_back(std::move(image));                              // reserved: no throw
}

} // namespace tavo
