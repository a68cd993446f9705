// Small text and path helpers shared by every room.
#include "base/base.h"

#include <algorithm>
#include <cstdint>

namespace tavo {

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
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    codePoint = lead & (0x3f >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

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
            if (length == 0 || codePoint < 0xa0) {
                for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                    escape(static_cast<unsigned char>(text[i + k]));
            } else {
                out.append(text, i, length);
            }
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

std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string &path) {
    std::string base = baseName(path);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? std::string() : lowerCase(base.substr(dot + 1));
}

std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string quotedList(const std::vector<std::string> &names, const char *lastSeparator) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) list += i + 1 == names.size() ? lastSeparator : ", ";
        list += "\"" + names[i] + "\"";
    }
    return list;
}

} // namespace tavo
