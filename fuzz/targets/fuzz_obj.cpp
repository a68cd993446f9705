// OBJ + MTL: the input is an OBJ file, and after its first zero byte the
// MTL file "m.mtl" that it may name; "a.png" exists beside them. The reader
// gives a scene whose every index is inside its arrays, or refuses with a
// message that names the file.
#include <cstddef>
#include <cstdint>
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
    auto [obj, mtl] = plisk_fuzz::splitAtZero(data, size);
    plisk_fuzz::writeScratchFile("m.mtl", mtl);
    std::string path = plisk_fuzz::writeScratchFile("m.obj", obj);
    try {
        tavo::Scene scene;
        tavo::readModelFile(path, scene);
        plisk_fuzz::checkSceneIndices(scene);
    } catch (const tavo::HostError &e) {
        if (std::string(e.what()).find("m.obj") == std::string::npos &&
            std::string(e.what()).find("m.mtl") == std::string::npos)
            plisk_fuzz::invariantBroken(std::string("a refusal that names no file: ") + e.what());
    }
    return 0;
}
