/*
 * The panel's event handlers and the format popup's callbacks. They run
 * only while the panel is shown, and change controls, never the settings:
 * what they change reaches the settings when the user confirms.
 */
#include <string.h>

#include "panel/panel_internal.h"

/* userData: the Save As field. The popup's new saver index gives the name in
 * the field its extension. */
void onFormatChanged(PanelControl *control, void *userData) {
    PanelControl *saveAs = (PanelControl *)userData;
    if (!control || !saveAs) return;
    int32_t saverIndex = readControlInt(control, TAVO_ATTR_VALUE);

    char name[PLISK_FILE_NAME_SIZE];
    memset(name, 0, sizeof name);
    ControlValue text;
    memset(&text, 0, sizeof text);
    text.kind = TAVO_KIND_STRING;
    text.u.pointer = name;
    text.bufferSize = PLISK_FILE_NAME_SIZE;
    saveAs->readAttr(saveAs, TAVO_ATTR_VALUE, &text);
    /* A toolkit that fills the whole buffer leaves no terminator of its own. */
    name[PLISK_FILE_NAME_SIZE - 1] = 0;

    applySaverExtension(saverIndex, name);

    saveAs->writeAttr(saveAs, TAVO_ATTR_VALUE, &text);
    saveAs->redraw(saveAs, TAVO_REDRAW_VALUE);
}

/* userData: the control list. Copies the chosen layer's image size into the
 * Width and Height fields; nothing without a layer node or an image. The
 * projection is not looked at. */
void onFromImageMap(PanelControl *control, void *userData) {
    (void)control;
    PanelControl *const *list = (PanelControl *const *)userData;
    if (!list) return;

    ControlValue chosen;
    memset(&chosen, 0, sizeof chosen);
    chosen.kind = TAVO_KIND_POINTER;
    list[layerTree]->readAttr(list[layerTree], TAVO_ATTR_VALUE, &chosen);
    const CatalogueNode *node = (const CatalogueNode *)chosen.u.pointer;
    if (!node || node->depth != 3) return;

    ImageID image = 0;
    TextureFunctions->layerParam((LayerID)node->id, TAVO_LAYER_IMAGE_ID, &image);
    if (!image) return;
    int width = 0;
    int height = 0;
    ImageList->imageSize(image, &width, &height);

    writeControlInt(list[widthField], TAVO_ATTR_VALUE, width);
    writeControlInt(list[heightField], TAVO_ATTR_VALUE, height);
    list[widthField]->redraw(list[widthField], TAVO_REDRAW_VALUE);
    list[heightField]->redraw(list[heightField], TAVO_REDRAW_VALUE);
}

/* Choosing a node takes effect only on OK or From Image Map; the event reads
 * the tree's value and leaves it. */
void onTreeEvent(PanelControl *control, void *userData) {
    (void)userData;
    if (control) (void)readControlInt(control, TAVO_ATTR_VALUE);
}

int32_t formatCount(void *userData) {
    (void)userData;
    return ImageUtility->countSavers();
}

const char *formatName(void *userData, int32_t index) {
    (void)userData;
    return ImageUtility->nameOfSaver(index);
}
