// The services room: the host's state for one command, GlobalLookup and
// the service tables it answers with. Services are static C tables; they
// reach the state through currentHost(), which the command (or a test) sets
// before it runs an activation. Unknown handles get the null or zero answer
// that sdk/ states, never a fault.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "images/images.h"
#include "scene/scene.h"
#include "tavo.h"

namespace tavo {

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
    // The answers of the interface info: per selection the host has answered
    // for, its handles (ended by null) and the table pointing at them, the
    // current one last. A lookup makes a new answer only when the scene's
    // selection changed, and no answer is changed or freed while the state
    // lives, so a table or list the module holds stays as it was given.
    struct SelectionAnswer {
        std::vector<ItemID> items;
        TavoInterfaceInfo table{};
    };
    std::deque<SelectionAnswer> selectionAnswers; // a deque never moves its elements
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

} // namespace tavo

namespace tavo::services {

// The tables GlobalLookup answers with. interfaceInfo() answers the current
// scene's selection (see HostState::selectionAnswers).
const TavoInterfaceInfo *interfaceInfo();
const TavoItemInfo *itemInfo();
const TavoObjectInfo *objectInfo();
const TavoSurfaceFunctions *surfaceFunctions();
const TavoTextureFunctions *textureFunctions();
const TavoImageList *imageList();
const TavoImageUtility *imageUtility();
const TavoInfoMessages *infoMessages();

// Fills the operations of a mesh view; priv is the caller's.
void bindMeshView(MeshView &view);

} // namespace tavo::services
