// tavo-host --panel web at the HTTP level, as a browser would call it:
// what is refused, the state document, actions played through the module,
// the result, the saved image, the idle timeout and the port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/host/json_schema.h"
#include "support/host/run_process.h"
#include "support/temp_dir.h"
#include "web_host.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using web_testing::kCrate;
using web_testing::WebHost;

// The layer tree row the tests pick by its text. In the crate scene it is row 3 of the tree, and
// its image measures 256 by 256.
const std::string kLayer = "Wood/Color/UVMap: crate.png";

// A reply cut down to what the tests compare. A status of -1 with the body "no reply" stands for
// an exchange that brought no HTTP status, so a dropped connection cannot match an expected code.
struct Answer {
    int status = 0;
    std::string body;
};

Answer get(int port, const std::string &path, const web_testing::Headers &headers = {}) {
    web_testing::Reply res = web_testing::exchange(port, "GET", path, headers);
    return res.status > 0 ? Answer{res.status, res.body} : Answer{-1, "no reply"};
}

// The type is a parameter so that a test can send a JSON body under another content type and see
// it refused for that alone.
Answer post(int port, const std::string &path, const json &body, const web_testing::Headers &headers = {},
            const char *type = "application/json") {
    web_testing::Reply res = web_testing::exchange(port, "POST", path, headers, body.dump(), type);
    return res.status > 0 ? Answer{res.status, res.body} : Answer{-1, "no reply"};
}

class Web : public ::testing::Test {
  protected:
    // The host on the scene, its first run started as the page's Run Plisk
    // starts it (unless run is false) and past its opening.
    void start(std::vector<std::string> args = {}, const std::string &scene = kCrate, bool run = true) {
        // The default Save As path goes in front, so the options of a test follow it on the
        // command line.
        args.insert(args.begin(), {"--save-as", folder.file("template.png")});
        host = std::make_unique<WebHost>(args, scene);
        // The ASSERT_ macros return from the function they stand in, which is why start returns
        // void and leaves the host in a member.
        ASSERT_FALSE(host->address().empty()) << host->errors();
        if (!run) return;
        ASSERT_EQ(act("run").status, 200);
        json s;
        // Waits up to 2 s (100 times 20 ms). Phase "scene" without a result means the run has not
        // begun yet; with a result it is already over, as happens with --cancel. Running out of
        // tries is no failure here, so a test that needs the open panel waits for it with
        // statePhase.
        for (int i = 0; i < 100; ++i) {
            s = state();
            if (s["phase"] != "starting" && (s["phase"] != "scene" || !s["result"].is_null())) break;
            std::this_thread::sleep_for(20ms);
        }
    }
    // The state once a run has ended and the scene window shows its result,
    // within 5 s.
    json resultState() {
        json s;
        // The state is fetched inside the condition, so s holds the last one seen even when the
        // tries run out. The phase alone is not enough: "scene" is also the phase before the first
        // run, when the result is null.
        for (int i = 0; i < 100 && ((s = state())["phase"] != "scene" || s["result"].is_null()); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(s["phase"], "scene");
        EXPECT_FALSE(s["result"].is_null());
        return s;
    }
    // A body that is not JSON, such as "no reply", makes parse throw, which ends the test; the
    // expectation before it has then already printed the body.
    json state() {
        Answer a = get(host->port(), host->withToken("/state"));
        EXPECT_EQ(a.status, 200) << a.body;
        return json::parse(a.body);
    }
    // The state once its phase is that, within 5 s.
    json statePhase(const std::string &phase) {
        json s;
        // The count is tested before the fetch, so after the last try s still holds the state that
        // the expectation below judges.
        for (int i = 0; i < 100 && (s = state())["phase"] != phase; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(s["phase"], phase);
        return s;
    }
    // Plays one action as the page does. The action is either an option of the command line, such
    // as "--width", or a word of the page, such as "run", "ok" or "fold". An empty argument is
    // left out of the body, so a test that needs other bodies calls post itself.
    Answer act(const std::string &action, const std::string &argument = "") {
        json body = {{"action", action}};
        if (!argument.empty()) body["argument"] = argument;
        return post(host->port(), host->withToken("/action"), body);
    }

    // Declared before host, so it is destroyed after it: the host is gone before the folder it
    // saves into.
    tavo::testing::TempDir folder;
    // Null until start, or the test itself, makes a host. A second start in the same test replaces
    // it.
    std::unique_ptr<WebHost> host;
};

TEST_F(Web, TheAddressIsLoopbackWithATokenOf128Bits) {
    start();
    // rfind with position 0 tests for a prefix: it can match at the very start or not at all.
    EXPECT_EQ(host->address().rfind("http://127.0.0.1:", 0), 0u) << host->address();
    // 32 hexadecimal digits of 4 bits each make the 128 bits.
    EXPECT_EQ(host->token().size(), 32u);
    EXPECT_EQ(host->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second host running beside the first must draw a token of its own.
    WebHost other({"--save-as", folder.file("other.png")});
    EXPECT_NE(other.token(), host->token());
}

TEST_F(Web, RequestsWithoutTheTokenOrFromAnotherSiteAreRefused) {
    start();
    const std::string own = "127.0.0.1:" + std::to_string(host->port());
    // It has the right length and alphabet, so its value is the one thing wrong with it.
    const std::string badToken(32, '0');
    // Each refused row has one fault. The Host and Origin rows carry the right token, so their 403
    // can come from the header alone; the two 404 rows carry it too and so get as far as the
    // lookup of the path. No image exists yet, since no "ok" has been played.
    struct Case {
        const char *what;
        std::string method, path;
        web_testing::Headers headers;
        int status;
    } cases[] = {
        {"no token", "GET", "/state", {}, 403},
        {"no token for the page", "GET", "/", {}, 403},
        {"a wrong token", "GET", "/state?t=" + badToken, {}, 403},
        {"a token cut short", "GET", host->withToken("/state").substr(0, 20), {}, 403},
        {"a foreign Host",
         "GET",
         host->withToken("/state"),
         {{"Host", "evil.example:" + std::to_string(host->port())}},
         403},
        {"another port in Host", "GET", host->withToken("/state"), {{"Host", "127.0.0.1:1"}}, 403},
        {"a foreign Origin", "POST", host->withToken("/action"), {{"Origin", "http://evil.example"}}, 403},
        {"an Origin of another port",
         "POST",
         host->withToken("/action"),
         {{"Origin", "http://127.0.0.1:1"}},
         403},
        {"a file beside the assets", "GET", host->withToken("/../CMakeLists.txt"), {}, 404},
        {"an image this run did not save", "GET", host->withToken("/image/0"), {}, 404},
        {"the page", "GET", host->withToken("/"), {}, 200},
        {"the page by the name localhost",
         "GET",
         host->withToken("/app.js"),
         {{"Host", "localhost:" + std::to_string(host->port())}},
         200},
    };
    for (const Case &c : cases) {
        // The POST rows send a valid "ok", so nothing in the body can be the reason for a refusal.
        Answer a = c.method == "GET" ? get(host->port(), c.path, c.headers)
                                     : post(host->port(), c.path, {{"action", "ok"}}, c.headers);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    }
    // A form post of another site cannot send JSON without asking first.
    EXPECT_EQ(post(host->port(), host->withToken("/action"), {{"action", "ok"}}, {}, "text/plain").status,
              415);
    // The panel may still be opening on a slow machine; a refused "ok" that
    // reached it would have closed it, and it would never show.
    EXPECT_EQ(statePhase("panel")["phase"], "panel") << "a refused request reached the panel";

    // The IPv6 loopback serves the same page, where the machine has one.
    web_testing::Reply res =
        web_testing::exchange(host->port(), "GET", host->withToken("/state"),
                              {{"Host", "[::1]:" + std::to_string(host->port())}}, "", "", "::1");
    // On a machine without ::1 there is no reply and no positive status, and the check is passed
    // over.
    if (res.status > 0) {
        EXPECT_EQ(res.status, 200);
    }
    // The page's requests carry the token in a cookie; the page holds none.
    EXPECT_EQ(get(host->port(), host->withToken("/")).body.find(host->token()), std::string::npos);
}

TEST_F(Web, TheStateHoldsThePrintPanelDocumentAfterTheCommandLineActions) {
    start({"--layer", kLayer, "--width", "300"});
    // The same scene and options run from the command line, where --print-panel writes the panel
    // document. The host's state must embed an equal document, so the two are compared whole.
    auto printed = testing_support::runProcess({TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate,
                                                "--save-as", folder.file("template.png"), "--layer", kLayer,
                                                "--width", "300", "--print-panel", "--cancel"});
    // 3 is the status of a cancelled run. The test stops here otherwise, since the output it would
    // parse may be missing.
    ASSERT_EQ(printed.exitStatus, 3) << printed.err;
    json s = state();
    EXPECT_EQ(s["phase"], "panel");
    EXPECT_EQ(s["panel"], testing_support::parseChecked(printed.out, "panel"));
    // Controls are read by position in these tests: 2 is the Save As text, 4 the width and 5 the
    // height.
    EXPECT_EQ(s["panel"]["controls"][4]["value"], 300);
    // treeState runs parallel to the rows of the panel's tree, one entry for each row, and the
    // next check indexes it.
    ASSERT_EQ(s["treeState"].size(), s["panel"]["tree"].size());
    // Row 3 is the one that --layer selected.
    EXPECT_EQ(s["treeState"][3], (json{{"expanded", false}, {"selected", true}}));
}

TEST_F(Web, ActionsArePlayedThroughTheModuleAndRefusedWithTheCommandLinesWords) {
    start();
    EXPECT_EQ(act("--format", "JPEG (.jpg)").status, 200);
    // Choosing a format also changes the ending of the Save As text, here from template.png to
    // template.jpg.
    EXPECT_EQ(state()["panel"]["controls"][2]["value"], folder.file("template.jpg"));

    Answer bad = act("--width", "wide");
    // The statuses tell three refusals apart: 422 for an action whose option or argument is not
    // accepted, 400 for a word that is no action, and 409 for an action that does not fit the
    // current phase.
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(json::parse(bad.body)["error"], "--width \"wide\": not a whole number");
    Answer noRow = act("--layer", "Nowhere");
    EXPECT_EQ(noRow.status, 422);
    EXPECT_NE(json::parse(noRow.body)["error"].get<std::string>().find("no row of the layer tree"),
              std::string::npos);
    // A Save As text longer than the module's field is refused, not cut.
    Answer longName = act("--save-as", std::string(300, 'n') + ".png");
    // 300 letters and the 4 of ".png" make the 304 bytes of the message.
    EXPECT_EQ(longName.status, 422);
    EXPECT_NE(json::parse(longName.body)["error"].get<std::string>().find(
                  "the text is 304 bytes, but the field holds at most 259"),
              std::string::npos)
        << longName.body;
    // The refused actions must leave the panel as it was, so the name from the format change still
    // stands.
    EXPECT_EQ(state()["panel"]["controls"][2]["value"], folder.file("template.jpg"));
    EXPECT_EQ(act("--help").status, 422);
    EXPECT_EQ(act("jump").status, 400);
    EXPECT_EQ(act("again").status, 409) << "no run again while the panel is open";

    // Folding goes through the module's flags word.
    EXPECT_EQ(act("unfold", "1").status, 200);
    // The argument of fold and unfold is the index of a tree row, counted from 0; row 99 below
    // does not exist and is refused.
    EXPECT_EQ(state()["treeState"][1]["expanded"], true);
    EXPECT_EQ(act("fold", "0").status, 200);
    EXPECT_EQ(state()["treeState"][0]["expanded"], false);
    EXPECT_EQ(act("fold", "99").status, 422);

    EXPECT_EQ(act("--layer", kLayer).status, 200);
    EXPECT_EQ(act("--from-image-map").status, 200);
    json panel = state()["panel"];
    // The size now comes from the selected layer's image, so the order matters: the layer is
    // chosen first.
    EXPECT_EQ(panel["controls"][4]["value"], 256);
    EXPECT_EQ(panel["controls"][5]["value"], 256);
}

TEST_F(Web, OkSavesAndServesTheImageRunAgainKeepsTheSettingsQuitGivesTheLastStatus) {
    start({"--layer", kLayer, "--width", "40", "--height", "30"});
    EXPECT_EQ(act("ok").status, 200);
    json s = resultState();
    // resultState reports a wrong phase without stopping the test, so it is asserted again before
    // the result is indexed.
    ASSERT_EQ(s["phase"], "scene");
    EXPECT_EQ(s["result"]["status"], 0);
    ASSERT_EQ(s["result"]["saved"].size(), 1u);
    EXPECT_EQ(s["result"]["saved"][0]["path"], folder.file("template.png"));
    std::ifstream file(folder.file("template.png"), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // The size in the state, the file on disk and the body served below must all agree byte for
    // byte, hence the binary read.
    EXPECT_EQ(s["result"]["saved"][0]["bytes"], bytes.str().size());
    // The page's own requests carry the token in its cookie.
    std::string url = host->withToken(s["result"]["saved"][0]["url"]);
    Answer image = get(host->port(), url);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, bytes.str());
    EXPECT_EQ(act("--width", "10").status, 409) << "no panel is open";

    EXPECT_EQ(act("again").status, 200);
    // The second run needs time to open its panel. Without this wait the checks below could still
    // see the scene of the first run.
    for (int i = 0; i < 100 && (s = state())["phase"] != "panel"; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(s["phase"], "panel");
    // Runs are counted from 1, and the width and height given for the first run carry over to the
    // second.
    EXPECT_EQ(s["run"], 2);
    EXPECT_EQ(s["panel"]["controls"][4]["value"], 40);
    EXPECT_EQ(s["panel"]["controls"][5]["value"], 30);
    EXPECT_EQ(act("cancel").status, 200);
    s = resultState();
    EXPECT_EQ(s["result"]["status"], 3);
    EXPECT_EQ(get(host->port(), url).status, 200) << "the first run's image is still served";
    EXPECT_EQ(act("quit").status, 200);
    // The first run ended with 0 and the second, cancelled, with 3; quitting hands on the status
    // of the last.
    EXPECT_EQ(host->wait(), 3);
}

TEST_F(Web, AChangedSceneFileIsOfferedForReloadBeforeTheNextRun) {
    // The scene is copied because the test appends to it, and the example files must stay as they
    // are.
    for (const char *name : {"crate.obj", "crate.mtl", "crate.png"}) {
        std::ifstream in(std::string(TEST_EXAMPLES_DIR "/crate/") + name, std::ios::binary);
        std::ofstream(folder.file(name), std::ios::binary) << in.rdbuf();
    }
    // With --cancel the first run ends by itself, so the host is back at the scene without a panel
    // to close.
    start({"--cancel"}, folder.file("crate.obj"));
    EXPECT_EQ(resultState()["sceneChanged"], false);
    std::this_thread::sleep_for(20ms);
    // Negative indices in an OBJ face count back from the latest vertex, so -3 -2 -1 are the three
    // vertices just added, however many the crate already has.
    std::ofstream(folder.file("crate.obj"), std::ios::app)
        << "o Lid\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n";
    json s;
    // The host notices the change by itself, so the flag is polled for up to 6 s.
    for (int i = 0; i < 60 && !(s = state())["sceneChanged"].get<bool>(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(s["sceneChanged"], true);
    // Reloading also starts the next run, whose panel stays open this time: --cancel applied to
    // the first run alone.
    EXPECT_EQ(act("reload").status, 200);
    s = statePhase("panel");
    EXPECT_EQ(s["run"], 2);
    EXPECT_EQ(s["sceneChanged"], false);
    EXPECT_EQ(act("cancel").status, 200);
    resultState();

    // A scene that no longer reads keeps the old one and says why.
    std::ofstream(folder.file("crate.obj"), std::ios::app) << "f 1 2 999\n";
    // The request is accepted although the scene cannot be read, as the face names a vertex 999
    // that does not exist. The failure shows up later in the messages, which are polled for.
    EXPECT_EQ(act("reload").status, 200);
    for (int i = 0; i < 60 && state()["messages"].dump().find("not reloaded") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    s = state();
    EXPECT_EQ(s["phase"], "scene");
    EXPECT_NE(s["messages"].dump().find("the scene was not reloaded"), std::string::npos) << s["messages"];
    EXPECT_EQ(act("again").status, 200);
    // The failed reload did not count as a run: the first start was 1, the good reload 2, and this
    // is 3.
    EXPECT_EQ(statePhase("panel")["run"], 3);
}

TEST_F(Web, EventStreamsPushEachNewState) {
    start();
    // The panel must be open before the stream is, or the first event could show an earlier phase.
    statePhase("panel");
    // Filled by the reader thread and read here after join, so it needs no lock.
    std::vector<json> events;
    std::thread reader([&] {
        web_testing::Socket client(host->port());
        client.send(web_testing::requestText(host->port(), "GET", host->withToken("/events")));
        std::string buffer;
        auto until = web_testing::Clock::now() + 10s;
        while (events.size() < 2 && web_testing::Clock::now() < until) {
            buffer += client.receive(50ms);
            // Drops the HTTP header up to and including its blank line. Events end in "\n\n", so
            // they do not match this search in later rounds.
            if (buffer.find("\r\n\r\n") != std::string::npos) buffer.erase(0, buffer.find("\r\n\r\n") + 4);
            // Each complete event ends in a blank line. An unfinished one stays in the buffer
            // until the next receive completes it.
            for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
                std::string event = buffer.substr(0, end);
                // The JSON starts 6 characters on, after "data: ". A block without that text is
                // passed over.
                size_t at = event.find("data: ");
                if (at != std::string::npos) events.push_back(json::parse(event.substr(at + 6)));
            }
        }
    });
    // Gives the stream time to deliver the state before the change; otherwise the first event
    // could already hold the new height, and a second might not come.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(act("--height", "123").status, 200);
    reader.join();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["phase"], "panel");
    EXPECT_EQ(events[1]["panel"]["controls"][5]["value"], 123);
}

TEST_F(Web, APageThatGoesAwayCancelsThePanelAfterTheTimeout) {
    start({"--timeout", "1"});
    {
        // The inner block ends the page's socket before the wait begins, which is how the page
        // goes away.
        web_testing::Socket page(host->port());
        page.send(web_testing::requestText(host->port(), "GET", host->withToken("/events")));
        page.receive(100ms);
    }
    // The timeout counts as a cancel: status 3, and no image is written.
    EXPECT_EQ(host->wait(), 3) << host->errors();
    EXPECT_FALSE(std::ifstream(folder.file("template.png")).good());
}

TEST_F(Web, APortInUseIsRefusedNotShared) {
    start();
    WebHost second({"--port", std::to_string(host->port()), "--save-as", folder.file("second.png")});
    // A host that cannot take its port gives no address and ends with status 1.
    EXPECT_TRUE(second.address().empty());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errors().find("port " + std::to_string(host->port())), std::string::npos)
        << second.errors();
}

TEST_F(Web, OptionsOfThePageNeedPanelWeb) {
    // The first two rows give an option of the page without --panel web, others give options of
    // the command line's panel together with it, and the rest give values that are not accepted.
    // 70000 is a whole number but above 65535, the highest port.
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--port", "8080"}, "--port is for --panel web"},
        {{"--open"}, "--open is for --panel web"},
        {{"--panel", "web", "--again"}, "--again is for the command line's panel"},
        {{"--panel", "tty"}, "--panel \"tty\""},
        {{"--panel", "web", "--all-surfaces"}, "--all-surfaces is for the command line's panel"},
        {{"--panel", "web", "--port", "70000"}, "--port \"70000\": not a whole number from 0 to 65535"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testing_support::runProcess(argv, "", 30);
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Web, TheFirstLoadTradesTheTokenForACookieThatLaterRequestsCarry) {
    start();
    web_testing::Reply first = web_testing::exchange(host->port(), "GET", host->withToken("/"));
    ASSERT_EQ(first.status, 200);
    // Browsers do not keep cookies apart by port, so the port is in the name: two hosts on one
    // machine would otherwise overwrite each other's token.
    const std::string name = "tavo-host-" + std::to_string(host->port());
    EXPECT_EQ(first.header("Set-Cookie"), name + "=" + host->token() + "; HttpOnly; SameSite=Strict; Path=/");
    web_testing::Reply refused = web_testing::exchange(host->port(), "GET", "/");
    EXPECT_EQ(refused.status, 403);
    // A refused request must not be handed the token it lacked.
    EXPECT_EQ(refused.header("Set-Cookie"), "");

    const std::string own = name + "=" + host->token();
    // The rows go to paths without a token, so the cookie alone decides. The shortened one has 31
    // of the 32 digits, which shows that a matching beginning is not enough.
    struct Case {
        const char *what;
        std::string cookie;
        int status;
    } cases[] = {
        {"the cookie", own, 200},
        {"the cookie among others", "a=b; " + own + "; c=d", 200},
        {"a wrong token", name + "=" + std::string(32, '0'), 403},
        {"the token under another port's name", "tavo-host-1=" + host->token(), 403},
        {"the token cut short", own.substr(0, own.size() - 1), 403},
    };
    for (const Case &c : cases) {
        // Both the state and a file of the page are asked for, since each must be guarded.
        EXPECT_EQ(get(host->port(), "/state", {{"Cookie", c.cookie}}).status, c.status) << c.what;
        EXPECT_EQ(get(host->port(), "/app.js", {{"Cookie", c.cookie}}).status, c.status) << c.what;
    }
    // The cookie also has to be enough for an action, not just for reading.
    EXPECT_EQ(
        post(host->port(), "/action", {{"action", "--width"}, {"argument", "77"}}, {{"Cookie", own}}).status,
        200);
    EXPECT_EQ(state()["panel"]["controls"][4]["value"], 77);
}

// --open starts the browser on a file that sends it on to the address: the
// token is on no command line that another user could read in ps.
TEST_F(Web, OpenStartsTheBrowserOnAFileOfMode0600AndNotOnTheAddress) {
    tavo::testing::TempDir bin, runtime, shared;
    // The two modes are the point of the test: 0700 keeps others out of the first folder, 0755
    // lets them into the second.
    chmod(runtime.path().c_str(), 0700);
    chmod(shared.path().c_str(), 0755);
    const std::string log = bin.file("log");
    // Stands in for the real xdg-open. It logs its arguments, the mode of the file it was given
    // and the file's text, in that order. The log is written under another name and then renamed,
    // so the loop below finds either no log or a whole one.
    std::ofstream(bin.file("xdg-open")) << "#!/bin/sh\nf=\"${1#file://}\"\n"
                                        << "{ printf '%s\\n' \"$*\"; stat -c %a \"$f\"; cat \"$f\"; } > "
                                        << log << ".tmp && mv " << log << ".tmp " << log << "\n";
    chmod(bin.file("xdg-open").c_str(), 0755);
    // A runtime folder that others may enter is passed over for a private one.
    for (const std::string &place : {runtime.path(), shared.path()}) {
        // Otherwise the second round would read the log of the first.
        std::filesystem::remove(log);
        host = std::make_unique<WebHost>(
            std::vector<std::string>{"--open", "--cancel", "--save-as", place + "/t.png"}, kCrate,
            std::vector<std::string>{"PATH=" + bin.path() + ":/usr/bin:/bin", "XDG_RUNTIME_DIR=" + place,
                                     "TMPDIR=" + shared.path()});
        ASSERT_FALSE(host->address().empty()) << host->errors();
        std::string seen;
        // Waits up to 5 s for the log; a file that does not exist yet reads as empty.
        for (int i = 0; i < 200 && seen.empty(); ++i) {
            std::this_thread::sleep_for(25ms);
            std::ifstream in(log);
            seen.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::istringstream lines(seen);
        std::string argument, mode;
        std::getline(lines, argument);
        std::getline(lines, mode);
        const std::string file = "/tavo-host-" + std::to_string(host->pid()) + "-open.html";
        // In the private runtime folder the whole path is known from the process id. In the second
        // round the file lies under TMPDIR, and just the beginning of its path is checked.
        if (place == runtime.path())
            EXPECT_EQ(argument, "file://" + runtime.path() + file);
        else
            EXPECT_EQ(argument.rfind("file://" + shared.path() + "/tavo-host-", 0), 0u) << argument;
        EXPECT_EQ(argument.find(host->token()), std::string::npos) << argument;
        EXPECT_EQ(mode, "600");
        // The address with its token is inside the file, where mode 600 keeps it from other users.
        EXPECT_NE(seen.find("url=" + host->address() + "\""), std::string::npos) << seen;
        const std::string path = argument.substr(7);
        // The first load of the page trades the token for a cookie, and the
        // file has served.
        EXPECT_EQ(get(host->port(), host->withToken("/")).status, 200);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(act("quit").status, 200);
        // The test itself sends no "run", and quitting still gives the status of a cancel.
        EXPECT_EQ(host->wait(), 3);
        // TMPDIR is this same folder in the second round, so the private folder made there has to
        // be gone as well.
        EXPECT_TRUE(std::filesystem::is_empty(place)) << place;
    }
}

// The page's texts go to the module as they are; a NUL in one would cut it
// there (a Save As of "a" for "a\0b.png"), and the command line cannot pass one.
TEST_F(Web, ANulInAnyTextThePageSendsIsRefusedWithAMessage) {
    start();
    // The strings are built with their length because a plain literal would end at the NUL:
    // "a\0b.png" is 7 characters. The literal for the width is split since "\012" would be read as
    // a single octal escape; its 4 characters are 5, NUL, 1 and 2.
    struct Case {
        std::string action, argument;
    } cases[] = {
        {"--save-as", std::string("a\0b.png", 7)},
        {"--width", std::string("5\0"
                                "12",
                                4)},
        {std::string("--format\0x", 10), "PNG (.png)"},
    };
    for (const Case &c : cases) {
        Answer a =
            post(host->port(), host->withToken("/action"), {{"action", c.action}, {"argument", c.argument}});
        EXPECT_EQ(a.status, 422) << a.body;
        EXPECT_NE(a.body.find("a text may not hold a NUL character"), std::string::npos) << a.body;
    }
    // The refusals come before the panel is played, which may not be shown yet.
    json panel = statePhase("panel")["panel"];
    EXPECT_EQ(panel["controls"][2]["value"], folder.file("template.png"));
    // The width is still the 512 it opened with; a text cut at its NUL would have set 5.
    EXPECT_EQ(panel["controls"][4]["value"], 512);
}

TEST_F(Web, AnotherProgramOnTheIPv6LoopbackPortIsReportedAsOnIPv4) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 at{};
    // The port is left at 0, so the system picks a free one at bind, and getsockname then reads it
    // back into at.
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
        // The skip leaves the test at once, so the socket is closed first.
        if (fd >= 0) close(fd);
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    const std::string port = std::to_string(ntohs(at.sin6_port));
    WebHost second({"--port", port, "--save-as", folder.file("second.png")});
    // Held open until the second host has been constructed, so the port is taken while that host
    // starts.
    close(fd);
    EXPECT_TRUE(second.address().empty());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errors().find("cannot serve the panel on ::1 port " + port), std::string::npos)
        << second.errors();
}

// An open event stream, read on a socket of its own; head holds the reply's
// header and its first state event.
struct Stream {
    // Opens the stream and reads until the first event is complete or 2 s have passed. The head
    // may then be incomplete, so callers check its status.
    explicit Stream(const WebHost &host) : socket(host.port()) {
        socket.send(web_testing::requestText(host.port(), "GET", host.withToken("/events")));
        auto until = web_testing::Clock::now() + 2s;
        // While the header is incomplete, find gives npos and adding 4 wraps to 3. That does no
        // harm, as header lines end in "\r\n" and hold no "\n\n".
        while (head.find("\n\n", head.find("\r\n\r\n") + 4) == std::string::npos &&
               web_testing::Clock::now() < until)
            head += socket.receive(20ms);
    }
    web_testing::Socket socket;
    std::string head;
};

TEST_F(Web, QuitAndSigtermEndTheHostAtOnceWithPagesOpen) {
    for (const char *way : {"quit", "SIGTERM"}) {
        // Each way needs a host of its own, since the one before has ended.
        start({"--cancel"});
        // The run is over, so the status on quitting is already settled as 3.
        resultState();
        std::vector<std::unique_ptr<Stream>> pages;
        for (int i = 0; i < 3; ++i) {
            pages.push_back(std::make_unique<Stream>(*host));
            ASSERT_EQ(web_testing::statusOf(pages.back()->head), 200) << pages.back()->head;
        }
        auto asked = web_testing::Clock::now();
        if (std::string(way) == "quit")
            EXPECT_EQ(act("quit").status, 200);
        else
            kill(host->pid(), SIGTERM);
        const int status = host->waitWithin(1000ms);
        const auto took = web_testing::Clock::now() - asked;
        // A host ended by the signal reports 128 plus its number, by the shell's convention;
        // SIGTERM is 15, which gives 143.
        EXPECT_EQ(status, std::string(way) == "quit" ? 3 : 128 + SIGTERM) << way;
        EXPECT_LT(took, web_testing::promptly()) << way;
        for (auto &page : pages) {
            bool closed = false;
            // Each page must find its stream closed. After a quit, what is still unread on it has
            // to include the state that tells the page the host has ended.
            std::string last = page->socket.receive(100ms, &closed);
            EXPECT_TRUE(closed) << way;
            if (std::string(way) == "quit") {
                EXPECT_NE(last.find("\"phase\":\"ended\""), std::string::npos) << last;
            }
        }
    }
}

// A page counts as open only while it echoes its stream's heartbeats: a
// stopped browser, whose stream still takes what is written to it, is no page.
TEST_F(Web, AStreamWhosePageStopsEchoingItsHeartbeatsIsNoPage) {
    start({"--timeout", "1"});
    Stream page(*host);
    ASSERT_EQ(web_testing::statusOf(page.head), 200);
    // Echoed for three times the timeout, the page holds the panel open.
    std::string heard = page.head;
    auto until = web_testing::Clock::now() + 3s;
    while (web_testing::Clock::now() < until) {
        heard += page.socket.receive(50ms);
        // The text searched for is 17 characters long, 12 for "event: ping" with its line break
        // and 5 for "data:", so the value to echo starts at 17.
        for (size_t at; (at = heard.find("event: ping\ndata:")) != std::string::npos;) {
            size_t end = heard.find('\n', at + 17);
            // The value has not arrived in full; the text stays in heard until the next receive.
            if (end == std::string::npos) break;
            const std::string ping = heard.substr(at + 17, end - at - 17);
            // Removes the heartbeat along with all before it, so the next search cannot find it
            // again.
            heard.erase(0, end);
            auto echo = web_testing::timedRequest(host->port(), "POST", host->withToken("/alive"),
                                                  json{{"ping", ping}}.dump());
            EXPECT_EQ(echo.status, 200) << echo.reply;
        }
    }
    EXPECT_EQ(state()["phase"], "panel");
    // Not echoed, it is cancelled after the timeout, and the host quits.
    auto stopped = web_testing::Clock::now();
    EXPECT_EQ(host->waitWithin(3000ms), 3) << host->errors();
    const auto took = web_testing::Clock::now() - stopped;
    // The lower bound is under the timeout of 1 s because the last echo was sent some time before
    // stopped was taken, and the host counts from no later than that.
    EXPECT_GT(took, 500ms);
    EXPECT_LT(took, 1000ms + 500ms);
    EXPECT_TRUE(page.socket.closedWithin(100ms));
}

// The page's server is a library of its own beside the program: a program
// without it still runs from the command line, and --panel web says what is
// missing instead of serving nothing.
TEST(WebLibrary, AProgramWithoutItsPageLibrarySaysSoAndRunsWithoutIt) {
    tavo::testing::TempDir dir;
    // The copy stands alone in a new folder, so there is no library beside it to load.
    const std::string lone = dir.file("tavo-host");
    std::filesystem::copy_file(TAVO_HOST_PATH, lone);
    std::filesystem::permissions(lone, std::filesystem::perms::owner_all);
    auto web =
        testing_support::runProcess({lone, "--module", PLISK_MODULE_PATH, kCrate, "--panel", "web"}, "", 30);
    // A missing library has a status of its own, apart from the 1 given for wrong options.
    EXPECT_EQ(web.exitStatus, 7);
    EXPECT_NE(web.err.find("the browser panel cannot be loaded from " + dir.file("tavo-web.so")),
              std::string::npos)
        << web.err;
    // The same copy without --panel web must save its image as usual, which shows that the library
    // is needed for the page alone.
    auto cli = testing_support::runProcess(
        {lone, "--module", PLISK_MODULE_PATH, kCrate, "--layer", kLayer, "--save-as", dir.file("t.png")}, "",
        30);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
}

} // namespace
