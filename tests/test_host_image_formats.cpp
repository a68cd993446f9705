// The texture formats that are read but never written: TGA, BMP and PSD
// (made by hand here), WebP and OpenEXR (made by their libraries' encoders),
// what each decodes to, and how their broken and hostile files are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include "images/codec.h"
#include "images/images.h"
#include "support/host/host_fixture.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"

using namespace tavo;
using tavo::testing::TempDir;

namespace {

// OpenEXR files are decoded by the child process that tavo-host has beside
// it; this test program is elsewhere.
const bool kDecoderChildSet = (codec::setDecoderChild(TAVO_DECODE_PATH), true);

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// A small image as it should decode: row 0 at the top.
struct Picture {
    int width, height;
    // Row by row, width times height entries; at relies on that and checks no bounds.
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Four by two, colours whose components are 0 or 255 (exact in 16-bit TGA)
// and repeated so that runs cross from one row to the next.
const Picture kPicture{4,
                       2,
                       {{255, 0, 0},
                        {255, 0, 0},
                        {255, 0, 0},
                        {0, 255, 0},
                        {0, 255, 0},
                        {0, 255, 0},
                        {0, 0, 255},
                        {255, 255, 255}}};

// Little-endian, as TGA and BMP store numbers; bits above the 16th are dropped.
void put16(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
// Big-endian, for PSD.
void putBe16(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void putBe32(Bytes &b, uint32_t v) {
    putBe16(b, v >> 16);
    putBe16(b, v & 0xffff);
}

// Reports a failure without stopping and returns the image all the same; expectPicture then stops
// at its size checks before touching any pixel.
Image decodeOrFail(const Bytes &bytes) {
    Image image;
    std::string error;
    EXPECT_TRUE(decodeImage(bytes.data(), bytes.size(), image, error)) << error;
    return image;
}

// Returns the refusal's text, or "(decoded)" when there was none, so a test compares one string
// either way. It also holds the decoder to its contract that a failure gives a message and leaves
// no pixels behind.
std::string decodeRefusal(const Bytes &bytes) {
    Image image;
    std::string error;
    if (decodeImage(bytes.data(), bytes.size(), image, error)) return "(decoded)";
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(image.rgb.empty());
    return error;
}

// The counterpart for the header alone, which does not decode pixels. Used next to decodeRefusal,
// it shows whether a fault is found at load or only at decoding.
std::string headerRefusal(const Bytes &bytes) {
    Image image;
    std::string error;
    if (readImageHeader(bytes.data(), bytes.size(), image, error)) return "(read)";
    EXPECT_FALSE(error.empty());
    return error;
}

void expectPicture(const Image &image, const Picture &picture) {
    // The size checks are fatal, so the loop below never indexes past the image's pixels.
    ASSERT_EQ(image.width, picture.width);
    ASSERT_EQ(image.height, picture.height);
    ASSERT_EQ(image.rgb.size(), size_t(picture.width) * size_t(picture.height) * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t *p = &image.rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((Rgb{p[0], p[1], p[2]}), picture.at(x, y)) << "pixel " << x << "," << y;
        }
}

// ----------------------------------------------------------------- TGA

struct TgaKind {
    const char *what;
    // 1 is colour-mapped, 2 true colour and 3 grey; adding 8 gives the run-length coded form, so
    // 9, 10 and 11.
    uint8_t imageType;
    uint8_t pixelBits;
    uint8_t descriptor;   // 0x20: rows from the top, 0x10: pixels from the right
    uint8_t mapBits = 24; // colour-map entries: 16 (5-5-5), 24 or 32 bits
};

// The bytes of one pixel as a TGA of this kind stores it; colour-mapped
// kinds store the index of the colour in the map of mapColours.
Bytes tgaPixel(const TgaKind &kind, const Rgb &c, const std::vector<Rgb> &mapColours) {
    Bytes b;
    // Folds the run-length types onto the plain ones: 9, 10 and 11 become 1, 2 and 3. A pixel's
    // bytes are the same in both forms.
    const uint8_t type = kind.imageType & 7;
    if (type == 1) {
        // The colour must be in the map; one that is not would give an index one past its end.
        const auto index = size_t(std::find(mapColours.begin(), mapColours.end(), c) - mapColours.begin());
        if (kind.pixelBits == 16)
            put16(b, unsigned(index));
        else
            b.push_back(uint8_t(index));
    } else if (type == 3) {
        // Grey stores the red component alone, which is why greyOf builds its expected picture
        // from red.
        b.push_back(c[0]);
        if (kind.pixelBits == 16) b.push_back(0x80); // alpha, dropped
    } else if (kind.pixelBits == 16) {
        // Five bits a component with red highest: pure red is 31 << 10, or 0x7c00. Dropping the
        // low three bits costs nothing here because kPicture's components are 0 or 255.
        put16(b, unsigned((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3)));
    } else {
        // TGA stores blue first. The alpha of 0x40 is far from opaque, so a decoder that applied
        // it would change the colours.
        b.insert(b.end(), {c[2], c[1], c[0]});
        if (kind.pixelBits == 32) b.push_back(0x40);
    }
    return b;
}

// Run-length packets of stored pixels: runs of equal pixels, the rest raw;
// packets run on across rows as encoders write them.
Bytes tgaRuns(const std::vector<Bytes> &pixels) {
    Bytes out;
    // Each branch moves i on by at least one pixel. From the bottom left kPicture is stored as G G
    // B W R R R G, which gives the packets 0x81 G, 0x01 B W, 0x82 R and 0x00 G.
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        // A packet's header has seven bits for its length less one, so 128 pixels is the most it
        // can hold.
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run > 1) {
            // The high bit marks a run: three equal pixels give 0x82 and the pixel once.
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), pixels[i].begin(), pixels[i].end());
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < pixels.size() && raw < 128 && pixels[i + raw] != pixels[i + raw - 1])
            ++raw;
        // The loop above stops when the next pixel equals the last one taken. B W R before another
        // R counts three, and giving one back leaves R R R whole. The test for more than one keeps
        // the packet from becoming empty.
        if (i + raw < pixels.size() && raw > 1) --raw; // leave the first of the next run to it
        out.push_back(uint8_t(raw - 1));
        for (size_t k = 0; k < raw; ++k)
            out.insert(out.end(), pixels[i + k].begin(), pixels[i + k].end());
        i += raw;
    }
    return out;
}

Bytes tgaFile(const TgaKind &kind, const Picture &picture, bool footer = false) {
    const bool mapped = (kind.imageType & 7) == 1;
    // The distinct colours in order of first appearance; tgaPixel finds its indices in this same
    // list.
    std::vector<Rgb> map;
    if (mapped)
        for (const Rgb &c : picture.pixels)
            if (std::find(map.begin(), map.end(), c) == map.end()) map.push_back(c);
    // The header is 18 bytes and tests patch it by position: image type at 2, first map entry at
    // 3, width at 12, height at 14. The leading 3 is the length of the image ID written after it,
    // which a decoder has to skip.
    Bytes b = {3, uint8_t(mapped ? 1 : 0), kind.imageType};
    put16(b, 0);
    put16(b, unsigned(map.size()));
    b.push_back(mapped ? kind.mapBits : 0);
    put16(b, 0);
    put16(b, 0);
    put16(b, unsigned(picture.width));
    put16(b, unsigned(picture.height));
    b.push_back(kind.pixelBits);
    b.push_back(kind.descriptor);
    b.insert(b.end(), {'i', 'd', '!'}); // the image ID
    // The map has its own entry size, independent of the size of the indices in the pixels.
    for (const Rgb &c : map) {
        if (kind.mapBits == 16) {
            put16(b, unsigned((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3)));
            continue;
        }
        b.insert(b.end(), {c[2], c[1], c[0]});
        if (kind.mapBits == 32) b.push_back(0x40);
    }
    std::vector<Bytes> stored;
    for (int row = 0; row < picture.height; ++row)
        for (int col = 0; col < picture.width; ++col) {
            // The loops run in the order of storage, and this finds the picture's row for it.
            // Without 0x20 the first stored row is the bottom one, so row 0 of a picture two high
            // is y = 1; 0x10 mirrors the columns likewise.
            const int y = (kind.descriptor & 0x20) ? row : picture.height - 1 - row;
            const int x = (kind.descriptor & 0x10) ? picture.width - 1 - col : col;
            stored.push_back(tgaPixel(kind, picture.at(x, y), map));
        }
    // The pixels are joined into one list before coding, so a run may cross from one row into the
    // next.
    if (kind.imageType >= 9) {
        const Bytes runs = tgaRuns(stored);
        b.insert(b.end(), runs.begin(), runs.end());
    } else {
        for (const Bytes &p : stored)
            b.insert(b.end(), p.begin(), p.end());
    }
    if (footer) {
        // The footer is 26 bytes: two 32-bit offsets, zero for areas that are absent, then 18
        // bytes of signature. sizeof counts the closing zero byte, which belongs to the signature.
        for (int i = 0; i < 8; ++i)
            b.push_back(0);
        const char signature[] = "TRUEVISION-XFILE.";
        b.insert(b.end(), signature, signature + sizeof signature);
    }
    return b;
}

// Must take the same component as tgaPixel does for type 3, otherwise the grey kinds would compare
// with the wrong values.
Picture greyOf(const Picture &picture) {
    Picture grey = picture;
    for (Rgb &c : grey.pixels)
        c = {c[0], c[0], c[0]};
    return grey;
}

// The columns are image type, pixel bits, descriptor and, for some colour-mapped kinds, the bits
// of a map entry. In 0x28 the low bits give the 8 bits of alpha and 0x20 sets rows from the top.
const TgaKind kTgaKinds[] = {
    {"24-bit, from the bottom left", 2, 24, 0x00},
    {"24-bit, from the top left", 2, 24, 0x20},
    {"24-bit, from the bottom right", 2, 24, 0x10},
    {"24-bit, from the top right", 2, 24, 0x30},
    {"32-bit with alpha", 2, 32, 0x28},
    {"16-bit", 2, 16, 0x20},
    {"colour-mapped, 8-bit indices", 1, 8, 0x00},
    {"colour-mapped, 16-bit indices", 1, 16, 0x20},
    {"colour-mapped, 16-bit entries", 1, 8, 0x20, 16},
    {"colour-mapped, 32-bit entries", 1, 8, 0x00, 32},
    {"grey", 3, 8, 0x00},
    {"grey with alpha", 3, 16, 0x20},
    {"run-length coded 24-bit", 10, 24, 0x00},
    {"run-length coded 32-bit from the top right", 10, 32, 0x30},
    {"run-length coded 16-bit", 10, 16, 0x20},
    {"run-length coded colour-mapped", 9, 8, 0x00},
    {"run-length coded colour-mapped, 16-bit entries from the right", 9, 8, 0x10, 16},
    {"run-length coded grey", 11, 8, 0x20},
};

TEST(TgaDecoder, DecodesEveryKindInEitherOriginToTheSamePixels) {
    for (const TgaKind &kind : kTgaKinds) {
        // Every kind is read with and without the footer, because a TGA has no signature at its
        // start and without the footer must be known by its header alone.
        for (bool footer : {false, true}) {
            SCOPED_TRACE(std::string(kind.what) + (footer ? ", with the TGA 2.0 footer" : ""));
            const Bytes file = tgaFile(kind, kPicture, footer);
            const bool grey = (kind.imageType & 7) == 3;
            expectPicture(decodeOrFail(file), grey ? greyOf(kPicture) : kPicture);
            Image header;
            std::string error;
            ASSERT_TRUE(readImageHeader(file.data(), file.size(), header, error)) << error;
            EXPECT_EQ(header.width, 4);
            EXPECT_EQ(header.height, 2);
            // Reading the header gives the size and leaves the pixels undecoded.
            EXPECT_TRUE(header.rgb.empty());
        }
    }
}

TEST(TgaDecoder, RefusesTruncatedBrokenAndHugeFilesBeforeAllocating) {
    const Bytes plain = tgaFile({"", 2, 24, 0x00}, kPicture);
    // The plain file has 45 bytes: 18 of header, 3 of image ID and 24 of pixels. The cuts fall
    // inside the header, inside the ID and one byte before the end.
    for (size_t keep : {size_t(17), size_t(20), plain.size() - 1}) {
        const Bytes cut(plain.begin(), plain.begin() + long(keep));
        EXPECT_NE(decodeRefusal(cut), "(decoded)") << "kept " << keep;
    }
    EXPECT_EQ(decodeRefusal(Bytes(plain.begin(), plain.end() - 1)),
              "the TGA file is truncated: it ends in its pixels");
    // The colour map starts at byte 21, after header and ID, and its four entries of three bytes
    // end at 33. Keeping 25 bytes cuts into the second entry.
    const Bytes mapped = tgaFile({"", 1, 8, 0x00}, kPicture);
    EXPECT_EQ(decodeRefusal(Bytes(mapped.begin(), mapped.begin() + 25)),
              "the TGA file is truncated: it ends in its colour map");
    // A run-length coded file's header is read at load; the missing runs
    // show when it is decoded.
    const Bytes runs = tgaFile({"", 10, 24, 0x00}, kPicture);
    const Bytes cutRuns(runs.begin(), runs.end() - 2);
    // The length of coded pixels is not known until they are walked, so the header alone cannot
    // show that some are missing.
    EXPECT_EQ(headerRefusal(cutRuns), "(read)");
    EXPECT_EQ(decodeRefusal(cutRuns), "the TGA file is truncated: it ends in its run-length coded pixels");

    // Headers of huge images in files of a few bytes.
    Bytes huge = plain;
    // Bytes 12 to 15 hold width and height, here 65535 each. The size is refused before the
    // missing pixels are, at load as well as at decoding.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xff;
    EXPECT_EQ(decodeRefusal(huge), "image size 65535 x 65535 is not allowed");
    EXPECT_EQ(headerRefusal(huge), "image size 65535 x 65535 is not allowed");
    Bytes large = plain;
    large[13] = large[15] = 0x10; // 4100 x 4098, allowed, of 48 MiB of pixels
    // An uncompressed file's length follows from its size, so this one is refused on the header
    // already; the run-length coded one below is refused when it is decoded.
    EXPECT_EQ(headerRefusal(large), "the TGA file is truncated: it ends in its pixels");
    Bytes largeRuns = runs;
    largeRuns[13] = largeRuns[15] = 0x10;
    EXPECT_EQ(decodeRefusal(largeRuns), "the TGA file is truncated: it ends in its run-length coded pixels");

    // With the footer a file is a TGA whatever its header says.
    Bytes badType = tgaFile({"", 2, 24, 0x00}, kPicture, true);
    // 7 is not an image type, but the footer already marks the file as a TGA, so the message can
    // name the exact fault.
    badType[2] = 7;
    EXPECT_EQ(decodeRefusal(badType),
              "not a TGA image that is read: its image type is none of 1, 2, 3, 9, 10 and 11");
    Bytes offsetMap = tgaFile({"", 1, 8, 0x00}, kPicture, true);
    // Byte 3 is the low byte of the map's first entry number.
    offsetMap[3] = 1;
    EXPECT_EQ(decodeRefusal(offsetMap),
              "not a TGA image that is read: its colour map does not start at entry 0, which is not read");
    // Without it, neither is taken for a TGA.
    badType = tgaFile({"", 2, 24, 0x00}, kPicture);
    badType[2] = 7;
    // The same byte 7, now without a footer: the file is not recognised at all, and the message
    // lists the formats instead.
    EXPECT_EQ(decodeRefusal(badType), "not a PNG, JPEG, TIFF, TGA, BMP, PSD, WebP or OpenEXR image");
    EXPECT_EQ(decodeRefusal(Bytes(40, 'a')), "not a PNG, JPEG, TIFF, TGA, BMP, PSD, WebP or OpenEXR image");
}

// ----------------------------------------------------------------- BMP

// A BMP of picture with a 40-byte header: 24-bit or 32-bit pixels, or
// 8-bit or 1-bit indices into a palette of its colours; rows from the
// bottom unless topDown.
Bytes bmpFile(const Picture &picture, int bits, bool topDown) {
    std::vector<Rgb> palette;
    // Only indexed images get a palette. For true colour it stays empty, and the index found below
    // is not used.
    if (bits <= 8)
        for (const Rgb &c : picture.pixels)
            if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
    // A one-bit image has exactly two entries, so a picture with more colours would lose the rest
    // here; twoColours in the test has two.
    if (bits == 1) palette.resize(2);
    // Rows are padded to four bytes: four pixels of 24 bits are 96 bits and take 12 bytes, and
    // three pixels of one bit take 4.
    const size_t rowBytes = (size_t(picture.width) * size_t(bits) + 31) / 32 * 4;
    // The file header's 14 bytes, the information header's 40 and four for each palette entry. For
    // 24 bits that is 54, and with two rows of 12 the file has 78 bytes, the number the truncation
    // test expects.
    const uint32_t offset = uint32_t(14 + 40 + palette.size() * 4);
    Bytes b = {'B', 'M'};
    put32(b, uint32_t(offset + rowBytes * size_t(picture.height)));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, uint32_t(picture.width));
    // A negative height is how a BMP says that its rows run from the top.
    put32(b, uint32_t(topDown ? -picture.height : picture.height));
    put16(b, 1);
    put16(b, unsigned(bits));
    // The first of these six fields is the compression, at byte 30, and zero means none; the
    // run-length case patches it.
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    for (const Rgb &c : palette)
        b.insert(b.end(), {c[2], c[1], c[0], 0});
    for (int row = 0; row < picture.height; ++row) {
        const int y = topDown ? row : picture.height - 1 - row;
        Bytes line(rowBytes, 0);
        for (int x = 0; x < picture.width; ++x) {
            const Rgb c = picture.at(x, y);
            const auto index = uint8_t(std::find(palette.begin(), palette.end(), c) - palette.begin());
            // One-bit pixels fill each byte from its high bit: black, white, black as indices 0,
            // 1, 0 give 0x40. True colour copies blue, green and red, and for 32 bits the zero
            // after them.
            if (bits == 1)
                line[size_t(x) / 8] |= uint8_t((index & 1) << (7 - x % 8));
            else if (bits == 8)
                line[size_t(x)] = index;
            else
                std::memcpy(&line[size_t(x) * size_t(bits / 8)], Bytes{c[2], c[1], c[0], 0}.data(),
                            size_t(bits / 8));
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

TEST(BmpDecoder, DecodesPalettesAndTrueColourFromEitherEnd) {
    // Black comes first, so it is entry 0 of the palette and white entry 1, and the two rows
    // differ, so a vertical flip shows.
    const Picture twoColours{
        3, 2, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}};
    const struct {
        const char *what;
        int bits;
        bool topDown;
        // A reference, so the pictures must outlive the table: kPicture is static and twoColours
        // is declared before it.
        const Picture &picture;
    } cases[] = {
        {"24-bit from the bottom", 24, false, kPicture},
        {"24-bit from the top", 24, true, kPicture},
        {"32-bit", 32, false, kPicture},
        {"8-bit palette", 8, false, kPicture},
        {"1-bit palette", 1, true, twoColours},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = bmpFile(c.picture, c.bits, c.topDown);
        expectPicture(decodeOrFail(file), c.picture);
        EXPECT_EQ(headerRefusal(file), "(read)");
    }
}

TEST(BmpDecoder, RefusesWhatIsNotReadAndTruncatedOrHugeFiles) {
    const Bytes good = bmpFile(kPicture, 24, false);
    Bytes rle = bmpFile(kPicture, 8, false);
    // Byte 30 is the compression field, where 1 means 8-bit run-length coding.
    rle[30] = 1;
    EXPECT_EQ(decodeRefusal(rle), "a run-length coded BMP, which is not read");
    Bytes header = good;
    // The information header starts at byte 14 with its own size, by which a reader tells the
    // kinds of BMP apart.
    header[14] = 64;
    EXPECT_EQ(decodeRefusal(header),
              "a BMP information header of 64 bytes, which is not read (12, 40, 56, 108 and 124 are)");
    // 78 bytes less 3 leaves 75, and the message names both ends.
    EXPECT_EQ(decodeRefusal(Bytes(good.begin(), good.end() - 3)),
              "the BMP file is truncated: its 75 bytes do not hold the 4 x 2 image, which ends at byte 78");
    EXPECT_EQ(decodeRefusal(Bytes(good.begin(), good.begin() + 30)),
              "the BMP file is truncated: it ends in its header");
    Bytes huge = good;
    // Width is the four bytes from 18 and height the four from 22, low byte first.
    huge[18] = huge[19] = huge[22] = huge[23] = 0xff; // 65535 x 65535
    huge[20] = huge[24] = 0;
    EXPECT_EQ(headerRefusal(huge), "image size 65535 x 65535 is not allowed");
    Bytes large = good;
    large[19] = large[23] = 0x10;
    large[18] = large[22] = 0; // 4096 x 4096 in 78 bytes
    // Looks for the text at position 0 only, so it tests how the message begins and leaves its
    // numbers open.
    EXPECT_EQ(headerRefusal(large).rfind("the BMP file is truncated", 0), 0u);
}

// ----------------------------------------------------------------- PSD

// An RGB PSD of picture (8 or 16 bits a channel, raw or, for 8 bits,
// PackBits rows) with an alpha channel of alpha everywhere.
Bytes psdFile(const Picture &picture, int depth, bool packBits, uint8_t alpha = 0xff) {
    // Tests patch this header by position: version at bytes 4 and 5, height from 14, width from
    // 18, colour mode at 24 and 25, high byte first. The width must be at least 1, as the packing
    // below reads each row's first byte.
    Bytes b = {'8', 'B', 'P', 'S'};
    putBe16(b, 1);
    b.insert(b.end(), 6, 0);
    putBe16(b, 4);
    putBe32(b, uint32_t(picture.height));
    putBe32(b, uint32_t(picture.width));
    putBe16(b, unsigned(depth));
    putBe16(b, 3);
    putBe32(b, 0); // colour-mode data
    // Four bytes of filler, so a decoder that does not skip this block by its length finds the
    // composite in the wrong place.
    putBe32(b, 4); // image resources
    b.insert(b.end(), {'j', 'u', 'n', 'k'});
    putBe32(b, 0); // layers
    putBe16(b, packBits ? 1 : 0);
    std::vector<Bytes> rows;
    // PSD stores the channels one after another: every row of red, then green, blue and alpha. For
    // kPicture that is eight rows.
    for (int channel = 0; channel < 4; ++channel)
        for (int y = 0; y < picture.height; ++y) {
            Bytes row;
            for (int x = 0; x < picture.width; ++x) {
                const uint8_t v = channel == 3 ? alpha : picture.at(x, y)[size_t(channel)];
                row.push_back(v);
                // Writing the byte twice makes the 16-bit sample v * 257, so 255 becomes 65535 and
                // the high byte is v, which decodes back to the same 8-bit value.
                if (depth == 16) row.push_back(v);
            }
            rows.push_back(row);
        }
    if (!packBits) {
        for (const Bytes &row : rows)
            b.insert(b.end(), row.begin(), row.end());
        return b;
    }
    // Each row as one run when it is of one value (and at most 128 long),
    // else as literal packets of up to 128 bytes.
    std::vector<Bytes> packed;
    for (const Bytes &row : rows) {
        const bool same = std::all_of(row.begin(), row.end(), [&](uint8_t v) { return v == row[0]; });
        if (same && row.size() <= 128) {
            // A PackBits run of n bytes has the header 257 - n, so four equal bytes give 253. A
            // row of one byte wraps to 0, the header of a literal packet of one, which decodes to
            // the same byte.
            packed.push_back({uint8_t(257 - row.size()), row[0]});
            continue;
        }
        Bytes p;
        for (size_t at = 0; at < row.size(); at += 128) {
            const size_t n = std::min<size_t>(128, row.size() - at);
            // A literal packet's header is its length less one, at most 127 for 128 bytes.
            p.push_back(uint8_t(n - 1));
            p.insert(p.end(), row.begin() + long(at), row.begin() + long(at + n));
        }
        packed.push_back(p);
    }
    // The lengths of all rows of all channels come first as one table, and only then the packed
    // rows, so the two loops cannot be merged.
    for (const Bytes &p : packed)
        putBe16(b, unsigned(p.size()));
    for (const Bytes &p : packed)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(PsdDecoder, DecodesTheRgbCompositeRawOrRunLengthCoded) {
    // The same picture is expected for each alpha, down to 0x00. A decoder that blended the
    // colours with alpha would fail the transparent cases.
    const struct {
        const char *what;
        int depth;
        bool packBits;
        uint8_t alpha; // the colours are taken as stored whatever it is
    } cases[] = {{"8-bit raw", 8, false, 0xff},
                 {"8-bit PackBits", 8, true, 0xff},
                 {"16-bit raw", 16, false, 0xff},
                 {"8-bit raw, half transparent", 8, false, 0x20},
                 {"8-bit PackBits, transparent", 8, true, 0x00},
                 {"16-bit raw, half transparent", 16, false, 0x01}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = psdFile(kPicture, c.depth, c.packBits, c.alpha);
        expectPicture(decodeOrFail(file), kPicture);
        EXPECT_EQ(headerRefusal(file), "(read)");
    }
}

TEST(PsdDecoder, RefusesOtherModesAndTruncatedOrHugeFiles) {
    const Bytes good = psdFile(kPicture, 8, true);
    Bytes grey = good;
    // Byte 25 is the low byte of the colour mode, 1 for greyscale where psdFile wrote 3 for RGB.
    grey[25] = 1;
    EXPECT_EQ(decodeRefusal(grey), "a PSD in greyscale colour mode, which is not read; only RGB is");
    Bytes psb = good;
    // Version 2 marks the large-document variant; PSD has version 1.
    psb[5] = 2;
    EXPECT_EQ(decodeRefusal(psb), "a large-document PSB file, which is not read; save it as PSD");
    // Byte 20 lies inside the 26-byte header, byte 30 just after the colour-mode length, and the
    // last cut takes one byte from the last packed row.
    for (size_t keep : {size_t(20), size_t(30), good.size() - 1}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(decodeRefusal(Bytes(good.begin(), good.begin() + long(keep)))
                      .rfind("the PSD file is truncated", 0),
                  0u);
    }
    Bytes huge = good;
    // Sets the highest byte of height and width, adding 16777216 to each. The message gives width
    // first: 16777220 is 4 more and 16777218 is 2 more.
    huge[14] = huge[18] = 0x01; // 16777218 x 16777220
    EXPECT_EQ(headerRefusal(huge), "image size 16777220 x 16777218 is not allowed");
    // Raw rows and not packed ones, because their total length follows from the size; the header
    // is enough to see that the file is too short.
    Bytes large = psdFile(kPicture, 8, false);
    large[16] = large[20] = 0x10; // 4096 x 4096 in a few bytes
    large[17] = large[21] = 0;
    EXPECT_EQ(headerRefusal(large), "the PSD file is truncated: it ends in its composite image");
}

// ----------------------------------------------------------------- WebP

Bytes webpOf(const std::vector<uint8_t> &pixels, int width, int height, int channels, bool lossless) {
    uint8_t *out = nullptr;
    size_t size = 0;
    const int stride = width * channels;
    // Four channels are always coded without loss, whatever lossless says; the flag matters for
    // three.
    if (channels == 4)
        size = WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &out);
    else
        size = lossless ? WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &out)
                        : WebPEncodeRGB(pixels.data(), width, height, stride, 90, &out);
    // Copied before WebPFree, since the encoder allocated the buffer and its library must free it.
    // An encoder that fails returns size 0, which the check after it reports.
    Bytes bytes(out, out + size);
    WebPFree(out);
    EXPECT_GT(bytes.size(), 0u);
    return bytes;
}

std::vector<uint8_t> rgbOf(const Picture &picture) {
    std::vector<uint8_t> rgb;
    for (const Rgb &c : picture.pixels)
        rgb.insert(rgb.end(), c.begin(), c.end());
    return rgb;
}

TEST(WebpDecoder, DecodesLosslessExactlyLossyCloselyAndDropsAlpha) {
    expectPicture(decodeOrFail(webpOf(rgbOf(kPicture), 4, 2, 3, true)), kPicture);
    std::vector<uint8_t> rgba;
    // Half transparent and not fully: the encoder is free to change the colour of pixels whose
    // alpha is 0, and the exact comparison would then fail.
    for (const Rgb &c : kPicture.pixels)
        rgba.insert(rgba.end(), {c[0], c[1], c[2], 0x80});
    expectPicture(decodeOrFail(webpOf(rgba, 4, 2, 4, true)), kPicture);

    // A flat colour survives lossy coding to within a few levels.
    std::vector<uint8_t> flat(size_t(32) * 32 * 3);
    // Repeats 200, 100, 50 through the samples, which is one colour for all pixels.
    for (size_t i = 0; i < flat.size(); ++i)
        flat[i] = std::array<uint8_t, 3>{200, 100, 50}[i % 3];
    const Image lossy = decodeOrFail(webpOf(flat, 32, 32, 3, false));
    ASSERT_EQ(lossy.rgb.size(), flat.size());
    // Fatal, so a wrong decode stops at its first sample and does not print thousands of failures.
    for (size_t i = 0; i < flat.size(); ++i)
        ASSERT_NEAR(lossy.rgb[i], flat[i], 4) << "sample " << i;
}

TEST(WebpDecoder, RefusesTruncatedFilesAndSizesBeyondTheLimitsBeforeAllocating) {
    const Bytes good = webpOf(rgbOf(kPicture), 4, 2, 3, true);
    // The 12 bytes of the RIFF header and the name of the first chunk, without that chunk's
    // length.
    EXPECT_EQ(decodeRefusal(Bytes(good.begin(), good.begin() + 16)), "the WebP file is truncated");
    const std::string cut = decodeRefusal(Bytes(good.begin(), good.end() - 4));
    // Either message will do, because the cut may be noticed from the lengths in the file or only
    // by the decoder.
    EXPECT_TRUE(cut == "the WebP file is truncated" || cut == "the WebP data is corrupt") << cut;
    // A side of 3 refuses the width of 4, while 8 pixels stay under the limit of 100. The limits
    // are shared by the whole program and are put back below; the checks in between are non-fatal,
    // so that line is reached even when one fails.
    setImageLimits(3, 100);
    EXPECT_EQ(headerRefusal(good), "image size 4 x 2 is not allowed");
    EXPECT_EQ(decodeRefusal(good), "image size 4 x 2 is not allowed");
    setImageLimits(kMaxImageSide, kMaxImagePixels);
}

// -------------------------------------------------------------- OpenEXR

// The sRGB code of a linear value, by the transfer function itself.
int srgbCode(double linear) {
    // NaN has to be replaced before the clamp, which would pass it through. Infinities end at 0 or
    // 1 like other values out of range.
    const double v = std::clamp(std::isnan(linear) ? 0.0 : linear, 0.0, 1.0);
    // Linear 0.5 gives 1.055 * 0.749 - 0.055 = 0.735, which is code 188.
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(s * 255));
}

struct ExrLayout {
    const char *what;
    Imf::PixelType type;
    Imf::Compression compression;
    bool tiled;
    // "BGR" and "RGB" ask for the same image: the letters name the channels, and their order here
    // is only the order of insertion.
    const char *channels; // one letter a channel
};

// A width x height EXR whose data window starts at (7, -3), each channel's
// sample at (x, y) given by value(channel, x, y).
Bytes exrFile(const ExrLayout &layout, int width, int height,
              const std::function<float(char, int, int)> &value) {
    // The corners of a box are inclusive, hence the - 1. An origin away from zero, with one
    // negative side, catches a decoder that takes the window to start at (0, 0).
    const Imath::Box2i window({7, -3}, {7 + width - 1, -3 + height - 1});
    Imf::Header header(window, window);
    header.compression() = layout.compression;
    // Tiles of 3 x 2 are small enough that the image needs several. At a height of 5 the last row
    // of tiles is only partly filled.
    if (layout.tiled) header.setTileDescription(Imf::TileDescription(3, 2, Imf::ONE_LEVEL));
    const size_t pixels = size_t(width) * size_t(height);
    // The frame buffer keeps raw pointers into these inner vectors. Growing the outer vector moves
    // them without moving their samples, so the pointers stay good; they must live until the file
    // is written.
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<half>> halves;
    Imf::FrameBuffer frame;
    for (const char *c = layout.channels; *c; ++c) {
        header.channels().insert(std::string(1, *c), Imf::Channel(layout.type));
        floats.emplace_back(pixels);
        halves.emplace_back(pixels);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                floats.back()[size_t(y) * size_t(width) + size_t(x)] = value(*c, x, y);
                halves.back()[size_t(y) * size_t(width) + size_t(x)] = half(value(*c, x, y));
            }
        const bool isHalf = layout.type == Imf::HALF;
        char *base = isHalf ? reinterpret_cast<char *>(halves.back().data())
                            : reinterpret_cast<char *>(floats.back().data());
        const size_t sample = isHalf ? sizeof(half) : sizeof(float);
        // OpenEXR finds a sample from its window coordinates, so the base is set back by the index
        // of the window's corner. At width 18 that index is -3 * 18 + 7 = -47: the base moves 47
        // samples forward, and (7, -3) lands on the first sample.
        base -= (ptrdiff_t(window.min.y) * width + window.min.x) * ptrdiff_t(sample);
        frame.insert(std::string(1, *c), Imf::Slice(layout.type, base, sample, sample * size_t(width)));
    }
    // Lives to the end of the function, so the file is read back before the directory goes away.
    TempDir dir;
    const std::string path = dir.file("image.exr");
    // Each output file is closed at the end of its own block, which completes it on disk before it
    // is read below.
    if (layout.tiled) {
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }
    return tavo::testing::readFile(path);
}

// Linear values across the range and beyond it, and the ones without a
// place in it.
const float kLinear[] = {0.0f,
                         0.001f,
                         0.0031308f,
                         0.01f,
                         0.05f,
                         0.18f,
                         0.2140f,
                         0.5f,
                         0.73f,
                         0.99f,
                         1.0f,
                         1.5f,
                         65000,
                         -0.25f,
                         -2.0f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::infinity()};
// Taken from the array, so values can be added without touching the test, whose image width
// follows it.
constexpr int kLinearCount = int(sizeof kLinear / sizeof kLinear[0]);

TEST(ExrDecoder, MapsLinearSamplesToSrgbWithClampingInEveryLayout) {
    // Between them the layouts vary sample type, compression, scanlines or tiles, and the channels
    // present: with alpha, grey alone, no red, and an extra depth channel.
    const ExrLayout layouts[] = {
        {"half, scanlines, uncompressed", Imf::HALF, Imf::NO_COMPRESSION, false, "RGB"},
        {"half, scanlines, ZIP, with alpha", Imf::HALF, Imf::ZIP_COMPRESSION, false, "RGBA"},
        {"float, scanlines, PIZ", Imf::FLOAT, Imf::PIZ_COMPRESSION, false, "BGR"},
        {"float, tiles, RLE", Imf::FLOAT, Imf::RLE_COMPRESSION, true, "RGB"},
        {"half, tiles, ZIPS, grey", Imf::HALF, Imf::ZIPS_COMPRESSION, true, "Y"},
        {"half, scanlines, ZIP, no R and a depth channel", Imf::HALF, Imf::ZIP_COMPRESSION, false, "GBZ"},
        {"float, scanlines, ZIP, RGB and depth", Imf::FLOAT, Imf::ZIP_COMPRESSION, false, "RGBZ"},
    };
    // Columns run through the values, each channel shifted along them.
    const int width = kLinearCount, height = 5;
    auto value = [](char channel, int x, int y) {
        // The shifts give R, G and B different values at each pixel, so swapped channels show. Z
        // has R's shift of 0, so in the layout without R a decoder that took Z for red would not
        // give the expected 0.
        const int shift = channel == 'G' ? 1 : channel == 'B' ? 2 : channel == 'A' ? 5 : 0;
        return kLinear[(x + y + shift) % kLinearCount];
    };
    for (const ExrLayout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        const Bytes file = exrFile(layout, width, height, value);
        const Image image = decodeOrFail(file);
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        const bool grey = std::string(layout.channels) == "Y";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // A lone Y channel has to fill all three colours, so each is compared with it.
                    const char channel = grey ? 'Y' : "RGB"[c];
                    float v = value(channel, x, y);
                    // The expected value goes through half as well, since the file holds the
                    // rounded number, and the rounding could move a code.
                    if (layout.type == Imf::HALF) v = float(half(v));
                    // A colour channel the file lacks decodes as 0, while alpha and depth leave
                    // the result unchanged.
                    const bool present = std::strchr(layout.channels, channel) != nullptr;
                    EXPECT_EQ(image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)],
                              present ? srgbCode(v) : 0)
                        << channel << " at " << x << "," << y << " of " << v;
                }
        Image header;
        std::string error;
        ASSERT_TRUE(readImageHeader(file.data(), file.size(), header, error)) << error;
        EXPECT_EQ(header.width, width);
        EXPECT_TRUE(header.rgb.empty());
    }
}

TEST(ExrDecoder, RefusesTruncatedFilesHugeWindowsAndImagesWithoutColour) {
    const ExrLayout rgb{"", Imf::HALF, Imf::ZIP_COMPRESSION, false, "RGB"};
    // A gradient that rises to 39 * 39 / 1600, about 0.95, so the compressed data is not trivial
    // and the cuts fall inside something real.
    const Bytes good = exrFile(rgb, 40, 40, [](char, int x, int y) { return float(x * y) / 1600.0f; });
    // The cuts leave the first 8 bytes, half the file, and all but the last 10. The rest of the
    // message differs, so only its beginning is compared.
    for (size_t keep : {size_t(8), good.size() / 2, good.size() - 10}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(decodeRefusal(Bytes(good.begin(), good.begin() + long(keep))).rfind("OpenEXR: ", 0), 0u);
    }
    const ExrLayout wide{"", Imf::HALF, Imf::NO_COMPRESSION, false, "R"};
    // One row of 70000 pixels is small in memory, so it is the side and not the number of pixels
    // that is too large.
    const Bytes tooWide = exrFile(wide, 70000, 1, [](char, int, int) { return 0.5f; });
    EXPECT_NE(headerRefusal(tooWide), "(read)");
    EXPECT_NE(decodeRefusal(tooWide).find("70000"), std::string::npos) << decodeRefusal(tooWide);
    // 40 x 40 is within the side limit of 1000, but its 1600 pixels exceed the second limit. The
    // limits are program-wide and are restored right after.
    setImageLimits(1000, 1000);
    EXPECT_EQ(headerRefusal(good), "image size 40 x 40 is not allowed");
    setImageLimits(kMaxImageSide, kMaxImagePixels);

    const ExrLayout depth{"", Imf::FLOAT, Imf::ZIP_COMPRESSION, false, "Z"};
    EXPECT_EQ(decodeRefusal(exrFile(depth, 4, 4, [](char, int, int) { return 1.0f; })),
              "the OpenEXR image has no R, G, B or Y channel (it has Z)");
}

TEST(ExrDecoder, RunsInAChildWhoseFaultsAndMalformedRepliesAreRefused) {
    TempDir dir;
    // A sound file, so every refusal in the table comes from the child's behaviour. The last line
    // of the test decodes it with the real decoder to prove that.
    const Bytes file = exrFile({"", Imf::HALF, Imf::ZIP_COMPRESSION, false, "RGB"}, 4, 2,
                               [](char, int, int) { return 0.5f; });
    const struct {
        const char *what;
        // The scripts play a decoder that dies by a signal, exits with an error, says nothing, or
        // answers wrongly. One reply announces 4 x 2 pixels and brings none; another announces a
        // size that has to be refused before memory is taken for it.
        const char *script; // run by /bin/sh in place of tavo-decode
        const char *refusal;
    } cases[] = {
        {"a crash", "kill -SEGV $$",
         "the OpenEXR decoder crashed on this file (signal 11, Segmentation fault); the file is broken or "
         "hostile"},
        {"a kill", "kill -KILL $$",
         "the OpenEXR decoder was stopped (out of processor time or memory); the file may be broken or "
         "hostile"},
        {"an exit status", "exit 5", "the OpenEXR decoder failed (exit status 5)"},
        {"no reply", "", "the OpenEXR decoder ended without a reply"},
        {"another reply", "echo hello", "the OpenEXR decoder ended without a reply"},
        {"pixels missing",
         "printf 'TAVODEC1\\001\\000\\000\\000\\004\\000\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000'",
         "the OpenEXR decoder's reply is malformed"},
        {"a size beyond the limits",
         "printf 'TAVODEC1\\001\\000\\000\\000\\377\\377\\000\\000\\377\\377\\000\\000\\000\\000\\000\\000'",
         "image size 65535 x 65535 is not allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The same path is rewritten for each case and must be made executable, because the host
        // starts it as a program.
        const std::string script = dir.file("decoder.sh");
        tavo::testing::writeFile(script, std::string("#!/bin/sh\n") + c.script + "\n");
        ::chmod(script.c_str(), 0755);
        codec::setDecoderChild(script);
        EXPECT_EQ(decodeRefusal(file), c.refusal);
    }
    // A path where nothing was written: the message must name it and say how to get the decoder
    // back.
    codec::setDecoderChild(dir.file("none"));
    EXPECT_EQ(decodeRefusal(file), "cannot decode OpenEXR files: the decoder " + dir.file("none") +
                                       " is missing (it is built beside tavo-host; rebuild with ./run.sh)");
    // The decoder's path is shared by the whole program, so it is put back for the EXR tests that
    // run later.
    codec::setDecoderChild(TAVO_DECODE_PATH);
    EXPECT_EQ(decodeRefusal(file), "(decoded)");
}

// ------------------------------------------------------ the other formats

TEST(ImageSignatures, NameTheFormatsThatAreNotRead) {
    const struct {
        // Only the first bytes of each format. They are enough to name it, and none of these is a
        // complete image.
        Bytes start;
        const char *format;
    } cases[] = {
        {{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0}, "GIF"},
        {{'D', 'D', 'S', ' ', 124, 0, 0, 0}, "DDS"},
        {{0xab, 'K', 'T', 'X', ' ', '2', '0', 0xbb, '\r', '\n', 0x1a, '\n', 0}, "KTX2"},
        {{'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n'}, "Radiance HDR"},
        {{0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, "AVIF"},
        {{0xff, 0x0a, 0xfa}, "JPEG XL"},
    };
    for (const auto &c : cases) {
        // Header and decode must give the same text, so the user sees one message whether the
        // fault is met at load or later.
        const std::string expected =
            std::string("the file is in the ") + c.format +
            " format, which is not read (PNG, JPEG, TIFF, TGA, BMP, PSD, WebP and OpenEXR are)";
        EXPECT_EQ(headerRefusal(c.start), expected);
        EXPECT_EQ(decodeRefusal(c.start), expected);
    }
    // RIFF files of other kinds are not WebP.
    EXPECT_EQ(decodeRefusal({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}),
              "not a PNG, JPEG, TIFF, TGA, BMP, PSD, WebP or OpenEXR image");
}

TEST(ImageFiles, EachFormatIsOpenedByItsHeaderAndDecodedWhenAsked) {
    TempDir dir;
    const struct {
        const char *name;
        Bytes bytes;
    } files[] = {
        {"t.tga", tgaFile({"", 10, 24, 0x00}, kPicture)},
        {"b.bmp", bmpFile(kPicture, 24, false)},
        {"p.psd", psdFile(kPicture, 8, true)},
        {"w.webp", webpOf(rgbOf(kPicture), 4, 2, 3, true)},
        {"e.exr", exrFile({"", Imf::HALF, Imf::ZIP_COMPRESSION, false, "RGB"}, 4, 2,
                          [](char c, int x, int y) {
                              // The components are 0 or 1, where linear and sRGB agree, so the EXR
                              // decodes to exactly the same picture as the other files.
                              return kPicture.at(x, y)[c == 'R' ? 0 : c == 'G' ? 1 : 2] / 255.0f;
                          })},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        tavo::testing::writeFile(path, f.bytes);
        Image image;
        std::string error;
        ASSERT_TRUE(openImageFile(path, image, error)) << error;
        EXPECT_EQ(image.name, f.name);
        EXPECT_EQ(image.width, 4);
        // Opening reads only the header and keeps the encoded bytes; the pixels come with
        // decodePending, which must run before they are used.
        EXPECT_TRUE(image.pending());
        ASSERT_TRUE(decodePending(image, error)) << error;
        expectPicture(image, kPicture);
        // The encoded bytes are released once decoded, so an image does not hold both forms.
        EXPECT_TRUE(image.encoded.empty());
    }
}

// ------------------------------------------------------------ end to end

// The texture of the square of UVs 0.25 to 0.75 on a 32 x 32 canvas of its
// own size, so that Copy Image Map copies every pixel unchanged.
Picture quadrants() {
    Picture texture{32, 32, {}};
    // Four colours that differ in every quadrant show a flip or a turn. Their middle values also
    // test the sRGB conversion of the EXR case, which 0 and 255 would not.
    const Rgb quadrant[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            texture.pixels.push_back(quadrant[(y / 16) * 2 + x / 16]);
    return texture;
}

// Runs tavo-host on the model in dir with Copy Image Map for layer and
// checks that the template is the texture away from the square's edges
// (a quad, or two triangles of it).
void expectTextureCopied(const TempDir &dir, const std::string &model, const std::string &layer,
                         const Picture &texture) {
    // Runs the host in dir, so the model, its textures and out.png are given by relative names. At
    // 32 x 32 the canvas matches the texture pixel for pixel.
    const testing_support::ProcessResult r = testing_support::runProcess(
        {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, model, "--layer", layer, "--width", "32", "--height",
         "32", "--background", "Copy Image Map", "--edge-color", "0,0,0", "--save-as", "out.png"},
        dir.path(), 60);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // A texture that could not be read might only cause a warning, so the exit status alone is not
    // enough.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const tavo::testing::SavedImage saved = tavo::testing::readSavedImage(dir.file("out.png"));
    ASSERT_EQ(saved.width, 32);
    // UVs from 0.25 to 0.75 put the sides at pixels 8 and 24, and the diagonal runs from (8, 24)
    // to (24, 8), where x + y is 32. Pixels within one or two of these lines are skipped, since
    // the drawn edge covers some of them.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The square's sides, and the diagonal between its triangles.
            const bool nearEdge = std::abs(x - 8) <= 1 || std::abs(x - 24) <= 1 || std::abs(y - 8) <= 1 ||
                                  std::abs(y - 24) <= 1 || std::abs(x + y - 32) <= 2;
            if (nearEdge) continue;
            EXPECT_EQ(saved.at(x, y), texture.at(x, y)) << "pixel " << x << "," << y;
        }
    // Shows that the template was drawn over the copied texture, which has no black of its own.
    // Either of two rows is accepted, because the line at 8 may fall on one side or the other.
    EXPECT_TRUE(saved.at(16, 7) == (Rgb{0, 0, 0}) || saved.at(16, 8) == (Rgb{0, 0, 0}))
        << "the square's edge";
}

TEST(ImageFormatsEndToEnd, AGlbWhoseTextureIsAWebpOfExtTextureWebpDrawsIt) {
    TempDir dir;
    const Picture texture = quadrants();
    tavo::testing::GltfBuilder glb;
    const int view = glb.view(webpOf(rgbOf(texture), 32, 32, 3, true));
    glb.doc["images"].push_back({{"bufferView", view}, {"mimeType", "image/webp"}, {"name", "paint.webp"}});
    // The texture has no source of its own, so its image can be reached through the extension
    // only. The index is that of the image just added.
    glb.doc["textures"].push_back(
        {{"extensions", {{"EXT_texture_webp", {{"source", glb.doc["images"].size() - 1}}}}}});
    glb.doc["extensionsUsed"] = {"EXT_texture_webp"};
    // Listed as required as well, so the reader has to accept the extension by name before it gets
    // to the texture.
    glb.doc["extensionsRequired"] = {"EXT_texture_webp"};
    const int textureIndex = int(glb.doc["textures"].size()) - 1;
    // glTF's v runs down, so vertex 0 at 0.75 is the lower left corner, the same place the OBJ
    // square gives as 0.25.
    const int mesh = glb.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3},
                              {{0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f}},
                              glb.material("Paint", textureIndex));
    glb.scene({glb.node({{"name", "Quad"}, {"mesh", mesh}})});
    tavo::testing::writeFile(dir.file("m.glb"), glb.glb());
    expectTextureCopied(dir, "m.glb", "Paint/Color/UVMap: paint.webp", texture);
}
// A texture with a fallback image for readers without WebP and the image of
// EXT_texture_webp shows the WebP one, whose name without an extension takes
// the one of its media type.
TEST(ImageFormatsEndToEnd, ATextureWithAFallbackShowsTheImageOfExtTextureWebp) {
    TempDir dir;
    const Picture texture = quadrants();
    // Plain grey everywhere and unlike every quadrant, so picking the fallback fails at each pixel
    // compared.
    Picture fallback{32, 32, std::vector<Rgb>(32 * 32, Rgb{90, 90, 90})};
    tavo::testing::GltfBuilder glb;
    const int fallbackView = glb.view(webpOf(rgbOf(fallback), 32, 32, 3, true));
    glb.doc["images"].push_back(
        {{"bufferView", fallbackView}, {"mimeType", "image/png"}, {"name", "plain.png"}});
    const int view = glb.view(webpOf(rgbOf(texture), 32, 32, 3, true));
    glb.doc["images"].push_back({{"bufferView", view}, {"mimeType", "image/webp"}, {"name", "paint"}});
    // Image 0 is the fallback and image 1 the WebP, so the order in which they were added matters.
    glb.doc["textures"].push_back({{"source", 0}, {"extensions", {{"EXT_texture_webp", {{"source", 1}}}}}});
    // Used but not required, as fits a file that readers without the extension can still show.
    glb.doc["extensionsUsed"] = {"EXT_texture_webp"};
    const int mesh =
        glb.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3},
                 {{0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f}}, glb.material("Paint", 0));
    glb.scene({glb.node({{"name", "Quad"}, {"mesh", mesh}})});
    tavo::testing::writeFile(dir.file("m.glb"), glb.glb());
    expectTextureCopied(dir, "m.glb", "Paint/Color/UVMap: paint.webp", texture);
}

// m.obj, the square of expectTextureCopied, and its m.mtl, whose material
// Paint shows texture.
void writeQuadObj(const TempDir &dir, const std::string &texture) {
    // An OBJ's v runs up, so the first corner is (0.25, 0.25). The face is a single quad, without
    // the diagonal that the glTF square has.
    tavo::testing::writeFile(dir.file("m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                                "vt 0.25 0.25\nvt 0.75 0.25\nvt 0.75 0.75\nvt 0.25 0.75\n"
                                                "usemtl Paint\nf 1/1 2/2 3/3 4/4\n");
    tavo::testing::writeFile(dir.file("m.mtl"), "newmtl Paint\nmap_Kd " + texture + "\n");
}

TEST(ImageFormatsEndToEnd, AnObjWhoseMaterialNamesATgaDrawsItWithCopyImageMap) {
    TempDir dir;
    const Picture texture = quadrants();
    // Run-length coded with rows from the bottom, so both have to be undone for the quadrants to
    // end up in place.
    tavo::testing::writeFile(dir.file("tex.tga"), tgaFile({"", 10, 24, 0x00}, texture));
    writeQuadObj(dir, "tex.tga");
    expectTextureCopied(dir, "m.obj", "Paint/Color/UVMap: tex.tga", texture);
}

TEST(ImageFormatsEndToEnd, AnObjWhoseMaterialNamesAnExrDrawsItThroughTheDecoderChild) {
    TempDir dir;
    const Picture texture = quadrants();
    // Float samples of the linear values whose sRGB codes are the texture's.
    auto linear = [&](char c, int x, int y) {
        // The inverse of srgbCode: 200 / 255 = 0.784 becomes about 0.578, which codes back to 200.
        // The limit 0.04045 is where the two branches meet, 12.92 times 0.0031308.
        const double s = texture.at(x, y)[c == 'R' ? 0 : c == 'G' ? 1 : 2] / 255.0;
        return float(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
    };
    // Float samples, so the rounding is too small to move a code and the copied pixels can be
    // compared exactly.
    tavo::testing::writeFile(dir.file("tex.exr"),
                             exrFile({"", Imf::FLOAT, Imf::ZIP_COMPRESSION, false, "RGB"}, 32, 32, linear));
    writeQuadObj(dir, "tex.exr");
    expectTextureCopied(dir, "m.obj", "Paint/Color/UVMap: tex.exr", texture);
}

} // namespace
