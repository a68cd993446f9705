/*
 * Plays the host for a module under test: tables of plain callbacks answer from the items,
 * surfaces, images and pixmaps that a test has built in a FakeHost. The module receives
 * globalLookup, fetches tables by identifier and calls through them. The callbacks carry no
 * context, so they reach the fake through liveHost, and a FakeHost must exist before one runs.
 * Handles are object addresses, or index plus one for points and polygons; callbacks look them up,
 * and a wrong one raises badCalls. Flags make chosen calls fail, while the journal and counters
 * record what was asked.
 */
#include "support/module/fake_host.h"

#include <cstdio>
#include <cstring>

namespace {

FakeHost *liveHost = nullptr;

// Follows the pointer unchecked: once the live FakeHost is destroyed it is null, and no callback
// may run any more.
FakeHost &host() {
    return *liveHost;
}

std::string num(long value) {
    return std::to_string(value);
}

// ---------------------------------------------------------------- items

int itemType(ItemID item) {
    FakeHost &h = host();
    // The journal text is built only when journaling() asks for it, and before the arguments are
    // checked, so bad calls are noted too.
    if (h.journaling()) h.note("itemType");
    FakeItem *it = h.findItem(item);
    if (!it) {
        ++h.badCalls;
        return -1;
    }
    return it->type;
}

const char *itemName(ItemID item) {
    FakeHost &h = host();
    if (h.journaling()) h.note("itemName");
    FakeItem *it = h.findItem(item);
    if (!it) {
        ++h.badCalls;
        return nullptr;
    }
    // A requested failure answers null without raising badCalls; that counter is for wrong
    // handles.
    return h.failItemName ? nullptr : it->name.c_str();
}

const char *objectFileName(ItemID item) {
    FakeHost &h = host();
    if (h.journaling()) h.note("objectFileName");
    // An unknown item is a bad call; a known item that is no object just has no file name and gets
    // null.
    if (!h.findItem(item)) ++h.badCalls;
    FakeObject *obj = h.findObject(item);
    return obj ? obj->fileName.c_str() : nullptr;
}

MeshView *objectMesh(ItemID item, int frozen) {
    FakeHost &h = host();
    if (h.journaling()) h.note("objectMesh " + num(frozen));
    if (!h.findItem(item)) ++h.badCalls;
    FakeObject *obj = h.findObject(item);
    // An object with meshMissing set answers null as a regular result, with no bad call counted.
    // The frozen argument affects only the journal.
    if (!obj || obj->meshMissing) return nullptr;
    return &obj->view;
}

// Filled by position, so the functions must stand in the order of the table's members.
const TavoItemInfo itemInfo = {itemType, itemName};
const TavoObjectInfo objectInfo = {objectFileName, objectMesh};

// ----------------------------------------------------------- mesh view

int scanPolygons(MeshView *view, PolygonScanFunc *callback, void *userData) {
    FakeHost &h = host();
    if (h.journaling()) h.note("scanPolygons");
    FakeObject *obj = h.viewObject(view);
    if (!obj || !callback) {
        ++h.badCalls;
        return 0;
    }
    for (size_t i = 0; i < obj->polygons.size(); ++i) {
        // A nonzero answer from the callback ends the scan and is handed to the caller; 0 means
        // that the scan ran to the end.
        int result = callback(userData, h.polygonHandle(static_cast<int>(i)));
        if (result) return result;
    }
    return 0;
}

// Turns a handle back into a polygon. Handles are index plus one, so that null never names a
// polygon: with three polygons, handle 3 gives polygons[2], while 0 and 4 are bad calls.
const FakePolygon *findPolygon(MeshView *view, PolygonID polygon) {
    FakeHost &h = host();
    FakeObject *obj = h.viewObject(view);
    uintptr_t index = reinterpret_cast<uintptr_t>(polygon);
    if (!obj || index == 0 || index > obj->polygons.size()) {
        ++h.badCalls;
        return nullptr;
    }
    return &obj->polygons[index - 1];
}

// The counterpart of findPolygon for points: handle 1 gives index 0, and -1 reports an unknown
// view or a handle out of range.
int pointIndex(MeshView *view, PointID point) {
    FakeHost &h = host();
    FakeObject *obj = h.viewObject(view);
    uintptr_t index = reinterpret_cast<uintptr_t>(point);
    if (!obj || index == 0 || index > obj->points.size()) {
        ++h.badCalls;
        return -1;
    }
    return static_cast<int>(index - 1);
}

uint32_t polygonType(MeshView *view, PolygonID polygon) {
    FakeHost &h = host();
    if (h.journaling()) h.note("polygonType");
    const FakePolygon *p = findPolygon(view, polygon);
    return p ? p->type : 0;
}

const char *polygonTag(MeshView *view, PolygonID polygon, uint32_t tagCode) {
    FakeHost &h = host();
    if (h.journaling()) h.note("polygonTag");
    const FakePolygon *p = findPolygon(view, polygon);
    // Asking for another tag, or for the surface of a polygon that has none, is a legitimate
    // question answered with null.
    if (!p || tagCode != TAVO_ID_SURF || !p->surface) return nullptr;
    return p->surface->c_str();
}

int polygonSize(MeshView *view, PolygonID polygon) {
    FakeHost &h = host();
    if (h.journaling()) h.note("polygonSize");
    const FakePolygon *p = findPolygon(view, polygon);
    return p ? static_cast<int>(p->points.size()) : 0;
}

PointID polygonVertex(MeshView *view, PolygonID polygon, int index) {
    FakeHost &h = host();
    if (h.journaling()) h.note("polygonVertex " + num(index));
    const FakePolygon *p = findPolygon(view, polygon);
    if (!p) return nullptr;
    // The index counts corners within this polygon. The value stored there is the point's index in
    // the object, which pointHandle turns into a handle.
    if (index < 0 || index >= static_cast<int>(p->points.size())) {
        ++h.badCalls;
        return nullptr;
    }
    return h.pointHandle(p->points[index]);
}

void pointPosition(MeshView *view, PointID point, float position[3]) {
    FakeHost &h = host();
    if (h.journaling()) h.note("pointPosition");
    int index = pointIndex(view, point);
    // The caller's array stays untouched when the point is unknown.
    if (index < 0) return;
    // viewObject cannot answer null here, because pointIndex has already resolved the same view.
    const std::array<float, 3> &p = h.viewObject(view)->points[index];
    position[0] = p[0];
    position[1] = p[1];
    position[2] = p[2];
}

void selectVertexMap(MeshView *view, VMapID map) {
    FakeHost &h = host();
    FakeObject *obj = h.viewObject(view);
    FakeVertexMap *chosen = nullptr;
    // A null map is allowed and clears the selection. An unknown map leaves chosen null as well,
    // but is told apart below, counted as a bad call, and leaves the earlier selection in place.
    if (obj && map) {
        for (auto &m : obj->vertexMaps)
            if (reinterpret_cast<VMapID>(m.get()) == map) chosen = m.get();
    }
    if (h.journaling()) h.note(std::string("selectVertexMap ") + (chosen ? chosen->name : "(none)"));
    if (!obj || (map && !chosen)) {
        ++h.badCalls;
        return;
    }
    obj->selectedMap = chosen;
}

int polygonPointMapValue(MeshView *view, PointID point, PolygonID polygon, float value[2]) {
    FakeHost &h = host();
    if (h.journaling()) h.note("polygonPointMapValue");
    int pointAt = pointIndex(view, point);
    const FakePolygon *p = findPolygon(view, polygon);
    FakeObject *obj = h.viewObject(view);
    // A valid pointAt proves that the view is known, so obj needs no test of its own. An unknown
    // view counts two bad calls, one from each helper.
    if (pointAt < 0 || !p || !obj->selectedMap) return 0;
    // Values are keyed by polygon index and point index, so the index is recovered from the
    // polygon's position in the vector.
    int polygonAt = static_cast<int>(p - obj->polygons.data());
    auto found = obj->selectedMap->polygonValues.find({polygonAt, pointAt});
    if (found == obj->selectedMap->polygonValues.end()) return 0;
    value[0] = found->second[0];
    value[1] = found->second[1];
    return 1;
}

int pointMapValue(MeshView *view, PointID point, float value[2]) {
    FakeHost &h = host();
    if (h.journaling()) h.note("pointMapValue");
    int pointAt = pointIndex(view, point);
    FakeObject *obj = h.viewObject(view);
    // Only pointValues is searched. The two map callbacks do not fall back on each other, so a
    // caller that wants the per-polygon value first has to ask for both in turn.
    if (pointAt < 0 || !obj->selectedMap) return 0;
    auto found = obj->selectedMap->pointValues.find(pointAt);
    if (found == obj->selectedMap->pointValues.end()) return 0;
    value[0] = found->second[0];
    value[1] = found->second[1];
    return 1;
}

// ------------------------------------------------- surfaces and textures

const SurfaceID *surfacesOfObject(const char *fileName) {
    FakeHost &h = host();
    if (h.journaling()) h.note(std::string("surfacesOfObject ") + (fileName ? fileName : "(null)"));
    if (!fileName) return nullptr;
    // The object is found by file name, not by handle; if two share a name, the first added
    // answers. The list ends with null, and a later addSurface on that object may move it.
    for (auto &item : h.items)
        if (item->object && item->object->fileName == fileName) return item->object->surfaces.data();
    return nullptr;
}

const char *surfaceName(SurfaceID surface) {
    FakeHost &h = host();
    FakeSurface *s = h.findSurface(surface);
    if (h.journaling()) h.note(std::string("surfaceName ") + (s ? s->name : "(unknown)"));
    if (!s) {
        ++h.badCalls;
        return nullptr;
    }
    return h.failSurfaceName ? nullptr : s->name.c_str();
}

TextureID channelTexture(SurfaceID surface, const char *channel) {
    FakeHost &h = host();
    if (h.journaling()) h.note(std::string("channelTexture ") + (channel ? channel : "(null)"));
    FakeSurface *s = h.findSurface(surface);
    if (!s || !channel) {
        ++h.badCalls;
        return nullptr;
    }
    // A channel the surface lacks is answered with null and is no bad call.
    for (auto &c : s->channels)
        if (c.first == channel) return reinterpret_cast<TextureID>(c.second);
    return nullptr;
}

LayerID firstTextureLayer(TextureID texture) {
    FakeHost &h = host();
    if (h.journaling()) h.note("firstTextureLayer");
    FakeTexture *t = h.findTexture(texture);
    if (!t) {
        ++h.badCalls;
        return nullptr;
    }
    return t->layers.empty() ? nullptr : reinterpret_cast<LayerID>(t->layers.front());
}

LayerID nextTextureLayer(TextureID texture, LayerID layer) {
    FakeHost &h = host();
    if (h.journaling()) h.note("nextTextureLayer");
    FakeTexture *t = h.findTexture(texture);
    if (!t) {
        ++h.badCalls;
        return nullptr;
    }
    // Null after the last layer ends the walk. A layer that does not belong to this texture falls
    // out of the loop and counts as a bad call.
    for (size_t i = 0; i < t->layers.size(); ++i)
        if (reinterpret_cast<LayerID>(t->layers[i]) == layer)
            return i + 1 < t->layers.size() ? reinterpret_cast<LayerID>(t->layers[i + 1]) : nullptr;
    ++h.badCalls;
    return nullptr;
}

int layerKind(LayerID layer) {
    FakeHost &h = host();
    if (h.journaling()) h.note("layerKind");
    FakeLayer *l = h.findLayer(layer);
    if (!l) {
        ++h.badCalls;
        return -1;
    }
    return l->setup.kind;
}

int layerParam(LayerID layer, int tag, void *out) {
    FakeHost &h = host();
    if (h.journaling()) h.note("layerParam " + num(tag));
    FakeLayer *l = h.findLayer(layer);
    if (!l || !out) {
        ++h.badCalls;
        return 0;
    }
    // The tag decides the type and so the number of bytes written; out must point to a variable of
    // that type. Unknown tags answer 0, leave out alone and raise no bad call.
    switch (tag) {
    case TAVO_LAYER_PROJECTION:
        std::memcpy(out, &l->setup.projection, sizeof l->setup.projection);
        return 1;
    case TAVO_LAYER_IMAGE_ID:
        std::memcpy(out, &l->setup.image, sizeof l->setup.image);
        return 1;
    case TAVO_LAYER_VMAP:
        std::memcpy(out, &l->setup.uvMap, sizeof l->setup.uvMap);
        return 1;
    default:
        return 0;
    }
}

void projectToUv(LayerID layer, int worldAxis, int objectAxis, const double objectPosition[3],
                 const double worldPosition[3], double uv[2]) {
    FakeHost &h = host();
    if (h.journaling()) h.note("projectToUv " + num(worldAxis));
    if (!h.findLayer(layer)) ++h.badCalls;
    // Both positions are copied by value, as the caller's arrays may be gone when the test looks
    // at the record.
    h.projectCalls.push_back({layer,
                              worldAxis,
                              objectAxis,
                              {objectPosition[0], objectPosition[1], objectPosition[2]},
                              {worldPosition[0], worldPosition[1], worldPosition[2]}});
    // The installed projection gets the world position; the object position is only recorded. It
    // runs even for an unknown layer, so uv does not depend on the handle check.
    h.projection(layer, worldAxis, worldPosition, uv);
}

const TavoSurfaceFunctions surfaceFunctions = {surfacesOfObject, surfaceName, channelTexture};
const TavoTextureFunctions textureFunctions = {firstTextureLayer, nextTextureLayer, layerKind, layerParam,
                                               projectToUv};

// ------------------------------------------------------------ image list

const char *imageName(ImageID image) {
    FakeHost &h = host();
    if (h.journaling()) h.note("imageName");
    FakeImage *img = h.findImage(image);
    if (!img) {
        ++h.badCalls;
        return nullptr;
    }
    return h.failImageName ? nullptr : img->name.c_str();
}

void imageSize(ImageID image, int *width, int *height) {
    FakeHost &h = host();
    if (h.journaling()) h.note("imageSize");
    FakeImage *img = h.findImage(image);
    if (!img) ++h.badCalls;
    *width = img ? img->width : 0;
    *height = img ? img->height : 0;
}

void imageRgb(ImageID image, int x, int y, float rgb[3]) {
    FakeHost &h = host();
    if (h.journaling()) h.note("imageRgb " + num(x) + " " + num(y));
    FakeImage *img = h.findImage(image);
    if (!img) {
        ++h.badCalls;
        return;
    }
    // Reading beyond the edge has its own counter, apart from wrong handles, and leaves rgb as it
    // was.
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) {
        ++h.outsideCount;
        return;
    }
    // Three floats per pixel, row after row: in an image 4 wide, x 1 and y 2 start at 3 * (2 * 4 +
    // 1) = 27.
    const float *p = &img->rgb[3 * (static_cast<size_t>(y) * img->width + x)];
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
}

const TavoImageList imageList = {imageName, imageSize, imageRgb};

// --------------------------------------------------------- image utility

PixmapID createImage(int width, int height, int type) {
    FakeHost &h = host();
    // Counted before the failure check, so failed calls use up a number too, and failingCreates
    // picks calls by that number.
    int call = ++h.createCalls;
    if (h.journaling()) h.note("createImage " + num(width) + "x" + num(height));
    if (h.failAllCreates || h.failingCreates.count(call)) return nullptr;
    return h.newPixmap(width, height, type);
}

void destroyImage(PixmapID image) {
    FakeHost &h = host();
    FakePixmap *p = h.findPixmap(image);
    if (h.journaling()) h.note("destroyImage " + (p ? num(p->serial) : std::string("(bad)")));
    // Destroying null is accepted. Destroying the same image twice is a bad call, since findPixmap
    // no longer returns a dead one.
    if (!image) return;
    if (!p) {
        ++h.badCalls;
        return;
    }
    // The entry stays in the store: its address is not reused for another pixmap, so a late use of
    // the handle is still noticed.
    p->alive = false;
}

int saveImage(PixmapID image, int saverIndex, const char *fileName) {
    FakeHost &h = host();
    if (h.journaling()) h.note("saveImage " + num(saverIndex) + " " + (fileName ? fileName : "(null)"));
    FakePixmap *p = h.findPixmap(image);
    if (!p || !fileName) {
        ++h.badCalls;
        return 0;
    }
    // The attempt is recorded even when failSave is set, with the outcome as its last value.
    h.saves.push_back({*p, saverIndex, fileName, !h.failSave});
    return h.failSave ? 0 : 1;
}

// Shared bounds check of putPixel and fetchPixel. A wrong image raises badCalls and a place
// outside raises outsideCount; either way the answer is null and the caller copies nothing.
unsigned char *pixelAt(PixmapID image, int x, int y) {
    FakeHost &h = host();
    FakePixmap *p = h.findPixmap(image);
    if (!p) {
        ++h.badCalls;
        return nullptr;
    }
    if (x < 0 || y < 0 || x >= p->width || y >= p->height) {
        ++h.outsideCount;
        return nullptr;
    }
    return &p->rgb[3 * (static_cast<size_t>(y) * p->width + x)];
}

void putPixel(PixmapID image, int x, int y, const unsigned char rgb[3]) {
    FakeHost &h = host();
    // Counts calls, not pixels written: one outside the image is included.
    ++h.putPixelCount;
    if (h.journaling()) h.note("putPixel " + num(x) + " " + num(y));
    if (unsigned char *p = pixelAt(image, x, y)) std::memcpy(p, rgb, 3);
}

void fetchPixel(PixmapID image, int x, int y, unsigned char rgb[3]) {
    FakeHost &h = host();
    ++h.fetchPixelCount;
    if (h.journaling()) h.note("fetchPixel " + num(x) + " " + num(y));
    if (unsigned char *p = pixelAt(image, x, y)) std::memcpy(rgb, p, 3);
}

PixmapID resampleImage(PixmapID image, int width, int height, int mode) {
    FakeHost &h = host();
    if (h.journaling()) h.note("resampleImage " + num(width) + "x" + num(height) + " " + num(mode));
    FakePixmap *source = h.findPixmap(image);
    if (!source) {
        ++h.badCalls;
        return nullptr;
    }
    if (h.failResample) return nullptr;
    int type = source->type;
    PixmapID made = h.newPixmap(width, height, type);
    // newPixmap may grow the store, but source stays valid because the store holds pointers to the
    // pixmaps.
    FakePixmap &target = h.pixmap(made);
    // With no source pixels to copy, the new image keeps the zeros it was made with.
    if (source->width < 1 || source->height < 1) return made;
    // Nearest neighbour: enough for tests, which compare with the same rule.
    for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < target.width; ++x) {
            // Multiplying before dividing keeps the fraction until the end: from width 5 to 3,
            // columns 0, 1 and 2 read source columns 0, 1 and 3.
            int sx = static_cast<int>(static_cast<long>(x) * source->width / target.width);
            int sy = static_cast<int>(static_cast<long>(y) * source->height / target.height);
            std::memcpy(&target.rgb[3 * (static_cast<size_t>(y) * target.width + x)],
                        &source->rgb[3 * (static_cast<size_t>(sy) * source->width + sx)], 3);
        }
    return made;
}

int countSavers() {
    FakeHost &h = host();
    if (h.journaling()) h.note("countSavers");
    return static_cast<int>(h.savers.size());
}

const char *nameOfSaver(int saverIndex) {
    FakeHost &h = host();
    if (h.journaling()) h.note("nameOfSaver " + num(saverIndex));
    // An index out of range is answered with null and not counted as a bad call.
    if (saverIndex < 0 || saverIndex >= static_cast<int>(h.savers.size())) return nullptr;
    return h.savers[saverIndex].c_str();
}

const TavoImageUtility imageUtility = {createImage, destroyImage,  saveImage,   putPixel,
                                       fetchPixel,  resampleImage, countSavers, nameOfSaver};

// -------------------------------------------------------------- messages

void showMessage(const char *kind, const char *line1, const char *line2) {
    FakeHost &h = host();
    // The second line is optional and stays nullopt when null is passed, so a test can tell a
    // missing line from an empty one. A null first line is a bad call, yet the message is still
    // kept.
    FakeMessage m{kind, line1 ? line1 : "", std::nullopt};
    if (!line1) ++h.badCalls;
    if (line2) m.line2 = line2;
    h.messages.push_back(m);
    if (h.journaling())
        h.note(std::string(kind == std::string("info") ? "showInfo " : "showError ") + m.line1 +
               (line2 ? std::string(" | ") + line2 : std::string()));
}

void showInfo(const char *line1, const char *line2) {
    showMessage("info", line1, line2);
}
void showError(const char *line1, const char *line2) {
    showMessage("error", line1, line2);
}

const TavoInfoMessages infoMessages = {showInfo, showError};

// ---------------------------------------------------------------- lookup

void *globalLookup(const char *identifier, int useMode) {
    FakeHost &h = host();
    std::string id = identifier ? identifier : "(null)";
    // Recorded before the hidden check, so requests that are refused show up as well.
    h.lookups.push_back({id, useMode});
    if (h.journaling()) h.note("lookup " + id);
    // Identifiers passed to hide answer null, as unknown ones do, which lets a test take away one
    // service at a time.
    if (!identifier || h.hidden.count(id)) return nullptr;
    if (id == TAVO_INTERFACE_INFO) return &h.interfaceInfo;
    // The tables are const while the lookup returns a plain void pointer, hence the cast; callers
    // must not write through it.
    if (id == TAVO_ITEM_INFO) return const_cast<TavoItemInfo *>(&itemInfo);
    if (id == TAVO_OBJECT_INFO) return const_cast<TavoObjectInfo *>(&objectInfo);
    if (id == TAVO_IMAGE_LIST) return const_cast<TavoImageList *>(&imageList);
    if (id == TAVO_IMAGE_UTILITY) return const_cast<TavoImageUtility *>(&imageUtility);
    if (id == TAVO_INFO_MESSAGES) return const_cast<TavoInfoMessages *>(&infoMessages);
    if (id == TAVO_SURFACE_FUNCTIONS) return const_cast<TavoSurfaceFunctions *>(&surfaceFunctions);
    if (id == TAVO_TEXTURE_FUNCTIONS) return const_cast<TavoTextureFunctions *>(&textureFunctions);
    if (id == TAVO_PANEL_SERVICES) return h.panelServices;
    return nullptr;
}

// The default projection drops the coordinate along the axis and moves the origin to the middle of
// the unit square. Axis 1 uses x and z: (0.25, 9, -0.5) becomes uv (0.75, 0).
void planarProjection(LayerID, int axis, const double position[3], double uv[2]) {
    int i = axis == 0 ? 1 : 0;
    int j = axis == 2 ? 1 : 2;
    uv[0] = position[i] + 0.5;
    uv[1] = position[j] + 0.5;
}

} // namespace

Rgb FakePixmap::at(int x, int y) const {
    // The index of the pixel's first byte is checked by at, which throws when it lies past the
    // data, as it does for an image without pixels.
    const unsigned char *p = &rgb.at(3 * (static_cast<size_t>(y) * width + x));
    return {p[0], p[1], p[2]};
}

FakeHost::FakeHost() : projection(planarProjection) {
    if (liveHost) std::fprintf(stderr, "FakeHost: a second fake replaces the live one\n");
    liveHost = this;
    // The selection is a list ended by null, so even an empty one needs this entry before its
    // address is given out.
    selection.push_back(nullptr);
    interfaceInfo.selectedItems = selection.data();
}

FakeHost::~FakeHost() {
    // A fake that has been replaced must not clear the pointer of the one that took its place.
    if (liveHost == this) liveHost = nullptr;
}

FakeHost *FakeHost::current() {
    return liveHost;
}

GlobalFunc *FakeHost::lookup() const {
    return globalLookup;
}

// The journal and the onCall hook are independent: a test can react to a call while journalOn is
// off.
void FakeHost::note(const std::string &call) {
    if (journalOn) journal.push_back(call);
    if (onCall) onCall(call);
}

// ------------------------------------------------------------- building

ItemID FakeHost::addItem(const std::string &name, int type) {
    auto item = std::make_unique<FakeItem>();
    item->name = name;
    item->type = type;
    // Only object items get a FakeObject with a mesh view; for other types findObject answers
    // null.
    if (type == TAVO_ITEM_OBJECT) {
        item->object = std::make_unique<FakeObject>();
        FakeObject &obj = *item->object;
        obj.fileName = name + ".mesh";
        // The end mark of the surface list, there from the start so that an object without
        // surfaces still has a valid list.
        obj.surfaces.push_back(nullptr);
        obj.view.priv = &obj;
        obj.view.scanPolygons = scanPolygons;
        obj.view.polygonType = polygonType;
        obj.view.polygonTag = polygonTag;
        obj.view.polygonSize = polygonSize;
        obj.view.polygonVertex = polygonVertex;
        obj.view.pointPosition = pointPosition;
        obj.view.selectVertexMap = selectVertexMap;
        obj.view.polygonPointMapValue = polygonPointMapValue;
        obj.view.pointMapValue = pointMapValue;
    }
    items.push_back(std::move(item));
    // The handle is the item's own address. It stays valid as the vector grows, because the vector
    // holds pointers and not the items.
    return reinterpret_cast<ItemID>(items.back().get());
}

ItemID FakeHost::addObject(const std::string &name) {
    ItemID id = addItem(name, TAVO_ITEM_OBJECT);
    // The new object takes the place of the end mark and a fresh one follows. The push may move
    // the array, so the published pointer is set again.
    selection.back() = id;
    selection.push_back(nullptr);
    interfaceInfo.selectedItems = selection.data();
    return id;
}

// Replaces the whole selection, including what addObject selected. The ids must come without a
// null, which is added here.
void FakeHost::select(const std::vector<ItemID> &chosen) {
    selection = chosen;
    selection.push_back(nullptr);
    interfaceInfo.selectedItems = selection.data();
}

// The item must be a known object item, as the null from findObject is not checked. The building
// methods that go through here share this condition.
FakeObject &FakeHost::object(ItemID item) {
    return *findObject(item);
}

int FakeHost::addPoint(ItemID item, float x, float y, float z) {
    FakeObject &obj = object(item);
    obj.points.push_back({x, y, z});
    // The answer is an index, as addPolygon and setPointValue expect it; pointHandle turns it into
    // what callbacks take.
    return static_cast<int>(obj.points.size() - 1);
}

int FakeHost::addPolygon(ItemID item, const std::vector<int> &points, const char *surface, uint32_t type) {
    FakeObject &obj = object(item);
    FakePolygon polygon;
    polygon.type = type;
    // With a null surface the member stays unset and polygonTag answers null, which differs from
    // an empty name.
    if (surface) polygon.surface = surface;
    polygon.points = points;
    obj.polygons.push_back(polygon);
    return static_cast<int>(obj.polygons.size() - 1);
}

VMapID FakeHost::addVertexMap(ItemID item, const std::string &name) {
    FakeObject &obj = object(item);
    obj.vertexMaps.push_back(std::make_unique<FakeVertexMap>());
    obj.vertexMaps.back()->name = name;
    return reinterpret_cast<VMapID>(obj.vertexMaps.back().get());
}

void FakeHost::setPointValue(VMapID map, int point, float u, float v) {
    // The handle is followed without a lookup, so it must come from addVertexMap. Setting the same
    // point again overwrites the value.
    reinterpret_cast<FakeVertexMap *>(map)->pointValues[point] = {u, v};
}

void FakeHost::setPolygonValue(VMapID map, int polygon, int point, float u, float v) {
    reinterpret_cast<FakeVertexMap *>(map)->polygonValues[{polygon, point}] = {u, v};
}

MeshView *FakeHost::meshView(ItemID item) {
    return &object(item).view;
}

// The reverse of pointIndex: adding one keeps index 0 from becoming a null handle.
PointID FakeHost::pointHandle(int point) const {
    return reinterpret_cast<PointID>(static_cast<uintptr_t>(point) + 1);
}

PolygonID FakeHost::polygonHandle(int polygon) const {
    return reinterpret_cast<PolygonID>(static_cast<uintptr_t>(polygon) + 1);
}

SurfaceID FakeHost::addSurface(ItemID item, const std::string &name) {
    surfaceStore.push_back(std::make_unique<FakeSurface>());
    surfaceStore.back()->name = name;
    surfaceStore.back()->object = item;
    SurfaceID id = reinterpret_cast<SurfaceID>(surfaceStore.back().get());
    FakeObject &obj = object(item);
    // Overwrites the end mark and appends a new one, so the list stays ended by null after each
    // addition.
    obj.surfaces.back() = id;
    obj.surfaces.push_back(nullptr);
    return id;
}

TextureID FakeHost::addChannel(SurfaceID surface, const std::string &channel) {
    textureStore.push_back(std::make_unique<FakeTexture>());
    findSurface(surface)->channels.push_back({channel, textureStore.back().get()});
    return reinterpret_cast<TextureID>(textureStore.back().get());
}

LayerID FakeHost::addLayer(TextureID texture, const FakeLayerSetup &setup) {
    layerStore.push_back(std::make_unique<FakeLayer>());
    FakeLayer &l = *layerStore.back();
    l.setup = setup;
    l.texture = findTexture(texture);
    // Layers are chained in the order they are added, which is the order nextTextureLayer walks.
    // The texture must come from addChannel, since the lookup is not checked here.
    l.texture->layers.push_back(&l);
    return reinterpret_cast<LayerID>(&l);
}

FakeLayer &FakeHost::layer(LayerID id) {
    return *findLayer(id);
}

ImageID FakeHost::addImage(const std::string &name, int width, int height) {
    imageStore.push_back(std::make_unique<FakeImage>());
    FakeImage &img = *imageStore.back();
    img.name = name;
    img.width = width;
    img.height = height;
    // Starts out black. A size below 1 leaves no pixels, so setImageRgb would then throw from at.
    if (width > 0 && height > 0) img.rgb.assign(3 * static_cast<size_t>(width) * height, 0.0f);
    return reinterpret_cast<ImageID>(&img);
}

void FakeHost::setImageRgb(ImageID id, int x, int y, float r, float g, float b) {
    FakeImage &img = image(id);
    float *p = &img.rgb.at(3 * (static_cast<size_t>(y) * img.width + x));
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

FakeImage &FakeHost::image(ImageID id) {
    return *findImage(id);
}

PixmapID FakeHost::newPixmap(int width, int height, int type) {
    pixmapStore.push_back(std::make_unique<FakePixmap>());
    FakePixmap &p = *pixmapStore.back();
    // The size after the push, so the first pixmap is number 1; destroyImage writes this number to
    // the journal.
    p.serial = static_cast<int>(pixmapStore.size());
    p.width = width;
    p.height = height;
    p.type = type;
    // A size below 1 still makes an image, one without pixels.
    if (width > 0 && height > 0) p.rgb.assign(3 * static_cast<size_t>(width) * height, 0);
    return reinterpret_cast<PixmapID>(&p);
}

PixmapID FakeHost::makePixmap(int width, int height, Rgb fill) {
    PixmapID id = newPixmap(width, height, TAVO_PIXMAP_RGB24);
    FakePixmap &p = pixmap(id);
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        std::memcpy(&p.rgb[i], fill.data(), 3);
    return id;
}

FakePixmap &FakeHost::pixmap(PixmapID id) {
    // Casts without a search, so unlike findPixmap it also reaches destroyed pixmaps. The id must
    // be one that newPixmap gave out.
    return *reinterpret_cast<FakePixmap *>(id);
}

// Destroyed pixmaps remain in the store, so the flags are counted instead of the entries; 0 at the
// end of a test means that nothing leaked.
int FakeHost::livePixmaps() const {
    int live = 0;
    for (auto &p : pixmapStore)
        live += p->alive ? 1 : 0;
    return live;
}

void FakeHost::hide(const std::string &identifier) {
    hidden.insert(identifier);
}

// -------------------------------------------------------------- finding

FakeItem *FakeHost::findItem(ItemID id) {
    // The id is only compared with known addresses and never followed, so a stale or invented
    // handle yields null. The other searches here work the same way.
    for (auto &item : items)
        if (reinterpret_cast<ItemID>(item.get()) == id) return item.get();
    return nullptr;
}

FakeObject *FakeHost::findObject(ItemID id) {
    FakeItem *item = findItem(id);
    return item ? item->object.get() : nullptr;
}

FakeObject *FakeHost::viewObject(MeshView *view) {
    if (!view) return nullptr;
    // The view is recognised by its address within the object; a copy of a MeshView made by the
    // module would not be found.
    for (auto &item : items)
        if (item->object && &item->object->view == view) return item->object.get();
    return nullptr;
}

FakeSurface *FakeHost::findSurface(SurfaceID id) {
    for (auto &s : surfaceStore)
        if (reinterpret_cast<SurfaceID>(s.get()) == id) return s.get();
    return nullptr;
}

FakeTexture *FakeHost::findTexture(TextureID id) {
    for (auto &t : textureStore)
        if (reinterpret_cast<TextureID>(t.get()) == id) return t.get();
    return nullptr;
}

FakeLayer *FakeHost::findLayer(LayerID id) {
    for (auto &l : layerStore)
        if (reinterpret_cast<LayerID>(l.get()) == id) return l.get();
    return nullptr;
}

FakeImage *FakeHost::findImage(ImageID id) {
    for (auto &img : imageStore)
        if (reinterpret_cast<ImageID>(img.get()) == id) return img.get();
    return nullptr;
}

FakePixmap *FakeHost::findPixmap(PixmapID id) {
    if (!id) return nullptr;
    for (auto &p : pixmapStore)
        if (reinterpret_cast<PixmapID>(p.get()) == id) return p->alive ? p.get() : nullptr;
    return nullptr;
}
