// OBJ text in two parallel passes over chunks of whole lines: the first counts
// what each chunk holds, so that every chunk knows where its vertices,
// texture coordinates, faces and corners start; the second parses each chunk
// straight into the shared arrays.
//
// A line ends at "\n", "\r\n" or a lone "\r", and its text at the first zero
// byte. Keywords, blanks (space and tab) and number forms are those of the
// common OBJ readers: a number that does not parse reads as 0, and what
// follows a number's valid part in its token is ignored ("1.5x" is 1.5).
// Numbers are converted exactly, the same in every locale.
#include "obj/obj_parse.h"

#include "base/base.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavo {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return unsigned(c - '0') < 10u;
}

// Ends a token: blanks, '\r' and the zero byte.
bool endsToken(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\0';
}

// One line: [begin, end) is its text (without the line end); next is where
// the following line starts.
struct Line {
    const char *begin;
    const char *end;
    const char *next;
};

// The first '\n' or '\r' in [p, limit), or limit. Model lines are short, so
// one scan of sixteen bytes at a time beats two calls of memchr per line.
const char *lineBreakAt(const char *p, const char *limit) {
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; limit - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int found = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, newline), _mm_cmpeq_epi8(bytes, carriageReturn)));
        if (found) return p + __builtin_ctz(unsigned(found));
    }
#endif
    while (p < limit && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

Line lineAt(const char *p, const char *limit) {
    const char *stop = lineBreakAt(p, limit);
    if (stop == limit) return {p, stop, limit};
    if (*stop == '\r') return {p, stop, stop + 1 < limit && stop[1] == '\n' ? stop + 2 : stop + 1};
    return {p, stop, stop + 1};
}

// The text of a line after its keyword up to the first zero byte.
std::string restOf(const char *p, const char *end) {
    const char *zero = static_cast<const char *>(std::memchr(p, '\0', size_t(end - p)));
    return std::string(p, zero ? zero : end);
}

bool startsWord(const char *p, const char *end, const char *word, size_t length) {
    return size_t(end - p) > length && std::memcmp(p, word, length) == 0 && isBlank(p[length]);
}

enum class LineKind { Other, Vertex, Texcoord, Face, UseMaterial, MaterialLibrary, Group, Object };

// What a line is, and where its arguments start.
LineKind classify(const Line &line, const char *&args) {
    const char *p = line.begin;
    const char *end = line.end;
    while (p < end && isBlank(*p))
        ++p;
    if (end - p < 2) return LineKind::Other;
    if (p[0] == 'v') {
        if (isBlank(p[1])) {
            args = p + 2;
            return LineKind::Vertex;
        }
        if (p[1] == 't' && end - p > 2 && isBlank(p[2])) {
            args = p + 3;
            return LineKind::Texcoord;
        }
        return LineKind::Other;
    }
    if (p[0] == 'f' && isBlank(p[1])) {
        args = p + 2;
        return LineKind::Face;
    }
    if (startsWord(p, end, "usemtl", 6)) {
        args = p + 7;
        return LineKind::UseMaterial;
    }
    if (startsWord(p, end, "mtllib", 6)) {
        args = p + 7;
        return LineKind::MaterialLibrary;
    }
    if (p[0] == 'g' && isBlank(p[1])) {
        args = p;
        return LineKind::Group;
    }
    if (p[0] == 'o' && isBlank(p[1])) {
        args = p + 2;
        return LineKind::Object;
    }
    return LineKind::Other;
}

const char *skipBlanks(const char *p, const char *end) {
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

const char *tokenEnd(const char *p, const char *end) {
    while (p < end && !endsToken(*p))
        ++p;
    return p;
}

// Most numbers of a model file are short decimals without an exponent:
// their digits, read as one integer of at most 2^53 over a power of ten up
// to 10^22, both exact in a double, give the correctly rounded value in one
// division, as fast_float's own first path does. False when the number at s
// is not one of those; else stop is where it ends.
bool shortDecimalAt(const char *s, const char *e, double &out, const char *&stop) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *c = s;
    const bool negative = *c == '-';
    if (*c == '+' || *c == '-') ++c;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    for (; c < e && isDigit(*c) && digits < 19; ++c, ++digits)
        mantissa = mantissa * 10 + uint64_t(*c - '0');
    if (c < e && *c == '.') {
        for (++c; c < e && isDigit(*c) && digits < 19; ++c, ++digits, ++fraction)
            mantissa = mantissa * 10 + uint64_t(*c - '0');
    }
    const bool ends = c >= e || !(isDigit(*c) || *c == '.' || *c == 'e' || *c == 'E');
    if (digits == 0 || !ends || mantissa > (uint64_t(1) << 53) || fraction > 22) return false;
    const double value = double(mantissa) / kPowersOfTen[fraction];
    out = negative ? -value : value;
    stop = c;
    return true;
}

// The number at the start of [s, e) in the grammar the common readers take:
// [sign] (digits ["." digits] | "." digits) [("e" | "E") [sign] digits].
// False when the text does not start with one; else stop is where the
// number ends.
bool numberAt(const char *s, const char *e, double &out, const char *&stop) {
    if (s >= e) return false;
    if (shortDecimalAt(s, e, out, stop)) return true;
    const char *c = s;
    bool negative = false;
    if (*c == '+' || *c == '-') {
        negative = *c == '-';
        ++c;
    }
    const char *start = c;
    bool digits = false;
    if (c < e && isDigit(*c)) {
        while (c < e && isDigit(*c))
            ++c;
        digits = true;
    } else if (c >= e || *c != '.') {
        return false;
    }
    if (c < e && *c == '.') {
        ++c;
        if (c < e && isDigit(*c)) digits = true;
        while (c < e && isDigit(*c))
            ++c;
    }
    if (c < e && (*c == 'e' || *c == 'E')) {
        ++c;
        if (c < e && (*c == '+' || *c == '-')) ++c;
        if (c >= e || !isDigit(*c)) return false;
        long exponent = 0;
        while (c < e && isDigit(*c)) {
            if (exponent > 214748364) return false; // beyond an int
            exponent = exponent * 10 + (*c - '0');
            ++c;
        }
    }
    double value = 0.0;
    if (digits) {
        fast_float::from_chars_result r = fast_float::from_chars(start, c, value);
        if (r.ec != std::errc()) {
            // Out of range: the exponent's sign decides.
            const char *x = start;
            while (x < c && *x != 'e' && *x != 'E')
                ++x;
            value = x + 1 < c && x[1] == '-' ? 0.0 : HUGE_VAL;
        }
    }
    out = negative ? -value : value;
    stop = c;
    return true;
}

// The next number of a statement, or fallback when it is missing or bad.
// The number's characters never end a token, so it is read from the line
// as it stands; the rest of its token is skipped after it.
float realAt(const char *&p, const char *end, double fallback) {
    p = skipBlanks(p, end);
    double value = fallback;
    const char *stop = p;
    numberAt(p, end, value, stop);
    p = tokenEnd(stop, end);
    return float(value);
}

// One index of a face corner as written.
struct Index {
    enum State { Absent, Invalid, TooBig, Value } state = Absent;
    int64_t value = 0;
    const char *text = nullptr, *textEnd = nullptr; // as written, for TooBig

    std::string written() const { return std::string(text, textEnd); }
};

// Reads [sign] digits at p; the field runs to the next '/' or the token's
// end, and anything in it besides the digits ("2.5", "3x") makes it Invalid.
Index indexAt(const char *&p, const char *end) {
    Index index;
    const char *field = p;
    const char *c = p;
    bool negative = false;
    if (c < end && (*c == '+' || *c == '-')) {
        negative = *c == '-';
        ++c;
    }
    const char *digits = c;
    uint64_t magnitude = 0;
    bool tooBig = false;
    for (; c < end && isDigit(*c); ++c) {
        if (tooBig) continue;
        magnitude = magnitude * 10 + uint64_t(*c - '0');
        tooBig = magnitude > UINT32_MAX;
    }
    const char *digitsEnd = c;
    while (c < end && *c != '/' && !endsToken(*c))
        ++c;
    p = c;
    if (c == field) return index;
    if (digitsEnd == digits || digitsEnd != c) {
        index.state = Index::Invalid;
    } else if (tooBig) {
        index.state = Index::TooBig;
        index.text = field;
        index.textEnd = digitsEnd;
    } else {
        index.state = Index::Value;
        index.value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    }
    return index;
}

// What the counting pass finds in one chunk; after the prefix sums, where the
// chunk's elements start in the shared arrays.
struct Counts {
    size_t lines = 0;
    size_t vertices = 0;
    size_t texcoords = 0;
    size_t faceLines = 0; // 'f' lines with at least one corner
    size_t faces = 0;     // of which stored (three corners or more)
    size_t corners = 0;   // of the stored faces

    void add(const Counts &o) {
        lines += o.lines;
        vertices += o.vertices;
        texcoords += o.texcoords;
        faceLines += o.faceLines;
        faces += o.faces;
        corners += o.corners;
    }
};

size_t cornerTokens(const char *p, const char *end) {
    size_t tokens = 0;
    p = skipBlanks(p, end);
    while (p < end && *p != '\0') {
        p = tokenEnd(p, end);
        ++tokens;
        while (p < end && (isBlank(*p) || *p == '\r'))
            ++p;
    }
    return tokens;
}

Counts countChunk(const char *p, const char *end) {
    Counts counts;
    while (p < end) {
        Line line = lineAt(p, end);
        p = line.next;
        ++counts.lines;
        const char *args = nullptr;
        switch (classify(line, args)) {
        case LineKind::Vertex:
            ++counts.vertices;
            break;
        case LineKind::Texcoord:
            ++counts.texcoords;
            break;
        case LineKind::Face: {
            const size_t tokens = cornerTokens(args, line.end);
            if (tokens > 0) ++counts.faceLines;
            if (tokens >= 3) {
                ++counts.faces;
                counts.corners += tokens;
            }
            break;
        }
        default:
            break;
        }
    }
    return counts;
}

// The first fault of a chunk, by kind; each is formatted as found.
struct ChunkFaults {
    std::string whileRead;    // found while a face is read
    std::string beyondTheEnd; // a face naming an element the file lacks
};

// Everything a filling pass needs of one chunk.
struct Chunk {
    const char *begin;
    const char *end;
    Counts counts; // then its start in the shared arrays
    std::vector<ObjStatement> statements;
    size_t shortFaces = 0;
    ChunkFaults faults;
};

class Filler {
  public:
    Filler(ObjText &out, const Counts &total) : out_(out), total_(total) {}

    void fill(Chunk &chunk) {
        size_t line = chunk.counts.lines;
        size_t vertex = chunk.counts.vertices;
        size_t texcoord = chunk.counts.texcoords;
        size_t faceLine = chunk.counts.faceLines;
        size_t face = chunk.counts.faces;
        size_t corner = chunk.counts.corners;
        const char *p = chunk.begin;
        while (p < chunk.end) {
            Line text = lineAt(p, chunk.end);
            p = text.next;
            ++line;
            const char *args = nullptr;
            switch (classify(text, args)) {
            case LineKind::Vertex: {
                float *v = &out_.positions[vertex * 3];
                v[0] = realAt(args, text.end, 0.0);
                v[1] = realAt(args, text.end, 0.0);
                v[2] = realAt(args, text.end, 0.0);
                ++vertex;
                break;
            }
            case LineKind::Texcoord: {
                float *t = &out_.texcoords[texcoord * 2];
                t[0] = realAt(args, text.end, 0.0);
                t[1] = realAt(args, text.end, 0.0);
                ++texcoord;
                break;
            }
            case LineKind::Face: {
                const size_t tokens =
                    readFace(chunk, args, text.end, line, faceLine + 1, vertex, texcoord, corner);
                if (tokens == 0) break;
                ++faceLine;
                if (tokens < 3) {
                    ++chunk.shortFaces;
                    break;
                }
                corner += tokens;
                ++face;
                out_.faceStart[face] = uint32_t(corner);
                break;
            }
            case LineKind::UseMaterial:
                chunk.statements.push_back(
                    {ObjStatement::UseMaterial, uint32_t(face), restOf(args, text.end)});
                break;
            case LineKind::MaterialLibrary:
                chunk.statements.push_back(
                    {ObjStatement::MaterialLibrary, uint32_t(face), restOf(args, text.end)});
                break;
            case LineKind::Object:
                chunk.statements.push_back({ObjStatement::Object, uint32_t(face), restOf(args, text.end)});
                break;
            case LineKind::Group:
                chunk.statements.push_back({ObjStatement::Group, uint32_t(face), groupNames(args, text.end)});
                break;
            case LineKind::Other:
                break;
            }
        }
    }

  private:
    // The names after "g", blank-separated, joined by one space.
    static std::string groupNames(const char *p, const char *end) {
        std::string joined;
        p = tokenEnd(p, end); // the keyword
        while (true) {
            while (p < end && (isBlank(*p) || *p == '\r'))
                ++p;
            if (p >= end || *p == '\0') break;
            const char *stop = tokenEnd(p, end);
            if (!joined.empty()) joined += ' ';
            joined.append(p, stop);
            p = stop;
        }
        return joined;
    }

    // One corner's token: vertex, texture coordinate and normal indices.
    struct CornerText {
        Index v, vt;
    };
    static bool nextCorner(const char *&p, const char *end, CornerText &out) {
        if (p >= end || *p == '\0') return false;
        out.v = indexAt(p, end);
        out.vt = Index();
        if (p < end && *p == '/') {
            ++p;
            if (p < end && *p == '/') {
                ++p;
                indexAt(p, end); // the normal
            } else {
                out.vt = indexAt(p, end);
                if (p < end && *p == '/') {
                    ++p;
                    indexAt(p, end);
                }
            }
        }
        while (p < end && !endsToken(*p))
            ++p; // fields past the third
        while (p < end && (isBlank(*p) || *p == '\r'))
            ++p;
        return true;
    }

    // Reads the corners of an 'f' line; returns their number. A face of
    // fewer than three is neither checked nor stored.
    size_t readFace(Chunk &chunk, const char *p, const char *end, size_t line, size_t faceLine,
                    size_t verticesBefore, size_t texcoordsBefore, size_t firstCorner) {
        p = skipBlanks(p, end);
        CornerText first[3];
        size_t count = 0;
        while (count < 3 && nextCorner(p, end, first[count]))
            ++count;
        if (count < 3) return count;
        FaceContext face{chunk, line, faceLine, verticesBefore, texcoordsBefore};
        for (size_t k = 0; k < 3; ++k)
            storeCorner(face, first[k], k, firstCorner + k);
        for (CornerText more; nextCorner(p, end, more); ++count)
            storeCorner(face, more, count, firstCorner + count);
        return count;
    }

    struct FaceContext {
        Chunk &chunk;
        size_t line, faceLine, verticesBefore, texcoordsBefore;
    };

    // Checks one corner (k from 0) and stores its indices. Messages are made
    // only for a fault, and only the chunk's first of each kind is kept.
    void storeCorner(const FaceContext &f, const CornerText &text, size_t k, size_t corner) {
        std::string &whileRead = f.chunk.faults.whileRead;
        std::string &beyondTheEnd = f.chunk.faults.beyondTheEnd;
        auto face = [&] { return "face " + std::to_string(f.faceLine); };
        auto faceAndLine = [&] { return face() + " (line " + std::to_string(f.line) + ")"; };
        const Index &v = text.v, &vt = text.vt;
        const size_t verticesBefore = f.verticesBefore, texcoordsBefore = f.texcoordsBefore;
        uint32_t vertex = 0, texcoord = kObjNoTexcoord;
        if (!whileRead.empty()) {
        } else if (v.state == Index::TooBig) {
            whileRead = faceAndLine() + ": vertex index " + v.written() + " does not fit in 32 bits";
        } else if (v.state != Index::Value || v.value == 0) {
            whileRead = faceAndLine() + ": corner " + std::to_string(k + 1) + " has no valid vertex index";
        } else if (!resolve(v.value, verticesBefore, vertex)) {
            whileRead = faceAndLine() + ": vertex index " + std::to_string(v.value) +
                        " reaches before the first vertex";
        } else if (vertex >= total_.vertices && beyondTheEnd.empty()) {
            beyondTheEnd = faceAndLine() + ": names vertex " + std::to_string(uint64_t(vertex) + 1) +
                           ", but the file has " + std::to_string(total_.vertices) + " vertices";
        }
        if (!whileRead.empty() || vt.state == Index::Absent) {
        } else if (vt.state == Index::TooBig) {
            whileRead =
                faceAndLine() + ": texture coordinate index " + vt.written() + " does not fit in 32 bits";
        } else if (vt.state == Index::Invalid || vt.value == 0) {
            whileRead = faceAndLine() + ": corner " + std::to_string(k + 1) +
                        " has no valid texture coordinate index";
        } else if (!resolve(vt.value, texcoordsBefore, texcoord)) {
            whileRead = faceAndLine() + ": texture coordinate index " + std::to_string(vt.value) +
                        " reaches before the first texture coordinate";
        } else if (texcoord >= total_.texcoords && beyondTheEnd.empty()) {
            beyondTheEnd = faceAndLine() + ": names texture coordinate " +
                           std::to_string(uint64_t(texcoord) + 1) + ", but the file has " +
                           std::to_string(total_.texcoords);
        }
        out_.cornerVertex[corner] = vertex;
        out_.cornerTexcoord[corner] = texcoord;
    }

    // OBJ indices count from 1; negative ones count back from the last
    // element read so far. False when one reaches before the first.
    static bool resolve(int64_t index, size_t before, uint32_t &out) {
        int64_t zeroBased = index > 0 ? index - 1 : int64_t(before) + index;
        if (zeroBased < 0) return false;
        out = uint32_t(zeroBased);
        return true;
    }

    ObjText &out_;
    const Counts &total_;
};

// Chunks of whole lines of about the same size, a few per thread so that the
// threads even out and the progress line moves.
std::vector<Chunk> chunksOf(const char *data, size_t size, unsigned threads, size_t minChunkBytes) {
    size_t count =
        std::max<size_t>(1, std::min<size_t>(size_t(threads) * 4, size / std::max<size_t>(1, minChunkBytes)));
    std::vector<Chunk> chunks;
    const char *end = data + size;
    const char *begin = data;
    for (size_t i = 1; i <= count && begin < end; ++i) {
        const char *stop = i == count ? end : data + size / count * i;
        if (stop < begin) stop = begin;
        if (stop < end) {
            const char *nl = static_cast<const char *>(std::memchr(stop, '\n', size_t(end - stop)));
            stop = nl ? nl + 1 : end;
        }
        chunks.push_back({begin, stop, {}, {}, 0, {}});
        begin = stop;
    }
    if (chunks.empty()) chunks.push_back({data, data, {}, {}, 0, {}});
    return chunks;
}

} // namespace

ObjText parseObjText(const char *data, size_t size, unsigned threads, size_t minChunkBytes) {
    ObjText out;
    if (size >= 2 && ((uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE) ||
                      (uint8_t(data[0]) == 0xFE && uint8_t(data[1]) == 0xFF))) {
        const bool little = uint8_t(data[0]) == 0xFF;
        out.error = std::string("the file is UTF-16 text (") + (little ? "little" : "big") +
                    "-endian), which the reader does not take; save it as UTF-8";
        return out;
    }
    if (size >= 3 && uint8_t(data[0]) == 0xEF && uint8_t(data[1]) == 0xBB && uint8_t(data[2]) == 0xBF) {
        data += 3;
        size -= 3;
    }
    if (threads == 0) threads = coreCount();
    std::vector<Chunk> chunks = chunksOf(data, size, threads, minChunkBytes);
    // Each pass reads every byte once; the calling thread shows the bytes of
    // both passes done.
    std::atomic<long> bytesDone{0};
    const std::thread::id self = std::this_thread::get_id();
    auto done = [&](const Chunk &chunk) {
        bytesDone += long(chunk.end - chunk.begin);
        if (std::this_thread::get_id() != self) return;
        if (Progress *progress = Progress::current()) progress->stepCoarse(bytesDone);
    };
    parallelFor(chunks.size(), threads, [&](size_t i) {
        chunks[i].counts = countChunk(chunks[i].begin, chunks[i].end);
        done(chunks[i]);
    });

    Counts total;
    for (Chunk &chunk : chunks) {
        Counts own = chunk.counts;
        chunk.counts = total;
        total.add(own);
    }
    if (total.corners > UINT32_MAX || total.faces >= UINT32_MAX) {
        out.error = "the file has more than 4294967295 face corners, more than the reader takes";
        return out;
    }
    out.positions.resize(total.vertices * 3);
    out.texcoords.resize(total.texcoords * 2);
    out.faceStart.resize(total.faces + 1);
    out.cornerVertex.resize(total.corners);
    out.cornerTexcoord.resize(total.corners);

    Filler filler(out, total);
    parallelFor(chunks.size(), threads, [&](size_t i) {
        filler.fill(chunks[i]);
        done(chunks[i]);
    });

    for (Chunk &chunk : chunks) {
        out.shortFaces += chunk.shortFaces;
        if (out.error.empty()) out.error = chunk.faults.whileRead;
        std::move(chunk.statements.begin(), chunk.statements.end(), std::back_inserter(out.statements));
    }
    for (const Chunk &chunk : chunks)
        if (out.error.empty()) out.error = chunk.faults.beyondTheEnd;
    return out;
}

} // namespace tavo
