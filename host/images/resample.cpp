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
            double w = catmullRom((i - centre) / stretch);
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

static uint8_t toByte(float value) {
    float rounded = std::floor(value + 0.5f);
    return static_cast<uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

// The first pass filters one axis of the whole source into floats, the
// second the other axis into the output. Either order gives the same image
// up to float rounding; the one with the smaller intermediate is taken (rows
// first on a tie), since a tall source stretched wide, filtered rows first,
// would need width x source height floats. The smaller of the two is never
// above kMaxImagePixels: their product is the source's pixels times the
// output's, and neither is above it.
static bool rowsFirst(const Pixmap &src, int width, int height) {
    return static_cast<long long>(width) * src.height <= static_cast<long long>(src.width) * height;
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
    const bool byRows = rowsFirst(src, width, height);
    const size_t between =
        byRows ? static_cast<size_t>(width) * src.height : static_cast<size_t>(src.width) * height;
    try {
        AxisTaps across = axisTaps(src.width, width);
        AxisTaps down = axisTaps(src.height, height);
        if (byRows) {
            // Every source row filtered to the output width.
            std::vector<float> rows(between * 3);
            for (int y = 0; y < src.height; ++y) {
                const uint8_t *in = src.at(0, y);
                float *line = rows.data() + static_cast<size_t>(y) * width * 3;
                for (int x = 0; x < width; ++x) {
                    float r = 0, g = 0, b = 0;
                    for (int t = across.start[x]; t < across.start[x + 1]; ++t) {
                        const uint8_t *p = in + static_cast<size_t>(across.index[t]) * 3;
                        float w = across.weight[t];
                        r += w * p[0];
                        g += w * p[1];
                        b += w * p[2];
                    }
                    line[x * 3 + 0] = r;
                    line[x * 3 + 1] = g;
                    line[x * 3 + 2] = b;
                }
            }
            // Then columns, from the filtered rows into the output.
            for (int y = 0; y < height; ++y) {
                uint8_t *dst = out->at(0, y);
                for (int x = 0; x < width * 3; ++x) {
                    float sum = 0;
                    for (int t = down.start[y]; t < down.start[y + 1]; ++t)
                        sum += down.weight[t] * rows[static_cast<size_t>(down.index[t]) * width * 3 + x];
                    dst[x] = toByte(sum);
                }
            }
        } else {
            // Every source column filtered to the output height, kept row by
            // row of the output.
            std::vector<float> columns(between * 3);
            for (int y = 0; y < height; ++y) {
                float *line = columns.data() + static_cast<size_t>(y) * src.width * 3;
                for (int x = 0; x < src.width * 3; ++x) {
                    float sum = 0;
                    for (int t = down.start[y]; t < down.start[y + 1]; ++t)
                        sum += down.weight[t] * src.at(0, down.index[t])[x];
                    line[x] = sum;
                }
            }
            // Then rows, from the filtered columns into the output.
            for (int y = 0; y < height; ++y) {
                const float *in = columns.data() + static_cast<size_t>(y) * src.width * 3;
                uint8_t *dst = out->at(0, y);
                for (int x = 0; x < width; ++x) {
                    float r = 0, g = 0, b = 0;
                    for (int t = across.start[x]; t < across.start[x + 1]; ++t) {
                        const float *p = in + static_cast<size_t>(across.index[t]) * 3;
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
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return out;
}

} // namespace tavo
