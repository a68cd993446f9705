// Resampling for ImageUtility.resampleImage.
//
// The filter is the Catmull-Rom cubic (Keys' cubic with a = -1/2), applied
// separably, one axis after the other:
//
//   k(t) =  3/2 |t|^3 - 5/2 |t|^2 + 1             for |t| < 1
//   k(t) = -1/2 |t|^3 + 5/2 |t|^2 - 4 |t| + 2     for 1 <= |t| < 2
//   k(t) =  0                                     otherwise
//
// Output pixel o of an axis of n source and m output pixels is centred on the
// source position c = (o + 1/2) n / m - 1/2, so pixel centres line up and the
// image neither shifts nor grows. When shrinking (n > m) the kernel is
// stretched by s = n / m, weights k((i - c) / s), so that every source pixel
// contributes instead of aliasing; weights are normalised to sum 1. Taps
// beyond the edge read the edge pixel. Results are rounded to the nearest
// byte and clamped, since the cubic overshoots at sharp edges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/base.h"
#include "images/images.h"

namespace tavo {

static double catmullRom(double t) {
    t = std::fabs(t);
    if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

// The taps of every output pixel of one axis: output o reads source indices
// index[start[o] .. start[o + 1]) with those weights.
struct AxisTaps {
    std::vector<int> start;
    std::vector<int> index;
    std::vector<float> weight;
};

static AxisTaps axisTaps(int sourceSize, int outputSize) {
    AxisTaps taps;
    taps.start.reserve(static_cast<size_t>(outputSize) + 1);
    double ratio = static_cast<double>(sourceSize) / outputSize;
    double stretch = std::max(1.0, ratio);
    double support = 2 * stretch;
    std::vector<double> weights;
    for (int o = 0; o < outputSize; ++o) {
        taps.start.push_back(static_cast<int>(taps.index.size()));
        double centre = (o + 0.5) * ratio - 0.5;
        long first = static_cast<long>(std::floor(centre - support)) + 1;
        long last = static_cast<long>(std::floor(centre + support));
        weights.clear();
        double sum = 0;
        for (long i = first; i <= last; ++i) {
            double w = catmullRom((double(i) - centre) / stretch);
            weights.push_back(w);
            sum += w;
        }
        if (sum == 0) sum = 1;
        for (long i = first; i <= last; ++i) {
            double w = weights[static_cast<size_t>(i - first)] / sum;
            if (w == 0) continue;
            taps.index.push_back(static_cast<int>(std::clamp<long>(i, 0, sourceSize - 1)));
            taps.weight.push_back(static_cast<float>(w));
        }
    }
    taps.start.push_back(static_cast<int>(taps.index.size()));
    return taps;
}

// The nearest byte, clamped: floor(value + 1/2) limited to 0..255, written so
// that it needs no call of floor (the sum is finite, and truncation equals
// floor from 0 on).
static uint8_t toByte(float value) {
    const float rounded = value + 0.5f;
    if (!(rounded > 0.0f)) return 0;
    if (rounded >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(rounded));
}

// The first pass filters one axis, the second the other. Either order gives
// the same image up to float rounding; the one that filters fewer samples
// between the passes is taken (rows first on a tie), and it fixes the
// rounding of every pixel. Both stream: the output is made row by row from
// a window of intermediate rows, so the memory beyond the source and the
// output is a few rows (the taps of one output row) for each core, never a
// whole image. Bands of output rows are made on every core, each with a
// window of its own; every output pixel is the same sum in the same order
// whichever band makes it.
static bool rowsFirst(const Pixmap &src, int width, int height) {
    return static_cast<long long>(width) * src.height <= static_cast<long long>(src.width) * height;
}

// Runs band(first, end) over bands of output rows on every core.
template <typename Band> static void inBands(int height, const Band &band) {
    const int wanted = int(coreCount()) * 4; // bands, a few per core
    const int rows = std::max(8, (height + wanted - 1) / wanted);
    parallelFor(size_t((height + rows - 1) / rows), 0, [&](size_t i) {
        const int first = int(i) * rows;
        band(first, std::min(height, first + rows));
    });
}

// One source row filtered across to the output width: three floats a pixel.
static void filterRow(const uint8_t *in, const AxisTaps &across, int width, float *line) {
    for (int x = 0; x < width; ++x) {
        float r = 0, g = 0, b = 0;
        for (int t = across.start[x]; t < across.start[x + 1]; ++t) {
            const uint8_t *p = in + static_cast<size_t>(across.index[t]) * 3;
            float w = across.weight[t];
            r += w * float(p[0]);
            g += w * float(p[1]);
            b += w * float(p[2]);
        }
        line[x * 3 + 0] = r;
        line[x * 3 + 1] = g;
        line[x * 3 + 2] = b;
    }
}

// sums[x] = the sum over the taps k of weight[k] * rows[k][x], in the order of
// the taps, for x in 0 .. n.
template <typename Sample>
static void sumOfRows(const Sample *const *rows, const float *weight, int taps, size_t n, float *sums) {
    std::fill(sums, sums + n, 0.0f);
    for (int k = 0; k < taps; ++k) {
        const Sample *row = rows[k];
        const float w = weight[k];
        for (size_t x = 0; x < n; ++x)
            sums[x] += w * row[x];
    }
}

// Rows first: output row y sums the filtered source rows of its taps. Those
// rows lie within a window that only moves down as y grows, so a ring of
// window-many rows, indexed by source row modulo its size, holds every row
// that output row needs; each source row is filtered once per stay in it.
static void resampleRowsFirst(const Pixmap &src, const AxisTaps &across, const AxisTaps &down, Pixmap &out) {
    const int width = out.width;
    size_t window = 1;
    for (int y = 0; y < out.height; ++y) {
        if (down.start[y] == down.start[y + 1]) continue;
        auto [lowest, highest] =
            std::minmax_element(down.index.begin() + down.start[y], down.index.begin() + down.start[y + 1]);
        window = std::max(window, static_cast<size_t>(*highest - *lowest + 1));
    }
    const size_t rowFloats = static_cast<size_t>(width) * 3;
    inBands(out.height, [&](int firstRow, int endRow) {
        std::vector<float> ring(window * rowFloats), sums(rowFloats);
        std::vector<int> held(window, -1); // the source row in each slot
        std::vector<const float *> rows;
        for (int y = firstRow; y < endRow; ++y) {
            rows.clear();
            for (int t = down.start[y]; t < down.start[y + 1]; ++t) {
                int row = down.index[t];
                size_t slot = static_cast<size_t>(row) % window;
                if (held[slot] != row) {
                    filterRow(src.at(0, row), across, width, ring.data() + slot * rowFloats);
                    held[slot] = row;
                }
                rows.push_back(ring.data() + slot * rowFloats);
            }
            sumOfRows(rows.data(), down.weight.data() + down.start[y], int(rows.size()), rowFloats,
                      sums.data());
            uint8_t *dst = out.at(0, y);
            for (size_t x = 0; x < rowFloats; ++x)
                dst[x] = toByte(sums[x]);
        }
    });
}

// Columns first: output row y is the source filtered down to one row of the
// source's width, then across; one intermediate row at a time.
static void resampleColumnsFirst(const Pixmap &src, const AxisTaps &across, const AxisTaps &down,
                                 Pixmap &out) {
    const size_t rowFloats = static_cast<size_t>(src.width) * 3;
    inBands(out.height, [&](int firstRow, int endRow) {
        std::vector<float> line(rowFloats);
        std::vector<const uint8_t *> rows;
        for (int y = firstRow; y < endRow; ++y) {
            rows.clear();
            for (int t = down.start[y]; t < down.start[y + 1]; ++t)
                rows.push_back(src.at(0, down.index[t]));
            sumOfRows(rows.data(), down.weight.data() + down.start[y], int(rows.size()), rowFloats,
                      line.data());
            uint8_t *dst = out.at(0, y);
            for (int x = 0; x < out.width; ++x) {
                float r = 0, g = 0, b = 0;
                for (int t = across.start[x]; t < across.start[x + 1]; ++t) {
                    const float *p = line.data() + static_cast<size_t>(across.index[t]) * 3;
                    float w = across.weight[t];
                    r += w * p[0];
                    g += w * p[1];
                    b += w * p[2];
                }
                dst[x * 3 + 0] = toByte(r);
                dst[x * 3 + 1] = toByte(g);
                dst[x * 3 + 2] = toByte(b);
            }
        }
    });
}

std::unique_ptr<Pixmap> resamplePixmap(const Pixmap &src, int width, int height) {
    std::unique_ptr<Pixmap> out = makePixmap(width, height);
    if (!out) return nullptr;
    if (width == 0 || height == 0) return out;
    if (src.width == 0 || src.height == 0) return nullptr;
    if (width == src.width && height == src.height) {
        std::memcpy(out->rgb.data(), src.rgb.data(), src.rgb.size());
        return out;
    }
    try {
        AxisTaps across = axisTaps(src.width, width);
        AxisTaps down = axisTaps(src.height, height);
        if (rowsFirst(src, width, height))
            resampleRowsFirst(src, across, down, *out);
        else
            resampleColumnsFirst(src, across, down, *out);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return out;
}

} // namespace tavo
