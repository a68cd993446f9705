/*
 * The edge pixel writer: the one place where edges reach the canvas. Inline,
 * so that the tracers' sample loops call the host directly; private to the
 * raster room, whose tracers include it.
 */
#ifndef PLISK_RASTER_EDGE_PIXEL_H
#define PLISK_RASTER_EDGE_PIXEL_H

#include <assert.h>

#include "shell/shell.h"

#define EDGE_USE_COLOR 0
#define EDGE_INVERT    1
#define EDGE_BRIGHTEN  2
#define EDGE_DARKEN    3

/* Halfway towards white, or halfway towards black. Inverting splits between
 * 127 and 128: dark channels brighten, bright ones darken. */
static inline unsigned char editChannel(int32_t mode, unsigned char k) {
    switch (mode) {
    case EDGE_INVERT:
        return k <= 127 ? (unsigned char)(k + ((255 - k) >> 1)) : (unsigned char)(k >> 1);
    case EDGE_BRIGHTEN:
        return (unsigned char)(k + ((255 - k) >> 1));
    default: /* EDGE_DARKEN */
        return (unsigned char)(k >> 1);
    }
}

/* Whether the mode changes the pixel that is already there. */
static inline int editsPixel(int32_t mode) {
    return mode == EDGE_INVERT || mode == EDGE_BRIGHTEN || mode == EDGE_DARKEN;
}

/* The canvas pixel at (x, row), canvas rows from the top, read, changed in
 * mode (one that editsPixel) and written back. */
static inline void editEdgePixel(int32_t mode, int32_t x, int32_t row) {
    /* Zeroed so that a host that writes nothing leaves no undefined bytes. */
    unsigned char rgb[3] = {0, 0, 0};
    ImageUtility->fetchPixel(canvasImage, x, row, rgb);
    for (int c = 0; c < 3; ++c)
        rgb[c] = editChannel(mode, rgb[c]);
    ImageUtility->putPixel(canvasImage, x, row, rgb);
}

/* Writes one edge sample into canvasImage in the settings' edge mode: x the
 * column, 0..width-1, and y the row in texture orientation, 0..height-1 (y 0
 * is the canvas's last row). There is no bounds check: the tracers keep every
 * position inside the canvas. An unknown edge mode writes nothing. */
inline void plotEdgePixel(int32_t x, int32_t y) {
    assert(x >= 0 && x < moduleSettings.width && y >= 0 && y < moduleSettings.height);

    /* Texture rows grow with v, upwards; canvas rows run from the top. */
    int32_t row = moduleSettings.height - y - 1;
    int32_t mode = moduleSettings.edgeMode;

    if (mode == EDGE_USE_COLOR) {
        ImageUtility->putPixel(canvasImage, x, row, moduleSettings.edgeColor);
        return;
    }
    if (editsPixel(mode)) editEdgePixel(mode, x, row);
}

#endif
