/*
 * The mesh view: read access to one object's points, polygons and vertex
 * maps. Every operation takes the view first. Point and polygon handles are
 * the view's own and are valid while the view is.
 *
 * The polygon callback of scanPolygons runs only while scanPolygons does, on
 * the caller's thread; it may call any operation of the same view.
 */
#ifndef TAVO_SDK_MESHVIEW_H
#define TAVO_SDK_MESHVIEW_H

#include <stddef.h>
#include <stdint.h>

#include "handles.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MeshView MeshView;

/* Called once per polygon by scanPolygons with the caller's data. A nonzero
 * result stops the scan. */
typedef int PolygonScanFunc(void *userData, PolygonID polygon);

struct MeshView {
    void *priv; /* the host's */

    /* Calls callback(userData, polygon) for each polygon in mesh order until
     * a callback returns nonzero. Returns that value, or 0. */
    int (*scanPolygons)(MeshView *view, PolygonScanFunc *callback, void *userData);
    /* The polygon's type code, TAVO_ID_FACE for a face. */
    uint32_t (*polygonType)(MeshView *view, PolygonID polygon);
    /* The polygon's tag for a tag code (TAVO_ID_SURF: its surface name), owned
     * by the host; null when the polygon has no such tag. */
    const char *(*polygonTag)(MeshView *view, PolygonID polygon, uint32_t tagCode);
    /* Number of vertices of the polygon. */
    int (*polygonSize)(MeshView *view, PolygonID polygon);
    /* Point of vertex index (0 <= index < polygonSize); null out of range. */
    PointID (*polygonVertex)(MeshView *view, PolygonID polygon, int index);
    /* Writes the point's position, three floats. */
    void (*pointPosition)(MeshView *view, PointID point, float position[3]);
    /* Makes map the vertex map that the two lookups below read; null selects
     * none. */
    void (*selectVertexMap)(MeshView *view, VMapID map);
    /* The selected map's value of the point on this one polygon: nonzero and
     * two floats written when there is one, 0 and nothing written otherwise. */
    int (*polygonPointMapValue)(MeshView *view, PointID point, PolygonID polygon, float value[2]);
    /* The selected map's value of the point shared by all its polygons:
     * nonzero and two floats written when there is one, 0 otherwise. */
    int (*pointMapValue)(MeshView *view, PointID point, float value[2]);
};

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(MeshView) == 80, "MeshView is 80 bytes");
static_assert(offsetof(MeshView, priv) == 0, "MeshView.priv");
static_assert(offsetof(MeshView, scanPolygons) == 8, "MeshView.scanPolygons");
static_assert(offsetof(MeshView, polygonType) == 16, "MeshView.polygonType");
static_assert(offsetof(MeshView, polygonTag) == 24, "MeshView.polygonTag");
static_assert(offsetof(MeshView, polygonSize) == 32, "MeshView.polygonSize");
static_assert(offsetof(MeshView, polygonVertex) == 40, "MeshView.polygonVertex");
static_assert(offsetof(MeshView, pointPosition) == 48, "MeshView.pointPosition");
static_assert(offsetof(MeshView, selectVertexMap) == 56, "MeshView.selectVertexMap");
static_assert(offsetof(MeshView, polygonPointMapValue) == 64, "MeshView.polygonPointMapValue");
static_assert(offsetof(MeshView, pointMapValue) == 72, "MeshView.pointMapValue");
#endif

#endif
