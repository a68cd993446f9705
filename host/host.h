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

#include "images/pixmap.h"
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

// The host's side of one object's MeshView. The view is the first member, so
// the MeshView pointer handed to the module is the state's address too; the
// view's priv points back here.
struct MeshViewState {
    MeshView view{};
    int object = -1;                     // index into Scene::items
    const Mesh *mesh = nullptr;          // refreshed by every ObjectInfo.objectMesh
    int selectedName = -1;               // index into Scene::vmapNames, or -1
    const VertexMap *selected = nullptr; // that map of mesh, or null
};

struct HostState {
    Scene scene;
    std::set<std::string> hiddenServices; // GlobalLookup answers null for these

    // Pixel operations outside an image, counted, so tests can assert none.
    long outOfRangePixels = 0;

    // What the last activation saved, and whether a save failed.
    std::vector<std::string> savedFiles;
    int failedSaves = 0;
    std::string lastSaveError; // "FILE: reason" of the last failed save

    // Why a service gave the last activation a null answer (a hidden
    // service, an image it could not make), one reason each and none twice,
    // so that a run that ends for want of something can say what it was.
    std::vector<std::string> refusals;
    // Adds a reason; never throws, since module code is on the stack.
    void noteRefusal(const std::string &reason) noexcept;
    void noteRefusal(const char *reason) noexcept;

    // Messages, as shown: "info: ..." or "error: ...", one string each.
    std::vector<std::string> messages;
    // Also print them to standard error, and the line of a failed save.
    bool echoMessages = true;

    // Whether progress lines may be drawn (standard error is a terminal).
    bool progress = false;

    // Images of ImageUtility: PixmapID is the index + 1. A destroyed image
    // leaves a null slot that is never reused, so a stale handle stays unknown.
    std::vector<std::unique_ptr<Pixmap>> pixmaps;
    // One mesh view per object item, made by its first ObjectInfo.objectMesh
    // (indexed by item; null until then). Kept for as long as the state.
    std::vector<std::unique_ptr<MeshViewState>> meshViews;
    // InterfaceInfo.selectedItems: the scene's selection as handles, ended by
    // null; rebuilt whenever the interface info is looked up.
    std::vector<ItemID> selectedIds{nullptr};
    // SurfaceFunctions.surfacesOfObject lists, null-ended, per item. A list is
    // rebuilt only when the scene's answer changed, so an earlier answer stays
    // valid while the scene does.
    std::vector<std::vector<SurfaceID>> surfaceLists;

    // Number of images of ImageUtility not yet destroyed.
    int livePixmaps() const;
};

// A test or the command line sets the state that the services use; null
// leaves them an empty scene.
void setCurrentHost(HostState *host);

namespace detail {
// What setCurrentHost set, and the empty state used without one. Read
// inline by currentHost, since every pixel operation asks for the state.
extern HostState *currentHostState;
HostState &emptyHostState();
} // namespace detail

inline HostState &currentHost() {
    return detail::currentHostState ? *detail::currentHostState : detail::emptyHostState();
}

// The lookup handed to activations: the eight services of the module, the
// interface info and "TavoPanelServices 2"; null for anything else and for
// hidden services (each hidden one asked for is noted in refusals).
void *globalLookup(const char *serviceName, int useMode);

// The identifiers globalLookup answers, in its table's order.
std::vector<std::string> serviceIdentifiers();

// Reads a scene file (JSON, or a model file: .obj, .gltf, .glb). Throws
// HostError naming the file and, for JSON, the path of the bad value.
Scene loadScene(const std::string &path);

// Reads a JSON scene held in text. sourceName names the scene in messages;
// baseDir is the folder that the scene's file paths are relative to. Throws
// HostError "sourceName: PATH: what is wrong".
Scene parseSceneJson(const std::string &text, const std::string &sourceName, const std::string &baseDir);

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
    size_t serverCount_ = 0; // entries before the end entry, checked at load
};

} // namespace tavo
