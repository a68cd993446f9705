// The JSON scene: any text through the scene reader. It either gives a
// scene whose every index is inside its arrays, or refuses with a message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base.h"
#include "fuzz_support.h"
#include "models/models.h"
#include "scene/scene.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Scenes name image files and model files; a few exist.
    plisk_fuzz::writeScratchPng("a.png");
    plisk_fuzz::writeScratchFile("m.obj",
                                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    try {
        tavo::Scene scene = tavo::parseSceneJson(text, "fuzz.json", plisk_fuzz::scratchFolder() + "/");
        plisk_fuzz::checkSceneIndices(scene);
    } catch (const tavo::HostError &e) {
        if (std::string(e.what()).rfind("fuzz.json", 0) != 0)
            plisk_fuzz::invariantBroken(std::string("a refusal that does not name the scene: ") + e.what());
    }
    return 0;
}
