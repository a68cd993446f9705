/*
 * The options panel's controls: adding them, measuring the panel, laying
 * out the right-hand column and wiring the event handlers.
 *
 * The toolkit places each new control itself; the layout then moves every
 * control but the description and the tree into a column whose left edge,
 * columnX, is where every field part begins and every label ends.
 */
#include <string.h>

#include "panel/panel_internal.h"

PanelControl *controls[controlCount];

static const char *const descriptionLines[] = {
    "Draws polygons in the 2D coordinate system of the selected texture layer.",
    0,
};

/* Item positions are the edgeMode and backgroundMode codes of the settings. */
static const char *const edgeModeItems[] = {"Use Color", "Invert Background", "Brighten", "Darken", 0};
static const char *const backgroundModeItems[] = {"Use Color", "Copy Image Map", 0};

/* Vertical steps between rows, beyond a control's own row height. */
enum {
    fieldRowGap = 4,   /* after a row of the column */
    sectionRowGap = 6, /* after the last row of a section, and across a border */
    buttonGap = 16,    /* from the Width field's right edge to the button */
    columnGap = 8      /* from the tree's right edge (plus a label) to columnX */
};

int32_t readControlInt(PanelControl *control, int code) {
    ControlValue value;
    memset(&value, 0, sizeof value);
    value.kind = TAVO_KIND_INT;
    control->readAttr(control, code, &value);
    return value.intValue;
}

void writeControlInt(PanelControl *control, int code, int32_t value) {
    ControlValue record;
    memset(&record, 0, sizeof record);
    record.kind = TAVO_KIND_INT;
    record.intValue = value;
    control->writeAttr(control, code, &record);
}

static void writeControlPointer(PanelControl *control, int code, void *pointer) {
    ControlValue record;
    memset(&record, 0, sizeof record);
    record.kind = TAVO_KIND_INT;
    record.u.pointer = pointer;
    control->writeAttr(control, code, &record);
}

static void writeControlHandler(PanelControl *control, ControlEventFunc *handler) {
    ControlValue record;
    memset(&record, 0, sizeof record);
    record.kind = TAVO_KIND_INT;
    record.u.handler = handler;
    control->writeAttr(control, TAVO_ATTR_HANDLER, &record);
}

static PanelControl *insert(PanelID panel, const char *typeName, const ControlDescriptor *descriptor,
                            const char *label) {
    return PanelServices->insertControl(panel, typeName, descriptor, label);
}

static ControlDescriptor descriptorOfKind(int32_t kind) {
    ControlDescriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.kind = kind;
    return descriptor;
}

static PanelControl *insertChoice(PanelID panel, const char *const *items, const char *label) {
    ControlDescriptor descriptor = descriptorOfKind(TAVO_KIND_CHOICE);
    descriptor.u.choice.items = items;
    descriptor.u.choice.width = 150;
    return insert(panel, TAVO_CONTROL_POPUP, &descriptor, label);
}

static PanelControl *insertBorder(PanelID panel, int32_t width) {
    ControlDescriptor descriptor = descriptorOfKind(TAVO_KIND_AREA);
    descriptor.width = width;
    descriptor.u.area.height = 2;
    return insert(panel, TAVO_CONTROL_BORDER, &descriptor, "");
}

/* Puts a control in the column: its label ends at columnX, its top at rowY. */
static void placeInColumn(PanelControl *control, int32_t columnX, int32_t rowY) {
    writeControlInt(control, TAVO_ATTR_X, columnX - readControlInt(control, TAVO_ATTR_LABEL_WIDTH));
    writeControlInt(control, TAVO_ATTR_Y, rowY);
}

static void layOutColumn(PanelID panel, PanelControl *upperBorder, PanelControl *lowerBorder,
                         int32_t extraHeight) {
    PanelControl *tree = controls[layerTree];
    int32_t columnX = readControlInt(tree, TAVO_ATTR_X) + readControlInt(tree, TAVO_ATTR_WIDTH) +
                      readControlInt(controls[backgroundPopup], TAVO_ATTR_LABEL_WIDTH) + columnGap;
    int32_t rowY = readControlInt(tree, TAVO_ATTR_Y);

    placeInColumn(controls[saveAsField], columnX, rowY);
    rowY += readControlInt(controls[saveAsField], TAVO_ATTR_ROW_HEIGHT) + fieldRowGap;
    placeInColumn(controls[formatPopup], columnX, rowY);
    rowY += readControlInt(controls[formatPopup], TAVO_ATTR_ROW_HEIGHT) + sectionRowGap;

    /* Borders have no label, and step by a fixed amount whatever their height. */
    writeControlInt(upperBorder, TAVO_ATTR_X, columnX);
    writeControlInt(upperBorder, TAVO_ATTR_Y, rowY);
    rowY += sectionRowGap;

    /* The button shares the Width row, right of the field as placed. */
    placeInColumn(controls[widthField], columnX, rowY);
    int32_t widthRight = readControlInt(controls[widthField], TAVO_ATTR_X) +
                         readControlInt(controls[widthField], TAVO_ATTR_WIDTH);
    writeControlInt(controls[fromImageMapButton], TAVO_ATTR_X, widthRight + buttonGap);
    writeControlInt(controls[fromImageMapButton], TAVO_ATTR_Y, rowY);
    rowY += readControlInt(controls[widthField], TAVO_ATTR_ROW_HEIGHT) + fieldRowGap;

    /* The step below the Height field is the format popup's row height, not
     * the field's own. */
    placeInColumn(controls[heightField], columnX, rowY);
    rowY += readControlInt(controls[formatPopup], TAVO_ATTR_ROW_HEIGHT) + sectionRowGap;

    writeControlInt(lowerBorder, TAVO_ATTR_X, columnX);
    writeControlInt(lowerBorder, TAVO_ATTR_Y, rowY);
    rowY += sectionRowGap;

    for (int slot = edgesPopup; slot <= backgroundColorSwatch; ++slot) {
        placeInColumn(controls[slot], columnX, rowY);
        rowY += readControlInt(controls[slot], TAVO_ATTR_ROW_HEIGHT) + fieldRowGap;
    }

    /* The panel ends below the last swatch; the tree's bottom does not count. */
    PanelControl *last = controls[backgroundColorSwatch];
    int32_t height = readControlInt(last, TAVO_ATTR_Y) + readControlInt(last, TAVO_ATTR_HEIGHT) + extraHeight;
    PanelServices->writePanelAttr(panel, TAVO_PANEL_HEIGHT, &height);
}

int addPanelControls(PanelID panel) {
    memset(controls, 0, sizeof controls);

    ControlDescriptor text = descriptorOfKind(TAVO_KIND_TEXT);
    text.u.text.lines = descriptionLines;
    insert(panel, TAVO_CONTROL_TEXT, &text, "");

    ControlDescriptor tree = descriptorOfKind(TAVO_KIND_TREE);
    tree.width = 200;
    tree.u.tree.height = 200;
    tree.u.tree.count = treeCount;
    tree.u.tree.child = treeChild;
    tree.u.tree.info = treeInfo;
    tree.u.tree.reserved = 0;
    controls[layerTree] = insert(panel, TAVO_CONTROL_TREE, &tree, "Texture Layer");

    /* What the toolkit keeps below its controls, taken with only the
     * description and the tree on the panel: the panel's height less the
     * tree's full height and less the tree's x, the margin the toolkit keeps
     * at the panel's edge. */
    if (!controls[layerTree]) return 0;
    int32_t panelHeight = 0;
    PanelServices->readPanelAttr(panel, TAVO_PANEL_HEIGHT, &panelHeight);
    int32_t extraHeight = panelHeight - readControlInt(controls[layerTree], TAVO_ATTR_X) -
                          readControlInt(controls[layerTree], TAVO_ATTR_HEIGHT);

    ControlDescriptor save = descriptorOfKind(TAVO_KIND_STRING);
    save.width = 40;
    controls[saveAsField] = insert(panel, TAVO_CONTROL_SAVE, &save, "Save As");

    ControlDescriptor format = descriptorOfKind(TAVO_KIND_CUSTOM);
    format.width = 150;
    format.u.custom.count = formatCount;
    format.u.custom.name = formatName;
    controls[formatPopup] = insert(panel, TAVO_CONTROL_CUSTOM_POPUP, &format, "");

    ControlDescriptor number = descriptorOfKind(TAVO_KIND_INT);
    controls[widthField] = insert(panel, TAVO_CONTROL_NUMBER, &number, "Width");
    controls[heightField] = insert(panel, TAVO_CONTROL_NUMBER, &number, "Height");
    controls[fromImageMapButton] = insert(panel, TAVO_CONTROL_BUTTON, &number, "From Image Map");

    ControlDescriptor colour = descriptorOfKind(TAVO_KIND_RGB);
    controls[edgesPopup] = insertChoice(panel, edgeModeItems, "Edges");
    controls[edgeColorSwatch] = insert(panel, TAVO_CONTROL_RGB, &colour, "");
    controls[backgroundPopup] = insertChoice(panel, backgroundModeItems, "Background");
    controls[backgroundColorSwatch] = insert(panel, TAVO_CONTROL_RGB, &colour, "");

    /* Borders span the Save As field without its label. */
    if (!controls[saveAsField]) return 0;
    int32_t borderWidth = readControlInt(controls[saveAsField], TAVO_ATTR_WIDTH) -
                          readControlInt(controls[saveAsField], TAVO_ATTR_LABEL_WIDTH);
    PanelControl *upperBorder = insertBorder(panel, borderWidth);
    PanelControl *lowerBorder = insertBorder(panel, borderWidth);

    /* The layout and the value exchange call every control they move; a
     * toolkit that could not make one leaves no panel worth showing. */
    if (!upperBorder || !lowerBorder) return 0;
    for (int slot = 0; slot < controlCount; ++slot) {
        if (!controls[slot]) return 0;
    }
    layOutColumn(panel, upperBorder, lowerBorder, extraHeight);
    return 1;
}

void wirePanelControls(CatalogueNode *root) {
    writeControlPointer(controls[layerTree], TAVO_ATTR_USER_DATA, root);
    writeControlHandler(controls[layerTree], onTreeEvent);
    writeControlPointer(controls[formatPopup], TAVO_ATTR_USER_DATA, controls[saveAsField]);
    writeControlHandler(controls[formatPopup], onFormatChanged);
    writeControlPointer(controls[fromImageMapButton], TAVO_ATTR_USER_DATA, controls);
    writeControlHandler(controls[fromImageMapButton], onFromImageMap);
}
