// The host's services, called as the module calls them: through
// globalLookup, over a scene built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "images/images.h"
#include "services/handle_index.h"
#include "services/services.h"
#include "support/host/host_fixture.h"

using namespace tavo;
using tavo::services::toHandle;
using tavo::testing::ScopedHost;

namespace {

// The cast is unchecked, so the caller must pair each identifier with its own service type. A null
// answer stays null, and a test that goes on to use the service would then crash instead of
// failing an expectation.
template <typename Service> const Service *lookup(const char *identifier) {
    return static_cast<const Service *>(globalLookup(identifier, 0));
}

// A light, then Box: a quad and a triangle of surface "Wood", a patch
// without a tag; UV maps "A" (point values, one seam corner) and "B"; then
// Ball, an object with only map "B". Box's Wood has a BaseColor texture of
// three layers (image, procedural, planar) and a Bump texture.
struct SceneFixture : ::testing::Test {
    // Must be declared before scene: members are initialised in declaration order, and scene is a
    // reference into host.state.
    ScopedHost host;
    Scene &scene = host.state.scene;
    // These are plain indices into the scene's lists. toHandle turns one into the opaque handle a
    // service takes or gives, so a test can compare an answer with the index it came from.
    int light, box, ball, wood, color, bump, mapA, mapB;
    int layerImage, layerProcedural, layerPlanar, image;

    void SetUp() override {
        light = scene.addItem(ItemType::Light, "Key");
        box = scene.addItem(ItemType::Object, "Box");
        ball = scene.addItem(ItemType::Object, "Ball");
        // All three items are added before this reference is taken, so no addItem call can move
        // the mesh while it is being filled.
        Mesh &mesh = scene.items[box].mesh;
        mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
        mesh.addPolygon(TAVO_ID_FACE, "Wood", {0, 1, 2, 3});
        mesh.addPolygon(TAVO_ID_FACE, "Wood", {1, 4, 2});
        mesh.addPolygon(TAVO_FOURCC('P', 'T', 'C', 'H'), "", {3, 4});
        mapA = scene.vmapName("A");
        mapB = scene.vmapName("B");
        // Asked for after the points and polygons are in place, because the lines below write
        // straight into its arrays by point and corner index.
        VertexMap &a = mesh.mapFor(mapA);
        for (int p = 0; p < 4; ++p) {
            // Point p owns floats 2p and 2p + 1, so point 2 gets (0.2, 0.4). The loop stops at 3,
            // which leaves point 4 without a value in map A.
            a.pointHas[p] = 1;
            a.pointUv[p * 2] = 0.1f * p;
            a.pointUv[p * 2 + 1] = 0.2f * p;
        }
        // Polygon 1's corner at point 2 (corner index 4 + 2 = 6) holds its own value.
        a.cornerHas[6] = 1;
        // Corners are numbered across the whole mesh: the quad has 0 to 3 and the triangle 4 to 6.
        // Corner 6 therefore owns floats 12 and 13.
        a.cornerUv[12] = 0.75f;
        a.cornerUv[13] = 0.25f;
        VertexMap &b = mesh.mapFor(mapB);
        // Point 4 is the one point that map A lacks, so the two maps share no point on Box and an
        // answer from the wrong map shows at once.
        b.pointHas[4] = 1;
        b.pointUv[8] = 0.5f;
        b.pointUv[9] = 0.5f;
        Mesh &ballMesh = scene.items[ball].mesh;
        ballMesh.points = {{0, 0, 0}};
        ballMesh.addPolygon(TAVO_ID_FACE, "Skin", {0});
        ballMesh.mapFor(mapB).pointHas[0] = 1;

        // The name equals the tag on Box's first two polygons. "Plain", added next, has no
        // polygon, and Ball's "Skin" tag gets no surface at all; the surface tests use both gaps.
        wood = scene.addSurface(box, "Wood");
        scene.addSurface(box, "Plain");
        // The channel is given by number here and by name through the service: 0 is found again as
        // "BaseColor" and 9 as "Bump".
        color = scene.channelTexture(wood, 0);
        bump = scene.channelTexture(wood, 9);
        Image img;
        img.name = "wood.png";
        img.width = 256;
        img.height = 1;
        // Red takes each byte value once and green takes them in reverse, so one row covers the
        // whole byte range. Pixel 200, for example, is (200, 55, 100), which also exposes swapped
        // channels.
        for (int k = 0; k < 256; ++k)
            img.rgb.insert(img.rgb.end(), {uint8_t(k), uint8_t(255 - k), uint8_t(k / 2)});
        image = scene.addImage(img);
        Layer mapped;
        mapped.projection = TAVO_PROJ_UVMAP;
        mapped.image = image;
        mapped.uvMap = mapA;
        // The order of these addLayer calls is the order in which the layer walk is expected to
        // meet them.
        layerImage = scene.addLayer(color, mapped);
        Layer procedural;
        procedural.kind = TAVO_LAYER_PROCEDURAL;
        layerProcedural = scene.addLayer(color, procedural);
        Layer planar;
        planar.projection = TAVO_PROJ_PLANAR;
        layerPlanar = scene.addLayer(color, planar);
        scene.addLayer(bump, Layer{});
        scene.selection = {light, box};
    }

    // Asks the service afresh on each call and keeps nothing, so tests can compare two results to
    // see whether the host gives the same view again.
    MeshView *view(int item) {
        return lookup<TavoObjectInfo>(TAVO_OBJECT_INFO)->objectMesh(toHandle<ItemID>(item), 1);
    }
};

// A non-null handle that was not made from an index. It points at no object, so a service has to
// reject it by its value, without reading through it.
ItemID bogusItem() {
    return reinterpret_cast<ItemID>(uintptr_t(12345));
}

} // namespace

TEST_F(SceneFixture, LookupAnswersTheNineIdentifiersAndNothingElse) {
    // The order counts as well as the names: the last check compares this whole array with
    // serviceIdentifiers().
    const char *identifiers[] = {"Tavo Interface Info 3", "Tavo Item Info 3",    "Tavo Object Info 4",
                                 "Tavo Image List 3",     "Image Utility",       "Info Messages 2",
                                 "Surface Functions 2",   "Texture Functions 2", "TavoPanelServices 2"};
    for (const char *id : identifiers)
        EXPECT_NE(globalLookup(id, 0), nullptr) << id;
    // Near misses: another number, another case, a trailing space. The match must be on the exact
    // string.
    for (const char *id : {"Tavo Item Info 2", "tavo item info 3", "", "Image Utility "})
        EXPECT_EQ(globalLookup(id, 0), nullptr) << id;
    EXPECT_EQ(globalLookup(nullptr, 0), nullptr);
    EXPECT_TRUE(host.state.activation.refusals.empty()) << "an identifier the host never had is no refusal";
    // Hiding takes effect on the next lookup. Unlike an unknown identifier, a hidden one leaves a
    // refusal behind.
    host.state.hiddenServices = {"Image Utility", "Tavo Interface Info 3"};
    EXPECT_EQ(globalLookup("Image Utility", 0), nullptr);
    // Asked a second time on purpose; the refusals compared below must still name this service
    // once, in the order of first asking.
    EXPECT_EQ(globalLookup("Image Utility", 0), nullptr);
    EXPECT_EQ(globalLookup("Tavo Interface Info 3", 0), nullptr);
    EXPECT_NE(globalLookup("Tavo Item Info 3", 0), nullptr);
    EXPECT_EQ(host.state.activation.refusals,
              (std::vector<std::string>{"the service \"Image Utility\" is hidden by --hide-service",
                                        "the service \"Tavo Interface Info 3\" is hidden by --hide-service"}))
        << "each hidden service asked for, once";
    EXPECT_EQ(serviceIdentifiers(), std::vector<std::string>(std::begin(identifiers), std::end(identifiers)));
}

// The list carries no count, so a reader walks it to the null entry. These checks therefore look
// at the terminator as well as the handles.
TEST_F(SceneFixture, SelectedItemsFollowTheSceneSelection) {
    const TavoInterfaceInfo *info = lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO);
    ASSERT_NE(info->selectedItems, nullptr);
    EXPECT_EQ(info->selectedItems[0], toHandle<ItemID>(light));
    EXPECT_EQ(info->selectedItems[1], toHandle<ItemID>(box));
    EXPECT_EQ(info->selectedItems[2], nullptr);
    // 99 is the index of no item. It must be dropped from the answer, or the module would receive
    // a handle it cannot use.
    scene.selection = {ball, 99};
    // The service is looked up again because an answer is a snapshot: a change of scene.selection
    // shows in the next lookup and not in the pointer already held.
    info = lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO);
    EXPECT_EQ(info->selectedItems[0], toHandle<ItemID>(ball));
    EXPECT_EQ(info->selectedItems[1], nullptr);
    scene.selection.clear();
    // With nothing selected the list itself still exists and starts with its null terminator, so a
    // caller can read entry 0 without a check.
    EXPECT_EQ(lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO)->selectedItems[0], nullptr);
}

// A module may hold on to the pointers it was given, so the host has to keep earlier answers in
// place. Both the addresses and the contents are compared.
TEST_F(SceneFixture, AnEarlierSelectionAnswerStaysAsItWasAfterLaterLookups) {
    const TavoInterfaceInfo *first = lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO);
    const ItemID *firstList = first->selectedItems;
    // The same selection is the same answer.
    EXPECT_EQ(lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO), first);
    EXPECT_EQ(first->selectedItems, firstList);

    // A longer selection, then a shorter one: each is a new answer, and the
    // first is neither moved nor changed.
    scene.selection = {ball, box, light, ball, box};
    // Five entries where the first answer had two: if answers shared one growing buffer, this
    // lookup could move the first list.
    const TavoInterfaceInfo *longer = lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO);
    scene.selection = {ball};
    const TavoInterfaceInfo *shorter = lookup<TavoInterfaceInfo>(TAVO_INTERFACE_INFO);
    // Read after the shorter answer was made, so a buffer reused for {ball} would show here as a
    // changed or cut-off list.
    EXPECT_EQ(longer->selectedItems[4], toHandle<ItemID>(box));
    EXPECT_EQ(longer->selectedItems[5], nullptr);
    EXPECT_EQ(shorter->selectedItems[0], toHandle<ItemID>(ball));
    EXPECT_EQ(shorter->selectedItems[1], nullptr);
    EXPECT_EQ(first->selectedItems, firstList);
    // Reading through the old pointer checks the contents too; an equal address alone would not
    // reveal that the entries were overwritten.
    EXPECT_EQ(firstList[0], toHandle<ItemID>(light));
    EXPECT_EQ(firstList[1], toHandle<ItemID>(box));
    EXPECT_EQ(firstList[2], nullptr);
}

TEST_F(SceneFixture, ItemAndObjectInfoRoundTripAndRefuseUnknownHandles) {
    const TavoItemInfo *items = lookup<TavoItemInfo>(TAVO_ITEM_INFO);
    const TavoObjectInfo *objects = lookup<TavoObjectInfo>(TAVO_OBJECT_INFO);
    EXPECT_EQ(items->itemType(toHandle<ItemID>(box)), TAVO_ITEM_OBJECT);
    EXPECT_EQ(items->itemType(toHandle<ItemID>(light)), TAVO_ITEM_LIGHT);
    EXPECT_STREQ(items->itemName(toHandle<ItemID>(ball)), "Ball");
    // Three kinds of unknown handle: null, a value that belongs to nothing, and index 3, one past
    // the last of the three items.
    for (ItemID unknown : {ItemID(nullptr), bogusItem(), toHandle<ItemID>(3)}) {
        EXPECT_EQ(items->itemType(unknown), -1);
        EXPECT_EQ(items->itemName(unknown), nullptr);
        EXPECT_EQ(objects->objectFileName(unknown), nullptr);
        EXPECT_EQ(objects->objectMesh(unknown, 1), nullptr);
    }
    // The light is a known item but has no mesh, so both object services must answer null for it
    // just as they do for an unknown handle.
    EXPECT_EQ(objects->objectFileName(toHandle<ItemID>(light)), nullptr);
    EXPECT_EQ(objects->objectMesh(toHandle<ItemID>(light), 1), nullptr);
    EXPECT_STREQ(objects->objectFileName(toHandle<ItemID>(box)), scene.items[box].fileKey.c_str());
    MeshView *first = view(box);
    ASSERT_NE(first, nullptr);
    // Asking twice gives the same view. That matters because the view remembers its selected
    // vertex map, which a new view for each call would lose.
    EXPECT_EQ(view(box), first);
    EXPECT_NE(view(ball), first);
}

TEST_F(SceneFixture, SurfaceFunctionsListSurfacesAndChannelTextures) {
    const TavoSurfaceFunctions *surfaces = lookup<TavoSurfaceFunctions>(TAVO_SURFACE_FUNCTIONS);
    // Objects are found by their file key here, not by their item name or handle.
    const SurfaceID *list = surfaces->surfacesOfObject(scene.items[box].fileKey.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], toHandle<SurfaceID>(wood));
    EXPECT_STREQ(surfaces->surfaceName(list[1]), "Plain");
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(surfaces->surfacesOfObject(scene.items[box].fileKey.c_str()), list)
        << "an earlier answer stays valid";
    // Ball is a known object without surfaces and gets an empty, null-terminated list, while an
    // unknown key gets null. Callers can tell the two apart only if this difference is kept.
    const SurfaceID *none = surfaces->surfacesOfObject(scene.items[ball].fileKey.c_str());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(surfaces->surfacesOfObject("no such object"), nullptr);
    EXPECT_EQ(surfaces->surfacesOfObject(nullptr), nullptr);

    SurfaceID w = toHandle<SurfaceID>(wood);
    EXPECT_EQ(surfaces->channelTexture(w, "BaseColor"), toHandle<TextureID>(color));
    EXPECT_EQ(surfaces->channelTexture(w, "Bump"), toHandle<TextureID>(bump));
    // Accepted channel names for which the fixture made no texture. The answer is null, the same
    // as for "Color" below, which is no channel name.
    for (const char *channel : {"Luminosity", "Diffuse", "Specularity", "Glossiness", "Reflectivity",
                                "Transparency", "Translucency", "IOR"})
        EXPECT_EQ(surfaces->channelTexture(w, channel), nullptr) << channel;
    EXPECT_EQ(surfaces->channelTexture(w, "Color"), nullptr);
    EXPECT_EQ(surfaces->channelTexture(w, nullptr), nullptr);
    EXPECT_EQ(surfaces->channelTexture(nullptr, "BaseColor"), nullptr);
    // Box's two surfaces are the only ones in the scene, so index 7 is out of range.
    EXPECT_EQ(surfaces->surfaceName(toHandle<SurfaceID>(7)), nullptr);
}

TEST_F(SceneFixture, TextureFunctionsWalkLayersAndGiveTheirParameters) {
    const TavoTextureFunctions *textures = lookup<TavoTextureFunctions>(TAVO_TEXTURE_FUNCTIONS);
    TextureID t = toHandle<TextureID>(color);
    // The walk is driven by the caller: each step passes the texture and the current layer, and
    // null ends it. No iterator state is held between calls.
    LayerID l = textures->firstTextureLayer(t);
    std::vector<LayerID> walk;
    for (; l; l = textures->nextTextureLayer(t, l))
        walk.push_back(l);
    EXPECT_EQ(walk, (std::vector<LayerID>{toHandle<LayerID>(layerImage), toHandle<LayerID>(layerProcedural),
                                          toHandle<LayerID>(layerPlanar)}));
    EXPECT_EQ(textures->nextTextureLayer(toHandle<TextureID>(bump), toHandle<LayerID>(layerImage)), nullptr)
        << "a layer of another texture has no next layer here";
    EXPECT_EQ(textures->firstTextureLayer(nullptr), nullptr);
    EXPECT_EQ(textures->layerKind(toHandle<LayerID>(layerImage)), TAVO_LAYER_IMAGE);
    EXPECT_EQ(textures->layerKind(toHandle<LayerID>(layerProcedural)), TAVO_LAYER_PROCEDURAL);
    EXPECT_EQ(textures->layerKind(nullptr), -1);

    // Starting values no correct answer would give, so a call that reports success without writing
    // its result is caught.
    int32_t projection = -9;
    ImageID img = nullptr;
    VMapID map = nullptr;
    LayerID mapped = toHandle<LayerID>(layerImage);
    // The out pointer is untyped to the caller, so the parameter decides what it must point at: an
    // int32_t for the projection, an ImageID for the image and a VMapID for the map.
    EXPECT_EQ(textures->layerParam(mapped, TAVO_LAYER_PROJECTION, &projection), 1);
    EXPECT_EQ(projection, TAVO_PROJ_UVMAP);
    EXPECT_EQ(textures->layerParam(mapped, TAVO_LAYER_IMAGE_ID, &img), 1);
    EXPECT_EQ(img, toHandle<ImageID>(image));
    EXPECT_EQ(textures->layerParam(mapped, TAVO_LAYER_VMAP, &map), 1);
    EXPECT_EQ(map, toHandle<VMapID>(mapA));
    // img still holds the handle from the layer before. The call must return 1 and overwrite it
    // with null: having no image is an answer, not a failure.
    EXPECT_EQ(textures->layerParam(toHandle<LayerID>(layerPlanar), TAVO_LAYER_IMAGE_ID, &img), 1);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(textures->layerParam(toHandle<LayerID>(layerPlanar), TAVO_LAYER_VMAP, &map), 1);
    EXPECT_EQ(map, nullptr);
    projection = -9;
    // An unknown parameter or layer returns 0 and must leave the output alone, which is why the
    // value is set back to -9 first and checked after both calls.
    EXPECT_EQ(textures->layerParam(mapped, 5, &projection), 0);
    EXPECT_EQ(textures->layerParam(nullptr, TAVO_LAYER_PROJECTION, &projection), 0);
    EXPECT_EQ(projection, -9);
}

namespace {

// One row of the table below: the layer's settings, the axis passed to the call, the position to
// project and the expected (u, v).
struct Projection {
    const char *what;
    int32_t code;
    // Kept apart because they can disagree. For the cubic code a valid passed axis wins; the other
    // codes go by the layer's own axis.
    int layerAxis, passedAxis;
    std::array<double, 3> center, size, position;
    double u, v;
};

} // namespace

TEST_F(SceneFixture, ProjectToUvFollowsTheDocumentedFormulas) {
    const double pi = std::acos(-1.0);
    // Planar x, worked through: axis 0 picks y and z, so u = (3 - 2) / 4 + 0.5 = 0.75 and v = (7 -
    // 3) / 8 + 0.5 = 1. It passes axis 2, which must have no effect. For "cylinder -x", atan2(-3,
    // 0) is -pi / 2, giving u = 0.25, and v = -1 / 2 + 0.5 = 0.
    const Projection cases[] = {
        // planar: (i, j) = (1, 2) for x, (0, 2) for y, (0, 1) for z
        {"planar x", 0, 0, 2, {1, 2, 3}, {2, 4, 8}, {9, 3, 7}, (3 - 2) / 4.0 + 0.5, (7 - 3) / 8.0 + 0.5},
        {"planar y", 0, 1, 0, {1, 2, 3}, {2, 4, 8}, {2, 9, 1}, (2 - 1) / 2.0 + 0.5, (1 - 3) / 8.0 + 0.5},
        {"planar z", 0, 2, 1, {0, 0, 0}, {1, 1, 1}, {0.25, -0.25, 5}, 0.75, 0.25},
        {"front is planar", 4, 2, 0, {0, 0, 0}, {1, 1, 1}, {0.25, -0.25, 5}, 0.75, 0.25},
        {"unknown code is planar", 17, 2, 0, {0, 0, 0}, {1, 1, 1}, {0.25, -0.25, 5}, 0.75, 0.25},
        {"cubic takes the passed axis", 3, 2, 0, {0, 0, 0}, {1, 1, 1}, {5, 0.25, -0.25}, 0.75, 0.25},
        {"cubic with a bad axis takes the layer's",
         3,
         2,
         7,
         {0, 0, 0},
         {1, 1, 1},
         {0.25, -0.25, 5},
         0.75,
         0.25},
        // cylindrical about y: u = 0.5 + atan2(x, z) / 2pi, v along y
        {"cylinder front", 1, 1, 0, {0, 0, 0}, {1, 2, 1}, {0, 0.5, 1}, 0.5, 0.75},
        {"cylinder +x", 1, 1, 0, {0, 0, 0}, {1, 2, 1}, {1, 0, 0}, 0.75, 0.5},
        {"cylinder -x", 1, 1, 0, {0, 0, 0}, {1, 2, 1}, {-3, -1, 0}, 0.25, 0.0},
        {"cylinder about z, +y", 1, 2, 0, {0, 0, 1}, {1, 1, 1}, {0, 1, 1}, 0.75, 0.5},
        {"cylinder about x, +y", 1, 0, 0, {0, 0, 0}, {1, 1, 1}, {0.5, 1, 0}, 0.5, 1.0},
        {"cylinder off centre",
         1,
         1,
         0,
         {1, 0, 1},
         {1, 1, 1},
         {2, 0, 2},
         0.5 + std::atan2(1, 1) / (2 * pi),
         0.5},
        // spherical about y: v = 0.5 + latitude / pi
        {"sphere top pole", 2, 1, 0, {0, 0, 0}, {1, 1, 1}, {0, 3, 0}, 0.5, 1.0},
        {"sphere bottom pole", 2, 1, 0, {0, 0, 0}, {1, 1, 1}, {0, -3, 0}, 0.5, 0.0},
        {"sphere equator +x", 2, 1, 0, {0, 0, 0}, {1, 1, 1}, {2, 0, 0}, 0.75, 0.5},
        {"sphere 45 degrees up", 2, 1, 0, {0, 0, 0}, {1, 1, 1}, {0, 1, 1}, 0.5, 0.75},
        {"sphere centre", 2, 1, 0, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 0.5, 0.5},
    };
    const TavoTextureFunctions *textures = lookup<TavoTextureFunctions>(TAVO_TEXTURE_FUNCTIONS);
    // The planar layer is rewritten in place for each row. Its handle stays the same, so the
    // service must read the settings at the time of the call.
    Layer &layer = scene.layers[layerPlanar];
    for (const Projection &c : cases) {
        layer.projection = c.code;
        layer.axis = c.layerAxis;
        layer.center = c.center;
        layer.size = c.size;
        double uv[2] = {-1, -1};
        // The same axis and the same position fill both places of their kind, so the rows do not
        // depend on which of the two the service uses.
        textures->projectToUv(toHandle<LayerID>(layerPlanar), c.passedAxis, c.passedAxis, c.position.data(),
                              c.position.data(), uv);
        // The tolerance allows for rounding in atan2 and in the division by pi; the angles are not
        // exact in binary.
        EXPECT_NEAR(uv[0], c.u, 1e-12) << c.what;
        EXPECT_NEAR(uv[1], c.v, 1e-12) << c.what;
    }
    double uv[2] = {-1, -1};
    double origin[3] = {0, 0, 0};
    // For an unknown layer the result is still written: (0, 0) replaces the -1s, so a caller does
    // not go on with uninitialised values.
    textures->projectToUv(nullptr, 0, 0, origin, origin, uv);
    EXPECT_EQ(uv[0], 0.0);
    EXPECT_EQ(uv[1], 0.0);
}

TEST_F(SceneFixture, MeshViewAnswersFromTheFlatArrays) {
    MeshView *mesh = view(box);
    ASSERT_NE(mesh, nullptr);
    PolygonID quad = toHandle<PolygonID>(0), tri = toHandle<PolygonID>(1), patch = toHandle<PolygonID>(2);
    EXPECT_EQ(mesh->polygonType(mesh, quad), TAVO_ID_FACE);
    EXPECT_EQ(mesh->polygonType(mesh, patch), TAVO_FOURCC('P', 'T', 'C', 'H'));
    EXPECT_STREQ(mesh->polygonTag(mesh, tri, TAVO_ID_SURF), "Wood");
    // The patch was added with an empty tag, which must read as no tag at all, meaning null and
    // not a pointer to an empty string.
    EXPECT_EQ(mesh->polygonTag(mesh, patch, TAVO_ID_SURF), nullptr);
    // Only the surface tag is held for these polygons; asking for another kind gives null even
    // though the quad has a surface.
    EXPECT_EQ(mesh->polygonTag(mesh, quad, TAVO_FOURCC('P', 'A', 'R', 'T')), nullptr);
    EXPECT_EQ(mesh->polygonSize(mesh, quad), 4);
    EXPECT_EQ(mesh->polygonSize(mesh, patch), 2);
    EXPECT_EQ(mesh->polygonVertex(mesh, tri, 1), toHandle<PointID>(4));
    // The corners of all polygons lie in one array, so the index must be checked against the
    // polygon's own size. Without that, corner 3 of the triangle would run on into the patch and
    // corner -1 would read the quad's last point.
    EXPECT_EQ(mesh->polygonVertex(mesh, tri, 3), nullptr);
    EXPECT_EQ(mesh->polygonVertex(mesh, tri, -1), nullptr);
    float position[3];
    // Corner 1 of the triangle (1, 4, 2) is point 4, the one at (2, 2, 2).
    mesh->pointPosition(mesh, mesh->polygonVertex(mesh, tri, 1), position);
    EXPECT_EQ(position[0], 2.0f);
    EXPECT_EQ(position[2], 2.0f);

    // Unknown polygons and points: zero answers, the origin, nothing else.
    PolygonID unknown = toHandle<PolygonID>(3);
    EXPECT_EQ(mesh->polygonType(mesh, unknown), 0u);
    EXPECT_EQ(mesh->polygonSize(mesh, nullptr), 0);
    EXPECT_EQ(mesh->polygonTag(mesh, unknown, TAVO_ID_SURF), nullptr);
    EXPECT_EQ(mesh->polygonVertex(mesh, unknown, 0), nullptr);
    // Index 5 is one past the last point. The position still holds the 2s from above, so the zero
    // below shows that the origin was written.
    mesh->pointPosition(mesh, toHandle<PointID>(5), position);
    EXPECT_EQ(position[0], 0.0f);
    // The view is passed explicitly, as in a C interface, so a null one has to be answered as
    // well.
    EXPECT_EQ(mesh->polygonSize(nullptr, quad), 0);
}

TEST_F(SceneFixture, MeshViewMapValuesPreferNothingButWhatIsAsked) {
    MeshView *mesh = view(box);
    PolygonID quad = toHandle<PolygonID>(0), tri = toHandle<PolygonID>(1);
    PointID p2 = toHandle<PointID>(2), p4 = toHandle<PointID>(4);
    float uv[2] = {-1, -1};
    EXPECT_EQ(mesh->pointMapValue(mesh, p2, uv), 0) << "no map selected";

    // The selection is state inside the view: it applies to each value call after it until another
    // selection replaces it.
    mesh->selectVertexMap(mesh, toHandle<VMapID>(mapA));
    EXPECT_NE(mesh->pointMapValue(mesh, p2, uv), 0);
    // Point 2 was given 0.1 * 2 and 0.2 * 2. The point call must give these even though a corner
    // at this point holds (0.75, 0.25).
    EXPECT_FLOAT_EQ(uv[0], 0.2f);
    EXPECT_FLOAT_EQ(uv[1], 0.4f);
    // Point 2 is corner 2 of the triangle (1, 4, 2), which holds its own value;
    // on the quad the same point has none of its own.
    EXPECT_NE(mesh->polygonPointMapValue(mesh, p2, tri, uv), 0);
    EXPECT_FLOAT_EQ(uv[0], 0.75f);
    EXPECT_FLOAT_EQ(uv[1], 0.25f);
    // Reset so that the next check can tell an untouched output from a written one.
    uv[0] = -1;
    // Returning 0 here means there is no corner value, although point 2 does have a point value.
    // The view does not fall back by itself; a caller who wants the point value must ask for it
    // separately.
    EXPECT_EQ(mesh->polygonPointMapValue(mesh, p2, quad, uv), 0);
    EXPECT_EQ(uv[0], -1.0f);
    EXPECT_EQ(mesh->polygonPointMapValue(mesh, p4, quad, uv), 0) << "point 4 is not on the quad";
    EXPECT_EQ(mesh->pointMapValue(mesh, p4, uv), 0) << "map A has no value at point 4";

    // Replaces map A. Point 4 now has a value and point 2 has none, the reverse of the answers
    // above.
    mesh->selectVertexMap(mesh, toHandle<VMapID>(mapB));
    EXPECT_NE(mesh->pointMapValue(mesh, p4, uv), 0);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_EQ(mesh->pointMapValue(mesh, p2, uv), 0);

    // The selection is by scene-wide name: Ball holds map B at another place
    // in its own list.
    MeshView *ballView = view(ball);
    // Map B is the first map in Ball's mesh but the second in Box's. A view that used the handle's
    // index as a place in its own list would pick wrongly here.
    ballView->selectVertexMap(ballView, toHandle<VMapID>(mapB));
    EXPECT_NE(ballView->pointMapValue(ballView, toHandle<PointID>(0), uv), 0);
    ballView->selectVertexMap(ballView, toHandle<VMapID>(mapA));
    EXPECT_EQ(ballView->pointMapValue(ballView, toHandle<PointID>(0), uv), 0) << "Ball has no map A";

    for (VMapID none : {VMapID(nullptr), toHandle<VMapID>(9)}) {
        mesh->selectVertexMap(mesh, none);
        EXPECT_EQ(mesh->pointMapValue(mesh, p2, uv), 0);
        EXPECT_EQ(mesh->polygonPointMapValue(mesh, p2, tri, uv), 0);
    }
}

namespace {

// Passed to the scan through its untyped data pointer and handed back to logPolygon on each visit.
struct ScanLog {
    std::vector<PolygonID> seen;
    // The default is a count the log cannot reach, so the scan runs to the end unless a test sets
    // a limit.
    size_t stopAt = SIZE_MAX;
};

int logPolygon(void *data, PolygonID polygon) {
    auto *log = static_cast<ScanLog *>(data);
    log->seen.push_back(polygon);
    // Compared after the push, so the polygon that stops the scan is in the log too. The odd value
    // 7 lets the test see that the callback's own result comes back and not just some non-zero
    // one.
    return log->seen.size() == log->stopAt ? 7 : 0;
}

} // namespace

TEST_F(SceneFixture, ScanPolygonsVisitsInMeshOrderUntilACallbackStops) {
    MeshView *mesh = view(box);
    ScanLog all;
    // 0 means that every polygon was visited. The order matters: it must be the order in which the
    // polygons were added.
    EXPECT_EQ(mesh->scanPolygons(mesh, logPolygon, &all), 0);
    EXPECT_EQ(all.seen, (std::vector<PolygonID>{toHandle<PolygonID>(0), toHandle<PolygonID>(1),
                                                toHandle<PolygonID>(2)}));
    ScanLog stopped;
    stopped.stopAt = 2;
    // The callback answers 7 on its second call, so polygon 2 is not visited and the scan returns
    // that 7 unchanged.
    EXPECT_EQ(mesh->scanPolygons(mesh, logPolygon, &stopped), 7);
    EXPECT_EQ(stopped.seen.size(), 2u);
    // Without a callback there is nothing to call, and the answer is the same 0 as for a complete
    // scan.
    EXPECT_EQ(mesh->scanPolygons(mesh, nullptr, nullptr), 0);
}

TEST_F(SceneFixture, ImageListGivesEachByteAsItsQuotientBy255) {
    const TavoImageList *images = lookup<TavoImageList>(TAVO_IMAGE_LIST);
    ImageID img = toHandle<ImageID>(image);
    EXPECT_STREQ(images->imageName(img), "wood.png");
    int w = -1, h = -1;
    images->imageSize(img, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 1);
    for (int k = 0; k < 256; ++k) {
        float rgb[3];
        images->imageRgb(img, k, 0, rgb);
        // Compared exactly, not within a tolerance. Multiplying by a rounded 1 / 255 could differ
        // in the last bit for some bytes, so the host has to divide.
        EXPECT_EQ(rgb[0], static_cast<float>(k) / 255.0f) << k;
        EXPECT_EQ(rgb[1], static_cast<float>(255 - k) / 255.0f) << k;
        // k / 2 is an integer division, as in the fixture: for k = 5 the stored byte is 2 and the
        // expected value 2 / 255.
        EXPECT_EQ(rgb[2], static_cast<float>(k / 2) / 255.0f) << k;
    }
    EXPECT_EQ(host.state.activation.outOfRangePixels, 0);
    float untouched[3] = {-1, -1, -1};
    // One step past the right edge, then one above the top. Both leave the output alone and add
    // one each to the count, hence the 2 below.
    images->imageRgb(img, 256, 0, untouched);
    images->imageRgb(img, 0, -1, untouched);
    EXPECT_EQ(untouched[0], -1.0f);
    EXPECT_EQ(host.state.activation.outOfRangePixels, 2);
    // An unknown image has size 0 x 0, and both numbers are written over the 256 and 1 left from
    // before.
    images->imageSize(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(images->imageName(toHandle<ImageID>(1)), nullptr);
}

TEST_F(SceneFixture, PixelOperationsIgnoreAndCountPositionsOutsideTheImage) {
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    // Valid positions are x from 0 to 2 and y from 0 to 1; (2, 1), used first, is the last pixel.
    PixmapID canvas = util->createImage(3, 2, TAVO_PIXMAP_RGB24);
    ASSERT_NE(canvas, nullptr);
    const unsigned char red[3] = {255, 0, 0};
    // Filled with 9 so that the black read next must come from fetchPixel and not from the buffer.
    unsigned char got[3] = {9, 9, 9};
    util->fetchPixel(canvas, 2, 1, got);
    EXPECT_EQ(got[0], 0) << "a new image is black";
    util->putPixel(canvas, 2, 1, red);
    util->fetchPixel(canvas, 2, 1, got);
    EXPECT_EQ(got[0], 255);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(host.state.activation.outOfRangePixels, 0);

    // One position beyond each edge, then the extreme integers, for which an offset worked out
    // before the range check could overflow.
    const int outside[][2] = {{-1, 0}, {3, 0}, {0, 2}, {0, -1}, {INT32_MIN, INT32_MAX}};
    for (const auto &p : outside) {
        util->putPixel(canvas, p[0], p[1], red);
        unsigned char keep[3] = {7, 7, 7};
        util->fetchPixel(canvas, p[0], p[1], keep);
        EXPECT_EQ(keep[0], 7);
    }
    // Five positions, each written once and read once, give ten.
    EXPECT_EQ(host.state.activation.outOfRangePixels, 10);
    // Rereads the whole image, because a write outside can land inside when rows lie one after
    // another: (3, 0) has the flat offset 3, which is pixel (0, 1).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            util->fetchPixel(canvas, x, y, got);
            EXPECT_EQ(got[0], x == 2 && y == 1 ? 255 : 0) << x << "," << y;
        }

    EXPECT_EQ(host.state.images.live(), 1);
    util->destroyImage(canvas);
    // Destroying twice, or destroying null, must do nothing; the live count would otherwise go
    // wrong or memory be freed twice.
    util->destroyImage(canvas);
    util->destroyImage(nullptr);
    EXPECT_EQ(host.state.images.live(), 0);
    util->putPixel(canvas, 0, 0, red); // a destroyed handle is unknown
    // Stray pixels and unknown handles are counted or ignored, but are not refusals. The list is
    // still empty here, so the one checked at the end starts with the wrong image type.
    EXPECT_TRUE(host.state.activation.refusals.empty());
    EXPECT_EQ(util->createImage(2, 2, 1), nullptr) << "only type 0";
    // Sides outside 1 to 65535: an image without pixels has nothing to draw in.
    for (std::array<int, 2> size :
         {std::array<int, 2>{-1, 2}, {0, 5}, {5, 0}, {100000, 2}, {65536, 1}, {1, 65536}})
        EXPECT_EQ(util->createImage(size[0], size[1], 0), nullptr) << size[0] << " x " << size[1];
    // The largest side allowed. It adds no refusal, while 65536 x 1 is refused for its side alone,
    // being far below the limit on the whole.
    EXPECT_NE(util->createImage(65535, 1, 0), nullptr);
    // A new handle for every image keeps a stale one unknown; with reuse, a module still holding
    // canvas would draw into somebody else's image.
    EXPECT_NE(util->createImage(2, 2, 0), canvas) << "handles are not reused";
    // Each refusal is noted for the command line to tell.
    const std::string limits =
        " pixels: each side must be 1 to 65535 and the whole at most 268435456 pixels; "
        "choose a --width and --height within that";
    // Seven entries, one per refused call and in the order of the calls, with the sides given
    // exactly as they were asked for.
    EXPECT_EQ(
        host.state.activation.refusals,
        (std::vector<std::string>{
            "the host makes images of type 0 (8-bit RGB) only", "the host makes no image of -1 x 2" + limits,
            "the host makes no image of 0 x 5" + limits, "the host makes no image of 5 x 0" + limits,
            "the host makes no image of 100000 x 2" + limits, "the host makes no image of 65536 x 1" + limits,
            "the host makes no image of 1 x 65536" + limits}));
}

// Writes may reach the pixels a few calls after putPixel returns; whatever
// reads an image, or changes which images exist, must see every write before
// it, in the order made.
TEST_F(SceneFixture, EveryWriteShowsInWhatReadsTheImageNextInTheOrderMade) {
    tavo::testing::TempDir dir;
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    // Each reader is one way in which waiting writes can be forced out before pixels are looked
    // at. All are run against the same write orders.
    struct Reader {
        const char *name;
        // Pixel (x, 0) of a 7 x 1 image after the writes, read its way.
        std::function<std::array<uint8_t, 3>(PixmapID pixmap, int x)> read;
    };
    auto fetch = [&](PixmapID pixmap, int x) {
        std::array<uint8_t, 3> rgb{};
        util->fetchPixel(pixmap, x, 0, rgb.data());
        return rgb;
    };
    const std::vector<Reader> readers = {
        {"fetchPixel", fetch},
        {"a write to another image",
         [&](PixmapID pixmap, int x) {
             // Writing to a second image makes it the latest one written, so the first image's
             // waiting writes must not be lost or sent to the wrong image.
             PixmapID other = util->createImage(2, 2, 0);
             const unsigned char white[3] = {255, 255, 255};
             util->putPixel(other, 1, 1, white);
             return fetch(pixmap, x);
         }},
        {"destroying another image",
         [&](PixmapID pixmap, int x) {
             util->destroyImage(util->createImage(1, 1, 0));
             return fetch(pixmap, x);
         }},
        {"another state and back",
         [&](PixmapID pixmap, int x) {
             {
                 // The inner block makes the other state end before the fixture's is current
                 // again. Writes waiting for the first state must reach its image and not this
                 // one's.
                 HostState other;
                 setCurrentHost(&other);
                 const unsigned char white[3] = {255, 255, 255};
                 util->putPixel(util->createImage(1, 1, 0), 0, 0, white);
             }
             // Needed before the fetch: the handle belongs to the fixture's state, and a state
             // that has ended leaves an empty one current.
             setCurrentHost(&host.state);
             return fetch(pixmap, x);
         }},
        {"resampleImage",
         [&](PixmapID pixmap, int x) {
             // Resampling to the same size keeps every pixel, so pixel x of the result can be
             // compared directly with what was written.
             return fetch(util->resampleImage(pixmap, 7, 1, TAVO_RESAMPLE_QUALITY), x);
         }},
        {"saveImage",
         [&](PixmapID pixmap, int x) {
             // Saver 0 is PNG, which is lossless, so bytes survive the trip through the file. Each
             // call overwrites the same file.
             const std::string file = dir.file("written.png");
             EXPECT_EQ(util->saveImage(pixmap, 0, file.c_str()), 1);
             Image written;
             std::string error;
             EXPECT_TRUE(readImageFile(file, written, error)) << error;
             std::array<uint8_t, 3> rgb{};
             std::copy_n(written.rgb.begin() + x * 3, 3, rgb.begin());
             return rgb;
         }},
    };
    // Pixels written in these orders: runs, a wrap to the start, a pixel
    // written again after others, and steps back and forth.
    std::vector<std::vector<int>> orders;
    // With nine writes the order is 0 to 6, then 0 and 1 again, so pixels 0 and 1 must show writes
    // 7 and 8 and not their first colours.
    for (int writes = 1; writes <= 9; ++writes) {
        orders.emplace_back();
        for (int k = 0; k < writes; ++k)
            orders.back().push_back(k % 7);
    }
    // Pixel 5 is written by writes 1 and 3 with pixel 4 between them. It must end as write 3's
    // colour, (4, 7, 10).
    orders.push_back({3, 5, 4, 5});
    orders.push_back({2, 3, 4, 3, 4, 5, 6, 5, 6});
    orders.push_back({6, 0, 1, 0, 1, 2});
    for (const Reader &reader : readers) {
        for (const std::vector<int> &order : orders) {
            PixmapID pixmap = util->createImage(7, 1, 0);
            ASSERT_NE(pixmap, nullptr);
            // Write k in colour (k + 1, 2k + 1, 3k + 1), the colour buffer
            // changed after each call.
            std::array<std::array<uint8_t, 3>, 7> expected{};
            unsigned char colour[3];
            for (size_t k = 0; k < order.size(); ++k) {
                // The longest order has nine writes, so the largest component is 3 * 8 + 1 = 25.
                // Everything fits a byte, and each write has its own colour.
                const std::array<uint8_t, 3> made = {uint8_t(k + 1), uint8_t(2 * k + 1), uint8_t(3 * k + 1)};
                std::copy(made.begin(), made.end(), colour);
                util->putPixel(pixmap, order[k], 0, colour);
                // putPixel must have copied the bytes by the time it returns. If it kept the
                // pointer for later, 99 would show up, a value no write uses.
                colour[0] = colour[1] = colour[2] = 99;
                // A later write to the same pixel replaces the earlier one, which is the rule the
                // image is checked against.
                expected[size_t(order[k])] = made;
            }
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(reader.read(pixmap, x), expected[size_t(x)])
                    << reader.name << ", " << order.size() << " writes, pixel " << x;
        }
    }
    EXPECT_EQ(host.state.activation.outOfRangePixels, 0);
}

// A state that ends, or an image destroyed, with writes still waiting: they go
// to pixels that still exist (the sanitizer build checks it), and nothing
// writes into what was freed.
TEST(PixelWrites, WaitingWritesNeverOutliveTheirImage) {
    // Taken directly and not through globalLookup, because no host state has been made current
    // yet.
    const TavoImageUtility *util = services::imageUtility();
    const unsigned char red[3] = {255, 0, 0};
    {
        HostState state;
        setCurrentHost(&state);
        PixmapID image = util->createImage(64, 64, 0);
        // Three writes with no read after them, so they may still be waiting when destroyImage has
        // to deal with them.
        for (int k = 0; k < 3; ++k)
            util->putPixel(image, k, k, red);
        util->destroyImage(image);
        util->putPixel(image, 0, 0, red); // unknown now
        PixmapID kept = util->createImage(64, 64, 0);
        // The same again, but here the block ends with the image alive, so it is the state's own
        // destruction that meets the waiting writes.
        for (int k = 0; k < 3; ++k)
            util->putPixel(kept, k, k, red);
        // The write to the destroyed image is not counted: an unknown handle is ignored, whereas a
        // wrong position in a known image counts.
        EXPECT_EQ(state.activation.outOfRangePixels, 0);
    }
    // Addresses are compared, since the point is which state is current. A pointer left on the
    // ended state would dangle.
    EXPECT_EQ(&currentHost(), &detail::emptyHostState()) << "a state that ends is no longer the current one";
    setCurrentHost(nullptr);
    util->putPixel(services::toHandle<PixmapID>(0), 0, 0, red); // no state: nothing
}

// What an activation produced goes with the next one's fresh record; the
// images and what the services answered for the scene last.
TEST_F(SceneFixture, AFreshActivationRecordKeepsTheImagesAndTheScenesAnswers) {
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    PixmapID canvas = util->createImage(2, 1, 0);
    const unsigned char red[3] = {255, 0, 0};
    // Of these four writes two set a pixel for the first time, the second to x = 1 is an edge
    // sample, and x = 5 is outside and counted as such.
    for (int x : {0, 1, 1, 5})
        util->putPixel(canvas, x, 0, red);
    EXPECT_EQ(util->createImage(0, 1, 0), nullptr);
    lookup<TavoInfoMessages>(TAVO_INFO_MESSAGES)->showInfo("a line", nullptr);
    MeshView *mesh = view(box);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(host.state.activation.refusals.size(), 1u);
    ASSERT_EQ(host.state.activation.outOfRangePixels, 1);

    // Replaces what was recorded for the activation. The checks after it separate that from what
    // lives longer: images, their sample counts and mesh views.
    host.state.startActivation();
    EXPECT_TRUE(host.state.activation.refusals.empty());
    EXPECT_TRUE(host.state.activation.messages.empty());
    EXPECT_EQ(host.state.activation.outOfRangePixels, 0);
    EXPECT_EQ(host.state.images.live(), 1);
    // The sample count belongs to the image, so the repeated write to x = 1 is still counted after
    // the record was cleared.
    EXPECT_EQ(host.state.images.samples(canvas), 1);
    EXPECT_EQ(view(box), mesh) << "the same view for the same scene";
    unsigned char got[3] = {};
    util->fetchPixel(canvas, 1, 0, got);
    EXPECT_EQ(got[0], 255);
}

// An image's edge samples are its writes less the pixels they set, in
// whatever order the writes come: a fill in any order sets each pixel once,
// a resampled image has every pixel set already, and every further write is
// a sample.
TEST_F(SceneFixture, EdgeSamplesAreTheWritesBeyondEachPixelsFirstInAnyOrder) {
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    // Twenty pixels, small enough to list. The sides differ so that mixing up rows and columns
    // would leave some pixel unset.
    constexpr int kWidth = 5, kHeight = 4;
    using Pixel = std::array<int, 2>;
    // Builds a fill from a rule that maps k = 0 to 19 to a pixel. Each rule below reaches every
    // pixel once: k = 7 is (2, 1) by rows, (2, 2) backwards and (1, 3) by columns.
    auto fillIn = [](const std::function<Pixel(int)> &order) {
        std::vector<Pixel> pixels;
        for (int k = 0; k < kWidth * kHeight; ++k)
            pixels.push_back(order(k));
        return pixels;
    };
    const std::vector<Pixel> rows = fillIn([](int k) { return Pixel{k % kWidth, k / kWidth}; });
    const std::vector<Pixel> backwards = fillIn([](int k) { return Pixel{4 - k % kWidth, 3 - k / kWidth}; });
    const std::vector<Pixel> columns = fillIn([](int k) { return Pixel{k / kHeight, k % kHeight}; });
    // Five writes with (1, 1) twice. After a full fill all five are samples; before one, the fill
    // supplies the samples instead.
    const std::vector<Pixel> edges = {{1, 1}, {2, 1}, {1, 1}, {4, 3}, {0, 0}};
    auto join = [](std::vector<std::vector<Pixel>> parts) {
        std::vector<Pixel> all;
        for (const std::vector<Pixel> &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The first two rows and the last two, so that the edges can be put in the middle of a fill.
    const std::vector<Pixel> firstHalf(rows.begin(), rows.begin() + 10),
        secondHalf(rows.begin() + 10, rows.end());
    // A write sequence, what is mixed in between, and the sample count expected at the end.
    struct Case {
        const char *name;
        bool resampled; // the canvas comes from resampleImage, not createImage
        std::vector<Pixel> writes;
        // Between the writes at these places: a read of the pixel written
        // last (as the edge modes that change the pixel read it), or a write
        // to another image.
        std::vector<size_t> reads, otherImage;
        long long samples;
    };
    // The total does not depend on order: 25 writes less 20 pixels set gives 5 whether the edges
    // come first, in the middle or last. One pixel written three times gives 3 - 1 = 2, and
    // positions outside the image count as no write.
    const std::vector<Case> cases = {
        {"a fill by rows, then edges", false, join({rows, edges}), {}, {}, 5},
        {"a fill backwards, then edges", false, join({backwards, edges}), {}, {}, 5},
        {"a fill by columns, then edges", false, join({columns, edges}), {}, {}, 5},
        {"edges, then a fill", false, join({edges, rows}), {}, {}, 5},
        {"edges within the fill", false, join({firstHalf, edges, secondHalf}), {}, {}, 5},
        {"a fill broken by reads and another image", false, join({rows, edges}), {3, 12, 21}, {7, 22}, 5},
        {"a fill alone", false, rows, {}, {}, 0},
        {"a part of a fill", false, firstHalf, {}, {}, 0},
        {"one pixel three times", false, {{2, 2}, {2, 2}, {2, 2}}, {}, {}, 2},
        {"no writes", false, {}, {}, {}, 0},
        {"edges on a resampled image", true, edges, {}, {}, 5},
        {"a fill of a resampled image", true, rows, {}, {}, 20},
        {"outside the image", false, join({rows, {{5, 0}, {0, 4}, {-1, 2}}}), {}, {}, 0},
    };
    const unsigned char colour[3] = {10, 20, 30};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PixmapID canvas = util->createImage(kWidth, kHeight, 0);
        if (c.resampled) {
            PixmapID source = canvas;
            canvas = util->resampleImage(source, kWidth, kHeight, TAVO_RESAMPLE_QUALITY);
            // Destroyed before anything is written, so the resampled canvas must carry its own
            // record that every pixel is already set.
            util->destroyImage(source);
        }
        ASSERT_NE(canvas, nullptr);
        PixmapID other = util->createImage(2, 2, 0);
        for (size_t k = 0; k < c.writes.size(); ++k) {
            // Goes just before write k to the canvas, while the read below comes just after it.
            // Both interrupt a run of writes, which must not change the count.
            if (std::count(c.otherImage.begin(), c.otherImage.end(), k)) util->putPixel(other, 1, 1, colour);
            util->putPixel(canvas, c.writes[k][0], c.writes[k][1], colour);
            unsigned char read[3];
            if (std::count(c.reads.begin(), c.reads.end(), k))
                util->fetchPixel(canvas, c.writes[k][0], c.writes[k][1], read);
        }
        EXPECT_EQ(host.state.images.samples(canvas), c.samples);
        // Each write to the other image hits the same pixel, so the first sets it and the rest are
        // samples: places {7, 22} give 1.
        EXPECT_EQ(host.state.images.samples(other), c.otherImage.empty() ? 0 : long(c.otherImage.size()) - 1);
        util->destroyImage(canvas);
        util->destroyImage(other);
    }
    EXPECT_EQ(host.state.images.samples(nullptr), 0);
}

TEST_F(SceneFixture, ResampleImageMakesANewImageAndLeavesTheSourceAlone) {
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    PixmapID src = util->createImage(4, 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each of the twelve pixels gets its own colour, so a shifted or mirrored copy would
            // not match the source.
            unsigned char c[3] = {uint8_t(x * 60), uint8_t(y * 100), uint8_t(x ^ y)};
            util->putPixel(src, x, y, c);
        }
    PixmapID same = util->resampleImage(src, 4, 3, TAVO_RESAMPLE_QUALITY);
    PixmapID big = util->resampleImage(src, 16, 9, TAVO_RESAMPLE_QUALITY);
    ASSERT_NE(same, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(same, src);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            unsigned char a[3], b[3];
            util->fetchPixel(src, x, y, a);
            util->fetchPixel(same, x, y, b);
            EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
        }
    unsigned char corner[3];
    // (15, 8) is the last pixel of a 16 x 9 image. With (16, 8) counted as outside just after it,
    // the width is pinned from both sides.
    util->fetchPixel(big, 15, 8, corner);
    EXPECT_EQ(host.state.activation.outOfRangePixels, 0);
    util->fetchPixel(big, 16, 8, corner);
    EXPECT_EQ(host.state.activation.outOfRangePixels, 1) << "the new image is 16 x 9";
    // An unknown source answers null without a refusal, so just the two bad sizes below are noted.
    EXPECT_EQ(util->resampleImage(nullptr, 4, 4, 5), nullptr);
    EXPECT_EQ(util->resampleImage(src, -4, 4, 5), nullptr);
    EXPECT_EQ(util->resampleImage(src, 4, 0, 5), nullptr);
    ASSERT_EQ(host.state.activation.refusals.size(), 2u);
    // rfind with position 0 is a test for how the string starts; the rest of the message, which
    // states the limits, is left open.
    EXPECT_EQ(host.state.activation.refusals[0].rfind("the host makes no image of -4 x 4 pixels", 0), 0u)
        << host.state.activation.refusals[0];
    EXPECT_EQ(host.state.activation.refusals[1].rfind("the host makes no image of 4 x 0 pixels", 0), 0u)
        << host.state.activation.refusals[1];
}

TEST_F(SceneFixture, AHeldSaveIsTheImageAsSavedAndADestroyedImageComesBackBlack) {
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    const unsigned char red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
    // A save now succeeds but keeps the image in memory for takeHeldImage, and no file is written,
    // as the fileExists check further down confirms.
    host.state.saving.holdSaves = true;
    // Whatever the module does with the image after the save, the held
    // image is the image saved.
    struct Case {
        const char *name;
        std::function<void(PixmapID)> after; // what follows the save
    };
    // The cases differ in whether the image is changed, destroyed, both or neither after the save.
    // The writes are blue on red, so a held image that still shared its pixels would show them.
    const std::vector<Case> cases = {
        {"destroyed", [&](PixmapID id) { util->destroyImage(id); }},
        {"written, then destroyed",
         [&](PixmapID id) {
             util->putPixel(id, 1, 0, blue);
             util->destroyImage(id);
         }},
        {"written, and kept", [&](PixmapID id) { util->putPixel(id, 0, 0, blue); }},
        {"kept", [](PixmapID) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.state.startActivation();
        PixmapID saved = util->createImage(3, 2, 0);
        // Paints the top row alone; the bottom row stays black, so the held image is checked for
        // unpainted pixels too.
        for (int x = 0; x < 3; ++x)
            util->putPixel(saved, x, 0, red);
        ASSERT_EQ(util->saveImage(saved, 0, "held.png"), 1);
        c.after(saved);
        // Ownership passes to the caller, which is why a second take must find nothing.
        std::unique_ptr<Pixmap> held = host.state.takeHeldImage();
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(held->width, 3);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(std::vector<uint8_t>(held->at(x, 0), held->at(x, 0) + 3),
                      std::vector<uint8_t>({255, 0, 0}));
        EXPECT_EQ(std::vector<uint8_t>(held->at(0, 1), held->at(0, 1) + 3), std::vector<uint8_t>({0, 0, 0}));
        EXPECT_EQ(host.state.takeHeldImage(), nullptr) << "taken once";
        // Hands the pixels back to the image store. The move leaves held empty, so it must not be
        // used after this.
        host.state.images.recycle(std::move(held));
    }
    EXPECT_FALSE(tavo::testing::fileExists("held.png"));

    // Images of a size destroyed before are made again black, and a resample
    // to the source's size is the source.
    PixmapID painted = util->createImage(3, 2, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            util->putPixel(painted, x, y, red);
    PixmapID copy = util->resampleImage(painted, 3, 2, TAVO_RESAMPLE_QUALITY);
    util->destroyImage(painted);
    // Has the size of images already given back, so if their memory is used again it must be
    // cleared first, or the old red would show.
    PixmapID fresh = util->createImage(3, 2, 0);
    // A copy of a copy, made after the painted image is gone. It must still be red, so neither
    // copy may lean on its source's pixels.
    PixmapID again = util->resampleImage(copy, 3, 2, TAVO_RESAMPLE_QUALITY);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            unsigned char a[3], b[3];
            util->fetchPixel(fresh, x, y, a);
            util->fetchPixel(again, x, y, b);
            EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>({0, 0, 0})) << x << "," << y;
            EXPECT_EQ(std::vector<uint8_t>(b, b + 3), std::vector<uint8_t>({255, 0, 0})) << x << "," << y;
        }
}

TEST_F(SceneFixture, SaveImageWritesThroughTheSaversAndReportsAFailure) {
    tavo::testing::TempDir dir;
    const TavoImageUtility *util = lookup<TavoImageUtility>(TAVO_IMAGE_UTILITY);
    // Savers are numbered from 0, so 3 and -1 are the nearest wrong numbers, and both answer null
    // below.
    ASSERT_EQ(util->countSavers(), 3);
    EXPECT_STREQ(util->nameOfSaver(0), "PNG (.png)");
    EXPECT_STREQ(util->nameOfSaver(2), "TIFF (.tif)");
    EXPECT_EQ(util->nameOfSaver(3), nullptr);
    EXPECT_EQ(util->nameOfSaver(-1), nullptr);

    PixmapID canvas = util->createImage(5, 4, 0);
    const unsigned char blue[3] = {0, 0, 255};
    util->putPixel(canvas, 0, 0, blue);
    std::string good = dir.file("plisked.png");
    EXPECT_EQ(util->saveImage(canvas, 0, good.c_str()), 1);
    EXPECT_EQ(host.state.activation.savedFiles, std::vector<std::string>{good});
    // The first write of each of the 5 x 4 pixels fills the canvas (one was
    // made above); the write after them is an edge sample.
    ASSERT_EQ(host.state.activation.saves.size(), 1u);
    EXPECT_EQ(host.state.activation.saves[0].samples, 0);
    // Starts at 1 because pixel 0 was written above. i = 7, for example, is (2, 1).
    for (int i = 1; i < 20; ++i)
        util->putPixel(canvas, i % 5, i / 5, blue);
    util->putPixel(canvas, 4, 0, blue);
    EXPECT_EQ(util->saveImage(canvas, 0, good.c_str()), 1);
    // Counted since the image was made, not since the last save: 21 writes less 20 pixels leave 1.
    EXPECT_EQ(host.state.activation.saves.back().samples, 1);
    EXPECT_EQ(host.state.activation.saves.back().width, 5);
    // A resampled canvas has no fill: every write is a sample.
    PixmapID resampled = util->resampleImage(canvas, 5, 4, TAVO_RESAMPLE_QUALITY);
    util->putPixel(resampled, 0, 0, blue);
    EXPECT_EQ(util->saveImage(resampled, 0, good.c_str()), 1);
    EXPECT_EQ(host.state.activation.saves.back().samples, 1);
    // Cut back to one entry, so that the size check at the end tells whether a failed save added a
    // name.
    host.state.activation.savedFiles.resize(1);
    Image written;
    std::string error;
    ASSERT_TRUE(readImageFile(good, written, error)) << error;
    EXPECT_EQ(written.width, 5);
    // The blue byte of pixel (4, 0): three bytes for each pixel, blue at offset 2.
    EXPECT_EQ(written.rgb[4 * 3 + 2], 255);

    host.state.echoMessages = true;
    // The folder does not exist and the saver must not create it, so the save fails with the
    // system's own reason.
    std::string bad = dir.file("missing/plisked.png");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(util->saveImage(canvas, 0, bad.c_str()), 0);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "tavo-host: cannot save " + bad +
                           ": cannot create a file in its folder: No such file or directory\n");
    EXPECT_EQ(host.state.activation.failedSaves, 1);
    EXPECT_EQ(host.state.activation.lastSaveError.rfind(bad + ": ", 0), 0u);
    EXPECT_FALSE(tavo::testing::fileExists(bad));

    host.state.echoMessages = false;
    // An unknown saver, an unknown image and two unusable paths. With the missing folder above
    // that makes five failures, each returning 0 and none stopping the host.
    EXPECT_EQ(util->saveImage(canvas, 3, dir.file("x.png").c_str()), 0);
    EXPECT_EQ(util->saveImage(nullptr, 0, dir.file("x.png").c_str()), 0);
    EXPECT_EQ(util->saveImage(canvas, 0, nullptr), 0);
    EXPECT_EQ(util->saveImage(canvas, 0, ""), 0);
    EXPECT_EQ(host.state.activation.failedSaves, 5);
    EXPECT_EQ(host.state.activation.savedFiles.size(), 1u);
    // The one good file is all that remains, so a failed save leaves neither a partial nor a
    // temporary file in the folder.
    EXPECT_EQ(tavo::testing::listFolder(dir.path()), std::vector<std::string>{"plisked.png"});
}

TEST_F(SceneFixture, MessagesAreOneLineEachWithTheirKind) {
    const TavoInfoMessages *messages = lookup<TavoInfoMessages>(TAVO_INFO_MESSAGES);
    host.state.echoMessages = true;
    ::testing::internal::CaptureStderr();
    messages->showInfo("Please select an object and try again.", nullptr);
    // The two parts are joined by one space. A missing or empty second part adds nothing, not even
    // the space, as the calls around this one show.
    messages->showInfo("No image-mapped surfaces found", "in the selected object.");
    messages->showError("An error occurred while building", "the surfaces list.");
    messages->showError("Only a first line", "");
    // Each line break character becomes one space, which keeps a message on its line. The closing
    // "\r\n" therefore turns into the two spaces at the end of the expected text.
    messages->showInfo("Two\nlines", "in one\r\n");
    std::string printed = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> expected = {
        "info: Please select an object and try again.",
        "info: No image-mapped surfaces found in the selected object.",
        "error: An error occurred while building the surfaces list.",
        "error: Only a first line",
        "info: Two lines in one  ",
    };
    EXPECT_EQ(host.state.activation.messages, expected);
    std::string lines;
    for (const std::string &line : expected)
        lines += line + "\n";
    // What is printed is the recorded text with a newline after each message, and nothing else.
    EXPECT_EQ(printed, lines);

    host.state.echoMessages = false;
    ::testing::internal::CaptureStderr();
    // With the echo off nothing is printed, but the message is still recorded. Null text leaves
    // just the kind and its separator.
    messages->showError(nullptr, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(host.state.activation.messages.back(), "error: ");
}

TEST(Services, WithoutAHostStateAnswerFromAnEmptyScene) {
    // This test has no fixture, so it clears the current host itself and does not depend on what
    // ran before it.
    setCurrentHost(nullptr);
    auto items = static_cast<const TavoItemInfo *>(globalLookup(TAVO_ITEM_INFO, 0));
    EXPECT_EQ(items->itemName(toHandle<ItemID>(0)), nullptr);
    auto info = static_cast<const TavoInterfaceInfo *>(globalLookup(TAVO_INTERFACE_INFO, 0));
    // The list exists even without a host and begins with its terminator, so a module can read it
    // as usual.
    EXPECT_EQ(info->selectedItems[0], nullptr);
}
