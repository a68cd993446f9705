/*
 * The options panel: its controls and layout, the run from catalogue to
 * settings, the chosen layer, the event handlers and the output-name rule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "panel/panel.h"
#include "shell/shell.h"
#include "support/module/catalogue_allocations.h"
#include "support/module/fake_host.h"
#include "support/module/fake_toolkit.h"

namespace {

using Slot = FakePanel::Slot;

/* Values that no path of the module makes, to show a field was not written. */
ItemID const untouchedObject = reinterpret_cast<ItemID>(0x1001);
SurfaceID const untouchedSurface = reinterpret_cast<SurfaceID>(0x1002);
TextureID const untouchedTexture = reinterpret_cast<TextureID>(0x1003);
LayerID const untouchedLayer = reinterpret_cast<LayerID>(0x1004);
ImageID const untouchedImage = reinterpret_cast<ImageID>(0x1005);
VMapID const untouchedMap = reinterpret_cast<VMapID>(0x1006);

/* The journal's "writeAttr N code" or "readAttr N code" lines for one code,
 * as the control numbers in order. */
std::vector<int> attrCalls(const std::vector<std::string> &journal, const std::string &op, int code) {
    // Lines that don't have the shape of a word and two numbers, such as "freePanel" or "showPanel
    // 3", are skipped. A control touched twice with the same code appears twice in the result, so
    // comparing the vectors checks the number of calls as well as their order.
    std::vector<int> numbers;
    for (const std::string &line : journal) {
        int control = -1, lineCode = -1;
        char name[16] = {};
        // The limit of 15 characters leaves room for the terminator in name. A result of 3 means
        // both numbers were read, so the -1 starting values are never compared after a partial
        // match.
        if (std::sscanf(line.c_str(), "%15s %d %d", name, &control, &lineCode) == 3 && op == name &&
            lineCode == code)
            numbers.push_back(control);
    }
    return numbers;
}

// Gives the position of the first matching line, or journal.size() when there is none. Tests
// therefore compare with size() to show that a call was not made, and must rule out size() before
// they trust a position.
size_t indexOf(const std::vector<std::string> &journal, const std::string &line) {
    return static_cast<size_t>(std::find(journal.begin(), journal.end(), line) - journal.begin());
}

/* A scene with one object, "Box", whose surface "Wood" holds four image
 * layers of different kinds in its colour channel and one in its bump
 * channel, with the stand-in services and the fake toolkit bound. */
class PanelTest : public ::testing::Test {
  protected:
    // Members are constructed in the order written, and toolkit's initialiser calls host.lookup(),
    // so host has to stay above toolkit.
    FakeHost host;
    FakeToolkit toolkit{host.lookup()};
    CatalogueAllocations allocations;
    // Zeroed settings have an empty fileName, which is the state in which the panel fills in its
    // first-use defaults. A test that wants to avoid those defaults has to set a name first.
    ModuleSettings settings{};

    ItemID box{};
    SurfaceID wood{};
    TextureID color{};
    VMapID uvMap{};
    LayerID planar{}, uvLayer{}, front{}, bare{};
    ImageID woodImage{}, uvImage{}, frontImage{};

    void SetUp() override {
        // The fake toolkit's service table is handed to the host here, so the module reaches it
        // through the same lookup as its other services.
        host.panelServices = &toolkit.services;
        bindServices(host.lookup());
        box = host.addObject("Box");
        wood = host.addSurface(box, "Wood");
        color = host.addChannel(wood, "BaseColor");
        uvMap = host.addVertexMap(box, "UV");
        woodImage = host.addImage("wood.png", 64, 32);
        uvImage = host.addImage("uv.png", 128, 256);
        frontImage = host.addImage("front.png", 16, 8);
        // The planar and front layers carry a UV map too, although their projections make no use
        // of it. A test can then tell a map that was deliberately left unread from a layer that
        // has none.
        planar = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_PLANAR, woodImage, uvMap});
        uvLayer = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_UVMAP, uvImage, uvMap});
        front = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_FRONT, frontImage, uvMap});
        // This layer has neither image nor map. It supplies the "(none)" row of the tree and the
        // case of a drawable layer whose image handle is null.
        bare = host.addLayer(color, {TAVO_LAYER_IMAGE, TAVO_PROJ_CYLINDRICAL, nullptr, nullptr});
        host.addLayer(host.addChannel(wood, "Bump"), {TAVO_LAYER_IMAGE, TAVO_PROJ_CUBIC, nullptr, nullptr});
        // The size is not among the first-use defaults:
        // AnEmptyConfirmedNameBringsTheDefaultsBackNextTime sees a width of 100 survive them. The
        // fixture therefore gives the starting size that tests expect to find in the panel.
        settings.width = settings.height = 512;
    }

    // These checks run after every test of this fixture and of those derived from it. A derived
    // fixture that holds catalogue nodes must free them before calling this, or the first check
    // fails.
    void TearDown() override {
        EXPECT_TRUE(allocations.live.empty()) << "the catalogue was not released";
        EXPECT_EQ(allocations.badReleases, 0);
        EXPECT_EQ(toolkit.badCalls, 0);
        EXPECT_EQ(host.badCalls, 0);
    }

    // The result is what showPanel gave if the panel was confirmed with a drawable layer, and 0 if
    // it was cancelled, refused or never opened.
    int run() { return runOptionsPanel(&settings); }

    // Fills the seven fields that a chosen layer decides with recognisable values, so that a test
    // can tell "left alone" from "written as null or zero".
    void presetSelection() {
        settings.object = untouchedObject;
        settings.surface = untouchedSurface;
        settings.texture = untouchedTexture;
        settings.layer = untouchedLayer;
        settings.image = untouchedImage;
        settings.projection = 99;
        settings.uvMap = untouchedMap;
    }

    /* The user's entries of a full confirmation, row by row. */
    static void typeEverything(FakePanel &panel) {
        // The values are put straight into the fake controls, so no handler runs and the name does
        // not react to the format. Call this from onShow, because the run loads the controls from
        // the settings before it shows the panel. The tree is left for the test to set.
        panel.at(Slot::saveAsSlot).text = "render.jpg";
        panel.at(Slot::formatSlot).intValue = 1;
        panel.at(Slot::widthSlot).intValue = 100;
        panel.at(Slot::heightSlot).intValue = 50;
        panel.at(Slot::edgesSlot).intValue = 2;
        panel.at(Slot::backgroundSlot).intValue = 1;
        panel.at(Slot::edgeColorSlot).rgb = {1, 2, 3};
        panel.at(Slot::backgroundColorSlot).rgb = {4, 5, 6};
    }

    // The six colour numbers all differ, so a swapped component or a swapped swatch fails here.
    // The size is 100 by 50 for the same reason.
    void expectEverythingTyped() {
        EXPECT_STREQ(settings.fileName, "render.jpg");
        EXPECT_EQ(settings.saverIndex, 1);
        EXPECT_EQ(settings.width, 100);
        EXPECT_EQ(settings.height, 50);
        EXPECT_EQ(settings.edgeMode, 2);
        EXPECT_EQ(settings.backgroundMode, 1);
        EXPECT_EQ(settings.edgeColor[0], 1);
        EXPECT_EQ(settings.edgeColor[1], 2);
        EXPECT_EQ(settings.edgeColor[2], 3);
        EXPECT_EQ(settings.backgroundColor[0], 4);
        EXPECT_EQ(settings.backgroundColor[1], 5);
        EXPECT_EQ(settings.backgroundColor[2], 6);
    }

    void expectOnlyError(const std::string &line1) {
        // A failed ASSERT leaves this helper but not the test that called it. The size check still
        // has to come first, since the next lines index messages[0].
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].kind, "error");
        EXPECT_EQ(host.messages[0].line1, line1);
        EXPECT_FALSE(host.messages[0].line2.has_value());
    }
};

// ------------------------------------------------------ controls and layout

TEST_F(PanelTest, AddsThirteenControlsInOrderWithTheirDescriptors) {
    run();
    ASSERT_EQ(toolkit.panels.size(), 1u);
    // The fake keeps its record of a panel after the module has freed it, which is why the
    // controls can still be examined once run has returned.
    FakePanel &panel = toolkit.panel();
    EXPECT_EQ(toolkit.journal.front(), "newPanel Plisk 0");
    EXPECT_EQ(panel.title, "Plisk");

    struct Expected {
        const char *type;
        const char *label;
        int kind;
    };
    // A control's position in this table is also its index in the panel and its Slot number: the
    // tree is 1 and Width is 4. Inserting a control in the middle shifts all the later ones.
    const Expected expected[] = {
        {"TextControl", "", TAVO_KIND_TEXT},
        {"TreeControl", "Texture Layer", TAVO_KIND_TREE},
        {"SaveControl", "Save As", TAVO_KIND_STRING},
        {"CustomPopupControl", "", TAVO_KIND_CUSTOM},
        {"NumControl", "Width", TAVO_KIND_INT},
        {"NumControl", "Height", TAVO_KIND_INT},
        {"ButtonControl", "From Image Map", TAVO_KIND_INT},
        {"PopupControl", "Edges", TAVO_KIND_CHOICE},
        {"MiniRGBControl", "", TAVO_KIND_RGB},
        {"PopupControl", "Background", TAVO_KIND_CHOICE},
        {"MiniRGBControl", "", TAVO_KIND_RGB},
        {"BorderControl", "", TAVO_KIND_AREA},
        {"BorderControl", "", TAVO_KIND_AREA},
    };
    // This must be fatal, because the loop below reaches into the panel by the table's indices.
    ASSERT_EQ(panel.controls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panel.at(static_cast<int>(i)).typeName, expected[i].type);
        EXPECT_EQ(panel.at(static_cast<int>(i)).label, expected[i].label);
        EXPECT_EQ(panel.at(static_cast<int>(i)).descriptor.kind, expected[i].kind);
    }

    const ControlDescriptor &text = panel.at(Slot::textSlot).descriptor;
    ASSERT_NE(text.u.text.lines, nullptr);
    EXPECT_STREQ(text.u.text.lines[0],
                 "Draws polygons in the 2D coordinate system of the selected texture layer.");
    // The list of text lines ends with a null pointer, so the description is a single line.
    EXPECT_EQ(text.u.text.lines[1], nullptr);

    const ControlDescriptor &tree = panel.at(Slot::treeSlot).descriptor;
    EXPECT_EQ(tree.width, 200);
    EXPECT_EQ(tree.u.tree.height, 200);
    EXPECT_EQ(tree.u.tree.count, &treeCount);
    EXPECT_EQ(tree.u.tree.child, &treeChild);
    EXPECT_EQ(tree.u.tree.info, &treeInfo);
    EXPECT_EQ(tree.u.tree.reserved, nullptr);

    EXPECT_EQ(panel.at(Slot::saveAsSlot).descriptor.width, 40);
    const ControlDescriptor &format = panel.at(Slot::formatSlot).descriptor;
    EXPECT_EQ(format.width, 150);
    EXPECT_EQ(format.u.custom.count, &formatCount);
    EXPECT_EQ(format.u.custom.name, &formatName);

    struct Popup {
        int slot;
        std::vector<std::string> items;
    };
    for (const Popup &p : {Popup{Slot::edgesSlot, {"Use Color", "Invert Background", "Brighten", "Darken"}},
                           Popup{Slot::backgroundSlot, {"Use Color", "Copy Image Map"}}}) {
        const ControlDescriptor &d = panel.at(p.slot).descriptor;
        EXPECT_EQ(d.u.choice.width, 150);
        std::vector<std::string> items;
        // The item list also ends with a null pointer. If the list itself is missing the loop does
        // not run, and the comparison fails on an empty vector instead of crashing.
        for (const char *const *item = d.u.choice.items; item && *item; ++item)
            items.push_back(*item);
        EXPECT_EQ(items, p.items);
    }

    // Borders span the Save As field without its label, as measured before
    // the layout moved anything.
    const FakeControl &saveAs = panel.at(Slot::saveAsSlot);
    for (int slot : {Slot::upperBorderSlot, Slot::lowerBorderSlot}) {
        EXPECT_EQ(panel.at(slot).descriptor.width,
                  saveAs.attr(TAVO_ATTR_WIDTH) - saveAs.attr(TAVO_ATTR_LABEL_WIDTH));
        EXPECT_EQ(panel.at(slot).descriptor.u.area.height, 2);
    }
}

/* The host's figures of the worked example: the tree at x 10, y 40, 200 by
 * 200; a panel 250 high after the tree; label widths of 7 per character
 * ("Background" 70, "From Image Map" 98, wider); every row 20 high. */
TEST_F(PanelTest, ReproducesTheWorkedLayoutExample) {
    // The hook sets the figures while the tree is being inserted, so they are in place when the
    // module measures it.
    toolkit.onInsert = [](FakeControl &c) {
        if (c.typeName == TAVO_CONTROL_TREE) {
            c.attrs[TAVO_ATTR_X] = 10;
            c.attrs[TAVO_ATTR_Y] = 40;
            c.attrs[TAVO_ATTR_WIDTH] = 200;
            c.attrs[TAVO_ATTR_HEIGHT] = 200;
        }
    };
    // Two controls means the description and the tree. The margin is 250 - 10 - 200 = 40, and any
    // measurement at another moment would get 999 and spoil the final height.
    toolkit.panelHeightAfter = [](int controlCount) { return controlCount == 2 ? 250 : 999; };
    run();
    FakePanel &panel = toolkit.panel();
    ASSERT_EQ(panel.at(Slot::backgroundSlot).attr(TAVO_ATTR_LABEL_WIDTH), 70);

    // The column is the tree's right edge, 10 + 200, plus the 70 of "Background", with 8 left over
    // as a gap. The button's wider label of 98 does not count; with it the column would be at 316.
    const int columnX = 288;
    struct Row {
        int slot;
        int y;
        bool labelled; // its label ends at columnX; otherwise it starts there
    };
    // The first row takes the tree's y, and a plain step is the row height plus 4, so 40 goes to
    // 64. A border lies 6 below the row above it (64 + 20 + 6 = 90), and the next row is 6 below
    // the border. Controls with an empty label have a label width of 0, so for them both values of
    // labelled mean the same x.
    const Row rows[] = {
        {Slot::saveAsSlot, 40, true},       {Slot::formatSlot, 64, true},
        {Slot::upperBorderSlot, 90, false}, {Slot::widthSlot, 96, true},
        {Slot::heightSlot, 120, true},      {Slot::lowerBorderSlot, 146, false},
        {Slot::edgesSlot, 152, true},       {Slot::edgeColorSlot, 176, true},
        {Slot::backgroundSlot, 200, true},  {Slot::backgroundColorSlot, 224, true},
    };
    for (const Row &row : rows) {
        const FakeControl &c = panel.at(row.slot);
        SCOPED_TRACE(c.typeName + " " + c.label);
        EXPECT_EQ(c.attr(TAVO_ATTR_Y), row.y);
        // A control's x is where its label begins, so adding the label width gives the x of the
        // field itself.
        EXPECT_EQ(c.attr(TAVO_ATTR_X) + (row.labelled ? c.attr(TAVO_ATTR_LABEL_WIDTH) : 0), columnX);
    }

    const FakeControl &width = panel.at(Slot::widthSlot);
    const FakeControl &button = panel.at(Slot::buttonSlot);
    // The button shares the row of the Width field and does not take a step of its own.
    EXPECT_EQ(button.attr(TAVO_ATTR_Y), 96);
    EXPECT_EQ(button.attr(TAVO_ATTR_X), width.attr(TAVO_ATTR_X) + width.attr(TAVO_ATTR_WIDTH) + 16);
    // "Width" has five characters, so its label is 35 wide and the control starts at 288 - 35 =
    // 253. With its full width of 135 and the gap of 16, the button lands at 404.
    EXPECT_EQ(button.attr(TAVO_ATTR_X), 253 + 135 + 16);

    EXPECT_TRUE(panel.heightWritten);
    EXPECT_EQ(panel.height, 284) << "224 + 20 + extraHeight 40";

    // The description and the tree stay where the toolkit put them.
    EXPECT_EQ(panel.at(Slot::treeSlot).attr(TAVO_ATTR_X), 10);
    EXPECT_EQ(panel.at(Slot::treeSlot).attr(TAVO_ATTR_Y), 40);
    EXPECT_EQ(panel.at(Slot::textSlot).attr(TAVO_ATTR_X), toolkit.placeX);
    EXPECT_EQ(panel.at(Slot::textSlot).attr(TAVO_ATTR_Y), toolkit.placeY);
    EXPECT_EQ(attrCalls(toolkit.journal, "writeAttr", TAVO_ATTR_X).size(), 11u) << "ten rows and the button";
}

/* The step below the Height field is the format popup's row height. */
TEST_F(PanelTest, LowerBorderFollowsTheFormatPopupsRowHeight) {
    struct Case {
        int formatRow, heightRow;
        int heightY, lowerBorderY, edgesY;
    };
    // In the last case the format popup at 64 pushes the upper border to 64 + 24 + 6 = 94, Width
    // to 100 and Height to 124. The lower border is then 124 + 24 + 6 = 154, whereas the Height
    // field's own 20 would give 150. The second case shows the reverse: a taller Height row moves
    // nothing.
    const Case cases[] = {
        {20, 20, 120, 146, 152},
        {20, 30, 120, 146, 152},
        {24, 20, 124, 154, 160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.formatRow) + "/" + std::to_string(c.heightRow));
        // Dropping the panel of the previous round leaves just the new one for toolkit.panel() to
        // return.
        toolkit.panels.clear();
        toolkit.onInsert = [&](FakeControl &control) {
            if (control.typeName == TAVO_CONTROL_TREE) control.attrs[TAVO_ATTR_Y] = 40;
            if (control.typeName == TAVO_CONTROL_CUSTOM_POPUP)
                control.attrs[TAVO_ATTR_ROW_HEIGHT] = c.formatRow;
            if (control.label == "Height") control.attrs[TAVO_ATTR_ROW_HEIGHT] = c.heightRow;
        };
        run();
        FakePanel &panel = toolkit.panel();
        EXPECT_EQ(panel.at(Slot::heightSlot).attr(TAVO_ATTR_Y), c.heightY);
        EXPECT_EQ(panel.at(Slot::lowerBorderSlot).attr(TAVO_ATTR_Y), c.lowerBorderY);
        EXPECT_EQ(panel.at(Slot::edgesSlot).attr(TAVO_ATTR_Y), c.edgesY);
    }
}

/* The margin below the controls is taken from the tree's x and full height,
 * and the final height from the background swatch alone. */
TEST_F(PanelTest, PanelHeightComesFromTheSwatchAndTheMeasuredMargin) {
    toolkit.onInsert = [](FakeControl &c) {
        if (c.typeName == TAVO_CONTROL_TREE) {
            c.attrs[TAVO_ATTR_X] = 30;
            c.attrs[TAVO_ATTR_Y] = 40;
            c.attrs[TAVO_ATTR_HEIGHT] = 600; // far below the column
        }
        // A swatch 17 high differs from the usual row of 20, which shows that the control's own
        // height is used in the sum and not a common row step.
        if (c.index == Slot::backgroundColorSlot) c.attrs[TAVO_ATTR_HEIGHT] = 17;
    };
    // The margin here is 700 - 30 - 600 = 70, so the panel becomes 224 + 17 + 70 = 311 high. That
    // is less than the tree's lower edge at 640, so the tree's extent clearly has no say beyond
    // the margin.
    toolkit.panelHeightAfter = [](int controlCount) { return controlCount == 2 ? 700 : 999; };
    run();
    FakePanel &panel = toolkit.panel();
    int swatchY = panel.at(Slot::backgroundColorSlot).attr(TAVO_ATTR_Y);
    EXPECT_EQ(swatchY, 224);
    EXPECT_EQ(panel.height, swatchY + 17 + (700 - 30 - 600));
}

TEST_F(PanelTest, WiresUserDataThenHandlerOfThreeControlsOnly) {
    // The catalogue exists only while the run is going on, so its nodes are examined inside
    // onShow. After run returns, this pointer must not be followed.
    CatalogueNode *root = nullptr;
    toolkit.onShow = [&](FakePanel &panel) {
        root = static_cast<CatalogueNode *>(panel.at(Slot::treeSlot).userData);
        EXPECT_STREQ(root->name, "Box");
        EXPECT_EQ(root->depth, 0);
        EXPECT_EQ(root->id, box);
        // The number in front is the depth, from 0 for the object to 3 for a layer. The channel
        // added as "BaseColor" is listed as "Color", and a layer without an image shows "(none)".
        std::vector<std::string> rows = rowLines(toolkit.treeRows(panel.at(Slot::treeSlot)));
        EXPECT_EQ(rows, (std::vector<std::string>{"0 Box", "1 Wood", "2 Color", "3 Planar: wood.png",
                                                  "3 UVMap: uv.png", "3 Front: front.png",
                                                  "3 Cylindrical: (none)", "2 Bump", "3 Cubic: (none)"}));
        // The button's user data is an array of control handles that onFromImageMap reads by
        // position. These positions are not Slot numbers: the tree is entry 0 here but slot 1.
        // HandlerTest builds an array with the same layout.
        auto *list = static_cast<PanelControl *const *>(panel.at(Slot::buttonSlot).userData);
        EXPECT_EQ(list[0], panel.at(Slot::treeSlot).handle());
        EXPECT_EQ(list[3], panel.at(Slot::widthSlot).handle());
        EXPECT_EQ(list[4], panel.at(Slot::heightSlot).handle());
        return 0;
    };
    run();
    FakePanel &panel = toolkit.panel();

    EXPECT_EQ(panel.at(Slot::treeSlot).handler, &onTreeEvent);
    EXPECT_EQ(panel.at(Slot::formatSlot).handler, &onFormatChanged);
    // onFormatChanged receives this handle as its second argument and rewrites the text of that
    // control, so the format popup needs no access to the rest of the panel.
    EXPECT_EQ(panel.at(Slot::formatSlot).userData, panel.at(Slot::saveAsSlot).handle());
    EXPECT_EQ(panel.at(Slot::buttonSlot).handler, &onFromImageMap);
    for (auto &c : panel.controls) {
        bool wired =
            c->index == Slot::treeSlot || c->index == Slot::formatSlot || c->index == Slot::buttonSlot;
        EXPECT_EQ(c->handlerSet, wired) << c->index;
        EXPECT_EQ(c->userDataSet, wired) << c->index;
    }

    // Each control's user data goes first, then its handler, all after the
    // values were loaded and before the panel is shown.
    const auto &j = toolkit.journal;
    // Finds the last write of attribute 4, the value. The leading space in " 4" matters, since
    // without it the handler writes, which end in "14", would match as well.
    size_t lastLoad = 0;
    for (size_t i = 0; i < j.size(); ++i)
        if (j[i].rfind("writeAttr", 0) == 0 && j[i].size() > 2 && j[i].substr(j[i].size() - 2) == " 4")
            lastLoad = i;
    size_t show = indexOf(j, "showPanel 3");
    for (int slot : {Slot::treeSlot, Slot::formatSlot, Slot::buttonSlot}) {
        // Attribute 16 is the user data and 14 the handler. With the data written immediately
        // before, a handler is never installed without it. If both lines were absent both
        // positions would be j.size(), and the check for data + 1 would still fail.
        size_t data = indexOf(j, "writeAttr " + std::to_string(slot) + " 16");
        size_t handler = indexOf(j, "writeAttr " + std::to_string(slot) + " 14");
        EXPECT_LT(lastLoad, data);
        EXPECT_EQ(data + 1, handler);
        EXPECT_LT(handler, show);
    }
}

// ------------------------------------------------------------- the run

TEST_F(PanelTest, WithoutACatalogueOpensNoPanel) {
    // An empty selection means there is nothing to build a catalogue from. The run ends before it
    // asks for a panel, hence the empty journal, and before it fills in the default name.
    host.select({});
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(toolkit.journal.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].line1, "Please select an object and try again.");
    EXPECT_EQ(settings.fileName[0], 0);
}

TEST_F(PanelTest, WithoutAPanelReleasesTheCatalogueAndChangesNothing) {
    toolkit.failNewPanel = true;
    EXPECT_EQ(run(), 0);
    // Without this check the next one could pass as 0 equal to 0. It shows that the catalogue is
    // built before the panel is requested, and so has to be released when the panel fails.
    EXPECT_GT(allocations.made, 0);
    EXPECT_EQ(allocations.released, allocations.made);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(settings.fileName[0], 0) << "first-use defaults come after the panel";
    EXPECT_EQ(settings.backgroundColor[0], 0);
}

TEST_F(PanelTest, AControlTheToolkitCannotMakeEndsTheRunWithoutShowing) {
    // The tree and the Save As field are measured before the later controls
    // exist; the borders come last.
    for (const char *type : {"TreeControl", "SaveControl", "CustomPopupControl", "NumControl",
                             "ButtonControl", "PopupControl", "MiniRGBControl", "BorderControl"}) {
        SCOPED_TRACE(type);
        // Types such as NumControl occur twice in the panel, and the run has to end cleanly
        // whichever insertion fails. The journal is cleared so that back() and the search below
        // speak for this round alone.
        toolkit.failingTypes = {type};
        toolkit.journal.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(indexOf(toolkit.journal, "showPanel 3"), toolkit.journal.size());
        EXPECT_EQ(toolkit.journal.back(), "freePanel");
        EXPECT_TRUE(toolkit.panels.back()->freed);
        // Checked in each round, because TearDown could not tell which control type left the nodes
        // behind.
        EXPECT_TRUE(allocations.live.empty()) << "the catalogue was not released";
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST_F(PanelTest, FirstUseShowsTheDefaults) {
    // Set from inside the hook to prove that the panel was shown. Otherwise a run that ended early
    // would skip all the expectations in the hook and still pass them.
    FakePanel *shown = nullptr;
    toolkit.onShow = [&](FakePanel &panel) {
        shown = &panel;
        EXPECT_EQ(panel.at(Slot::saveAsSlot).text, "plisked.png");
        EXPECT_EQ(panel.at(Slot::formatSlot).intValue, 0);
        EXPECT_EQ(panel.at(Slot::widthSlot).intValue, 512);
        EXPECT_EQ(panel.at(Slot::heightSlot).intValue, 512);
        EXPECT_EQ(panel.at(Slot::edgesSlot).intValue, 0);
        EXPECT_EQ(panel.at(Slot::edgeColorSlot).rgb, (std::array<int32_t, 3>{0, 0, 0}));
        EXPECT_EQ(panel.at(Slot::backgroundSlot).intValue, 0);
        EXPECT_EQ(panel.at(Slot::backgroundColorSlot).rgb, (std::array<int32_t, 3>{255, 255, 255}));
        EXPECT_EQ(panel.at(Slot::treeSlot).pointer, nullptr) << "the tree starts without a value";
        return 0;
    };
    EXPECT_EQ(run(), 0);
    ASSERT_NE(shown, nullptr);
    // A cancelled panel keeps the first-use defaults and nothing else.
    EXPECT_STREQ(settings.fileName, "plisked.png");
    EXPECT_EQ(settings.backgroundColor[1], 255);
    EXPECT_EQ(settings.width, 512);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PanelTest, DefaultNameTakesTheCurrentSaversExtension) {
    // Saver 1 of the fake host's own list has the extension ".jpg", so the default name follows
    // the stored format. The 7 shows that the defaults fill in the background colour but leave the
    // edge colour as it was.
    settings.saverIndex = 1;
    settings.edgeColor[0] = 7;
    run();
    EXPECT_STREQ(settings.fileName, "plisked.jpg");
    EXPECT_EQ(settings.edgeColor[0], 7);
}

TEST_F(PanelTest, LoadsAndReadsTheValuesInRowOrder) {
    toolkit.onShow = [&](FakePanel &panel) {
        toolkit.chooseRow(panel.at(Slot::treeSlot), "Planar: wood.png");
        return 1;
    };
    run();
    // The value order is not quite the order of insertion: the two popups come first and then the
    // two swatches, while the panel has each swatch after its popup.
    const std::vector<int> rows = {Slot::saveAsSlot,    Slot::formatSlot,         Slot::widthSlot,
                                   Slot::heightSlot,    Slot::edgesSlot,          Slot::backgroundSlot,
                                   Slot::edgeColorSlot, Slot::backgroundColorSlot};
    EXPECT_EQ(attrCalls(toolkit.journal, "writeAttr", TAVO_ATTR_VALUE), rows);
    std::vector<int> readBack = rows;
    // The tree is never loaded, since it starts without a value, and it is read last. By the time
    // a missing layer is noticed, the other choices are already stored.
    readBack.push_back(Slot::treeSlot);
    EXPECT_EQ(attrCalls(toolkit.journal, "readAttr", TAVO_ATTR_VALUE), readBack);
}

TEST_F(PanelTest, ConfirmStoresEveryValueAndTheChosenUvLayer) {
    presetSelection();
    toolkit.onShow = [&](FakePanel &panel) {
        typeEverything(panel);
        EXPECT_TRUE(toolkit.chooseRow(panel.at(Slot::treeSlot), "UVMap: uv.png"));
        // A value other than 1 shows that the result of showPanel is passed on and not reduced to
        // a yes or no.
        return 7;
    };
    EXPECT_EQ(run(), 7) << "the value showPanel gave";
    expectEverythingTyped();
    EXPECT_EQ(settings.object, box);
    EXPECT_EQ(settings.surface, wood);
    EXPECT_EQ(settings.texture, color);
    EXPECT_EQ(settings.layer, uvLayer);
    EXPECT_EQ(settings.image, uvImage);
    EXPECT_EQ(settings.projection, TAVO_PROJ_UVMAP);
    EXPECT_EQ(settings.uvMap, uvMap);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PanelTest, ConfirmWithoutALayerIsRefusedButKeepsTheOtherChoices) {
    struct Case {
        const char *row; // null: nothing chosen
        bool layerTaken; // the handles were already written when it was refused
    };
    // An object, surface or channel row is refused before any handle is written. The front layer
    // is a real layer, so its handles are stored first and its projection is refused afterwards.
    for (const Case &c : {Case{nullptr, false}, Case{"Box", false}, Case{"Wood", false}, Case{"Color", false},
                          Case{"Front: front.png", true}}) {
        SCOPED_TRACE(c.row ? c.row : "(none)");
        // expectOnlyError wants exactly one message, so those of the previous round have to go.
        host.messages.clear();
        presetSelection();
        toolkit.onShow = [&](FakePanel &panel) {
            typeEverything(panel);
            if (c.row) {
                EXPECT_TRUE(toolkit.chooseRow(panel.at(Slot::treeSlot), c.row));
            }
            return 1;
        };
        EXPECT_EQ(run(), 0);
        expectOnlyError("No texture layer selected");
        expectEverythingTyped();
        // This holds for the front layer too, although it has a map: the map is taken for the UV
        // projection alone.
        EXPECT_EQ(settings.uvMap, untouchedMap);
        if (c.layerTaken) {
            EXPECT_EQ(settings.layer, front);
            EXPECT_EQ(settings.texture, color);
            EXPECT_EQ(settings.surface, wood);
            EXPECT_EQ(settings.object, box);
            EXPECT_EQ(settings.image, frontImage);
            EXPECT_EQ(settings.projection, TAVO_PROJ_FRONT);
        } else {
            EXPECT_EQ(settings.layer, untouchedLayer);
            EXPECT_EQ(settings.texture, untouchedTexture);
            EXPECT_EQ(settings.surface, untouchedSurface);
            EXPECT_EQ(settings.object, untouchedObject);
            EXPECT_EQ(settings.image, untouchedImage);
            EXPECT_EQ(settings.projection, 99);
        }
    }
}

TEST_F(PanelTest, CancelChangesNothing) {
    // A name that is not empty keeps the first-use defaults away. With an empty one, the run would
    // write the name and the background colour even though the panel was cancelled.
    std::strcpy(settings.fileName, "keep.png");
    settings.saverIndex = 1;
    settings.edgeMode = 3;
    settings.edgeColor[1] = 40;
    settings.backgroundColor[2] = 50;
    presetSelection();
    ModuleSettings before = settings;
    toolkit.onShow = [&](FakePanel &panel) {
        typeEverything(panel);
        toolkit.chooseRow(panel.at(Slot::treeSlot), "UVMap: uv.png");
        return 0;
    };
    EXPECT_EQ(run(), 0);
    // Comparing the whole structure also covers fields that this test does not name.
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
    EXPECT_TRUE(host.messages.empty());
    // After a cancel no control value is read at all, so there is nothing that could reach the
    // settings by mistake.
    EXPECT_EQ(attrCalls(toolkit.journal, "readAttr", TAVO_ATTR_VALUE), std::vector<int>{});
}

TEST_F(PanelTest, ColourComponentsAreStoredAsTheirLowEightBits) {
    toolkit.onShow = [&](FakePanel &panel) {
        // The expected results follow from the low byte: 257 = 256 + 1 gives 1, 511 = 256 + 255
        // gives 255, and -1 has all bits set and gives 255 too. Below, 300 - 256 leaves 44 and
        // 0x12345678 leaves 0x78. Values are cut off, not limited to 255.
        panel.at(Slot::edgeColorSlot).rgb = {257, 511, -1};
        panel.at(Slot::backgroundColorSlot).rgb = {300, 0x12345678, 255};
        toolkit.chooseRow(panel.at(Slot::treeSlot), "Planar: wood.png");
        return 1;
    };
    EXPECT_NE(run(), 0);
    EXPECT_EQ(settings.edgeColor[0], 1);
    EXPECT_EQ(settings.edgeColor[1], 255);
    EXPECT_EQ(settings.edgeColor[2], 255);
    EXPECT_EQ(settings.backgroundColor[0], 44);
    EXPECT_EQ(settings.backgroundColor[1], 0x78);
    EXPECT_EQ(settings.backgroundColor[2], 255);
}

TEST_F(PanelTest, ANameFillingTheWholeBufferIsStoredTerminated) {
    // The fake now fills the buffer without ending the text. The module has to put a terminator
    // into the last of the 260 bytes itself, which leaves 259 characters.
    toolkit.unterminatedText = true;
    toolkit.onShow = [&](FakePanel &panel) {
        panel.at(Slot::saveAsSlot).text = std::string(300, 'a');
        toolkit.chooseRow(panel.at(Slot::treeSlot), "Planar: wood.png");
        return 1;
    };
    EXPECT_NE(run(), 0);
    // strnlen stays inside the array even if the terminator is missing, unlike the string built on
    // the next line.
    EXPECT_EQ(strnlen(settings.fileName, sizeof settings.fileName), 259u);
    EXPECT_EQ(std::string(settings.fileName), std::string(259, 'a'));
}

TEST_F(PanelTest, AnEmptyConfirmedNameBringsTheDefaultsBackNextTime) {
    toolkit.onShow = [&](FakePanel &panel) {
        typeEverything(panel);
        // The empty name is what marks the settings as not yet used. Storing it is allowed, but
        // the next run then puts back the default name and the white background over the typed 4,
        // 5, 6. The edge colour, size and modes are kept.
        panel.at(Slot::saveAsSlot).text = "";
        toolkit.chooseRow(panel.at(Slot::treeSlot), "Planar: wood.png");
        return 1;
    };
    EXPECT_NE(run(), 0);
    EXPECT_STREQ(settings.fileName, "");

    toolkit.onShow = [&](FakePanel &panel) {
        EXPECT_EQ(panel.at(Slot::saveAsSlot).text, "plisked.jpg") << "saver 1 was stored";
        EXPECT_EQ(panel.at(Slot::backgroundColorSlot).rgb, (std::array<int32_t, 3>{255, 255, 255}));
        EXPECT_EQ(panel.at(Slot::edgeColorSlot).rgb, (std::array<int32_t, 3>{1, 2, 3}));
        EXPECT_EQ(panel.at(Slot::widthSlot).intValue, 100);
        EXPECT_EQ(panel.at(Slot::edgesSlot).intValue, 2);
        return 0;
    };
    EXPECT_EQ(run(), 0);
}

TEST_F(PanelTest, PanelIsFreedBeforeTheCatalogueIsReleased) {
    // The release is noted in the toolkit's own journal, so that the two kinds of event can be put
    // in order. The tree's user data points into the catalogue, so the panel must be gone before
    // the nodes are.
    allocations.onRelease = [&](const void *) { toolkit.note("release"); };
    toolkit.onShow = [&](FakePanel &panel) {
        toolkit.chooseRow(panel.at(Slot::treeSlot), "Planar: wood.png");
        return 1;
    };
    EXPECT_NE(run(), 0);
    const auto &j = toolkit.journal;
    size_t freed = indexOf(j, "freePanel");
    ASSERT_LT(freed, j.size());
    // The first release directly follows freePanel, and the line after this one shows that nothing
    // but releases ends the run.
    EXPECT_EQ(indexOf(j, "release"), freed + 1);
    EXPECT_EQ(j.back(), "release");
    EXPECT_TRUE(allocations.live.empty());
}

TEST_F(PanelTest, HandlersChangesAreReadLikeTypedValues) {
    toolkit.onShow = [&](FakePanel &panel) {
        FakeControl &tree = panel.at(Slot::treeSlot);
        // The row has to be chosen before the button is fired, because the button's handler takes
        // the image from the tree's current value.
        toolkit.chooseRow(tree, "UVMap: uv.png");
        toolkit.fire(tree);
        panel.at(Slot::formatSlot).intValue = 1;
        toolkit.fire(panel.at(Slot::formatSlot));
        toolkit.fire(panel.at(Slot::buttonSlot));
        // Handlers write to the controls only. The settings change when the confirmed panel is
        // read back, which is how 128 by 256 and the ".jpg" name arrive below.
        EXPECT_EQ(settings.saverIndex, 0) << "handlers leave the settings alone";
        EXPECT_EQ(settings.width, 512);
        return 1;
    };
    EXPECT_NE(run(), 0);
    EXPECT_STREQ(settings.fileName, "plisked.jpg");
    EXPECT_EQ(settings.saverIndex, 1);
    EXPECT_EQ(settings.width, 128);
    EXPECT_EQ(settings.height, 256);
}

// ------------------------------------------------------- chosen layer

class SelectionTest : public PanelTest {
  protected:
    CatalogueNode *root = nullptr;

    void SetUp() override {
        PanelTest::SetUp();
        root = buildCatalogue(host.lookup());
        // A fatal failure in SetUp keeps the test body from running, so the tests can follow root
        // without checking it.
        ASSERT_NE(root, nullptr);
        presetSelection();
    }
    void TearDown() override {
        // The nodes are freed first because the base TearDown expects no live allocations. The 1
        // is the number of nodes at the top level.
        freeCatalogueNodes(root, 1);
        PanelTest::TearDown();
    }
    // The path goes from "Box" to its surface "Wood", on to the colour channel and then to a layer
    // in the order added: 0 planar, 1 UV, 2 front, 3 without an image.
    CatalogueNode *colourLayer(int i) { return &root->children[0].children[0].children[i]; }
};

TEST_F(SelectionTest, TakesHandlesFromTheLayersAncestors) {
    struct Case {
        int layerIndex;
        LayerID layer;
        ImageID image;
        int32_t projection;
        VMapID uvMap; // UV map after the call
    };
    // Layer 3 is accepted although it has no image, and its null handle replaces the preset one. A
    // layer's image is therefore not a condition for choosing it.
    for (const Case &c : {Case{0, planar, woodImage, TAVO_PROJ_PLANAR, untouchedMap},
                          Case{1, uvLayer, uvImage, TAVO_PROJ_UVMAP, uvMap},
                          Case{3, bare, nullptr, TAVO_PROJ_CYLINDRICAL, untouchedMap}}) {
        SCOPED_TRACE(c.layerIndex);
        // Repeated in each round, since the UV map stored for layer 1 would otherwise still be
        // there when layer 3 is checked.
        presetSelection();
        EXPECT_EQ(resolveLayerSelection(&settings, colourLayer(c.layerIndex)), 1);
        EXPECT_EQ(settings.layer, c.layer);
        EXPECT_EQ(settings.texture, color);
        EXPECT_EQ(settings.surface, wood);
        EXPECT_EQ(settings.object, box);
        EXPECT_EQ(settings.image, c.image);
        EXPECT_EQ(settings.projection, c.projection);
        EXPECT_EQ(settings.uvMap, c.uvMap) << "the UV map is read for projection 5 only";
    }
}

TEST_F(SelectionTest, RefusesNodesThatAreNotDrawableLayers) {
    // The null pointer and the nodes above layer level are refused before anything is written. The
    // cast gives the null pointer the same type as the other entries, which the braced list needs.
    for (CatalogueNode *node :
         {static_cast<CatalogueNode *>(nullptr), root, &root->children[0], &root->children[0].children[0]}) {
        EXPECT_EQ(resolveLayerSelection(&settings, node), 0);
        EXPECT_EQ(settings.layer, untouchedLayer);
        EXPECT_EQ(settings.object, untouchedObject);
        EXPECT_EQ(settings.projection, 99);
    }
    EXPECT_EQ(resolveLayerSelection(&settings, colourLayer(2)), 0) << "Front projection";
    // Here the return value is 0 but the handles have changed, so a caller must go by the result
    // and not by the fields.
    EXPECT_EQ(settings.layer, front);
    EXPECT_EQ(settings.projection, TAVO_PROJ_FRONT);
    EXPECT_EQ(settings.uvMap, untouchedMap);
}

// ------------------------------------------------------ event handlers

/* The handlers on controls of a panel made directly, with the tree's value
 * and the fields' contents set by the test. */
class HandlerTest : public SelectionTest {
  protected:
    FakePanel *panel = nullptr;
    // The same layout as the list that the panel gives its button. Only entries 0, 3 and 4 are
    // filled in, as those are the tree and the two size fields.
    PanelControl *list[10] = {};
    FakeControl *tree = nullptr, *saveAs = nullptr, *format = nullptr, *width = nullptr, *height = nullptr;

    void SetUp() override {
        SelectionTest::SetUp();
        // The names cover extensions of different lengths, a name without parentheses and an
        // extension without a dot. Tests refer to them by index, so new ones belong at the end.
        host.savers = {"Alpha(.abc)", "Beta(.wxyz)", "Gamma(.abcdef)", "Delta", "Zeta(raw)"};
        // This panel is made without runOptionsPanel, so the control numbers in the journal differ
        // from the Slot numbers: 0 tree, 1 Save As, 2 format, 3 width, 4 height.
        PanelID id = toolkit.services.newPanel("test", 0);
        ControlDescriptor d{};
        auto add = [&](const char *type, int kind) {
            d.kind = kind;
            // The module works with the opaque handle that insertControl returns. findControl
            // turns it back into the fake's record, where the tests can set and read values
            // directly.
            PanelControl *c = toolkit.services.insertControl(id, type, &d, "");
            return toolkit.findControl(c);
        };
        tree = add(TAVO_CONTROL_TREE, TAVO_KIND_TREE);
        saveAs = add(TAVO_CONTROL_SAVE, TAVO_KIND_STRING);
        format = add(TAVO_CONTROL_CUSTOM_POPUP, TAVO_KIND_CUSTOM);
        width = add(TAVO_CONTROL_NUMBER, TAVO_KIND_INT);
        height = add(TAVO_CONTROL_NUMBER, TAVO_KIND_INT);
        panel = &toolkit.panel();
        list[0] = tree->handle();
        list[3] = width->handle();
        list[4] = height->handle();
        width->intValue = 512;
        height->intValue = 384;
        // The insertions above are dropped from the journal, so that a test can compare it whole
        // with the calls of one handler.
        toolkit.journal.clear();
    }
};

TEST_F(HandlerTest, FormatChangeGivesTheSaveAsTextTheSaversExtension) {
    saveAs->text = "plisked.bak";
    format->intValue = 0;
    onFormatChanged(format->handle(), saveAs->handle());
    EXPECT_EQ(saveAs->text, "plisked.abc");
    EXPECT_EQ(saveAs->redraws, 1);
    // The handler reads the format's index, then the name, writes the name back and redraws the
    // field. Attribute 4 is the value in all three accesses.
    EXPECT_EQ(toolkit.journal,
              (std::vector<std::string>{"readAttr 2 4", "readAttr 1 4", "writeAttr 1 4", "redraw 1 1"}));

    // Back and forth; a six-character extension makes the next change append.
    const std::pair<int, const char *> steps[] = {
        {1, "plisked.wxyz"}, {0, "plisked.abc"}, {2, "plisked.abcdef"}, {0, "plisked.abcdef.abc"}};
    // An old extension is cut off when at most four characters follow the last dot. ".wxyz" still
    // goes, but ".abcdef" is taken for part of the name, so the next change gives
    // "plisked.abcdef.abc".
    for (const auto &step : steps) {
        format->intValue = step.first;
        onFormatChanged(format->handle(), saveAs->handle());
        EXPECT_EQ(saveAs->text, step.second);
    }
    EXPECT_EQ(settings.saverIndex, 0);
}

TEST_F(HandlerTest, FormatChangeRewritesTheTextEvenWhenUnchanged) {
    saveAs->text = "name.abc";
    format->intValue = 3; // Delta: no "("
    onFormatChanged(format->handle(), saveAs->handle());
    EXPECT_EQ(saveAs->text, "name.abc");
    // A saver name without "(" offers no extension, so the text stays as it is. The write and the
    // redraw still take place, because the handler does not compare old and new text.
    EXPECT_EQ(attrCalls(toolkit.journal, "writeAttr", TAVO_ATTR_VALUE), std::vector<int>{1});
    EXPECT_EQ(saveAs->redraws, 1);
}

TEST_F(HandlerTest, FormatChangeKeepsALongNameWithinItsBuffer) {
    for (bool unterminated : {false, true}) {
        SCOPED_TRACE(unterminated);
        toolkit.unterminatedText = unterminated;
        saveAs->text = std::string(300, 'n');
        format->intValue = 2;
        onFormatChanged(format->handle(), saveAs->handle());
        // 259 characters and the terminator fill the 260 bytes, so nothing of ".abcdef" fits. The
        // result is the same whether or not the toolkit ended the text.
        EXPECT_EQ(saveAs->text, std::string(259, 'n'));

        // Cutting ".png" leaves 253 characters, and 259 - 253 gives room for six of the seven in
        // ".abcdef".
        saveAs->text = std::string(253, 'n') + ".png";
        onFormatChanged(format->handle(), saveAs->handle());
        EXPECT_EQ(saveAs->text, std::string(253, 'n') + ".abcde") << "the extension is cut short";
    }
}

TEST_F(HandlerTest, FromImageMapCopiesTheLayersImageSize) {
    struct Case {
        int layerIndex;
        int width, height;
    };
    // Layer 2 has the front projection and would be refused on confirmation, yet its image size
    // can still be copied: this handler asks for an image and not for a drawable layer.
    for (const Case &c : {Case{0, 64, 32}, Case{1, 128, 256}, Case{2, 16, 8}}) {
        SCOPED_TRACE(c.layerIndex);
        toolkit.journal.clear();
        tree->pointer = colourLayer(c.layerIndex);
        // The button's own handle may be null here, as the handler finds what it needs in the
        // list.
        onFromImageMap(nullptr, list);
        EXPECT_EQ(width->intValue, c.width);
        EXPECT_EQ(height->intValue, c.height);
        // The tree is read once, and both fields are written before either is redrawn.
        EXPECT_EQ(toolkit.journal, (std::vector<std::string>{"readAttr 0 4", "writeAttr 3 4", "writeAttr 4 4",
                                                             "redraw 3 1", "redraw 4 1"}));
    }
}

TEST_F(HandlerTest, FromImageMapWithoutALayerImageDoesNothing) {
    // These are no choice at all, an object, a surface, a channel and a layer without an image. In
    // each case the size from SetUp, 512 by 384, has to stay, with no redraw.
    for (void *node :
         {static_cast<void *>(nullptr), static_cast<void *>(root), static_cast<void *>(&root->children[0]),
          static_cast<void *>(&root->children[0].children[0]), static_cast<void *>(colourLayer(3))}) {
        tree->pointer = node;
        onFromImageMap(nullptr, list);
        EXPECT_EQ(width->intValue, 512);
        EXPECT_EQ(height->intValue, 384);
        EXPECT_EQ(width->redraws + height->redraws, 0);
    }
}

TEST_F(HandlerTest, TreeEventChangesNothing) {
    tree->pointer = colourLayer(1);
    onTreeEvent(tree->handle(), root);
    EXPECT_EQ(tree->pointer, colourLayer(1));
    EXPECT_EQ(attrCalls(toolkit.journal, "writeAttr", TAVO_ATTR_VALUE), std::vector<int>{});
    // Reading the tree's value is the handler's one toolkit call. The user data passed is the root
    // node, just as the panel wires it.
    EXPECT_EQ(toolkit.journal, std::vector<std::string>{"readAttr 0 4"});
    EXPECT_EQ(width->intValue, 512);
}

TEST_F(HandlerTest, FormatCallbacksForwardToTheSavers) {
    EXPECT_EQ(formatCount(nullptr), 5);
    // The pointers are compared, not the text: the callback hands on the host's own string without
    // copying it. The first argument plays no part, as the unrelated values passed for it show.
    EXPECT_EQ(formatName(this, 2), host.savers[2].c_str());
    // Index 5 is one past the last saver and gives null instead of a name.
    EXPECT_EQ(formatName(nullptr, 5), nullptr);
    host.savers.push_back("Eta(.e)");
    // The count is asked of the host on each call, so a saver added later is seen at once.
    EXPECT_EQ(formatCount(root), 6);
}

// ------------------------------------------------------- output name

TEST(OutputNameTest, AppliesTheSaversExtension) {
    FakeHost host;
    bindServices(host.lookup());
    host.savers = {"Alpha(.abc)", "Beta(.wxyz)", "Gamma(.abcdef)", "Delta",
                   "Zeta(raw)",   "Eta (.xy",    "Theta (a)(.b)",  "Iota()"};
    // The names are indices into the list above, in the same order. missing is 8, one past the
    // last saver, so the host has no name for it.
    enum { alpha, beta, gammaSaver, delta, zeta, eta, theta, iota, missing };
    struct Case {
        const char *before;
        int saver;
        const char *after;
    };
    // The rule has two steps: cut at the last dot if at most four characters follow it, then
    // append what stands between the last "(" and ")". In "x.y/z" three characters follow the dot,
    // so the cut also takes the slash. In "a.b.cdefg" five follow, so nothing is cut. "raw" is
    // appended as it stands, without a dot being added.
    const Case cases[] = {
        {"plisked", alpha, "plisked.abc"},
        {"plisked.abc", beta, "plisked.wxyz"},
        {"plisked.wxyz", gammaSaver, "plisked.abcdef"},
        {"plisked.abcdef", alpha, "plisked.abcdef.abc"},
        {"plisked.", alpha, "plisked.abc"},
        {"x.y/z", alpha, "x.abc"},
        {"plisked.abc", delta, "plisked.abc"},
        {"plisked", zeta, "pliskedraw"},
        {"", alpha, ".abc"},
        {"plisked.bak", alpha, "plisked.abc"},
        {"a.b.cdefg", alpha, "a.b.cdefg.abc"},
        {"plisked", eta, "plisked.xy"},          // no ")": the rest of the saver name
        {"plisked.png", theta, "plisked.b"},     // the last "("
        {"plisked.png", iota, "plisked"},        // an empty extension still cuts
        {"plisked.png", missing, "plisked.png"}, // no saver name
    };
    for (const Case &c : cases) {
        char name[PLISK_FILE_NAME_SIZE] = {};
        std::strcpy(name, c.before);
        applySaverExtension(c.saver, name);
        EXPECT_STREQ(name, c.after) << c.before << " with saver " << c.saver;
    }
}

TEST(OutputNameTest, NeverWritesBeyondTheBuffer) {
    FakeHost host;
    bindServices(host.lookup());
    host.savers = {"Alpha(.abc)", "Gamma(.abcdef)"};
    struct Case {
        std::string before;
        int saver;
        std::string after;
    };
    // The name may hold 259 characters. 257 leaves room for two, ".a". After ".png" is cut, 252 +
    // 7 = 259 fits exactly, while 253 + 7 is one too many and loses the "f". The last entry fills
    // the buffer without a terminator and has to lose a character to get one.
    const Case cases[] = {
        {std::string(259, 'a'), 0, std::string(259, 'a')},
        {std::string(257, 'a'), 1, std::string(257, 'a') + ".a"},
        {std::string(250, 'a') + ".png", 1, std::string(250, 'a') + ".abcdef"},
        {std::string(252, 'a') + ".png", 1, std::string(252, 'a') + ".abcdef"},
        {std::string(253, 'a') + ".png", 1, std::string(253, 'a') + ".abcde"},
        {std::string(260, 'a'), 0, std::string(259, 'a')}, // no terminator in the buffer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before.size());
        // The 260-byte buffer with guard bytes after it.
        char storage[PLISK_FILE_NAME_SIZE + 16];
        std::memset(storage, '#', sizeof storage);
        // The extra 1 copies the terminator along with the text. For the entry of 260 characters
        // the limit of 276 - 16 = 260 leaves it out, which produces the unterminated buffer on
        // purpose.
        std::memcpy(storage, c.before.data(), std::min(c.before.size() + 1, sizeof storage - 16));
        applySaverExtension(c.saver, storage);
        // Both reads are bounded by the buffer size, so a missing terminator would show up as a
        // length of 260 in the next check and not run on into the guard bytes.
        EXPECT_EQ(std::string(storage, strnlen(storage, PLISK_FILE_NAME_SIZE)), c.after);
        EXPECT_LT(strnlen(storage, PLISK_FILE_NAME_SIZE), static_cast<size_t>(PLISK_FILE_NAME_SIZE));
        // Any byte written past the buffer would replace one of the 16 "#" characters.
        EXPECT_EQ(std::string(storage + PLISK_FILE_NAME_SIZE, 16), std::string(16, '#'));
    }
}

} // namespace
