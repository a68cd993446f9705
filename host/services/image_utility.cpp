// "Image Utility": the images the module makes (PixmapID), their pixels,
// resampling and saving through the savers. The pixel operations run once
// per pixel of a command: O(1), no allocation, and a position outside the
// image is ignored and counted in ActivationRecord::outOfRangePixels.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "images/images.h"
#include "services/handle_index.h"
#include "services/pixel_queue.h"
#include "services/services.h"

namespace tavo::services {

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
            host.activation.noteRefusal("there is not enough memory for an image of " + size + " pixels");
        else
            host.activation.noteRefusal("the host makes no image of " + size +
                                        " pixels: each side must be 1 to " + std::to_string(maxImageSide()) +
                                        " and the whole at most " + std::to_string(maxImagePixels()) +
                                        " pixels; choose a --width and --height within that");
    } catch (...) { // module code is on the stack
    }
}

// A new black image, one destroyed before if there is one of that size.
static std::unique_ptr<Pixmap> blackImage(HostState &host, int width, int height) {
    std::unique_ptr<Pixmap> image = host.images.reuse(width, height);
    if (!image) return makePixmap(width, height);
    try {
        parallelFill(image->rgb.data(), image->rgb.size(), uint8_t(0));
    } catch (...) { // no thread to share the work: module code is on the stack
        std::memset(image->rgb.data(), 0, image->rgb.size());
    }
    return image;
}

static PixmapID createImage(int width, int height, int type) {
    beginStage("canvas");
    HostState &host = currentHost();
    if (type != TAVO_PIXMAP_RGB24) {
        host.activation.noteRefusal("the host makes images of type 0 (8-bit RGB) only");
        return nullptr;
    }
    PixmapID made =
        sidesAllowed(width, height) ? host.images.keep(blackImage(host, width, height), false) : nullptr;
    if (!made) noteNoImage(host, width, height);
    return made;
}

static void destroyImage(PixmapID handle) {
    currentHost().images.destroy(handle);
}

static void reportFailedSave(HostState &host, const std::string &fileName, const std::string &reason) {
    ++host.activation.failedSaves;
    host.activation.lastSaveError = fileName + ": " + reason;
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
    host.activation.warnings.push_back(warning);
    if (host.echoMessages) {
        std::fprintf(stderr, "warning: %s\n", escaped(warning).c_str());
        std::fflush(stderr);
    }
}

static int saveImage(PixmapID handle, int saverIndex, const char *fileName) {
    HostState &host = currentHost();
    ActivationRecord &activation = host.activation;
    // An image that the time limit cut short is not saved; the command
    // says why when the run ends.
    if (timeIsUp()) return 0;
    try {
        const std::string name = host.saving.fileOf(fileName ? fileName : "", host.tile);
        const Pixmap *image = host.images.find(handle);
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
        ActivationRecord::Save record{name, saverIndex, image->width, image->height,
                                      host.images.samples(handle)};
        if (host.saving.holdSaves) {
            host.images.hold(handle, activation.heldImage);
            activation.savedFiles.push_back(name);
            activation.saves.push_back(record);
            return 1;
        }
        warnOfOtherSaver(host, name, saverIndex);
        struct stat st;
        // Standard output is no file that --no-clobber could keep.
        if (host.saving.noClobber && name != "-" && ::lstat(name.c_str(), &st) == 0) {
            reportFailedSave(host, name, "the file exists, and --no-clobber keeps it");
            return 0;
        }
        std::string error;
        if (host.saving.makeFolders && !makeFoldersAbove(name, error)) {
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
        activation.savedFiles.push_back(name);
        activation.saves.push_back(record);
        return 1;
    } catch (...) {
        ++activation.failedSaves;
        return 0;
    }
}

// putPixel and fetchPixel read the current queue directly: without a state
// it is aimed at no image. Each call is one bounds check and a copy, with a
// lookup of the image's target only when it is not the queue's; the
// unsigned comparison also refuses negative positions.

// A pixel operation that does not find its image in the queue: the target
// of handle (the queue's from now on) and the index of (x, y) in it; null
// for an unknown image or a null rgb, and for a position outside the image,
// which is counted.
static PixelTarget *lookUp(PixmapID handle, int x, int y, const void *rgb, uint32_t &index) {
    HostState *state = detail::currentHostState;
    if (!state) return nullptr;
    PixelTarget *target = state->images.aim(handle);
    if (!target || !rgb) return nullptr;
    if (uint32_t(x) >= target->width || uint32_t(y) >= target->height) {
        ++state->activation.outOfRangePixels;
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

// putPixel without its image in the queue: it writes at once, and a run of
// writes straight to the pixels starts there.
[[gnu::noinline]] static void putPixelLookingUp(PixmapID handle, int x, int y, const unsigned char rgb[3]) {
    uint32_t index = 0;
    PixelTarget *target = lookUp(handle, x, y, rgb, index);
    if (!target) return;
    ++target->writes;
    PixelQueue &queue = *currentQueue;
    queue.runStart = index;
    queue.following = index + 1;
    storePixel(target->pixels, index, rgb);
}

// Puts a write in the queue at its place and writes out the one that waited
// there.
inline void queueWrite(PixelQueue &queue, uint32_t index, uint32_t place, const unsigned char rgb[3]) {
    // The colour is read now, as storePixel reads it.
    uint16_t low;
    std::memcpy(&low, rgb, 2);
    const uint32_t colour = uint32_t(rgb[2]) << 16 | low; // the first two bytes as they lie
    const uint32_t due = queue.queuedAt[place];
    const uint32_t dueRgb = queue.queuedRgb[place];
    queue.queuedAt[place] = index;
    queue.queuedRgb[place] = colour;
    if (due != kNoPixel) queue.writeOut(due, dueRgb);
}

// A write that waits while not every pixel of the image is set, or the
// first one after writes straight to the pixels: it marks what they set.
// Apart, so that putPixel needs no registers of its caller's.
[[gnu::noinline]] static void queueWriteMarking(PixelQueue &queue, uint32_t index, uint32_t place,
                                                const unsigned char rgb[3]) {
    if (queue.following != kMarkEach) queue.endRun();
    if (queue.following == kMarkEach) queue.markWaiting(index);
    queueWrite(queue, index, place, rgb);
}

// Called once per pixel of a command: aligned to a cache line, so that its
// speed does not move with the code around it.
[[gnu::aligned(64)]] static void putPixel(PixmapID handle, int x, int y, const unsigned char rgb[3]) {
    PixelQueue &queue = *currentQueue;
    if (handle != queue.handle || uint32_t(x) >= queue.width || uint32_t(y) >= queue.height || !rgb)
        [[unlikely]]
        return putPixelLookingUp(handle, x, y, rgb);
    // The index fits 32 bits, since an image has at most kMaxImagePixels.
    const uint32_t index = uint32_t(y) * queue.width + uint32_t(x);
    const uint32_t place = uint32_t(queue.pending++ % kQueuedWrites);
    if (index == queue.following) {
        queue.following = index + 1;
        storePixel(queue.pixels, index, rgb);
        return;
    }
    if (queue.following != kNoPixel) [[unlikely]]
        return queueWriteMarking(queue, index, place, rgb);
    queueWrite(queue, index, place, rgb);
}

static void fetchPixel(PixmapID handle, int x, int y, unsigned char rgb[3]) {
    PixelQueue &queue = *currentQueue;
    queue.settle();
    const uint8_t *p = nullptr;
    if (handle == queue.handle && uint32_t(x) < queue.width && uint32_t(y) < queue.height && rgb) {
        p = queue.pixels + (size_t(uint32_t(y)) * queue.width + uint32_t(x)) * 3;
    } else {
        uint32_t index = 0;
        const PixelTarget *target = lookUp(handle, x, y, rgb, index);
        if (!target) return;
        p = target->pixels + size_t(index) * 3;
    }
    const uint8_t r = p[0], g = p[1], b = p[2];
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// The image resampled to width x height; at its own size a copy, in an
// image destroyed before if there is one of that size.
static std::unique_ptr<Pixmap> resampled(HostState &host, const Pixmap &image, int width, int height) {
    std::unique_ptr<Pixmap> copy =
        width == image.width && height == image.height ? host.images.reuse(width, height) : nullptr;
    if (!copy) return resamplePixmap(image, width, height);
    try {
        parallelPieces(image.rgb.size(), size_t(2) << 20, [&](size_t begin, size_t end) {
            std::memcpy(copy->rgb.data() + begin, image.rgb.data() + begin, end - begin);
        });
    } catch (...) { // no thread to share the work: module code is on the stack
        std::memcpy(copy->rgb.data(), image.rgb.data(), image.rgb.size());
    }
    return copy;
}

// Every mode uses the one filter of resamplePixmap; mode 5 asks for the best,
// and this host has only that one.
static PixmapID resampleImage(PixmapID handle, int width, int height, int) {
    HostState &host = currentHost();
    const Pixmap *image = host.images.find(handle);
    if (!image) return nullptr;
    PixmapID made = sidesAllowed(width, height)
                        ? host.images.keep(resampled(host, *image, width, height), true)
                        : nullptr;
    if (made) return made;
    if (image->width == 0 || image->height == 0) {
        host.activation.noteRefusal("an image without pixels cannot be resampled");
    } else if (!sidesAllowed(width, height)) {
        noteNoImage(host, width, height);
    } else {
        try {
            host.activation.noteRefusal(
                "the host cannot resample an image of " + std::to_string(image->width) + " x " +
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

std::string SavePolicy::fileOf(const std::string &name, int tile) const {
    if (name == "-" || (!standardOutputName.empty() && name == standardOutputName)) return "-";
    const std::string file = tileFileName(name, tile);
    return outputFolder.empty() || file.empty() || file[0] == '/' ? file : outputFolder + "/" + file;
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
