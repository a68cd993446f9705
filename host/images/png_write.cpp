// PNG encoding on every core: the rows are cut into strips, and each strip
// is filtered and deflated on its own thread into a raw deflate stream that
// ends on a full flush (the last one with the final block). Put one after
// another behind the zlib header, with the Adler-32 of all the filtered rows
// combined from the strips' own, they are one ordinary zlib stream, written
// as IDAT chunks: any PNG reader reads the file as if one deflater had
// written it.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/base.h"
#include "images/codec.h"

namespace tavo::codec {

namespace {

constexpr int kLevel = 6; // zlib's default, as libpng uses it
// Filtered bytes a strip holds: an image's thirty-second, within these
// bounds. A strip restarts the deflater's history, so bigger ones compress a
// little better; smaller ones keep more cores busy on a small image. An image
// of kStripsWanted * kStripBytes filtered bytes or more has strips of the
// largest size (bench/NOTES.md: what the sizes cost and save).
constexpr size_t kStripBytes = 1 << 19;
constexpr size_t kSmallestStripBytes = 1 << 18;
constexpr size_t kStripsWanted = 32;

// The filter of each row is chosen among all five as libpng's adaptive
// filtering chooses: the one whose output has the smallest sum of magnitudes
// (bytes read as signed), the first of equals in the order none, sub, up,
// average, Paeth, so that the file compresses about as libpng's does at the
// same level.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

unsigned long magnitudes(const uint8_t *v, size_t bytes) {
    unsigned long sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += v[i] < 128 ? v[i] : 256 - v[i];
    return sum;
}

// Each filter in a loop of its own, so that the compiler vectorises them.
// Average and Paeth are worked out only when none of the first three sums to
// 0: a sum of 0 is the least there is, and the first of equals wins, so the
// choice is the same. In a template most rows repeat the row above.
void filterRow(const uint8_t *row, const uint8_t *above, size_t bytes, uint8_t *out,
               std::vector<uint8_t> &spare) {
    spare.resize(bytes * 4);
    uint8_t *const none = out + 1;
    uint8_t *const sub = spare.data(), *const up = sub + bytes, *const average = up + bytes,
                   *const paethed = average + bytes;
    std::copy(row, row + bytes, none);
    const size_t lead = std::min<size_t>(3, bytes);
    for (size_t i = 0; i < lead; ++i)
        sub[i] = row[i];
    for (size_t i = lead; i < bytes; ++i)
        sub[i] = uint8_t(row[i] - row[i - 3]);
    if (above) {
        for (size_t i = 0; i < bytes; ++i)
            up[i] = uint8_t(row[i] - above[i]);
    } else {
        std::copy(row, row + bytes, up); // with no row above, up is none
    }
    const uint8_t *const candidates[5] = {none, sub, up, average, paethed};
    unsigned long sums[5];
    for (int f = 0; f < 3; ++f)
        sums[f] = magnitudes(candidates[f], bytes);
    int filters = 3;
    if (sums[0] != 0 && sums[1] != 0 && sums[2] != 0) {
        filters = 5;
        if (above) {
            for (size_t i = 0; i < lead; ++i)
                average[i] = uint8_t(row[i] - (above[i] >> 1));
            for (size_t i = lead; i < bytes; ++i)
                average[i] = uint8_t(row[i] - ((unsigned(row[i - 3]) + above[i]) >> 1));
            for (size_t i = 0; i < lead; ++i)
                paethed[i] = uint8_t(row[i] - above[i]);
            for (size_t i = lead; i < bytes; ++i)
                paethed[i] = uint8_t(row[i] - paeth(row[i - 3], above[i], above[i - 3]));
        } else {
            // Average is half of sub's neighbour, Paeth is sub.
            for (size_t i = 0; i < lead; ++i)
                average[i] = row[i];
            for (size_t i = lead; i < bytes; ++i)
                average[i] = uint8_t(row[i] - (row[i - 3] >> 1));
            std::copy(sub, sub + bytes, paethed);
        }
        sums[3] = magnitudes(average, bytes);
        sums[4] = magnitudes(paethed, bytes);
    }
    int best = 0;
    for (int f = 1; f < filters; ++f)
        if (sums[f] < sums[best]) best = f;
    out[0] = uint8_t(best);
    if (best) std::copy(candidates[best], candidates[best] + bytes, none);
}

struct Strip {
    int firstRow = 0, rows = 0;
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t filteredBytes = 0;
    bool ok = false;
};

// A strip's rows are filtered a few at a time into a small buffer that stays
// in the core's cache and deflated from there; the stream is the same as if
// the whole strip had been filtered first.
constexpr int kRowsAtOnce = 8;

void encodeStrip(Strip &strip, int width, const uint8_t *rgb, bool last) {
    const size_t rowBytes = size_t(width) * 3;
    const size_t filteredRow = rowBytes + 1;
    strip.filteredBytes = size_t(strip.rows) * filteredRow;
    std::vector<uint8_t> filtered(size_t(std::min(strip.rows, kRowsAtOnce)) * filteredRow);
    std::vector<uint8_t> spare;

    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    strip.deflated.resize(deflateBound(&z, uLong(strip.filteredBytes)) + 16);
    z.next_out = strip.deflated.data();
    z.avail_out = uInt(strip.deflated.size());
    uLong adler = 1;
    int result = Z_OK;
    for (int r = 0; r < strip.rows && result == Z_OK;) {
        const int rows = std::min(kRowsAtOnce, strip.rows - r);
        for (int k = 0; k < rows; ++k) {
            const size_t y = size_t(strip.firstRow) + size_t(r) + size_t(k);
            filterRow(rgb + y * rowBytes, y > 0 ? rgb + (y - 1) * rowBytes : nullptr, rowBytes,
                      filtered.data() + size_t(k) * filteredRow, spare);
        }
        r += rows;
        const size_t bytes = size_t(rows) * filteredRow;
        adler = adler32_z(adler, filtered.data(), bytes);
        z.next_in = filtered.data();
        z.avail_in = uInt(bytes);
        const bool end = r == strip.rows;
        result = deflate(&z, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH);
        if (!end && z.avail_in != 0) result = Z_BUF_ERROR; // the bound leaves room for all of it
    }
    strip.adler = adler;
    // The buffer holds the bound of the whole stream and the flush's marker,
    // so the strip ends within it; anything else is a fault of the deflater.
    strip.ok = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    strip.deflated.resize(z.total_out);
    strip.deflated.shrink_to_fit();
    deflateEnd(&z);
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

bool writeChunk(FILE *file, const char *type, const uint8_t *data, size_t size) {
    std::vector<uint8_t> head;
    put32(head, uint32_t(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32_z(0, head.data() + 4, 4);
    if (size) crc = crc32_z(crc, data, size);
    std::vector<uint8_t> tail;
    put32(tail, uint32_t(crc));
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

} // namespace

bool encodePngStrips(FILE *file, int width, int height, const uint8_t *rgb,
                     const std::optional<std::array<uint8_t, 3>> &transparent, unsigned threads,
                     std::string &error) {
    if (width <= 0 || height <= 0) {
        error = "the image has no pixels";
        return false;
    }
    const size_t rowBytes = size_t(width) * 3 + 1;
    if (threads == 0) threads = coreCount();
    // Strips by the image's size alone, whatever the number of threads, so
    // that the file is too; one strip, on this thread, for a small image.
    const size_t total = rowBytes * size_t(height);
    const size_t stripBytes = std::clamp(total / kStripsWanted, kSmallestStripBytes, kStripBytes);
    const size_t count = std::min<size_t>(size_t(height), std::max<size_t>(1, total / stripBytes));
    std::vector<Strip> strips(count);
    for (size_t s = 0; s < count; ++s) {
        strips[s].firstRow = int(size_t(height) * s / count);
        strips[s].rows = int(size_t(height) * (s + 1) / count) - strips[s].firstRow;
    }

    if (!encodeInPieces(
            count, threads,
            [&](size_t s) {
                encodeStrip(strips[s], width, rgb, s + 1 == count);
                return long(strips[s].rows);
            },
            error))
        return false;
    uLong adler = 1;
    for (const Strip &strip : strips) {
        if (!strip.ok) {
            error = "the PNG encoder failed";
            return false;
        }
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.filteredBytes));
    }

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, adaptive filters, no interlace
    const uint8_t zlibHeader[2] = {0x78, 0x9C};
    std::vector<uint8_t> trailer;
    put32(trailer, uint32_t(adler));
    bool ok =
        std::fwrite(signature, 1, 8, file) == 8 && writeChunk(file, "IHDR", header.data(), header.size());
    if (ok && transparent) {
        // The colour as three 16-bit samples.
        const uint8_t key[6] = {0, (*transparent)[0], 0, (*transparent)[1], 0, (*transparent)[2]};
        ok = writeChunk(file, "tRNS", key, sizeof key);
    }
    ok = ok && writeChunk(file, "IDAT", zlibHeader, 2);
    for (size_t s = 0; ok && s < count; ++s) {
        ok = writeChunk(file, "IDAT", strips[s].deflated.data(), strips[s].deflated.size());
    }
    ok = ok && writeChunk(file, "IDAT", trailer.data(), trailer.size()) &&
         writeChunk(file, "IEND", nullptr, 0);
    if (!ok) error = std::string("cannot write: ") + std::strerror(errno ? errno : EIO);
    return ok;
}

} // namespace tavo::codec
