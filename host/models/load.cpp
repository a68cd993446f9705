// loadScene: a scene file by its kind, JSON or a model file.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/base.h"
#include "files/files.h"
#include "models/models.h"

namespace tavo {

Scene loadScene(const std::string &path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw HostError(path + ": cannot read the scene: it is a folder");
    beginStage("read");
    if (extensionOf(path) == "json") {
        // The shared reader refuses pipes and devices (a named pipe would
        // block, /dev/zero would never end) and caps the size before reading.
        std::vector<uint8_t> bytes;
        std::string reason;
        if (!readModelBytes(path, kMaxModelFileBytes, bytes, reason))
            throw HostError(path + ": cannot read the scene: " + reason);
        std::string folder = folderOf(path);
        beginStage("build the scene");
        return parseSceneJson(std::string(bytes.begin(), bytes.end()), path,
                              folder.empty() || folder == "/" ? folder : folder + "/");
    }
    if (isModelFile(path)) {
        Scene scene;
        readModelFile(path, scene);
        return scene;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw HostError(path + ": cannot read the scene: " + std::strerror(errno));
    throw HostError(path + ": not a scene file: expected .json, .obj, .gltf, .glb, .fbx, .dae, .ply or .3ds");
}

} // namespace tavo
