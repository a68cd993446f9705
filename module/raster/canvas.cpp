/*
 * The canvas: the layer's image resampled to the output size, or a solid
 * fill of the background colour.
 */
#include "raster/raster.h"
#include "shell/shell.h"

#define BACKGROUND_COPY_IMAGE 1

/* A channel of 0..1 to a byte: the product with 255 truncated, not rounded,
 * so 0.5 gives 127. Negative and NaN products give 0 (the first test fails
 * for both), large ones 255. */
static unsigned char channelByte(float value) {
    float product = value * 255.0f;
    if (!(product >= 0.0f)) return 0;
    if (product > 255.0f) return 255;
    return (unsigned char)(int32_t)product;
}

/* The layer's image at the output size, or null. The temporary copy at the
 * image's own size is destroyed whatever the resample gives. Rows are copied
 * in the image's own order: only edge pixels are flipped. */
static PixmapID copyImageMap(ImageID image) {
    int width = 0, height = 0;
    ImageList->imageSize(image, &width, &height);

    PixmapID copy = ImageUtility->createImage(width, height, TAVO_PIXMAP_RGB24);
    if (!copy) return 0;

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            ImageList->imageRgb(image, x, y, rgb);
            unsigned char triple[3] = {channelByte(rgb[0]), channelByte(rgb[1]), channelByte(rgb[2])};
            ImageUtility->putPixel(copy, x, y, triple);
        }
    }

    PixmapID resampled =
        ImageUtility->resampleImage(copy, moduleSettings.width, moduleSettings.height, TAVO_RESAMPLE_QUALITY);
    ImageUtility->destroyImage(copy);
    return resampled;
}

int prepareCanvas(void) {
    if (moduleSettings.backgroundMode == BACKGROUND_COPY_IMAGE && moduleSettings.image) {
        canvasImage = copyImageMap(moduleSettings.image);
        if (canvasImage) return 1;
    }

    /* Every failure of the copy ends up here, without a message. */
    canvasImage = ImageUtility->createImage(moduleSettings.width, moduleSettings.height, TAVO_PIXMAP_RGB24);
    if (!canvasImage) return 0;

    /* Read once: the host's calls cannot change them. */
    void (*const putPixel)(PixmapID, int, int, const unsigned char *) = ImageUtility->putPixel;
    const PixmapID canvas = canvasImage;
    const unsigned char *const color = moduleSettings.backgroundColor;
    const int width = moduleSettings.width, height = moduleSettings.height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            putPixel(canvas, x, y, color);
    return 1;
}
