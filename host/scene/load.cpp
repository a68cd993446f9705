// loadScene: a scene file by its kind, JSON or a model file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host.h"
#include "scene/model_paths.h"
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
    if (hasJsonExtension(path)) {
        // The shared reader refuses pipes and devices (a named pipe would
        // block, /dev/zero would never end) and caps the size before reading.
        std::vector<uint8_t> bytes;
        std::string reason;
        if (!readModelBytes(path, kMaxModelFileBytes, bytes, reason))
            throw HostError(path + ": cannot read the scene: " + reason);
        return parseSceneJson(std::string(bytes.begin(), bytes.end()), path, folderOf(path));
    }
    if (isModelFile(path)) {
        Scene scene;
        std::vector<int> objects = readModelFile(path, scene);
        if (scene.selection.empty() && !objects.empty()) scene.selection.push_back(objects.front());
        return scene;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw HostError(path + ": cannot read the scene: " + std::strerror(errno));
    throw HostError(path + ": not a scene file: expected .json, .obj, .gltf or .glb");
}

} // namespace tavo
