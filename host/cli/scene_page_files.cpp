// The scene window's files: the model files a person may open from the
// folder of --root, read as --confine-files reads a model's files, and the
// files a person uploads, stored whole or not at all in the private folder
// the page's host keeps for them.
#include "cli/scene_page.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli.h"
#include "files/files.h"
#include "models/models.h"

namespace tavo::cli {

namespace {

using json = nlohmann::ordered_json;

// How deep and how wide the model list looks under the root.
constexpr int kMaxListDepth = 6;
constexpr size_t kMaxListEntries = 5000;
constexpr size_t kMaxNamePart = 255;

PageData failure(int status, const std::string &message) {
    return {status, "application/json", jsonLine(json{{"error", message}})};
}

std::string joined(const std::string &folder, const std::string &name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string realPathOf(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    std::string out(real);
    std::free(real);
    return out;
}

struct ModelWalk {
    std::string root;   // the root's real path
    size_t entries = 0; // entries looked at so far
    struct Found {
        std::string path; // relative to the root
        uint64_t bytes;
    };
    std::vector<Found> models;
};

// A folder reached through a link is walked only when it lies inside the
// root.
bool folderInsideRoot(const ModelWalk &walk, const std::string &path) {
    const std::string real = realPathOf(path);
    return !real.empty() && real.size() > walk.root.size() &&
           real.compare(0, walk.root.size(), walk.root) == 0 &&
           (walk.root == "/" || real[walk.root.size()] == '/');
}

// A model file is listed when the confined rule reads it from the root: a
// regular file, no link out of the root on its way.
void considerFile(ModelWalk &walk, const std::string &relative) {
    if (!isModelFile(relative)) return;
    std::string resolved, reason;
    if (!resolveModelPath(walk.root, "", relative, resolved, reason, ModelFileRule::Confined)) return;
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    walk.models.push_back({relative, uint64_t(st.st_size)});
}

// The entries of the folder root/relative, depth first; hidden names (a
// leading dot) are left out.
void walkFolder(ModelWalk &walk, const std::string &relative, int depth) {
    const std::string folder = relative.empty() ? walk.root : walk.root + "/" + relative;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (++walk.entries > kMaxListEntries) break;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = folder;
        path += '/';
        path += name;
        const std::string child = joined(relative, name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        const bool link = S_ISLNK(st.st_mode);
        if (link && ::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth + 1 < kMaxListDepth && walk.entries <= kMaxListEntries &&
                (!link || folderInsideRoot(walk, path)))
                walkFolder(walk, child, depth + 1);
        } else {
            considerFile(walk, child);
        }
    }
}

// Why an uploaded file's name is refused, or "" when it is taken: a relative
// name of at most one folder and a file, neither hidden, nor "..", each part
// at most 255 bytes, without a zero byte or a backslash.
std::string nameRefusal(const std::string &name) {
    if (name.empty()) return "the file has no name";
    if (name.find('\0') != std::string::npos) return "the name holds a zero byte";
    if (name.find('\\') != std::string::npos) return "the name holds a backslash";
    if (name[0] == '/') return "the name is an absolute path";
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (const std::string &part : parts) {
        if (part == "..") return "the name leads out of the folder (\"..\")";
        if (part.empty()) return "the name has an empty part";
        if (part[0] == '.') return "a part of the name starts with a dot";
        if (part.size() > kMaxNamePart) return "a part of the name is longer than 255 bytes";
    }
    if (parts.size() > 2) return "the name has more than one folder level";
    return std::string();
}

std::string mibText(size_t bytes) {
    if (bytes >= (size_t(1) << 30) && bytes % (size_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    return std::to_string(bytes >> 20) + " MiB";
}

// Why the file would take the uploads past a limit, or "" when it fits.
std::string limitRefusal(size_t bytes, size_t bytesSoFar, size_t filesSoFar, const UploadLimits &limits) {
    if (bytes > limits.maxFileBytes)
        return "the file is larger than " + mibText(limits.maxFileBytes) + ", the most one upload may be";
    if (filesSoFar >= limits.maxFiles)
        return std::to_string(limits.maxFiles) + " files are uploaded already, the most there may be";
    if (bytesSoFar > limits.maxTotalBytes || bytes > limits.maxTotalBytes - bytesSoFar)
        return "the uploads would take more than " + mibText(limits.maxTotalBytes) +
               " together, the most they may";
    return std::string();
}

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// The folder of the upload, made below folder when the name has one; never
// through a link.
int openUploadFolder(int top, const std::string &sub, std::string &error) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (sub.empty()) return ::fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (::mkdirat(top, sub.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "the folder \"" + sub + "\" cannot be made: " + std::strerror(errno);
        return -1;
    }
    const int fd = ::openat(top, sub.c_str(), flags);
    if (fd < 0) error = "\"" + sub + "\" is not a folder of the uploads";
    return fd;
}

bool writeAll(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes the bytes to a new hidden file of the folder, then renames it to
// the name: a name never holds a half-written file, and a link planted at
// the name is replaced, not followed. 0, or the system's error.
int storeFile(int folder, const std::string &name, const std::string &bytes) {
    static std::atomic<unsigned> serial{0};
    const std::string temporary =
        ".upload-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + ".part";
    Descriptor file(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) return errno;
    int failed = writeAll(file.fd, bytes) ? 0 : (errno ? errno : EIO);
    if (::close(file.fd) != 0 && !failed) failed = errno;
    file.fd = -1;
    if (!failed && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) failed = errno;
    if (failed) ::unlinkat(folder, temporary.c_str(), 0);
    return failed;
}

} // namespace

bool isModelFile(const std::string &name) {
    return tavo::isModelFile(name);
}

PageData modelList(const std::string &root) {
    ModelWalk walk;
    walk.root = realPathOf(root);
    struct stat st;
    if (walk.root.empty() || ::stat(walk.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return failure(404, "the folder models are opened from (" + root + ") cannot be read");
    walkFolder(walk, "", 0);
    std::sort(walk.models.begin(), walk.models.end(),
              [](const ModelWalk::Found &a, const ModelWalk::Found &b) { return a.path < b.path; });
    json models = json::array();
    for (const ModelWalk::Found &found : walk.models)
        models.push_back({{"path", found.path}, {"bytes", found.bytes}});
    return {200, "application/json", jsonLine(json{{"root", walk.root}, {"models", std::move(models)}})};
}

PageData storeUpload(const std::string &folder, const std::string &name, const std::string &bytes,
                     size_t bytesSoFar, size_t filesSoFar, const UploadLimits &limits) {
    const std::string badName = nameRefusal(name);
    if (!badName.empty()) return failure(422, badName);
    const std::string tooMuch = limitRefusal(bytes.size(), bytesSoFar, filesSoFar, limits);
    if (!tooMuch.empty()) return failure(413, tooMuch);
    const Descriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.fd < 0)
        return failure(500, "the uploads' folder cannot be opened: " + std::string(std::strerror(errno)));
    const size_t slash = name.find('/');
    const std::string sub = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string error;
    const Descriptor into(openUploadFolder(top.fd, sub, error));
    if (into.fd < 0) return failure(422, error);
    const int failed = storeFile(into.fd, base, bytes);
    if (failed == EISDIR || failed == ENOTEMPTY || failed == EEXIST)
        return failure(422, "\"" + name + "\" is a folder of the uploads");
    if (failed) return failure(500, "the file cannot be stored: " + std::string(std::strerror(failed)));
    const json reply = isModelFile(name) ? json{{"model", "upload/" + name}} : json{{"stored", name}};
    return {200, "application/json", jsonLine(reply)};
}

} // namespace tavo::cli
