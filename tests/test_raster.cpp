/*
 * The rasteriser: canvas, edge pixels, UV tracing and projected tracing,
 * against the in-memory host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "raster/edge_pixel.h"
#include "raster/raster.h"
#include "shell/shell.h"
#include "support/module/fake_host.h"

namespace {

using Pixel = std::pair<int, int>; // (x, canvas row)

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/* Binds the rasteriser's globals to a fresh fake host: services, the settings
 * (zero but for the size and a red edge colour), one object's mesh and a black
 * canvas. Every test ends with no pixel operation outside an image and no
 * call with a bad handle or vertex index. */
class RasterTest : public ::testing::Test {
  protected:
    // A member, so each test gets its own host. The module's globals outlive the test, which is
    // why SetUp must bind them again every time.
    FakeHost host;
    ItemID box = nullptr;

    // The derived fixtures call this first and then change what they need. The order inside
    // counts: the service tables are bound and the settings zeroed before useCanvas, which writes
    // the size into those settings.
    void SetUp() override {
        ImageList = static_cast<const TavoImageList *>(host.lookup()(TAVO_IMAGE_LIST, 0));
        ImageUtility = static_cast<const TavoImageUtility *>(host.lookup()(TAVO_IMAGE_UTILITY, 0));
        TextureFunctions =
            static_cast<const TavoTextureFunctions *>(host.lookup()(TAVO_TEXTURE_FUNCTIONS, 0));
        // Starting from zeroed settings keeps one test's modes, image or layer from reaching the
        // next. Edge mode 0 and background mode 0 are therefore what a test gets unless it sets
        // others.
        moduleSettings = ModuleSettings{};
        moduleSettings.edgeColor[0] = 255;
        box = host.addObject("Box");
        currentMesh = host.meshView(box);
        useCanvas(512, 512);
    }

    // The derived fixtures override SetUp but not this, so the two checks also close every canvas,
    // UV and projection test, including those that feed NaN, infinite or huge coordinates.
    void TearDown() override {
        EXPECT_EQ(host.outsideCount, 0);
        EXPECT_EQ(host.badCalls, 0);
    }

    // Replaces the canvas and starts a new journal, cleared after the pixmap is made so that its
    // making leaves no line. The previous canvas is not destroyed, and the host's counters such as
    // putPixelCount are not reset here, so a loop over several sizes adds up its puts.
    void useCanvas(int width, int height) {
        moduleSettings.width = width;
        moduleSettings.height = height;
        canvasImage = host.makePixmap(width, height);
        host.journal.clear();
        host.journalOn = true;
    }

    /* Every putPixel since the canvas was made, in order. */
    std::vector<Pixel> puts() const {
        std::vector<Pixel> result;
        for (const std::string &line : host.journal) {
            int x = 0, y = 0;
            // sscanf returns 2 only when the word putPixel and both numbers match, so lines such
            // as "fetchPixel 1 2" or "imageRgb 0 0" are passed over.
            if (std::sscanf(line.c_str(), "putPixel %d %d", &x, &y) == 2) result.push_back({x, y});
        }
        return result;
    }

    // Returns every put since the journal was last cleared, not just this edge's. A test that
    // traces a second edge and wants it alone must clear the journal in between.
    std::vector<Pixel> traceUv(float u0, float v0, float u1, float v1) {
        float start[2] = {u0, v0}, end[2] = {u1, v1};
        traceUvEdge(start, end);
        return puts();
    }
};

// ============================================================ canvas

class CanvasTest : public RasterTest {
  protected:
    ImageID image = nullptr;

    // Drops the canvas made by the base fixture, so that a non-null canvasImage can only come from
    // prepareCanvas. Width and height differ, as do the three background channels, so swapped axes
    // or channels show up in the results.
    void SetUp() override {
        RasterTest::SetUp();
        canvasImage = nullptr;
        moduleSettings.width = 3;
        moduleSettings.height = 2;
        moduleSettings.backgroundColor[0] = 10;
        moduleSettings.backgroundColor[1] = 20;
        moduleSettings.backgroundColor[2] = 30;
        image = host.addImage("wood.png", 2, 2);
        host.journal.clear();
    }

    // Expects exactly two live pixmaps, so a caller that prepares several canvases must destroy
    // each one before the next. The ASSERT leaves only this helper, not the test that called it.
    void expectSolidCanvas() {
        ASSERT_NE(canvasImage, nullptr);
        FakePixmap &canvas = host.pixmap(canvasImage);
        EXPECT_TRUE(canvas.alive);
        EXPECT_EQ(canvas.width, moduleSettings.width);
        EXPECT_EQ(canvas.height, moduleSettings.height);
        EXPECT_EQ(canvas.type, TAVO_PIXMAP_RGB24);
        for (int y = 0; y < canvas.height; ++y)
            for (int x = 0; x < canvas.width; ++x)
                EXPECT_EQ(canvas.at(x, y), (Rgb{10, 20, 30}));
        EXPECT_EQ(host.livePixmaps(), 2); // the one of the fixture and the canvas
    }
};

// An image is set but the background mode is still 0, so the journal must hold no image call at
// all: one creation, then x running fastest within each row.
TEST_F(CanvasTest, SolidFillGoesRowByRow) {
    moduleSettings.image = image;
    ASSERT_EQ(prepareCanvas(), 1);
    expectSolidCanvas();
    std::vector<std::string> expected = {"createImage 3x2", "putPixel 0 0", "putPixel 1 0", "putPixel 2 0",
                                         "putPixel 0 1",    "putPixel 1 1", "putPixel 2 1"};
    EXPECT_EQ(host.journal, expected);
}

// Mode 1 appears only without an image; every other row has one. Together they show that the copy
// needs both conditions, and that negative and unknown modes fill with the background colour
// instead of failing.
TEST_F(CanvasTest, EveryModeButCopyWithAnImageIsSolid) {
    struct Case {
        int32_t mode;
        bool withImage;
    } cases[] = {{0, true}, {1, false}, {2, true}, {-1, true}, {7, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << (c.withImage ? " with" : " without") << " image");
        moduleSettings.backgroundMode = c.mode;
        moduleSettings.image = c.withImage ? image : nullptr;
        ASSERT_EQ(prepareCanvas(), 1);
        expectSolidCanvas();
        // The image's size is not even asked for, so the choice between fill and copy is made
        // before any call on the image.
        EXPECT_EQ(std::count(host.journal.begin(), host.journal.end(), "imageSize"), 0);
        // Without this the next round's expectSolidCanvas would count three live pixmaps instead
        // of two.
        ImageUtility->destroyImage(canvasImage);
        host.journal.clear();
    }
}

TEST_F(CanvasTest, CopyIsMadeAtTheImageSizeThenResampledAndDestroyed) {
    ImageID layerImage = host.addImage("big.png", 256, 128);
    moduleSettings.backgroundMode = 1;
    moduleSettings.image = layerImage;
    moduleSettings.width = 512;
    moduleSettings.height = 512;
    // Only the pixmaps and the counter are looked at below, so the 32768 puts of the copy are not
    // written to the journal.
    host.journalOn = false;
    ASSERT_EQ(prepareCanvas(), 1);

    const auto &made = host.pixmaps(); // [0] is the fixture's canvas
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[1]->width, 256);
    EXPECT_EQ(made[1]->height, 128);
    EXPECT_FALSE(made[1]->alive);
    // A pixmap's handle is its address in the fake host, which lets the canvas be identified as
    // the third pixmap made, the resampled one, rather than the copy.
    EXPECT_EQ(canvasImage, reinterpret_cast<PixmapID>(made[2].get()));
    EXPECT_TRUE(made[2]->alive);
    EXPECT_EQ(made[2]->width, 512);
    EXPECT_EQ(made[2]->height, 512);
    // One put for each image pixel and none for the 512 x 512 canvas: its pixels come from the
    // resampling and are not filled beforehand.
    EXPECT_EQ(host.putPixelCount, 256 * 128);
}

// Each pixel is read and written before the next is read, row by row. The copy is the source of
// the resampling, so its destruction has to come after it.
TEST_F(CanvasTest, CopyCallsComeInOrder) {
    moduleSettings.backgroundMode = 1;
    moduleSettings.image = image;
    ASSERT_EQ(prepareCanvas(), 1);
    std::vector<std::string> expected = {"imageSize",    "createImage 2x2",     "imageRgb 0 0",
                                         "putPixel 0 0", "imageRgb 1 0",        "putPixel 1 0",
                                         "imageRgb 0 1", "putPixel 0 1",        "imageRgb 1 1",
                                         "putPixel 1 1", "resampleImage 3x2 5", "destroyImage 2"};
    EXPECT_EQ(host.journal, expected);
}

TEST_F(CanvasTest, FailedCopyFallsBackToSolidWithoutLeftovers) {
    moduleSettings.backgroundMode = 1;
    moduleSettings.image = image;

    // The copy itself succeeds here and only the resampling fails, so prepareCanvas has a finished
    // copy to release before it makes the solid canvas.
    host.failResample = true;
    ASSERT_EQ(prepareCanvas(), 1);
    expectSolidCanvas();
    EXPECT_FALSE(host.pixmaps()[1]->alive); // the copy
    // Falling back is silent: the user gets a solid canvas and no message, and the return value is
    // still 1.
    EXPECT_TRUE(host.messages.empty());
    // Clears the way for the second half, whose expectSolidCanvas again allows only the fixture's
    // pixmap and one canvas.
    ImageUtility->destroyImage(canvasImage);

    host.failResample = false;
    // failingCreates holds the numbers of the creation calls that are to fail, counted over the
    // host's life. Hence createCalls + 1 for the very next one, whatever was made before.
    host.failingCreates = {host.createCalls + 1}; // the copy's
    ASSERT_EQ(prepareCanvas(), 1);
    expectSolidCanvas();
}

// The return value is 0 only when the solid canvas cannot be made either. The second half gets
// there by the longest way: copy made, resampling failed, solid canvas refused.
TEST_F(CanvasTest, NoSolidCanvasIsAFailure) {
    host.failAllCreates = true;
    EXPECT_EQ(prepareCanvas(), 0);

    moduleSettings.backgroundMode = 1;
    moduleSettings.image = image;
    host.failAllCreates = false;
    host.failResample = true;
    host.failingCreates = {host.createCalls + 2}; // the solid canvas after the failed resample
    EXPECT_EQ(prepareCanvas(), 0);
    // The copy must be gone even though the call as a whole failed.
    EXPECT_EQ(host.livePixmaps(), 1); // only the fixture's
}

// Worked values: 0.5 x 255 = 127.5 gives 127, 0.999 x 255 = 254.745 gives 254 and 0.004 x 255 =
// 1.02 gives 1. Values past the range stop at 0 or 255 and NaN becomes 0. That has to be settled
// before the conversion, because converting a float that does not fit an integer type is undefined
// in C++.
TEST_F(CanvasTest, ChannelsAreScaledBy255AndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        unsigned char byte;
    } cases[] = {{1.0f, 255}, {0.5f, 127},  {0.999f, 254}, {1.5f, 255}, {-0.2f, 0},
                 {nan, 0},    {1e30f, 255}, {0.0f, 0},     {0.004f, 1}};
    moduleSettings.backgroundMode = 1;
    // With a one-pixel image and a one-pixel canvas the resampling has nothing to blend, so the
    // canvas shows the converted channels as they are.
    moduleSettings.width = 1;
    moduleSettings.height = 1;
    ImageID pixel = host.addImage("pixel.png", 1, 1);
    moduleSettings.image = pixel;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << c.value);
        // One channel under test, the others fixed, so a mix-up shows.
        host.setImageRgb(pixel, 0, 0, c.value, 1.0f, 0.0f);
        ASSERT_EQ(prepareCanvas(), 1);
        EXPECT_EQ(host.pixmap(canvasImage).at(0, 0), (Rgb{c.byte, 255, 0}));
        ImageUtility->destroyImage(canvasImage);
    }
}

// Image row 0 lands in canvas row 0. This differs from the edge pixels, whose rows are reversed,
// so the two paths must not share a row conversion. Two different corners are marked, since a
// single one could not tell a flip in x from one in y.
TEST_F(CanvasTest, CopyKeepsTheImageRowOrder) {
    moduleSettings.backgroundMode = 1;
    moduleSettings.image = image;
    moduleSettings.width = 2;
    moduleSettings.height = 2;
    host.setImageRgb(image, 0, 0, 1, 0, 0);
    host.setImageRgb(image, 1, 1, 0, 0, 1);
    ASSERT_EQ(prepareCanvas(), 1);
    const FakePixmap &copy = *host.pixmaps()[1];
    EXPECT_EQ(copy.at(0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(copy.at(1, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(host.pixmap(canvasImage).at(0, 0), (Rgb{255, 0, 0}));
}

// A width or height of zero or less is no failure: prepareCanvas returns 1 with a canvas handle,
// and the fill loops simply have nothing to do.
TEST_F(CanvasTest, CanvasWithoutPixelsIsMadeAndNotFilled) {
    for (Pixel size : {Pixel{0, 5}, Pixel{5, 0}, Pixel{-3, 4}}) {
        moduleSettings.width = size.first;
        moduleSettings.height = size.second;
        ASSERT_EQ(prepareCanvas(), 1);
        EXPECT_NE(canvasImage, nullptr);
    }
    EXPECT_EQ(host.putPixelCount, 0);
}

// ======================================================= edge pixels

TEST_F(RasterTest, EdgeRowsAreReversed) {
    useCanvas(3, 4);
    plotEdgePixel(0, 0);
    plotEdgePixel(2, 3);
    plotEdgePixel(1, 1);
    EXPECT_EQ(puts(), (std::vector<Pixel>{{0, 3}, {2, 0}, {1, 2}}));
}

TEST_F(RasterTest, UseColorPaintsWithoutReading) {
    useCanvas(2, 2);
    // Twelve bytes are the 2 x 2 pixels of three channels. The grey 90 makes it visible if the
    // plot touches a pixel other than its own.
    host.pixmap(canvasImage).rgb.assign(12, 90);
    plotEdgePixel(1, 0);
    EXPECT_EQ(host.pixmap(canvasImage).at(1, 1), (Rgb{255, 0, 0}));
    EXPECT_EQ(host.pixmap(canvasImage).at(0, 1), (Rgb{90, 90, 90}));
    EXPECT_EQ(host.fetchPixelCount, 0);
}

// Mode 1 moves a channel up to 127 halfway to 255 and halves a larger one: 127 + (128 >> 1) = 191,
// but 128 >> 1 = 64. Mode 2 always goes up and mode 3 always halves. The shifts drop the
// remainder, so 254 stays 254 in mode 2 and 1 becomes 0 in mode 3.
TEST_F(RasterTest, EdgeModesChangeEachChannelByItself) {
    struct Case {
        int32_t mode;
        unsigned char before, after;
    } cases[] = {
        {1, 0, 127},   {1, 100, 177}, {1, 127, 191}, {1, 128, 64},  {1, 200, 100}, {1, 255, 127}, {2, 0, 127},
        {2, 100, 177}, {2, 254, 254}, {2, 255, 255}, {3, 255, 127}, {3, 1, 0},     {3, 200, 100},
    };
    // Looks the fixed green and blue values up in the same table. A value without a row comes back
    // unchanged, which is right for the one such case, 0 in mode 3, but a new mode would need rows
    // for both 0 and 255.
    auto edited = [&cases](int32_t mode, unsigned char k) {
        for (const Case &c : cases)
            if (c.mode == mode && c.before == k) return c.after;
        return k;
    };
    useCanvas(1, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", channel " << int(c.before));
        moduleSettings.edgeMode = c.mode;
        // The channel under test in red, and fixed values in green and blue.
        unsigned char greenBefore = 0, blueBefore = 255;
        host.pixmap(canvasImage).rgb = {c.before, greenBefore, blueBefore};
        plotEdgePixel(0, 0);
        Rgb expected = {c.after, edited(c.mode, greenBefore), edited(c.mode, blueBefore)};
        EXPECT_EQ(host.pixmap(canvasImage).at(0, 0), expected);
    }
}

// Each plot reads what the previous one wrote, so a pixel hit twice is changed twice: 200 to 100
// to 50. In mode 1 the second plot can turn back, since 152 is above 127 and is halved.
TEST_F(RasterTest, EditingModesCompound) {
    useCanvas(1, 1);
    moduleSettings.edgeMode = 3;
    host.pixmap(canvasImage).rgb = {200, 200, 200};
    plotEdgePixel(0, 0);
    plotEdgePixel(0, 0);
    EXPECT_EQ(host.pixmap(canvasImage).at(0, 0), (Rgb{50, 50, 50}));

    moduleSettings.edgeMode = 1;
    plotEdgePixel(0, 0); // 50 -> 152
    plotEdgePixel(0, 0); // 152 -> 76
    EXPECT_EQ(host.pixmap(canvasImage).at(0, 0), (Rgb{76, 76, 76}));
}

// A mode outside 0 to 3 must leave before the pixel is read, not just before it is written.
TEST_F(RasterTest, UnknownEdgeModeCallsNoHost) {
    useCanvas(2, 2);
    for (int32_t mode : {4, -1, 1000}) {
        moduleSettings.edgeMode = mode;
        plotEdgePixel(1, 1);
    }
    EXPECT_EQ(host.putPixelCount, 0);
    EXPECT_EQ(host.fetchPixelCount, 0);
}

// ======================================================== UV tracing

TEST_F(RasterTest, UvEdgeAcrossHalfTheCanvas) {
    std::vector<Pixel> p = traceUv(0.25f, 0.25f, 0.75f, 0.25f);
    ASSERT_EQ(p.size(), 257u); // N = 256
    EXPECT_EQ(p.front().first, 127);
    EXPECT_EQ(p.back().first, 383);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].second, 384); // y 127, reversed
        if (i) {
            EXPECT_LE(p[i - 1].first, p[i].first);
        }
    }
}

TEST_F(RasterTest, UvEdgePastOneWrapsSampleBySample) {
    std::vector<Pixel> p = traceUv(0.875f, 0.5f, 1.125f, 0.5f);
    ASSERT_EQ(p.size(), 129u); // N = 128
    // Finds the last sample before the column first drops. Here that is sample 64, where u is
    // exactly 1; the next has u = 1 + 1/512, which wraps to 1/512 and column 0.
    size_t wrap = 0;
    while (wrap + 1 < p.size() && p[wrap + 1].first >= p[wrap].first)
        ++wrap;
    EXPECT_EQ(p.front().first, 447);
    EXPECT_EQ(p[wrap].first, 511); // u exactly 1 hits the last column
    ASSERT_LT(wrap + 1, p.size());
    EXPECT_EQ(p[wrap + 1].first, 0);
    EXPECT_EQ(p.back().first, 63);
    for (size_t i = wrap + 2; i < p.size(); ++i)
        EXPECT_GE(p[i].first, p[i - 1].first);
}

TEST_F(RasterTest, LongUvEdgeCrossesTheCanvasTenTimes) {
    std::vector<Pixel> p = traceUv(0.0f, 0.5f, 10.0f, 0.5f);
    ASSERT_EQ(p.size(), 5121u); // N = 5120
    int restarts = 0;
    std::set<int> columns;
    for (size_t i = 0; i < p.size(); ++i) {
        columns.insert(p[i].first);
        EXPECT_EQ(p[i].second, p[0].second);
        if (i && p[i].first < p[i - 1].first) ++restarts;
    }
    // The first restart comes one sample after u = 1, as exactly 1 is not wrapped. The other nine
    // fall on u = 2 to 10 themselves, which wrap to 0.
    EXPECT_EQ(restarts, 10);
    // Column 511 is reached only at u = 1. A fraction of 511/512 gives 511 x 511/512, about
    // 510.002, so the wrapped samples end at column 510.
    EXPECT_EQ(columns.size(), 512u);
}

// Each axis is truncated before the two are added: 0.001 x 512 = 0.512 gives 0 in u and 0 in v, so
// N is 0. Adding first would give 1.024 and a second sample. With N 0 the start is plotted without
// dividing by the count.
TEST_F(RasterTest, ShortUvEdgesPlotTheirStartOnly) {
    EXPECT_EQ(traceUv(0.5f, 0.5f, 0.501f, 0.501f), (std::vector<Pixel>{{255, 256}}));
    host.journal.clear();
    EXPECT_EQ(traceUv(0.3f, 0.7f, 0.3f, 0.7f), (std::vector<Pixel>{{153, 154}}));
}

TEST_F(RasterTest, UvStepCountIsSinglePrecision) {
    // 0.01f * 100 is 0.99999998 exactly but rounds to 1 in single precision.
    useCanvas(100, 100);
    // Two samples mean N = 1. A product taken in double would truncate to 0 and leave one sample.
    EXPECT_EQ(traceUv(0.0f, 0.0f, 0.01f, 0.0f).size(), 2u);
}

// Equal ends make N 0, so each case plots exactly one sample. The wrap subtracts the floor, which
// also brings negative values into range: -0.25 becomes 0.75 and column 383. Exactly 1 stays,
// giving column 511, while 2 becomes 0. In v, 1.75 becomes 0.75 and row 512 - 383 - 1 = 128.
TEST_F(RasterTest, SamplesWrapByTheirFractionButOneStays) {
    struct Case {
        float u, v;
        Pixel pixel;
    } cases[] = {
        {-0.25f, 0.5f, {383, 256}}, {2.0f, 0.5f, {0, 256}},  {1.0f, 0.5f, {511, 256}},
        {0.5f, 0.0f, {255, 511}},   {0.5f, 1.0f, {255, 0}},  {0.5f, -3.0f, {255, 511}},
        {0.5f, 1.75f, {255, 128}},  {-1.0f, 0.5f, {0, 256}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "uv (" << c.u << ", " << c.v << ")");
        host.journal.clear();
        EXPECT_EQ(traceUv(c.u, c.v, c.u, c.v), (std::vector<Pixel>{c.pixel}));
    }
}

// The sample loop is built for the processor it runs on (SSE4.1 or not):
// whichever build runs plots exactly the samples of the rules, written out
// here once more, on edges of every kind and canvases of odd sizes, in every
// edge mode: the edge colour written, or each sample's pixel read and
// written back changed, so that the pixels compound sample by sample.
TEST_F(RasterTest, UvSamplesOfRandomEdgesFollowTheRules) {
    // A fixed seed makes every run trace the same edges, so a failure's mode, canvas and edge
    // number are enough to find it again.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result lies from 0 up to but not including
        // 1 without any rounding up to 1.
        return float(seed >> 8) / float(1 << 24);
    };
    auto edited = [](int mode, uint8_t k) -> uint8_t {
        if (mode == 1) return k <= 127 ? uint8_t(k + ((255 - k) >> 1)) : uint8_t(k >> 1);
        return mode == 2 ? uint8_t(k + ((255 - k) >> 1)) : uint8_t(k >> 1);
    };
    const Pixel sizes[] = {{512, 512}, {7, 3}, {4096, 1}, {1, 300}, {1000, 999}};
    for (int mode = 0; mode <= 3; ++mode) {
        moduleSettings.edgeMode = mode;
        for (Pixel size : sizes) {
            useCanvas(size.first, size.second);
            const int width = size.first, height = size.second;
            FakePixmap &canvas = host.pixmap(canvasImage);
            for (size_t i = 0; i < canvas.rgb.size(); ++i)
                canvas.rgb[i] = uint8_t(i * 37 + 11);
            // Taken after the pattern is written and before the first edge. It then follows all
            // edges of this canvas, so the comparison at the end also covers pixels hit by several
            // edges.
            std::vector<uint8_t> expectedPixels = canvas.rgb;
            // Fewer edges in the modes that read: each of their samples is two calls.
            for (int edge = 0; edge < (mode == 0 ? 400 : 100); ++edge) {
                // A quarter of the edges is long and crosses the border several times, a quarter
                // is so short that it often has few or no steps, and the rest span up to one
                // canvas. The offset of 0.3 puts part of the coordinates below zero.
                const float scale = edge % 4 == 0 ? 6.0f : edge % 4 == 1 ? 0.02f : 1.0f;
                // Braced initialisers are evaluated left to right, so the four random numbers go
                // to the same coordinates with every compiler.
                const float a[2] = {(next() - 0.3f) * scale, (next() - 0.3f) * scale};
                const float b[2] = {(next() - 0.3f) * scale, (next() - 0.3f) * scale};
                std::vector<std::string> expected;
                const float du = b[0] - a[0], dv = b[1] - a[1];
                // The products are taken in single precision and only then widened and truncated,
                // one axis at a time. Changing the type or adding before truncating would alter
                // the sample count of some edges.
                const int32_t steps = int32_t(std::fabs(std::trunc(double(dv * float(height))))) +
                                      int32_t(std::fabs(std::trunc(double(du * float(width)))));
                auto wrap = [](double t) { return t > 1.0 || t < 0.0 ? t - std::floor(t) : t; };
                for (int64_t i = 0; i <= steps; ++i) {
                    // The order is part of the rule: multiply by the index, divide by the count,
                    // then add the start, all in float. Stepping by a precomputed du / steps would
                    // round differently and could move a sample to the next pixel.
                    const float u = steps ? (float(i) * du) / float(steps) + a[0] : a[0];
                    const float v = steps ? (float(i) * dv) / float(steps) + a[1] : a[1];
                    const int x = int(std::trunc(double(width - 1) * wrap(double(u))));
                    const int row = height - int(std::trunc(double(height - 1) * wrap(double(v)))) - 1;
                    const std::string at = std::to_string(x) + " " + std::to_string(row);
                    if (mode == 0) {
                        expected.push_back("putPixel " + at);
                        continue;
                    }
                    // Every sample is read and written before the next is read. A loop that works
                    // on several samples at once may not read them all first, or two samples on
                    // one pixel would both see the old value.
                    expected.push_back("fetchPixel " + at);
                    expected.push_back("putPixel " + at);
                    for (int c = 0; c < 3; ++c) {
                        uint8_t &k =
                            expectedPixels[(size_t(row) * size_t(width) + size_t(x)) * 3 + size_t(c)];
                        // Changing the model in place makes a later sample on the same pixel start
                        // from the changed value, which matters on canvases such as 7 x 3 where
                        // pixels are hit again and again.
                        k = edited(mode, k);
                    }
                }
                host.journal.clear();
                const float start[2] = {a[0], a[1]}, end[2] = {b[0], b[1]};
                traceUvEdge(start, end);
                // The whole journal is compared, so a missing, extra or reordered call fails, not
                // only a wrong pixel.
                ASSERT_EQ(host.journal, expected)
                    << "mode " << mode << ", canvas " << width << " x " << height << ", edge " << edge;
            }
            // In mode 0 the model's pixels are never updated, as only the positions are predicted
            // there, so there is nothing to compare.
            if (mode != 0) {
                EXPECT_TRUE(canvas.rgb == expectedPixels)
                    << "mode " << mode << ", canvas " << width << " x " << height;
            }
        }
    }
}

// N has to fit a signed 32-bit integer, at most 2147483647. In the third case each axis fits
// alone, but the sum of 3.072e9 does not, so the sum must be checked as well. An edge that fails
// is dropped whole, without even its start.
TEST_F(RasterTest, UvEdgesThatCannotBeCountedAreSkipped) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float u0, v0, u1, v1;
    } cases[] = {
        {0, 0, 1e7f, 0},    // 5.12e9 steps in u alone
        {0, 0, 0, -1e7f},   // the same in v
        {0, 0, 3e6f, 3e6f}, // 1.536e9 each, too many together
        {0, 0, inf, 0},     {-inf, 0.5f, 0.5f, 0.5f}, {0, nan, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, nan},
    };
    for (const Case &c : cases)
        traceUv(c.u0, c.v0, c.u1, c.v1);
    EXPECT_EQ(host.putPixelCount, 0);
}

TEST_F(RasterTest, CanvasWithoutPixelsGetsNoUvPlot) {
    for (Pixel size : {Pixel{0, 512}, Pixel{512, 0}, Pixel{-5, 512}, Pixel{0, 0}}) {
        useCanvas(size.first, size.second);
        traceUv(0.0f, 0.0f, 1.0f, 1.0f);
        // An edge without length would still plot its start on a real canvas, so the size has to
        // be checked on this path too.
        traceUv(0.5f, 0.5f, 0.5f, 0.5f);
    }
    EXPECT_EQ(host.putPixelCount, 0);
}

/* A mesh with a UV map selected, on a 5 x 5 canvas where u or v 1 spans
 * five steps. */
class UvScanTest : public RasterTest {
  protected:
    VMapID uv = nullptr;

    void SetUp() override {
        RasterTest::SetUp();
        uv = host.addVertexMap(box, "UV");
        // The scanner reads its coordinates from the map selected on the mesh, so this has to come
        // before any scan.
        currentMesh->selectVertexMap(currentMesh, uv);
        useCanvas(5, 5);
    }

    /* Points 0..3 at the corners (0,0), (1,0), (1,1), (0,1) of the map, with
     * the values given by present. */
    void addSquarePoints(const std::vector<bool> &present) {
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            host.addPoint(box, 0, 0, 0);
            if (present[i]) host.setPointValue(uv, i, corners[i][0], corners[i][1]);
        }
    }

    // Clears the journal first, so the result is this polygon's alone. The const_cast is needed
    // because the scanner takes its surface name as a plain char pointer.
    std::vector<Pixel> scan(int polygon, const char *surface = "Wood") {
        host.journal.clear();
        scanUvPolygon(const_cast<char *>(surface), host.polygonHandle(polygon));
        return puts();
    }
};

TEST_F(UvScanTest, TriangleDrawsItsEdgesInVertexOrder) {
    addSquarePoints({true, true, false, true});
    int triangle = host.addPolygon(box, {0, 1, 3}, "Wood");
    std::vector<Pixel> p = scan(triangle);
    // (0,0)-(1,0): 6 samples; (1,0)-(0,1): 11; (0,1)-(0,0): 6.
    ASSERT_EQ(p.size(), 23u);
    // A corner shared by two edges is plotted by both, as the end of one and the start of the
    // next, hence the equal pairs at 5 and 6 and at 16 and 17. On this canvas u 1 is column 4, v 0
    // is row 4 and v 1 is row 0.
    EXPECT_EQ(p[0], (Pixel{0, 4}));
    EXPECT_EQ(p[5], (Pixel{4, 4}));
    EXPECT_EQ(p[6], (Pixel{4, 4}));
    EXPECT_EQ(p[16], (Pixel{0, 0}));
    EXPECT_EQ(p[17], (Pixel{0, 0}));
    EXPECT_EQ(p[22], (Pixel{0, 4}));
}

// The gap is not bridged: no line runs from vertex 1 to vertex 3 in place of the two lost edges.
// The two that remain have six samples each.
TEST_F(UvScanTest, CornerWithoutValueDropsItsTwoEdges) {
    addSquarePoints({true, true, false, true});
    int quad = host.addPolygon(box, {0, 1, 2, 3}, "Wood");
    std::vector<Pixel> p = scan(quad);
    // Only (0,1), then (3,0): vertex 2 has no value.
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p[0], (Pixel{0, 4}));
    EXPECT_EQ(p[5], (Pixel{4, 4}));
    EXPECT_EQ(p[6], (Pixel{0, 0}));
    EXPECT_EQ(p[11], (Pixel{0, 4}));
}

// A polygon of one vertex has one edge, from the vertex to itself, which plots a single pixel and
// so shows which value was used. The value 0.5 gives trunc(4 x 0.5) = 2 and row 5 - 2 - 1 = 2.
TEST_F(UvScanTest, PolygonValueComesBeforeThePointValue) {
    addSquarePoints({true, true, true, true});
    int single = host.addPolygon(box, {2}, "Wood");
    int other = host.addPolygon(box, {1}, "Wood");
    host.setPolygonValue(uv, single, 2, 0.5f, 0.5f);
    EXPECT_EQ(scan(single), (std::vector<Pixel>{{2, 2}})); // not the point's (1, 1)
    EXPECT_EQ(scan(other), (std::vector<Pixel>{{4, 4}}));  // the point's (1, 0)
}

// The surface name must match exactly: another case, a trailing space, a mere beginning or no tag
// at all leaves the polygon out.
TEST_F(UvScanTest, OnlyFacesOfTheSurfaceAreDrawn) {
    addSquarePoints({true, true, true, true});
    struct Case {
        const char *tag;
        uint32_t type;
        bool drawn;
    } cases[] = {
        {"Wood", TAVO_ID_FACE, true},   {"wood", TAVO_ID_FACE, false},
        {"Wood ", TAVO_ID_FACE, false}, {"Woo", TAVO_ID_FACE, false},
        {nullptr, TAVO_ID_FACE, false}, {"Wood", TAVO_FOURCC('P', 'T', 'C', 'H'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "tag " << (c.tag ? c.tag : "(none)") << ", type " << c.type);
        int polygon = host.addPolygon(box, {0, 1, 2}, c.tag, c.type);
        EXPECT_EQ(scan(polygon).empty(), !c.drawn);
        if (c.type != TAVO_ID_FACE) {
            // The type is tested first, and a polygon that is not a face costs no further host
            // call.
            EXPECT_EQ(host.journal, (std::vector<std::string>{"polygonType"}));
        }
    }
}

TEST_F(UvScanTest, PolygonWithoutVerticesDrawsNothing) {
    int empty = host.addPolygon(box, {}, "Wood");
    EXPECT_TRUE(scan(empty).empty());
    // The size is asked for last and ends the scan at zero, before any vertex is fetched.
    EXPECT_EQ(host.journal, (std::vector<std::string>{"polygonType", "polygonTag", "polygonSize"}));
}

// ================================================= projected tracing

/* A planar layer (the fake's default projection: u = x + 0.5 and v = y + 0.5
 * on axis 2) on a small canvas. */
class ProjectedTest : public RasterTest {
  protected:
    LayerID layer = nullptr;

    void SetUp() override {
        RasterTest::SetUp();
        SurfaceID wood = host.addSurface(box, "Wood");
        layer = host.addLayer(host.addChannel(wood, "BaseColor"), {});
        // The tracer takes the layer to project with from the settings rather than as an argument,
        // and the axis test checks that this one arrives in each call.
        moduleSettings.layer = layer;
        useCanvas(8, 8);
    }

    // Adds new points for every polygon, so the polygons of one test share none and can be scanned
    // in any order.
    int addPolygon(const std::vector<std::array<float, 3>> &points) {
        std::vector<int> indices;
        for (const auto &p : points)
            indices.push_back(host.addPoint(box, p[0], p[1], p[2]));
        return host.addPolygon(box, indices, "Wood");
    }

    // Clears the recorded projections along with the journal, so both describe the last scan only.
    void scan(int polygon) {
        host.projectCalls.clear();
        host.journal.clear();
        scanProjectedPolygon(const_cast<char *>("Wood"), host.polygonHandle(polygon));
    }

    std::vector<std::array<double, 3>> projectedPositions() const {
        std::vector<std::array<double, 3>> result;
        for (const FakeProjectCall &call : host.projectCalls)
            result.push_back(call.worldPosition);
        return result;
    }
};

// Sizes are compared without their sign, so -0.8 beats 0.6. On equal sizes the later axis wins: x
// and y give 1, and any tie with z gives 2.
TEST_F(ProjectedTest, AxisIsTheNormalsLargestComponentTiesToTheLater) {
    struct Case {
        std::array<float, 3> normal;
        int axis;
    } cases[] = {
        {{0, 0, 1}, 2},       {{0.8f, 0.6f, 0}, 0}, {{-0.8f, 0.6f, 0}, 0},
        {{0.6f, 0.8f, 0}, 1}, {{0.6f, 0.6f, 0}, 1}, {{0.6f, 0, 0.6f}, 2},
        {{0, 0.6f, 0.6f}, 2}, {{0, 0, -1}, 2},      {{0, -1, 0}, 1},
    };
    for (const Case &c : cases) {
        const std::array<float, 3> &n = c.normal;
        SCOPED_TRACE(::testing::Message() << "normal " << n[0] << " " << n[1] << " " << n[2]);
        // A triangle (0, a, a + b) with a perpendicular to n and b = n x a has
        // the normal a x b, which points along n.
        std::array<float, 3> a = n[2] != 0 && n[0] == 0 ? std::array<float, 3>{1, 0, 0}
                                 : n[2] == 0            ? std::array<float, 3>{0, 0, 1}
                                                        : std::array<float, 3>{0, 1, 0};
        // The choice of a works because each normal in the table has a zero component, and a is
        // the unit vector along such an axis. With n = (0, 0, 1), a is (1, 0, 0), b is (0, 1, 0)
        // and a x b is n again. A normal with three non-zero components would need another choice.
        std::array<float, 3> b = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2],
                                  n[0] * a[1] - n[1] * a[0]};
        int triangle = addPolygon({{0, 0, 0}, a, {a[0] + b[0], a[1] + b[1], a[2] + b[2]}});
        scan(triangle);
        ASSERT_FALSE(host.projectCalls.empty());
        for (const FakeProjectCall &call : host.projectCalls) {
            EXPECT_EQ(call.worldAxis, c.axis);
            EXPECT_EQ(call.objectAxis, c.axis);
            EXPECT_EQ(call.objectPosition, call.worldPosition);
            EXPECT_EQ(call.layer, layer);
        }
    }
}

TEST_F(ProjectedTest, NormalIsOfUnitLengthFromVerticesZeroOneAndLast) {
    float normal[3];
    int triangle = addPolygon({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}});
    polygonNormal(host.polygonHandle(triangle), normal);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[1], 0.0f);
    EXPECT_EQ(normal[2], 1.0f);

    // The third corner is moved off the plane of the others and must not matter. The edges from
    // vertex 0 are (0, 0, 1) to vertex 1 and (0, 2, 1) to the last, whose cross product (-2, 0, 0)
    // has the unit vector (-1, 0, 0).
    for (std::array<float, 3> third :
         {std::array<float, 3>{0.5f, 0.5f, 9}, std::array<float, 3>{-4, 7, -2}}) {
        int quad = addPolygon({{0, 0, 0}, {0, 0, 1}, third, {0, 2, 1}});
        host.journal.clear();
        polygonNormal(host.polygonHandle(quad), normal);
        EXPECT_FLOAT_EQ(normal[0], -1.0f);
        EXPECT_EQ(normal[1], 0.0f);
        EXPECT_EQ(normal[2], 0.0f);
        EXPECT_EQ(std::count(host.journal.begin(), host.journal.end(), "polygonVertex 2"), 0);
    }
}

TEST_F(ProjectedTest, DegeneratePolygonsHaveTheZeroNormalAndAxisTwo) {
    int collinear = addPolygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    int single = addPolygon({{0.1f, 0.2f, 0.3f}});
    int none = host.addPolygon(box, {}, "Wood");
    for (int polygon : {collinear, single, none}) {
        // Filled with 7 so that a function that returns early without writing the normal is
        // caught.
        float normal[3] = {7, 7, 7};
        host.journal.clear();
        polygonNormal(host.polygonHandle(polygon), normal);
        EXPECT_EQ(normal[0], 0.0f);
        EXPECT_EQ(normal[1], 0.0f);
        EXPECT_EQ(normal[2], 0.0f);
        // With fewer than three vertices no vertex 1 is fetched. The collinear triangle does go
        // through the cross product, whose length is zero, so it must not be divided by.
        EXPECT_EQ(std::count(host.journal.begin(), host.journal.end(), "polygonVertex 1"),
                  polygon == collinear ? 1 : 0);
    }
    scan(collinear);
    ASSERT_FALSE(host.projectCalls.empty());
    // Three equal components, all zero, follow the same tie rule and end at the last axis.
    EXPECT_EQ(host.projectCalls[0].worldAxis, 2);

    // One vertex: the edge from it to itself, one pixel.
    scan(single);
    EXPECT_EQ(puts(), (std::vector<Pixel>{{4, 3}})); // u 0.6, v 0.7 on 8 x 8
}

TEST_F(ProjectedTest, TwoVertexPolygonIsTracedBothWays) {
    int pair = addPolygon({{0, 0, 0}, {0.25f, 0, 0}});
    scan(pair);
    // Each edge: its two ends for the count (N = 0.25 x 8 = 2), then 3 samples.
    using P = std::array<double, 3>;
    std::vector<P> expected = {P{0, 0, 0},    P{0.25, 0, 0}, P{0, 0, 0},    P{0.125, 0, 0}, P{0.25, 0, 0},
                               P{0.25, 0, 0}, P{0, 0, 0},    P{0.25, 0, 0}, P{0.125, 0, 0}, P{0, 0, 0}};
    EXPECT_EQ(projectedPositions(), expected);
    for (const FakeProjectCall &call : host.projectCalls)
        EXPECT_EQ(call.worldAxis, 2);
}

// N is 1 x 4 = 4. The two ends are projected first to get the count, which plots nothing, and then
// again as samples: seven projections for five pixels.
TEST_F(ProjectedTest, EdgeIsSteppedIn3DAndEveryStepProjected) {
    useCanvas(4, 4);
    float start[3] = {0, 0, 0}, end[3] = {1, 0, 0};
    traceProjectedEdge(start, end, 2);
    using P = std::array<double, 3>;
    std::vector<P> expected = {P{0, 0, 0},   P{1, 0, 0},    P{0, 0, 0}, P{0.25, 0, 0},
                               P{0.5, 0, 0}, P{0.75, 0, 0}, P{1, 0, 0}};
    EXPECT_EQ(projectedPositions(), expected);
    EXPECT_EQ(puts().size(), 5u);
}

TEST_F(ProjectedTest, CountFollowsTheRawDifferenceAcrossTheWrap) {
    // A projection that runs from 0.95 over the seam to 0.05.
    host.projection = [](LayerID, int, const double p[3], double uv[2]) {
        uv[0] = std::fmod(0.95 + 0.1 * p[0], 1.0);
        uv[1] = 0.5;
    };
    useCanvas(512, 512);
    float start[3] = {0, 0, 0}, end[3] = {1, 0, 0};
    traceProjectedEdge(start, end, 2);
    std::vector<Pixel> p = puts();
    ASSERT_EQ(p.size(), 461u); // |trunc(-0.9 x 512)|, not the 0.1 across the seam
    EXPECT_EQ(host.projectCalls.size(), 463u);
    for (const Pixel &pixel : p)
        EXPECT_TRUE(pixel.first >= 485 || pixel.first <= 25) << pixel.first;
}

// The UV tracer counts in single precision and this one in double, so the two counts cannot be
// merged into one helper without changing one of them.
TEST_F(ProjectedTest, ProjectedCountIsDoublePrecision) {
    // 0.0999999999 x 100 truncates to 9 in double; in single it would be 10.
    host.projection = [](LayerID, int, const double p[3], double uv[2]) {
        uv[0] = p[0] * 0.0999999999;
        uv[1] = 0;
    };
    useCanvas(100, 100);
    float start[3] = {0, 0, 0}, end[3] = {1, 0, 0};
    traceProjectedEdge(start, end, 2);
    EXPECT_EQ(puts().size(), 10u);
}

TEST_F(ProjectedTest, ShortEdgePlotsItsStartsProjection) {
    float start[3] = {0.1f, 0.1f, 0}, end[3] = {0.11f, 0.11f, 0};
    traceProjectedEdge(start, end, 2);
    // Two projections for the count and one for the only sample, which is the start again.
    ASSERT_EQ(host.projectCalls.size(), 3u);
    EXPECT_EQ(host.projectCalls[2].worldPosition, host.projectCalls[0].worldPosition);
    EXPECT_EQ(puts(), (std::vector<Pixel>{{4, 3}})); // u, v 0.6: trunc(7 x 0.6) = 4, row 8 - 4 - 1
}

TEST_F(ProjectedTest, EdgesThatCannotBeCountedAreSkipped) {
    for (double far : {1e12, -1e12, kNaN, kInf}) {
        host.projection = [far](LayerID, int, const double p[3], double uv[2]) {
            uv[0] = p[0] == 0 ? 0.5 : far;
            uv[1] = 0.5;
        };
        float start[3] = {0, 0, 0}, end[3] = {1, 0, 0};
        host.projectCalls.clear();
        traceProjectedEdge(start, end, 2);
        // The two projections of the ends are needed to find the length. After that the edge is
        // given up: no sample is projected and none is plotted.
        EXPECT_EQ(host.projectCalls.size(), 2u) << far;
    }
    EXPECT_EQ(host.putPixelCount, 0);
}

// The ends stay finite, so N is 4 as usual and only the samples at 0.25 (bad v) and 0.5 (bad u)
// are left out. The loop goes on after them: 0.75 gives column trunc(3 x 0.75) = 2 and 1 gives
// column 3.
TEST_F(ProjectedTest, SamplesThatAreNotFiniteAreDropped) {
    for (double bad : {kNaN, kInf, -kInf}) {
        host.projection = [bad](LayerID, int, const double p[3], double uv[2]) {
            uv[0] = p[0] == 0.5 ? bad : p[0];
            uv[1] = p[0] == 0.25 ? bad : 0.5;
        };
        useCanvas(4, 4);
        float start[3] = {0, 0, 0}, end[3] = {1, 0, 0};
        traceProjectedEdge(start, end, 2); // samples at x 0, 0.25, 0.5, 0.75, 1
        EXPECT_EQ(puts(), (std::vector<Pixel>{{0, 2}, {2, 2}, {3, 2}})) << bad;
    }
}

TEST_F(ProjectedTest, CanvasWithoutPixelsGetsNoProjectedPlot) {
    int triangle = addPolygon({{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}});
    // The last size has a positive product of 1, so width and height must each be checked rather
    // than the pixel count.
    for (Pixel size : {Pixel{0, 8}, Pixel{8, 0}, Pixel{-1, -1}}) {
        useCanvas(size.first, size.second);
        scan(triangle);
    }
    EXPECT_EQ(host.putPixelCount, 0);
}

TEST_F(ProjectedTest, FaceFilterIsSharedWithTheUvScanner) {
    std::vector<int> points = {host.addPoint(box, 0, 0, 0), host.addPoint(box, 0.5f, 0, 0),
                               host.addPoint(box, 0.5f, 0.5f, 0)};
    for (const char *tag : {"wood", static_cast<const char *>(nullptr)}) {
        scan(host.addPolygon(box, points, tag));
        // A polygon of another surface is turned away before its corners are projected.
        EXPECT_TRUE(host.projectCalls.empty());
    }
    scan(host.addPolygon(box, points, "Wood", TAVO_FOURCC('C', 'U', 'R', 'V')));
    EXPECT_EQ(host.journal, (std::vector<std::string>{"polygonType"}));
    scan(host.addPolygon(box, {}, "Wood"));
    EXPECT_TRUE(host.projectCalls.empty());
    EXPECT_EQ(host.putPixelCount, 0);
}

} // namespace
