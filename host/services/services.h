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

    // What the view's calls read, taken from mesh and selected by refresh():
    // each call is then one lookup of the state and reads the arrays
    // directly. Empty without a mesh or a map.
    struct Arrays {
        size_t polygons = 0, points = 0;
        const uint32_t *polyType = nullptr, *polyStart = nullptr, *polyVerts = nullptr;
        const int32_t *polySurface = nullptr;
        size_t cornerValues = 0, pointValues = 0; // entries of the map's has arrays
        const uint8_t *cornerHas = nullptr, *pointHas = nullptr;
        const float *cornerUv = nullptr, *pointUv = nullptr;
    } arrays;
    // Takes the arrays anew; after mesh or selected changed.
    void refresh();
};

namespace services {
struct PixelTarget;
struct PixelQueue;
} // namespace services

// The images of ImageUtility, what the pixel operations read of each, and the
// writes that wait for the image written last (services/pixel_queue.h).
// PixmapID is the index + 1; a destroyed image leaves a null slot that is
// never reused, so a stale handle stays unknown. Whatever reads an image or
// changes which images exist writes out what waits first, so nothing sees
// an image before its writes.
//
// An image's edge samples are its writes less the pixels they set. A pixel
// is set by its first write since createImage made the image; every pixel of
// an image made from another (resampleImage) is set from the start, since it
// holds a picture already. The module's background writes each pixel once or
// comes from a resample, and every edge mode writes over pixels of it (Use
// Color writes the edge colour; Invert Background, Brighten and Darken write
// the pixel changed), so the samples are the writes of edges in whatever
// order the writes come, and an image saved without one holds its
// background alone: nothing was drawn in it.
class ImageStore {
  public:
    ImageStore();
    ImageStore(const ImageStore &) = delete;
    ImageStore &operator=(const ImageStore &) = delete;
    ~ImageStore();

    // Takes a new image; fromPicture for one that holds a picture already,
    // whose pixels are all set. Null when memory runs out; never throws,
    // since module code is on the stack.
    PixmapID keep(std::unique_ptr<Pixmap> image, bool fromPicture) noexcept;
    // Frees the image; unknown handles are ignored.
    void destroy(PixmapID handle);
    // The image with every write in it, or null for an unknown or destroyed one.
    const Pixmap *find(PixmapID handle);
    // The image's edge samples so far (see above); 0 for an unknown one.
    long long samples(PixmapID handle);
    // Number of images not yet destroyed.
    int live() const;

    // Aims the pixel queue at the image (what waited for another is written
    // out first): its target, or null for an unknown or destroyed image.
    // The held image (hold) gets its copy first.
    services::PixelTarget *aim(PixmapID handle);
    services::PixelQueue &queue();

    // Keeps the image as it stands now for into, without a copy while it
    // can: moved there when it is destroyed, else copied there before its
    // next write or at releaseHeld. One image is held at a time: a new hold
    // releases the one before, or for the same into forgets it. into must outlive the hold; a copy that finds
    // no memory leaves it null. Never throws.
    void hold(PixmapID handle, std::unique_ptr<Pixmap> &into) noexcept;
    // Gives the held image its copy now, if it is still waiting for one.
    void releaseHeld() noexcept;
    // Forgets the hold without giving the image to anyone.
    void dropHeld() noexcept;

    // A destroyed image of that size to use again, its pixels as they were
    // (every one is written before it is read again), or null. Images of
    // tens of megabytes are dear to make where memory is touched for the
    // first time, and a command of composed runs makes and destroys several
    // of one size per run.
    std::unique_ptr<Pixmap> reuse(int width, int height) noexcept;
    // Takes an image for reuse.
    void recycle(std::unique_ptr<Pixmap> image) noexcept;

  private:
    struct Stored;
    std::unique_ptr<Stored> stored_;
};

// How saves go, for the whole command.
struct SavePolicy {
    bool makeFolders = false; // a missing folder of a saved file is made
    bool noClobber = false;   // an existing file is never replaced
    // Saves are kept in ActivationRecord::heldImage (the last one) and not
    // written; for runs whose result is the next run's input.
    bool holdSaves = false;
    // The folder that relative names are saved in (--output-dir); "" for
    // the current one.
    std::string outputFolder;
    // The name besides "-" that stands for standard output: the one the
    // Save As field holds once a picked format gave the "-" the command line
    // typed its extension ("-.tif"); "" for none.
    std::string standardOutputName;
    // Where a save under the module's name goes: "-" (standard output) for
    // "-" and standardOutputName, whatever the tile; else the tile's name
    // (tileFileName; 0 for none), inside outputFolder when relative.
    std::string fileOf(const std::string &name, int tile) const;
};

// What one activation of a server produced. The command line makes a fresh
// one before every activation (HostState::startActivation).
struct ActivationRecord {
    // What it saved, and whether a save failed.
    std::vector<std::string> savedFiles;
    struct Save {
        std::string file;
        int saver = 0; // index into savers()
        int width = 0, height = 0;
        long long samples = 0; // edge samples drawn into the image (see ImageStore)
    };
    std::vector<Save> saves; // one per saved image, like savedFiles
    int failedSaves = 0;
    std::string lastSaveError; // "FILE: reason" of the last failed save
    // The last image saved under SavePolicy::holdSaves, or null; read it
    // through HostState::takeHeldImage (the store fills it, ImageStore::hold).
    std::unique_ptr<Pixmap> heldImage;

    // Why a service gave it a null answer (a hidden service, an image it
    // could not make), one reason each and none twice, so that a run that
    // ends for want of something can say what it was.
    std::vector<std::string> refusals;
    // Adds a reason; never throws, since module code is on the stack.
    void noteRefusal(const std::string &reason) noexcept;
    void noteRefusal(const char *reason) noexcept;

    // Warnings about its saves, as printed after "warning: ".
    std::vector<std::string> warnings;
    // Messages, as shown: "info: ..." or "error: ...", one string each.
    std::vector<std::string> messages;

    // Pixel operations outside an image, counted, so tests can assert none.
    long outOfRangePixels = 0;
};

// The host's state for one command: what lasts from run to run (the scene,
// the answers the services gave for it, the images, the policies) and the
// record of the current activation.
struct HostState {
    HostState() = default;
    HostState(const HostState &) = delete;
    HostState &operator=(const HostState &) = delete;
    // Stops being the current state first when it is.
    ~HostState();

    Scene scene;
    std::set<std::string> hiddenServices; // GlobalLookup answers null for these
    SavePolicy saving;
    // Print messages to standard error too, and the line of a failed save.
    bool echoMessages = true;
    // Whether progress lines may be drawn (standard error is a terminal).
    bool progress = false;
    // The UV tile (1001, 1002, ...) whose polygons the mesh views answer,
    // by the centroid of their coordinates in the selected UV map, and whose
    // number the saved file names carry (tileFileName); 0 for all polygons.
    int tile = 0;

    ImageStore images;

    // One mesh view per object item, made by its first ObjectInfo.objectMesh
    // (indexed by item; null until then). Kept for as long as the scene.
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

    // What the current activation produced.
    ActivationRecord activation;
    // A fresh record for the next activation.
    void startActivation();
    // ActivationRecord::heldImage once every save held is in it (a held
    // image the module still has is copied); the record is left without one.
    std::unique_ptr<Pixmap> takeHeldImage();
    // Puts another scene in place of this one; the mesh views and surface
    // lists, which answer for the old scene's items, go with it.
    void replaceScene(Scene next);
};

// A test or the command line sets the state that the services use; null
// leaves them an empty scene.
void setCurrentHost(HostState *host);

namespace detail {
// What setCurrentHost set, and the empty state used without one. Read
// inline by currentHost.
extern HostState *currentHostState;
HostState &emptyHostState();
} // namespace detail

inline HostState &currentHost() {
    return detail::currentHostState ? *detail::currentHostState : detail::emptyHostState();
}

// The lookup handed to activations: the eight services of the module, the
// interface info and "TavoPanelServices 2"; null for anything else and for
// hidden services (each hidden one asked for is noted in the activation's
// refusals).
void *globalLookup(const char *serviceName, int useMode);

// The identifiers globalLookup answers, in its table's order.
std::vector<std::string> serviceIdentifiers();

// The extensions a saver owns, lower case without the dot: the one in its
// name's parentheses, and the long forms "jpeg" and "tiff" for JPEG and TIFF.
std::vector<std::string> saverExtensions(int saver);
// Makes the missing folders above a file, as mkdir -p does. False with
// reason when one cannot be made.
bool makeFoldersAbove(const std::string &file, std::string &reason);

// The UV tile of a polygon: 1001 + the whole part of u (0 to 9) + 10 times
// the whole part of v (0 to 898), from the centroid of its corners that have
// coordinates in the map (a corner's own value, else its point's); 0 when
// none has, -1 when the centroid lies outside those tiles.
int polygonTile(const Mesh &mesh, const VertexMap &map, size_t polygon);
// The name a save of a tile's image takes: every "<UDIM>" in it replaced by
// the tile's number, or without one ".NUMBER" before the extension of its
// last component (at the end without one); the name itself for tile 0.
std::string tileFileName(const std::string &name, int tile);

// The saver that owns the extension of a file name (any case), or -1.
int saverOfFileName(const std::string &fileName);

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
