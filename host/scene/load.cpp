// loadScene: a scene file by its kind, JSON or a model file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host.h"
#include "scene/models.h"

namespace tavo {

static bool hasJsonExtension(const std::string &path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "json";
}

static std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

Scene loadScene(const std::string &path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw HostError(path + ": cannot read the scene: it is a folder");
    std::ifstream file(path, std::ios::binary);
    if (!file) throw HostError(path + ": cannot read the scene: " + std::strerror(errno));
    if (hasJsonExtension(path)) {
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) throw HostError(path + ": cannot read the scene: " + std::strerror(errno));
        return parseSceneJson(text, path, folderOf(path));
    }
    if (isModelFile(path)) {
        file.close();
        Scene scene;
        std::vector<int> objects = readModelFile(path, scene);
        if (scene.selection.empty() && !objects.empty()) scene.selection.push_back(objects.front());
        return scene;
    }
    throw HostError(path + ": not a scene file: expected .json, .obj, .gltf or .glb");
}

} // namespace tavo
