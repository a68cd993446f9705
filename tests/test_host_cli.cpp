// The command line's parser: where options, actions and runs go, and the
// rows of the selected object that the toolkit is told can be drawn. The
// messages and exit statuses of bad arguments are held by test_e2e_cli.
#include <gtest/gtest.h>

#include "base/base.h"
#include "cli/cli.h"
#include "scene/scene.h"
#include "services/services.h"

namespace {

using tavo::cli::Options;
using tavo::cli::parseArguments;
using tavo::toolkit::ActionKind;

// Turns a run into "option=argument" strings, so that one comparison checks the kinds, their
// arguments and their order. An action without an argument ends in a bare "=", as "--cancel="
// does.
std::vector<std::string> kinds(const std::vector<tavo::toolkit::PanelAction> &run) {
    std::vector<std::string> out;
    for (const auto &a : run)
        out.push_back(std::string(tavo::cli::actionOption(a.kind)) + "=" + a.argument);
    return out;
}

TEST(CommandLine, ActionsGoToTheirRunWhereverTheSceneStands) {
    // The scene stands between two actions here and splits nothing; "--again" is what starts a new
    // run. Two of them make three runs, and the last stays in the list although no action follows
    // it.
    Options o = parseArguments({"--width", "5", "scene.json", "--layer", "Color/UVMap: a.png", "--again",
                                "--print-panel", "--cancel", "--again"});
    EXPECT_EQ(o.scene, "scene.json");
    ASSERT_EQ(o.runs.size(), 3u);
    EXPECT_EQ(kinds(o.runs[0]), (std::vector<std::string>{"--width=5", "--layer=Color/UVMap: a.png"}));
    EXPECT_EQ(kinds(o.runs[1]), (std::vector<std::string>{"--print-panel=", "--cancel="}));
    EXPECT_TRUE(o.runs[2].empty());
}

TEST(CommandLine, OptionsTakeSeparateOrInlineValuesAndRepeat) {
    // An inline value starts after the first "=", so "--save-as=a=b.png" saves as "a=b.png". A
    // repeated "--select" adds to its list in the order given.
    Options o = parseArguments({"--module=lib/x.p", "--server", "Other", "s.json", "--select", "Key",
                                "--select=Box", "--hide-service", "Image Utility", "--save-as=a=b.png"});
    EXPECT_EQ(o.modulePath, "lib/x.p");
    EXPECT_EQ(o.server, "Other");
    EXPECT_EQ(o.select, (std::vector<std::string>{"Key", "Box"}));
    EXPECT_EQ(o.hiddenServices, (std::vector<std::string>{"Image Utility"}));
    EXPECT_EQ(kinds(o.runs[0]), (std::vector<std::string>{"--save-as=a=b.png"}));
    EXPECT_EQ(parseArguments({"s.json"}).server, "Plisk");
}

TEST(CommandLine, ValuesAndScenesMayStartWithADash) {
    // An option that needs a value takes the next argument even if it starts with a dash, so
    // "-out.png" is not read as an unknown option. A scene has no option before it and is marked
    // by "--" instead.
    Options o = parseArguments({"--save-as", "-out.png", "--width", "-3", "--", "-scene.json"});
    EXPECT_EQ(o.scene, "-scene.json");
    EXPECT_EQ(kinds(o.runs[0]), (std::vector<std::string>{"--save-as=-out.png", "--width=-3"}));
}

TEST(CommandLine, HelpAndVersionNeedNoScene) {
    EXPECT_TRUE(parseArguments({"--help"}).help);
    EXPECT_TRUE(parseArguments({"-h"}).help);
    EXPECT_TRUE(parseArguments({"--version"}).version);
}

TEST(CommandLine, BadArgumentsThrowHostErrors) {
    // The first list spells out its type because the element type of the range is deduced from it;
    // the bare braces after it have no type of their own.
    for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                                 {"a.json", "b.json"},
                                                 {"s.json", "--height", "1.5"},
                                                 {"s.json", "--module"},
                                                 {"s.json", "--module="},
                                                 {"s.json", "-x"},
                                                 {"s.json", "--print-panel=1"}}) {
        // Calling back() on the empty list would be undefined, so that case gets a label of its
        // own.
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        EXPECT_THROW(parseArguments(args), tavo::HostError);
    }
}

// The rows that can be drawn come from the layers of the first object
// selected: every image layer but a Front one, whatever its row says.
TEST(DrawableRows, AreTheLayersOfTheSelectedObjectThatAreNotFront) {
    tavo::Scene scene;
    int light = scene.addItem(tavo::ItemType::Light, "Key");
    int box = scene.addItem(tavo::ItemType::Object, "Box");
    int ball = scene.addItem(tavo::ItemType::Object, "Ball");
    tavo::Image image;
    image.name = "Front: a.png"; // a name that reads as another row's text
    image.width = image.height = 1;
    image.rgb = {0, 0, 0};
    int named = scene.addImage(image);
    auto addLayer = [&](int surface, int channel, int32_t projection) {
        tavo::Layer layer;
        layer.projection = projection;
        layer.image = named;
        scene.addLayer(scene.channelTexture(surface, channel), layer);
    };
    int wood = scene.addSurface(box, "Wood");
    // Channel 0 reads as "Color" and channel 9 as "Bump" in the paths expected below.
    addLayer(wood, 0, TAVO_PROJ_UVMAP);
    addLayer(wood, 0, TAVO_PROJ_FRONT);
    addLayer(wood, 9, TAVO_PROJ_PLANAR);
    addLayer(scene.addSurface(ball, "Skin"), 0, TAVO_PROJ_FRONT);

    EXPECT_TRUE(tavo::cli::drawableRowPaths(scene).empty()) << "nothing selected";
    // The light comes first but is no object, so Box decides and Ball adds nothing. Box has three
    // layers but two rows, as its Front layer drops out.
    scene.selection = {light, box, ball};
    EXPECT_EQ(
        tavo::cli::drawableRowPaths(scene),
        (std::set<std::string>{"Box/Wood/Color/UVMap: Front: a.png", "Box/Wood/Bump/Planar: Front: a.png"}));
    // Ball is now the first object, and its having no row to offer does not pass the choice on to
    // Box.
    scene.selection = {ball, box};
    EXPECT_TRUE(tavo::cli::drawableRowPaths(scene).empty()) << "Ball's one layer is a Front layer";
}

} // namespace
