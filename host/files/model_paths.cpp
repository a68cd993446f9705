#include "files/files.h"

#include "base/base.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {

namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // '-' and '_' stand for '+' and '/' in the URL-safe alphabet.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Whether s starts (ends) with the lower-case text, ASCII case aside.
bool startsWithNoCase(const std::string &s, const char *prefix) {
    return lowerCase(s.substr(0, std::strlen(prefix))) == prefix;
}

bool endsWithNoCase(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && lowerCase(s.substr(s.size() - n)) == suffix;
}

// The real path of an existing file or folder, or "" with errno set.
std::string realPath(const std::string &path) {
    char *p = ::realpath(path.c_str(), nullptr);
    if (!p) return std::string();
    std::string out(p);
    std::free(p);
    return out;
}

bool isInside(const std::string &root, const std::string &path) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Appends the components of a '/'-separated relative path, dropping empty
// ones and "."; false when one is "..".
bool appendComponents(const std::string &path, std::vector<std::string> &parts) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

ModelFileRule currentRule = ModelFileRule::Open;

std::string slashes(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

// A drive letter ("C:/...") names a file of another system.
bool hasDriveLetter(const std::string &path) {
    return path.size() >= 2 && isAsciiAlpha(path[0]) && path[1] == ':';
}

std::string joined(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Refuses names that are no file name at all, under either rule.
bool plausibleName(const std::string &path, std::string &reason) {
    if (path.empty()) {
        reason = "is refused: the name is empty";
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        reason = "is refused: it holds a zero byte";
        return false;
    }
    return true;
}

enum class FileState { Regular, Missing, Unreadable };

// What stands at path, links followed; the reason unless it is a regular file.
FileState fileState(const std::string &path, std::string &reason) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        reason = std::string("cannot be read: ") + std::strerror(error);
        return error == ENOENT || error == ENOTDIR ? FileState::Missing : FileState::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "cannot be read: it is not a regular file";
        return FileState::Unreadable;
    }
    return FileState::Regular;
}

// A name as Windows compares names: as UTF-8 (see windowsNameAsUtf8), the
// letters of ASCII and of Latin-1 (U+00C0 to U+00DE) in lower case.
std::string windowsFolded(const std::string &name) {
    std::string out = lowerCase(windowsNameAsUtf8(name));
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i + 1]);
        if (static_cast<unsigned char>(out[i]) == 0xC3 && c >= 0x80 && c <= 0x9E && c != 0x97) {
            out[i + 1] = char(c + 0x20);
            ++i;
        }
    }
    return out;
}

// The entry of folder that a Windows tool meant by name: the same letters in
// another case (Windows' file systems ignore case), or the name's
// Windows-1252 bytes as the UTF-8 that the file was unpacked under. The first
// in byte order when several match; "" when none does.
std::string entryLike(const std::string &folder, const std::string &name) {
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::string();
    const std::string wanted = windowsFolded(name);
    std::string best;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string found = entry->d_name;
        if (found == "." || found == "..") continue;
        if (windowsFolded(found) == wanted && (best.empty() || found < best)) best = found;
    }
    ::closedir(dir);
    return best;
}

// A path that does not exist as written, found component by component with
// entryLike where a component is missing; "" when some component cannot be
// found either way.
std::string pathLike(const std::string &path) {
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    size_t start = out.size();
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const std::string here = joined(out, part);
        struct stat st;
        if (part != "." && part != ".." && ::lstat(here.c_str(), &st) != 0) {
            part = entryLike(out, part);
            if (part.empty()) return std::string();
        }
        out = joined(out, part);
    }
    return out;
}

// A path with one leading '/' (not "//", a server's share): Windows
// exporters write a path relative to the drive so, and mean the drive the
// model is on, which is read as the model's folder.
bool driveRelative(const std::string &path) {
    return path.size() > 1 && path[0] == '/' && path[1] != '/';
}

// The regular file at the relative path from folder, as written or as a
// Windows tool meant it (pathLike).
bool findBelow(const std::string &folder, const std::string &path, std::string &resolved) {
    const std::string candidate = joined(folder, path);
    std::string ignored;
    FileState state = fileState(candidate, ignored);
    std::string found = candidate;
    if (state == FileState::Missing) {
        found = pathLike(candidate);
        if (found.empty()) return false;
        state = fileState(found, ignored);
    }
    if (state != FileState::Regular) return false;
    resolved = found;
    return true;
}

// The file where the name leads from its folder; then, when nothing stands
// there, the file of its base name in the model's folder and in "textures"
// in it.
bool resolveOpen(const std::string &modelDir, const std::string &relDir, const std::string &path,
                 std::string &resolved, std::string &reason) {
    if (path.find("://") != std::string::npos) {
        reason = "is refused: it is a URI, not a file";
        return false;
    }
    const std::string folder = slashes(relDir);
    std::string named; // "" for a path of another system
    if (path[0] == '/')
        named = path;
    else if (!hasDriveLetter(path) && !hasDriveLetter(folder))
        named = joined(!folder.empty() && folder[0] == '/' ? folder : joined(modelDir, folder), path);
    reason = "cannot be read: it is a path of another system";
    if (!named.empty()) {
        switch (fileState(named, reason)) {
        case FileState::Regular:
            resolved = named;
            return true;
        case FileState::Unreadable:
            return false; // something stands there: it is not looked past
        case FileState::Missing:
            break;
        }
        const std::string like = pathLike(named);
        std::string ignored;
        if (!like.empty() && fileState(like, ignored) == FileState::Regular) {
            resolved = like;
            return true;
        }
        if (driveRelative(path) && findBelow(modelDir, path.substr(1), resolved)) return true;
    }
    const std::string base = baseName(path);
    if (base.empty() || base == "." || base == "..") return false;
    for (const std::string &candidate :
         {joined(modelDir, base), joined(joined(modelDir, "textures"), base)}) {
        if (candidate == named) continue;
        std::string ignored;
        std::string found = candidate;
        FileState state = fileState(found, ignored);
        if (state == FileState::Missing) {
            found = pathLike(candidate);
            if (!found.empty()) state = fileState(found, ignored);
        }
        if (!found.empty() && state == FileState::Regular) {
            resolved = found;
            return true;
        }
    }
    reason += "; no '" + base + "' is in the model's folder or in its textures folder either";
    return false;
}

bool resolveConfined(const std::string &modelDir, const std::string &relDir, const std::string &path,
                     std::string &resolved, std::string &reason);

// Under the confined rule, a path relative to the drive (driveRelative) is
// read from the model's folder under the same rule: refused when it leaves
// the folder there, and refused as the absolute path it is when nothing
// stands there.
bool resolveConfinedFromTop(const std::string &modelDir, const std::string &path, std::string &resolved,
                            std::string &reason) {
    std::string there;
    if (driveRelative(path)) {
        if (resolveConfined(modelDir, "", path.substr(1), resolved, there)) return true;
        if (there.rfind("is refused", 0) == 0) {
            reason = there;
            return false;
        }
    }
    reason = "is refused: it is an absolute path";
    return false;
}

bool resolveConfined(const std::string &modelDir, const std::string &relDir, const std::string &path,
                     std::string &resolved, std::string &reason) {
    // A drive letter ("C:/...") is as absolute as a leading '/'.
    if (path[0] == '/' || hasDriveLetter(path))
        return resolveConfinedFromTop(modelDir, path, resolved, reason);
    if (path.find("://") != std::string::npos) {
        reason = "is refused: it is a URI, not a file in the model's folder";
        return false;
    }
    std::vector<std::string> parts;
    if (!appendComponents(relDir, parts) || !appendComponents(path, parts)) {
        reason = "is refused: it leaves the model's folder";
        return false;
    }
    if (parts.empty()) {
        reason = "is refused: it names the model's folder itself";
        return false;
    }
    std::string candidate = modelDir;
    for (const std::string &part : parts) {
        if (candidate.empty() || candidate.back() != '/') candidate += '/';
        candidate += part;
    }

    std::string root = realPath(modelDir);
    if (root.empty()) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::string real = realPath(candidate);
    if (real.empty() && errno == ENOENT) {
        const std::string like = pathLike(candidate);
        if (!like.empty()) {
            real = realPath(like);
            if (!real.empty()) candidate = like;
        } else {
            errno = ENOENT;
        }
    }
    if (real.empty()) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!isInside(root, real)) {
        reason = "is refused: it leaves the model's folder through a link";
        return false;
    }
    if (fileState(real, reason) != FileState::Regular) return false;
    resolved = candidate;
    return true;
}

} // namespace

void setModelFileRule(ModelFileRule rule) {
    currentRule = rule;
}

ModelFileRule modelFileRule() {
    return currentRule;
}

std::string modelFolder(const std::string &modelPath) {
    std::string folder = folderOf(modelPath);
    return folder.empty() ? std::string(".") : folder;
}

bool resolveModelPath(const std::string &modelDir, const std::string &relDir, const std::string &name,
                      std::string &resolved, std::string &reason, ModelFileRule rule) {
    const std::string path = slashes(name);
    if (!plausibleName(path, reason)) return false;
    return rule == ModelFileRule::Open ? resolveOpen(modelDir, relDir, path, resolved, reason)
                                       : resolveConfined(modelDir, relDir, path, resolved, reason);
}

bool hasUriScheme(const std::string &uri) {
    if (uri.empty() || !isAsciiAlpha(uri[0])) return false;
    for (size_t i = 1; i < uri.size(); ++i) {
        char c = uri[i];
        if (c == ':') return true;
        if (!(isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    return false;
}

bool isDataUri(const std::string &uri) {
    return startsWithNoCase(uri, "data:");
}

bool percentDecode(const std::string &in, std::string &out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        char c = char(hi * 16 + lo);
        if (c == '\0') return false;
        out += c;
        i += 2;
    }
    return true;
}

bool decodeDataUri(const std::string &uri, size_t maxBytes, std::vector<uint8_t> &bytes,
                   std::string &mediaType, std::string &reason) {
    bytes.clear();
    mediaType.clear();
    if (!isDataUri(uri)) {
        reason = "is not a data: URI";
        return false;
    }
    size_t comma = uri.find(',', 5);
    if (comma == std::string::npos) {
        reason = "is a malformed data: URI (no ',')";
        return false;
    }
    std::string meta = uri.substr(5, comma - 5);
    bool base64 = endsWithNoCase(meta, ";base64");
    if (base64) meta.resize(meta.size() - 7);
    mediaType = meta.substr(0, meta.find(';'));

    std::string payload;
    // The payload is percent-encoded text; a zero byte is fine in data.
    payload.reserve(uri.size() - comma);
    for (size_t i = comma + 1; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hexValue(uri[i + 1]) >= 0 && hexValue(uri[i + 2]) >= 0) {
            payload += char(hexValue(uri[i + 1]) * 16 + hexValue(uri[i + 2]));
            i += 2;
        } else if (uri[i] == '%') {
            reason = "is a malformed data: URI (bad '%' escape)";
            return false;
        } else {
            payload += uri[i];
        }
    }

    if (!base64) {
        if (payload.size() > maxBytes) {
            reason = "holds more data than the reader takes";
            return false;
        }
        bytes.assign(payload.begin(), payload.end());
        return true;
    }
    if (payload.size() / 4 * 3 > maxBytes + 3) {
        reason = "holds more data than the reader takes";
        return false;
    }
    bytes.reserve(payload.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (unsigned char c : payload) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = base64Value(c);
        if (v < 0 || padding) {
            reason = "is a malformed data: URI (bad base64)";
            return false;
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(uint8_t((acc >> bits) & 0xff));
        }
    }
    if (bits >= 6) {
        reason = "is a malformed data: URI (truncated base64)";
        return false;
    }
    if (bytes.size() > maxBytes) {
        reason = "holds more data than the reader takes";
        return false;
    }
    return true;
}

bool resolveModelUri(const std::string &modelDir, const std::string &uri, std::string &resolved,
                     std::string &reason, ModelFileRule rule) {
    if (hasUriScheme(uri)) {
        reason = "is refused: only data: URIs are read, not other URIs";
        return false;
    }
    std::string path;
    if (!percentDecode(uri, path)) {
        reason = "is refused: it is not a well-formed URI (bad '%' escape)";
        return false;
    }
    return resolveModelPath(modelDir, "", path, resolved, reason, rule);
}

namespace {
size_t fileCap = SIZE_MAX;

// Opens a regular file of at most maxBytes (and of at most the cap that
// setMaxFileBytes set) for reading; -1 with reason (the system's message, or
// the size) otherwise.
int openModelFile(const std::string &path, size_t maxBytes, size_t &size, std::string &reason) {
    const bool capped = fileCap < maxBytes;
    maxBytes = std::min(maxBytes, fileCap);
    // Non-blocking, so that a FIFO cannot stall the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return -1;
    }
    if (uint64_t(st.st_size) > maxBytes) {
        reason = "larger than " + std::to_string(maxBytes >> 20) + " MiB, the most the reader takes" +
                 (capped ? std::string(" (--max-file-mib)") : std::string());
        ::close(fd);
        return -1;
    }
    size = size_t(st.st_size);
    return fd;
}

} // namespace

void setMaxFileBytes(size_t bytes) {
    fileCap = bytes;
}

size_t maxFileBytes(size_t limit) {
    return std::min(limit, fileCap);
}

bool readModelBytes(const std::string &path, size_t maxBytes, std::vector<uint8_t> &out,
                    std::string &reason) {
    out.clear();
    size_t size = 0;
    int fd = openModelFile(path, maxBytes, size, reason);
    if (fd < 0) return false;
    out.resize(size);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

// Taking back a big mapping page by page is the kernel's work on the calling
// thread alone; the pages are let go first in pieces on every core (each
// piece under the mapping's shared lock), so that the unmapping finds nothing
// left to do.
MappedModelFile::~MappedModelFile() {
    if (!data_) return;
    char *const start = const_cast<char *>(data_);
    constexpr size_t kPiece = size_t(8) << 20;
    if (size_ >= 2 * kPiece) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        parallelPieces(size_, kPiece, [&](size_t begin, size_t end) {
            // begin is a multiple of the page size; the last piece's end is
            // taken up to a whole page.
            ::madvise(start + begin, (end - begin + page - 1) / page * page, MADV_DONTNEED);
        });
    }
    ::munmap(start, size_);
}

bool MappedModelFile::open(const std::string &path, size_t maxBytes, std::string &reason) {
    size_t size = 0;
    int fd = openModelFile(path, maxBytes, size, reason);
    if (fd < 0) return false;
    if (size > 0) {
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        ::madvise(map, size, MADV_WILLNEED);
        data_ = static_cast<const char *>(map);
        size_ = size;
    }
    ::close(fd);
    return true;
}

namespace {
std::mutex keptWarningsLock;
std::vector<std::string> *keptWarnings = nullptr;
bool printingWarnings = true;
} // namespace

void printModelWarnings(bool print) {
    std::lock_guard<std::mutex> hold(keptWarningsLock);
    printingWarnings = print;
}

void modelWarning(const std::string &file, const std::string &what) {
    std::lock_guard<std::mutex> hold(keptWarningsLock);
    if (printingWarnings) {
        std::fprintf(stderr, "warning: %s: %s\n", escaped(file).c_str(), escaped(what).c_str());
        std::fflush(stderr);
    }
    if (keptWarnings) keptWarnings->push_back(file + ": " + what);
}

void keepModelWarnings(std::vector<std::string> *list) {
    std::lock_guard<std::mutex> hold(keptWarningsLock);
    keptWarnings = list;
}

} // namespace tavo
