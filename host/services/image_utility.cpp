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

namespace tavo::services {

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
// images. Each call is a lookup of the image's target, one bounds check and a
// copy; the unsigned comparison also refuses negative positions.
static void putPixel(PixmapID handle, int x, int y, const unsigned char rgb[3]) {
    HostState *state = detail::currentHostState;
    if (!state) return;
    const size_t index = toIndex(handle);
    if (index >= state->pixelTargets.size()) return;
    HostState::PixelTarget &target = state->pixelTargets[index];
    if (!target.pixels || !rgb) return;
    if (uint32_t(x) >= target.width || uint32_t(y) >= target.height) {
        ++state->outOfRangePixels;
        return;
    }
    ++target.writes;
    // Read before written: the colour may lie anywhere, even in the image.
    const uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
    uint8_t *p = target.pixels + (size_t(uint32_t(y)) * target.width + uint32_t(x)) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

static void fetchPixel(PixmapID handle, int x, int y, unsigned char rgb[3]) {
    HostState *state = detail::currentHostState;
    if (!state) return;
    const size_t index = toIndex(handle);
    if (index >= state->pixelTargets.size()) return;
    const HostState::PixelTarget &target = state->pixelTargets[index];
    if (!target.pixels || !rgb) return;
    if (uint32_t(x) >= target.width || uint32_t(y) >= target.height) {
        ++state->outOfRangePixels;
        return;
    }
    const uint8_t *p = target.pixels + (size_t(uint32_t(y)) * target.width + uint32_t(x)) * 3;
    const uint8_t r = p[0], g = p[1], b = p[2];
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// Every mode uses the one filter of resamplePixmap; mode 5 asks for the best,
// and this host has only that one.
static PixmapID resampleImage(PixmapID handle, int width, int height, int) {
    HostState &host = currentHost();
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
