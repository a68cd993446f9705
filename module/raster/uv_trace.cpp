/*
 * UV-map tracing: edges drawn straight from the values of the layer's UV
 * map, and the rules that the projected tracer shares.
 */
#include <math.h>
#include <string.h>

/* Where the processor has SSE4.1, the sample loop is the build for it:
 * floor and trunc become one instruction each, with the same results. */
#if defined(__x86_64__) && defined(__GNUC__)
#define SAMPLE_LOOP_CLONES __attribute__((target_clones("sse4.1", "default")))
#else
#define SAMPLE_LOOP_CLONES
#endif

#include "raster/edge_pixel.h"
#include "raster/raster.h"
#include "raster/trace_rules.h"
#include "shell/shell.h"

#define INT32_LIMIT 2147483647.0

typedef float SampleFloats __attribute__((vector_size(16)));
typedef int32_t SampleInts __attribute__((vector_size(16)));
typedef double SampleDoubles __attribute__((vector_size(32)));

/* Whether any lane of a comparison's result (each lane all ones or zero) is
 * set: on x86 the lanes' sign bits in one instruction. */
static inline int anyLane(SampleInts lanes) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps((SampleFloats)lanes) != 0;
#else
    return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0;
#endif
}

int passesFaceFilter(PolygonID polygon, const char *surfaceName) {
    if (currentMesh->polygonType(currentMesh, polygon) != TAVO_ID_FACE) return 0;
    const char *tag = currentMesh->polygonTag(currentMesh, polygon, TAVO_ID_SURF);
    return tag && surfaceName && strcmp(tag, surfaceName) == 0;
}

int countEdgeSteps(double uSpan, double vSpan, int32_t *steps) {
    /* A non-finite difference makes its span non-finite too (inf * 0 is NaN),
     * so testing the spans covers both. */
    if (!isfinite(uSpan) || !isfinite(vSpan)) return 0;
    double uSteps = trunc(fabs(uSpan));
    double vSteps = trunc(fabs(vSpan));
    if (uSteps > INT32_LIMIT || vSteps > INT32_LIMIT || uSteps + vSteps > INT32_LIMIT) return 0;
    *steps = (int32_t)vSteps + (int32_t)uSteps;
    return 1;
}

/* Values outside 0..1 repeat the canvas; 1 itself is kept, so that it reaches
 * the last column or the first row. Finite input only. */
static double wrapUnit(double t) {
    return (t > 1.0 || t < 0.0) ? t - floor(t) : t;
}

void plotTextureSample(double u, double v) {
    int32_t width = moduleSettings.width;
    int32_t height = moduleSettings.height;
    if (width < 1 || height < 1) return;
    if (!isfinite(u) || !isfinite(v)) return;

    /* The full span 0..1 covers width - 1 columns, so only u == 1 reaches the
     * last one; after the wrap x and y lie inside the canvas. */
    int32_t x = (int32_t)trunc((double)(width - 1) * wrapUnit(u));
    int32_t y = (int32_t)trunc((double)(height - 1) * wrapUnit(v));
    plotEdgePixel(x, y);
}

/* One sample in the settings' edge mode at (x, row), the canvas row already
 * reversed: the edge colour written, or (edit) the pixel there changed. */
static inline __attribute__((always_inline)) void plotSampleAt(int edit, int32_t mode, int32_t x, int32_t row,
                                                               void (*putPixel)(PixmapID, int, int,
                                                                                const unsigned char *),
                                                               PixmapID canvas, const unsigned char *color) {
    if (edit)
        editEdgePixel(mode, x, row);
    else
        putPixel(canvas, x, row, color);
}

/* Samples 0..steps of an edge. What plotTextureSample and plotEdgePixel would
 * read for each sample is read once: the host's calls cannot change the
 * settings, the canvas or its own table. edit is constant where this is
 * inlined: 0 for the edge colour, 1 for the modes that change the pixel. */
static inline __attribute__((always_inline)) void plotUvSamplesIn(int edit, const float start[2], float du,
                                                                  float dv, int32_t steps) {
    const int32_t width = moduleSettings.width;
    const int32_t height = moduleSettings.height;
    const int32_t mode = moduleSettings.edgeMode;
    void (*const putPixel)(PixmapID, int, int, const unsigned char *) = ImageUtility->putPixel;
    const PixmapID canvas = canvasImage;
    const unsigned char *const color = moduleSettings.edgeColor;
    const double columns = (double)(width - 1);
    const double rows = (double)(height - 1);
    const float u0 = start[0], v0 = start[1], count = (float)steps;

    /* Four samples at a time: each lane computes what the loop below computes
     * for its sample, in the same precision and order (IEEE arithmetic gives
     * every lane the result of the one-sample instruction). A batch with a
     * sample outside 0..1, or not finite, takes the loop's path for each. */
    int64_t first = 0;
    if (steps <= INT32_MAX - 4) {
        const SampleFloats du4 = {du, du, du, du}, dv4 = {dv, dv, dv, dv};
        const SampleFloats count4 = {count, count, count, count};
        const SampleFloats u04 = {u0, u0, u0, u0}, v04 = {v0, v0, v0, v0};
        const SampleFloats zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
        const SampleDoubles columns4 = {columns, columns, columns, columns};
        const SampleDoubles rows4 = {rows, rows, rows, rows};
        const SampleInts top = {height - 1, height - 1, height - 1, height - 1};
        const SampleInts lanes = {0, 1, 2, 3};
        for (; first <= steps; first += 4) {
            const int32_t base = (int32_t)first;
            const SampleInts index = lanes + base;
            const SampleFloats i = __builtin_convertvector(index, SampleFloats);
            const SampleFloats u = (i * du4) / count4 + u04;
            const SampleFloats v = (i * dv4) / count4 + v04;
            const SampleInts outside =
                ~((u >= zero) & (u <= one) & (v >= zero) & (v <= one)) & (index <= steps);
            if (anyLane(outside)) break;
            const int32_t samples = steps - base < 3 ? steps - base + 1 : 4;
            const SampleInts x =
                __builtin_convertvector(columns4 * __builtin_convertvector(u, SampleDoubles), SampleInts);
            const SampleInts row =
                top - __builtin_convertvector(rows4 * __builtin_convertvector(v, SampleDoubles), SampleInts);
            for (int32_t k = 0; k < samples; ++k)
                plotSampleAt(edit, mode, x[k], row[k], putPixel, canvas, color);
        }
    }
    for (int64_t i = first; i <= steps; ++i) {
        float u = ((float)i * du) / count + u0;
        float v = ((float)i * dv) / count + v0;
        if (!isfinite(u) || !isfinite(v)) continue;
        /* After the wrap the products lie in 0..width - 1 and 0..height - 1,
         * where the conversion truncates just as trunc does. */
        int32_t x = (int32_t)(columns * wrapUnit((double)u));
        int32_t y = (int32_t)(rows * wrapUnit((double)v));
        plotSampleAt(edit, mode, x, height - y - 1, putPixel, canvas, color);
    }
}

static inline __attribute__((always_inline)) void plotUvSamples(const float start[2], float du, float dv,
                                                                int32_t steps) {
    const int32_t mode = moduleSettings.edgeMode;
    if (moduleSettings.width < 1 || moduleSettings.height < 1 ||
        (mode != EDGE_USE_COLOR && !editsPixel(mode))) {
        /* A 64-bit counter: the last sample may be numbered 2^31 - 1. */
        for (int64_t i = 0; i <= steps; ++i) {
            float u = ((float)i * du) / (float)steps + start[0];
            float v = ((float)i * dv) / (float)steps + start[1];
            plotTextureSample(u, v);
        }
        return;
    }
    if (mode == EDGE_USE_COLOR)
        plotUvSamplesIn(0, start, du, dv, steps);
    else
        plotUvSamplesIn(1, start, du, dv, steps);
}

/* traceUvEdge, built for each target of SAMPLE_LOOP_CLONES. The clones have
 * this file's linkage, since not every compiler lets another file call a
 * function with clones: other files call traceUvEdge, a plain function, and
 * this file's tracer calls the clones straight. */
static SAMPLE_LOOP_CLONES void traceEdgeSamples(const float start[2], const float end[2]) {
    /* Single precision throughout, as the map's own values are. */
    float du = end[0] - start[0];
    float dv = end[1] - start[1];
    float uSpan = du * (float)moduleSettings.width;
    float vSpan = dv * (float)moduleSettings.height;
    int32_t steps = 0;
    if (!countEdgeSteps(uSpan, vSpan, &steps)) return;

    if (steps == 0) {
        plotTextureSample(start[0], start[1]);
        return;
    }
    plotUvSamples(start, du, dv, steps);
}

void traceUvEdge(const float start[2], const float end[2]) {
    traceEdgeSamples(start, end);
}

/* The corner's value on this polygon, else the point's shared value. 1 and
 * uv written when either exists. */
static int cornerValue(PolygonID polygon, int32_t vertex, float uv[2]) {
    PointID point = currentMesh->polygonVertex(currentMesh, polygon, vertex);
    if (currentMesh->polygonPointMapValue(currentMesh, point, polygon, uv)) return 1;
    return currentMesh->pointMapValue(currentMesh, point, uv) ? 1 : 0;
}

int scanUvPolygon(void *userData, PolygonID polygon) {
    if (!passesFaceFilter(polygon, (const char *)userData)) return 0;
    int32_t n = currentMesh->polygonSize(currentMesh, polygon);
    if (n <= 0) return 0;

    float current[2] = {0.0f, 0.0f};
    int hasCurrent = cornerValue(polygon, 0, current);
    /* Edges (0, 1), ..., (n - 1, 0); a corner without a value drops its two. */
    for (int64_t i = 1; i <= n; ++i) {
        float previous[2] = {current[0], current[1]};
        int hasPrevious = hasCurrent;
        current[0] = current[1] = 0.0f;
        hasCurrent = cornerValue(polygon, (int32_t)(i % n), current);
        if (hasPrevious && hasCurrent) traceEdgeSamples(previous, current);
    }
    return 0;
}
