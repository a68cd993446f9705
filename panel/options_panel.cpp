/* Placeholder: replaced by the panel's implementation. */
#include "panel/panel.h"

// Shows no panel and leaves the settings untouched: the 0 from runOptionsPanel reads as a cancel,
// so activateServer returns TAVO_RESULT_DONE before fetching a mesh.
int runOptionsPanel(ModuleSettings *) { return 0; }
int resolveLayerSelection(ModuleSettings *, CatalogueNode *) { return 0; }
void applySaverExtension(int32_t, char *) {}
void onFormatChanged(PanelControl *, void *) {}
void onFromImageMap(PanelControl *, void *) {}
void onTreeEvent(PanelControl *, void *) {}
int32_t formatCount(void *) { return 0; }
const char *formatName(void *, int32_t) { return 0; }
