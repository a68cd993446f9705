/* Placeholder: replaced by the shell's implementation. */
#include "shell/shell.h"

ModuleSettings moduleSettings;
MeshView *currentMesh;
PixmapID canvasImage;
const TavoItemInfo *ItemInfo;
const TavoObjectInfo *ObjectInfo;
const TavoImageList *ImageList;
const TavoImageUtility *ImageUtility;
const TavoInfoMessages *InfoMessages;
const TavoSurfaceFunctions *SurfaceFunctions;
const TavoTextureFunctions *TextureFunctions;
TavoPanelServices *PanelServices;

// The host keeps this value as the module's data; moduleShutdown ignores its argument, so nothing
// here reads through the pointer.
void *moduleStartup(void) { return (void *)4; }
void moduleShutdown(void *) {}
// Equals TAVO_RESULT_MISSING: each activation ends at once, without a service lookup.
int32_t activateServer(int32_t, GlobalFunc *, void *, void *) { return 2; }

static const ServerRecord serverList[] = {
    {TAVO_CLASS_GENERIC, PLISK_SERVER_NAME, activateServer, 0},
    {0, 0, 0, 0},
};

// C linkage keeps the symbol unmangled, so it matches TAVO_DESCRIPTOR_SYMBOL.
extern "C" __attribute__((visibility("default"))) const ModuleDescriptor _mod_descrip = {
    TAVO_MODULE_SYNC, TAVO_MODULE_VERSION, TAVO_MACHINE_TYPE, 0, moduleStartup, moduleShutdown, serverList,
};
