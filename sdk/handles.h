/*
 * Host handles and four-character codes.
 *
 * Every handle is an opaque pointer-sized value that the host hands out and
 * owns. The module stores handles, tests them against null and passes them
 * back; it never dereferences or frees one.
 */
#ifndef TAVO_SDK_HANDLES_H
#define TAVO_SDK_HANDLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoItem *ItemID;       /* scene item: object, light, camera, bone */
typedef struct TavoSurface *SurfaceID; /* surface of an object */
typedef struct TavoTexture *TextureID; /* a surface channel's texture (a stack of layers) */
typedef struct TavoLayer *LayerID;     /* one layer of a texture */
typedef struct TavoImage *ImageID;     /* an image of the scene's image list */
typedef struct TavoPixmap *PixmapID;   /* an image made by the image utility (canvas) */
typedef struct TavoVMap *VMapID;       /* a vertex map of an object (UV map) */
typedef struct TavoPoint *PointID;     /* a point of a mesh view */
typedef struct TavoPolygon *PolygonID; /* a polygon of a mesh view */
typedef struct TavoPanel *PanelID;     /* a panel of the panel toolkit */

/* Four ASCII letters, the first in the most significant byte. */
#define TAVO_FOURCC(a, b, c, d)                                                                              \
    ((((uint32_t)(a)) << 24) | (((uint32_t)(b)) << 16) | (((uint32_t)(c)) << 8) | ((uint32_t)(d)))

#define TAVO_ID_FACE TAVO_FOURCC('F', 'A', 'C', 'E') /* polygon type: face, 0x46414345 */
#define TAVO_ID_SURF TAVO_FOURCC('S', 'U', 'R', 'F') /* polygon tag: surface name, 0x53555246 */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(TAVO_ID_FACE == 0x46414345u, "FACE code");
static_assert(TAVO_ID_SURF == 0x53555246u, "SURF code");
static_assert(sizeof(ItemID) == 8, "handles are pointer-sized, 64-bit");
#endif

#endif
