// What the page's server and the panel it serves share inside tavo-web.so:
// the server's state (PanelServer), the requests it queues for the module's
// thread and the JSON replies it makes. Private to web_panel.cpp and
// web_served.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/driver.h"
#include "toolkit/web_open.h"
#include "toolkit/web_server.h"

namespace tavo::toolkit {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

struct Outcome {
    int status = 200;
    std::string error; // "" when the request was done
};

// A JSON document as text; names from model files need not be UTF-8, and
// each byte that is not becomes U+FFFD.
std::string jsonText(const json &document);
web::Reply jsonReply(int status, const json &document);
web::Reply refusal(int status, const std::string &why);

// A request of the page, queued for the module's thread: an action, or a
// data request of the scene window.
struct Request {
    std::string action; // a panel action's option ("--width"), or a page command ("ok", "fold", ...)
    std::string argument;
    web::Respond respond;
    std::optional<PageRequest> data;

    void answer(const Outcome &outcome) const;
};

// An open event stream: the last heartbeat sent on it and when its page last
// echoed one (or opened it).
struct Stream {
    uint64_t pinged = 0;
    Clock::time_point answered;
};

// The type of a saved image by its extension.
std::string contentTypeOf(const std::string &path);
// The actions of the scene window other than run, again, reload and quit.
bool isSceneAction(const std::string &name);
// The actions that end the wait in the scene window: run, again, reload, quit.
bool startsARun(const std::string &name);

struct PanelServer {
    WebOptions options;
    std::string token;
    std::string address;
    std::string cookie; // the cookie's name, one per port
    int port = 0;
    std::vector<std::string> hosts; // Host header values that name this server
    std::chrono::milliseconds pingInterval;
    RedirectFile redirect;

    std::unique_ptr<web::Server> server;

    std::mutex mutex;
    std::condition_variable queueChanged;
    std::deque<std::shared_ptr<Request>> queue;
    std::string stateText = "{}"; // the state document as published
    bool stopping = false;
    std::map<uint64_t, Stream> streams;
    bool pageSeen = false;
    Clock::time_point lastPage = Clock::now(); // when a page was last known to be open
    std::vector<std::string> servedFiles;      // images the page may fetch, by index
    json published;                            // the state as last published, with its progress
    json progress;                             // the state's "progress"
    std::string progressStage;                 // its stage, "" for none
    Clock::time_point progressSent;            // when progress alone was last published

    // The module's thread's: the row chosen last on the page, whether the
    // current run's panels get it, whether the run's panel was shown, and
    // when it closed with OK.
    std::optional<std::string> lastRow;
    bool chooseLastRow = false;
    bool shownThisRun = false;
    std::optional<Clock::time_point> closedAt;

    // The state document; the module's thread alone changes it.
    json state = {{"phase", "scene"},           {"run", 0},          {"panel", nullptr},
                  {"treeState", json::array()}, {"result", nullptr}, {"sceneChanged", false},
                  {"messages", json::array()},  {"status", nullptr}, {"scene", nullptr},
                  {"progress", nullptr}};

    explicit PanelServer(const WebOptions &o);
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    void publish();
    web::Handlers handlers();
    void bindPorts();
    std::optional<web::Reply> checkRequest(const web::Request &req) const;
    void handle(web::Request &req, const web::Respond &respond);
    web::Reply page(const web::Request &req);
    web::Reply openStream();
    web::Reply echo(const web::Request &req);
    void streamOpened(uint64_t id);
    void streamClosed(uint64_t id);
    void pingStreams();
    void postAction(const web::Request &req, const web::Respond &respond);
    web::Reply sendImage(const std::string &number, bool download);
    void queueData(web::Request &req, const web::Respond &respond);
    // Answers a data request on the module's thread; false for an action.
    bool answerData(Request &request);
    void setProgress(const char *stage, double fraction);
    // The module's panels of a run after the one shown on the page.
    int closeAgain(Panel &panel);

    // The next request, waiting at most until the deadline (then null). When
    // no page has been open for the idle time, returns null with idleFor set
    // to that time in seconds; otherwise idleFor is 0.
    std::shared_ptr<Request> take(Clock::time_point until, int &idleFor);

    // Plays one request of the page on the open panel; open and result say
    // whether and how it closed.
    Outcome play(Panel &panel, const Request &request, bool &open, int &result);
    int showPanel(Panel &panel);
    void describe(Panel &panel);
};

} // namespace tavo::toolkit
