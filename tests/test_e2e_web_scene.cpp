// tavo-host --panel web's scene window over HTTP: the scene document, the
// actions of the scene phase, runs on the page's selection and options,
// models opened from --root and uploaded, the tree's remembered row, the
// run's seconds, messages and progress, and a JSON scene's files watched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host/run_process.h"
#include "support/temp_dir.h"
#include "web_host.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using web_testing::kCrate;
using web_testing::WebHost;

// kLantern and kProjections are built from this string when the program starts, and constants of
// one source file are initialised in the order they are defined, so kExamples has to stay above
// them.
const std::string kExamples = TEST_EXAMPLES_DIR;
const std::string kLantern = kExamples + "/lantern/lantern.gltf";
const std::string kProjections = kExamples + "/projections/projections.json";
// A row's path runs from the object through its surface and channel to the mapping and image: here
// object Crate, surface Wood, channel Color, then "UVMap: crate.png". The host reports paths in
// this very form, so the tests compare them as whole strings.
const std::string kCrateLayer = "Crate/Wood/Color/UVMap: crate.png";

// Makes the missing parent folders first, so a caller can name a subfolder that does not exist yet
// and then write further files beside the copy. A failed copy throws, which ends the test as
// failed.
void copyFile(const std::string &from, const std::string &to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The crate's three files copied into folder/sub.
void copyCrate(const std::string &folder) {
    // The files land directly in the folder passed, which is created if need be. A test that wants
    // them one level down passes the subfolder itself, as with root.file("sub").
    for (const char *name : {"crate.obj", "crate.mtl", "crate.png"})
        copyFile(kExamples + "/crate/" + name, folder + "/" + name);
}

// Drives one host process through HTTP as the page would: act() posts an action, state() reads the
// whole state, and until() polls it, because a run goes on after the action that started it is
// answered. Each test calls start() itself, to choose arguments, scene and environment; the
// request helpers use host and so need start() first. The usual order is run, inPanel(), panel
// actions, ok or cancel, withResult().
class Scene : public ::testing::Test {
  protected:
    void start(std::vector<std::string> args = {}, const std::string &scene = kCrate,
               const std::vector<std::string> &env = {}) {
        // The save path goes in front, so a test's {"--layer", x} becomes --save-as
        // <folder>/template.png --layer x. Tests look for their image under that name in folder.
        args.insert(args.begin(), {"--save-as", folder.file("template.png")});
        host = std::make_unique<WebHost>(args, scene, env);
        ASSERT_FALSE(host->address().empty()) << host->errors();
    }
    web_testing::Reply request(const std::string &method, const std::string &path,
                               const std::string &body = "", const std::string &type = "application/json",
                               web_testing::Headers headers = {}) {
        // The token has to join a query that may already be there: "/state" gets its query from
        // withToken(), while "/image/0?download=1" becomes "/image/0?download=1&t=<token>". Paths
        // passed in must not carry a token of their own.
        const std::string target =
            path.find('?') == std::string::npos ? host->withToken(path) : path + "&t=" + host->token();
        return web_testing::exchange(host->port(), method, target, headers, body, type);
    }
    json state() {
        web_testing::Reply r = request("GET", "/state");
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    web_testing::Reply act(const std::string &action, const std::string &argument = "") {
        // An empty argument is left out of the JSON altogether, so act("select") and act("select",
        // "") send the same body. The tests of empty arguments therefore cover an action that has
        // no argument field.
        json body = {{"action", action}};
        if (!argument.empty()) body["argument"] = argument;
        return request("POST", "/action", body.dump());
    }
    std::string error(const web_testing::Reply &r) {
        // Parsing with exceptions turned off gives a discarded value for a body that is not JSON.
        // That is no object, so the raw body is returned and shows up in the failed comparison
        // instead of an exception.
        json body = json::parse(r.body, nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : r.body;
    }
    // The state once the test holds of it, within 5 s.
    template <typename Test> json until(Test holds) {
        json s;
        // Each try fetches a new state into s before testing it; 100 tries with 50 ms between them
        // make up the 5 s, the requests' own time coming on top. If the condition is not met, s
        // holds the last state fetched, which the expectation below prints, and the test goes on
        // with it.
        for (int i = 0; i < 100 && !holds(s = state()); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(holds(s)) << s.dump().substr(0, 400);
        return s;
    }
    json inPanel() {
        // Needed between "run" and the first panel action, since a panel action sent while no
        // panel is open is refused with 409.
        return until([](const json &s) { return s["phase"] == "panel"; });
    }
    json withResult() {
        // The phase alone would match a window in which nothing has run yet, where the result is
        // null. After an earlier run both conditions hold already, so a test that starts another
        // run must pass through inPanel() first, or it would get the old result.
        return until([](const json &s) { return s["phase"] == "scene" && !s["result"].is_null(); });
    }
    // One run from the scene window: Run Plisk, the panel's actions, OK.
    json runWith(const std::vector<std::pair<std::string, std::string>> &actions = {}) {
        // The pairs are sent as panel actions in the order given, before OK. A run that ends with
        // a status other than 0 is returned like any other: the caller checks
        // s["result"]["status"].
        EXPECT_EQ(act("run").status, 200);
        inPanel();
        for (const auto &[action, argument] : actions)
            EXPECT_EQ(act(action, argument).status, 200) << action;
        EXPECT_EQ(act("ok").status, 200);
        return withResult();
    }
    // The paths of the selected rows of the open panel's tree.
    static std::vector<std::string> selectedRows(const json &s) {
        // treeState carries the flags of the rows and panel.tree their paths, matched by index.
        // Both are there while a panel is open, so pass a state that came from inPanel().
        std::vector<std::string> rows;
        for (size_t i = 0; i < s["treeState"].size(); ++i)
            if (s["treeState"][i]["selected"]) rows.push_back(s["panel"]["tree"][i]["path"]);
        return rows;
    }

    // Declared before host so that it is destroyed after it: the host process is let go before the
    // folder it saves into is removed.
    tavo::testing::TempDir folder;
    std::unique_ptr<WebHost> host;
};

TEST_F(Scene, ThePageOpensOnTheSceneWindowWithTheListingAndNothingRuns) {
    start({"--layer", kCrateLayer});
    // Time for a run that started by itself to show. It would raise the run number from 0 and
    // leave the scene phase, and the checks below would see it.
    std::this_thread::sleep_for(200ms);
    json s = state();
    EXPECT_EQ(s["phase"], "scene");
    EXPECT_EQ(s["run"], 0);
    EXPECT_TRUE(s["result"].is_null());
    EXPECT_TRUE(s["progress"].is_null());
    const json &scene = s["scene"];
    EXPECT_EQ(scene["revision"], 1);
    // The host reports the resolved path, so the expected one is made canonical too; a symbolic
    // link in the examples' path would otherwise fail the comparison.
    EXPECT_EQ(scene["file"], std::filesystem::canonical(kCrate).string());
    EXPECT_EQ(scene["name"], "crate.obj");
    EXPECT_EQ(scene["kind"], "model");
    // The parentheses around json{...} are needed: the preprocessor does not treat braces as
    // grouping and would split the value at its commas into further macro arguments.
    EXPECT_EQ(
        scene["options"],
        (json{
            {"allObjects", false}, {"allSurfaces", false}, {"udim", false}, {"projections", json::array()}}));
    EXPECT_TRUE(scene["root"].is_null());
    // The expected listing is what the same program prints for --list, not a copy kept here, so
    // the page and the command line are held to one answer whatever the model contains.
    auto listed =
        testing_support::runProcess({TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate, "--list"});
    EXPECT_EQ(scene["listing"], json::parse(listed.out));
    EXPECT_FALSE(std::ifstream(folder.file("template.png")).good());

    // A known action in the wrong phase is a conflict, 409, with a message saying what to do; a
    // word that is no action in either phase, like "jump", is a bad request, 400.
    web_testing::Reply panelAction = act("--width", "10");
    EXPECT_EQ(panelAction.status, 409);
    EXPECT_EQ(error(panelAction), "no panel is open: press Run Plisk first");
    EXPECT_EQ(act("jump").status, 400);

    // The command line's actions are played in the first run's panel; a
    // run's panel refuses the scene window's actions.
    EXPECT_EQ(act("run").status, 200);
    s = inPanel();
    EXPECT_EQ(s["run"], 1);
    EXPECT_EQ(selectedRows(s), std::vector<std::string>{kCrateLayer});
    // The argument "0" suits "select" but not "--udim", which takes on or off and answers 422 to
    // other values in the scene phase. Here each gets 409, so the phase is checked before the
    // argument.
    for (const char *action : {"select", "--udim", "open", "run", "reload", "quit"}) {
        web_testing::Reply refused = act(action, "0");
        EXPECT_EQ(refused.status, 409) << action;
        // rfind with a start position of 0 can match at the very beginning and nowhere else, which
        // makes this a test for a prefix; what follows the prefix is left open.
        EXPECT_EQ(error(refused).rfind("a run is under way: ", 0), 0u) << action << ": " << refused.body;
    }
    EXPECT_EQ(act("ok").status, 200);
    s = withResult();
    EXPECT_EQ(s["result"]["status"], 0);
    EXPECT_EQ(s["result"]["object"], "Crate");
    EXPECT_EQ(s["result"]["layer"], kCrateLayer);
    EXPECT_EQ(s["result"]["saved"][0]["download"], "/image/0?download=1");
    EXPECT_EQ(s["result"]["saved"][0]["width"], 512);
    // The download parameter is what makes the reply an attachment with a file name. The same
    // image asked for without it must carry no Content-Disposition, so that the page can show it
    // in place.
    web_testing::Reply download = request("GET", "/image/0?download=1");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Disposition"), "attachment; filename=\"template.png\"");
    EXPECT_EQ(request("GET", "/image/0").header("Content-Disposition"), "");
    EXPECT_EQ(act("quit").status, 200);
    // The host's exit status follows its run: 0 after a run that drew and saved. A Quit without
    // any run gives 3, as the upload folder's test expects.
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(Scene, TheSelectionAndTheOptionsAreSetInOrderAndBadOnesRefused) {
    start({}, kLantern);
    // Gives the name of the first object marked selected, in the listing's order, or an empty
    // string when none is marked.
    auto firstSelected = [](const json &s) {
        for (const json &object : s["scene"]["listing"]["objects"])
            if (object["selected"]) return object["name"].get<std::string>();
        return std::string();
    };
    EXPECT_EQ(firstSelected(state()), "Body");
    // Index 1 is Cap and index 0 is Body. Both are named, so Cap can come out as the first one
    // only if the order of the argument counts; a host that sorted the indices would still answer
    // Body.
    EXPECT_EQ(act("select", "1,0").status, 200);
    json s = state();
    EXPECT_EQ(firstSelected(s), "Cap");
    EXPECT_EQ(s["scene"]["revision"], 1) << "a selection rebuilds nothing";

    // The model has two objects, so 0 and 1 are its valid indices. The messages are compared
    // whole: they quote the argument as sent and then the one item that is wrong, so "0,2" blames
    // "2" and not the valid "0".
    struct Case {
        const char *action;
        std::string argument;
        int status;
        const char *error;
    } cases[] = {
        {"select", "", 422, "select \"\": no object is chosen"},
        {"select", "0,2", 422, "select \"0,2\": \"2\" is no object's index"},
        {"select", "-1", 422, "select \"-1\": \"-1\" is no object's index"},
        {"select", "one", 422, "select \"one\": \"one\" is no object's index"},
        {"--udim", "yes", 422, "--udim \"yes\": either \"on\" or \"off\""},
        {"--add-projection", "Flat", 422,
         "--add-projection \"Flat\": the projection is Planar, Cylindrical, Spherical or Cubic"},
    };
    for (const Case &c : cases) {
        web_testing::Reply r = act(c.action, c.argument);
        EXPECT_EQ(r.status, c.status) << c.action << " " << c.argument;
        EXPECT_EQ(error(r), c.error);
    }
    // The case "0,2" starts with a valid index. Had it been applied up to the item that fails,
    // Body would now be first; a selection is taken whole or not at all.
    EXPECT_EQ(firstSelected(state()), "Cap") << "a refused selection changes nothing";

    for (const char *option : {"--all-objects", "--all-surfaces", "--udim"})
        EXPECT_EQ(act(option, "on").status, 200) << option;
    EXPECT_EQ(act("--all-surfaces", "off").status, 200);
    // Projections are separated by semicolons, and a comma starts a projection's own settings. The
    // argument makes two entries, "Planar,axis=y" and "Cubic", the second with its name brought
    // from "cubic" to the listed spelling.
    EXPECT_EQ(act("--add-projection", "Planar,axis=y;cubic").status, 200);
    s = state();
    EXPECT_EQ(s["scene"]["options"], (json{{"allObjects", true},
                                           {"allSurfaces", false},
                                           {"udim", true},
                                           {"projections", {"Planar,axis=y", "Cubic"}}}));
    // Five option changes were made since revision 1, yet the number rose by one. Switching
    // all-objects, all-surfaces and udim is not a rebuild; adding projections is, because it adds
    // rows to the listing.
    EXPECT_EQ(s["scene"]["revision"], 2);
    EXPECT_NE(s["scene"]["listing"].dump().find("Cap/Brass/Color/Planar"), std::string::npos);
    EXPECT_EQ(firstSelected(s), "Cap") << "the selection outlives the rebuild";
    // An empty argument takes away the projections set before. That changes the listing again,
    // hence revision 3.
    EXPECT_EQ(act("--add-projection", "").status, 200);
    s = state();
    EXPECT_EQ(s["scene"]["revision"], 3);
    EXPECT_EQ(s["scene"]["listing"].dump().find("Planar"), std::string::npos);
}

TEST_F(Scene, AJsonSceneRefusesProjectionLayers) {
    start({}, kProjections);
    json s = state();
    EXPECT_EQ(s["scene"]["kind"], "json");
    web_testing::Reply r = act("--add-projection", "Planar");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(error(r), "a JSON scene names its own layers: projection layers are for model files");
    // The refused projection must not have rebuilt the scene on the way to its error.
    EXPECT_EQ(state()["scene"]["revision"], 1);
}

// A run on the page's selection draws the first selected object, as
// --select would; with --all-objects it composes every object as the
// command line does.
TEST_F(Scene, ARunDrawsTheSelectionWithThePagesOptionsAsTheCommandLineDoes) {
    start({}, kLantern);
    EXPECT_EQ(act("select", "1").status, 200);
    // No row is named on the command line, chosen in the panel or remembered from an earlier run,
    // so OK has nothing to draw and the run ends with status 3. The object is still the selected
    // one, Cap.
    json s = runWith();
    EXPECT_EQ(s["result"]["object"], "Cap");
    EXPECT_EQ(s["result"]["status"], 3) << "no row was chosen: nothing to draw";

    const std::string layer = "Cap/Brass/Diffuse/UVMap: bake.png";
    s = runWith({{"--layer", layer}});
    EXPECT_EQ(s["result"]["status"], 0);
    EXPECT_EQ(act("--all-objects", "on").status, 200);
    // No row is passed this time. The panel opens on the row chosen in the run before, which is
    // why the result names the same layer, now composed for all objects.
    s = runWith();
    EXPECT_EQ(s["result"]["status"], 0);
    EXPECT_EQ(s["result"]["layer"], layer);
    EXPECT_EQ(act("quit").status, 200);
    EXPECT_EQ(host->wait(), 0);
    // Each run saves to the same template.png, so this reads the image of the last run, the one
    // with all objects. It is read after the host has ended, when the file is complete.
    std::ifstream page(folder.file("template.png"), std::ios::binary);
    const std::string pageBytes{std::istreambuf_iterator<char>(page), {}};

    auto command = testing_support::runProcess({TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kLantern,
                                                "--select", "Cap", "--all-objects", "--layer", layer,
                                                "--save-as", folder.file("command.png")});
    ASSERT_EQ(command.exitStatus, 0) << command.err;
    std::ifstream made(folder.file("command.png"), std::ios::binary);
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both images' bytes
    // when they differ.
    EXPECT_TRUE(pageBytes == std::string(std::istreambuf_iterator<char>(made), {}))
        << "the page's run and the command's are the same run";
}

// Every run after the first opens its tree unfolded to the row the person
// chose last, chosen through the module's handlers; a model without that
// row gets none.
TEST_F(Scene, TheTreeRemembersTheRowChosenLast) {
    tavo::testing::TempDir root;
    copyCrate(root.path());
    start({"--root", root.path()}, kLantern);
    const std::string layer = "Cap/Brass/Diffuse/UVMap: bake.png";
    EXPECT_EQ(act("select", "1").status, 200);
    json s = runWith({{"--layer", layer}});
    EXPECT_EQ(s["result"]["status"], 0);

    EXPECT_EQ(act("run").status, 200);
    s = inPanel();
    EXPECT_EQ(selectedRows(s), std::vector<std::string>{layer});
    // Picks the ancestors of the row: with "/" added, "Cap" and "Cap/Brass" are prefixes of the
    // layer's path. The slash keeps out the row itself and a name that merely begins alike, such
    // as "Ca".
    for (size_t i = 0; i < s["treeState"].size(); ++i)
        if (layer.rfind(s["panel"]["tree"][i]["path"].get<std::string>() + "/", 0) == 0) {
            EXPECT_EQ(s["treeState"][i]["expanded"], true) << s["panel"]["tree"][i]["path"];
        }
    // Chosen as a person chooses it: the module's handler took it, and OK
    // draws it.
    EXPECT_EQ(act("ok").status, 200);
    s = withResult();
    EXPECT_EQ(s["result"]["layer"], layer);
    EXPECT_EQ(s["result"]["status"], 0);

    EXPECT_EQ(act("open", "crate.obj").status, 200);
    EXPECT_EQ(act("run").status, 200);
    s = inPanel();
    EXPECT_TRUE(selectedRows(s).empty());
    // A cancelled run leaves a result as well, so withResult() can wait for the return to the
    // scene window.
    EXPECT_EQ(act("cancel").status, 200);
    withResult();
}

TEST_F(Scene, SecondsCountFromOk) {
    // A small image, so that drawing and saving stay well below the one second allowed further
    // down.
    start({"--layer", kCrateLayer, "--width", "64", "--height", "64"});
    EXPECT_EQ(act("run").status, 200);
    inPanel();
    // The panel stays open for 1.5 s before OK. Seconds counted from the start of the run would be
    // at least 1.5 and fail the limit of 1.0 below.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(act("ok").status, 200);
    json s = withResult();
    EXPECT_EQ(s["result"]["status"], 0);
    EXPECT_LT(s["result"]["seconds"].get<double>(), 1.0);
    EXPECT_GE(s["result"]["seconds"].get<double>(), 0.0);
    EXPECT_EQ(act("quit").status, 200);
    EXPECT_EQ(host->wait(), 0);
    EXPECT_NE(host->errors().find(", 0."), std::string::npos) << "the summary line counts from OK too";
}

// What the terminal warns of reaches the page, in the page's words where
// the terminal names a command-line option; the terminal keeps its own.
TEST_F(Scene, EveryWarningOfTheRunReachesTheMessagesInThePagesWords) {
    start({"--layer", kCrateLayer});
    // A JPEG under a name ending in .png makes the host warn, and both wordings of that warning
    // are checked: the page's here, the terminal's at the end of the test.
    json s = runWith({{"--format", "JPEG"}, {"--save-as", folder.file("template.png")}});
    EXPECT_EQ(s["result"]["status"], 0);
    // The whole messages value is turned to text and searched, so the checks do not depend on
    // which entry holds the words or on how many there are.
    const std::string messages = s["messages"].dump();
    EXPECT_NE(messages.find("template.png is written by the saver"), std::string::npos) << messages;
    EXPECT_NE(messages.find("choose the Format in the panel"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("--format"), std::string::npos) << messages;

    // A width of 0 is refused with a message that names the panel's field, Width, on the page and
    // the option, --width, in the terminal.
    s = runWith({{"--width", "0"}});
    const std::string zero = s["messages"].dump();
    EXPECT_NE(zero.find("Width must be at least 1"), std::string::npos) << zero;
    EXPECT_EQ(zero.find("--width"), std::string::npos) << zero;
    EXPECT_EQ(act("quit").status, 200);
    host->wait();
    // Checked after the host has ended, when the warnings of both runs have been written.
    EXPECT_NE(host->errors().find("choose the format with --format or name the file with --output"),
              std::string::npos);
    EXPECT_NE(host->errors().find("choose a --width and --height within that"), std::string::npos);
}

TEST_F(Scene, ProgressIsPublishedWhileDrawingAndSavingAndNullWhenIdle) {
    // 16 million pixels keep drawing and saving busy long enough for progress events to be
    // published in between.
    start({"--layer", kCrateLayer, "--width", "4000", "--height", "4000"});
    std::vector<json> events;
    std::atomic<bool> done{false};
    // The reader fills events without a lock. That holds because the test's own thread does not
    // touch events before join(); done is atomic because both threads use it while they run. The
    // 20 s limit ends the reader if done is not set in time, so that join() returns.
    std::thread reader([&] {
        web_testing::Socket client(host->port());
        client.send(web_testing::requestText(host->port(), "GET", host->withToken("/events")));
        std::string buffer;
        const auto until = web_testing::Clock::now() + 20s;
        while (!done && web_testing::Clock::now() < until) {
            buffer += client.receive(20ms);
            // An event ends at an empty line, but a read may stop in the middle of one. Whole
            // events are taken from the front, and the rest stays in buffer until the next read
            // completes it.
            for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
                const std::string event = buffer.substr(0, end);
                // Looks for data that starts a JSON object and skips events without one. Adding 6
                // steps over "data: " and keeps the brace that the search included.
                const size_t at = event.find("data: {");
                if (at != std::string::npos) events.push_back(json::parse(event.substr(at + 6)));
            }
        }
    });
    json s = runWith();
    EXPECT_EQ(s["result"]["status"], 0);
    // Leaves the reader time to receive the event sent when the run ended. Without it the last
    // event kept could still carry progress, and the null check on events.back() would fail.
    std::this_thread::sleep_for(200ms);
    done = true;
    reader.join();
    std::set<std::string> stages;
    for (const json &event : events)
        if (!event["progress"].is_null()) {
            stages.insert(event["progress"]["stage"].get<std::string>());
            const json &fraction = event["progress"]["fraction"];
            // The fraction may be null, for a step whose share is not known; when it is a number
            // it lies between 0 and 1.
            if (!fraction.is_null()) {
                EXPECT_GE(fraction.get<double>(), 0.0);
                EXPECT_LE(fraction.get<double>(), 1.0);
            }
        }
    EXPECT_TRUE(stages.count("drawing")) << events.size() << " events";
    EXPECT_TRUE(stages.count("saving"));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back()["progress"].is_null());
    EXPECT_TRUE(state()["progress"].is_null());
}

// A JSON scene names other files: a change to any of them is a changed scene.
TEST_F(Scene, AChangeToAJsonScenesTextureIsNoticed) {
    // The scene and its image are copied because the test changes the image; the shared examples
    // stay as they are.
    copyFile(kProjections, folder.file("scene/projections.json"));
    copyFile(kExamples + "/projections/grid.png", folder.file("scene/grid.png"));
    start({}, folder.file("scene/projections.json"));
    // An untouched scene must stay unchanged for a while first, or the true awaited further down
    // would prove nothing about the image.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(state()["sceneChanged"], false);
    // Appending changes the file's size and leaves the picture before the added bytes intact, so
    // the scene can still be read. The temporary stream is closed at the end of the statement,
    // which writes the bytes out.
    std::ofstream(folder.file("scene/grid.png"), std::ios::app) << "more";
    json s = until([](const json &t) { return t["sceneChanged"] == true; });
    // "reload" reads the scene again and goes straight on to a run, so the test waits for a panel
    // without sending "run". The new reading is revision 2 and clears the change mark.
    EXPECT_EQ(act("reload").status, 200);
    s = inPanel();
    EXPECT_EQ(s["sceneChanged"], false);
    EXPECT_EQ(s["scene"]["revision"], 2);
}

TEST_F(Scene, ModelsOpenFromTheRootAndNoOtherPlace) {
    tavo::testing::TempDir root, outside;
    copyCrate(root.file("sub"));
    copyCrate(outside.path());
    std::ofstream(root.file("broken.obj")) << "f 1 2 3\n";
    std::ofstream(root.file("notes.txt")) << "not a model\n";
    // The link lies inside the root but leads to a real model outside it, so the name alone looks
    // acceptable and the refusal must come from where the file really is.
    ASSERT_EQ(symlink(outside.file("crate.obj").c_str(), root.file("away.obj").c_str()), 0);
    start({"--root", root.path()}, kLantern);
    json s = state();
    EXPECT_EQ(s["scene"]["root"], std::filesystem::canonical(root.path()).string());

    // Both temporary folders hold a real crate.obj, so the first three names are refused for their
    // place and not for want of a file. "upload/" is the prefix of uploaded models, and none has
    // been uploaded here. An empty name falls under the same rule as a path with "..".
    struct Case {
        std::string name;
        const char *why;
    } refused[] = {
        {"../" + std::filesystem::path(outside.path()).filename().string() + "/crate.obj", "without \"..\""},
        {outside.file("crate.obj"), "without \"..\""},
        {"away.obj", "the file is outside the folder"},
        {"notes.txt", "not a model file"},
        {"missing.obj", "there is no such file"},
        {"upload/crate.obj", "there is no such file"},
        {"", "without \"..\""},
    };
    for (const Case &c : refused) {
        web_testing::Reply r = act("open", c.name);
        EXPECT_EQ(r.status, 422) << c.name;
        EXPECT_NE(error(r).find(c.why), std::string::npos) << c.name << ": " << r.body;
    }
    EXPECT_EQ(state()["scene"]["revision"], 1);

    // A model that does not read keeps the scene there was, and says why.
    EXPECT_EQ(act("open", "broken.obj").status, 200);
    // The 200 for broken.obj says that the request was taken, not that the model was read. The
    // failure shows in the state: the old name is still there and an error has joined the
    // messages.
    s = state();
    EXPECT_EQ(s["scene"]["name"], "lantern.gltf");
    EXPECT_NE(s["messages"].dump().find("error: "), std::string::npos) << s["messages"];

    // Run on the old model so that there is a result for the next open to clear; without it the
    // null check below would pass for nothing.
    s = runWith({{"--layer", "Body/Paper/Color/UVMap: paper.png"}});
    EXPECT_EQ(act("open", "sub/crate.obj").status, 200);
    s = state();
    EXPECT_EQ(s["scene"]["name"], "crate.obj");
    EXPECT_EQ(s["scene"]["file"], std::filesystem::canonical(root.file("sub/crate.obj")).string());
    // One step up from 1: neither the refused names nor the model that did not read counted as a
    // new scene.
    EXPECT_EQ(s["scene"]["revision"], 2);
    EXPECT_TRUE(s["result"].is_null()) << "another model: the result is cleared";
    EXPECT_EQ(s["scene"]["listing"]["objects"][0]["selected"], true);
    s = runWith({{"--layer", kCrateLayer}});
    EXPECT_EQ(s["result"]["status"], 0);
    EXPECT_EQ(s["result"]["object"], "Crate");
}

TEST_F(Scene, RootIsForThePageAndMustBeAFolder) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--root", "/tmp"}, "--root is for --panel web"},
        {{"--panel", "web", "--root", folder.file("none")}, "no such folder"},
        {{"--panel", "web", "--root", kCrate}, "no such folder"},
    };
    for (const Case &c : cases) {
        // These hosts must stop before they serve a page, so they are run to their end as plain
        // processes and not through start(), which expects an address.
        std::vector<std::string> argv = {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testing_support::runProcess(argv, "", 30);
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The data requests hold to the page's rules: its token, its Host, its
// origin; an upload only as application/octet-stream.
TEST_F(Scene, TheScenesRequestsHoldToThePagesRules) {
    start();
    const std::string port = std::to_string(host->port());
    const std::string t = "t=" + host->token();
    // The targets spell out the token themselves, and the loop calls exchange() directly, because
    // request() would add a token to the cases that test its absence. Failures of token, Host or
    // origin give 403, a wrong content type 415, a thing that is not there 404 and a value out of
    // range 422.
    struct Case {
        const char *what;
        std::string method, target, type;
        web_testing::Headers headers;
        int status;
    } cases[] = {
        {"no token", "GET", "/scene/thumbnail?object=0", "", {}, 403},
        {"no token for an upload", "POST", "/scene/upload?name=a.obj", "application/octet-stream", {}, 403},
        {"a foreign Host",
         "GET",
         host->withToken("/scene/mesh"),
         "",
         {{"Host", "evil.example:" + port}},
         403},
        {"a foreign Origin",
         "POST",
         "/scene/upload?" + t + "&name=a.obj",
         "application/octet-stream",
         {{"Origin", "http://evil.example"}},
         403},
        {"an upload as a form", "POST", "/scene/upload?" + t + "&name=a.obj", "text/plain", {}, 415},
        {"an upload as JSON", "POST", "/scene/upload?" + t + "&name=a.obj", "application/json", {}, 415},
        {"an action as bytes", "POST", host->withToken("/action"), "application/octet-stream", {}, 415},
        {"no models without --root", "GET", host->withToken("/scene/models"), "", {}, 404},
        {"an object the scene lacks", "GET", "/scene/thumbnail?" + t + "&object=5", "", {}, 404},
        {"a size out of range", "GET", "/scene/preview?" + t + "&object=0&size=0", "", {}, 422},
    };
    for (const Case &c : cases) {
        web_testing::Reply r =
            web_testing::exchange(host->port(), c.method, c.target, c.headers, "{}", c.type);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
}

// The uploads' private folder, made in TMPDIR, goes with everything in it
// when the host ends, by Quit or by SIGTERM.
TEST_F(Scene, TheUploadFolderIsPrivateAndGoesWhenTheHostEnds) {
    for (const char *way : {"quit", "SIGTERM"}) {
        tavo::testing::TempDir tmp;
        // Each turn has a TMPDIR of its own, so whatever is found in it comes from this host. The
        // second call replaces the first host, which has ended by then.
        start({}, kCrate, {"TMPDIR=" + tmp.path()});
        request("POST", "/scene/upload?name=crate.obj", "v 0 0 0\n", "application/octet-stream");
        // One entry is expected: the uploads' folder. Its name is up to the host, so the test
        // finds it by listing TMPDIR.
        std::vector<std::filesystem::path> made(std::filesystem::directory_iterator(tmp.path()), {});
        ASSERT_EQ(made.size(), 1u) << way;
        struct stat info {};
        ASSERT_EQ(stat(made[0].c_str(), &info), 0);
        // The mask drops the file type and keeps the permission bits: read, write and enter for
        // the owner, nothing for group and others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << way;
        // Files and a filled subfolder that were put there behind the host's back. It has to
        // remove the folder with its contents, not just the files it remembers storing.
        std::ofstream(made[0] / "extra") << "x";
        std::filesystem::create_directory(made[0] / "textures");
        std::ofstream(made[0] / "textures" / "wood.png") << "x";
        if (std::string(way) == "quit") {
            EXPECT_EQ(act("quit").status, 200);
            EXPECT_EQ(host->wait(), 3);
        } else {
            kill(host->pid(), SIGTERM);
            // 128 plus the signal's number, so 143 for SIGTERM, which is 15.
            EXPECT_EQ(host->wait(), 128 + SIGTERM);
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << way;
    }
}

TEST_F(Scene, UploadedFilesAreStoredAndTheirModelOpens) {
    start();
    // The name goes into the URL as it is, so callers pass it percent-encoded:
    // "textures%2Fwood.png" for textures/wood.png.
    auto upload = [&](const std::string &name, const std::string &bytes) {
        return request("POST", "/scene/upload?name=" + name, bytes, "application/octet-stream");
    };
    auto bytesOf = [](const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string crate = kExamples + "/crate/";
    web_testing::Reply model = upload("crate.obj", bytesOf(crate + "crate.obj"));
    EXPECT_EQ(model.status, 200) << model.body;
    // A model answers with the name that "open" takes, upload/ included; other files answer with
    // the name they were stored under. One subfolder is allowed, as textures/wood.png shows.
    EXPECT_EQ(json::parse(model.body), (json{{"model", "upload/crate.obj"}}));
    EXPECT_EQ(json::parse(upload("crate.mtl", bytesOf(crate + "crate.mtl")).body),
              (json{{"stored", "crate.mtl"}}));
    EXPECT_EQ(upload("crate.png", bytesOf(crate + "crate.png")).status, 200);
    EXPECT_EQ(json::parse(upload("textures%2Fwood.png", "x").body), (json{{"stored", "textures/wood.png"}}));

    // Decoded, these are "../out.obj", "/absolute.obj", a name with a backslash, one two folders
    // deep, one with a zero byte and an empty one. The bytes sent with each are a readable vertex
    // line, so the refusal is due to the name.
    struct Case {
        std::string name;
        int status;
    } refused[] = {
        {"..%2Fout.obj", 422},  {"%2Fabsolute.obj", 422}, {"a%5Cb.obj", 422},
        {"a%2Fb%2Fc.obj", 422}, {"nul%00.obj", 422},      {"", 422},
    };
    for (const Case &c : refused) {
        web_testing::Reply r = upload(c.name, "v 0 0 0\n");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_FALSE(error(r).empty()) << c.name;
    }

    // No --root was given to this host: uploaded models open without one.
    EXPECT_EQ(act("open", "upload/crate.obj").status, 200);
    json s = state();
    EXPECT_EQ(s["scene"]["name"], "crate.obj");
    EXPECT_EQ(s["scene"]["revision"], 2);
    s = runWith({{"--layer", kCrateLayer}});
    EXPECT_EQ(s["result"]["status"], 0);
    EXPECT_EQ(s["result"]["layer"], kCrateLayer);
}

TEST_F(Scene, UploadsStopAtTheirCountWith413) {
    start();
    int stored = 0;
    web_testing::Reply last;
    // The loop stops at the first reply other than 200 and keeps it in last. Each file has a new
    // name, so none replaces another: f0.txt to f255.txt are stored, and the 257th request gets
    // the 413. The bound of 300 ends the loop if no limit is met.
    for (int i = 0; i < 300 && (last = request("POST", "/scene/upload?name=f" + std::to_string(i) + ".txt",
                                               "x", "application/octet-stream"))
                                       .status == 200;
         ++i)
        ++stored;
    EXPECT_EQ(stored, 256);
    EXPECT_EQ(last.status, 413) << last.body;
}

// The scene window's pictures and meshes, in the scene phase and while a
// run's panel is open.
TEST_F(Scene, TheScenesDataIsServedBetweenRunsAndWhileThePanelIsOpen) {
    tavo::testing::TempDir root;
    copyCrate(root.file("sub"));
    start({"--root", root.path()});
    // The path of kCrateLayer, percent-encoded: its slashes are %2F, the colon %3A and the space
    // %20.
    const std::string layer = "layer=Crate%2FWood%2FColor%2FUVMap%3A%20crate.png";
    // The same requests are made twice. The first round runs in the scene window and ends by
    // opening a run's panel; the second runs with that panel open.
    for (int phase = 0; phase < 2; ++phase) {
        web_testing::Reply thumbnail = request("GET", "/scene/thumbnail?object=0&size=64&" + layer);
        EXPECT_EQ(thumbnail.status, 200) << thumbnail.body;
        EXPECT_EQ(thumbnail.header("Content-Type"), "image/png");
        // A PNG file starts with one byte outside ASCII, followed by these three letters.
        EXPECT_EQ(thumbnail.body.substr(1, 3), "PNG");
        web_testing::Reply preview = request("GET", "/scene/preview?object=0&" + layer);
        EXPECT_EQ(preview.status, 200) << preview.body;
        EXPECT_EQ(preview.header("Content-Type"), "image/png");
        web_testing::Reply mesh = request("GET", "/scene/mesh?object=0");
        EXPECT_EQ(mesh.status, 200) << mesh.body;
        EXPECT_EQ(mesh.header("Content-Type"), "application/octet-stream");
        ASSERT_GE(mesh.body.size(), 16u);
        EXPECT_EQ(mesh.body.substr(0, 4), std::string("1MLP"));
        web_testing::Reply models = request("GET", "/scene/models");
        EXPECT_EQ(models.status, 200) << models.body;
        EXPECT_EQ(json::parse(models.body)["models"][0]["path"], "sub/crate.obj");
        EXPECT_EQ(request("GET", "/scene/thumbnail?object=0&layer=Nowhere").status, 404);
        if (phase == 0) {
            EXPECT_EQ(act("run").status, 200);
            inPanel();
        }
    }
    EXPECT_EQ(act("cancel").status, 200);
    withResult();
}

// With UDIM tiles on, a page run is the command line's --udim: one image a
// tile, all of them in the run's result, and one panel for them all.
TEST_F(Scene, AUdimRunShowsOnePanelAndSavesEveryTile) {
    // Goes first because it creates the tiles folder, which the streams below do not.
    copyFile(kExamples + "/crate/crate.png", folder.file("tiles/wood.png"));
    std::ofstream(folder.file("tiles/t.mtl")) << "newmtl Wood\nmap_Kd wood.png\n";
    // Two squares side by side. The first has u from 0.1 to 0.9 and lies in tile 1001; the second
    // has u from 1.1 to 1.9 and so lies in the next tile along u, 1002.
    std::ofstream(folder.file("tiles/t.obj"))
        << "mtllib t.mtl\no Board\nusemtl Wood\n"
        << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 3 1 0\nv 2 1 0\n"
        << "vt 0.1 0.1\nvt 0.9 0.1\nvt 0.9 0.9\nvt 0.1 0.9\n"
        << "vt 1.1 0.1\nvt 1.9 0.1\nvt 1.9 0.9\nvt 1.1 0.9\n"
        << "f 1/1 2/2 3/3 4/4\nf 5/5 6/6 7/7 8/8\n";
    start({}, folder.file("tiles/t.obj"));
    EXPECT_EQ(act("--udim", "on").status, 200);
    EXPECT_EQ(act("run").status, 200);
    json s = inPanel();
    EXPECT_EQ(selectedRows(s), std::vector<std::string>{"Board/Wood/Color/UVMap: wood.png"});
    EXPECT_EQ(act("ok").status, 200);
    s = withResult();
    EXPECT_EQ(s["result"]["status"], 0);
    std::vector<std::string> saved;
    for (const json &image : s["result"]["saved"])
        saved.push_back(image["path"]);
    // The tile's number goes before the extension, so template.png becomes one file for each tile,
    // listed in the tiles' order.
    EXPECT_EQ(saved,
              (std::vector<std::string>{folder.file("template.1001.png"), folder.file("template.1002.png")}));
    // Two images were saved, but the tiles belong to one run and the count rises once.
    EXPECT_EQ(s["run"], 1);
}

// Two objects on two images: the surfaces Wood (wood.png) and Metal
// (metal.png) of each, Wood's rows first, in folder/two.
void writeTwoObjects(const tavo::testing::TempDir &folder) {
    copyFile(kExamples + "/crate/crate.png", folder.file("two/wood.png"));
    copyFile(kExamples + "/crate/crate.png", folder.file("two/metal.png"));
    std::ofstream(folder.file("two/t.mtl"))
        << "newmtl Wood\nmap_Kd wood.png\nnewmtl Metal\nmap_Kd metal.png\n";
    // The four parts use separate quarters of the image, with u and v from 0.1 to 0.4 or 0.6 to
    // 0.9: Left's Wood low in both, its Metal high in both, Right's Wood low u and high v, its
    // Metal the reverse. Both image files are copies of one picture, so a composed Wood and a
    // composed Metal differ by these coordinates alone.
    std::ofstream(folder.file("two/t.obj"))
        << "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
        << "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\nvt 0.6 0.6\nvt 0.9 0.6\nvt 0.9 0.9\n"
        << "vt 0.6 0.9\nvt 0.1 0.6\nvt 0.4 0.6\nvt 0.4 0.9\nvt 0.6 0.1\nvt 0.9 0.1\nvt 0.9 0.4\n"
        << "o Left\nusemtl Wood\nf 1/1 2/2 3/3 4/4\nusemtl Metal\nf 1/5 2/6 3/7 4/8\n"
        << "o Right\nusemtl Wood\nf 1/9 2/10 3/11\nusemtl Metal\nf 1/12 2/13 3/14\n";
}

std::string fileBytes(const std::string &path) {
    // A file that cannot be opened gives an empty string, so a comparison means something only
    // where the file is known to have been written.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The command line's run of the layer with --all-objects, its image's bytes.
std::string commandImage(const std::string &scene, const std::string &layer, const std::string &file) {
    auto command = testing_support::runProcess({TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, scene,
                                                "--all-objects", "--layer", layer, "--save-as", file});
    // A failed command is recorded, but the function still returns what the file holds.
    EXPECT_EQ(command.exitStatus, 0) << command.err;
    return fileBytes(file);
}

// The panel opens on the first row that composes; a person who picks
// another gets the objects composed for the row they picked, the command
// line's --layer of that row byte for byte, and the next run opens on it.
TEST_F(Scene, AComposedRunComposesTheRowPickedInThePanel) {
    writeTwoObjects(folder);
    const std::string scene = folder.file("two/t.obj");
    const std::string wood = "Left/Wood/Color/UVMap: wood.png", metal = "Left/Metal/Color/UVMap: metal.png";
    start({}, scene);
    EXPECT_EQ(act("--all-objects", "on").status, 200);
    EXPECT_EQ(act("run").status, 200);
    EXPECT_EQ(selectedRows(inPanel()), std::vector<std::string>{wood});
    EXPECT_EQ(act("--layer", metal).status, 200);
    EXPECT_EQ(act("ok").status, 200);
    json s = withResult();
    EXPECT_EQ(s["result"]["status"], 0) << s["result"].dump();
    EXPECT_EQ(s["result"]["layer"], metal);
    // Read before the next run, which saves to the same template.png.
    const std::string picked = fileBytes(folder.file("template.png"));

    // The next run opens on the row picked, and a row picked back composes
    // for that one.
    EXPECT_EQ(act("run").status, 200);
    EXPECT_EQ(selectedRows(inPanel()), std::vector<std::string>{metal});
    EXPECT_EQ(act("--layer", wood).status, 200);
    EXPECT_EQ(act("ok").status, 200);
    s = withResult();
    EXPECT_EQ(s["result"]["status"], 0) << s["result"].dump();
    const std::string pickedBack = fileBytes(folder.file("template.png"));
    EXPECT_EQ(act("quit").status, 200);
    EXPECT_EQ(host->wait(), 0);

    // The two images go to folder itself, while the scene's own wood.png and metal.png lie in
    // folder/two and are not overwritten.
    const std::string metalImage = commandImage(scene, metal, folder.file("metal.png"));
    const std::string woodImage = commandImage(scene, wood, folder.file("wood.png"));
    // Without this the two checks below could pass even if the run had ignored the row picked.
    ASSERT_NE(metalImage, woodImage) << "the two rows compose other surfaces";
    EXPECT_TRUE(picked == metalImage) << "the run composed for the row picked in the panel";
    EXPECT_TRUE(pickedBack == woodImage);
}

// A row picked in the panel that cannot be composed ends the run with the
// command line's reason, and nothing is saved.
TEST_F(Scene, AComposedRunRefusesARowPickedThatIsNotUvMapped) {
    start({}, kProjections);
    EXPECT_EQ(act("--all-objects", "on").status, 200);
    EXPECT_EQ(act("run").status, 200);
    json s = inPanel();
    std::string planar;
    // Takes the path of the first row that mentions Planar from the open panel, so the test need
    // not spell out the example's object and surface.
    for (const json &row : s["panel"]["tree"])
        if (row["path"].get<std::string>().find("Planar") != std::string::npos && planar.empty())
            planar = row["path"];
    ASSERT_FALSE(planar.empty()) << s["panel"]["tree"].dump().substr(0, 400);
    EXPECT_EQ(act("--layer", planar).status, 200);
    EXPECT_EQ(act("ok").status, 200);
    s = withResult();
    EXPECT_EQ(s["result"]["status"], 1) << s["result"].dump();
    const std::string messages = s["messages"].dump();
    EXPECT_NE(messages.find("--all-objects: the layer"), std::string::npos) << messages;
    // messages is JSON text, in which a quotation mark inside a string is written with a backslash
    // before it. The pattern therefore looks for both characters.
    EXPECT_NE(messages.find("Planar: grid.png\\\" is not UV-mapped"), std::string::npos) << messages;
    EXPECT_FALSE(std::ifstream(folder.file("template.png")).good());
}

// A run of UV tiles draws the tiles of the row picked in the panel, and the
// page tells every tile's warnings, not the last one's alone.
TEST_F(Scene, AUdimRunDrawsTheTilesOfTheRowPickedAndTellsEveryTilesWarnings) {
    copyFile(kExamples + "/crate/crate.png", folder.file("tiles/wood.png"));
    copyFile(kExamples + "/crate/crate.png", folder.file("tiles/metal.png"));
    std::ofstream(folder.file("tiles/t.mtl"))
        << "newmtl Wood\nmap_Kd wood.png\nnewmtl Metal\nmap_Kd metal.png\n";
    // Wood's square lies in tile 1001. Metal has a square with u from 1.1 to 1.9, tile 1002, and a
    // triangle with u from 2.1 to 2.9, tile 1003. The two rows share no tile, so the files saved
    // tell which row was drawn.
    std::ofstream(folder.file("tiles/t.obj"))
        << "mtllib t.mtl\no Board\n"
        << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 3 1 0\nv 2 1 0\n"
        << "vt 0.1 0.1\nvt 0.9 0.1\nvt 0.9 0.9\nvt 0.1 0.9\n"
        << "vt 1.1 0.1\nvt 1.9 0.1\nvt 1.9 0.9\nvt 1.1 0.9\nvt 2.1 0.1\nvt 2.9 0.1\nvt 2.9 0.9\n"
        << "usemtl Wood\nf 1/1 2/2 3/3 4/4\nusemtl Metal\nf 5/5 6/6 7/7 8/8\nf 1/9 2/10 3/11\n";
    start({}, folder.file("tiles/t.obj"));
    EXPECT_EQ(act("--udim", "on").status, 200);
    EXPECT_EQ(act("run").status, 200);
    EXPECT_EQ(selectedRows(inPanel()), std::vector<std::string>{"Board/Wood/Color/UVMap: wood.png"});
    const std::string metal = "Board/Metal/Color/UVMap: metal.png";
    // JPEG under a .png name draws a warning for each file saved, which gives every tile a message
    // of its own to look for.
    for (const auto &[action, argument] : std::vector<std::pair<std::string, std::string>>{
             {"--layer", metal}, {"--format", "JPEG"}, {"--save-as", folder.file("template.png")}})
        EXPECT_EQ(act(action, argument).status, 200) << action;
    EXPECT_EQ(act("ok").status, 200);
    json s = withResult();
    EXPECT_EQ(s["result"]["status"], 0) << s["result"].dump();
    EXPECT_EQ(s["result"]["layer"], metal);
    std::vector<std::string> saved;
    for (const json &image : s["result"]["saved"])
        saved.push_back(image["path"]);
    EXPECT_EQ(saved,
              (std::vector<std::string>{folder.file("template.1002.png"), folder.file("template.1003.png")}));
    // Tile 1001 belongs to Wood, the row the panel opened on; its file would mean that the tiles
    // were fixed before the row was picked.
    EXPECT_FALSE(std::ifstream(folder.file("template.1001.png")).good());
    const std::string messages = s["messages"].dump();
    for (const char *tile :
         {"template.1002.png is written by the saver", "template.1003.png is written by the saver"})
        EXPECT_NE(messages.find(tile), std::string::npos) << tile << " in " << messages;
    EXPECT_EQ(act("quit").status, 200);
    EXPECT_EQ(host->wait(), 0);

    auto command = testing_support::runProcess({TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH,
                                                folder.file("tiles/t.obj"), "--udim", "--layer", metal,
                                                "--format", "JPEG", "--save-as", folder.file("command.png")});
    ASSERT_EQ(command.exitStatus, 0) << command.err;
    for (const char *tile : {".1002.png", ".1003.png"})
        EXPECT_TRUE(fileBytes(folder.file(std::string("template") + tile)) ==
                    fileBytes(folder.file(std::string("command") + tile)))
            << tile;
}

// A run that names a row opens its panel on that row, unfolded and chosen
// as the remembered row is; a row of another object puts that object first,
// and a row that is not a drawable layer of the scene is refused by name.
TEST_F(Scene, ARunNamingARowOpensThePanelOnIt) {
    writeTwoObjects(folder);
    const std::string metal = "Left/Metal/Color/UVMap: metal.png", right = "Right/Wood/Color/UVMap: wood.png";
    start({}, folder.file("two/t.obj"));
    EXPECT_EQ(act("run", metal).status, 200);
    json s = inPanel();
    EXPECT_EQ(selectedRows(s), std::vector<std::string>{metal});
    // As in the test of the remembered row, these are the rows above the one chosen: "Left" and
    // "Left/Metal".
    for (size_t i = 0; i < s["treeState"].size(); ++i)
        if (metal.rfind(s["panel"]["tree"][i]["path"].get<std::string>() + "/", 0) == 0) {
            EXPECT_EQ(s["treeState"][i]["expanded"], true) << s["panel"]["tree"][i]["path"];
        }
    EXPECT_EQ(act("ok").status, 200);
    s = withResult();
    EXPECT_EQ(s["result"]["status"], 0) << s["result"].dump();
    EXPECT_EQ(s["result"]["layer"], metal);

    EXPECT_EQ(act("run", right).status, 200);
    s = inPanel();
    EXPECT_EQ(selectedRows(s), std::vector<std::string>{right});
    EXPECT_EQ(act("cancel").status, 200);
    // Object 1 is Right. Naming its row moved the selection there, and the move stays after the
    // run is cancelled.
    EXPECT_EQ(withResult()["scene"]["listing"]["objects"][1]["selected"], true);

    // No such row, a surface's row, an object's row.
    for (const std::string path : {"Left/Nothing/Color/UVMap: wood.png", "Left/Metal", "Left"}) {
        web_testing::Reply r = act("run", path);
        EXPECT_EQ(r.status, 422) << path;
        EXPECT_EQ(error(r), "run \"" + path + "\": no layer of the scene that can be drawn has that path");
    }
    s = state();
    EXPECT_EQ(s["phase"], "scene");
    // The refused runs were not counted: still the run on Metal and the one on Right.
    EXPECT_EQ(s["run"], 2);

    // No row named: the row chosen last.
    EXPECT_EQ(act("run").status, 200);
    // The row named for the cancelled run counts as chosen, though nothing was drawn from it.
    EXPECT_EQ(selectedRows(inPanel()), std::vector<std::string>{right});
    EXPECT_EQ(act("cancel").status, 200);
    withResult();
}

// The command line's own row is played in the first run's panel over the
// row the run names.
TEST_F(Scene, TheCommandLinesRowGoesBeforeTheRowARunNames) {
    writeTwoObjects(folder);
    const std::string wood = "Left/Wood/Color/UVMap: wood.png", metal = "Left/Metal/Color/UVMap: metal.png";
    start({"--layer", wood}, folder.file("two/t.obj"));
    EXPECT_EQ(act("run", metal).status, 200);
    // The run named Metal, but the command line's --layer is applied in the panel after that and
    // has the last word.
    EXPECT_EQ(selectedRows(inPanel()), std::vector<std::string>{wood});
    EXPECT_EQ(act("cancel").status, 200);
    withResult();
}

} // namespace
