/*
 * Projected-layer tracing: edges stepped in 3D and projected sample by
 * sample through the layer's projection.
 */
#include <math.h>

#include "raster/raster.h"
#include "raster/trace_rules.h"
#include "shell/shell.h"

static void vertexPosition(PolygonID polygon, int32_t vertex, float position[3]) {
    PointID point = currentMesh->polygonVertex(currentMesh, polygon, vertex);
    position[0] = position[1] = position[2] = 0.0f;
    currentMesh->pointPosition(currentMesh, point, position);
}

void polygonNormal(PolygonID polygon, float normal[3]) {
    normal[0] = normal[1] = normal[2] = 0.0f;
    int32_t n = currentMesh->polygonSize(currentMesh, polygon);
    /* Without a vertex 1 there is no edge, and no normal. */
    if (n < 2) return;

    /* Only vertices 0, 1 and n - 1 take part: for a flat polygon they fix its
     * plane, and no other vertex is read. */
    float p0[3], p1[3], pl[3];
    vertexPosition(polygon, 0, p0);
    vertexPosition(polygon, 1, p1);
    vertexPosition(polygon, n - 1, pl);

    float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    float b[3] = {pl[0] - p1[0], pl[1] - p1[1], pl[2] - p1[2]};
    normal[0] = a[1] * b[2] - a[2] * b[1];
    normal[1] = a[2] * b[0] - a[0] * b[2];
    normal[2] = a[0] * b[1] - a[1] * b[0];

    float squares = normal[1] * normal[1] + normal[0] * normal[0] + normal[2] * normal[2];
    float len = (float)sqrt((double)squares);
    if (len != 0.0f) {
        normal[0] /= len;
        normal[1] /= len;
        normal[2] /= len;
    }
}

/* The normal's dominant axis, 0 x, 1 y, 2 z. Strict comparisons send ties
 * (and NaN, for which every comparison fails) to the later axis. */
static int dominantAxis(const float normal[3]) {
    float ax = fabsf(normal[0]), ay = fabsf(normal[1]), az = fabsf(normal[2]);
    if (ax > ay) return ax > az ? 0 : 2;
    return ay > az ? 1 : 2;
}

/* The layer's texture coordinate of a position; the axis and the position
 * stand for both the world and the object frame. */
static void projectPosition(const double position[3], int axis, double uv[2]) {
    uv[0] = uv[1] = 0.0;
    TextureFunctions->projectToUv(moduleSettings.layer, axis, axis, position, position, uv);
}

void traceProjectedEdge(const float start[3], const float end[3], int axis) {
    double from[3] = {start[0], start[1], start[2]};
    double to[3] = {end[0], end[1], end[2]};
    double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};

    /* The ends serve the count only, from their raw values: an edge across
     * the wrap counts the long way round. */
    double uvA[2], uvB[2];
    projectPosition(from, axis, uvA);
    projectPosition(to, axis, uvB);
    int32_t steps = 0;
    if (!countEdgeSteps((uvB[0] - uvA[0]) * (double)moduleSettings.width,
                        (uvB[1] - uvA[1]) * (double)moduleSettings.height, &steps))
        return;

    double uv[2];
    if (steps == 0) {
        projectPosition(from, axis, uv);
        plotTextureSample(uv[0], uv[1]);
        return;
    }
    for (int64_t i = 0; i <= steps; ++i) {
        double sample[3];
        for (int c = 0; c < 3; ++c)
            sample[c] = ((double)i * d[c]) / (double)steps + from[c];
        projectPosition(sample, axis, uv);
        plotTextureSample(uv[0], uv[1]);
    }
}

int scanProjectedPolygon(void *userData, PolygonID polygon) {
    if (!passesFaceFilter(polygon, (const char *)userData)) return 0;
    int32_t n = currentMesh->polygonSize(currentMesh, polygon);
    if (n <= 0) return 0;

    float normal[3];
    polygonNormal(polygon, normal);
    int axis = dominantAxis(normal);

    /* Every edge, the closing one from n - 1 back to 0 included, with the
     * polygon's one axis. */
    float current[3];
    vertexPosition(polygon, 0, current);
    for (int64_t i = 1; i <= n; ++i) {
        float previous[3] = {current[0], current[1], current[2]};
        vertexPosition(polygon, (int32_t)(i % n), current);
        traceProjectedEdge(previous, current, axis);
    }
    return 0;
}
