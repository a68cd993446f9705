// The child's reply, little-endian:
//   "TVIM", u32 version (1), u8 kind: 0 a model, 1 a refusal (string)
//   model: u32 n, n strings (UV set names); u32 n, n materials; u32 n, n
//          embedded images; u32 n, n objects; u32 n, n warnings
//   material: string name, u32 n, n textures (string channel, u32 uvSet,
//             string name, i32 embedded)
//   image: string name, u32 n, n bytes
//   object: string name, u32 n, n parts
//   part: i32 material, u32 vertices, 3 f32 per vertex, u32 sets, per set
//         u8 present (then 2 f32 per vertex), u32 polygons, u32 size per
//         polygon, u32 corners, u32 vertex per corner
//   string: u32 length, bytes
// and nothing after the last warning.
#include "exchange/exchange.h"

#include <cmath>
#include <cstring>

namespace tavo {

namespace {

constexpr char kMagic[4] = {'T', 'V', 'I', 'M'};
constexpr uint32_t kVersion = 1;
// Both sides keep to this: the Writer cuts longer strings to it and the Reader refuses them.
constexpr size_t kMaxString = size_t(1) << 16;

class Writer {
  public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u32(uint32_t v) {
        // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            out_.push_back(uint8_t(v >> (8 * i)));
    }
    // Negative numbers travel as their two's complement bits: -1 is written as FF FF FF FF, and
    // Reader::i32 turns it back.
    void i32(int32_t v) { u32(uint32_t(v)); }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void count(size_t n) { u32(uint32_t(n)); }
    void string(const std::string &s) {
        // The length written is that of the cut string, so the reader stays in step: 70000 bytes
        // go out as a count of 65536 and the first 65536 bytes.
        const size_t n = s.size() < kMaxString ? s.size() : kMaxString;
        count(n);
        out_.insert(out_.end(), s.begin(), s.begin() + long(n));
    }
    void bytes(const std::vector<uint8_t> &b) {
        count(b.size());
        out_.insert(out_.end(), b.begin(), b.end());
    }
    // Writes no count. The caller has to write one from which the reader can work out how many
    // floats follow.
    void floats(const std::vector<float> &values) {
        for (float v : values)
            f32(v);
    }
    std::vector<uint8_t> &out() { return out_; }

  private:
    std::vector<uint8_t> out_;
};

// Reads the reply; the first fault stops it and is kept in reason.
class Reader {
  public:
    // Only points into the caller's bytes, which must outlive the Reader.
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    // An empty reason is what stands for success, so fail must be given a text that is not empty.
    bool ok() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }
    bool atEnd() const { return p_ == end_; }
    void fail(const std::string &why) {
        if (reason_.empty()) reason_ = why;
    }

    uint8_t u8() {
        // After a fault each read gives zero and moves nothing, so callers may read several fields
        // in a row and test ok afterwards.
        if (!need(1)) return 0;
        return *p_++;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    // A count of elements of at least elementBytes each: never more than
    // the bytes left can hold, so that no count makes a large allocation.
    size_t count(size_t elementBytes, const char *what) {
        uint32_t n = u32();
        if (!ok()) return 0;
        // Divides instead of multiplying, so a huge count cannot overflow the test. With 100 bytes
        // left and 8 bytes an element, 12 passes and 13 fails.
        if (elementBytes && n > size_t(end_ - p_) / elementBytes) {
            fail(std::string(what) + ": " + std::to_string(n) + " is more than the reply holds");
            return 0;
        }
        return n;
    }
    std::string string(const char *what) {
        size_t n = count(1, what);
        if (!ok()) return std::string();
        // count has already made sure that the bytes are there; this holds the string to the
        // length the Writer keeps to.
        if (n > kMaxString) {
            fail(std::string(what) + ": longer than " + std::to_string(kMaxString) + " bytes");
            return std::string();
        }
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        return s;
    }
    std::vector<uint8_t> bytes(const char *what) {
        size_t n = count(1, what);
        if (!ok()) return {};
        std::vector<uint8_t> b(p_, p_ + n);
        p_ += n;
        return b;
    }
    // n finite floats.
    std::vector<float> floats(size_t n, const char *what) {
        std::vector<float> values;
        // If n * 4 would overflow, the largest size_t is asked for instead, so need fails rather
        // than passing a small wrapped number. The memory is taken only after this test.
        if (!ok() || !need(n > size_t(-1) / 4 ? size_t(-1) : n * 4)) return values;
        values.resize(n);
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits =
                uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
            p_ += 4;
            std::memcpy(&values[i], &bits, 4);
            // Infinities and NaN are refused here, so positions and texture coordinates of a
            // decoded model are finite.
            if (!std::isfinite(values[i])) {
                fail(std::string(what) + ": a value that is not a finite number");
                return {};
            }
        }
        return values;
    }
    std::vector<uint32_t> u32s(size_t n) {
        std::vector<uint32_t> values;
        // The whole length is tested once before the resize, so the u32 calls in the loop cannot
        // run short.
        if (!ok() || !need(n > size_t(-1) / 4 ? size_t(-1) : n * 4)) return values;
        values.resize(n);
        for (size_t i = 0; i < n; ++i)
            values[i] = u32();
        return values;
    }
    bool magic() {
        if (!need(4) || std::memcmp(p_, kMagic, 4) != 0) {
            fail("it does not start as a reply");
            return false;
        }
        p_ += 4;
        return true;
    }

  private:
    // Every read goes through here, or through count, before it touches p_. The bytes left are
    // compared with n, so no pointer past the end is ever formed.
    bool need(size_t n) {
        if (!ok()) return false;
        if (size_t(end_ - p_) < n) {
            fail("it ends too early");
            return false;
        }
        return true;
    }

    const uint8_t *p_;
    const uint8_t *end_;
    std::string reason_;
};

void writePart(Writer &w, const ExchangePart &part) {
    w.i32(part.material);
    w.count(part.vertexCount());
    w.floats(part.positions);
    w.count(part.uvSets.size());
    for (const std::vector<float> &set : part.uvSets) {
        // A part without coordinates for a set still writes its flag, so the sets after it keep
        // their positions in the list.
        w.u8(set.empty() ? 0 : 1);
        if (!set.empty()) w.floats(set);
    }
    w.count(part.polySize.size());
    for (uint32_t n : part.polySize)
        w.u32(n);
    w.count(part.corners.size());
    for (uint32_t c : part.corners)
        w.u32(c);
}

// Checks the part against the model read so far, so the UV set names and materials must already be
// in place.
void readPart(Reader &r, const ExchangeModel &model, ExchangePart &part) {
    part.material = r.i32();
    // -1 is accepted besides the real indexes: with 2 materials, -1, 0 and 1 pass, while 2 and -2
    // fail.
    if (r.ok() &&
        (part.material < -1 || (part.material >= 0 && size_t(part.material) >= model.materials.size())))
        r.fail("a part names material " + std::to_string(part.material) + ", but there are " +
               std::to_string(model.materials.size()));
    // 12 bytes are three floats, the least that each vertex takes up in the reply.
    const size_t vertices = r.count(12, "vertices");
    part.positions = r.floats(vertices * 3, "positions");
    // One byte each, because a set that is not present consists of its flag alone.
    const size_t sets = r.count(1, "UV sets");
    if (r.ok() && sets > model.uvSetNames.size())
        r.fail("a part has " + std::to_string(sets) + " UV sets, but there are " +
               std::to_string(model.uvSetNames.size()) + " names");
    for (size_t s = 0; r.ok() && s < sets; ++s) {
        part.uvSets.emplace_back();
        if (r.u8()) part.uvSets.back() = r.floats(vertices * 2, "texture coordinates");
    }
    const size_t polygons = r.count(4, "polygons");
    part.polySize = r.u32s(polygons);
    // 64 bits wide so that the sum does not wrap: two polygons of 2^31 corners give 2^32 here,
    // where 32 bits would give 0.
    uint64_t total = 0;
    for (uint32_t n : part.polySize) {
        if (n < 3) {
            r.fail("a polygon of " + std::to_string(n) + " corners");
            break;
        }
        total += n;
    }
    const size_t corners = r.count(4, "corners");
    // The corners of all polygons stand in one list, cut up by the sizes: a triangle and a quad
    // need exactly 7. A mismatch would let a walk over the polygons leave the list.
    if (r.ok() && corners != total)
        r.fail("the polygons have " + std::to_string(total) + " corners, but " + std::to_string(corners) +
               " are given");
    part.corners = r.u32s(corners);
    for (uint32_t c : part.corners) {
        // With 8 vertices the corners may name 0 to 7, so later code can index the positions by
        // them.
        if (c >= vertices) {
            r.fail("a corner names vertex " + std::to_string(c) + ", but the part has " +
                   std::to_string(vertices));
            break;
        }
    }
}

// The materials with their textures. A texture's embedded image comes later
// in the reply: checkEmbeddedImages checks its number.
void readMaterials(Reader &r, ExchangeModel &m) {
    // The smallest material is 8 bytes, an empty name's length and a texture count. The smallest
    // texture below is 16: two empty strings and two numbers.
    const size_t materials = r.count(8, "materials");
    for (size_t i = 0; r.ok() && i < materials; ++i) {
        ExchangeMaterial material;
        material.name = r.string("material name");
        const size_t textures = r.count(16, "textures");
        for (size_t t = 0; r.ok() && t < textures; ++t) {
            ExchangeTexture texture;
            texture.channel = r.string("channel");
            texture.uvSet = r.u32();
            // A reply without UV set names can hold no textures, since even set 0 is then out of
            // range.
            if (r.ok() && texture.uvSet >= m.uvSetNames.size())
                r.fail("a texture reads UV set " + std::to_string(texture.uvSet) + ", but there are " +
                       std::to_string(m.uvSetNames.size()));
            texture.name = r.string("texture name");
            texture.embedded = r.i32();
            material.textures.push_back(std::move(texture));
        }
        // After a fault a half-read material may still be added here; decodeExchangeReply throws
        // the whole model away in that case.
        m.materials.push_back(std::move(material));
    }
}

void checkEmbeddedImages(Reader &r, const ExchangeModel &m) {
    for (const ExchangeMaterial &material : m.materials)
        for (const ExchangeTexture &t : material.textures)
            if (r.ok() && (t.embedded < -1 || (t.embedded >= 0 && size_t(t.embedded) >= m.embedded.size())))
                r.fail("a texture names embedded image " + std::to_string(t.embedded) + ", but there are " +
                       std::to_string(m.embedded.size()));
}

// A model: its UV set names, materials, embedded images, objects and
// warnings, in that order.
void readModel(Reader &r, ExchangeModel &m) {
    const size_t sets = r.count(4, "UV set names");
    for (size_t i = 0; r.ok() && i < sets; ++i)
        m.uvSetNames.push_back(r.string("UV set name"));
    // Needs the UV set names read above, and must itself come before the objects, whose parts are
    // checked against the materials.
    readMaterials(r, m);
    const size_t images = r.count(8, "embedded images");
    for (size_t i = 0; r.ok() && i < images; ++i) {
        ExchangeImage image;
        image.name = r.string("image name");
        image.bytes = r.bytes("image bytes");
        m.embedded.push_back(std::move(image));
    }
    // Only now is the number of images known. As with materials, -1 passes and any other number
    // must be an index into the list.
    checkEmbeddedImages(r, m);
    const size_t objects = r.count(8, "objects");
    for (size_t i = 0; r.ok() && i < objects; ++i) {
        ExchangeObject object;
        object.name = r.string("object name");
        // 20 bytes are the five 32-bit fields of an empty part: the material and the counts of
        // vertices, UV sets, polygons and corners.
        const size_t parts = r.count(20, "parts");
        for (size_t p = 0; r.ok() && p < parts; ++p) {
            object.parts.emplace_back();
            readPart(r, m, object.parts.back());
        }
        m.objects.push_back(std::move(object));
    }
    const size_t warnings = r.count(4, "warnings");
    for (size_t i = 0; r.ok() && i < warnings; ++i)
        m.warnings.push_back(r.string("warning"));
}

} // namespace

// A refusal that is not empty decides the kind, and the model is then not written at all. The
// order of the fields must match readModel and readPart; a change to either side needs the other
// and a new kVersion.
std::vector<uint8_t> encodeExchangeReply(const ExchangeReply &reply) {
    Writer w;
    for (char c : kMagic)
        w.u8(uint8_t(c));
    w.u32(kVersion);
    if (!reply.refusal.empty()) {
        w.u8(1);
        w.string(reply.refusal);
        return std::move(w.out());
    }
    w.u8(0);
    const ExchangeModel &m = reply.model;
    w.count(m.uvSetNames.size());
    for (const std::string &name : m.uvSetNames)
        w.string(name);
    w.count(m.materials.size());
    for (const ExchangeMaterial &material : m.materials) {
        w.string(material.name);
        w.count(material.textures.size());
        for (const ExchangeTexture &t : material.textures) {
            w.string(t.channel);
            w.u32(t.uvSet);
            w.string(t.name);
            w.i32(t.embedded);
        }
    }
    w.count(m.embedded.size());
    for (const ExchangeImage &image : m.embedded) {
        w.string(image.name);
        w.bytes(image.bytes);
    }
    w.count(m.objects.size());
    for (const ExchangeObject &object : m.objects) {
        w.string(object.name);
        w.count(object.parts.size());
        for (const ExchangePart &part : object.parts)
            writePart(w, part);
    }
    w.count(m.warnings.size());
    for (const std::string &warning : m.warnings)
        w.string(warning);
    // out gives a reference, so std::move is what keeps a large reply from being copied.
    return std::move(w.out());
}

// Overwrites reply in any case. On true it holds a checked model or a refusal; on false it is
// empty and reason tells the first fault.
bool decodeExchangeReply(const uint8_t *data, size_t size, ExchangeReply &reply, std::string &reason) {
    reply = ExchangeReply();
    Reader r(data, size);
    if (r.magic()) {
        uint32_t version = r.u32();
        if (r.ok() && version != kVersion)
            r.fail("version " + std::to_string(version) + ", but version " + std::to_string(kVersion) +
                   " is read");
    }
    // Read even after a fault, when it gives 0. Each branch therefore tests ok again, so that this
    // 0 is not taken for a model.
    const uint8_t kind = r.u8();
    if (r.ok() && kind == 1) {
        reply.refusal = r.string("refusal");
        // modelOfReply tells a refusal by its text, so an empty one would pass for a model with
        // nothing in it.
        if (r.ok() && reply.refusal.empty()) r.fail("an empty refusal");
    } else if (r.ok() && kind != 0) {
        r.fail("unknown kind " + std::to_string(kind));
    } else if (r.ok()) {
        readModel(r, reply.model);
    }
    // Left-over bytes mean that the two sides disagree about the layout, even if each field looked
    // right.
    if (r.ok() && !r.atEnd()) r.fail("bytes after its end");
    if (!r.ok()) {
        reason = r.reason();
        reply = ExchangeReply();
        return false;
    }
    return true;
}

// Takes the extension without its dot: "FBX" passes, ".fbx" does not. Only A to Z are lowered, so
// the locale plays no part.
bool isExchangeExtension(const std::string &extension) {
    std::string ext = extension;
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == "fbx" || ext == "dae" || ext == "ply" || ext == "3ds";
}

} // namespace tavo
