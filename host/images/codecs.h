// Image codecs: every decoder and encoder goes through a maintained codec
// library (libpng, libjpeg-turbo, libtiff). Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace tavo {

// Decodes a PNG, JPEG or TIFF held in memory (recognised by its signature)
// into 8-bit RGB. Alpha is dropped, grey is spread to three channels, 16-bit
// samples are reduced to 8. On failure returns false and says why in error.
bool decodeImage(const uint8_t *data, size_t size, Image &out, std::string &error);

// Reads and decodes an image file. Sets out.path, and out.name to the file's
// base name.
bool readImageFile(const std::string &path, Image &out, std::string &error);

// One saver of the host's list: its name "NAME (.ext)" and its encoder.
struct Saver {
    const char *name;
    // Writes width x height 8-bit RGB to path; false with error set on failure.
    // Writes to a temporary file beside path and renames it into place, so a
    // failed save never leaves a half-written file.
    bool (*write)(const std::string &path, int width, int height, const uint8_t *rgb, std::string &error);
};

// The savers, "PNG (.png)" first.
const std::vector<Saver> &savers();

// Removes the temporary file of a save in progress, if there is one, so that
// a command interrupted while saving leaves nothing behind. Only unlinks:
// safe to call from a signal handler.
void removeUnfinishedSave();

} // namespace tavo
