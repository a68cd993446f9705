// Placeholder until the model readers land.
#include "scene/models.h"

#include "host.h"

namespace tavo {

bool isModelFile(const std::string &) { return false; }

void readModelMesh(const std::string &path, Scene &, int) {
    throw HostError(path + ": model files are not supported yet");
}

std::vector<int> readModelFile(const std::string &path, Scene &) {
    throw HostError(path + ": model files are not supported yet");
}

}  // namespace tavo
