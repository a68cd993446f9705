#include "base/base.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tavo {

namespace {

bool isRegularFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string resolved(const std::string &path) {
    char *full = ::realpath(path.c_str(), nullptr);
    if (!full) return path;
    std::string result(full);
    std::free(full);
    return result;
}

std::string runningExecutable() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

} // namespace

std::string codeFolder() {
    // The link map names the shared object that holds this function; the
    // program itself has an empty name there, and /proc names it instead.
    Dl_info info{};
    void *extra = nullptr;
    std::string file;
    if (::dladdr1(reinterpret_cast<void *>(&codeFolder), &info, &extra, RTLD_DL_LINKMAP) != 0 && extra) {
        const auto *map = static_cast<const link_map *>(extra);
        if (map->l_name && map->l_name[0]) file = resolved(map->l_name);
    }
    if (file.empty()) file = runningExecutable();
    const std::string folder = folderOf(file);
    return folder.empty() ? std::string(".") : folder;
}

std::vector<std::string> companionFolders() {
    const std::string here = codeFolder();
    // tavo-host sits in PREFIX/bin and the Python module in
    // PREFIX/lib/python3/dist-packages; the install is the one that holds
    // the code, and no other.
    const std::string pythonFolder = "/lib/python3/dist-packages";
    const bool python =
        here.size() > pythonFolder.size() &&
        here.compare(here.size() - pythonFolder.size(), pythonFolder.size(), pythonFolder) == 0;
    const std::string prefix = resolved(here + (python ? "/../../.." : "/.."));
    return {here, prefix + "/lib/plisk", prefix + "/libexec/plisk"};
}

std::string companionFile(const std::string &name) {
    const std::vector<std::string> folders = companionFolders();
    for (const std::string &folder : folders) {
        std::string path = folder;
        if (folder != "/") path += '/';
        path += name;
        if (isRegularFile(path)) return path;
    }
    return folders.front() + "/" + name;
}

} // namespace tavo
