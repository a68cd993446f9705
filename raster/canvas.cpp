/* Placeholder: replaced by the rasteriser's implementation. */
#include "raster/raster.h"

// Draws nothing: the 0 from prepareCanvas makes activateServer return TAVO_RESULT_MISSING before
// it scans or saves.
int prepareCanvas(void) { return 0; }
void plotEdgePixel(int32_t, int32_t) {}
// A result of 0 lets scanPolygons go on to the next polygon.
int scanUvPolygon(void *, PolygonID) { return 0; }
int scanProjectedPolygon(void *, PolygonID) { return 0; }
void traceUvEdge(const float *, const float *) {}
void polygonNormal(PolygonID, float *) {}
void traceProjectedEdge(const float *, const float *, int) {}
