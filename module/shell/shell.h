/*
 * The plug-in shell: the settings record, the module-wide handles and the
 * host services that every subsystem calls.
 */
#ifndef PLISK_SHELL_H
#define PLISK_SHELL_H

#include <stdint.h>

#include "tavo.h"

#define PLISK_SERVER_NAME    "Plisk"
#define PLISK_FILE_NAME_SIZE 260

/* The user's choices. One instance, moduleSettings, zero at load; it lives as
 * long as the module stays loaded and is never saved. */
typedef struct ModuleSettings {
    ItemID object;      /* object item of the chosen layer */
    SurfaceID surface;  /* surface holding the chosen layer */
    TextureID texture;  /* channel texture holding the chosen layer */
    LayerID layer;      /* the chosen texture layer */
    ImageID image;      /* the layer's image, or null */
    int32_t projection; /* the layer's projection code, a TAVO_PROJ_ code */
    VMapID uvMap;       /* the layer's UV map; set and read for TAVO_PROJ_UVMAP only */
    int32_t width;      /* output size in pixels */
    int32_t height;
    char fileName[PLISK_FILE_NAME_SIZE]; /* output file name, zero-terminated */
    int32_t saverIndex;                  /* index into the host's image savers */
    unsigned char edgeColor[3];          /* red, green, blue */
    int32_t edgeMode;                    /* 0 Use Color, 1 Invert Background, 2 Brighten, 3 Darken */
    unsigned char backgroundColor[3];
    int32_t backgroundMode; /* 0 Use Color, 1 Copy Image Map */
} ModuleSettings;

extern ModuleSettings moduleSettings;

/* Handles of the current activation: its mesh view and its canvas. Null at
 * load; each activation sets them before it reads them. */
extern MeshView *currentMesh;
extern PixmapID canvasImage;

/* The host services, looked up anew by every activation. */
extern const TavoItemInfo *ItemInfo;
extern const TavoObjectInfo *ObjectInfo;
extern const TavoImageList *ImageList;
extern const TavoImageUtility *ImageUtility;
extern const TavoInfoMessages *InfoMessages;
extern const TavoSurfaceFunctions *SurfaceFunctions;
extern const TavoTextureFunctions *TextureFunctions;
extern TavoPanelServices *PanelServices;

/* Looks up the eight services above through global, with use mode 0, and
 * stores every result, null included. 1 when all eight were found; 0 when
 * any is missing, and for a null global (every handle is then null). */
int bindServices(GlobalFunc *global);

/* The descriptor's entries. moduleStartup returns 4 and moduleShutdown does
 * nothing. activateServer runs one command and reads only global; it returns
 * TAVO_RESULT_DONE when the command ran to its end or the panel ended it, and
 * TAVO_RESULT_MISSING when a service, the mesh view, the surface name or the
 * canvas is missing. */
void *moduleStartup(void);
void moduleShutdown(void *moduleData);
int32_t activateServer(int32_t version, GlobalFunc *global, void *local, void *serverData);

#endif
