/*
 * The layer catalogue: building the tree from the host's scene, the tree
 * control's callbacks, and the release of whole and half-built trees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "shell/shell.h"
#include "support/module/catalogue_allocations.h"
#include "support/module/fake_host.h"
#include "support/tree_rows.h"

namespace {

/* One row of the tree as the tree control sees it: "depth name". */
using Rows = std::vector<std::string>;

// The root goes in as the callbacks' user data and the walk starts at the null node, so the root
// itself comes out as the row of depth 0. Reading through the real callbacks means that a check of
// the rows also exercises treeCount, treeChild and treeInfo.
Rows rowsOf(CatalogueNode *root) {
    return rowLines(treeRowsOf(treeCount, treeChild, treeInfo, root));
}

// A test fills the fake scene, builds the tree and leaves it in root; TearDown frees it and checks
// that no block is left and no release was bad. A tree held elsewhere than in root has to be freed
// by the test itself.
class CatalogueTest : public ::testing::Test {
  protected:
    std::unique_ptr<FakeHost> scene;
    // Lives as long as the test: freshHost replaces the host but not these records, so the counts
    // run on over the cases of a table.
    CatalogueAllocations allocations;
    // What TearDown frees. A test that frees the tree earlier sets this back to null, or the same
    // nodes would be freed twice.
    CatalogueNode *root = nullptr;

    FakeHost &host() { return *scene; }
    /* A new, empty scene in place of the current one. */
    void freshHost() {
        // The old host is destroyed before the new one is made. The assignment alone would
        // construct the new host while the old one still stood.
        scene.reset();
        scene = std::make_unique<FakeHost>();
        // The earlier binding came from the lookup of the host just destroyed, so the services are
        // bound again for the new one.
        bindServices(scene->lookup());
    }

    void SetUp() override { freshHost(); }

    void TearDown() override {
        // The root is passed as an array of one node. Where the build gave null this call has
        // nothing to do, so such tests need no case of their own.
        freeCatalogueNodes(root, 1);
        EXPECT_TRUE(allocations.live.empty()) << allocations.live.size() << " blocks not released";
        EXPECT_EQ(allocations.badReleases, 0);
        // Looks at the current host only; the count of a host that freshHost replaced is gone
        // unless the test read it before.
        EXPECT_EQ(host().badCalls, 0);
    }

    // Overwrites root without freeing what it held, so a second call in a test must follow a
    // release or a null result.
    CatalogueNode *build() {
        root = buildCatalogue(host().lookup());
        return root;
    }

    // A null image still makes a layer of the image kind: it gets a row, labelled "(none)" after
    // its projection.
    LayerID imageLayer(TextureID texture, int32_t projection = TAVO_PROJ_PLANAR, ImageID image = nullptr) {
        return host().addLayer(texture, {TAVO_LAYER_IMAGE, projection, image, nullptr});
    }
    // A layer of another kind than image, which the tree has to leave out.
    LayerID otherLayer(TextureID texture, int kind = TAVO_LAYER_PROCEDURAL) {
        return host().addLayer(texture, {kind, TAVO_PROJ_PLANAR, nullptr, nullptr});
    }

    // A null line2 demands that the message has no second line at all, which is not the same as an
    // empty one.
    void expectOneInfo(const std::string &line1, const char *line2) {
        // Asserted because the lines below index the first message. A failure leaves this helper
        // only; the calling test goes on.
        ASSERT_EQ(host().messages.size(), 1u);
        EXPECT_EQ(host().messages[0].kind, "info");
        EXPECT_EQ(host().messages[0].line1, line1);
        if (line2)
            EXPECT_EQ(host().messages[0].line2, std::string(line2));
        else
            EXPECT_FALSE(host().messages[0].line2.has_value());
    }
};

// ------------------------------------------------------------- selection

TEST_F(CatalogueTest, TakesFirstSelectedObjectPassingOverOtherItems) {
    // The light stands first in the selection but is no object, so it is passed over. Second
    // qualifies as well, yet must not be taken, as First comes before it.
    ItemID light = host().addItem("Key", TAVO_ITEM_LIGHT);
    ItemID first = host().addObject("First");
    ItemID second = host().addObject("Second");
    imageLayer(host().addChannel(host().addSurface(first, "A"), "BaseColor"));
    imageLayer(host().addChannel(host().addSurface(second, "B"), "BaseColor"));
    host().select({light, first, second});

    ASSERT_NE(build(), nullptr);
    EXPECT_STREQ(root->name, "First");
    EXPECT_EQ(root->id, first);
    EXPECT_EQ(rowsOf(root), (Rows{"0 First", "1 A", "2 Color", "3 Planar: (none)"}));
    EXPECT_TRUE(host().messages.empty());
}

TEST_F(CatalogueTest, WithoutASelectedObjectTellsTheUserAndAllocatesNothing) {
    ItemID camera = host().addItem("Cam", TAVO_ITEM_CAMERA);
    // An object with an image layer is in the scene but not selected, so a build that fell back on
    // unselected objects would be noticed.
    ItemID box = host().addObject("Box");
    imageLayer(host().addChannel(host().addSurface(box, "A"), "BaseColor"));

    for (const std::vector<ItemID> &selection : {std::vector<ItemID>{camera}, std::vector<ItemID>{}}) {
        SCOPED_TRACE(selection.size());
        // Both rounds use the same host. Without this the first round's message would still be
        // there and the second round would count two.
        host().messages.clear();
        host().select(selection);
        EXPECT_EQ(build(), nullptr);
        expectOneInfo("Please select an object and try again.", nullptr);
    }
    // Holds over both rounds: the build gives up before its first allocation.
    EXPECT_EQ(allocations.attempts, 0);
}

TEST_F(CatalogueTest, WithoutImageLayersTellsTheUserInTwoLines) {
    struct Case {
        const char *what;
        bool surfaces;
    };
    for (const Case &c : {Case{"only layers of other kinds", true}, Case{"no surfaces", false}}) {
        SCOPED_TRACE(c.what);
        freshHost();
        ItemID box = host().addObject("Box");
        // One case has a procedural layer, a gradient layer and a channel without layers; the
        // other has an object with no surfaces. Both must end in the same message.
        if (c.surfaces) {
            SurfaceID s = host().addSurface(box, "A");
            otherLayer(host().addChannel(s, "BaseColor"));
            otherLayer(host().addChannel(s, "Bump"), TAVO_LAYER_GRADIENT);
            host().addChannel(s, "Diffuse");
        }
        EXPECT_EQ(build(), nullptr);
        expectOneInfo("No image-mapped surfaces found", "in the selected object.");
    }
    // That nothing qualifies is found out before anything is allocated, in both cases.
    EXPECT_EQ(allocations.attempts, 0);
}

TEST_F(CatalogueTest, WithoutInterfaceInfoYieldsNullSilently) {
    imageLayer(host().addChannel(host().addSurface(host().addObject("Box"), "A"), "BaseColor"));
    // The scene would otherwise give a tree, so the null result comes from the hidden service
    // alone. Unlike an empty selection, this case shows the user no message.
    host().hide(TAVO_INTERFACE_INFO);
    EXPECT_EQ(build(), nullptr);
    EXPECT_TRUE(host().messages.empty());
    EXPECT_EQ(allocations.attempts, 0);
}

// ------------------------------------------------------------ tree shape

TEST_F(CatalogueTest, ChannelListsOnlyItsImageLayersInOrder) {
    TextureID t = host().addChannel(host().addSurface(host().addObject("Box"), "A"), "BaseColor");
    LayerID first = imageLayer(t);
    // Placed between two image layers on purpose: the cubic layer has host position 2 but must
    // become child 1, with no gap for the layer passed over.
    otherLayer(t);
    LayerID third = imageLayer(t, TAVO_PROJ_CUBIC);

    ASSERT_NE(build(), nullptr);
    const CatalogueNode &channel = root->children[0].children[0];
    ASSERT_EQ(channel.childCount, 2);
    EXPECT_EQ(channel.children[0].id, first);
    EXPECT_EQ(channel.children[1].id, third);
    EXPECT_STREQ(channel.children[1].name, "Cubic: (none)");
}

TEST_F(CatalogueTest, ChannelsFollowTheChannelTableNotTheHostsOrder) {
    SurfaceID s = host().addSurface(host().addObject("Box"), "A");
    // The host gets Bump, Diffuse, BaseColor in this order, and the tree must show Color, then
    // Bump. Diffuse holds only a procedural layer, so it drops out without leaving a place.
    TextureID bump = host().addChannel(s, "Bump");
    TextureID procedural = host().addChannel(s, "Diffuse");
    TextureID color = host().addChannel(s, "BaseColor");
    imageLayer(bump);
    otherLayer(procedural);
    imageLayer(color);

    ASSERT_NE(build(), nullptr);
    const CatalogueNode &surface = root->children[0];
    ASSERT_EQ(surface.childCount, 2);
    EXPECT_STREQ(surface.children[0].name, "Color");
    EXPECT_EQ(surface.children[0].id, color);
    EXPECT_STREQ(surface.children[1].name, "Bump");
    EXPECT_EQ(surface.children[1].id, bump);
}

TEST_F(CatalogueTest, ChannelLabelsComeFromTheLabelTable) {
    SurfaceID s = host().addSurface(host().addObject("Box"), "A");
    // Each of these gets one image layer so that its channel qualifies. The labels further down
    // stand in the same order; three differ from their identifier: BaseColor, Reflectivity and
    // IOR.
    const char *identifiers[] = {"BaseColor",    "Luminosity",   "Diffuse",      "Specularity", "Glossiness",
                                 "Reflectivity", "Transparency", "Translucency", "IOR",         "Bump"};
    for (const char *id : identifiers)
        imageLayer(host().addChannel(s, id));
    host().addChannel(s, "Unlisted");

    ASSERT_NE(build(), nullptr);
    const char *labels[] = {"Color",      "Luminosity",   "Diffuse",      "Specularity",      "Glossiness",
                            "Reflection", "Transparency", "Translucency", "Refraction Index", "Bump"};
    const CatalogueNode &surface = root->children[0];
    // Asserted so that the loop cannot read past the end of the children.
    ASSERT_EQ(surface.childCount, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_STREQ(surface.children[i].name, labels[i]) << i;
}

TEST_F(CatalogueTest, SurfaceWithoutImageLayersTakesNoElement) {
    ItemID box = host().addObject("Box");
    // The surface that drops out is the first one, so Mapped has to move up to index 0 rather than
    // keep its place in the host.
    otherLayer(host().addChannel(host().addSurface(box, "Plain"), "BaseColor"));
    SurfaceID mapped = host().addSurface(box, "Mapped");
    imageLayer(host().addChannel(mapped, "Bump"));

    ASSERT_NE(build(), nullptr);
    ASSERT_EQ(root->childCount, 1);
    EXPECT_STREQ(root->children[0].name, "Mapped");
    EXPECT_EQ(root->children[0].id, mapped);
}

TEST_F(CatalogueTest, LayerLabelsJoinProjectionAndImage) {
    struct Case {
        int32_t projection;
        const char *image; // null: the layer has none
        const char *label;
    };
    // The numbers 7 and -1 must read "Unknown" instead of failing the build. An image with an
    // empty name gives "Cubic: ", which differs from a layer without an image, "(none)". The long
    // name shows that a label is not cut.
    const Case cases[] = {
        {TAVO_PROJ_PLANAR, "wood.png", "Planar: wood.png"},
        {TAVO_PROJ_CYLINDRICAL, nullptr, "Cylindrical: (none)"},
        {TAVO_PROJ_SPHERICAL, "a b.tif", "Spherical: a b.tif"},
        {TAVO_PROJ_CUBIC, "", "Cubic: "},
        {TAVO_PROJ_FRONT, "front.png", "Front: front.png"},
        {TAVO_PROJ_UVMAP, "uv.png", "UVMap: uv.png"},
        {7, "x.png", "Unknown: x.png"},
        {-1, nullptr, "Unknown: (none)"},
        {TAVO_PROJ_PLANAR,
         "a-long-image-name-that-no-fixed-buffer-would-hold-if-it-kept-going-like-this-for-a-while.png",
         "Planar: "
         "a-long-image-name-that-no-fixed-buffer-would-hold-if-it-kept-going-like-this-for-a-while.png"},
    };
    TextureID t = host().addChannel(host().addSurface(host().addObject("Box"), "A"), "BaseColor");
    // Everything goes into one channel in table order, so case i is child i below.
    for (const Case &c : cases)
        imageLayer(t, c.projection, c.image ? host().addImage(c.image, 4, 4) : nullptr);

    ASSERT_NE(build(), nullptr);
    const CatalogueNode &channel = root->children[0].children[0];
    ASSERT_EQ(channel.childCount, static_cast<int32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_STREQ(channel.children[i].name, cases[i].label);
        // For example, "Planar: wood.png" has 16 characters, so its block must be 17 bytes.
        EXPECT_EQ(allocations.sizeOf(channel.children[i].name), std::strlen(cases[i].label) + 1)
            << "label copy is its exact length plus the terminator";
    }
}

TEST_F(CatalogueTest, NamesAreExactLengthCopiesOfTheHostsTexts) {
    ItemID box = host().addObject("Box");
    SurfaceID s = host().addSurface(box, "Wood");
    imageLayer(host().addChannel(s, "IOR"));

    ASSERT_NE(build(), nullptr);
    // The host's names change after the build. A node that pointed at the host's text instead of
    // holding a copy would now read "Changed".
    host().findItem(box)->name = "Changed";
    host().findSurface(s)->name = "Changed too";
    EXPECT_STREQ(root->name, "Box");
    EXPECT_EQ(allocations.sizeOf(root->name), 4u);
    EXPECT_STREQ(root->children[0].name, "Wood");
    EXPECT_EQ(allocations.sizeOf(root->children[0].name), 5u);
    EXPECT_STREQ(root->children[0].children[0].name, "Refraction Index");
    // The text "Refraction Index" has 16 characters, and the terminator makes 17. The channel's
    // label is copied like the names that come from the host.
    EXPECT_EQ(allocations.sizeOf(root->children[0].children[0].name), 17u);
}

TEST_F(CatalogueTest, TextsTheHostCannotGiveReadAsEmpty) {
    struct Case {
        const char *what;
        // Pointer to the FakeHost switch that makes one kind of name query fail, so that a single
        // loop can run a different failure for each row.
        bool FakeHost::*failing;
        Rows rows;
    };
    // A failed name empties that one text and leaves the rest of the tree as it was. With the
    // image's name failing, the label is "Planar: " and not "Planar: (none)", since the layer does
    // have an image.
    const Case cases[] = {
        {"item name", &FakeHost::failItemName, {"0 ", "1 Wood", "2 Color", "3 Planar: wood.png"}},
        {"surface name", &FakeHost::failSurfaceName, {"0 Box", "1 ", "2 Color", "3 Planar: wood.png"}},
        {"image name", &FakeHost::failImageName, {"0 Box", "1 Wood", "2 Color", "3 Planar: "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshHost();
        TextureID t = host().addChannel(host().addSurface(host().addObject("Box"), "Wood"), "BaseColor");
        imageLayer(t, TAVO_PROJ_PLANAR, host().addImage("wood.png", 2, 2));
        host().*c.failing = true;

        // Kept in a local and freed within the round, because the next round needs a fresh host
        // and a tree of its own.
        CatalogueNode *tree = buildCatalogue(host().lookup());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(rowsOf(tree), c.rows);
        EXPECT_TRUE(host().messages.empty());
        freeCatalogueNodes(tree, 1);
        // Checked in each round, so that a block left over is reported under the case that caused
        // it.
        EXPECT_TRUE(allocations.live.empty());
    }
}

TEST_F(CatalogueTest, DepthsParentsAndIdsFollowTheLevels) {
    ItemID box = host().addObject("Box");
    SurfaceID a = host().addSurface(box, "A");
    SurfaceID b = host().addSurface(box, "B");
    TextureID aColor = host().addChannel(a, "BaseColor");
    TextureID aBump = host().addChannel(a, "Bump");
    TextureID bGloss = host().addChannel(b, "Glossiness");
    LayerID l1 = imageLayer(aColor);
    LayerID l2 = imageLayer(aColor);
    LayerID l3 = imageLayer(aBump);
    LayerID l4 = imageLayer(bGloss);

    ASSERT_NE(build(), nullptr);
    EXPECT_EQ(root->depth, 0);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->id, box);
    ASSERT_EQ(root->childCount, 2);

    // Nodes and parents are compared by address: a node's parent must be the very slot it has in
    // the children array one level up, not an equal copy elsewhere.
    struct Expected {
        const CatalogueNode *node;
        void *id;
        int depth;
        const CatalogueNode *parent;
    };
    const CatalogueNode &sa = root->children[0], &sb = root->children[1];
    // The counts are asserted before the table below takes addresses inside these arrays.
    ASSERT_EQ(sa.childCount, 2);
    ASSERT_EQ(sb.childCount, 1);
    ASSERT_EQ(sa.children[0].childCount, 2);
    const Expected expected[] = {
        {&sa, a, 1, root},
        {&sb, b, 1, root},
        {&sa.children[0], aColor, 2, &sa},
        {&sa.children[1], aBump, 2, &sa},
        {&sb.children[0], bGloss, 2, &sb},
        {&sa.children[0].children[0], l1, 3, &sa.children[0]},
        {&sa.children[0].children[1], l2, 3, &sa.children[0]},
        {&sa.children[1].children[0], l3, 3, &sa.children[1]},
        {&sb.children[0].children[0], l4, 3, &sb.children[0]},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.node->name);
        EXPECT_EQ(e.node->id, e.id);
        EXPECT_EQ(e.node->depth, e.depth);
        EXPECT_EQ(e.node->parent, e.parent);
        EXPECT_EQ(e.node->flags, 0);
        // Depth 3 is the layers' level, the end of the tree: a leaf has a null array, not an empty
        // one.
        if (e.depth == 3) {
            EXPECT_EQ(e.node->childCount, 0);
            EXPECT_EQ(e.node->children, nullptr);
        }
    }
}

// ---------------------------------------------------- browsing callbacks

class BrowseTest : public CatalogueTest {
  protected:
    // The only layer of a tree with one node on each level. It points into root's arrays, so it is
    // good only until root is released.
    CatalogueNode *layer = nullptr;

    void SetUp() override {
        CatalogueTest::SetUp();
        imageLayer(host().addChannel(host().addSurface(host().addObject("Box"), "A"), "BaseColor"));
        // A fatal failure in SetUp keeps the test body from running, so the tests may use root and
        // layer without checking them.
        ASSERT_NE(build(), nullptr);
        layer = &root->children[0].children[0].children[0];
    }
};

TEST_F(BrowseTest, NullNodeIsTheLevelAboveTheRoot) {
    EXPECT_EQ(treeCount(root, nullptr), 1);
    // The null node has one child and ignores the index, so 5 and -1 give the root as well. Real
    // nodes do check it, as the next test shows.
    for (int32_t index : {0, 1, 5, -1})
        EXPECT_EQ(treeChild(root, nullptr, index), root) << index;
    EXPECT_EQ(treeCount(root, root), 1);
    EXPECT_EQ(treeChild(root, root, 0), &root->children[0]);
    EXPECT_EQ(treeCount(root, layer), 0);
}

TEST_F(BrowseTest, ChildOutsideTheRangeIsNull) {
    EXPECT_EQ(treeChild(root, root, 1), nullptr);
    EXPECT_EQ(treeChild(root, root, -1), nullptr);
    // A leaf has no child at index 0 either; its null array must not be read.
    EXPECT_EQ(treeChild(root, layer, 0), nullptr);
}

TEST_F(BrowseTest, InfoStoresNonzeroFlagsAndAnswersTheStoredWordForZero) {
    // The flags word goes both ways: a nonzero value is stored in the node, while zero asks for
    // the stored one. It follows that zero itself cannot be stored through this call.
    int32_t flags = 0;
    // Compares pointers: the text handed out is the node's own, not a copy.
    EXPECT_EQ(treeInfo(root, layer, &flags), layer->name);
    EXPECT_EQ(flags, 0) << "fresh node";

    flags = 6;
    EXPECT_STREQ(treeInfo(root, layer, &flags), "Planar: (none)");
    EXPECT_EQ(flags, 6) << "the caller's value is left as it was";
    EXPECT_EQ(layer->flags, 6);

    flags = 0;
    treeInfo(root, layer, &flags);
    EXPECT_EQ(flags, 6);
    EXPECT_EQ(layer->flags, 6) << "asking with 0 does not clear the word";

    // A new value replaces the old one: 9 after 6 reads back as 9, not as the 15 that merging the
    // bits would give.
    flags = 9;
    treeInfo(root, layer, &flags);
    flags = 0;
    treeInfo(root, layer, &flags);
    EXPECT_EQ(flags, 9);
    EXPECT_EQ(root->flags, 0) << "other nodes keep their own word";
}

TEST_F(BrowseTest, InfoOnTheNullNodeIsAnEmptyTextAndLeavesFlags) {
    int32_t flags = 0;
    EXPECT_STREQ(treeInfo(root, nullptr, &flags), "");
    EXPECT_EQ(flags, 0);
    // There is no node to keep the 12, so it must stay in the caller's variable. The root's word
    // staying 0 shows that the null node is not taken for the root.
    flags = 12;
    EXPECT_STREQ(treeInfo(root, nullptr, &flags), "");
    EXPECT_EQ(flags, 12);
    EXPECT_EQ(root->flags, 0);
}

// ------------------------------------------------------------- release

TEST_F(CatalogueTest, FreeOfANullArrayDoesNothing) {
    // The pointer decides, not the count: with a null array, a count of 5 must not lead to a walk
    // over it.
    freeCatalogueNodes(nullptr, 5);
    freeCatalogueNodes(nullptr, 0);
    EXPECT_EQ(allocations.released + allocations.badReleases, 0);
}

TEST_F(CatalogueTest, ReleaseFreesEveryBlockItMade) {
    ItemID box = host().addObject("Box");
    for (const char *name : {"A", "B", "C"}) {
        SurfaceID s = host().addSurface(box, name);
        imageLayer(host().addChannel(s, "BaseColor"));
        imageLayer(host().addChannel(s, "Bump"));
        // A second Bump on the same surface. The count below has no room for it: two channels with
        // one layer each make 2 + 2 * 2 + 2 = 8 blocks a surface, and 3 + 3 * 8 = 27 in all.
        imageLayer(host().addChannel(s, "Bump"));
    }
    ASSERT_NE(build(), nullptr);
    // Root record, name, array; per surface name, array; per channel name, array; per layer name.
    EXPECT_EQ(allocations.made, 3 + 3 * (2 + 2 * 2 + 2));
    freeCatalogueNodes(root, 1);
    root = nullptr;
    EXPECT_TRUE(allocations.live.empty());
    EXPECT_EQ(allocations.released, allocations.made);
}

/* Every allocation of a rich tree fails in turn: the build yields null, says
 * what it must, and leaves nothing allocated. */
TEST_F(CatalogueTest, EveryFailingAllocationReleasesTheHalfBuiltTree) {
    // Plain has no image layer and drops out. A shows two channels with three image layers between
    // them, B one channel with one, so the tree mixes nodes at different stages of being filled
    // when an allocation fails.
    ItemID box = host().addObject("Box");
    SurfaceID plain = host().addSurface(box, "Plain");
    otherLayer(host().addChannel(plain, "BaseColor"));
    SurfaceID a = host().addSurface(box, "A");
    TextureID aColor = host().addChannel(a, "BaseColor");
    imageLayer(aColor, TAVO_PROJ_UVMAP, host().addImage("a.png", 2, 2));
    otherLayer(aColor);
    imageLayer(aColor, 9);
    imageLayer(host().addChannel(a, "Transparency"), TAVO_PROJ_FRONT);
    SurfaceID b = host().addSurface(box, "B");
    imageLayer(host().addChannel(b, "Bump"), TAVO_PROJ_SPHERICAL, host().addImage("b.png", 2, 2));

    ASSERT_NE(build(), nullptr);
    // A run without failures tells how many allocations there are, so the loop can make each of
    // them fail once.
    const long total = allocations.made;
    freeCatalogueNodes(root, 1);
    root = nullptr;
    ASSERT_TRUE(allocations.live.empty());
    // Three blocks for the root, two for each of 2 surfaces, two for each of 3 channels and one
    // name for each of 4 layers: 17.
    ASSERT_EQ(total, 3 + 2 * 2 + 3 * 2 + 4);

    for (long k = 1; k <= total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        allocations.failAt = k;
        // Set back so that k counts from the start of this build, and so that released against
        // made compares this round alone.
        allocations.attempts = allocations.made = allocations.released = 0;
        host().messages.clear();

        EXPECT_EQ(buildCatalogue(host().lookup()), nullptr);
        EXPECT_TRUE(allocations.live.empty()) << allocations.live.size() << " blocks left";
        EXPECT_EQ(allocations.released, allocations.made);
        EXPECT_EQ(allocations.badReleases, 0);
        // The root record, its name and its surface array fail silently;
        // everything after them fails while filling.
        if (k <= 3) {
            EXPECT_TRUE(host().messages.empty());
        } else {
            ASSERT_EQ(host().messages.size(), 1u);
            EXPECT_EQ(host().messages[0].kind, "error");
            EXPECT_EQ(host().messages[0].line1, "An error occurred while building");
            EXPECT_EQ(host().messages[0].line2, std::string("the surfaces list."));
        }
    }
}

// --------------------------------------- a host that answers differently

/* The filling pass asks the host again. A layer's kind is changed at a
 * chosen moment of it, so that more or fewer surfaces, channels or layers
 * qualify than the counting pass found. */
TEST_F(CatalogueTest, FillingPassKeepsToTheCountedArraysWhateverTheHostAnswers) {
    struct Case {
        const char *what;
        const char *trigger; // the host call at which the kind changes
        int occurrence;      // its n-th occurrence after the first "surfaceName"
        const char *layer;   // which layer of the scene changes
        int kind;            // its new kind
        Rows rows;
    };
    // The counting pass finds surfaces A and B, in A the channels Color and Bump, and in Color the
    // layers a1 and a2. Anything extra must not outgrow those arrays: when Diffuse turns up late
    // it takes Bump's place, as it comes earlier in the channel table, and Bump falls out.
    // Anything gone shortens the list without leaving an empty row.
    const Case cases[] = {
        {"one surface more",
         "surfaceName",
         1,
         "late surface",
         TAVO_LAYER_IMAGE,
         {"0 Box", "1 A", "2 Color", "3 Planar: a1", "3 Planar: a2", "2 Bump", "3 Planar: bump", "1 B",
          "2 Color", "3 Planar: b1"}},
        {"one surface fewer",
         "surfaceName",
         1,
         "b1",
         TAVO_LAYER_PROCEDURAL,
         {"0 Box", "1 A", "2 Color", "3 Planar: a1", "3 Planar: a2", "2 Bump", "3 Planar: bump"}},
        {"one channel more",
         "surfaceName",
         1,
         "late channel",
         TAVO_LAYER_IMAGE,
         {"0 Box", "1 A", "2 Color", "3 Planar: a1", "3 Planar: a2", "2 Diffuse", "3 Planar: late channel",
          "1 B", "2 Color", "3 Planar: b1"}},
        {"one channel fewer",
         "surfaceName",
         1,
         "bump",
         TAVO_LAYER_PROCEDURAL,
         {"0 Box", "1 A", "2 Color", "3 Planar: a1", "3 Planar: a2", "1 B", "2 Color", "3 Planar: b1"}},
        // The second firstTextureLayer after the surface's name starts the
        // walk that fills A's colour channel, after its layers were counted.
        {"one layer more",
         "firstTextureLayer",
         2,
         "late layer",
         TAVO_LAYER_IMAGE,
         {"0 Box", "1 A", "2 Color", "3 Planar: a1", "3 Planar: late layer", "2 Bump", "3 Planar: bump",
          "1 B", "2 Color", "3 Planar: b1"}},
        {"one layer fewer",
         "firstTextureLayer",
         2,
         "a1",
         TAVO_LAYER_PROCEDURAL,
         {"0 Box", "1 A", "2 Color", "3 Planar: a2", "2 Bump", "3 Planar: bump", "1 B", "2 Color",
          "3 Planar: b1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshHost();
        FakeHost &h = host();
        std::map<std::string, LayerID> layers;
        auto add = [&](TextureID t, const char *name, int kind) {
            // The image is named after the layer, so the rows tell which layer took a slot.
            layers[name] = h.addLayer(t, {kind, TAVO_PROJ_PLANAR, h.addImage(name, 1, 1), nullptr});
        };
        ItemID box = h.addObject("Box");
        SurfaceID a = h.addSurface(box, "A");
        TextureID aColor = h.addChannel(a, "BaseColor");
        add(aColor, "a1", TAVO_LAYER_IMAGE);
        add(aColor, "late layer", TAVO_LAYER_PROCEDURAL);
        add(aColor, "a2", TAVO_LAYER_IMAGE);
        add(h.addChannel(a, "Diffuse"), "late channel", TAVO_LAYER_PROCEDURAL);
        add(h.addChannel(a, "Bump"), "bump", TAVO_LAYER_IMAGE);
        SurfaceID b = h.addSurface(box, "B");
        add(h.addChannel(b, "BaseColor"), "b1", TAVO_LAYER_IMAGE);
        add(h.addChannel(h.addSurface(box, "Late"), "BaseColor"), "late surface", TAVO_LAYER_PROCEDURAL);

        bool filling = false;
        int seen = 0;
        h.onCall = [&](const std::string &call) {
            // The first surfaceName call is taken as the start of the filling pass, and it is
            // itself counted below. With the trigger "surfaceName" and occurrence 1, the change
            // therefore happens at that same call.
            if (call.rfind("surfaceName", 0) == 0) filling = true;
            // The increment stands after the other two conditions, so calls before the filling
            // pass or of another name are not counted. The test for equality lets the change
            // happen once.
            if (filling && call.rfind(c.trigger, 0) == 0 && ++seen == c.occurrence)
                h.layer(layers.at(c.layer)).setup.kind = c.kind;
        };

        CatalogueNode *tree = buildCatalogue(h.lookup());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(rowsOf(tree), c.rows);
        EXPECT_TRUE(h.messages.empty());
        // Read here because the next round's freshHost discards this host together with its count.
        EXPECT_EQ(h.badCalls, 0);
        freeCatalogueNodes(tree, 1);
        EXPECT_TRUE(allocations.live.empty());
        EXPECT_EQ(allocations.badReleases, 0);
    }
}

} // namespace
