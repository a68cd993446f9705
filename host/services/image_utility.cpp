// "Image Utility": the images the module makes (PixmapID), their pixels,
// resampling and saving through the savers. The pixel operations run once
// per pixel of a command: O(1), no allocation, and a position outside the
// image is ignored and counted in HostState::outOfRangePixels.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "images/images.h"
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo {

// The image that the pixel operations reached last, as a copy of its target:
// the module writes one image millions of times in a row, and a call that
// finds it here skips the lookup. Forgotten whenever an image is made or
// destroyed (the targets may move) and whenever a state is set or ends.
//
// Its last few writes wait in a queue. An edge sample's position comes at the
// end of a long chain of arithmetic in the module, and a store to an address
// known that late holds back the loads after it (the return, the caller's
// reloads), so that each sample would wait for the one before. Such a
// putPixel therefore stores its pixel in the queue, at a place known early,
// and writes out the one that waited longest, whose position is known by
// then. A write to the pixel after the last one while nothing waits (a fill)
// goes straight to the pixels. Whatever reads an image, or ends one, writes
// out the queue first (settlePixels).
namespace {
constexpr uint32_t kQueuedWrites = 4;
// No pixel has this index (an image has at most kMaxImagePixels).
constexpr uint32_t kNoPixel = UINT32_MAX;
static_assert(kMaxImagePixels < kNoPixel);

struct LastTarget {
    PixmapID handle = nullptr;
    uint8_t *pixels = nullptr;
    uint32_t width = 0, height = 0;
    long long *writes = nullptr; // the target's count, which pending is added to
    // The writes since the target's count was last brought up to date; write
    // n of them waits at place n % kQueuedWrites, where the next write finds
    // the oldest one.
    uint64_t pending = 0;
    // A write that waits: the pixel's first byte (null for an empty place)
    // and its colour, the first two bytes in bits 0 to 15 as they lie in
    // memory and the third in bits 16 to 23.
    uint8_t *queuedAt[kQueuedWrites] = {};
    uint32_t queuedRgb[kQueuedWrites] = {};
    // A write to this pixel (the one after the last write's, as a fill makes
    // them, its position known early) goes straight to the pixels. kNoPixel
    // once a write has waited: nothing may pass the queue until it is written
    // out and the target found again.
    uint32_t following = 0;
};
LastTarget lastTarget;

inline void storeRgb(uint8_t *at, uint32_t rgb) {
    const uint16_t low = uint16_t(rgb);
    std::memcpy(at, &low, 2); // the first two bytes as they were read
    at[2] = uint8_t(rgb >> 16);
}

// Writes out what waits, oldest first, so that a later write to the same
// pixel stays the one that shows.
void settlePixels() {
    LastTarget &last = lastTarget;
    const uint32_t next = uint32_t(last.pending % kQueuedWrites);
    for (uint32_t i = 0; i < kQueuedWrites; ++i) {
        const uint32_t place = (next + i) % kQueuedWrites;
        if (last.queuedAt[place]) storeRgb(last.queuedAt[place], last.queuedRgb[place]);
        last.queuedAt[place] = nullptr;
    }
    if (last.writes) *last.writes += static_cast<long long>(last.pending);
    last.pending = 0;
}
} // namespace

void detail::forgetLastPixelTarget() {
    settlePixels();
    lastTarget = {};
}

} // namespace tavo

namespace tavo::services {

// The target of handle in state, kept as the last one; null for an unknown or
// destroyed image.
static HostState::PixelTarget *findTarget(HostState &state, PixmapID handle) {
    const size_t index = toIndex(handle);
    if (index >= state.pixelTargets.size()) return nullptr;
    HostState::PixelTarget &target = state.pixelTargets[index];
    if (!target.pixels) return nullptr;
    detail::forgetLastPixelTarget();
    lastTarget.handle = handle;
    lastTarget.pixels = target.pixels;
    lastTarget.width = target.width;
    lastTarget.height = target.height;
    lastTarget.writes = &target.writes;
    return &target;
}

static Pixmap *findPixmap(HostState &host, PixmapID handle) {
    size_t index = toIndex(handle);
    return index < host.pixmaps.size() ? host.pixmaps[index].get() : nullptr;
}

// Takes a new image into the store; fill is the number of its first writes
// that fill it rather than draw. Module code is on the stack: failure is a
// null handle, never an exception.
static PixmapID keep(std::unique_ptr<Pixmap> image, long long fill) {
    if (!image) return nullptr;
    HostState &host = currentHost();
    detail::forgetLastPixelTarget();
    try {
        host.pixelTargets.reserve(host.pixmaps.size() + 1);
        host.pixmaps.push_back(std::move(image));
    } catch (...) {
        return nullptr;
    }
    Pixmap &kept = *host.pixmaps.back();
    host.pixelTargets.push_back(
        {kept.rgb.data(), uint32_t(kept.width), uint32_t(kept.height), 0, fill}); // reserved: no throw
    return toHandle<PixmapID>(host.pixmaps.size() - 1);
}

// Sides of 0 are allowed in the image records (an image file may decode to
// nothing), but the host makes no such image: there is nothing to draw in it.
static bool sidesAllowed(int width, int height) {
    return width >= 1 && height >= 1 && imageSizeAllowed(width, height);
}

// Why no width x height image can be made: beyond the limits, or out of
// memory. Said in the terms of the command line, where the size comes from.
static void noteNoImage(HostState &host, int width, int height) {
    try {
        std::string size = std::to_string(width) + " x " + std::to_string(height);
        if (sidesAllowed(width, height))
            host.noteRefusal("there is not enough memory for an image of " + size + " pixels");
        else
            host.noteRefusal("the host makes no image of " + size + " pixels: each side must be 1 to " +
                             std::to_string(maxImageSide()) + " and the whole at most " +
                             std::to_string(maxImagePixels()) +
                             " pixels; choose a --width and --height within that");
    } catch (...) { // module code is on the stack
    }
}

static PixmapID createImage(int width, int height, int type) {
    beginStage("canvas");
    HostState &host = currentHost();
    if (type != TAVO_PIXMAP_RGB24) {
        host.noteRefusal("the host makes images of type 0 (8-bit RGB) only");
        return nullptr;
    }
    PixmapID made = sidesAllowed(width, height)
                        ? keep(makePixmap(width, height), static_cast<long long>(width) * height)
                        : nullptr;
    if (!made) noteNoImage(host, width, height);
    return made;
}

static void destroyImage(PixmapID handle) {
    HostState &host = currentHost();
    size_t index = toIndex(handle);
    if (index < host.pixmaps.size()) {
        detail::forgetLastPixelTarget();
        host.pixmaps[index].reset();
        host.pixelTargets[index] = HostState::PixelTarget{};
    }
}

static void reportFailedSave(HostState &host, const std::string &fileName, const std::string &reason) {
    ++host.failedSaves;
    host.lastSaveError = fileName + ": " + reason;
    if (host.echoMessages) {
        std::fprintf(stderr, "tavo-host: cannot save %s: %s\n", escaped(fileName).c_str(),
                     escaped(reason).c_str());
        std::fflush(stderr);
    }
}

// A name whose extension another saver owns is written all the same (the
// module chose the saver), but the user is told.
static void warnOfOtherSaver(HostState &host, const std::string &name, int saverIndex) {
    int owner = saverOfFileName(name);
    if (owner < 0 || owner == saverIndex) return;
    const std::vector<Saver> &list = savers();
    std::string warning = name + " is written by the saver \"" + list[size_t(saverIndex)].name +
                          "\", but its extension is that of \"" + list[size_t(owner)].name +
                          "\"; choose the format with --format or name the file with --output";
    host.warnings.push_back(warning);
    if (host.echoMessages) {
        std::fprintf(stderr, "warning: %s\n", escaped(warning).c_str());
        std::fflush(stderr);
    }
}

static int saveImage(PixmapID handle, int saverIndex, const char *fileName) {
    HostState &host = currentHost();
    settlePixels();
    try {
        std::string name = fileName ? fileName : "";
        const Pixmap *image = findPixmap(host, handle);
        const std::vector<Saver> &list = savers();
        if (name.empty()) {
            reportFailedSave(host, "(no name)", "the file name is empty");
            return 0;
        }
        if (!image) {
            reportFailedSave(host, name, "no such image");
            return 0;
        }
        if (saverIndex < 0 || static_cast<size_t>(saverIndex) >= list.size()) {
            reportFailedSave(host, name, "no image saver " + std::to_string(saverIndex));
            return 0;
        }
        const size_t index = toIndex(handle);
        HostState::Save record{name, saverIndex, image->width, image->height,
                               host.pixelTargets[index].samples()};
        if (host.holdSaves) {
            host.heldImage = std::make_unique<Pixmap>(*image);
            host.savedFiles.push_back(name);
            host.saves.push_back(record);
            return 1;
        }
        warnOfOtherSaver(host, name, saverIndex);
        struct stat st;
        if (host.noClobber && ::lstat(name.c_str(), &st) == 0) {
            reportFailedSave(host, name, "the file exists, and --no-clobber keeps it");
            return 0;
        }
        std::string error;
        if (host.makeFolders && !makeFoldersAbove(name, error)) {
            reportFailedSave(host, name, error);
            return 0;
        }
        bool written;
        beginStage("save");
        {
            Progress progress("saving", image->height);
            written = list[saverIndex].write(name, image->width, image->height, image->rgb.data(), error);
        }
        if (!written) {
            reportFailedSave(host, name, error);
            return 0;
        }
        host.savedFiles.push_back(name);
        host.saves.push_back(record);
        return 1;
    } catch (...) {
        ++host.failedSaves;
        return 0;
    }
}

// putPixel and fetchPixel read the state directly: without one there are no
// images. Each call is one bounds check and a copy, with a lookup of the
// image's target only when it is not the last one; the unsigned comparison
// also refuses negative positions.

// A pixel operation that does not find its image in lastTarget: the target
// of handle (kept as the last one from now on) and the index of (x, y) in it;
// null for an unknown image or a null rgb, and for a position outside the
// image, which is counted.
static HostState::PixelTarget *lookUp(PixmapID handle, int x, int y, const void *rgb, uint32_t &index) {
    HostState *state = detail::currentHostState;
    if (!state) return nullptr;
    HostState::PixelTarget *target = findTarget(*state, handle);
    if (!target || !rgb) return nullptr;
    if (uint32_t(x) >= target->width || uint32_t(y) >= target->height) {
        ++state->outOfRangePixels;
        return nullptr;
    }
    index = uint32_t(y) * target->width + uint32_t(x);
    return target;
}

// Copies rgb to the pixel; read before written: the colour may lie anywhere,
// even in the image.
inline void storePixel(uint8_t *pixels, uint32_t index, const unsigned char rgb[3]) {
    const uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
    uint8_t *p = pixels + size_t(index) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

// putPixel without its image in lastTarget: it writes at once.
[[gnu::noinline]] static void putPixelLookingUp(PixmapID handle, int x, int y, const unsigned char rgb[3]) {
    uint32_t index = 0;
    HostState::PixelTarget *target = lookUp(handle, x, y, rgb, index);
    if (!target) return;
    ++target->writes;
    lastTarget.following = index + 1;
    storePixel(target->pixels, index, rgb);
}

// Called once per pixel of a command: aligned to a cache line, so that its
// speed does not move with the code around it (5 ms of a fill here).
[[gnu::aligned(64)]] static void putPixel(PixmapID handle, int x, int y, const unsigned char rgb[3]) {
    LastTarget &last = lastTarget;
    if (handle != last.handle || uint32_t(x) >= last.width || uint32_t(y) >= last.height || !rgb) [[unlikely]]
        return putPixelLookingUp(handle, x, y, rgb);
    // The index fits 32 bits, since an image has at most kMaxImagePixels.
    const uint32_t index = uint32_t(y) * last.width + uint32_t(x);
    const uint32_t place = uint32_t(last.pending++ % kQueuedWrites);
    if (index == last.following) {
        last.following = index + 1;
        storePixel(last.pixels, index, rgb);
        return;
    }
    // The colour is read now, as storePixel reads it.
    uint16_t low;
    std::memcpy(&low, rgb, 2);
    const uint32_t colour = uint32_t(rgb[2]) << 16 | low; // the first two bytes as they lie
    uint8_t *const dueAt = last.queuedAt[place];
    const uint32_t dueRgb = last.queuedRgb[place];
    last.queuedAt[place] = last.pixels + size_t(index) * 3;
    last.queuedRgb[place] = colour;
    last.following = kNoPixel;
    if (dueAt) storeRgb(dueAt, dueRgb);
}

static void fetchPixel(PixmapID handle, int x, int y, unsigned char rgb[3]) {
    settlePixels();
    const LastTarget &last = lastTarget;
    const uint8_t *p = nullptr;
    if (handle == last.handle && uint32_t(x) < last.width && uint32_t(y) < last.height && rgb) {
        p = last.pixels + (size_t(uint32_t(y)) * last.width + uint32_t(x)) * 3;
    } else {
        uint32_t index = 0;
        const HostState::PixelTarget *target = lookUp(handle, x, y, rgb, index);
        if (!target) return;
        p = target->pixels + size_t(index) * 3;
    }
    const uint8_t r = p[0], g = p[1], b = p[2];
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// Every mode uses the one filter of resamplePixmap; mode 5 asks for the best,
// and this host has only that one.
static PixmapID resampleImage(PixmapID handle, int width, int height, int) {
    HostState &host = currentHost();
    settlePixels();
    const Pixmap *image = findPixmap(host, handle);
    if (!image) return nullptr;
    PixmapID made = sidesAllowed(width, height) ? keep(resamplePixmap(*image, width, height), 0) : nullptr;
    if (made) return made;
    if (image->width == 0 || image->height == 0) {
        host.noteRefusal("an image without pixels cannot be resampled");
    } else if (!sidesAllowed(width, height)) {
        noteNoImage(host, width, height);
    } else {
        try {
            host.noteRefusal("the host cannot resample an image of " + std::to_string(image->width) + " x " +
                             std::to_string(image->height) + " pixels to " + std::to_string(width) + " x " +
                             std::to_string(height) + ": it needs more working memory than the host has");
        } catch (...) { // module code is on the stack
        }
    }
    return nullptr;
}

} // namespace tavo::services

namespace tavo {

std::vector<std::string> saverExtensions(int saver) {
    const std::vector<Saver> &list = savers();
    if (saver < 0 || static_cast<size_t>(saver) >= list.size()) return {};
    std::string name = list[size_t(saver)].name;
    size_t open = name.rfind('(');
    if (open == std::string::npos) return {};
    size_t close = name.find(')', open);
    std::string ext = lowerCase(name.substr(open + 1, close == std::string::npos ? close : close - open - 1));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::vector<std::string> out{ext};
    if (ext == "jpg") out.push_back("jpeg");
    if (ext == "tif") out.push_back("tiff");
    return out;
}

bool makeFoldersAbove(const std::string &file, std::string &reason) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        std::string folder = file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) continue;
        reason = "cannot make its folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int saverOfFileName(const std::string &fileName) {
    std::string ext = extensionOf(fileName);
    if (ext.empty()) return -1;
    for (int i = 0; i < static_cast<int>(savers().size()); ++i)
        for (const std::string &owned : saverExtensions(i))
            if (owned == ext) return i;
    return -1;
}

} // namespace tavo

namespace tavo::services {

static int countSavers() {
    return static_cast<int>(savers().size());
}

static const char *nameOfSaver(int saverIndex) {
    const std::vector<Saver> &list = savers();
    return saverIndex >= 0 && static_cast<size_t>(saverIndex) < list.size() ? list[saverIndex].name : nullptr;
}

static const TavoImageUtility utilityTable = {createImage, destroyImage,  saveImage,   putPixel,
                                              fetchPixel,  resampleImage, countSavers, nameOfSaver};

const TavoImageUtility *imageUtility() {
    return &utilityTable;
}

} // namespace tavo::services
