// The stand-in host's state and its entry points: scene loading, the service
// lookup and the module loader. Services are static C tables; they reach the
// state through currentHost(), which the command (or a test) sets before it
// runs an activation.
#pragma once

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "tavo.h"

namespace tavo {

// A host failure: bad arguments, an unreadable or invalid scene, a module
// that cannot be loaded, an image that could not be saved. The message names
// the file and what is wrong; the command line prints it and exits 1.
// Never thrown through module code.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Pixmap; // an image of ImageUtility (host/images)

struct HostState {
    Scene scene;
    std::set<std::string> hiddenServices; // GlobalLookup answers null for these

    // Pixel operations outside an image, counted, so tests can assert none.
    long outOfRangePixels = 0;

    // What the last activation saved, and whether a save failed.
    std::vector<std::string> savedFiles;
    int failedSaves = 0;

    // Messages, as shown: "info: ..." or "error: ...", one string each.
    std::vector<std::string> messages;
    bool echoMessages = true; // also print them to standard error

    // Whether progress lines may be drawn (standard error is a terminal).
    bool progress = false;
};

void setCurrentHost(HostState *host);
HostState &currentHost();

// The lookup handed to activations: the eight services of the module, the
// interface info and "TavoPanelServices 2"; null for anything else and for
// hidden services.
void *globalLookup(const char *serviceName, int useMode);

// Reads a scene file (JSON, or a model file: .obj, .gltf, .glb). Throws
// HostError naming the file and, for JSON, the path of the bad value.
Scene loadScene(const std::string &path);

// A module file opened with dlopen and checked: descriptor sync value,
// version, machine type and server list. Closes the file when destroyed.
class LoadedModule {
  public:
    // Throws HostError naming the module and the mismatch.
    explicit LoadedModule(const std::string &path);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    const ModuleDescriptor &descriptor() const { return *descriptor_; }
    // The server of that class and name; throws HostError listing the servers.
    const ServerRecord &findServer(const std::string &className, const std::string &name) const;
    void startup();  // once, before the first activation
    void shutdown(); // once, after the last; also run by the destructor if needed

  private:
    std::string path_;
    void *handle_ = nullptr;
    const ModuleDescriptor *descriptor_ = nullptr;
    void *moduleData_ = nullptr;
    bool started_ = false;
};

}  // namespace tavo
