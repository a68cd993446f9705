// The redirect file that --open starts the browser on.
#include "toolkit/web_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

namespace tavo::toolkit {

namespace {

// A folder that only this user can enter: the runtime folder as the
// desktop's session makes it.
bool privateFolder(const char *path) {
    struct stat info {};
    return path && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// The folder for the file, made when the runtime folder will not do; "" when
// none can be had.
std::string folderFor(RedirectFile &file) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (privateFolder(runtime)) return runtime;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tavo-host-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return ""; // made with mode 0700
    file.folder = name.data();
    return file.folder;
}

// The path as a file: URL, every byte but the unreserved ones and '/'
// escaped.
std::string fileUrl(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string openThroughRedirectFile(const std::string &address, RedirectFile &file) {
    const std::string folder = folderFor(file);
    if (folder.empty())
        return std::string("no private folder for the page's redirect file: ") + std::strerror(errno);
    file.path = folder + "/tavo-host-" + std::to_string(getpid()) + "-open.html";
    ::unlink(file.path.c_str()); // one left by an earlier process of this number
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string why = file.path + ": " + std::strerror(errno);
        file.path.clear();
        return "cannot write the page's redirect file " + why;
    }
    // The address holds only digits, letters and ":/.?=", none of which HTML
    // would read as markup.
    const std::string page = "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" +
                             address +
                             "\">\n<title>tavo-host</title></head>\n"
                             "<body><p><a href=\"" +
                             address + "\">Open the panel of tavo-host</a></p></body></html>\n";
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, page);
    ::close(fd);
    if (!written) return "cannot write the page's redirect file " + file.path;

    const std::string url = fileUrl(file.path);
    const char *argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int failed =
        posix_spawnp(&child, "xdg-open", &quiet, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (failed) return "no desktop browser could be started (xdg-open); open the address above";
    return "";
}

void removeRedirectFile(RedirectFile &file) {
    if (!file.path.empty()) ::unlink(file.path.c_str());
    if (!file.folder.empty()) ::rmdir(file.folder.c_str());
    file = RedirectFile{};
}

} // namespace tavo::toolkit
