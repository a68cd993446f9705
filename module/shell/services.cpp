/*
 * The host services every subsystem calls, and binding them through the
 * host's lookup.
 */
#include "shell/shell.h"

const TavoItemInfo *ItemInfo;
const TavoObjectInfo *ObjectInfo;
const TavoImageList *ImageList;
const TavoImageUtility *ImageUtility;
const TavoInfoMessages *InfoMessages;
const TavoSurfaceFunctions *SurfaceFunctions;
const TavoTextureFunctions *TextureFunctions;
TavoPanelServices *PanelServices;

int bindServices(GlobalFunc *global) {
    /* A host that passes no lookup has no services at all; the handles are
     * still overwritten, so none of an earlier activation stays behind. */
    if (!global) {
        ItemInfo = 0;
        ObjectInfo = 0;
        ImageList = 0;
        ImageUtility = 0;
        InfoMessages = 0;
        SurfaceFunctions = 0;
        TextureFunctions = 0;
        PanelServices = 0;
        return 0;
    }

    /* Every lookup is made, and every handle overwritten, before any result
     * is tested: a missing service never leaves an older handle behind. */
    ItemInfo = (const TavoItemInfo *)global(TAVO_ITEM_INFO, 0);
    ObjectInfo = (const TavoObjectInfo *)global(TAVO_OBJECT_INFO, 0);
    ImageList = (const TavoImageList *)global(TAVO_IMAGE_LIST, 0);
    ImageUtility = (const TavoImageUtility *)global(TAVO_IMAGE_UTILITY, 0);
    InfoMessages = (const TavoInfoMessages *)global(TAVO_INFO_MESSAGES, 0);
    SurfaceFunctions = (const TavoSurfaceFunctions *)global(TAVO_SURFACE_FUNCTIONS, 0);
    TextureFunctions = (const TavoTextureFunctions *)global(TAVO_TEXTURE_FUNCTIONS, 0);
    PanelServices = (TavoPanelServices *)global(TAVO_PANEL_SERVICES, 0);

    return ItemInfo && ObjectInfo && ImageList && ImageUtility && InfoMessages && SurfaceFunctions &&
           TextureFunctions && PanelServices;
}
