/*
 * The settings record and the current activation's handles. Static storage
 * makes all of them zero at load, which is the first-use state.
 */
#include "shell/shell.h"

ModuleSettings moduleSettings;
MeshView *currentMesh;
PixmapID canvasImage;
