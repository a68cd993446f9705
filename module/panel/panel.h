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

/* Takes a chosen tree node into settings: layer, texture, surface and object
 * from the node and its ancestors, then the layer's image and projection, and
 * for TAVO_PROJ_UVMAP its UV map. 1 for a drawable layer node; 0 for null, a
 * node that is not a layer (nothing written), or TAVO_PROJ_FRONT. */
int resolveLayerSelection(ModuleSettings *settings, CatalogueNode *node);

/* Gives name, a zero-terminated text in a 260-byte buffer, the extension of
 * saver saverIndex: the text between the saver name's last "(" and the next
 * ")", in place of a last "." and at most four characters after it. A saver
 * name without "(" leaves name as it is. The result always ends within the
 * 260 bytes; an extension that would not fit is cut short. */
void applySaverExtension(int32_t saverIndex, char *name);

/* Event handlers, called by the toolkit while the panel is shown. They change
 * controls only, never the settings.
 * onFormatChanged: userData is the Save As field; applies the popup's saver
 * to the field's text and redraws the field.
 * onFromImageMap: userData is the control list; copies the chosen layer's
 * image size into the Width and Height fields.
 * onTreeEvent: userData is the catalogue root; the choice takes effect on OK. */
void onFormatChanged(PanelControl *control, void *userData);
void onFromImageMap(PanelControl *control, void *userData);
void onTreeEvent(PanelControl *control, void *userData);

/* The format popup's entries: the host's image savers. userData is ignored. */
int32_t formatCount(void *userData);
const char *formatName(void *userData, int32_t index);

#endif
