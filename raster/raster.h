/*
 * The texture-space rasteriser: canvas, edge pixels and the two edge tracers.
 * All of them read moduleSettings, currentMesh and canvasImage.
 */
#ifndef PLISK_RASTER_H
#define PLISK_RASTER_H

#include <stdint.h>

#include "tavo.h"

/* Makes canvasImage, width x height of the settings, holding the background.
 * 1 on success; 0 when no image could be made (then no canvas exists). */
int prepareCanvas(void);

/* Writes one edge sample: x the column, y the row in texture orientation
 * (y 0 is the canvas's last row). Positions outside the canvas are dropped. */
void plotEdgePixel(int32_t x, int32_t y);

/* Polygon callbacks for MeshView.scanPolygons; userData is the surface name.
 * Both return 0. */
int scanUvPolygon(void *userData, PolygonID polygon);
int scanProjectedPolygon(void *userData, PolygonID polygon);

/* The pieces of the tracers, for their tests. */
void traceUvEdge(const float start[2], const float end[2]);
void polygonNormal(PolygonID polygon, float normal[3]);
void traceProjectedEdge(const float start[3], const float end[3], int axis);

#endif
