// What the pixel operations read of an image and keep of the one they
// reached last. Private to the services room: the image store keeps them,
// putPixel and fetchPixel (image_utility.cpp) read them.
//
// The module writes one image millions of times in a row, so the queue
// holds a copy of the last image's target, and a call that finds its image
// there skips the lookup. The queue is aimed anew whenever an image is made
// or destroyed (the targets may move).
//
// Its last few writes wait in it. An edge sample's position comes at the end
// of a long chain of arithmetic in the module, and a store to an address
// known that late holds back the loads after it (the return, the caller's
// reloads), so that each sample would wait for the one before. Such a
// putPixel therefore stores its pixel in the queue, at a place known early,
// and writes out the one that waited longest, whose position is known by
// then. A write to the pixel after the last one while nothing waits (a fill)
// goes straight to the pixels. Whatever reads an image, or ends one, writes
// out the queue first (settle).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "images/images.h"
#include "services/services.h"
#include "tavo.h"

namespace tavo::services {

inline constexpr uint32_t kQueuedWrites = 4;
// No pixel has these indices (an image has at most kMaxImagePixels).
inline constexpr uint32_t kNoPixel = UINT32_MAX;
inline constexpr uint32_t kMarkEach = UINT32_MAX - 1; // see PixelQueue::following
static_assert(kMaxImagePixels < kMarkEach);

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};

// Per image, what the pixel operations read and count.
struct PixelTarget {
    uint8_t *pixels = nullptr; // null once destroyed
    uint32_t width = 0, height = 0;
    long long writes = 0;
    // Its set pixels (services.h, ImageStore): while bits are not in use,
    // exactly those of [setFrom, setTo), which a fill row by row, forwards
    // or backwards, keeps one range; once in use, exactly the set bits,
    // which hold the range too. The bits come zeroed with the image, their
    // pages untouched until a write falls outside the range.
    uint32_t setFrom = 0, setTo = 0;
    bool bitsInUse = false;
    std::unique_ptr<uint64_t[], FreeDeleter> bits;
    long long initiallySet = 0; // the pixels set when it was made

    // Sets the pixels of [from, to).
    void markSet(uint32_t from, uint32_t to) noexcept;
    long long setPixels() const noexcept;
    bool allSet() const noexcept { return !bitsInUse && setFrom == 0 && setTo == width * height; }
    long long samples() const noexcept { return writes - (setPixels() - initiallySet); }
};

struct PixelQueue {
    PixmapID handle = nullptr;
    uint8_t *pixels = nullptr;
    uint32_t width = 0, height = 0;
    PixelTarget *target = nullptr;
    // The writes since the target's count was last brought up to date; write
    // n of them waits at place n % kQueuedWrites, where the next write finds
    // the oldest one.
    uint64_t pending = 0;
    // A write that waits: its pixel's index (kNoPixel for an empty place) and
    // its colour, the first two bytes in bits 0 to 15 as they lie in memory
    // and the third in bits 16 to 23.
    uint32_t queuedAt[kQueuedWrites] = {kNoPixel, kNoPixel, kNoPixel, kNoPixel};
    uint32_t queuedRgb[kQueuedWrites] = {};
    // A write to this pixel (the one after the last write's, as a fill makes
    // them, its position known early) goes straight to the pixels; the
    // pixels of [runStart, following) were written so and are not yet marked
    // set. Once a write has waited nothing may pass the queue until it is
    // written out and the target found again, and following is kNoPixel
    // when every pixel of the target is set (after a whole fill, or in a
    // resampled image), else kMarkEach: each write that waits marks its
    // pixel set as it comes.
    uint32_t following = 0;
    uint32_t runStart = 0;

    // Aims the queue at the target, nothing waiting.
    void aimAt(PixmapID image, PixelTarget &to) noexcept;
    // Writes out what waits, oldest first, so that a later write to the same
    // pixel stays the one that shows; brings the target's count and set
    // pixels up to date. Inline: the edge modes that change the pixel read
    // it once per sample.
    void settle() noexcept {
        const uint32_t next = uint32_t(pending % kQueuedWrites);
        for (uint32_t i = 0; i < kQueuedWrites; ++i) {
            const uint32_t place = (next + i) % kQueuedWrites;
            if (queuedAt[place] != kNoPixel) writeOut(queuedAt[place], queuedRgb[place]);
            queuedAt[place] = kNoPixel;
        }
        if (following < kMarkEach && following != runStart) [[unlikely]]
            markRun();
        if (target) target->writes += static_cast<long long>(pending);
        pending = 0;
    }
    // Settles, then aims at no image.
    void forget() noexcept;
    // The writes straight to the pixels end (a write is about to wait):
    // their run is marked set.
    void endRun() noexcept;
    // The run of writes straight to the pixels so far is marked set; it goes on.
    [[gnu::noinline]] void markRun() noexcept;
    // Under kMarkEach, a write that waits marks its pixel set.
    void markWaiting(uint32_t pixel) noexcept;

    // Writes out a waiting write.
    void writeOut(uint32_t pixel, uint32_t rgb) const noexcept {
        const uint16_t low = uint16_t(rgb);
        uint8_t *at = pixels + size_t(pixel) * 3;
        std::memcpy(at, &low, 2); // the first two bytes as they were read
        at[2] = uint8_t(rgb >> 16);
    }
};

// The queue of the current state's images; one aimed at no image while no
// state is set. Read by every pixel operation.
extern PixelQueue *currentQueue;
// Makes the queue of images current (null: no state), the old one settled.
void useQueueOf(ImageStore *images) noexcept;

} // namespace tavo::services
