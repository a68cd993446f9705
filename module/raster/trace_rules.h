/*
 * Rules that the UV tracer and the projected tracer share: which polygons
 * are drawn, how many samples an edge gets, and where a sample lands.
 */
#ifndef PLISK_RASTER_TRACE_RULES_H
#define PLISK_RASTER_TRACE_RULES_H

#include <stdint.h>

#include "tavo.h"

/* 1 when the polygon of currentMesh is a face whose surface tag equals
 * surfaceName byte for byte. A face without a tag never matches. */
int passesFaceFilter(PolygonID polygon, const char *surfaceName);

/* The step count of an edge from its spans uSpan = du * width and
 * vSpan = dv * height, each computed in the caller's precision: the sum of the
 * spans' absolute values, each truncated toward zero. 1 and *steps set; 0 when
 * a span is not finite or the count does not fit a 32-bit signed integer (the
 * edge is skipped). */
int countEdgeSteps(double uSpan, double vSpan, int32_t *steps);

/* Wraps one texture sample into the unit square (exactly 1 stays 1), maps it
 * to a pixel and plots it. A sample that is not finite, or a canvas without
 * pixels, plots nothing; whatever reaches plotEdgePixel lies inside the
 * canvas. */
void plotTextureSample(double u, double v);

#endif
