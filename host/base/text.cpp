// Small text and path helpers shared by every room.
#include "base/base.h"

#include <algorithm>
#include <cstdint>

namespace tavo {

// Changes only ASCII letters, whatever the locale, so the bytes of UTF-8 sequences stay intact.
std::string lowerCase(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

namespace {

// The length of the UTF-8 sequence at text[i] (shortest form, no surrogates,
// at most U+10FFFF), or 0 when the bytes there are not one.
size_t utf8Length(const std::string &text, size_t i, uint32_t &codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Length 0 covers continuation bytes and 0xf8 upwards, but also ASCII, which callers must
    // therefore handle before calling.
    size_t length = lead >= 0xf8 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // Keeps the lead byte's payload bits: for length 3 the mask is 0x0f, so 0xe2 gives 2.
    codePoint = lead & (0x3f >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects longer forms than needed: c0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

// Makes text fit for one line of display. A backslash passes unchanged, so the result is not meant
// to be decoded back.
std::string escaped(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // Characters pass as they are; the C1 controls (U+0080 to
            // U+009F, which terminals obey as ESC sequences) and bytes
            // that are no UTF-8 are shown byte by byte.
            uint32_t codePoint = 0;
            const size_t length = utf8Length(text, i, codePoint);
            // U+009B, stored as c2 9b, comes out as \xc2\x9b, and a stray ff as \xff.
            if (length == 0 || codePoint < 0xa0) {
                for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                    escape(static_cast<unsigned char>(text[i + k]));
            } else {
                out.append(text, i, length);
            }
            // The loop's own ++i steps over the last byte; an invalid byte counts as one, so
            // decoding resumes right after it.
            i += std::max<size_t>(length, 1) - 1;
            continue;
        }
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            escape(byte);
        }
    }
    return out;
}

// Both slashes separate here, whereas folderOf splits at '/' alone. A path that ends in a
// separator gives an empty name.
std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string &path) {
    std::string base = baseName(path);
    // Looking in the base name keeps a folder's dot out of it: "a.b/c" has no extension, while
    // ".png" gives "png".
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? std::string() : lowerCase(base.substr(dot + 1));
}

// "a/b" gives "a", "/a" gives "/", and a bare name gives "", which callers must tell apart from a
// folder.
std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The last separator replaces the final comma: a, b and c with " or " give "a", "b" or "c". An
// empty list gives "".
std::string quotedList(const std::vector<std::string> &names, const char *lastSeparator) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) list += i + 1 == names.size() ? lastSeparator : ", ";
        list += "\"" + names[i] + "\"";
    }
    return list;
}

std::string counted(long long count, const char *unit) {
    std::string text = std::to_string(count);
    text += ' ';
    text += unit;
    // Every count but 1 takes the plural, 0 included; the unit must be a word that needs just an
    // s.
    if (count != 1) text += 's';
    return text;
}

namespace {

// Does not check cp: callers must pass no surrogate and nothing above U+10FFFF. U+20AC takes the
// three-byte branch and becomes e2 82 ac.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Windows-1252's bytes 0x80 to 0x9F; 0 where the code page has no character
// (those bytes are kept as the C1 controls of the same value).
const uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

bool isUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        // ASCII is settled here because utf8Length returns 0 for it.
        const size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8Length(text, i, codePoint);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Decides for the text as a whole: valid UTF-8 is returned as it is, and one invalid byte makes
// every byte be read as Windows-1252.
std::string windowsNameAsUtf8(const std::string &text) {
    if (isUtf8(text)) return text;
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        uint32_t cp = c;
        // Byte 0x80 becomes U+20AC through the table; 0xe9 lies above it and is already its own
        // code point, U+00E9.
        if (c >= 0x80 && c < 0xA0 && kWindows1252High[c - 0x80]) cp = kWindows1252High[c - 0x80];
        appendUtf8(out, cp);
    }
    return out;
}

// Goes by the byte order mark alone: text without one is left as it is and returns true, with no
// check that it is UTF-8. On false, reason is set and text is unchanged.
bool textAsUtf8(std::string &text, std::string &reason) {
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        text.erase(0, 3);
        return true;
    }
    if (text.size() < 2) return true;
    const bool little = byte(0) == 0xFF && byte(1) == 0xFE;
    const bool big = byte(0) == 0xFE && byte(1) == 0xFF;
    if (!little && !big) return true;
    const char *order = little ? "little-endian" : "big-endian";
    if (text.size() % 2 != 0) {
        reason = std::string("its UTF-16 text (") + order + ") ends in the middle of a character";
        return false;
    }
    std::string out;
    out.reserve(text.size());
    const auto unit = [&](size_t i) {
        return little ? uint32_t(byte(i)) | uint32_t(byte(i + 1)) << 8 : uint32_t(byte(i)) << 8 | byte(i + 1);
    };
    // Starts behind the two-byte mark; the even size checked above means unit never reads past the
    // end.
    for (size_t i = 2; i < text.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < text.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair d83d de00 gives 0x10000 + 0xf400 + 0x200, which is U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is at least 0x10000 by now, so a value still in this range had no partner.
        // The byte reported counts from the start of the text, mark included.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            reason = std::string("its UTF-16 text (") + order + ") holds a lone surrogate at byte " +
                     std::to_string(i);
            return false;
        }
        appendUtf8(out, cp);
    }
    // Swapped in only after the last unit has been converted, so a failure midway leaves the
    // caller's text whole.
    text.swap(out);
    return true;
}

} // namespace tavo
