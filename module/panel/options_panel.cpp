/*
 * The options panel's run: the catalogue, the panel, the exchange of values
 * between the controls and the settings, and the chosen layer.
 *
 * Values travel through the value attribute in this order, both ways: the
 * Save As text, the format, width, height, the edge and background modes,
 * the edge and background colours. The tree's choice is read last, on OK
 * only.
 */
#include <string.h>

#include "panel/panel_internal.h"

static ControlValue valueRecord(int32_t kind) {
    ControlValue value;
    memset(&value, 0, sizeof value);
    value.kind = kind;
    return value;
}

/* The Save As text travels in the settings' own buffer. */
static ControlValue fileNameRecord(ModuleSettings *settings) {
    ControlValue value = valueRecord(TAVO_KIND_STRING);
    value.u.pointer = settings->fileName;
    value.bufferSize = PLISK_FILE_NAME_SIZE;
    return value;
}

static void writeColour(PanelControl *control, const unsigned char rgb[3]) {
    ControlValue value = valueRecord(TAVO_KIND_RGB);
    value.intValue = rgb[0];
    value.u.greenBlue[0] = rgb[1];
    value.u.greenBlue[1] = rgb[2];
    control->writeAttr(control, TAVO_ATTR_VALUE, &value);
}

/* Components are stored as their low 8 bits, unclamped. */
static void readColour(PanelControl *control, unsigned char rgb[3]) {
    ControlValue value = valueRecord(TAVO_KIND_RGB);
    control->readAttr(control, TAVO_ATTR_VALUE, &value);
    rgb[0] = (unsigned char)(value.intValue & 0xff);
    rgb[1] = (unsigned char)(value.u.greenBlue[0] & 0xff);
    rgb[2] = (unsigned char)(value.u.greenBlue[1] & 0xff);
}

static void loadValues(ModuleSettings *settings) {
    ControlValue name = fileNameRecord(settings);
    controls[saveAsField]->writeAttr(controls[saveAsField], TAVO_ATTR_VALUE, &name);
    writeControlInt(controls[formatPopup], TAVO_ATTR_VALUE, settings->saverIndex);
    writeControlInt(controls[widthField], TAVO_ATTR_VALUE, settings->width);
    writeControlInt(controls[heightField], TAVO_ATTR_VALUE, settings->height);
    writeControlInt(controls[edgesPopup], TAVO_ATTR_VALUE, settings->edgeMode);
    writeControlInt(controls[backgroundPopup], TAVO_ATTR_VALUE, settings->backgroundMode);
    writeColour(controls[edgeColorSwatch], settings->edgeColor);
    writeColour(controls[backgroundColorSwatch], settings->backgroundColor);
}

static void storeValues(ModuleSettings *settings) {
    ControlValue name = fileNameRecord(settings);
    controls[saveAsField]->readAttr(controls[saveAsField], TAVO_ATTR_VALUE, &name);
    /* The toolkit may fill all 260 bytes; the name still ends within them. */
    settings->fileName[PLISK_FILE_NAME_SIZE - 1] = 0;
    settings->saverIndex = readControlInt(controls[formatPopup], TAVO_ATTR_VALUE);
    settings->width = readControlInt(controls[widthField], TAVO_ATTR_VALUE);
    settings->height = readControlInt(controls[heightField], TAVO_ATTR_VALUE);
    settings->edgeMode = readControlInt(controls[edgesPopup], TAVO_ATTR_VALUE);
    settings->backgroundMode = readControlInt(controls[backgroundPopup], TAVO_ATTR_VALUE);
    readColour(controls[edgeColorSwatch], settings->edgeColor);
    readColour(controls[backgroundColorSwatch], settings->backgroundColor);
}

static CatalogueNode *chosenNode(void) {
    ControlValue value = valueRecord(TAVO_KIND_POINTER);
    controls[layerTree]->readAttr(controls[layerTree], TAVO_ATTR_VALUE, &value);
    return (CatalogueNode *)value.u.pointer;
}

/* On first use, or after an empty name was confirmed: the default name with
 * the current saver's extension, and a white background. */
static void applyFirstUseDefaults(ModuleSettings *settings) {
    if (settings->fileName[0] != 0) return;
    memcpy(settings->fileName, "plisked", sizeof "plisked");
    applySaverExtension(settings->saverIndex, settings->fileName);
    settings->backgroundColor[0] = 255;
    settings->backgroundColor[1] = 255;
    settings->backgroundColor[2] = 255;
}

int resolveLayerSelection(ModuleSettings *settings, CatalogueNode *node) {
    if (!node || node->depth != 3) return 0;
    /* A layer node's ancestors are its channel, surface and object. */
    const CatalogueNode *channel = node->parent;
    const CatalogueNode *surface = channel->parent;
    const CatalogueNode *object = surface->parent;
    settings->layer = (LayerID)node->id;
    settings->texture = (TextureID)channel->id;
    settings->surface = (SurfaceID)surface->id;
    settings->object = (ItemID)object->id;
    TextureFunctions->layerParam(settings->layer, TAVO_LAYER_IMAGE_ID, &settings->image);
    TextureFunctions->layerParam(settings->layer, TAVO_LAYER_PROJECTION, &settings->projection);
    /* Front projection follows the camera and has no fixed texture space. */
    if (settings->projection == TAVO_PROJ_FRONT) return 0;
    if (settings->projection == TAVO_PROJ_UVMAP)
        TextureFunctions->layerParam(settings->layer, TAVO_LAYER_VMAP, &settings->uvMap);
    return 1;
}

int runOptionsPanel(ModuleSettings *settings) {
    CatalogueNode *root = buildCatalogue(PanelServices->lookup);
    if (!root) return 0;
    PanelID panel = PanelServices->newPanel(PLISK_SERVER_NAME, 0);
    if (!panel) {
        freeCatalogueNodes(root, 1);
        return 0;
    }

    applyFirstUseDefaults(settings);

    int result = 0;
    if (addPanelControls(panel)) {
        loadValues(settings);
        wirePanelControls(root);
        result = PanelServices->showPanel(panel, TAVO_SHOW_MODAL_OK_CANCEL);
        if (result) {
            storeValues(settings);
            if (!resolveLayerSelection(settings, chosenNode())) {
                InfoMessages->showError("No texture layer selected", 0);
                result = 0;
            }
        }
    }

    /* The tree reads the nodes' names and its user data until the panel is
     * gone, so the catalogue goes last. */
    PanelServices->freePanel(panel);
    freeCatalogueNodes(root, 1);
    return result;
}
