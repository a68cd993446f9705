/*
 * The texture-space rasteriser: canvas and the two edge tracers. All of them
 * read moduleSettings, currentMesh and canvasImage. The edge pixel writer that
 * the tracers share is the room's own (raster/edge_pixel.h).
 */
#ifndef PLISK_RASTER_H
#define PLISK_RASTER_H

#include <stdint.h>

#include "tavo.h"

/* Makes canvasImage, width x height of the settings, holding the background.
 * 1 on success; 0 when no image could be made (then no canvas exists). */
int prepareCanvas(void);

/* Polygon callbacks for MeshView.scanPolygons over currentMesh; userData is
 * the chosen surface's name. They draw the edges of the faces of that surface
 * (through the UV map selected on currentMesh, or through the projection of
 * moduleSettings.layer) and return 0. */
int scanUvPolygon(void *userData, PolygonID polygon);
int scanProjectedPolygon(void *userData, PolygonID polygon);

/* The pieces of the tracers. traceUvEdge samples a UV edge in single
 * precision; polygonNormal writes the unit normal from vertices 0, 1 and n - 1
 * (the zero vector for fewer than two vertices or collinear ones);
 * traceProjectedEdge steps a 3D edge in double precision and projects every
 * sample with the axis code (0 x, 1 y, 2 z). */
void traceUvEdge(const float start[2], const float end[2]);
void polygonNormal(PolygonID polygon, float normal[3]);
void traceProjectedEdge(const float start[3], const float end[3], int axis);

#endif
