/*
 * The options panel.
 */
#ifndef PLISK_PANEL_H
#define PLISK_PANEL_H

#include <stdint.h>

#include "catalogue/catalogue.h"
#include "shell/shell.h"

/* Builds the catalogue, shows the panel with the last settings and, on OK,
 * stores the choices and the chosen layer's handles in settings. Nonzero when
 * the user confirmed a usable layer; 0 otherwise (any message shown). */
int runOptionsPanel(ModuleSettings *settings);

/* Takes a chosen tree node into settings: 1 for a drawable layer node. */
int resolveLayerSelection(ModuleSettings *settings, CatalogueNode *node);

/* Gives name (a 260-byte buffer) the extension of saver saverIndex. */
void applySaverExtension(int32_t saverIndex, char *name);

/* Event handlers and the format popup's callbacks. */
void onFormatChanged(PanelControl *control, void *userData);
void onFromImageMap(PanelControl *control, void *userData);
void onTreeEvent(PanelControl *control, void *userData);
int32_t formatCount(void *userData);
const char *formatName(void *userData, int32_t index);

#endif
