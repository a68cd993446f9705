// Image codecs, savers and resampling.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "files/files.h"
#include "images/codec.h"
#include "images/images.h"
#include "support/host/host_fixture.h"
#include "support/host/raw_images.h"

using namespace tavo;
using tavo::testing::TempDir;

namespace {

// A w x h image whose every pixel differs from its neighbours.
std::vector<uint8_t> pattern(int width, int height) {
    // The cast makes the product size_t before it is computed, so a large width times height does
    // not overflow int.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // Red runs from 0 at the left edge to 255 at the right, green likewise from top to
            // bottom. For a width of 37, x = 18 gives 18 * 255 / 36 = 127. The max with 1 keeps an
            // image one pixel wide or high from dividing by zero.
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            // Blue wraps at 256, which breaks up the smooth ramps of the other two channels: x =
            // 20, y = 10 gives 140 + 130 = 270, stored as 14.
            p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xff);
        }
    return rgb;
}

// Saves rgb with the saver at that index (0 PNG, 1 JPEG, 2 TIFF) and returns the bytes of the
// file. The index picks the format, as the path has no extension. The bytes are read into the
// return value while dir still exists.
std::vector<uint8_t> encoded(int saver, int width, int height, const std::vector<uint8_t> &rgb) {
    TempDir dir;
    std::string path = dir.file("image");
    std::string error;
    EXPECT_TRUE(savers()[saver].write(path, width, height, rgb.data(), error)) << error;
    return tavo::testing::readFile(path);
}

// Decodes bytes that are expected to be good. The check is an EXPECT because gtest's ASSERT macros
// return nothing and so cannot stand in a function with a result; after a failure the caller gets
// the image as decodeImage left it.
Image decoded(const std::vector<uint8_t> &bytes) {
    Image image;
    std::string error;
    EXPECT_TRUE(decodeImage(bytes.data(), bytes.size(), image, error)) << error;
    return image;
}

// The refusal of a reader of bytes, or accepted when it takes them.
std::string refusalOf(bool (*read)(const uint8_t *, size_t, Image &, std::string &),
                      const std::vector<uint8_t> &bytes, const char *accepted) {
    Image image;
    std::string error;
    if (read(bytes.data(), bytes.size(), image, error)) return accepted;
    // A reader that returns false must also say why, so an empty message fails the test here,
    // whichever test called.
    EXPECT_FALSE(error.empty());
    return error;
}

// The accepted text has parentheses that no expected message has, so a test that compares with a
// refusal fails visibly when the bytes were decoded after all.
std::string decodeError(const std::vector<uint8_t> &bytes) {
    return refusalOf(decodeImage, bytes, "(decoded)");
}

// The refusal of the header reader, which a scene meets at load.
std::string headerError(const std::vector<uint8_t> &bytes) {
    return refusalOf(readImageHeader, bytes, "(read)");
}

// A PNG of the given colour type and depth from rows of raw samples.
std::vector<uint8_t> pngOf(int width, int height, int colorType, int bitDepth, bool interlaced,
                           const std::vector<uint8_t> &samples, const std::vector<png_color> &palette = {}) {
    // Writes the samples through libpng as they are, with no conversion, so a test decides the
    // exact stored bits. Samples must hold height rows of equal length, packed as PNG stores them:
    // small depths with the first pixel in the high bits, 16-bit samples with the high byte first.
    TempDir dir;
    std::string path = dir.file("in.png");
    FILE *file = std::fopen(path.c_str(), "wb");
    // The null handlers leave libpng's default error handling in place; the arguments must
    // therefore form a valid PNG.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that stand ahead of
    // the image data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // The row length comes from the data and not from type and depth: one byte for a row of two
    // 1-bit pixels, twelve for two pixels of 16-bit RGB.
    size_t rowBytes = samples.size() / height;
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<uint8_t *>(samples.data()) + y * rowBytes;
    // png_write_image takes the whole image and makes the Adam7 passes itself, so interlaced and
    // plain files share this path.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers; reading the path before this could return a
    // shortened file.
    std::fclose(file);
    return tavo::testing::readFile(path);
}

// Compares one pixel with the expected channels. It does not check x and y against the image, so a
// caller has to assert the size first.
void expectPixel(const Image &image, int x, int y, int r, int g, int b) {
    const uint8_t *p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
    EXPECT_EQ(p[0], r) << "pixel " << x << "," << y;
    EXPECT_EQ(p[1], g) << "pixel " << x << "," << y;
    EXPECT_EQ(p[2], b) << "pixel " << x << "," << y;
}

} // namespace

// The other tests name savers by index, through encoded() and savers()[n], so a change of this
// order changes which format they test.
TEST(Savers, ArePngJpegAndTiffInThatOrder) {
    // An ASSERT, since the lines below index the list and must not run past its end.
    ASSERT_EQ(savers().size(), 3u);
    EXPECT_STREQ(savers()[0].name, "PNG (.png)");
    EXPECT_STREQ(savers()[1].name, "JPEG (.jpg)");
    EXPECT_STREQ(savers()[2].name, "TIFF (.tif)");
}

TEST(Savers, RoundTripThroughTheDecoders) {
    // Odd sizes give rows of 111 bytes and a last JPEG block that is cut at both edges (37 = 4 * 8
    // + 5, 23 = 2 * 8 + 7), where padding mistakes would show.
    const int width = 37, height = 23;
    std::vector<uint8_t> rgb = pattern(width, height);
    for (int saver : {0, 2}) {
        Image image = decoded(encoded(saver, width, height, rgb));
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.rgb, rgb) << savers()[saver].name << " is lossless";
    }
    // JPEG is lossy: close on average, and no channel far off.
    Image jpeg = decoded(encoded(1, width, height, rgb));
    // The loop below indexes both buffers by the size of rgb, so equal sizes are a precondition
    // and not just a result.
    ASSERT_EQ(jpeg.rgb.size(), rgb.size());
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        // Both bytes are promoted to int before the subtraction, so the difference may be negative
        // and abs gives the true distance.
        int d = std::abs(jpeg.rgb[i] - rgb[i]);
        total += d;
        worst = std::max(worst, d);
    }
    // The mean bounds the general loss and the worst value catches a local fault that the mean
    // would hide: one channel off by 200 adds less than 0.1 to the mean of 37 * 23 * 3 = 2553
    // values.
    EXPECT_LT(total / rgb.size(), 3.0);
    EXPECT_LT(worst, 40);
}

// The host's save options for one test.
struct ScopedSaveOptions {
    // The options are held outside this object, by setSaveOptions, and apply to saves made while
    // it lives.
    explicit ScopedSaveOptions(const SaveOptions &options) { setSaveOptions(options); }
    // Sets the default options and not the ones that were in force before. Two nested scopes would
    // thus leave the outer one without its options once the inner one ends.
    ~ScopedSaveOptions() { setSaveOptions({}); }
    // A copy would have a destructor of its own and reset the options while the original still
    // needs them.
    ScopedSaveOptions(const ScopedSaveOptions &) = delete;
    ScopedSaveOptions &operator=(const ScopedSaveOptions &) = delete;
};

TEST(Savers, ATransparentColourIsPngsTrnsColourTiffsAlphaAndJpegRefusesIt) {
    // White is transparent; a pixel one step off white is not.
    const std::vector<uint8_t> rgb = {255, 255, 255, 200, 0,   0,   255, 255, 255,
                                      0,   0,   0,   254, 255, 255, 255, 255, 255};
    // One alpha per pixel of rgb: pixels 0, 2 and 5 are exactly white and get 0. Pixel 4 is 254,
    // 255, 255 and stays at 255, so the match has to be exact in all three channels.
    const std::vector<uint8_t> alpha = {0, 255, 0, 255, 255, 0};
    TempDir dir;
    std::string error;
    {
        // The inner block bounds the option: the saves of the plain files further down need it to
        // be off again.
        ScopedSaveOptions transparent({std::array<uint8_t, 3>{255, 255, 255}});
        ASSERT_TRUE(savers()[0].write(dir.file("t.png"), 3, 2, rgb.data(), error)) << error;
        ASSERT_TRUE(savers()[2].write(dir.file("t.tif"), 3, 2, rgb.data(), error)) << error;
        // JPEG has no place for a transparent colour, so the save must fail and not drop the
        // request. The message has to name both the format and the option, and no file may appear.
        EXPECT_FALSE(savers()[1].write(dir.file("t.jpg"), 3, 2, rgb.data(), error));
        EXPECT_NE(error.find("JPEG"), std::string::npos) << error;
        EXPECT_NE(error.find("--transparent"), std::string::npos) << error;
        EXPECT_FALSE(tavo::testing::fileExists(dir.file("t.jpg")));
    }
    EXPECT_TRUE(savers()[0].transparency);
    EXPECT_FALSE(savers()[1].transparency);
    EXPECT_TRUE(savers()[2].transparency);

    tavo::testing::RawPng png = tavo::testing::readRawPng(dir.file("t.png"));
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bitDepth, 8);
    // Asserted because the next check dereferences the optional.
    ASSERT_TRUE(png.transparent.has_value());
    // PNG keeps the transparent colour in 16-bit fields at any depth, but in the range of the
    // image's own depth: white is 255 in an 8-bit file, not 65535.
    EXPECT_EQ(*png.transparent, (std::array<uint16_t, 3>{255, 255, 255}));
    EXPECT_EQ(png.samples, rgb) << "every pixel as drawn";

    tavo::testing::RawTiff tiff = tavo::testing::readRawTiff(dir.file("t.tif"));
    // The loop below steps by four samples per pixel, so both this count and the total of 6 * 4 =
    // 24 samples must hold before it runs.
    ASSERT_EQ(tiff.samplesPerPixel, 4);
    EXPECT_EQ(tiff.bitsPerSample, 8);
    // Unassociated alpha means that colours are not multiplied by it. The transparent pixels
    // therefore still hold 255, 255, 255, which the loop below compares with rgb.
    EXPECT_EQ(tiff.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
    ASSERT_EQ(tiff.samples.size(), 6u * 4);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::vector<uint8_t>(&tiff.samples[i * 4], &tiff.samples[i * 4 + 3]),
                  std::vector<uint8_t>(&rgb[i * 3], &rgb[i * 3 + 3]))
            << "pixel " << i;
        EXPECT_EQ(tiff.samples[i * 4 + 3], alpha[i]) << "pixel " << i;
    }

    // Without the option, nothing but the colour is written.
    ASSERT_TRUE(savers()[0].write(dir.file("plain.png"), 3, 2, rgb.data(), error)) << error;
    ASSERT_TRUE(savers()[2].write(dir.file("plain.tif"), 3, 2, rgb.data(), error)) << error;
    ASSERT_TRUE(savers()[1].write(dir.file("plain.jpg"), 3, 2, rgb.data(), error)) << error;
    EXPECT_FALSE(tavo::testing::readRawPng(dir.file("plain.png")).transparent.has_value());
    tavo::testing::RawTiff plain = tavo::testing::readRawTiff(dir.file("plain.tif"));
    EXPECT_EQ(plain.samplesPerPixel, 3);
    EXPECT_TRUE(plain.extraSamples.empty());
}

// The TIFF saver compresses its strips on every core; the file must be the
// one that libtiff's own writer makes of the same rows and tags (Debian's
// libtiff compresses each strip whole with libdeflate): one strip per row of
// a wide image, strips of many rows with a short last one for a narrow one,
// with and without the alpha of a transparent colour.
TEST(Savers, TiffStripsAreTheFileOfLibtiffsOwnWriter) {
    TempDir dir;
    const struct {
        int width, height;
        // With libtiff's default aim of 8192 bytes a strip: 3001 pixels make rows of 9003 bytes,
        // so one row per strip. Five pixels make 15 bytes, so 546 rows per strip and 362 in the
        // last of 2000. A size of 37 x 23 fits in one strip. With alpha, five pixels give 409 rows
        // a strip, and 700 pixels give 2, which leaves a single row at the end of 301.
        bool transparent;
    } cases[] = {{3001, 7, false}, {5, 2000, false}, {37, 23, false}, {5, 2000, true}, {700, 301, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.transparent ? " alpha" : ""));
        std::vector<uint8_t> rgb = pattern(c.width, c.height);
        // Seven is not a multiple of three, so the changed bytes fall on each channel in turn:
        // indices 0, 7, 14 are red, green and blue.
        for (size_t i = 0; i < rgb.size(); i += 7)
            rgb[i] = uint8_t(rgb[i] * 3 + i); // less regular than the pattern alone
        // The key is the first pixel's own colour, so at least one pixel of a transparent case is
        // sure to match it.
        const std::array<uint8_t, 3> key = {rgb[0], rgb[1], rgb[2]};
        // The optional lets the options be set for transparent cases alone. It is built in place,
        // as the type cannot be copied, and ends with the loop body, so the next case starts from
        // the defaults.
        std::optional<ScopedSaveOptions> options;
        if (c.transparent) options.emplace(SaveOptions{key});
        std::string error;
        ASSERT_TRUE(savers()[2].write(dir.file("ours.tif"), c.width, c.height, rgb.data(), error)) << error;

        // The same image through libtiff's scanline writer.
        const int samples = c.transparent ? 4 : 3;
        // The tags set from here must be complete before the first scanline is written, as libtiff
        // fixes the layout then.
        TIFF *tif = TIFFOpen(dir.file("libtiff.tif").c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        if (c.transparent) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            // This tag takes a count and then a pointer to that many values; the fourth sample is
            // declared as alpha here, to agree with the sample count of 4.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor tag belongs to the deflate codec and is known to libtiff only after the
        // compression has been set, so these two lines cannot change places.
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // The default is worked out from the length of a scanline, so width, depth, sample count
        // and planar layout have to be set by now.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        std::vector<uint8_t> row(size_t(c.width) * samples);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const uint8_t *pixel = &rgb[(size_t(y) * c.width + x) * 3];
                std::memcpy(&row[size_t(x) * samples], pixel, 3);
                // A pixel equal to the key in all three bytes gets alpha 0 and the others get 255.
                // The index uses 4 directly because samples is 4 whenever this branch runs.
                if (c.transparent) row[size_t(x) * 4 + 3] = std::memcmp(pixel, key.data(), 3) == 0 ? 0 : 255;
            }
            // The row is filled anew before each write, as libtiff's horizontal predictor may
            // difference the caller's buffer in place. A negative result is libtiff's sign of
            // failure.
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 0);
        }
        // The last strip and the directory reach the file on closing, so the comparison has to
        // come after it.
        TIFFClose(tif);

        // The pixels are checked apart from the bytes, so a failure shows whether the image itself
        // is wrong or just the way it was packed.
        tavo::testing::RawTiff read = tavo::testing::readRawTiff(dir.file("ours.tif"));
        ASSERT_EQ(read.samplesPerPixel, samples);
        for (size_t i = 0; i < size_t(c.width) * c.height; ++i)
            ASSERT_EQ(std::memcmp(&read.samples[i * samples], &rgb[i * 3], 3), 0) << "pixel " << i;
        // EXPECT_TRUE on the comparison, and not EXPECT_EQ, so that a difference does not print
        // two whole files.
        EXPECT_TRUE(tavo::testing::readFile(dir.file("ours.tif")) ==
                    tavo::testing::readFile(dir.file("libtiff.tif")));
    }
}

// libjpeg's own file of rgb with the saver's settings and this restart
// interval (0: none). No error handler: the settings are valid.
std::vector<uint8_t> libjpegFile(int width, int height, const std::vector<uint8_t> &rgb, unsigned interval) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // A null buffer of size 0 makes jpeg_mem_dest allocate one with malloc and enlarge it as
    // needed. The final address and size are stored here when compression finishes, and the buffer
    // is then the caller's to free.
    unsigned char *bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that comes first. They also set the quality and
    // the chroma sampling, so the lines that change those must follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    // Factors of 1 for each component turn chroma subsampling off. An MCU then covers 8 x 8
    // pixels, which the check of whole MCU rows in the band test below relies on.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_interval = interval;
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so this is both the loop's counter and
    // the row to send.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(&rgb[size_t(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied after jpeg_finish_compress, since bytes and size are not final until then, and before
    // the free below.
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

// A big JPEG is encoded in bands on every core and joined as the restart
// intervals of one image: the file must be libjpeg's own with that restart
// interval (a small one: libjpeg's own without restarts). Partial MCUs at
// the right and bottom edges, and widths where the interval limit of 65535
// MCUs sets the band.
TEST(Savers, JpegBandsAreTheFileOfLibjpegWithRestartIntervals) {
    TempDir dir;
    const struct {
        int width, height;
        // In MCUs of 8 x 8 pixels, 4096 x 300 is 512 across and 37.5 down, so the bottom row is
        // partial; 9001 is 1125 blocks and one pixel, so the right column is nearly empty. The
        // flag says whether the file must have restart intervals.
        bool banded;
    } cases[] = {{33, 17, false}, {512, 512, false}, {4096, 300, true}, {1000, 999, true}, {9001, 70, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint8_t> rgb = pattern(c.width, c.height);
        // Roughens the smooth pattern, so that the coded blocks differ; a step of 5 reaches the
        // three channels in turn.
        for (size_t i = 0; i < rgb.size(); i += 5)
            rgb[i] = uint8_t(rgb[i] * 7 + i / 3);
        std::string error;
        ASSERT_TRUE(savers()[1].write(dir.file("ours.jpg"), c.width, c.height, rgb.data(), error)) << error;
        const std::vector<uint8_t> ours = tavo::testing::readFile(dir.file("ours.jpg"));
        // The restart interval that the file declares, if any.
        unsigned interval = 0;
        // Walks the header segments from just after the two-byte SOI marker. Each has 0xFF, a
        // marker byte and a big-endian length that counts itself but not the marker, so the step
        // is 2 + length. The walk ends at 0xDA, the start of scan, after which the bytes are no
        // longer segments.
        for (size_t at = 2; at + 4 <= ours.size() && ours[at] == 0xFF && ours[at + 1] != 0xDA;
             at += 2 + (size_t(ours[at + 2]) << 8 | ours[at + 3]))
            if (ours[at + 1] == 0xDD) interval = unsigned(ours[at + 4]) << 8 | ours[at + 5];
        EXPECT_EQ(interval != 0, c.banded);
        if (c.banded) {
            // The width is rounded up to MCUs: 1000 pixels are (1000 + 7) / 8 = 125. A band made
            // of whole rows has an interval that is a multiple of this.
            EXPECT_EQ(interval % ((unsigned(c.width) + 7) / 8), 0u) << "whole MCU rows";
        }
        // The reference is made with the interval read from our file, so the test does not fix the
        // height of a band, just that the joined bands equal a single encoding with that interval.
        EXPECT_TRUE(ours == libjpegFile(c.width, c.height, rgb, interval));
        Image image = decoded(ours);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    }
}

TEST(Savers, ReplaceAnExistingFileAndLeaveNoTemporaryFile) {
    TempDir dir;
    std::string path = dir.file("out.png");
    // The old content is not an image, so the decode below can succeed only if the file was really
    // replaced.
    tavo::testing::writeFile(path, std::string("old"));
    std::vector<uint8_t> rgb = pattern(4, 4);
    std::string error;
    ASSERT_TRUE(savers()[0].write(path, 4, 4, rgb.data(), error)) << error;
    EXPECT_EQ(decoded(tavo::testing::readFile(path)).rgb, rgb);
    // The listing covers the whole folder, including names that start with a dot, so a leftover of
    // the save would show as a second entry.
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"out.png"});
}

TEST(Savers, AFailedSaveLeavesNoFileAndSaysWhy) {
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0755);
    // A save renames its file into place, and a rename replaces whatever
    // stands at the name: a pipe is written in place instead, and one that
    // no process reads is refused rather than waited on.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("nowhere.png", dir.file("dangling.png").c_str()), 0);
    const std::vector<std::string> before = {"dangling.png", "folder", "pipe"};
    std::vector<uint8_t> rgb = pattern(4, 4);
    struct Case {
        std::string path;
        int width;
        std::string expected;
    } cases[] = {
        {dir.file("missing/out.png"), 4, "cannot create a file in its folder: No such file or directory"},
        {dir.file("folder"), 4, "it is a folder; name a file in it instead"},
        {dir.path() + "/", 4, "it is a folder; name a file in it instead"},
        {dir.file("missing/"), 4, "the name has no file part"},
        {dir.file("pipe"), 4, "no process reads the pipe"},
        {dir.file("dangling.png"), 4,
         "it is a link that leads nowhere (No such file or directory); name a file instead"},
        {dir.file("empty.png"), 0,
         "an image of 0 x 4 pixels cannot be saved; give a width and height of at least 1"},
    };
    for (size_t saver = 0; saver < savers().size(); ++saver) {
        for (const Case &c : cases) {
            std::string error;
            EXPECT_FALSE(savers()[saver].write(c.path, c.width, 4, rgb.data(), error)) << c.path;
            EXPECT_EQ(error, c.expected) << savers()[saver].name << " " << c.path;
        }
        EXPECT_EQ(tavo::testing::listFolder(dir.path()), before) << savers()[saver].name;
        EXPECT_TRUE(tavo::testing::listFolder(dir.file("folder")).empty());
        struct stat st;
        ASSERT_EQ(::lstat(dir.file("pipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << savers()[saver].name << " replaced the pipe";
    }
}

TEST(Savers, ALinkToAFileHasTheFileReplacedAndStays) {
    TempDir dir;
    ::mkdir(dir.file("real").c_str(), 0755);
    tavo::testing::writeFile(dir.file("real/out.png"), std::string("old"));
    // A relative link is resolved from the folder it stands in, here the temporary folder, and not
    // from the working directory of the test.
    ASSERT_EQ(::symlink("real/out.png", dir.file("link.png").c_str()), 0);
    std::vector<uint8_t> rgb = pattern(3, 2);
    std::string error;
    ASSERT_TRUE(savers()[0].write(dir.file("link.png"), 3, 2, rgb.data(), error)) << error;
    struct stat st;
    // stat would follow the link and report the file; lstat tells whether the link itself is still
    // there.
    ASSERT_EQ(::lstat(dir.file("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(decoded(tavo::testing::readFile(dir.file("real/out.png"))).rgb, rgb);
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), (std::vector<std::string>{"link.png", "real"}));
    // The replacement must clean up in the folder of the real file as well as in that of the link,
    // so both are listed.
    EXPECT_EQ(tavo::testing::listFolder(dir.file("real")), std::vector<std::string>{"out.png"});
}

TEST(Savers, AReplacedFileKeepsItsPermissions) {
    TempDir dir;
    std::string path = dir.file("out.tif");
    tavo::testing::writeFile(path, std::string("old"));
    // Set with chmod and not at creation, so the umask has no part in it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::vector<uint8_t> rgb = pattern(2, 2);
    for (size_t saver = 0; saver < savers().size(); ++saver) {
        std::string error;
        // Each round replaces the file that the round before wrote, so the mode has to survive
        // three replacements in a row. The .tif name does not matter: the saver decides the
        // format.
        ASSERT_TRUE(savers()[saver].write(path, 2, 2, rgb.data(), error)) << error;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask removes the file type and keeps the permission bits together with set-user-ID,
        // set-group-ID and sticky, so an extra bit would fail too.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << savers()[saver].name;
    }
}

TEST(Savers, AReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may replace any file";
    TempDir dir;
    std::string path = dir.file("kept.png");
    tavo::testing::writeFile(path, std::string("old"));
    // A rename needs write permission on the folder and none on the file, so it would replace this
    // file without complaint. The refusal has to come from a check that the save makes itself.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::vector<uint8_t> rgb = pattern(2, 2);
    std::string error;
    EXPECT_FALSE(savers()[0].write(path, 2, 2, rgb.data(), error));
    EXPECT_EQ(error, "the file cannot be replaced: Permission denied");
    EXPECT_EQ(tavo::testing::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(Savers, ANameNearTheSystemsLimitStillSaves) {
    // The temporary file beside it must not need a longer name than the
    // target's own 255 bytes.
    TempDir dir;
    // 251 letters and the four characters of .png make 255 bytes, the longest name that common
    // Linux file systems take. A temporary name formed by adding to it would be too long.
    std::string name = std::string(251, 'n') + ".png";
    std::vector<uint8_t> rgb = pattern(2, 2);
    for (size_t saver = 0; saver < savers().size(); ++saver) {
        std::string error;
        EXPECT_TRUE(savers()[saver].write(dir.file(name), 2, 2, rgb.data(), error))
            << savers()[saver].name << ": " << error;
    }
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{name});
}

TEST(Savers, ABackslashIsPartOfTheFileName) {
    // '\\' separates nothing here: the file keeps its whole name, in the
    // folder that the last '/' names, and reads back under that name.
    TempDir dir;
    std::vector<uint8_t> rgb = pattern(2, 2);
    // The first name is the seven characters a\b.png. The second ends in a backslash, so splitting
    // there would leave no file name at all.
    for (std::string name : {"a\\b.png", "ends in\\"}) {
        std::string error;
        ASSERT_TRUE(savers()[0].write(dir.file(name), 2, 2, rgb.data(), error)) << name << ": " << error;
        EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{name});
        Image image;
        ASSERT_TRUE(readImageFile(dir.file(name), image, error)) << error;
        // The name kept in the image must be the part after the last slash, backslash included.
        EXPECT_EQ(image.name, name);
        ::unlink(dir.file(name).c_str());
    }
}

TEST(FileReplacement, ReplacesOnlyOnCommitAndLeavesNothingWhenDroppedOrInterrupted) {
    TempDir dir;
    std::string path = dir.file("target");
    tavo::testing::writeFile(path, std::string("old"));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    std::string error;
    {
        // Goes out of scope without a commit: the destructor has to remove the temporary file and
        // leave the target alone.
        FileReplacement dropped;
        ASSERT_TRUE(dropped.start(path, error)) << error;
        ASSERT_EQ(::write(dropped.fd(), "new", 3), 3);
        // The target and the temporary file beside it. Both stand in the same folder, which a
        // rename into place needs in order to stay on one file system.
        EXPECT_EQ(tavo::testing::listFolder(dir.path()).size(), 2u);
    }
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"target"});
    {
        // What a signal handler does while a save runs.
        FileReplacement interrupted;
        // removeUnfinishedSave takes no argument, so the save in progress has to be on record
        // outside this object from start() on.
        ASSERT_TRUE(interrupted.start(path, error)) << error;
        removeUnfinishedSave();
        // Checked while the object still lives, so the file was removed by the call and not by the
        // destructor, which runs afterwards with its file already gone.
        EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"target"});
    }
    EXPECT_EQ(tavo::testing::readFile(path), old);
    FileReplacement kept;
    ASSERT_TRUE(kept.start(path, error)) << error;
    ASSERT_EQ(::write(kept.fd(), "new", 3), 3);
    // The new bytes have been written by now, but a reader of the target must still see the old
    // ones until commit.
    EXPECT_EQ(tavo::testing::readFile(path), old);
    ASSERT_TRUE(kept.commit(error)) << error;
    EXPECT_EQ(tavo::testing::readFile(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"target"});
    removeUnfinishedSave(); // nothing in progress: the replaced file stays
    EXPECT_EQ(tavo::testing::readFile(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// The pid of a process that has ended (and been reaped).
static pid_t deadProcess() {
    pid_t pid = ::fork();
    // _exit ends the child at once, without running exit handlers or flushing a second copy of the
    // output that gtest has buffered.
    if (pid == 0) ::_exit(0);
    // The wait matters: until it is reaped, an ended child remains a zombie whose pid still counts
    // as existing.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// This machine's name, as temporary names carry it.
static std::string thisHost() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Sets the file's time an hour back: older than the test's process.
static void backdate(const std::string &path) {
    struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FileReplacement, ASaveRemovesTheTemporaryFilesThatDeadWritersLeftForItsTarget) {
    TempDir dir;
    std::string path = dir.file("out.png");
    const std::string ours = ".out.png.part-" + thisHost() + "-";
    // A save killed outright leaves its temporary file behind.
    pid_t killed = ::fork();
    if (killed == 0) {
        FileReplacement replacement;
        std::string error;
        if (replacement.start(path, error)) ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> leftover = tavo::testing::listFolder(dir.path());
    ASSERT_EQ(leftover.size(), 1u);
    EXPECT_EQ(leftover[0].rfind(ours + std::to_string(killed) + "-", 0), 0u) << leftover[0];
    backdate(dir.file(leftover[0]));

    // Beside it, names that are not stale temporary files of out.png.
    const std::string dead = std::to_string(deadProcess());
    const std::vector<std::string> kept = {
        ours + std::to_string(::getpid()) + "-7",            // this process's
        ours + "1-0",                                        // a live process's
        ".other.png.part-" + thisHost() + "-" + dead + "-0", // another target's
        ours + dead + "-0.keep",                             // not of the pattern
        ours + dead,
        "out.png.part-" + thisHost() + "-" + dead + "-0",
    };
    for (const std::string &name : kept) {
        tavo::testing::writeFile(dir.file(name), std::string("x"));
        backdate(dir.file(name));
    }
    tavo::testing::writeFile(dir.file(ours + dead + "-3"), std::string("stale"));
    backdate(dir.file(ours + dead + "-3"));
    ASSERT_EQ(::symlink("out.png", dir.file(ours + dead + "-4").c_str()), 0);
    backdate(dir.file(ours + dead + "-4"));

    std::vector<uint8_t> rgb = pattern(2, 2);
    std::string error;
    ASSERT_TRUE(savers()[0].write(path, 2, 2, rgb.data(), error)) << error;
    std::vector<std::string> expected = kept;
    expected.push_back(ours + dead + "-4"); // a link is not a file we wrote
    expected.push_back("out.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), expected);
}

TEST(FileReplacement, ALinkInAStickyFolderThatAnyoneWritesIsFollowedOnlyIfItsOwnerMayBeTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
    // Root may give files to any user number, so no account with these needs to exist.
    const uid_t other = 12345, folderOwner = 23456;
    TempDir dir;
    tavo::testing::writeFile(dir.file("victim.png"), std::string("old"));
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    // A link is refused when three things hold together: its folder is sticky, others may write to
    // it, and the link belongs neither to us (root, uid 0 here) nor to the folder's owner. The
    // last four cases each break one of these: our own link, the owner's link, mode 0777 without
    // the sticky bit, and mode 01755 without write permission for others.
    const struct {
        const char *what;
        mode_t mode;
        uid_t folderUid, linkUid;
        bool folderIsLink; // the link names the folder, not the file
        bool followed;
    } cases[] = {
        {"another user's link in a sticky folder", 01777, 0, other, false, false},
        {"another user's link to a folder", 01777, 0, other, true, false},
        {"our own link", 01777, folderOwner, 0, false, true},
        {"the folder owner's link", 01777, folderOwner, folderOwner, false, true},
        {"another user's link in a folder without the sticky bit", 0777, 0, other, false, true},
        {"another user's link in a sticky folder only its owner writes", 01755, 0, other, false, true},
    };
    std::vector<uint8_t> rgb = pattern(2, 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written again each round, since a case that follows the link has turned the file into a
        // PNG.
        tavo::testing::writeFile(dir.file("victim.png"), std::string("old"));
        const std::string shared = dir.file("shared");
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        // The mode that mkdir takes is cut by the umask, so the exact bits are set in a step of
        // their own.
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderUid, 0), 0);
        const std::string link = shared + "/link";
        // For a linked folder the link leads to the temporary folder itself and the target is
        // link/victim.png. The rule thus has to hold for links in the middle of a path as well as
        // at its end.
        ASSERT_EQ(
            ::symlink(c.folderIsLink ? dir.path().c_str() : dir.file("victim.png").c_str(), link.c_str()), 0);
        // lchown changes the owner of the link; chown would follow it and change the victim
        // instead.
        ASSERT_EQ(::lchown(link.c_str(), c.linkUid, 0), 0);
        const std::string target = c.folderIsLink ? link + "/victim.png" : link;
        std::string error;
        bool saved = savers()[0].write(target, 2, 2, rgb.data(), error);
        EXPECT_EQ(saved, c.followed) << error;
        if (c.followed) {
            EXPECT_EQ(decoded(tavo::testing::readFile(dir.file("victim.png"))).rgb, rgb);
        } else {
            // Both refused cases have the link owned by 12345, so one text fits them. It names the
            // link and its folder, even when the link is not the last part of the path.
            EXPECT_EQ(error, "the link " + link + " stands in a folder that anyone may write to (" + shared +
                                 ") and belongs to another user (uid 12345); it is not followed: name the "
                                 "file it leads to instead");
            EXPECT_EQ(tavo::testing::readFile(dir.file("victim.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        }
        // The link goes first because rmdir takes an empty folder only, and the next round makes
        // shared again.
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::rmdir(shared.c_str()), 0);
    }
}

// The strip encoder's file, written with that many threads.
std::vector<uint8_t> stripPng(int width, int height, const std::vector<uint8_t> &rgb, unsigned threads) {
    // The file has no name and vanishes when it is closed, so there is nothing to clean up.
    FILE *file = std::tmpfile();
    std::string error;
    EXPECT_TRUE(codec::encodePngStrips(file, width, height, rgb.data(), std::nullopt, threads, error))
        << error;
    // The size is the stream's position after the encoder has finished, which has to be the end of
    // the file.
    std::vector<uint8_t> bytes(size_t(std::ftell(file)));
    // Moves to the start, and is also the positioning step that C demands between writing and
    // reading on one stream.
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Images of one strip and of many (the strips' streams joined, their
// checksums combined), of widths that leave odd row lengths, flat, lined
// and noisy: libpng reads back every pixel, and the file is the same on one
// thread as on many.
TEST(PngStripEncoder, LibpngReadsBackEveryPixelAndThreadsDoNotChangeTheFile) {
    const struct { int width, height; } sizes[] = {{1, 1}, {3, 2}, {97, 61}, {1201, 700}, {4096, 300}};
    // A fixed start makes the noise the same on each run, so a failure can be repeated. The
    // sequence runs on from one size to the next.
    uint32_t seed = 7;
    for (const auto &size : sizes) {
        std::vector<uint8_t> rgb(size_t(size.width) * size.height * 3);
        for (size_t i = 0; i < rgb.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const size_t pixel = i / 3, x = pixel % size_t(size.width), y = pixel / size_t(size.width);
            // The top third is noise, taken from the high byte because the low bits of such a
            // generator repeat after short periods. Below it, each 17th column is pure red and the
            // rest is 200, 201, 202. Images lower than three rows have no noise, as height / 3 is
            // 0.
            rgb[i] = y < size_t(size.height) / 3 ? uint8_t(seed >> 24)           // noise
                     : x % 17 == 0               ? uint8_t(i % 3 == 0 ? 255 : 0) // red lines
                                                 : uint8_t(200 + i % 3);                       // flat
        }
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const std::vector<uint8_t> one = stripPng(size.width, size.height, rgb, 1);
        // Eight threads against one: neither the division into strips nor the joined checksum may
        // depend on how many threads did the work.
        EXPECT_EQ(stripPng(size.width, size.height, rgb, 8), one);
        Image decoded;
        std::string error;
        ASSERT_TRUE(decodeImage(one.data(), one.size(), decoded, error)) << error;
        EXPECT_EQ(decoded.width, size.width);
        EXPECT_EQ(decoded.height, size.height);
        EXPECT_TRUE(decoded.rgb == rgb);
    }
}

TEST(PngDecoder, SpreadsGreyDropsAlphaAndReducesSixteenBits) {
    // Two pixels per image: dark then light.
    std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}};
    struct Case {
        const char *what;
        int colorType, bitDepth;
        bool interlaced;
        // One row of two pixels, as pngOf takes it. The 1-bit case is a single byte: 0x40 is
        // 01000000, so the first pixel is 0 and the second is 1, which becomes 255.
        std::vector<uint8_t> samples;
        // Sixteen bits are scaled, not cut: 0xff00 is 65280, and 65280 / 257 is 254, where the
        // high byte alone would be 255. Alpha is dropped without blending, so grey 100 with alpha
        // 0 stays 100.
        int first[3], second[3];
    } cases[] = {
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false, {17, 230}, {17, 17, 17}, {230, 230, 230}},
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, {0x40}, {0, 0, 0}, {255, 255, 255}},
        {"grey and alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         false,
         {100, 0, 150, 255},
         {100, 100, 100},
         {150, 150, 150}},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {1, 2, 3, 0, 4, 5, 6, 128}, {1, 2, 3}, {4, 5, 6}},
        {"RGB 16-bit",
         PNG_COLOR_TYPE_RGB,
         16,
         false,
         {0x00, 0x00, 0x80, 0x80, 0xff, 0xff, 0xab, 0xcd, 0x01, 0x00, 0xff, 0x00},
         {0, 128, 255},
         {171, 1, 254}},
        {"grey and alpha 16-bit",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         16,
         false,
         {0x12, 0x34, 0, 0, 0xff, 0xff, 0xff, 0xff},
         {18, 18, 18},
         {255, 255, 255}},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, {10, 20, 30}, {200, 100, 50}},
        {"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, true, {9, 8, 7, 6, 5, 4}, {9, 8, 7}, {6, 5, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The palette goes to the indexed type alone: such a file must have one, and a grey PNG
        // must not.
        Image image =
            decoded(pngOf(2, 1, c.colorType, c.bitDepth, c.interlaced, c.samples,
                          c.colorType == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{}));
        // expectPixel indexes by the width without a check, so the size has to be right first.
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 1);
        expectPixel(image, 0, 0, c.first[0], c.first[1], c.first[2]);
        expectPixel(image, 1, 0, c.second[0], c.second[1], c.second[2]);
    }
}

// Writes a width x height JPEG of one colour straight through libjpeg, at
// quality 100, in a colour space the savers never write (grey, CMYK).
static void writeSolidJpeg(const std::string &path, int width, int height, J_COLOR_SPACE space,
                           const std::vector<uint8_t> &pixel) {
    FILE *file = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves this helper but not the test that called it, which then goes on and
    // fails when it reads the file.
    ASSERT_NE(file, nullptr) << path;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // The number of components is the length of the pixel, so it must agree with the colour space:
    // one for grey, four for CMYK.
    cinfo.input_components = static_cast<int>(pixel.size());
    cinfo.in_color_space = space;
    // Chooses the colour space of the file from that of the input: grey stays one channel and CMYK
    // is stored as CMYK.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    while (cinfo.next_scanline < cinfo.image_height) {
        // The same row serves for the whole image, as it is of one colour.
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

TEST(JpegAndTiffDecoders, SpreadGreyToThreeChannels) {
    TempDir dir;
    std::string jpegPath = dir.file("grey.jpg");
    writeSolidJpeg(jpegPath, 8, 8, JCS_GRAYSCALE, {90});
    std::string tiffPath = dir.file("grey.tif");
    {
        TIFF *tif = TIFFOpen(tiffPath.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Whole 16-bit values in the machine's own byte order; libtiff takes care of the order in
        // the file. 0x8000 must come out as 128 in all three channels.
        uint16_t row[3] = {0, 0x8000, 0xffff};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFWriteScanline(tif, row, 1, 0);
        TIFFClose(tif);
    }
    Image jpeg, tiff;
    std::string error;
    ASSERT_TRUE(readImageFile(jpegPath, jpeg, error)) << error;
    EXPECT_EQ(jpeg.name, "grey.jpg");
    EXPECT_EQ(jpeg.path, jpegPath);
    // Even a flat grey may shift by one level through the transform and its rounding, so the
    // values are not compared exactly.
    for (size_t i = 0; i < jpeg.rgb.size(); ++i)
        EXPECT_NEAR(jpeg.rgb[i], 90, 1);
    ASSERT_TRUE(readImageFile(tiffPath, tiff, error)) << error;
    ASSERT_EQ(tiff.width, 3);
    expectPixel(tiff, 0, 1, 0, 0, 0);
    expectPixel(tiff, 1, 1, 128, 128, 128);
    expectPixel(tiff, 2, 0, 255, 255, 255);
}

TEST(JpegDecoder, TurnsAdobeCmykIntoRgb) {
    TempDir dir;
    std::string path = dir.file("cmyk.jpg");
    // Stored inverted, as Adobe's files are: full cyan ink, no magenta or
    // yellow, no black. libjpeg writes the Adobe marker for CMYK itself.
    writeSolidJpeg(path, 8, 8, JCS_CMYK, {0, 255, 255, 255});
    Image image;
    std::string error;
    ASSERT_TRUE(readImageFile(path, image, error)) << error;
    // In inverted storage 0 is full ink, so cyan 0 takes away all the red, while 255 for magenta,
    // yellow and black takes away nothing. The result is 0, 255, 255; a decoder that missed the
    // inversion would not get there.
    EXPECT_NEAR(image.rgb[0], 0, 2);
    EXPECT_NEAR(image.rgb[1], 255, 2);
    EXPECT_NEAR(image.rgb[2], 255, 2);
}

// Where a JPEG's entropy-coded data starts (after the SOS header) and where
// it ends (the EOI marker).
static std::pair<size_t, size_t> jpegScan(const std::vector<uint8_t> &jpeg) {
    // Starts after the SOI marker and steps over segments by their big-endian length, which
    // includes its own two bytes but not the marker.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // Stops on the SOS marker itself, so that at still points to it and the line after the
        // loop can skip its header.
        if (jpeg[at + 1] == 0xda) break;
        at += 2 + length;
    }
    size_t start = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    // Takes the last two bytes for the end marker without looking; the corruption test asserts
    // this before it uses the offsets.
    return {start, jpeg.size() - 2};
}

TEST(JpegDecoder, RefusesCorruptScanDataThatTheLibraryOnlyWarnsAbout) {
    std::vector<uint8_t> good = encoded(1, 64, 48, pattern(64, 48));
    auto [start, end] = jpegScan(good);
    ASSERT_EQ(good[end], 0xff);
    ASSERT_EQ(good[end + 1], 0xd9);
    // The cuts below take halves and thirds of the scan, so it must be long enough for them to
    // damage real data.
    ASSERT_GT(end - start, 200u);

    // A header that declares 4000 x 3000 over the scan data of 64 x 48.
    std::vector<uint8_t> large = good;
    for (size_t i = 0; i + 8 < start; ++i)
        if (large[i] == 0xff && large[i + 1] == 0xc0) {
            // 0xFF 0xC0 opens the baseline frame header: marker, two bytes of length, one of
            // precision, then the height at offset 5 and the width at offset 7, high byte first.
            // 3000 is 0x0BB8 and 4000 is 0x0FA0.
            large[i + 5] = 3000 >> 8, large[i + 6] = 3000 & 0xff;
            large[i + 7] = 4000 >> 8, large[i + 8] = 4000 & 0xff;
            break;
        }
    // Almost no scan data before the end marker.
    std::vector<uint8_t> sparse(good.begin(), good.begin() + long(start) + 8);
    // Eight bytes of scan and then a proper end marker, so the file is well formed as far as its
    // markers go.
    sparse.insert(sparse.end(), {0xff, 0xd9});
    // The first half of the scan, then the end marker as a careless tool
    // writes it.
    std::vector<uint8_t> half(good.begin(), good.begin() + long(start + (end - start) / 2));
    half.insert(half.end(), {0xff, 0xd9});
    // A run of zero bytes in the middle of the scan.
    std::vector<uint8_t> zeroed = good;
    // Overwrites from one third to one half of the scan and leaves the length and the markers as
    // they were.
    std::fill(zeroed.begin() + long(start + (end - start) / 3),
              zeroed.begin() + long(start + (end - start) / 2), 0);
    // Garbage between the scan and the end marker.
    std::vector<uint8_t> trailing(good.begin(), good.begin() + long(end));
    trailing.insert(trailing.end(), {0x12, 0x34, 0x56, 0xff, 0xd9});

    // A 16384 x 16384 header over the same few bytes.
    std::vector<uint8_t> huge = large;
    for (size_t i = 0; i + 8 < start; ++i)
        if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
            // 16384 is 0x4000, so both sizes get a high byte of 0x40 and a low byte of 0.
            huge[i + 5] = huge[i + 7] = 0x40;
            huge[i + 6] = huge[i + 8] = 0;
            break;
        }

    const struct {
        const char *what;
        // References to the vectors above, which therefore have to outlive this table; nothing is
        // copied.
        const std::vector<uint8_t> &bytes;
        const char *expect;
        bool byHeader; // refused from the header alone, before anything is allocated
    } cases[] = {
        {"a large size over a small scan", large, "the file is too small for a 4000 x 3000 image: its ",
         true},
        {"a huge size over a small scan", huge, "the file is too small for a 16384 x 16384 image: its ",
         true},
        {"almost no scan data", sparse, "Corrupt JPEG data: premature end of data segment", false},
        {"the scan cut in half", half, "Corrupt JPEG data", false},
        {"zeroed scan bytes", zeroed, "Corrupt JPEG data", false},
        {"bytes before the end marker", trailing, "Corrupt JPEG data: ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = decodeError(c.bytes);
        EXPECT_EQ(error.rfind(c.expect, 0), 0u) << error;
        // When the header alone shows the fault, both readers must give the same message. Damage
        // inside the scan is out of the header reader's sight, so there it has to accept the file.
        EXPECT_EQ(headerError(c.bytes), c.byHeader ? error : "(read)");
    }
    // The untouched file still decodes, which shows that the refusals come from the changes made
    // above.
    EXPECT_EQ(decoded(good).width, 64);

    // Through a file, the error is the library's, for a message that names
    // the file.
    TempDir dir;
    tavo::testing::writeFile(dir.file("half.jpg"), half);
    Image image;
    std::string error;
    EXPECT_FALSE(readImageFile(dir.file("half.jpg"), image, error));
    EXPECT_NE(error.find("Corrupt JPEG data"), std::string::npos) << error;
}

TEST(ImageHeaders, GiveTheSizeAndTheFileDecodesWhenAsked) {
    TempDir dir;
    std::vector<uint8_t> rgb = pattern(40, 30);
    for (size_t saver = 0; saver < savers().size(); ++saver) {
        SCOPED_TRACE(savers()[saver].name);
        std::string path = dir.file("image" + std::to_string(saver));
        std::string error;
        ASSERT_TRUE(savers()[saver].write(path, 40, 30, rgb.data(), error)) << error;
        Image image;
        ASSERT_TRUE(openImageFile(path, image, error)) << error;
        EXPECT_EQ(image.width, 40);
        EXPECT_EQ(image.height, 30);
        EXPECT_EQ(image.name, "image" + std::to_string(saver));
        EXPECT_TRUE(image.rgb.empty());
        EXPECT_TRUE(image.pending());
        ASSERT_TRUE(decodePending(image, error)) << error;
        EXPECT_EQ(image.rgb, decoded(tavo::testing::readFile(path)).rgb);
        EXPECT_TRUE(image.encoded.empty());
    }
    // Bad data past a sound header shows only when decoded; the image then
    // holds nothing.
    std::vector<uint8_t> jpeg = encoded(1, 64, 48, pattern(64, 48));
    auto scan = jpegScan(jpeg);
    jpeg.resize(scan.first + (scan.second - scan.first) / 2);
    Image image;
    std::string error;
    ASSERT_TRUE(readImageHeader(jpeg.data(), jpeg.size(), image, error)) << error;
    image.encoded = jpeg;
    EXPECT_FALSE(decodePending(image, error));
    EXPECT_EQ(error, "Premature end of JPEG file");
    EXPECT_FALSE(image.pending());
    EXPECT_TRUE(image.rgb.empty());
    EXPECT_TRUE(image.encoded.empty());
    EXPECT_EQ(headerError({'G', 'I', 'F', '8'}),
              "not a PNG, JPEG, TIFF, TGA, BMP, PSD, WebP or OpenEXR image");
}

TEST(Decoders, RefuseTruncatedAndCorruptFilesWithoutHarm) {
    std::vector<uint8_t> rgb = pattern(40, 30);
    for (int saver = 0; saver < 3; ++saver) {
        SCOPED_TRACE(savers()[saver].name);
        std::vector<uint8_t> good = encoded(saver, 40, 30, rgb);
        for (size_t keep :
             {size_t(1), size_t(5), size_t(16), good.size() / 3, good.size() / 2, good.size() - 2}) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(keep));
            EXPECT_NE(decodeError(cut), "(decoded)") << "kept " << keep << " of " << good.size() << " bytes";
        }
        // Bytes changed all over the file: decoding may succeed or fail, but
        // must stay within its buffers (the sanitizer build checks).
        for (size_t step = 7; step < 40; step += 11) {
            std::vector<uint8_t> bad = good;
            for (size_t i = 8; i < bad.size(); i += step)
                bad[i] ^= 0x5a;
            Image image;
            std::string error;
            if (decodeImage(bad.data(), bad.size(), image, error)) {
                EXPECT_EQ(image.rgb.size(), 40u * 30 * 3);
            }
        }
    }
    EXPECT_EQ(decodeError({}), "the file is empty");
    EXPECT_EQ(
        decodeError({'G', 'I', 'F', '8', '9', 'a'}),
        "the file is in the GIF format, which is not read (PNG, JPEG, TIFF, TGA, BMP, PSD, WebP and OpenEXR "
        "are)");
}

TEST(Decoders, RefuseAbsurdDimensionsBeforeAllocating) {
    // A PNG whose header claims 60000 x 60000 pixels, followed by the start
    // of its (empty) image data; each chunk with a valid CRC.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends one PNG chunk: the length of the data, the four letters of the type, the data and a
    // checksum. Correct checksums matter, as otherwise the file could be refused for them and not
    // for its size.
    auto chunk = [&](const char *type, std::vector<uint8_t> data) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<uint8_t>(data.size() >> shift));
        // Marks the type and not the length before it, since a PNG checksum covers the type and
        // the data alone.
        size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<uint8_t>(crc >> shift));
    };
    // 0xEA60 is 234 * 256 + 96 = 60000, for width and height. After them come 8 bits a sample,
    // colour type 2 (RGB), and zeros for compression, filter and no interlacing.
    chunk("IHDR", {0, 0, 0xea, 0x60, 0, 0, 0xea, 0x60, 8, 2, 0, 0, 0});
    chunk("IDAT", {});
    EXPECT_EQ(decodeError(png), "image size 60000 x 60000 is not allowed");
    EXPECT_EQ(headerError(png), "image size 60000 x 60000 is not allowed");

    // A JPEG whose frame header claims 65000 x 65000.
    std::vector<uint8_t> jpeg = encoded(1, 8, 8, pattern(8, 8));
    // Looks for the frame header of either sequential kind, 0xC0 or 0xC1, and changes its size
    // fields.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc1)) {
            // 0xFDE8 is 253 * 256 + 232 = 65000. That is still below the 65500 where libjpeg
            // itself gives up, so the refusal has to be the decoder's own.
            jpeg[i + 5] = 0xfd, jpeg[i + 6] = 0xe8, jpeg[i + 7] = 0xfd, jpeg[i + 8] = 0xe8;
            break;
        }
    EXPECT_EQ(decodeError(jpeg), "image size 65000 x 65000 is not allowed");
    EXPECT_EQ(headerError(jpeg), "image size 65000 x 65000 is not allowed");
}

// How a test TIFF is laid out.
struct TiffLayout {
    const char *what;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    // A value other than zero means strips, and tileSide is then not used.
    uint32_t rowsPerStrip = 0; // 0: tiled
    // Used for both sides of a tile. TIFF wants a multiple of 16, as the 32 and 64 of the layouts
    // below are.
    uint32_t tileSide = 0;
};

// Opens path for writing an 8-bit RGB TIFF of that size, planar layout and
// compression; null when libtiff cannot.
static TIFF *startRgbTiff(const std::string &path, uint32_t width, uint32_t height, uint16_t planar,
                          uint16_t compression) {
    // The caller owns the handle: it adds the tags for strips or tiles, writes the data and must
    // close it, which also writes the directory.
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    return tif;
}

// Writes rgb as a TIFF of that layout through libtiff, and returns the
// file's bytes.
static std::vector<uint8_t> tiffOf(const TiffLayout &layout, uint32_t width, uint32_t height,
                                   const std::vector<uint8_t> &rgb) {
    TempDir dir;
    std::string path = dir.file("t.tif");
    TIFF *tif = startRgbTiff(path, width, height, layout.planar, layout.compression);
    EXPECT_NE(tif, nullptr);
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    // Interleaved samples form one plane of three per pixel, separate ones three planes of one. In
    // both cases plane + c in the loops below is the channel to fetch.
    const int planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : 3;
    const int spp = 3 / planes;
    // Rows are taken in the order they are stored. The orientation tag changes how a reader shows
    // them, not what is written, so with a bottom-up tag the file shows rgb upside down.
    auto sample = [&](uint32_t x, uint32_t y, int c) { return rgb[(size_t(y) * width + x) * 3 + c]; };
    if (layout.rowsPerStrip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        std::vector<uint8_t> row(size_t(width) * spp);
        // Planes go one after the other and not row by row in turn, so that each strip is filled
        // from its first row on, as a compressed strip requires.
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x)
                    for (int c = 0; c < spp; ++c)
                        row[x * spp + c] = sample(x, y, plane + c);
                EXPECT_GE(TIFFWriteScanline(tif, row.data(), y, uint16_t(plane)), 0);
            }
    } else {
        const uint32_t side = layout.tileSide;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
        // libtiff takes whole tiles, so the buffer keeps its full size at the right and bottom
        // edges too.
        std::vector<uint8_t> tile(size_t(side) * side * spp);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t ty = 0; ty < height; ty += side)
                for (uint32_t tx = 0; tx < width; tx += side) {
                    // Clears what the tile before left, so the part beyond the image is zero. With
                    // 700 rows and tiles of 64, the last ones start at row 640 and hold 60 rows of
                    // image.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = ty; y < std::min(height, ty + side); ++y)
                        for (uint32_t x = tx; x < std::min(width, tx + side); ++x)
                            for (int c = 0; c < spp; ++c)
                                tile[((y - ty) * side + (x - tx)) * spp + c] = sample(x, y, plane + c);
                    EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)), 0);
                }
    }
    TIFFClose(tif);
    return tavo::testing::readFile(path);
}

TEST(TiffDecoder, ReadsBandByBandTheSamePixelsAsAWholeImageRead) {
    // Large enough for several bands; every layout that changes how bands
    // are cut or placed.
    const uint32_t width = 2048, height = 700;
    const std::vector<uint8_t> rgb = pattern(int(width), int(height));
    // A last number of rows means strips; a 0 followed by a second number means tiles of that
    // side. Strips of 7, 5 or 3 rows do not divide 700, or a likely band height, in the same way.
    const TiffLayout layouts[] = {
        {"strips of 7 rows", COMPRESSION_NONE, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, 7},
        {"bottom up, deflate", COMPRESSION_ADOBE_DEFLATE, ORIENTATION_BOTLEFT, PLANARCONFIG_CONTIG, 5},
        {"bottom up and mirrored", COMPRESSION_LZW, ORIENTATION_BOTRIGHT, PLANARCONFIG_CONTIG, 16},
        {"planes apart", COMPRESSION_PACKBITS, ORIENTATION_TOPLEFT, PLANARCONFIG_SEPARATE, 3},
        {"one strip", COMPRESSION_ADOBE_DEFLATE, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, height},
        {"tiles", COMPRESSION_NONE, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, 0, 64},
        {"tiles bottom up", COMPRESSION_ADOBE_DEFLATE, ORIENTATION_BOTLEFT, PLANARCONFIG_CONTIG, 0, 32},
    };
    for (const TiffLayout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::vector<uint8_t> bytes = tiffOf(layout, width, height, rgb);
        // What libtiff makes of the whole image at once.
        TempDir dir;
        tavo::testing::writeFile(dir.file("t.tif"), bytes);
        TIFF *tif = TIFFOpen(dir.file("t.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // libtiff packs a pixel into one 32-bit word, from which TIFFGetR, TIFFGetG and TIFFGetB
        // take the channels.
        std::vector<uint32_t> whole(size_t(width) * height);
        // Asks for the top row first whatever the file's orientation, to agree with the decoder's
        // own order. The final 1 makes libtiff stop at an error.
        ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, width, height, whole.data(), ORIENTATION_TOPLEFT, 1));
        TIFFClose(tif);

        Image image = decoded(bytes);
        ASSERT_EQ(image.width, int(width));
        ASSERT_EQ(image.height, int(height));
        // Counted and then checked once: a wrong band would otherwise report a failure for each of
        // up to 1433600 pixels.
        size_t differing = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            if (image.rgb[i * 3] != TIFFGetR(whole[i]) || image.rgb[i * 3 + 1] != TIFFGetG(whole[i]) ||
                image.rgb[i * 3 + 2] != TIFFGetB(whole[i]))
                ++differing;
        EXPECT_EQ(differing, 0u);
    }
    // Stored the way it is shown, the file gives back the pattern itself.
    EXPECT_EQ(decoded(tiffOf(layouts[0], width, height, rgb)).rgb, rgb);
}

TEST(TiffDecoder, RefusesAHugeDeclaredImageInATinyFileBeforeAllocating) {
    // Headers that declare 16384 x 16384 RGB (768 MiB) over a few hundred
    // bytes of data, written as raw strips and tiles.
    const uint32_t side = 16384;
    const struct {
        const char *what;
        uint16_t compression;
        uint32_t rowsPerStrip; // 0: tiled, 256 x 256 tiles
        // The last case fills its first strip completely with 16384 * 16 * 3 = 786432 bytes. That
        // strip is sound, so the refusal has to come from the strips that hold nothing.
        size_t bytes;          // of the first strip or tile; the rest hold none
    } cases[] = {
        {"uncompressed, one strip", COMPRESSION_NONE, side, 300},
        {"deflate, one strip", COMPRESSION_ADOBE_DEFLATE, side, 300},
        {"LZW, strips of 16 rows", COMPRESSION_LZW, 16, 300},
        {"JPEG, one strip", COMPRESSION_JPEG, side, 300},
        {"deflate, tiles", COMPRESSION_ADOBE_DEFLATE, 0, 300},
        {"uncompressed strip of 16 rows, all its bytes", COMPRESSION_NONE, 16, size_t(side) * 16 * 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.file("huge.tif");
        TIFF *tif = startRgbTiff(path, side, side, PLANARCONFIG_CONTIG, c.compression);
        ASSERT_NE(tif, nullptr);
        // The raw writers store bytes as they are, past the codec, so this filler need not be a
        // valid compressed stream.
        std::vector<uint8_t> data(c.bytes, 0x55);
        if (c.rowsPerStrip) {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
            ASSERT_GE(TIFFWriteRawStrip(tif, 0, data.data(), tmsize_t(data.size())), 0);
        } else {
            // The tile size has to be set before the first write: it is what makes the file tiled
            // and tells libtiff where tile 0 goes.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
            ASSERT_GE(TIFFWriteRawTile(tif, 0, data.data(), tmsize_t(data.size())), 0);
        }
        TIFFClose(tif);
        std::string error = decodeError(tavo::testing::readFile(path));
        EXPECT_EQ(error.rfind("the file is too small for a 16384 x 16384 image: ", 0), 0u) << error;
        // The header reader must reach the same verdict, so such a file is refused before a decode
        // is ever asked for.
        EXPECT_EQ(headerError(tavo::testing::readFile(path)), error);
    }
}

TEST(ReadImageFile, SaysWhyAFileCannotBeRead) {
    TempDir dir;
    Image image;
    std::string error;
    EXPECT_FALSE(readImageFile(dir.file("none.png"), image, error));
    EXPECT_EQ(error, "No such file or directory");
    // A folder, a pipe (which would block) and a device (which never ends)
    // are refused before anything is read.
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.png").c_str()), 0);
    for (const std::string &path : {dir.path(), dir.file("pipe.png"), dir.file("zero.png")}) {
        // Emptied so that the message of the round before cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(readImageFile(path, image, error)) << path;
        EXPECT_EQ(error, "not a regular file") << path;
    }
}

TEST(Resample, ToTheSameSizeCopiesEveryPixel) {
    auto src = makePixmap(31, 17);
    ASSERT_TRUE(src);
    const std::vector<uint8_t> rgb = pattern(31, 17);
    // Must be exactly 31 * 17 * 3 = 1581 bytes, so that the pixels still fit the size the pixmap
    // was made with.
    src->rgb.assign(rgb.begin(), rgb.end());
    auto copy = resamplePixmap(*src, 31, 17);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->rgb, src->rgb);
    // One axis at its own size passes that axis through untouched too.
    auto wider = resamplePixmap(*src, 62, 17);
    ASSERT_TRUE(wider);
    for (int y = 0; y < 17; ++y) {
        // Channel 1 of the pattern depends on y alone, so it is constant along a row and widening
        // cannot change it. A difference here would come from the vertical axis, which keeps its
        // size.
        EXPECT_EQ(wider->at(0, y)[1], src->at(0, y)[1]);
    }
}

TEST(Resample, UpscalesWithTheCatmullRomCubic) {
    // A black and a white pixel, doubled: the centres of the new pixels lie
    // a quarter pixel either side of the old ones; the cubic's overshoot is
    // clamped at the ends.
    auto src = makePixmap(2, 1);
    ASSERT_TRUE(src);
    // Sets the second pixel alone; the first counts on makePixmap giving black.
    std::memset(src->at(1, 0), 255, 3);
    auto up = resamplePixmap(*src, 4, 1);
    ASSERT_TRUE(up);
    // New pixel 1 has its centre at 1.5 / 2 - 0.5 = 0.25 of the source. With the edge pixel
    // repeated, the white side weighs 0.2266 - 0.0234 = 0.2031, and that times 255 is 52. Pixel 2
    // mirrors it: 255 - 52 = 203. Pixel 0 would come out below zero and is clamped.
    const int expected[4] = {0, 52, 203, 255};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(up->at(x, 0)[0], expected[x]) << x;

    // A flat image stays flat at any size.
    auto flat = makePixmap(5, 3);
    std::memset(flat->rgb.data(), 77, flat->rgb.size());
    // Growing, shrinking, and one axis each way. The filter's weights must add up to one in each
    // case, at the edges as well, or the grey would drift from 77.
    for (auto [w, h] : {std::pair{13, 7}, std::pair{2, 1}, std::pair{1, 9}}) {
        auto out = resamplePixmap(*flat, w, h);
        ASSERT_TRUE(out);
        for (uint8_t v : out->rgb)
            EXPECT_EQ(v, 77);
    }
}

TEST(Resample, ShrinksWithoutAliasing) {
    // A one-pixel checkerboard averages to mid grey when shrunk, instead of
    // picking up every other pixel.
    auto checker = makePixmap(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            std::memset(checker->at(x, y), (x + y) % 2 ? 255 : 0, 3);
    auto small = resamplePixmap(*checker, 3, 3);
    ASSERT_TRUE(small);
    // Each new pixel spans 16 / 3 = 5.33 old ones, which cannot be half black and half white
    // exactly, hence the tolerance of 12. Picking single pixels would give 0 or 255.
    for (uint8_t v : small->rgb)
        EXPECT_NEAR(v, 128, 12);
}

TEST(Resample, EitherPassOrderGivesTheTransposedResult) {
    // A tall source stretched wide is filtered columns first, so that the
    // intermediate stays small; its result is the transpose of the same
    // resample on the transposed source, which is filtered rows first.
    const int sw = 3, sh = 40, w = 40, h = 3;
    auto src = makePixmap(sw, sh);
    const std::vector<uint8_t> rgb = pattern(sw, sh);
    src->rgb.assign(rgb.begin(), rgb.end());
    auto transposed = makePixmap(sh, sw);
    // Swaps the coordinates, so the copy is 40 wide and 3 high, and its target below is swapped in
    // the same way.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            std::memcpy(transposed->at(y, x), src->at(x, y), 3);
    auto wide = resamplePixmap(*src, w, h);
    auto tall = resamplePixmap(*transposed, h, w);
    ASSERT_TRUE(wide);
    ASSERT_TRUE(tall);
    // The bytes must be equal and not just close, so both orders have to round and clamp alike
    // between the passes. The ASSERT stops at the first difference.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(wide->at(x, y)[c], tall->at(y, x)[c]) << x << "," << y << " channel " << c;
}

TEST(Resample, RowByRowGivesTheBytesOfTheWholeImagePasses) {
    // Digests of the results of filtering each pass over the whole image at
    // once, taken before the resampler streamed rows: growing and shrinking,
    // on either axis, in both pass orders.
    struct Case {
        int sourceWidth, sourceHeight, width, height;
        uint64_t digest;
    };
    // Source size, target size and digest. A change that alters a single output byte in rounding,
    // weights or edge handling breaks these, so they guard exact results and not just similar
    // ones.
    const Case cases[] = {
        {31, 17, 62, 17, 0xe31551d17f1925a4ull},
        {100, 3, 7, 90, 0x86c72b78de178f4bull},
        {3, 100, 90, 7, 0xec0d8862750feb10ull},
        {640, 480, 333, 101, 0xe993789e10aaa5f7ull},
        {200, 200, 17, 400, 0x3afac9be0e01d559ull},
        {7, 300, 300, 7, 0x4e8895cbd39d9d91ull},
        {64, 64, 65, 63, 0xdd38daf3d0f300b6ull},
        {129, 77, 64, 1000, 0xc17f1cf3b31185a9ull},
        // Images big enough to be made in bands on several cores, each band
        // with a window of its own; the digests are those of the one-thread
        // resampler.
        {64, 64, 1500, 1300, 0x0d1143ef1b3b4dcaull},
        {3000, 2000, 1024, 1024, 0x6580fcb8675b4aa4ull},
        {2000, 3000, 1024, 1024, 0x8badb72b0379ebcbull},
        {1000, 999, 1999, 1001, 0x94356fbfb7c7f234ull},
        {4, 2000, 600, 333, 0x44fac9e1276ac372ull},
    };
    for (const Case &c : cases) {
        auto src = makePixmap(c.sourceWidth, c.sourceHeight);
        ASSERT_TRUE(src);
        // Restarted for each case, so a digest does not depend on the cases before it and new ones
        // can be added anywhere. The digests hold for this start and this generator alone.
        uint32_t state = 12345;
        for (uint8_t &b : src->rgb) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        auto out = resamplePixmap(*src, c.width, c.height);
        ASSERT_TRUE(out);
        // The XOR comes before the multiplication, and the order of the bytes counts, so swapped
        // rows change the result too. The table is tied to this start value and multiplier.
        uint64_t digest = 1469598103934665603ull; // FNV-1a
        for (uint8_t b : out->rgb) {
            digest ^= b;
            digest *= 1099511628211ull;
        }
        EXPECT_EQ(digest, c.digest) << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x"
                                    << c.height;
    }
}

TEST(Resample, AnEmptyTargetGivesAnEmptyImageAndImpossibleSizesNone) {
    auto src = makePixmap(4, 4);
    auto empty = resamplePixmap(*src, 0, 3);
    // A width of zero is a valid request with an empty result, which differs from the null result
    // of the impossible sizes below.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width, 0);
    EXPECT_TRUE(empty->rgb.empty());
    auto none = makePixmap(0, 0);
    // There is no pixel to take a colour from, so an empty source cannot fill a target that has
    // pixels.
    EXPECT_FALSE(resamplePixmap(*none, 4, 4));
    EXPECT_FALSE(resamplePixmap(*src, -1, 4));
    // One past the longest side allowed. With a height of 1 the pixel count is small, so it is the
    // limit on the side that refuses it.
    EXPECT_FALSE(resamplePixmap(*src, kMaxImageSide + 1, 1));
    EXPECT_FALSE(makePixmap(40000, 40000)); // more pixels than allowed
}
