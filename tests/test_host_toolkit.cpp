// The headless panel toolkit. The module's own options panel is built and
// shown through its real entry points (plisk_module) against the toolkit and
// the host's services; the toolkit's protocol and the driver are played on a
// fixture panel of the test's own: a small tree behind opaque node values and
// one control of each kind the driver acts on, where the toolkit puts them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "panel/panel_internal.h"
#include "services/services.h"
#include "support/host/host_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/driver.h"
#include "toolkit/toolkit.h"

namespace tk = tavo::toolkit;

namespace {

// ------------------------------------------------------------ the client

// A tree whose nodes the toolkit sees only as the values 1, 2, 3, ... cast to
// pointers: never addresses, so any dereference by the toolkit would crash.
struct TestTree {
    // A row's id is its index in nodes, and children holds the ids of the rows below it in display
    // order. The tests compare rows by these ids, so inserting a node in the middle of a sample
    // tree changes the expected numbers.
    struct Node {
        const char *name;
        std::vector<int> children;
        int32_t flags = 0;
    };
    std::vector<Node> nodes;
    // Counts the info calls that carried a nonzero flags word, so a test can tell whether the
    // toolkit has stored any row state yet.
    int infoStores = 0;
    // The rows that the host says can be drawn, by path.
    std::set<std::string> drawable;

    // The 1 is added because null already stands for the level above the first row. Id 0 becomes
    // the value 1, so the first row's handle is not null.
    static void *handle(int id) { return reinterpret_cast<void *>(static_cast<intptr_t>(id) + 1); }
    // Takes the 1 off again: the value 4 is id 3. A null handle gives -1, which is no row's id, so
    // comparing it with an expected row fails instead of matching row 0.
    static int idOf(void *node) { return static_cast<int>(reinterpret_cast<intptr_t>(node) - 1); }
    // Uses the checked nodes.at, so a handle that was never given out throws std::out_of_range
    // instead of reading past the vector.
    Node &at(void *node) { return nodes.at(static_cast<size_t>(idOf(node))); }
};

// A null node asks about the level above the tree, which has one row, id 0. For other nodes the
// answer is the number of child ids.
int32_t testTreeCount(void *userData, void *node) {
    auto *tree = static_cast<TestTree *>(userData);
    return node ? static_cast<int32_t>(tree->at(node).children.size()) : 1;
}

// For a null node the index is not looked at, because testTreeCount reports a single row there.
// Otherwise an index past the children throws through at().
void *testTreeChild(void *userData, void *node, int32_t index) {
    auto *tree = static_cast<TestTree *>(userData);
    return node ? TestTree::handle(tree->at(node).children.at(static_cast<size_t>(index)))
                : TestTree::handle(0);
}

// The flags word goes both ways: a nonzero value is stored in the node and counted, while zero
// asks for the stored word. A store of zero would look like a question and leave the old word
// standing, so a row whose state is cleared must keep some other bit set.
const char *testTreeInfo(void *userData, void *node, int32_t *flags) {
    auto *tree = static_cast<TestTree *>(userData);
    TestTree::Node &n = tree->at(node);
    if (*flags != 0) {
        n.flags = *flags;
        ++tree->infoStores;
    } else {
        *flags = n.flags;
    }
    return n.name;
}

// Box / Wood / Color / {UVMap: wood.png, Planar: (none)}, Box / Metal / Color /
// UVMap: wood.png: the same layer text under two surfaces.
TestTree sampleTree() {
    TestTree t;
    // Ids follow this list, not the display order. Planar is id 7 but is shown right after id 3,
    // because the first Color row lists {3, 7}; Metal, id 4, comes after both. Ids 3 and 6 are the
    // two rows with the same text.
    t.nodes = {{"Box", {1, 4}}, {"Wood", {2}},  {"Color", {3, 7}},       {"UVMap: wood.png", {}},
               {"Metal", {5}},  {"Color", {6}}, {"UVMap: wood.png", {}}, {"Planar: (none)", {}}};
    t.drawable = {"Box/Wood/Color/UVMap: wood.png", "Box/Wood/Color/Planar: (none)",
                  "Box/Metal/Color/UVMap: wood.png"};
    return t;
}

// The last entry has neither a space nor a dot in its brackets, so the tests of picking by name or
// by extension also cover that spelling.
const char *const kSavers[] = {"PNG (.png)", "JPEG (.jpg)", "TIFF (.tif)", "Raw(raw)"};

int32_t saverCount(void *) {
    return 4;
}
const char *saverName(void *, int32_t index) {
    // An index outside the four entries gives null, so a caller that runs past saverCount gets no
    // text rather than a stray pointer.
    return index >= 0 && index < 4 ? kSavers[index] : nullptr;
}

struct Event {
    PanelControl *control;
    void *userData;
};
// Global because the control handlers are plain functions and cannot capture a test's state.
// Toolkit::SetUp empties it, and the tests that loop over cases empty it again for each case.
std::vector<Event> events;

void recordEvent(PanelControl *control, void *userData) {
    events.push_back({control, userData});
}

const char *const kFixtureText[] = {"A panel for the driver.", nullptr};
// A null pointer ends the list, and the position of an entry is the popup's value: Use Color is 0
// and Darken is 3.
const char *const kEdgeItems[] = {"Use Color", "Invert Background", "Brighten", "Darken", nullptr};
const char *const kBackgroundItems[] = {"Use Color", "Copy Image Map", nullptr};

TavoPanelServices &ps() {
    return *tk::panelServices();
}

// The record starts zeroed, so an attribute that the control does not fill in reads as 0. An
// expected value of 0 therefore does not tell a stored zero from a refused read.
int32_t attr(PanelControl *c, int code) {
    ControlValue v{};
    v.kind = TAVO_KIND_INT;
    c->readAttr(c, code, &v);
    return v.intValue;
}

void setAttr(PanelControl *c, int code, int32_t value) {
    ControlValue v{};
    v.kind = TAVO_KIND_INT;
    v.intValue = value;
    c->writeAttr(c, code, &v);
}

// Pointer attributes are also written with a TAVO_KIND_INT record; only the member that holds the
// value differs. User data goes this way.
void setPointerAttr(PanelControl *c, int code, void *pointer) {
    ControlValue v{};
    v.kind = TAVO_KIND_INT;
    v.u.pointer = pointer;
    c->writeAttr(c, code, &v);
}

// The handler and its user data are two attributes written one after the other. Calling this
// replaces the user data already on the control, which for a tree is also what its callbacks
// receive.
void setHandler(PanelControl *c, ControlEventFunc *handler, void *userData) {
    setPointerAttr(c, TAVO_ATTR_USER_DATA, userData);
    ControlValue v{};
    v.kind = TAVO_KIND_INT;
    v.u.handler = handler;
    c->writeAttr(c, TAVO_ATTR_HANDLER, &v);
}

int32_t panelHeight(PanelID panel) {
    // The -1 stays when the read does not fill it in, which is how a test sees that a panel handle
    // is no longer accepted.
    int32_t h = -1;
    ps().readPanelAttr(panel, TAVO_PANEL_HEIGHT, &h);
    return h;
}

// The descriptor is a local that ends with this call, while the item lists and callbacks put into
// it are static and outlive the panel. Because fill is a plain function pointer, the lambdas
// passed here cannot capture. The kind is set first, so fill only has to add what its type needs.
PanelControl *insert(PanelID panel, const char *type, int kind, const char *label,
                     void (*fill)(ControlDescriptor &) = nullptr) {
    ControlDescriptor d{};
    d.kind = kind;
    if (fill) fill(d);
    return ps().insertControl(panel, type, &d, label);
}

// One control of each kind the driver acts on, left where the toolkit puts
// them: the driver finds a control by its type and label, never by its place.
struct FixturePanel {
    PanelID panel = nullptr;
    PanelControl *text = nullptr, *tree = nullptr, *saveAs = nullptr, *format = nullptr, *width = nullptr,
                 *height = nullptr, *button = nullptr, *edges = nullptr, *edgeColour = nullptr,
                 *background = nullptr, *backgroundColour = nullptr;
};

// The panel of a tree whose drawable rows the toolkit is told, as the host
// tells it before it shows a panel.
FixturePanel fixturePanel(TestTree *tree) {
    tk::setDrawableRows(tree->drawable);
    FixturePanel p;
    p.panel = ps().newPanel("Fixture", 0);
    p.tree = insert(p.panel, TAVO_CONTROL_TREE, TAVO_KIND_TREE, "Nodes", [](ControlDescriptor &d) {
        d.width = 120;
        d.u.tree.height = 90;
        d.u.tree.count = testTreeCount;
        d.u.tree.child = testTreeChild;
        d.u.tree.info = testTreeInfo;
    });
    // The tree callbacks receive this pointer as userData and cast it back to TestTree. The
    // caller's tree must therefore stay alive, at the same address, for as long as the panel is
    // shown.
    setPointerAttr(p.tree, TAVO_ATTR_USER_DATA, tree);
    p.width = insert(p.panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "Width");
    p.height = insert(p.panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "Height");
    p.button = insert(p.panel, TAVO_CONTROL_BUTTON, TAVO_KIND_INT, "From Image Map");
    p.background =
        insert(p.panel, TAVO_CONTROL_POPUP, TAVO_KIND_CHOICE, "Background", [](ControlDescriptor &d) {
            d.u.choice.items = kBackgroundItems;
            d.u.choice.width = 100;
        });
    // Both colour swatches have an empty label, so the label cannot tell them apart. Each is
    // inserted straight after its popup, and the handler test expects an edge colour to reach the
    // swatch behind Edges even though this one comes first in the panel.
    p.backgroundColour = insert(p.panel, TAVO_CONTROL_RGB, TAVO_KIND_RGB, "");
    p.edges = insert(p.panel, TAVO_CONTROL_POPUP, TAVO_KIND_CHOICE, "Edges", [](ControlDescriptor &d) {
        d.u.choice.items = kEdgeItems;
        d.u.choice.width = 100;
    });
    p.edgeColour = insert(p.panel, TAVO_CONTROL_RGB, TAVO_KIND_RGB, "");
    p.saveAs = insert(p.panel, TAVO_CONTROL_SAVE, TAVO_KIND_STRING, "File",
                      [](ControlDescriptor &d) { d.width = 30; });
    p.format = insert(p.panel, TAVO_CONTROL_CUSTOM_POPUP, TAVO_KIND_CUSTOM, "", [](ControlDescriptor &d) {
        d.width = 100;
        d.u.custom.count = saverCount;
        d.u.custom.name = saverName;
    });
    p.text = insert(p.panel, TAVO_CONTROL_TEXT, TAVO_KIND_TEXT, "",
                    [](ControlDescriptor &d) { d.u.text.lines = kFixtureText; });
    return p;
}

// The sizes of the layout's worked example: tree at x 10, y 40, 200 x 200; a
// panel 250 high after the tree; "Background" 70 wide; every row 20 high.
void useWorkedExampleModel() {
    // This changes the model that the toolkit itself uses, so the tests call it before they make
    // the panel.
    tk::SizeModel &m = tk::sizeModel();
    // "Background" has 10 letters, so its label is 10 * 7 + 0 = 70 wide.
    m.charWidth = 7;
    m.labelPadding = 0;
    m.left = 10;
    m.top = 10;
    // The panel opens with one line of text, so the tree lands at 10 + 26 + 4 = 40. With the
    // tree's height and the bottom margin the panel is then 40 + 200 + 10 = 250 high.
    m.textLineHeight = 26;
    m.gap = 4;
    m.bottomMargin = 10;
    for (tk::TypeMetrics *t : {&m.save, &m.customPopup, &m.number, &m.button, &m.popup, &m.colour}) {
        t->rowHeight = 20;
        t->height = 20;
    }
}

// An action as the command line makes it.
tk::PanelAction act(tk::ActionKind kind, std::string argument = "") {
    return tavo::cli::makeAction(kind, std::move(argument));
}

// Installs the script and then shows the panel, which plays it before returning. The result is 1
// for OK and 0 for cancel or for a failed action; the reason for a failure waits in tk::takeError.
int show(PanelID panel, std::vector<tk::PanelAction> script) {
    tk::setScript(std::move(script));
    return ps().showPanel(panel, TAVO_SHOW_MODAL_OK_CANCEL);
}

// The buffer is filled with 'x' so that the text can only end where the read puts its terminator.
// That makes a bufferSize of at least 1 a precondition, since a read with size 0 writes nothing.
std::string saveText(PanelControl *c, int32_t bufferSize = 260) {
    std::vector<char> buffer(static_cast<size_t>(bufferSize) + 8, 'x');
    ControlValue v{};
    v.kind = TAVO_KIND_STRING;
    v.u.pointer = buffer.data();
    v.bufferSize = bufferSize;
    c->readAttr(c, TAVO_ATTR_VALUE, &v);
    return std::string(buffer.data());
}

// The record's pointer is not const, hence the cast; the text is only a source here. The size
// limits how far the text is read, and a shorter text ends at its own terminator.
void setSaveText(PanelControl *c, const char *text, int32_t bufferSize = 260) {
    ControlValue v{};
    v.kind = TAVO_KIND_STRING;
    v.u.pointer = const_cast<char *>(text);
    v.bufferSize = bufferSize;
    c->writeAttr(c, TAVO_ATTR_VALUE, &v);
}

int32_t intValue(PanelControl *c) {
    ControlValue v{};
    v.kind = TAVO_KIND_INT;
    // A marker that no test stores as a value. If it comes back, the control left the record
    // alone, which is how the tests recognise controls without an integer value.
    v.intValue = -12345;
    c->readAttr(c, TAVO_ATTR_VALUE, &v);
    return v.intValue;
}

void *treeValue(PanelControl *c) {
    ControlValue v{};
    v.kind = TAVO_KIND_POINTER;
    // Starts as a pointer that is not null, so a null result means the tree really answered that
    // nothing is chosen and not that the read was ignored.
    v.u.pointer = &v;
    c->readAttr(c, TAVO_ATTR_VALUE, &v);
    return v.u.pointer;
}

// Gives each test a toolkit in its initial state, with printing sent to the printed stream. The
// toolkit holds only a pointer to that stream, so the reset in TearDown comes while the stream
// member still exists.
class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        tk::resetToolkit();
        tk::setPrintStream(&printed);
        events.clear();
    }
    void TearDown() override { tk::resetToolkit(); }
    std::ostringstream printed;
};

// The module's own panel, over a host scene whose catalogue is
// Box / Wood / Color / {UVMap: wood.png, Planar: (none)},
// Box / Metal / Color / UVMap: wood.png.
class ModulePanel : public Toolkit {
  protected:
    void SetUp() override {
        // Has to come first: the reset in it forgets the drawable rows, which are set again below
        // once the scene has its layers.
        Toolkit::SetUp();
        tavo::Scene &scene = host.state.scene;
        int box = scene.addItem(tavo::ItemType::Object, "Box");
        tavo::Image wood;
        wood.name = "wood.png";
        wood.width = wood.height = 1;
        wood.rgb = {0, 0, 0};
        int image = scene.addImage(wood);
        // Adds one layer to channel 0 of a surface, the channel whose row reads Color. An image of
        // -1 means no image and shows as "(none)" in the row's text.
        auto addLayer = [&](int surface, int32_t projection, int layerImage) {
            tavo::Layer layer;
            layer.projection = projection;
            layer.image = layerImage;
            scene.addLayer(scene.channelTexture(surface, 0), layer);
        };
        int woodSurface = scene.addSurface(box, "Wood");
        addLayer(woodSurface, TAVO_PROJ_UVMAP, image);
        addLayer(woodSurface, TAVO_PROJ_PLANAR, -1);
        addLayer(scene.addSurface(box, "Metal"), TAVO_PROJ_UVMAP, image);
        scene.selection = {box};
        // Taken from the finished scene, because the paths are worked out from the items, surfaces
        // and layers that exist at this moment.
        tk::setDrawableRows(tavo::cli::drawableRowPaths(scene));
        // The module reaches the toolkit and the host through the services bound here, so no panel
        // function of the module may run before it. The assertion ends the setup if a service
        // cannot be found.
        ASSERT_TRUE(bindServices(tavo::globalLookup));
        PanelServices->lookup = tavo::globalLookup;
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so the scene and
    // the host's services exist during the whole test.
    tavo::testing::ScopedHost host;
};

// ------------------------------------------------------------ size model

TEST_F(ModulePanel, SizeModelReproducesTheWorkedExample) {
    useWorkedExampleModel();
    PanelID panel = ps().newPanel("Plisk", 0);
    ASSERT_TRUE(addPanelControls(panel));
    // The borders are the last two controls; the module keeps no handle of them.
    const tk::Panel &made = *tk::controlOf(controls[layerTree])->panel;
    // Eleven controls plus the two borders. Checked with ASSERT because the next line indexes 11
    // and 12 directly.
    ASSERT_EQ(made.controls.size(), 13u);
    PanelControl *upper = &made.controls[11]->api, *lower = &made.controls[12]->api;
    PanelControl *tree = controls[layerTree], *background = controls[backgroundPopup];
    PanelControl *last = controls[backgroundColorSwatch];

    EXPECT_EQ(attr(tree, TAVO_ATTR_X), 10);
    EXPECT_EQ(attr(tree, TAVO_ATTR_Y), 40);
    EXPECT_EQ(attr(tree, TAVO_ATTR_WIDTH), 200);
    EXPECT_EQ(attr(tree, TAVO_ATTR_HEIGHT), 200);
    EXPECT_EQ(attr(background, TAVO_ATTR_LABEL_WIDTH), 70);
    // The panel was 250 high after the tree: 40 below the tree's x and height.
    EXPECT_EQ(panelHeight(panel) - attr(last, TAVO_ATTR_Y) - attr(last, TAVO_ATTR_HEIGHT), 40);

    // Pairs a control with its expected y, so that the whole right-hand column can be checked in
    // one loop.
    struct Row {
        PanelControl *control;
        int32_t y;
    };
    // Rows are 24 apart, 20 high plus a gap of 4: 40, then 64. A border sits 6 below the row above
    // it and the next row starts 6 below the border's top, so 64 + 20 + 6 = 90 and then 96. Width
    // and the button share a row and hence the same y.
    for (const Row &row : {Row{controls[saveAsField], 40}, Row{controls[formatPopup], 64}, Row{upper, 90},
                           Row{controls[widthField], 96}, Row{controls[fromImageMapButton], 96},
                           Row{controls[heightField], 120}, Row{lower, 146}, Row{controls[edgesPopup], 152},
                           Row{controls[edgeColorSwatch], 176}, Row{background, 200}, Row{last, 224}})
        EXPECT_EQ(attr(row.control, TAVO_ATTR_Y), row.y);
    // Every label ends at the column, x 288; the button sits 16 right of the Width field.
    EXPECT_EQ(attr(background, TAVO_ATTR_X), 288 - 70);
    EXPECT_EQ(attr(upper, TAVO_ATTR_X), 288);
    PanelControl *width = controls[widthField];
    EXPECT_EQ(attr(controls[fromImageMapButton], TAVO_ATTR_X),
              attr(width, TAVO_ATTR_X) + attr(width, TAVO_ATTR_WIDTH) + 16);
    // The last row starts at 224 and is 20 high; the 40 kept below it gives 224 + 20 + 40 = 284.
    EXPECT_EQ(panelHeight(panel), 284);
}

TEST_F(Toolkit, NewControlsStackBelowTheLowestAndTheHeightFollowsUntilSet) {
    // Only the spacing is changed. The sums below also use the model's default height of 20 for a
    // number row, so a new default would change them.
    tk::SizeModel &m = tk::sizeModel();
    m.left = 5;
    m.top = 7;
    m.gap = 3;
    m.bottomMargin = 11;
    PanelID panel = ps().newPanel("P", 0);
    // Without controls the height is just the top and the bottom margin, 18.
    EXPECT_EQ(panelHeight(panel), 7 + 11);

    PanelControl *a = insert(panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "A");
    PanelControl *b = insert(panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "B");
    EXPECT_EQ(attr(a, TAVO_ATTR_X), 5);
    EXPECT_EQ(attr(a, TAVO_ATTR_Y), 7);
    EXPECT_EQ(attr(b, TAVO_ATTR_X), 5);
    EXPECT_EQ(attr(b, TAVO_ATTR_Y), 7 + 20 + 3);
    // B starts at 7 + 20 + 3 = 30 and ends at 50; the bottom margin makes that 61.
    EXPECT_EQ(panelHeight(panel), 7 + 20 + 3 + 20 + 11);

    // Moving a control down moves the bottom, and the next control below it.
    setAttr(a, TAVO_ATTR_Y, 100);
    EXPECT_EQ(panelHeight(panel), 100 + 20 + 11);
    PanelControl *c = insert(panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "C");
    // The new control goes below the lowest bottom edge, not below the one inserted last: A now
    // ends at 120 while B still ends at 50, so C starts at 123.
    EXPECT_EQ(attr(c, TAVO_ATTR_Y), 100 + 20 + 3);

    // Once the height is written it no longer follows the controls. D lands at 123 + 20 + 3 = 146,
    // far below the edge of a panel that stays 60 high.
    int32_t fixed = 60;
    ps().writePanelAttr(panel, TAVO_PANEL_HEIGHT, &fixed);
    insert(panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "D");
    EXPECT_EQ(panelHeight(panel), 60);
}

TEST_F(Toolkit, SizesFollowLabelsDescriptorsAndOverrides) {
    tk::SizeModel &m = tk::sizeModel();
    m.charWidth = 6;
    m.labelPadding = 4;
    // Overrides are keyed by the order of insertion, counted from 0, so 2 is the third control
    // made here, the popup. They are set before the control is inserted.
    m.overrides[2].rowHeight = 33;
    m.overrides[2].labelWidth = 50;
    PanelID panel = ps().newPanel("P", 0);
    PanelControl *save = insert(panel, TAVO_CONTROL_SAVE, TAVO_KIND_STRING, "Save As",
                                [](ControlDescriptor &d) { d.width = 40; });
    PanelControl *border = insert(panel, TAVO_CONTROL_BORDER, TAVO_KIND_AREA, "", [](ControlDescriptor &d) {
        d.width = 123;
        d.u.area.height = 2;
    });
    PanelControl *overridden =
        insert(panel, TAVO_CONTROL_POPUP, TAVO_KIND_CHOICE, "Edges", [](ControlDescriptor &d) {
            d.u.choice.items = kEdgeItems;
            d.u.choice.width = 150;
        });
    PanelControl *button = insert(panel, TAVO_CONTROL_BUTTON, TAVO_KIND_INT, "Go");

    EXPECT_EQ(attr(save, TAVO_ATTR_LABEL_WIDTH), 7 * 6 + 4);
    // The label takes 46 and the field 40 * 6 = 240, so the control is 286 wide: a save field's
    // width is given in characters, while the border's 123 below is used as it is.
    EXPECT_EQ(attr(save, TAVO_ATTR_WIDTH), 7 * 6 + 4 + 40 * 6); // the field is 40 characters
    EXPECT_EQ(attr(border, TAVO_ATTR_WIDTH), 123);
    EXPECT_EQ(attr(border, TAVO_ATTR_HEIGHT), 2);
    EXPECT_EQ(attr(border, TAVO_ATTR_LABEL_WIDTH), 0);
    EXPECT_EQ(attr(overridden, TAVO_ATTR_ROW_HEIGHT), 33);
    // From its text the label would be 5 * 6 + 4 = 34 wide; the override wins.
    EXPECT_EQ(attr(overridden, TAVO_ATTR_LABEL_WIDTH), 50);
    EXPECT_EQ(attr(button, TAVO_ATTR_LABEL_WIDTH), 0); // the caption is not a label
    // A button is as wide as its caption plus a fixed 16: "Go" gives 12 + 16 = 28.
    EXPECT_EQ(attr(button, TAVO_ATTR_WIDTH), 2 * 6 + 16);
}

// ------------------------------------------------------------ attributes

TEST_F(Toolkit, UnknownTypesAndWrongKindsMakeNoControl) {
    PanelID panel = ps().newPanel("P", 0);
    struct Case {
        const char *type;
        int kind;
        bool made;
    };
    // A control is made only when both the type name and the kind fit. The names are spelled out
    // instead of using the constants, which pins the strings themselves, and "numcontrol" shows
    // that case counts. No fill function is passed, so popups without items and a tree without
    // callbacks must still be made.
    for (const Case &c :
         {Case{"TextControl", TAVO_KIND_TEXT, true}, Case{"TreeControl", TAVO_KIND_TREE, true},
          Case{"SaveControl", TAVO_KIND_STRING, true}, Case{"CustomPopupControl", TAVO_KIND_CUSTOM, true},
          Case{"NumControl", TAVO_KIND_INT, true}, Case{"ButtonControl", TAVO_KIND_INT, true},
          Case{"PopupControl", TAVO_KIND_CHOICE, true}, Case{"MiniRGBControl", TAVO_KIND_RGB, true},
          Case{"BorderControl", TAVO_KIND_AREA, true}, Case{"NumControl", TAVO_KIND_STRING, false},
          Case{"TreeControl", TAVO_KIND_POINTER, false}, Case{"SliderControl", TAVO_KIND_INT, false},
          Case{"numcontrol", TAVO_KIND_INT, false}}) {
        SCOPED_TRACE(std::string(c.type) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(insert(panel, c.type, c.kind, "L") != nullptr, c.made);
    }
    ControlDescriptor d{};
    d.kind = TAVO_KIND_INT;
    // A missing type, descriptor or panel gives a null control instead of a crash; only the label
    // may be left out.
    EXPECT_EQ(ps().insertControl(panel, nullptr, &d, "L"), nullptr);
    EXPECT_EQ(ps().insertControl(panel, TAVO_CONTROL_NUMBER, nullptr, "L"), nullptr);
    EXPECT_NE(ps().insertControl(panel, TAVO_CONTROL_NUMBER, &d, nullptr), nullptr); // a null label is ""
    EXPECT_EQ(ps().insertControl(nullptr, TAVO_CONTROL_NUMBER, &d, "L"), nullptr);
}

TEST_F(Toolkit, AttributesReadWriteAndKeepRecordsOfAnotherKind) {
    PanelID panel = ps().newPanel("P", 0);
    PanelControl *num = insert(panel, TAVO_CONTROL_NUMBER, TAVO_KIND_INT, "Width");
    setAttr(num, TAVO_ATTR_X, 123);
    setAttr(num, TAVO_ATTR_Y, -4);
    EXPECT_EQ(attr(num, TAVO_ATTR_X), 123);
    EXPECT_EQ(attr(num, TAVO_ATTR_Y), -4);

    // A record of another kind is neither filled nor taken.
    ControlValue v{};
    v.kind = TAVO_KIND_RGB;
    // The 77 serves both directions: a read that ignored the kind would overwrite it with 123, and
    // a write that ignored the kind would move the control to 77.
    v.intValue = 77;
    num->readAttr(num, TAVO_ATTR_X, &v);
    EXPECT_EQ(v.intValue, 77);
    num->writeAttr(num, TAVO_ATTR_X, &v);
    EXPECT_EQ(attr(num, TAVO_ATTR_X), 123);
    num->readAttr(num, TAVO_ATTR_X, nullptr); // ignored

    int token = 0;
    setHandler(num, recordEvent, &token);
    ControlValue h{};
    h.kind = TAVO_KIND_INT;
    num->readAttr(num, TAVO_ATTR_HANDLER, &h);
    EXPECT_EQ(h.u.handler, &recordEvent);
    num->readAttr(num, TAVO_ATTR_USER_DATA, &h);
    EXPECT_EQ(h.u.pointer, &token);
}

TEST_F(Toolkit, ValuesTravelInTheKindOfTheirControl) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);

    ControlValue v{};
    v.kind = TAVO_KIND_INT;
    v.intValue = 512;
    p.width->writeAttr(p.width, TAVO_ATTR_VALUE, &v);
    EXPECT_EQ(intValue(p.width), 512);
    v.intValue = 2;
    p.edges->writeAttr(p.edges, TAVO_ATTR_VALUE, &v);
    EXPECT_EQ(intValue(p.edges), 2);
    // The control's own kind is TAVO_KIND_CUSTOM, yet its value, the index of the entry, is
    // written and read with an integer record like that of an ordinary popup.
    p.format->writeAttr(p.format, TAVO_ATTR_VALUE, &v);
    EXPECT_EQ(intValue(p.format), 2);

    // A colour is spread over the record: red is in intValue, green and blue are in greenBlue.
    ControlValue rgb{};
    rgb.kind = TAVO_KIND_RGB;
    rgb.intValue = 10;
    rgb.u.greenBlue[0] = 20;
    rgb.u.greenBlue[1] = 300; // stored as given; the module keeps the low byte
    p.edgeColour->writeAttr(p.edgeColour, TAVO_ATTR_VALUE, &rgb);
    ControlValue back{};
    back.kind = TAVO_KIND_RGB;
    p.edgeColour->readAttr(p.edgeColour, TAVO_ATTR_VALUE, &back);
    EXPECT_EQ(back.intValue, 10);
    EXPECT_EQ(back.u.greenBlue[0], 20);
    EXPECT_EQ(back.u.greenBlue[1], 300);

    // The tree starts without a choice; a kind-2 read of it is left alone.
    EXPECT_EQ(treeValue(p.tree), nullptr);
    EXPECT_EQ(intValue(p.tree), -12345);
    // Text, button and border have no value.
    EXPECT_EQ(intValue(p.button), -12345);
    EXPECT_EQ(intValue(p.text), -12345);
}

TEST_F(Toolkit, SaveTextIsCopiedWithinTheBufferAndAlwaysTerminated) {
    PanelID panel = ps().newPanel("P", 0);
    PanelControl *save = insert(panel, TAVO_CONTROL_SAVE, TAVO_KIND_STRING, "Save As",
                                [](ControlDescriptor &d) { d.width = 40; });
    setSaveText(save, "plisked.png");
    struct Case {
        int32_t bufferSize;
        const char *expected;
    };
    // "plisked.png" has 11 characters, so 12 is the smallest size that holds it with its
    // terminator. Size 11 leaves room for 10 characters, and size 1 for the terminator alone.
    for (const Case &c : {Case{260, "plisked.png"}, Case{12, "plisked.png"}, Case{11, "plisked.pn"},
                          Case{4, "pli"}, Case{1, ""}}) {
        SCOPED_TRACE(c.bufferSize);
        // Four more bytes than the toolkit is told about, filled with 'x', so that a write past
        // the stated size shows up in the test's own memory.
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize) + 4, 'x');
        ControlValue v{};
        v.kind = TAVO_KIND_STRING;
        v.u.pointer = buffer.data();
        v.bufferSize = c.bufferSize;
        save->readAttr(save, TAVO_ATTR_VALUE, &v);
        EXPECT_STREQ(buffer.data(), c.expected);
        EXPECT_EQ(buffer[static_cast<size_t>(c.bufferSize)], 'x'); // nothing beyond the buffer
    }
    // A buffer size of 0 writes nothing at all.
    char untouched[4] = {'a', 'b', 'c', 'd'};
    ControlValue none{};
    none.kind = TAVO_KIND_STRING;
    none.u.pointer = untouched;
    save->readAttr(save, TAVO_ATTR_VALUE, &none);
    EXPECT_EQ(untouched[0], 'a');

    // Writing reads no further than the buffer size, terminated or not.
    const char unterminated[5] = {'a', 'b', 'c', 'd', 'e'};
    // All five characters are kept although no terminator follows them: the limit counts the
    // characters read, not a buffer that must also hold a terminator.
    setSaveText(save, unterminated, 5);
    EXPECT_EQ(saveText(save), "abcde");
}

// ------------------------------------------------------------ trees

TEST_F(Toolkit, TreeIsReadThroughTheCallbacksAndKeepsItsStateInTheFlags) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);
    EXPECT_EQ(tree.infoStores, 0); // nothing is asked before the panel opens

    ASSERT_EQ(show(p.panel, {act(tk::ActionKind::Layer, "Box/Wood/Color/UVMap: wood.png")}), 1);
    EXPECT_EQ(TestTree::idOf(treeValue(p.tree)), 3);
    EXPECT_GT(tree.infoStores, 0);
    // Exactly these two bits: a layer row has nothing below it, so choosing it does not mark it as
    // expanded.
    EXPECT_EQ(tree.nodes[3].flags, tk::kRowKnown | tk::kRowSelected);
    // Box, Wood and Color are the rows above the chosen one. Choosing a row opens the way down to
    // it.
    for (int up : {0, 1, 2})
        EXPECT_EQ(tree.nodes[static_cast<size_t>(up)].flags & tk::kRowExpanded, tk::kRowExpanded);
    EXPECT_EQ(tree.nodes[4].flags & tk::kRowExpanded, 0); // Metal was never opened

    // A new choice takes the selected state from the old one, whose word stays nonzero.
    ASSERT_EQ(show(p.panel, {act(tk::ActionKind::Layer, "Metal/Color/UVMap: wood.png")}), 1);
    EXPECT_EQ(TestTree::idOf(treeValue(p.tree)), 6);
    // The known bit keeps this word nonzero. Were the selected state cleared by passing 0,
    // testTreeInfo would take it as a question and row 3 would stay selected.
    EXPECT_EQ(tree.nodes[3].flags, tk::kRowKnown);
    EXPECT_EQ(tree.nodes[6].flags & tk::kRowSelected, tk::kRowSelected);
    EXPECT_NE(tree.nodes[4].flags & tk::kRowExpanded, 0);
}

// What --layer does with a path: the row it selects, or the error it ends
// with and the paths that error lists.
struct LayerCase {
    const char *path;
    int node;                       // the row selected; -1 when the action fails
    const char *error;              // a part of the error when it fails
    std::vector<const char *> rows; // paths the error names
};

// Plays each path against a new tree and panel, since row flags, a chosen row or an error left by
// one case would change the next. makeTree is a function for the same reason: it gives a tree
// whose flags are all zero.
void expectLayerCases(TestTree (*makeTree)(), const std::vector<LayerCase> &cases) {
    for (const LayerCase &c : cases) {
        SCOPED_TRACE(c.path);
        // Must come before fixturePanel, which hands the drawable rows to the toolkit; a reset
        // after it would forget them.
        tk::resetToolkit();
        events.clear();
        TestTree tree = makeTree();
        FixturePanel p = fixturePanel(&tree);
        int result = show(p.panel, {act(tk::ActionKind::Layer, c.path)});
        std::optional<std::string> error = tk::takeError();
        if (c.node >= 0) {
            EXPECT_EQ(result, 1);
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(TestTree::idOf(treeValue(p.tree)), c.node);
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_TRUE(error);
        // rfind with position 0 can only match at the start, so a result of 0 means that the error
        // begins with the option and the path exactly as typed.
        EXPECT_EQ(error->rfind("--layer \"" + std::string(c.path) + "\": ", 0), 0u) << *error;
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        for (const char *row : c.rows)
            EXPECT_NE(error->find("\"" + std::string(row) + "\""), std::string::npos)
                << row << " in " << *error;
        // A refused path leaves the tree without a choice, even when it did match a row that is
        // not a layer.
        EXPECT_EQ(treeValue(p.tree), nullptr);
    }
}

TEST_F(Toolkit, LayerPathMatchesWholePathThenOneTailThenAnyCase) {
    const char *noRow = "no row of the layer tree has that path; the rows are";
    // A tail has to start at a row's name: "Metal/Color/UVMap: wood.png" finds id 6, while
    // "ood/Color" finds nothing although the letters fit. It also has to reach the end of the
    // path, so "Wood/Color/UVMap" and the trailing slash in "Box/Wood/" fail. Case is ignored when
    // needed: "wood/color/uvmap: WOOD.png" finds id 3, since only one row ends that way.
    expectLayerCases(sampleTree,
                     {{"Box/Metal/Color/UVMap: wood.png", 6, "", {}},
                      {"Metal/Color/UVMap: wood.png", 6, "", {}},
                      {"Planar: (none)", 7, "", {}},
                      {"planar: (NONE)", 7, "", {}},
                      {"wood/color/uvmap: WOOD.png", 3, "", {}},
                      // A tail that ends two rows is refused with both, never the first taken.
                      {"UVMap: wood.png",
                       -1,
                       "2 rows of the layer tree have that path",
                       {"Box/Wood/Color/UVMap: wood.png", "Box/Metal/Color/UVMap: wood.png"}},
                      {"Color", -1, "2 rows", {"Box/Wood/Color", "Box/Metal/Color"}},
                      // A row that is no layer is refused at once, with the layers below it.
                      {"Box/Wood/Color",
                       -1,
                       "is a channel row, not a texture layer; choose a layer row below it",
                       {"Box/Wood/Color/UVMap: wood.png", "Box/Wood/Color/Planar: (none)"}},
                      {"Box",
                       -1,
                       "is the object row",
                       {"Box/Wood/Color/UVMap: wood.png", "Box/Wood/Color/Planar: (none)",
                        "Box/Metal/Color/UVMap: wood.png"}},
                      {"ood/Color", -1, noRow, {"Box", "Box/Wood/Color/UVMap: wood.png", "Box/Metal/Color"}},
                      {"Box/Wood/", -1, noRow, {"Box"}},
                      {"Wood/Color/UVMap", -1, noRow, {"Box"}},
                      {"", -1, noRow, {"Box"}}});
}

// Two UV sets of one material without textures give two rows of the same
// text; each has a path of its own. A Front layer is refused.
TestTree twinTree() {
    TestTree t;
    // Ids 3 and 4 have identical names. The [1] and [2] appear only in the paths the toolkit
    // builds, in the order of the rows.
    t.nodes = {{"Body", {1}},         {"Skin", {2}},         {"Color", {3, 4, 5}},
               {"UVMap: (none)", {}}, {"UVMap: (none)", {}}, {"Front: skin.png", {}}};
    t.drawable = {"Body/Skin/Color/UVMap: (none) [1]", "Body/Skin/Color/UVMap: (none) [2]"};
    return t;
}

TEST_F(Toolkit, RowsOfTheSameTextHaveNumberedPaths) {
    // A number picks one of the twins, [2] being id 4. The text without a number still matches
    // both and is refused as ambiguous, with the numbered paths listed so that the user can copy
    // one.
    expectLayerCases(twinTree,
                     {{"Body/Skin/Color/UVMap: (none) [2]", 4, "", {}},
                      {"UVMap: (none) [1]", 3, "", {}},
                      {"Skin/Color/UVMap: (none)",
                       -1,
                       "2 rows",
                       {"Body/Skin/Color/UVMap: (none) [1]", "Body/Skin/Color/UVMap: (none) [2]"}},
                      {"Front: skin.png",
                       -1,
                       "is a layer of the Front projection, which the module does not draw; choose another "
                       "layer of its channel",
                       {"Body/Skin/Color/UVMap: (none) [1]"}}});
}

// The sample tree with a layer whose text reads as a Front layer, where the
// host says that this one can be drawn and the UV layer beside it cannot.
TestTree treeOfTheHostsWord() {
    TestTree t = sampleTree();
    // Id 7 was the Planar layer; it keeps its place below Wood and only its text changes.
    t.nodes[7].name = "Front: wood.png";
    t.drawable = {"Box/Wood/Color/Front: wood.png", "Box/Metal/Color/UVMap: wood.png"};
    return t;
}

TestTree treeWithoutDrawableRows() {
    TestTree t = sampleTree();
    // The rows stay the same and only the host's answer changes, so paths are still found but no
    // layer may be chosen.
    t.drawable.clear();
    return t;
}

TEST_F(Toolkit, WhichRowsCanBeDrawnIsTheHostsWordNotTheRowText) {
    expectLayerCases(treeOfTheHostsWord,
                     {{"Box/Wood/Color/Front: wood.png", 7, "", {}},
                      {"Box/Wood/Color/UVMap: wood.png",
                       -1,
                       "which the module does not draw; choose another layer of its channel",
                       {"Box/Wood/Color/Front: wood.png"}},
                      {"Box/Metal", -1, "choose a layer row below it", {"Box/Metal/Color/UVMap: wood.png"}}});
    // With nothing drawable, a path that names exactly one layer still fails, and the error says
    // so instead of offering other rows.
    expectLayerCases(
        treeWithoutDrawableRows,
        {{"Metal/Color/UVMap: wood.png", -1, "; no layer there can be drawn", {}},
         {"Box", -1, "is the object row, not a texture layer; no layer there can be drawn", {}}});

    // --print-panel shows the same.
    tk::setPrintStream(&printed);
    // A separate tree and panel for printing, made after the cases above so that their resets do
    // not touch it.
    TestTree tree = treeOfTheHostsWord();
    FixturePanel p = fixturePanel(&tree);
    ASSERT_EQ(show(p.panel, {act(tk::ActionKind::PrintPanel)}), 1);
    const nlohmann::json printedPanel = nlohmann::json::parse(printed.str());
    std::vector<std::string> drawn;
    for (const auto &row : printedPanel["tree"])
        if (row["canBeDrawn"].get<bool>()) drawn.push_back(row["path"]);
    // Rows are printed as they are shown, from top to bottom, so the layer under Wood comes before
    // the one under Metal.
    EXPECT_EQ(drawn, (std::vector<std::string>{"Box/Wood/Color/Front: wood.png",
                                               "Box/Metal/Color/UVMap: wood.png"}));
    tk::resetToolkit();
    EXPECT_FALSE(tk::rowCanBeDrawn("Box/Metal/Color/UVMap: wood.png")) << "the toolkit's reset forgets them";
}

TEST_F(Toolkit, TreeWithoutCallbacksHasNoRows) {
    PanelID panel = ps().newPanel("P", 0);
    // A tree without callbacks has no rows: printing shows none, selecting fails.
    ControlDescriptor d{};
    // The descriptor is filled in by hand and leaves count, child and info null, unlike the
    // fixture's tree.
    d.kind = TAVO_KIND_TREE;
    d.width = 200;
    d.u.tree.height = 200;
    ASSERT_NE(ps().insertControl(panel, TAVO_CONTROL_TREE, &d, "Texture Layer"), nullptr);
    EXPECT_EQ(show(panel, {act(tk::ActionKind::PrintPanel)}), 1);
    EXPECT_NE(printed.str().find("\"tree\":[]"), std::string::npos) << printed.str();
    EXPECT_EQ(show(panel, {act(tk::ActionKind::Layer, "Box")}), 0);
    EXPECT_TRUE(tk::takeError());
}

// ------------------------------------------------------------ events

void *lastFormatUserData;
// The control that onFormat edits. A handler receives only the popup and its user data, so the
// test sets this before it shows the panel.
PanelControl *saveField;

// Like the module's format handler: the popup's entry decides the extension.
void onFormat(PanelControl *control, void *userData) {
    recordEvent(control, userData);
    lastFormatUserData = userData;
    std::string name = saveText(saveField);
    // Keeps the part before the first dot and adds the popup's index: "out.bak" with entry 1
    // becomes "out.1". A name without a dot is kept whole, because substr with npos takes
    // everything.
    name = name.substr(0, name.find('.')) + "." + std::to_string(intValue(control));
    setSaveText(saveField, name.c_str());
    saveField->redraw(saveField, TAVO_REDRAW_VALUE);
}

TEST_F(Toolkit, HandlersRunWithTheirUserDataOnEachKindOfEvent) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);
    // Only the addresses matter: each control gets a different one, so an event delivered with
    // another control's user data is noticed.
    int buttonData = 0, widthData = 0, saveData = 0, colourData = 0, edgesData = 0;
    // The user data must be the tree itself here, because the tree's callbacks receive the same
    // attribute and cast it to TestTree.
    setHandler(p.tree, recordEvent, &tree);
    setHandler(p.button, recordEvent, &buttonData);
    setHandler(p.width, recordEvent, &widthData);
    setHandler(p.saveAs, recordEvent, &saveData);
    setHandler(p.edgeColour, recordEvent, &colourData);
    setHandler(p.edges, recordEvent, &edgesData);
    saveField = p.saveAs;
    setHandler(p.format, onFormat, p.saveAs);

    ASSERT_EQ(show(p.panel, {act(tk::ActionKind::Layer, "Box/Wood/Color/UVMap: wood.png"),
                             act(tk::ActionKind::SaveAs, "out.bak"), act(tk::ActionKind::Format, "jpg"),
                             act(tk::ActionKind::Width, "640"), act(tk::ActionKind::FromImageMap),
                             act(tk::ActionKind::Edges, "Darken"), act(tk::ActionKind::EdgeColor, "1,2,3"),
                             act(tk::ActionKind::Height, "480")}),
              1);

    // The Height field has no handler: its change fires nothing.
    std::vector<std::pair<PanelControl *, void *>> expected = {
        {p.tree, &tree},         {p.saveAs, &saveData}, {p.format, p.saveAs},       {p.width, &widthData},
        {p.button, &buttonData}, {p.edges, &edgesData}, {p.edgeColour, &colourData}};
    // Eight actions but seven events, in the order of the script. The size is asserted first
    // because the loop indexes both vectors.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].control, expected[i].first);
        EXPECT_EQ(events[i].userData, expected[i].second);
    }
    EXPECT_EQ(saveText(p.saveAs), "out.1"); // the handler saw the value already picked
    EXPECT_EQ(tk::controlOf(p.saveAs)->redraws, 1);
    EXPECT_EQ(intValue(p.width), 640);
    EXPECT_EQ(intValue(p.height), 480);
    EXPECT_EQ(intValue(p.edges), 3);
}

TEST_F(Toolkit, FormatIsPickedByTextNameExtensionOrIndex) {
    struct Case {
        const char *name;
        int32_t index; // -1: no entry
    };
    // The whole text must match exactly, so "jpeg (.jpg)" fails, but the name before the bracket
    // and the extension match in any case, the extension with or without its dot. A number is an
    // index and must be below 4: "2" is TIFF, while "4" and "-1" are refused. Empty text matches
    // nothing.
    for (const Case &c : {Case{"JPEG (.jpg)", 1}, Case{"jpg", 1}, Case{".jpg", 1}, Case{"PNG", 0},
                          Case{".TIF", 2}, Case{"raw", 3}, Case{"2", 2}, Case{"0", 0}, Case{"4", -1},
                          Case{"-1", -1}, Case{"gif", -1}, Case{"JPEG", 1}, Case{"jpeg", 1}, Case{"tiff", 2},
                          Case{"Raw", 3}, Case{"jpeg (.jpg)", -1}, Case{"", -1}}) {
        SCOPED_TRACE(c.name);
        tk::resetToolkit();
        events.clear();
        TestTree tree = sampleTree();
        FixturePanel p = fixturePanel(&tree);
        setHandler(p.format, recordEvent, p.saveAs);
        int result = show(p.panel, {act(tk::ActionKind::Format, c.name)});
        std::optional<std::string> error = tk::takeError();
        if (c.index >= 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(intValue(p.format), c.index);
            // A successful pick fires the handler once; a refused one must not fire it at all, as
            // the other branch checks.
            EXPECT_EQ(events.size(), 1u);
        } else {
            EXPECT_EQ(result, 0);
            ASSERT_TRUE(error);
            // The error lists the entries with their index, so the user sees both ways of naming
            // one.
            EXPECT_NE(error->find("1 \"JPEG (.jpg)\""), std::string::npos) << *error;
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(Toolkit, PopupItemsArePickedByText) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);
    ASSERT_EQ(show(p.panel, {act(tk::ActionKind::Edges, "Invert Background"),
                             act(tk::ActionKind::Background, "copy image map")}),
              1);
    EXPECT_EQ(intValue(p.edges), 1);
    EXPECT_EQ(intValue(p.background), 1);

    // The same panel is shown a second time with a new script; a panel outlasts its show until it
    // is freed.
    EXPECT_EQ(show(p.panel, {act(tk::ActionKind::Background, "Checker")}), 0);
    std::optional<std::string> error = tk::takeError();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("\"Use Color\", \"Copy Image Map\""), std::string::npos) << *error;
}

// ------------------------------------------------------------ the script

TEST_F(Toolkit, FailedActionStopsTheScriptAndCancelsUntilTheErrorIsTaken) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);
    // "12x" is not a whole number, so the second action fails and the third must leave the width
    // at 100.
    EXPECT_EQ(show(p.panel, {act(tk::ActionKind::Width, "100"), act(tk::ActionKind::Height, "12x"),
                             act(tk::ActionKind::Width, "200")}),
              0);
    EXPECT_EQ(intValue(p.width), 100); // the actions after the failed one are not played
    EXPECT_EQ(show(p.panel, {}), 0);   // still cancelled while the error stands
    std::optional<std::string> error = tk::takeError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("--height \"12x\": ", 0), 0u) << *error;
    // Taking the error also clears it, which is what lets the next show end with OK again.
    EXPECT_FALSE(tk::takeError());
    EXPECT_EQ(show(p.panel, {}), 1);
}

TEST_F(Toolkit, CancelClosesWithZeroAfterTheActionsAndScriptsAreUsedOnce) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);
    // Cancel comes first and the width is still set: the action only decides the result of the
    // show and does not end the script.
    EXPECT_EQ(show(p.panel, {act(tk::ActionKind::Cancel), act(tk::ActionKind::Width, "64")}), 0);
    EXPECT_EQ(intValue(p.width), 64);
    EXPECT_FALSE(tk::takeError());
    // The script was consumed: the next show closes with OK at once.
    EXPECT_EQ(ps().showPanel(p.panel, TAVO_SHOW_MODAL_OK_CANCEL), 1);
}

TEST_F(Toolkit, ActionsOnMissingControlsAreErrors) {
    PanelID panel = ps().newPanel("Bare", 0);
    for (tk::ActionKind kind :
         {tk::ActionKind::Layer, tk::ActionKind::SaveAs, tk::ActionKind::Width, tk::ActionKind::Format,
          tk::ActionKind::FromImageMap, tk::ActionKind::EdgeColor}) {
        SCOPED_TRACE(tavo::cli::actionOption(kind));
        // The argument "1" is the same for each kind, because the control is missing before its
        // value could matter. The error must be taken in each round, or the next show would be
        // cancelled by the old one.
        EXPECT_EQ(show(panel, {act(kind, "1")}), 0);
        std::optional<std::string> error = tk::takeError();
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("the panel \"Bare\" has no"), std::string::npos) << *error;
    }
}

TEST_F(Toolkit, ArgumentsParseStrictly) {
    struct IntCase {
        const char *text;
        std::optional<int32_t> value;
    };
    // The largest 32-bit value is accepted and the next one is refused rather than wrapped.
    // Blanks, units and exponents make the whole text invalid instead of being cut off.
    for (const IntCase &c :
         {IntCase{"512", 512}, IntCase{"-3", -3}, IntCase{"0", 0}, IntCase{"2147483647", INT32_MAX},
          IntCase{"2147483648", std::nullopt}, IntCase{"", std::nullopt}, IntCase{" 5", std::nullopt},
          IntCase{"5 ", std::nullopt}, IntCase{"5px", std::nullopt}, IntCase{"1e3", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tk::parseInteger(c.text), c.value);
    }
    using Rgb = std::array<int32_t, 3>;
    struct ColourCase {
        const char *text;
        std::optional<Rgb> value;
    };
    // Unlike a single integer, a colour part may have blanks around it. There must be exactly
    // three parts, each from 0 to 255, so an empty part or a trailing comma is refused.
    for (const ColourCase &c : {ColourCase{"255,128,0", Rgb{255, 128, 0}},
                                ColourCase{" 1, 2 ,3 ", Rgb{1, 2, 3}}, ColourCase{"256,0,0", std::nullopt},
                                ColourCase{"-1,0,0", std::nullopt}, ColourCase{"1,2", std::nullopt},
                                ColourCase{"1,2,3,4", std::nullopt}, ColourCase{"1,,3", std::nullopt},
                                ColourCase{"red", std::nullopt}, ColourCase{"1,2,3,", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tk::parseColour(c.text), c.value);
    }
}

// ------------------------------------------------------------ printing

TEST_F(ModulePanel, PrintPanelWritesOneJsonLineOfControlsAndRows) {
    useWorkedExampleModel();
    ModuleSettings settings = {};
    // Actions run in order, so printing comes last to show the chosen layer, the new width and the
    // new colour.
    tk::setScript({act(tk::ActionKind::Layer, "Planar: (none)"), act(tk::ActionKind::Width, "300"),
                   act(tk::ActionKind::BackgroundColor, "255,255,255"), act(tk::ActionKind::PrintPanel)});
    ASSERT_EQ(runOptionsPanel(&settings), 1);
    std::string out = printed.str();
    ASSERT_FALSE(out.empty());
    // The first line break found is also the last character, which proves that there is one line
    // and that it is terminated.
    EXPECT_EQ(out.find('\n'), out.size() - 1); // one line
    auto doc = nlohmann::json::parse(out);

    EXPECT_EQ(doc["title"], "Plisk");
    EXPECT_EQ(doc["height"], 284);
    ASSERT_EQ(doc["controls"].size(), 13u);
    const auto &shown = doc["controls"];
    std::vector<std::string> types;
    for (const auto &c : shown)
        types.push_back(c["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{
                         "TextControl", "TreeControl", "SaveControl", "CustomPopupControl", "NumControl",
                         "NumControl", "ButtonControl", "PopupControl", "MiniRGBControl", "PopupControl",
                         "MiniRGBControl", "BorderControl", "BorderControl"}));
    const auto &tree0 = shown[1];
    EXPECT_EQ(tree0["label"], "Texture Layer");
    EXPECT_EQ(tree0["x"], 10);
    EXPECT_EQ(tree0["y"], 40);
    EXPECT_EQ(tree0["width"], 200);
    EXPECT_EQ(tree0["height"], 200);
    EXPECT_EQ(tree0["value"], "Box/Wood/Color/Planar: (none)");
    EXPECT_EQ(shown[2]["value"], "plisked.png");
    EXPECT_EQ(shown[3]["value"], 0);
    EXPECT_EQ(shown[4]["value"], 300);
    EXPECT_EQ(shown[9]["labelWidth"], 70);
    EXPECT_EQ(shown[9]["rowHeight"], 20);
    EXPECT_EQ(shown[10]["value"], (nlohmann::json{255, 255, 255}));
    // The text, the button and a border: kinds without a value print null, so a reader can tell
    // them from a value of 0.
    for (size_t i : {0u, 6u, 11u})
        EXPECT_TRUE(shown[i]["value"].is_null()) << i;
    // What a page needs to draw them: the text's lines and the popups' entries,
    // the format popup's from the module's callbacks.
    EXPECT_EQ(shown[0]["lines"],
              (nlohmann::json{"Draws polygons in the 2D coordinate system of the selected texture layer."}));
    EXPECT_EQ(shown[3]["items"], (nlohmann::json{"PNG (.png)", "JPEG (.jpg)", "TIFF (.tif)"}));
    EXPECT_EQ(shown[7]["items"], (nlohmann::json{"Use Color", "Invert Background", "Brighten", "Darken"}));
    EXPECT_EQ(shown[9]["items"], (nlohmann::json{"Use Color", "Copy Image Map"}));
    EXPECT_FALSE(shown[4].contains("items"));

    // Box, then Wood, Color and two layers, then Metal, Color and one layer. The list is in
    // display order, so index 5 is Metal although the same row in sampleTree has id 4.
    ASSERT_EQ(doc["tree"].size(), 8u);
    EXPECT_EQ(doc["tree"][0],
              (nlohmann::json{{"depth", 0}, {"text", "Box"}, {"path", "Box"}, {"canBeDrawn", false}}));
    EXPECT_EQ(doc["tree"][3], (nlohmann::json{{"depth", 3},
                                              {"text", "UVMap: wood.png"},
                                              {"path", "Box/Wood/Color/UVMap: wood.png"},
                                              {"canBeDrawn", true}}));
    EXPECT_EQ(
        doc["tree"][5],
        (nlohmann::json{{"depth", 1}, {"text", "Metal"}, {"path", "Box/Metal"}, {"canBeDrawn", false}}));
    // A popup's index has its entry's text beside it.
    EXPECT_EQ(shown[3]["valueText"], "PNG (.png)");
    EXPECT_EQ(shown[3]["items"], (nlohmann::json{"PNG (.png)", "JPEG (.jpg)", "TIFF (.tif)"}));
    // Nothing in the script touches the Edges popup, so its text is checked against the entry at
    // index 0.
    EXPECT_EQ(shown[7]["valueText"], shown[7]["items"][0]);
}

TEST_F(Toolkit, PrintPanelStaysValidJsonForTextThatIsNotUtf8) {
    // The byte 0xff cannot occur in UTF-8, and in the save text below 0xc3 opens a two-byte
    // character that "(" does not complete. Title and value both have to be repaired for the
    // output to parse, since the JSON parser throws on invalid UTF-8.
    PanelID panel = ps().newPanel("P\xff", 0);
    PanelControl *save = insert(panel, TAVO_CONTROL_SAVE, TAVO_KIND_STRING, "Save As",
                                [](ControlDescriptor &d) { d.width = 40; });
    setSaveText(save, "bad\xc3(name");
    ASSERT_EQ(show(panel, {act(tk::ActionKind::PrintPanel)}), 1);
    nlohmann::json parsed;
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(printed.str()));
    EXPECT_FALSE(tk::takeError());
}

// ------------------------------------------------------------ lifetime

PanelID panelToFree;
// Frees the panel while its own show is still running, which is the case the test below is about.
void freeThePanel(PanelControl *, void *) {
    tk::panelServices()->freePanel(panelToFree);
}

TEST_F(Toolkit, PanelFreedByItsOwnHandlerGoesWhenTheShowEnds) {
    TestTree tree = sampleTree();
    FixturePanel p = fixturePanel(&tree);
    panelToFree = p.panel;
    setHandler(p.button, freeThePanel, nullptr);
    // The width action comes after the button that frees the panel and still succeeds: the free is
    // put off until the show ends, so the remaining actions find their controls.
    EXPECT_EQ(show(p.panel, {act(tk::ActionKind::FromImageMap), act(tk::ActionKind::Width, "5")}), 1);
    EXPECT_EQ(tk::livePanelCount(), 0);
    // The handle is gone: calls with it are refused, not followed.
    EXPECT_EQ(ps().showPanel(p.panel, TAVO_SHOW_MODAL_OK_CANCEL), 0);
    ps().freePanel(p.panel);
    ps().freePanel(nullptr);
    // The height keeps the -1 that panelHeight starts with, so the read was refused as well.
    EXPECT_EQ(panelHeight(p.panel), -1);
}

} // namespace
