// glTF and GLB: an input that starts with "glTF" is a GLB file; any other is
// a .gltf file, and what follows its first zero byte is the buffer "b.bin"
// that it may name. "a.png" exists beside them. The reader gives a scene
// whose every index is inside its arrays, or refuses with a message that
// names the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/base.h"
#include "fuzz_support.h"
#include "models/models.h"
#include "scene/scene.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    plisk_fuzz::writeScratchPng("a.png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path;
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) {
        path = plisk_fuzz::writeScratchFile("m.glb", std::string(reinterpret_cast<const char *>(data), size));
    } else {
        auto [gltf, buffer] = plisk_fuzz::splitAtZero(data, size);
        plisk_fuzz::writeScratchFile("b.bin", buffer);
        path = plisk_fuzz::writeScratchFile("m.gltf", gltf);
    }
    try {
        tavo::Scene scene;
        tavo::readModelFile(path, scene);
        plisk_fuzz::checkSceneIndices(scene);
    } catch (const tavo::HostError &e) {
        if (std::string(e.what()).find(path.substr(path.rfind('/') + 1)) == std::string::npos)
            plisk_fuzz::invariantBroken(std::string("a refusal that does not name the model: ") + e.what());
    }
    return 0;
}
