/*
 * Surfaces, channel textures and texture layers.
 */
#ifndef TAVO_SDK_SURFACES_H
#define TAVO_SDK_SURFACES_H

#include <stddef.h>

#include "handles.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_SURFACE_FUNCTIONS "Surface Functions 2"
#define TAVO_TEXTURE_FUNCTIONS "Texture Functions 2"

/* Channel identifiers of SurfaceFunctions.channelTexture. */
#define TAVO_CHANNEL_BASE_COLOR   "BaseColor"
#define TAVO_CHANNEL_LUMINOSITY   "Luminosity"
#define TAVO_CHANNEL_DIFFUSE      "Diffuse"
#define TAVO_CHANNEL_SPECULARITY  "Specularity"
#define TAVO_CHANNEL_GLOSSINESS   "Glossiness"
#define TAVO_CHANNEL_REFLECTIVITY "Reflectivity"
#define TAVO_CHANNEL_TRANSPARENCY "Transparency"
#define TAVO_CHANNEL_TRANSLUCENCY "Translucency"
#define TAVO_CHANNEL_IOR          "IOR"
#define TAVO_CHANNEL_BUMP         "Bump"

/* All TAVO_CHANNEL_COUNT identifiers, comma-separated, in the order a
 * surface's channels are listed: for an array initialiser. */
#define TAVO_CHANNEL_COUNT 10
#define TAVO_CHANNEL_IDS                                                                                     \
    TAVO_CHANNEL_BASE_COLOR, TAVO_CHANNEL_LUMINOSITY, TAVO_CHANNEL_DIFFUSE, TAVO_CHANNEL_SPECULARITY,        \
        TAVO_CHANNEL_GLOSSINESS, TAVO_CHANNEL_REFLECTIVITY, TAVO_CHANNEL_TRANSPARENCY,                       \
        TAVO_CHANNEL_TRANSLUCENCY, TAVO_CHANNEL_IOR, TAVO_CHANNEL_BUMP

/* Layer kinds of TextureFunctions.layerKind. */
#define TAVO_LAYER_IMAGE      0
#define TAVO_LAYER_PROCEDURAL 1
#define TAVO_LAYER_GRADIENT   2

/* Parameter tags of TextureFunctions.layerParam and what each writes. */
#define TAVO_LAYER_PROJECTION 4  /* int32_t: a TAVO_PROJ_ code (any value) */
#define TAVO_LAYER_IMAGE_ID   9  /* ImageID, null when the layer has none */
#define TAVO_LAYER_VMAP       10 /* VMapID of the layer's UV map, or null */

/* Projection codes. */
#define TAVO_PROJ_PLANAR      0
#define TAVO_PROJ_CYLINDRICAL 1
#define TAVO_PROJ_SPHERICAL   2
#define TAVO_PROJ_CUBIC       3
#define TAVO_PROJ_FRONT       4
#define TAVO_PROJ_UVMAP       5

typedef struct TavoSurfaceFunctions {
    /* The surfaces of the object with that file name, ended by a null entry;
     * owned by the host; null when the host knows no such object. */
    const SurfaceID *(*surfacesOfObject)(const char *objectFileName);
    /* The surface's name, owned by the host; null for an unknown handle. */
    const char *(*surfaceName)(SurfaceID surface);
    /* The texture of a channel (a TAVO_CHANNEL_ identifier); null when the
     * channel has no texture. */
    TextureID (*channelTexture)(SurfaceID surface, const char *channel);
} TavoSurfaceFunctions;

typedef struct TavoTextureFunctions {
    /* First layer of the texture, null when it has none. */
    LayerID (*firstTextureLayer)(TextureID texture);
    /* Layer after layer, null after the last. */
    LayerID (*nextTextureLayer)(TextureID texture, LayerID layer);
    /* TAVO_LAYER_ kind of the layer; TAVO_LAYER_IMAGE is 0. */
    int (*layerKind)(LayerID layer);
    /* Writes the parameter for tag into out (type per tag, above). Returns 1,
     * or 0 and writes nothing for an unknown tag or layer. */
    int (*layerParam)(LayerID layer, int tag, void *out);
    /* Projects a position through the layer's projection and writes u and v
     * (1 across the layer's image). axis: dominant axis of the face normal,
     * 0 x, 1 y, 2 z, given as the world and the object axis; the position is
     * given as the object and the world position. Results may lie outside
     * 0..1. */
    void (*projectToUv)(LayerID layer, int worldAxis, int objectAxis, const double objectPosition[3],
                        const double worldPosition[3], double uv[2]);
} TavoTextureFunctions;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(TavoSurfaceFunctions) == 24, "TavoSurfaceFunctions is 24 bytes");
static_assert(offsetof(TavoSurfaceFunctions, surfacesOfObject) == 0, "TavoSurfaceFunctions.surfacesOfObject");
static_assert(offsetof(TavoSurfaceFunctions, surfaceName) == 8, "TavoSurfaceFunctions.surfaceName");
static_assert(offsetof(TavoSurfaceFunctions, channelTexture) == 16, "TavoSurfaceFunctions.channelTexture");
static_assert(sizeof(TavoTextureFunctions) == 40, "TavoTextureFunctions is 40 bytes");
static_assert(offsetof(TavoTextureFunctions, firstTextureLayer) == 0,
              "TavoTextureFunctions.firstTextureLayer");
static_assert(offsetof(TavoTextureFunctions, nextTextureLayer) == 8, "TavoTextureFunctions.nextTextureLayer");
static_assert(offsetof(TavoTextureFunctions, layerKind) == 16, "TavoTextureFunctions.layerKind");
static_assert(offsetof(TavoTextureFunctions, layerParam) == 24, "TavoTextureFunctions.layerParam");
static_assert(offsetof(TavoTextureFunctions, projectToUv) == 32, "TavoTextureFunctions.projectToUv");
#endif

#endif
