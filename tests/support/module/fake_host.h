/*
 * An in-memory host for the module's unit tests.
 *
 * A FakeHost answers every service of sdk/ but the panel toolkit over a scene
 * that the test builds in code:
 *
 *   FakeHost host;
 *   ItemID box = host.addObject("Box");           // objects join the selection
 *   host.addPoint(box, 0, 0, 0); ...
 *   host.addPolygon(box, {0, 1, 2}, "Wood");      // null surface: no SURF tag
 *   VMapID uv = host.addVertexMap(box, "UV");
 *   host.setPointValue(uv, 0, 0.1f, 0.2f);
 *   SurfaceID wood = host.addSurface(box, "Wood");
 *   TextureID color = host.addChannel(wood, "BaseColor");
 *   ImageID img = host.addImage("wood.png", 4, 4);
 *   LayerID layer = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_UVMAP, img, uv});
 *   activateServer(0, host.lookup(), nullptr, nullptr);
 *
 * The services' C entry points cannot carry a closure, so they all forward to
 * the one live FakeHost (FakeHost::current()); only one may exist at a time.
 *
 * Faults the module might commit are counted rather than crashing the test:
 * pixel operations outside an image (outsideCount) and calls with a handle the
 * fake never gave out, a destroyed image or a vertex index out of range
 * (badCalls). Tests assert both stay 0.
 */
#ifndef PLISK_TESTS_FAKE_HOST_H
#define PLISK_TESTS_FAKE_HOST_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavo.h"

using Rgb = std::array<unsigned char, 3>;

struct FakeLayerSetup {
    int kind = TAVO_LAYER_IMAGE;
    int32_t projection = TAVO_PROJ_PLANAR;
    ImageID image = nullptr;
    VMapID uvMap = nullptr;
};

struct FakeVertexMap {
    std::string name;
    std::map<int, std::array<float, 2>> pointValues;                   // by point index
    std::map<std::pair<int, int>, std::array<float, 2>> polygonValues; // by (polygon, point)
};

struct FakePolygon {
    uint32_t type = TAVO_ID_FACE;
    std::optional<std::string> surface; // the SURF tag; none when absent
    std::vector<int> points;            // point indices
};

struct FakeObject {
    MeshView view{};          // view.priv points back at this record
    bool meshMissing = false; // objectMesh answers null
    std::string fileName;     // key of surfacesOfObject; name + ".mesh" by default
    std::vector<std::array<float, 3>> points;
    std::vector<FakePolygon> polygons;
    std::vector<std::unique_ptr<FakeVertexMap>> vertexMaps;
    FakeVertexMap *selectedMap = nullptr;
    std::vector<SurfaceID> surfaces; // ended by a null entry
};

struct FakeItem {
    std::string name;
    int type = TAVO_ITEM_OBJECT;
    std::unique_ptr<FakeObject> object; // objects only
};

struct FakeLayer;
struct FakeTexture {
    std::vector<FakeLayer *> layers;
};

struct FakeLayer {
    FakeLayerSetup setup;
    FakeTexture *texture = nullptr;
};

struct FakeSurface {
    std::string name;
    ItemID object = nullptr;
    std::vector<std::pair<std::string, FakeTexture *>> channels;
};

struct FakeImage {
    std::string name;
    int width = 0, height = 0;
    std::vector<float> rgb; // 3 floats per pixel, rows from the top
};

struct FakePixmap {
    int serial = 0; // 1, 2, ... in the order made (createImage and resampleImage)
    int width = 0, height = 0;
    int type = 0;
    bool alive = true;
    std::vector<unsigned char> rgb; // 3 bytes per pixel, rows from the top; empty when w or h < 1

    Rgb at(int x, int y) const;
};

struct FakeSave {
    FakePixmap contents; // copy at the time of the call
    int saverIndex = 0;
    std::string fileName;
    bool written = false; // what saveImage answered
};

struct FakeMessage {
    std::string kind; // "info" or "error"
    std::string line1;
    std::optional<std::string> line2; // none when the module passed null
};

struct FakeProjectCall {
    LayerID layer;
    int worldAxis, objectAxis;
    std::array<double, 3> objectPosition, worldPosition;
};

class FakeHost {
  public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    /* The live fake; null when there is none. */
    static FakeHost *current();

    /* The GlobalLookup to hand to the module. */
    GlobalFunc *lookup() const;

    // ---- scene: items
    /* A new object item; it joins the end of the selection. */
    ItemID addObject(const std::string &name);
    /* A new item of any TAVO_ITEM_ type; it is not selected. */
    ItemID addItem(const std::string &name, int type);
    /* Replaces the selection, in order. */
    void select(const std::vector<ItemID> &items);
    FakeObject &object(ItemID item);

    // ---- scene: mesh of an object (indices from 0 in the order added)
    int addPoint(ItemID object, float x, float y, float z);
    /* surface null: the polygon has no SURF tag. */
    int addPolygon(ItemID object, const std::vector<int> &points, const char *surface,
                   uint32_t type = TAVO_ID_FACE);
    VMapID addVertexMap(ItemID object, const std::string &name);
    void setPointValue(VMapID map, int point, float u, float v);
    void setPolygonValue(VMapID map, int polygon, int point, float u, float v);
    MeshView *meshView(ItemID object);
    PointID pointHandle(int point) const;
    PolygonID polygonHandle(int polygon) const;

    // ---- scene: surfaces, textures, images
    SurfaceID addSurface(ItemID object, const std::string &name);
    TextureID addChannel(SurfaceID surface, const std::string &channel);
    LayerID addLayer(TextureID texture, const FakeLayerSetup &setup);
    FakeLayer &layer(LayerID layer);
    bool failSurfaceName = false; // surfaceName answers null for every surface
    bool failItemName = false;    // itemName answers null for every item
    bool failImageName = false;   // imageName answers null for every image
    /* An image of the image list, every pixel 0. */
    ImageID addImage(const std::string &name, int width, int height);
    void setImageRgb(ImageID image, int x, int y, float r, float g, float b);
    FakeImage &image(ImageID image);

    /* TextureFunctions.projectToUv; planar by default: u = p[i] + 0.5 and
     * v = p[j] + 0.5 with (i, j) = (1, 2) for axis 0, (0, 2) for 1, (0, 1) for 2
     * (the worldAxis argument). */
    std::function<void(LayerID layer, int axis, const double position[3], double uv[2])> projection;
    std::vector<FakeProjectCall> projectCalls;

    // ---- image utility
    /* A pixmap made directly for a test, filled with fill; not journaled. */
    PixmapID makePixmap(int width, int height, Rgb fill = {0, 0, 0});
    FakePixmap &pixmap(PixmapID pixmap);
    int livePixmaps() const;
    const std::vector<std::unique_ptr<FakePixmap>> &pixmaps() const { return pixmapStore; }

    bool failAllCreates = false;
    std::set<int> failingCreates; // 1-based numbers of the createImage calls that answer null
    bool failResample = false;
    bool failSave = false; // saveImage answers 0 (the save is still recorded)
    std::vector<std::string> savers{"PNG (.png)", "JPEG (.jpg)"};
    std::vector<FakeSave> saves;

    long putPixelCount = 0;
    long fetchPixelCount = 0;
    long outsideCount = 0; // pixel operations at a position outside the image
    long badCalls = 0;     // unknown or destroyed handles, vertex index out of range

    // ---- messages, lookup, journal
    std::vector<FakeMessage> messages;

    /* GlobalLookup answers null for a hidden identifier. */
    void hide(const std::string &identifier);
    /* What GlobalLookup answers for "TavoPanelServices 2" (null until set). */
    TavoPanelServices *panelServices = nullptr;
    /* Every GlobalLookup call: identifier and use mode. */
    std::vector<std::pair<std::string, int>> lookups;

    /* When true, every service call is appended to journal as one line, the
     * operation's name and its telling arguments: "lookup Image Utility",
     * "objectMesh 1", "selectVertexMap UV", "scanPolygons", "createImage 4x4",
     * "resampleImage 512x512 5", "destroyImage 2" (the pixmap's serial),
     * "putPixel 1 2", "fetchPixel 1 2", "saveImage 0 plisked.png",
     * "projectToUv 2", "polygonVertex 0", "showError Could not save | x.png". */
    bool journalOn = false;
    std::vector<std::string> journal;
    /* Called with each journal line (also when journalOn is false), for
     * tests that change the scene in the middle of a module's walk. */
    std::function<void(const std::string &call)> onCall;

    // ---- used by the service entry points
    bool journaling() const { return journalOn || onCall; }
    void note(const std::string &call);
    FakeItem *findItem(ItemID item);
    FakeObject *findObject(ItemID item);
    FakeObject *viewObject(MeshView *view);
    FakeSurface *findSurface(SurfaceID surface);
    FakeTexture *findTexture(TextureID texture);
    FakeLayer *findLayer(LayerID layer);
    FakeImage *findImage(ImageID image);
    FakePixmap *findPixmap(PixmapID pixmap); // live ones only
    PixmapID newPixmap(int width, int height, int type);

    std::vector<std::unique_ptr<FakeItem>> items;
    std::vector<ItemID> selection; // ended by a null entry
    std::vector<std::unique_ptr<FakeSurface>> surfaceStore;
    std::vector<std::unique_ptr<FakeTexture>> textureStore;
    std::vector<std::unique_ptr<FakeLayer>> layerStore;
    std::vector<std::unique_ptr<FakeImage>> imageStore;
    std::vector<std::unique_ptr<FakePixmap>> pixmapStore;
    std::set<std::string> hidden;
    TavoInterfaceInfo interfaceInfo{};
    int createCalls = 0;
};

#endif
