/*
 * Images: the scene's image list, and the image utility that makes, edits
 * and saves images of its own (PixmapID).
 *
 * Pixel positions are (x, y): column 0..width-1, row 0..height-1, row 0 at
 * the top. The per-pixel operations do nothing for a position outside the
 * image.
 */
#ifndef TAVO_SDK_IMAGES_H
#define TAVO_SDK_IMAGES_H

#include <stddef.h>

#include "handles.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_IMAGE_LIST    "Tavo Image List 3"
#define TAVO_IMAGE_UTILITY "Image Utility"

#define TAVO_PIXMAP_RGB24     0 /* image type of createImage: 8-bit RGB */
#define TAVO_RESAMPLE_QUALITY 5 /* filter mode of resampleImage: the best filter */

typedef struct TavoImageList {
    /* The image's name, owned by the host; null for an unknown handle. */
    const char *(*imageName)(ImageID image);
    /* Writes width and height; 0 and 0 for an unknown handle. */
    void (*imageSize)(ImageID image, int *width, int *height);
    /* Writes red, green and blue of one pixel, each 0..1. */
    void (*imageRgb)(ImageID image, int x, int y, float rgb[3]);
} TavoImageList;

typedef struct TavoImageUtility {
    /* A new black image of the type; null when none can be made. The caller
     * destroys it. */
    PixmapID (*createImage)(int width, int height, int type);
    /* Releases an image of createImage or resampleImage; null is ignored. */
    void (*destroyImage)(PixmapID image);
    /* Writes the image through saver saverIndex into fileName. Returns 1 when
     * the file was written, 0 when it was not (bad saver, unwritable path,
     * codec failure); the host has reported the reason by then. */
    int (*saveImage)(PixmapID image, int saverIndex, const char *fileName);
    /* Writes one pixel, three bytes red, green, blue. */
    void (*putPixel)(PixmapID image, int x, int y, const unsigned char rgb[3]);
    /* Reads one pixel into three bytes. Outside the image nothing is written. */
    void (*fetchPixel)(PixmapID image, int x, int y, unsigned char rgb[3]);
    /* A new width x height image made from image with the filter mode; image
     * itself is unchanged. Null when none can be made. */
    PixmapID (*resampleImage)(PixmapID image, int width, int height, int mode);
    /* Number of image savers. */
    int (*countSavers)(void);
    /* Saver name, "NAME (.ext)", owned by the host; null out of range. */
    const char *(*nameOfSaver)(int saverIndex);
} TavoImageUtility;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(TavoImageList) == 24, "TavoImageList is 24 bytes");
static_assert(offsetof(TavoImageList, imageName) == 0, "TavoImageList.imageName");
static_assert(offsetof(TavoImageList, imageSize) == 8, "TavoImageList.imageSize");
static_assert(offsetof(TavoImageList, imageRgb) == 16, "TavoImageList.imageRgb");
static_assert(sizeof(TavoImageUtility) == 64, "TavoImageUtility is 64 bytes");
static_assert(offsetof(TavoImageUtility, createImage) == 0, "TavoImageUtility.createImage");
static_assert(offsetof(TavoImageUtility, destroyImage) == 8, "TavoImageUtility.destroyImage");
static_assert(offsetof(TavoImageUtility, saveImage) == 16, "TavoImageUtility.saveImage");
static_assert(offsetof(TavoImageUtility, putPixel) == 24, "TavoImageUtility.putPixel");
static_assert(offsetof(TavoImageUtility, fetchPixel) == 32, "TavoImageUtility.fetchPixel");
static_assert(offsetof(TavoImageUtility, resampleImage) == 40, "TavoImageUtility.resampleImage");
static_assert(offsetof(TavoImageUtility, countSavers) == 48, "TavoImageUtility.countSavers");
static_assert(offsetof(TavoImageUtility, nameOfSaver) == 56, "TavoImageUtility.nameOfSaver");
#endif

#endif
