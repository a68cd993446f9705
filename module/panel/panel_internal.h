/*
 * What the options panel's files share: the control list, the layout and
 * wiring steps, and the small record helpers.
 */
#ifndef PLISK_PANEL_INTERNAL_H
#define PLISK_PANEL_INTERNAL_H

#include <stdint.h>

#include "panel/panel.h"

/* Positions in the control list. */
enum ControlSlot {
    layerTree = 0,
    saveAsField,
    formatPopup,
    widthField,
    heightField,
    fromImageMapButton,
    edgesPopup,
    edgeColorSwatch,
    backgroundPopup,
    backgroundColorSwatch,
    controlCount
};

/* The ten control handles of the current panel, in ControlSlot order. The
 * list outlives the panel within runOptionsPanel: the From Image Map button's
 * user data is its address. Entries are stale once the panel is freed. */
extern PanelControl *controls[controlCount];

/* Adds the thirteen controls to a new panel, measures it and lays the
 * right-hand column out; fills controls. 0 when the toolkit could not make a
 * control (the panel is then left unlaid, for the caller to free). */
int addPanelControls(PanelID panel);

/* Gives the tree, the format popup and the From Image Map button their user
 * data and then their event handlers; root is the tree's user data. */
void wirePanelControls(CatalogueNode *root);

/* Integer attribute access through kind-2 records. readControlInt answers 0
 * when the control does not fill the record. */
int32_t readControlInt(PanelControl *control, int code);
void writeControlInt(PanelControl *control, int code, int32_t value);

#endif
