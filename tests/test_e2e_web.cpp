// tavo-host --panel web at the HTTP level, with cpp-httplib's own client:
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

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/host/run_process.h"
#include "support/temp_dir.h"

extern char **environ;

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kCrate = TEST_EXAMPLES_DIR "/crate/crate.obj";
const std::string kLayer = "Wood/Color/UVMap: crate.png";

// tavo-host --panel web as a child process, running until it quits or the
// object goes.
class WebHost {
  public:
    explicit WebHost(std::vector<std::string> args, const std::string &scene = kCrate) {
        args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, scene, "--panel", "web"});
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&files, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&files, pipeFds[0]);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(pipeFds[1]);
        err_ = pipeFds[0];
        if (failed) throw std::runtime_error("cannot start tavo-host");
        // The address line, or the end of the output when the host fails.
        auto until = std::chrono::steady_clock::now() + 30s;
        while (address_.empty() && readSome(until)) {
            size_t at = stderr_.find("the panel is at ");
            size_t end = at == std::string::npos ? at : stderr_.find('\n', at);
            if (end != std::string::npos) address_ = stderr_.substr(at + 16, end - at - 16);
        }
        if (!address_.empty()) {
            port_ = std::stoi(address_.substr(address_.rfind(':') + 1));
            token_ = address_.substr(address_.find("?t=") + 3);
        }
    }
    ~WebHost() {
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGTERM);
            wait();
        }
        if (err_ >= 0) close(err_);
    }
    WebHost(const WebHost &) = delete;
    WebHost &operator=(const WebHost &) = delete;

    const std::string &address() const { return address_; }
    int port() const { return port_; }
    const std::string &token() const { return token_; }
    std::string withToken(const std::string &path) const { return path + "?t=" + token_; }

    // The exit status, once the host has ended (-1 after 30 s).
    int wait() {
        auto until = std::chrono::steady_clock::now() + 30s;
        while (status_ == kRunning && std::chrono::steady_clock::now() < until) {
            readSome(std::chrono::steady_clock::now() + 100ms);
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        }
        return status_ == kRunning ? -1 : status_;
    }
    const std::string &errors() const { return stderr_; }

  private:
    static constexpr int kRunning = -1000;

    bool readSome(std::chrono::steady_clock::time_point until) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{err_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) return false;
        stderr_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = kRunning;
    std::string stderr_, address_, token_;
    int port_ = 0;
};

struct Answer {
    int status = 0;
    std::string body;
};

Answer get(int port, const std::string &path, const httplib::Headers &headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(35, 0);
    auto res = client.Get(path.c_str(), headers);
    return res ? Answer{res->status, res->body} : Answer{-1, httplib::to_string(res.error())};
}

Answer post(int port, const std::string &path, const json &body, const httplib::Headers &headers = {},
            const char *type = "application/json") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(35, 0);
    auto res = client.Post(path.c_str(), headers, body.dump(), type);
    return res ? Answer{res->status, res->body} : Answer{-1, httplib::to_string(res.error())};
}

class Web : public ::testing::Test {
  protected:
    void start(std::vector<std::string> args = {}, const std::string &scene = kCrate) {
        args.insert(args.begin(), {"--save-as", folder.file("template.png")});
        host = std::make_unique<WebHost>(args, scene);
        ASSERT_FALSE(host->address().empty()) << host->errors();
    }
    json state() {
        Answer a = get(host->port(), host->withToken("/state"));
        EXPECT_EQ(a.status, 200) << a.body;
        return json::parse(a.body);
    }
    // The state once its phase is that, within 5 s.
    json statePhase(const std::string &phase) {
        json s;
        for (int i = 0; i < 100 && (s = state())["phase"] != phase; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(s["phase"], phase);
        return s;
    }
    Answer act(const std::string &action, const std::string &argument = "") {
        json body = {{"action", action}};
        if (!argument.empty()) body["argument"] = argument;
        return post(host->port(), host->withToken("/action"), body);
    }

    tavo::testing::TempDir folder;
    std::unique_ptr<WebHost> host;
};

TEST_F(Web, TheAddressIsLoopbackWithATokenOf128Bits) {
    start();
    EXPECT_EQ(host->address().rfind("http://127.0.0.1:", 0), 0u) << host->address();
    EXPECT_EQ(host->token().size(), 32u);
    EXPECT_EQ(host->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    WebHost other({"--save-as", folder.file("other.png")});
    EXPECT_NE(other.token(), host->token());
}

TEST_F(Web, RequestsWithoutTheTokenOrFromAnotherSiteAreRefused) {
    start();
    const std::string own = "127.0.0.1:" + std::to_string(host->port());
    const std::string badToken(32, '0');
    struct Case {
        const char *what;
        std::string method, path;
        httplib::Headers headers;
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
    httplib::Client v6("::1", host->port());
    auto res = v6.Get(host->withToken("/state").c_str(), {{"Host", "[::1]:" + std::to_string(host->port())}});
    if (res) {
        EXPECT_EQ(res->status, 200);
    }
    // The page's requests carry the token in a cookie; the page holds none.
    EXPECT_EQ(get(host->port(), host->withToken("/")).body.find(host->token()), std::string::npos);
}

TEST_F(Web, TheStateHoldsThePrintPanelDocumentAfterTheCommandLineActions) {
    start({"--layer", kLayer, "--width", "300"});
    auto printed = testing_support::runProcess({TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH, kCrate,
                                                "--save-as", folder.file("template.png"), "--layer", kLayer,
                                                "--width", "300", "--print-panel", "--cancel"});
    ASSERT_EQ(printed.exitStatus, 3) << printed.err;
    json s = state();
    EXPECT_EQ(s["phase"], "panel");
    EXPECT_EQ(s["panel"], json::parse(printed.out));
    EXPECT_EQ(s["panel"]["controls"][4]["value"], 300);
    ASSERT_EQ(s["treeState"].size(), s["panel"]["tree"].size());
    EXPECT_EQ(s["treeState"][3], (json{{"expanded", false}, {"selected", true}}));
}

TEST_F(Web, ActionsArePlayedThroughTheModuleAndRefusedWithTheCommandLinesWords) {
    start();
    EXPECT_EQ(act("--format", "JPEG (.jpg)").status, 200);
    EXPECT_EQ(state()["panel"]["controls"][2]["value"], folder.file("template.jpg"));

    Answer bad = act("--width", "wide");
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(json::parse(bad.body)["error"], "--width \"wide\": not a whole number");
    Answer noRow = act("--layer", "Nowhere");
    EXPECT_EQ(noRow.status, 422);
    EXPECT_NE(json::parse(noRow.body)["error"].get<std::string>().find("no row of the layer tree"),
              std::string::npos);
    // A Save As text longer than the module's field is refused, not cut.
    Answer longName = act("--save-as", std::string(300, 'n') + ".png");
    EXPECT_EQ(longName.status, 422);
    EXPECT_NE(json::parse(longName.body)["error"].get<std::string>().find(
                  "the text is 304 bytes, but the field holds at most 259"),
              std::string::npos)
        << longName.body;
    EXPECT_EQ(state()["panel"]["controls"][2]["value"], folder.file("template.jpg"));
    EXPECT_EQ(act("--help").status, 422);
    EXPECT_EQ(act("jump").status, 400);
    EXPECT_EQ(act("again").status, 409) << "no run again while the panel is open";

    // Folding goes through the module's flags word.
    EXPECT_EQ(act("unfold", "1").status, 200);
    EXPECT_EQ(state()["treeState"][1]["expanded"], true);
    EXPECT_EQ(act("fold", "0").status, 200);
    EXPECT_EQ(state()["treeState"][0]["expanded"], false);
    EXPECT_EQ(act("fold", "99").status, 422);

    EXPECT_EQ(act("--layer", kLayer).status, 200);
    EXPECT_EQ(act("--from-image-map").status, 200);
    json panel = state()["panel"];
    EXPECT_EQ(panel["controls"][4]["value"], 256);
    EXPECT_EQ(panel["controls"][5]["value"], 256);
}

TEST_F(Web, OkSavesAndServesTheImageRunAgainKeepsTheSettingsQuitGivesTheLastStatus) {
    start({"--layer", kLayer, "--width", "40", "--height", "30"});
    EXPECT_EQ(act("ok").status, 200);
    json s;
    for (int i = 0; i < 100 && (s = state())["phase"] != "result"; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(s["phase"], "result");
    EXPECT_EQ(s["result"]["status"], 0);
    ASSERT_EQ(s["result"]["saved"].size(), 1u);
    EXPECT_EQ(s["result"]["saved"][0]["path"], folder.file("template.png"));
    std::ifstream file(folder.file("template.png"), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(s["result"]["saved"][0]["bytes"], bytes.str().size());
    // The page's own requests carry the token in its cookie.
    std::string url = host->withToken(s["result"]["saved"][0]["url"]);
    Answer image = get(host->port(), url);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, bytes.str());
    EXPECT_EQ(act("--width", "10").status, 409) << "no panel is open";

    EXPECT_EQ(act("again").status, 200);
    for (int i = 0; i < 100 && (s = state())["phase"] != "panel"; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(s["phase"], "panel");
    EXPECT_EQ(s["run"], 2);
    EXPECT_EQ(s["panel"]["controls"][4]["value"], 40);
    EXPECT_EQ(s["panel"]["controls"][5]["value"], 30);
    EXPECT_EQ(act("cancel").status, 200);
    for (int i = 0; i < 100 && (s = state())["phase"] != "result"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s["result"]["status"], 3);
    EXPECT_EQ(get(host->port(), url).status, 200) << "the first run's image is still served";
    EXPECT_EQ(act("quit").status, 200);
    EXPECT_EQ(host->wait(), 3);
}

TEST_F(Web, AChangedSceneFileIsOfferedForReloadBeforeTheNextRun) {
    for (const char *name : {"crate.obj", "crate.mtl", "crate.png"}) {
        std::ifstream in(std::string(TEST_EXAMPLES_DIR "/crate/") + name, std::ios::binary);
        std::ofstream(folder.file(name), std::ios::binary) << in.rdbuf();
    }
    start({"--cancel"}, folder.file("crate.obj"));
    EXPECT_EQ(statePhase("result")["sceneChanged"], false);
    std::this_thread::sleep_for(20ms);
    std::ofstream(folder.file("crate.obj"), std::ios::app)
        << "o Lid\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n";
    json s;
    for (int i = 0; i < 60 && !(s = state())["sceneChanged"].get<bool>(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(s["sceneChanged"], true);
    EXPECT_EQ(act("reload").status, 200);
    s = statePhase("panel");
    EXPECT_EQ(s["run"], 2);
    EXPECT_EQ(s["sceneChanged"], false);
    EXPECT_EQ(act("cancel").status, 200);
    statePhase("result");

    // A scene that no longer reads keeps the old one and says why.
    std::ofstream(folder.file("crate.obj"), std::ios::app) << "f 1 2 999\n";
    EXPECT_EQ(act("reload").status, 200);
    for (int i = 0; i < 60 && state()["messages"].dump().find("not reloaded") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    s = state();
    EXPECT_EQ(s["phase"], "result");
    EXPECT_NE(s["messages"].dump().find("the scene was not reloaded"), std::string::npos) << s["messages"];
    EXPECT_EQ(act("again").status, 200);
    EXPECT_EQ(statePhase("panel")["run"], 3);
}

TEST_F(Web, EventStreamsPushEachNewState) {
    start();
    statePhase("panel");
    std::vector<json> events;
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", host->port());
        std::string buffer;
        client.Get(host->withToken("/events").c_str(), [&](const char *data, size_t n) {
            buffer.append(data, n);
            for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
                std::string event = buffer.substr(0, end);
                size_t at = event.find("data: ");
                if (at != std::string::npos) events.push_back(json::parse(event.substr(at + 6)));
            }
            return events.size() < 2;
        });
    });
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
        httplib::Client client("127.0.0.1", host->port());
        client.Get(host->withToken("/events").c_str(), [](const char *, size_t) { return false; });
    }
    EXPECT_EQ(host->wait(), 3) << host->errors();
    EXPECT_FALSE(std::ifstream(folder.file("template.png")).good());
}

TEST_F(Web, APortInUseIsRefusedNotShared) {
    start();
    WebHost second({"--port", std::to_string(host->port()), "--save-as", folder.file("second.png")});
    EXPECT_TRUE(second.address().empty());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errors().find("port " + std::to_string(host->port())), std::string::npos)
        << second.errors();
}

TEST_F(Web, OptionsOfThePageNeedPanelWeb) {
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

// The page's server is a library of its own beside the program: a program
// without it still runs from the command line, and --panel web says what is
// missing instead of serving nothing.
TEST(WebLibrary, AProgramWithoutItsPageLibrarySaysSoAndRunsWithoutIt) {
    tavo::testing::TempDir dir;
    const std::string lone = dir.file("tavo-host");
    std::filesystem::copy_file(TAVO_HOST_PATH, lone);
    std::filesystem::permissions(lone, std::filesystem::perms::owner_all);
    auto web =
        testing_support::runProcess({lone, "--module", PLISK_MODULE_PATH, kCrate, "--panel", "web"}, "", 30);
    EXPECT_EQ(web.exitStatus, 1);
    EXPECT_NE(web.err.find("the browser panel cannot be loaded from " + dir.file("tavo-web.so")),
              std::string::npos)
        << web.err;
    auto cli = testing_support::runProcess(
        {lone, "--module", PLISK_MODULE_PATH, kCrate, "--layer", kLayer, "--save-as", dir.file("t.png")}, "",
        30);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
}

} // namespace
