/*
 * The server's activation: one whole command, from the services to the saved
 * image.
 */
#include "panel/panel.h"
#include "raster/raster.h"
#include "shell/shell.h"

#define FIRST_USE_SIZE 512

int32_t activateServer(int32_t, GlobalFunc *global, void *, void *) {
    /* The eight services, or nothing at all: no panel, no change to the
     * settings, no message. */
    if (!bindServices(global)) return TAVO_RESULT_MISSING;

    /* The panel builds the catalogue through the lookup it finds here. */
    PanelServices->lookup = global;

    /* A width of 0 is the first use (or a width of 0 confirmed last time):
     * both sizes take the default, whatever the height held. */
    if (moduleSettings.width == 0) {
        moduleSettings.width = FIRST_USE_SIZE;
        moduleSettings.height = FIRST_USE_SIZE;
    }

    /* Cancelled, or the panel has already told the user what is wrong. */
    if (!runOptionsPanel(&moduleSettings)) return TAVO_RESULT_DONE;

    /* The final, deformed mesh. */
    currentMesh = ObjectInfo->objectMesh(moduleSettings.object, 1);
    if (!currentMesh) return TAVO_RESULT_MISSING;

    /* The host's own string; the scan compares each polygon's tag with it. */
    const char *surfaceName = SurfaceFunctions->surfaceName(moduleSettings.surface);
    if (!surfaceName) return TAVO_RESULT_MISSING;

    if (!prepareCanvas()) return TAVO_RESULT_MISSING;

    /* A UV-mapped layer reads its map's values; every other projection code
     * goes through the host's projection. */
    PolygonScanFunc *scan = scanProjectedPolygon;
    if (moduleSettings.projection == TAVO_PROJ_UVMAP) {
        currentMesh->selectVertexMap(currentMesh, moduleSettings.uvMap);
        scan = scanUvPolygon;
    }

    /* The callbacks always return 0, so the scan's result tells nothing. */
    currentMesh->scanPolygons(currentMesh, scan, (void *)surfaceName);

    /* The result code stays 0 on a failed save: the host sees the missing
     * file itself, and the user is told here. */
    if (!ImageUtility->saveImage(canvasImage, moduleSettings.saverIndex, moduleSettings.fileName))
        InfoMessages->showError("Could not save the image",
                                moduleSettings.fileName[0] ? moduleSettings.fileName : 0);

    /* canvasImage keeps the destroyed handle; the next prepareCanvas replaces
     * it before anything reads it. */
    ImageUtility->destroyImage(canvasImage);
    return TAVO_RESULT_DONE;
}
