/*
 * The plug-in shell: the descriptor and the activation, run against the
 * in-memory host and toolkit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "shell/shell.h"
#include "support/module/fake_host.h"
#include "support/module/fake_toolkit.h"

namespace {

// Checks the module descriptor down to its bytes, then runs whole activations against a fake host
// and a fake toolkit and inspects what those recorded. The activation tests share a fixture that
// resets the module's global settings, builds one small scene and installs a panel callback that
// plays the user. A full run goes from the service lookups through the panel to drawing, saving
// and releasing the canvas. The tests then read the recorded lookups, journal, saves and messages.
// The table here fixes the order in which the services have to be asked for.
const char *const kServices[] = {TAVO_ITEM_INFO,         TAVO_OBJECT_INFO,   TAVO_IMAGE_LIST,
                                 TAVO_IMAGE_UTILITY,     TAVO_INFO_MESSAGES, TAVO_SURFACE_FUNCTIONS,
                                 TAVO_TEXTURE_FUNCTIONS, TAVO_PANEL_SERVICES};

// ======================================================== descriptor

template <typename T> T readAt(const unsigned char *bytes, size_t offset) {
    // Copying the bytes avoids a read through a cast pointer, which could break alignment and
    // aliasing rules. T has to be trivially copyable, and offset plus sizeof(T) must stay inside
    // the object, as nothing here checks it.
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

TEST(Descriptor, HoldsTheSyncVersionMachineAndEntries) {
    EXPECT_EQ(_mod_descrip.syncValue, 0x04121994u);
    EXPECT_EQ(_mod_descrip.version, 3u);
    EXPECT_EQ(_mod_descrip.machineType, 0x300u);
    EXPECT_EQ(_mod_descrip.reserved, 0u);
    EXPECT_EQ(_mod_descrip.startup, &moduleStartup);
    EXPECT_EQ(_mod_descrip.shutdown, &moduleShutdown);
    ASSERT_NE(_mod_descrip.servers, nullptr);
}

TEST(Descriptor, BytesAreLaidOutAsTheHostReadsThem) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&_mod_descrip);
    // Four 32-bit fields in little-endian order: 0x04121994 is stored as 94 19 12 04, and 0x300 as
    // 00 03 00 00. The comparison thus also pins the byte order and the absence of padding between
    // the fields.
    const unsigned char head[16] = {0x94, 0x19, 0x12, 0x04, 3, 0, 0, 0, 0x00, 0x03, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
    // The four leading fields take 16 bytes, so the pointers follow at 16, 24 and 32. These
    // offsets hold only where a pointer is 8 bytes wide.
    EXPECT_EQ(readAt<void *>(bytes, 16), reinterpret_cast<void *>(&moduleStartup));
    EXPECT_EQ(readAt<void *>(bytes, 24), reinterpret_cast<void *>(&moduleShutdown));
    EXPECT_EQ(readAt<const void *>(bytes, 32), static_cast<const void *>(_mod_descrip.servers));
}

TEST(Descriptor, ServerListHoldsPliskThenAnEndOfAllZeros) {
    const ServerRecord *servers = _mod_descrip.servers;
    EXPECT_STREQ(servers[0].className, "LayoutGeneric");
    EXPECT_STREQ(servers[0].name, "Plisk");
    EXPECT_EQ(servers[0].activate, &activateServer);
    EXPECT_EQ(servers[0].reserved, nullptr);

    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(servers);
    EXPECT_EQ(readAt<const char *>(bytes, 0), servers[0].className);
    EXPECT_EQ(readAt<const char *>(bytes, 8), servers[0].name);
    EXPECT_EQ(readAt<void *>(bytes, 16), reinterpret_cast<void *>(&activateServer));
    EXPECT_EQ(readAt<void *>(bytes, 24), nullptr);
    const unsigned char zeros[32] = {};
    // One record is four 8-byte pointers, 32 bytes in all, so this compares bytes 32 to 63, the
    // second record. Comparing the whole record means a stray value in any of its fields fails the
    // test, not just one in the class name.
    EXPECT_EQ(std::memcmp(bytes + 32, zeros, sizeof zeros), 0);
}

TEST(Descriptor, StartupReturnsFourAndShutdownDoesNothing) {
    // The 4 is a plain number carried in a pointer, so it must not be dereferenced. Shutdown has
    // to accept it as well as null.
    EXPECT_EQ(moduleStartup(), reinterpret_cast<void *>(4));
    moduleShutdown(moduleStartup());
    moduleShutdown(nullptr);
}

// ======================================================== activation

/* One object "Box" with a square face on surface "Wood" and a triangle on
 * "Metal", a UV map, and two layers on Wood's colour channel: a UV-mapped
 * one ("UVMap: wood.png") and a planar one ("Planar: (none)"). The toolkit
 * confirms the chosen row, or cancels when no row is set. */
class ActivationTest : public ::testing::Test {
  protected:
    FakeHost host;
    FakeToolkit toolkit;
    ItemID box = nullptr;
    VMapID uv = nullptr;
    LayerID uvLayer = nullptr, planarLayer = nullptr;
    std::string row;             // tree row to choose; empty: cancel
    ModuleSettings seenAtShow{}; // the settings as the panel opened

    void SetUp() override {
        // These are globals of the module and outlive a single test, so without the reset the
        // outcome would depend on which test ran before.
        moduleSettings = ModuleSettings{};
        currentMesh = nullptr;
        canvasImage = nullptr;
        host.panelServices = &toolkit.services;
        // Starts as null so that a later value proves the activation got far enough to fill it in.
        toolkit.services.lookup = nullptr;

        box = host.addObject("Box");
        const float square[4][3] = {
            {-0.25f, -0.25f, 0}, {0.25f, -0.25f, 0}, {0.25f, 0.25f, 0}, {-0.25f, 0.25f, 0}};
        for (const auto &p : square)
            host.addPoint(box, p[0], p[1], p[2]);
        host.addPolygon(box, {0, 1, 2, 3}, "Wood");
        // The triangle is polygon 1 and reuses points 0 to 2 of the square. With point values
        // alone it would land on the square's own corners in the map, so it gets per-polygon
        // values below.
        host.addPolygon(box, {0, 1, 2}, "Metal");
        uv = host.addVertexMap(box, "UV");
        // The square covers the middle half of the map. On a 512-pixel canvas its sides fall at
        // 128 and 384, whole numbers that make exact pixel checks possible.
        const float corners[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
        for (int i = 0; i < 4; ++i)
            host.setPointValue(uv, i, corners[i][0], corners[i][1]);
        // Metal's triangle on its own, far part of the map.
        for (int i = 0; i < 3; ++i)
            host.setPolygonValue(uv, 1, i, 0.9f + 0.01f * i, 0.95f);

        SurfaceID wood = host.addSurface(box, "Wood");
        TextureID color = host.addChannel(wood, "BaseColor");
        ImageID image = host.addImage("wood.png", 4, 4);
        uvLayer = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_UVMAP, image, uv});
        planarLayer = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_PLANAR, nullptr, nullptr});
        SurfaceID metal = host.addSurface(box, "Metal");
        // Metal's layer uses the same UV map as Wood's, so choosing the map does not keep its
        // triangle out of the picture; only the choice by surface can.
        host.addLayer(host.addChannel(metal, "Bump"),
                      {TAVO_LAYER_IMAGE, TAVO_PROJ_UVMAP, host.addImage("metal.png", 2, 2), uv});

        toolkit.onShow = [this](FakePanel &panel) {
            // Copied while the panel is open, because the settings may have changed by the time
            // the activation returns.
            seenAtShow = moduleSettings;
            if (row.empty()) return 0;
            EXPECT_TRUE(toolkit.chooseRow(panel.at(FakePanel::treeSlot), row)) << row;
            return 1;
        };
    }

    void TearDown() override {
        // These checks run after each activation test, so a bad call fails a test that never
        // mentions the counters.
        EXPECT_EQ(host.outsideCount, 0);
        EXPECT_EQ(host.badCalls, 0);
        EXPECT_EQ(toolkit.badCalls, 0);
    }

    // Clears the journal and the lookups, while saves, messages, projection calls and panels pile
    // up until a test clears them. The row reaches the panel only through the fixture's onShow, so
    // a test that replaces that callback has to choose the row itself.
    int32_t activate(const std::string &chosenRow, int32_t version = 0, void *local = nullptr) {
        row = chosenRow;
        host.journal.clear();
        host.lookups.clear();
        return activateServer(version, host.lookup(), local, nullptr);
    }

    /* Index of the first such call at or after from; the journal's size when
     * there is none. */
    size_t position(const std::string &call, size_t from = 0) const {
        // The limit on from lets searches be chained. A step that is not found gives the journal's
        // size, and a search starting there gives the size again, so testing the last step of a
        // chain covers the earlier ones too.
        auto found =
            std::find(host.journal.begin() + std::min(from, host.journal.size()), host.journal.end(), call);
        return static_cast<size_t>(found - host.journal.begin());
    }

    bool called(const std::string &prefix) const {
        // A reverse search limited to position 0 can match only at the start of the line, so
        // "objectMesh" matches "objectMesh 1".
        return std::any_of(host.journal.begin(), host.journal.end(),
                           [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    }
};

TEST_F(ActivationTest, LooksUpTheEightServicesInOrderWithModeZero) {
    activate("");
    // At least eight, not exactly eight: the panel opens in this run, and later lookups are
    // allowed.
    ASSERT_GE(host.lookups.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(host.lookups[i].first, kServices[i]);
        EXPECT_EQ(host.lookups[i].second, 0);
    }
    EXPECT_EQ(toolkit.services.lookup, host.lookup());
}

TEST_F(ActivationTest, AnyMissingServiceEndsWithTwoBeforeThePanel) {
    for (const char *missing : kServices) {
        SCOPED_TRACE(missing);
        // The assignment replaces the previous entry, so one service at a time is hidden.
        host.hidden = {missing};
        moduleSettings = ModuleSettings{};
        toolkit.services.lookup = nullptr;

        EXPECT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_MISSING);
        // All eight asked before any answer is tested.
        ASSERT_EQ(host.lookups.size(), 8u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(host.lookups[i].first, kServices[i]);
        EXPECT_TRUE(toolkit.panels.empty());
        EXPECT_EQ(toolkit.services.lookup, nullptr);
        // The width still being 0 shows that the first-use size is not written until the services
        // have been found.
        EXPECT_EQ(moduleSettings.width, 0);
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST_F(ActivationTest, WithoutALookupEndsWithTwo) {
    // Called directly because the activate helper always passes the host's lookup.
    EXPECT_EQ(activateServer(0, nullptr, nullptr, nullptr), TAVO_RESULT_MISSING);
    EXPECT_TRUE(toolkit.panels.empty());
    EXPECT_EQ(toolkit.services.lookup, nullptr);
    EXPECT_EQ(moduleSettings.width, 0);
    // SetUp does not clear these handles, so a value left by an earlier test in the same process
    // has to be cleared by this call.
    EXPECT_EQ(ItemInfo, nullptr) << "no handle of an earlier activation stays behind";
    EXPECT_EQ(PanelServices, nullptr);
}

TEST_F(ActivationTest, FirstUseSizeIs512AndAStoredWidthKeepsBoth) {
    // The width alone decides. With 0 x 77 the 77 is lost and both become 512, while 300 x 0 keeps
    // its height of 0. A negative width counts as stored.
    struct Case {
        int32_t width, height;
        int32_t seenWidth, seenHeight;
    } cases[] = {{0, 0, 512, 512}, {0, 77, 512, 512}, {300, 0, 300, 0}, {64, 32, 64, 32}, {-4, 9, -4, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        moduleSettings.width = c.width;
        moduleSettings.height = c.height;
        EXPECT_EQ(activate(""), TAVO_RESULT_DONE);
        EXPECT_EQ(seenAtShow.width, c.seenWidth);
        EXPECT_EQ(seenAtShow.height, c.seenHeight);
        EXPECT_EQ(moduleSettings.width, c.seenWidth); // a cancelled panel keeps them
        EXPECT_EQ(moduleSettings.height, c.seenHeight);
    }
}

TEST_F(ActivationTest, CancelDrawsAndWritesNothing) {
    // Cancelling is a normal end, so the result is the same as for a finished run.
    EXPECT_EQ(activate(""), TAVO_RESULT_DONE);
    EXPECT_TRUE(host.saves.empty());
    EXPECT_FALSE(called("objectMesh"));
    EXPECT_FALSE(called("createImage"));
    EXPECT_TRUE(host.pixmaps().empty());
}

TEST_F(ActivationTest, UvLayerHasItsMapSelectedBeforeTheScan) {
    host.journalOn = true;
    ASSERT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    // Each step after the one before it.
    size_t mesh = position("objectMesh 1");
    // Searching from the mesh call skips the surface names read earlier, when the catalogue for
    // the panel was built.
    size_t name = position("surfaceName Wood", mesh);
    size_t canvas = position("createImage 512x512", name);
    size_t select = position("selectVertexMap UV", canvas);
    size_t scan = position("scanPolygons", select);
    size_t save = position("saveImage 0 " + std::string(moduleSettings.fileName), scan);
    EXPECT_EQ(name, mesh + 1);
    ASSERT_LT(save, host.journal.size());
    // The canvas is released after the save, as the last recorded call.
    EXPECT_EQ(host.journal.back(), "destroyImage 1");
    EXPECT_FALSE(called("projectToUv"));
    EXPECT_EQ(currentMesh, host.meshView(box));
}

TEST_F(ActivationTest, DrawsOnlyTheChosenSurfaceAndSavesTheCanvas) {
    ASSERT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    ASSERT_EQ(host.saves.size(), 1u);
    const FakeSave &saved = host.saves[0];
    EXPECT_EQ(saved.saverIndex, moduleSettings.saverIndex);
    EXPECT_EQ(saved.fileName, moduleSettings.fileName);
    EXPECT_EQ(saved.contents.width, 512);
    EXPECT_EQ(saved.contents.height, 512);
    // Wood's square, (0.25, 0.25) to (0.75, 0.75): black edges on white.
    EXPECT_EQ(saved.contents.at(127, 384), (Rgb{0, 0, 0}));
    // Corner (0.75, 0.75): 0.75 * 512 - 1 gives column 383, and rows count downwards, so 512 - 384
    // gives row 128. The corner (0.25, 0.25) lands at (127, 384) in the same way.
    EXPECT_EQ(saved.contents.at(383, 128), (Rgb{0, 0, 0}));
    // A pixel inside the square stays white, so edges are drawn but faces are not filled. For the
    // probe after it, 0.91 * 512 - 1 is about 465 and 512 - 0.95 * 512 about 26, which is where
    // Metal would show.
    EXPECT_EQ(saved.contents.at(255, 255), (Rgb{255, 255, 255}));
    // Metal's triangle near (0.9, 0.95) is not drawn.
    EXPECT_EQ(saved.contents.at(465, 26), (Rgb{255, 255, 255}));
    EXPECT_EQ(host.livePixmaps(), 0);
}

TEST_F(ActivationTest, OtherProjectionsUseTheProjectedScanner) {
    // Values outside the named projections, such as 7 and -1, are labelled "Unknown" but still
    // have to be drawn and saved.
    struct Case {
        int32_t projection;
        const char *row;
    } cases[] = {{0, "Planar: (none)"}, {1, "Cylindrical: (none)"}, {2, "Spherical: (none)"},
                 {3, "Cubic: (none)"},  {7, "Unknown: (none)"},     {-1, "Unknown: (none)"}};
    host.journalOn = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // The row's label follows the projection stored in the layer, so the catalogue must be
        // read afresh on each activation.
        host.layer(planarLayer).setup.projection = c.projection;
        host.projectCalls.clear();
        host.saves.clear();
        ASSERT_EQ(activate(c.row), TAVO_RESULT_DONE);
        EXPECT_FALSE(called("selectVertexMap"));
        ASSERT_FALSE(host.projectCalls.empty());
        for (const FakeProjectCall &call : host.projectCalls)
            EXPECT_EQ(call.layer, planarLayer);
        EXPECT_EQ(host.saves.size(), 1u);
    }
}

TEST_F(ActivationTest, FailedSaveIsReportedWithTheFileName) {
    host.failSave = true;
    // A failed save does not change the result; the message is what tells the user.
    EXPECT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "error");
    EXPECT_EQ(host.messages[0].line1, "Could not save the image");
    EXPECT_EQ(host.messages[0].line2, std::string(moduleSettings.fileName));
    EXPECT_EQ(host.livePixmaps(), 0);
}

TEST_F(ActivationTest, SavedImageGivesNoMessage) {
    EXPECT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(ActivationTest, MissingMeshSurfaceNameOrCanvasEndsWithTwo) {
    // Lambdas without captures convert to plain function pointers, which is why the host and the
    // object are passed in.
    struct Case {
        const char *what;
        void (*breakIt)(FakeHost &host, ItemID box);
    } cases[] = {
        {"mesh", [](FakeHost &h, ItemID b) { h.object(b).meshMissing = true; }},
        {"surface name", [](FakeHost &h, ItemID) { h.failSurfaceName = true; }},
        {"canvas", [](FakeHost &h, ItemID) { h.failAllCreates = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fault is set after the row is chosen, so the panel is confirmed normally and the
        // failure falls in the drawing stage. Holding c by reference is fine because the
        // activation ends within the same loop pass.
        toolkit.onShow = [&](FakePanel &panel) {
            EXPECT_TRUE(toolkit.chooseRow(panel.at(FakePanel::treeSlot), "UVMap: wood.png"));
            c.breakIt(host, box); // after the catalogue, which reads names too
            return 1;
        };
        EXPECT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_MISSING);
        EXPECT_TRUE(host.saves.empty());
        // Unlike a failed save, these failures show no message and are told by the result alone.
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.livePixmaps(), 0);
        // Each fault is undone so that the next case fails for its own reason.
        host.object(box).meshMissing = false;
        host.failSurfaceName = false;
        host.failAllCreates = false;
    }
}

TEST_F(ActivationTest, FirstArgumentAndReservedOnesAreNotRead) {
    int junk = 0;
    for (int32_t version : {0, -1, 3, 123456}) {
        SCOPED_TRACE(version);
        host.saves.clear();
        EXPECT_EQ(activate("UVMap: wood.png", version, &junk), TAVO_RESULT_DONE);
        EXPECT_EQ(host.saves.size(), 1u);
    }
}

TEST_F(ActivationTest, SettingsLiveOnAcrossActivations) {
    ASSERT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    // Written straight into the global between two runs; SetUp runs once per test, so nothing
    // resets it before the second activation.
    moduleSettings.width = 64;
    moduleSettings.height = 32;
    ASSERT_EQ(activate("Planar: (none)"), TAVO_RESULT_DONE);
    EXPECT_EQ(seenAtShow.width, 64);
    EXPECT_EQ(seenAtShow.height, 32);
    ASSERT_EQ(host.saves.size(), 2u);
    EXPECT_EQ(host.saves[1].contents.width, 64);
    EXPECT_EQ(host.saves[1].contents.height, 32);
}

/* Three activations in one loaded module, driven through the panel: what
 * the user confirms opens the next panel; a confirmed empty name goes to the
 * saver as it is and brings the default name and the white background back;
 * a confirmed width of 0 makes the next size 512 x 512. */
TEST_F(ActivationTest, ConfirmedOutputChoicesOpenTheNextPanel) {
    using Colour = std::array<int32_t, 3>;
    toolkit.onShow = [&](FakePanel &panel) {
        panel.at(FakePanel::saveAsSlot).text = "first.jpg";
        panel.at(FakePanel::formatSlot).intValue = 1;
        panel.at(FakePanel::widthSlot).intValue = 64;
        panel.at(FakePanel::heightSlot).intValue = 32;
        panel.at(FakePanel::edgesSlot).intValue = 3;
        panel.at(FakePanel::edgeColorSlot).rgb = {9, 8, 7};
        panel.at(FakePanel::backgroundColorSlot).rgb = {1, 2, 3};
        EXPECT_TRUE(toolkit.chooseRow(panel.at(FakePanel::treeSlot), "UVMap: wood.png"));
        return 1;
    };
    ASSERT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    ASSERT_EQ(host.saves.size(), 1u);
    EXPECT_EQ(host.saves[0].fileName, "first.jpg");
    EXPECT_EQ(host.saves[0].saverIndex, 1);
    EXPECT_EQ(host.saves[0].contents.width, 64);
    EXPECT_EQ(host.saves[0].contents.height, 32);

    // The checks come before the edits, so they see the values the panel opened with.
    toolkit.onShow = [&](FakePanel &panel) {
        EXPECT_EQ(panel.at(FakePanel::saveAsSlot).text, "first.jpg");
        EXPECT_EQ(panel.at(FakePanel::formatSlot).intValue, 1);
        EXPECT_EQ(panel.at(FakePanel::widthSlot).intValue, 64);
        EXPECT_EQ(panel.at(FakePanel::heightSlot).intValue, 32);
        EXPECT_EQ(panel.at(FakePanel::edgesSlot).intValue, 3);
        EXPECT_EQ(panel.at(FakePanel::edgeColorSlot).rgb, (Colour{9, 8, 7}));
        EXPECT_EQ(panel.at(FakePanel::backgroundColorSlot).rgb, (Colour{1, 2, 3}));
        panel.at(FakePanel::saveAsSlot).text = "";
        // The 512 default is applied before the panel opens, so a 0 confirmed here goes straight
        // into this run's canvas, which is saved with width 0. The next activation is the one that
        // replaces it.
        panel.at(FakePanel::widthSlot).intValue = 0;
        panel.at(FakePanel::heightSlot).intValue = 77;
        EXPECT_TRUE(toolkit.chooseRow(panel.at(FakePanel::treeSlot), "UVMap: wood.png"));
        return 1;
    };
    ASSERT_EQ(activate("UVMap: wood.png"), TAVO_RESULT_DONE);
    ASSERT_EQ(host.saves.size(), 2u);
    EXPECT_EQ(host.saves[1].fileName, "");
    EXPECT_EQ(host.saves[1].contents.width, 0);

    toolkit.onShow = [&](FakePanel &panel) {
        EXPECT_EQ(panel.at(FakePanel::widthSlot).intValue, 512);
        // The 77 confirmed as height is dropped together with the zero width.
        EXPECT_EQ(panel.at(FakePanel::heightSlot).intValue, 512);
        EXPECT_EQ(panel.at(FakePanel::saveAsSlot).text, "plisked.jpg");
        EXPECT_EQ(panel.at(FakePanel::backgroundColorSlot).rgb, (Colour{255, 255, 255}));
        // The edge colour and edge choice survive the empty name, unlike the background.
        EXPECT_EQ(panel.at(FakePanel::edgeColorSlot).rgb, (Colour{9, 8, 7}));
        EXPECT_EQ(panel.at(FakePanel::edgesSlot).intValue, 3);
        return 0;
    };
    EXPECT_EQ(activate(""), TAVO_RESULT_DONE);
    // The last panel was cancelled, so the count stays at the two earlier saves.
    EXPECT_EQ(host.saves.size(), 2u);
}

} // namespace
