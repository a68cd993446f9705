// The importer's reply: any bytes as the child's answer for the model file
// "m.fbx", checked and turned into a scene as the parent does once the child
// has ended. "a.png" exists beside the model. The reply gives a scene whose
// every index is inside its arrays, or is refused with a message that names
// the model file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"
#include "exchange/exchange.h"
#include "fuzz_support.h"
#include "models/models.h"
#include "scene/scene.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    plisk_fuzz::writeScratchPng("a.png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = plisk_fuzz::scratchFolder() + "/m.fbx";
    try {
        tavo::ExchangeModel model = tavo::modelOfReply(path, std::vector<uint8_t>(data, data + size));
        tavo::Scene scene;
        tavo::addExchangeModel(path, model, scene);
        plisk_fuzz::checkSceneIndices(scene);
    } catch (const tavo::HostError &e) {
        if (std::string(e.what()).rfind(path + ": ", 0) != 0)
            plisk_fuzz::invariantBroken(std::string("a refusal that does not name the model: ") + e.what());
    }
    return 0;
}
