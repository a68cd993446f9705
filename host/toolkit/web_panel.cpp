// The browser front end: an HTTP server on the loopback interface that
// serves the page, pushes the panel's state to it as server-sent events and
// queues the page's requests for the module's thread, which plays them.
// Built into tavo-web.so, apart from tavo-host (see openWebPanel); what it
// calls of the toolkit is the program's own.
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "toolkit/driver.h"
#include "toolkit/web_assets.h"

namespace tavo::toolkit {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Each open event stream holds a server thread; past this many streams a new
// page is refused, so that requests always find a free thread.
constexpr int kMaxStreams = 8;
constexpr int kThreadsPerServer = kMaxStreams + 6;
// An open stream hears at least this often, so a closed page is noticed.
constexpr auto kPingInterval = std::chrono::seconds(2);
// How long a request waits for the module's thread to play it.
constexpr auto kReplyTimeout = std::chrono::seconds(30);
constexpr size_t kMaxRequestBytes = size_t(64) * 1024;

struct Reply {
    int status = 200;
    std::string error; // "" when the request was done
};

// A request of the page, queued for the module's thread.
struct Request {
    std::string action; // a panel action's option ("--width"), or a page command ("ok", "fold", ...)
    std::string argument;
    std::promise<Reply> reply;
};

std::string randomToken() {
    unsigned char bytes[16]; // 128 bits
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random numbers for the page's token");
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string contentTypeOf(const std::string &path) {
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    return "application/octet-stream";
}

// A JSON document as text; names from model files need not be UTF-8, and
// each byte that is not becomes U+FFFD.
std::string jsonText(const json &document) {
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

void refuse(httplib::Response &res, int status, const std::string &why) {
    res.status = status;
    res.set_content(jsonText(json{{"error", why}}), "application/json");
}

} // namespace

struct PanelServer {
    WebOptions options;
    std::string token;
    std::string address;
    int port = 0;
    std::vector<std::string> hosts; // Host header values that name this server

    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable queueChanged, stateChanged;
    std::deque<std::shared_ptr<Request>> queue;
    std::string stateText = "{}"; // the state document as published
    uint64_t version = 0;
    bool stopping = false;
    int openStreams = 0;
    bool pageSeen = false;
    Clock::time_point lastPage = Clock::now(); // when a page was last known to be open
    std::vector<std::string> servedFiles;      // images the page may fetch, by index

    // The state document; the module's thread alone changes it.
    json state = {{"phase", "starting"},        {"run", 0},          {"panel", nullptr},
                  {"treeState", json::array()}, {"result", nullptr}, {"sceneChanged", false},
                  {"messages", json::array()},  {"status", nullptr}};

    explicit PanelServer(const WebOptions &o);
    ~PanelServer();

    void publish();
    void serve(httplib::Server &server);
    bool checkRequest(const httplib::Request &req, httplib::Response &res);
    void streamEvents(httplib::Response &res);
    void postAction(const httplib::Request &req, httplib::Response &res);
    void sendImage(const httplib::Request &req, httplib::Response &res);

    // The next request, waiting at most until the deadline (then null). When
    // no page has been open for the idle time, returns null with idleFor set
    // to that time in seconds; otherwise idleFor is 0.
    std::shared_ptr<Request> take(Clock::time_point until, int &idleFor);

    // Plays one request of the page on the open panel; open and result say
    // whether and how it closed.
    Reply play(Panel &panel, const Request &request, bool &open, int &result);
    int showPanel(Panel &panel);
    void describe(Panel &panel);
};

PanelServer::PanelServer(const WebOptions &o) : options(o), token(randomToken()) {
    // A page that goes away mid-write must not end the host.
    std::signal(SIGPIPE, SIG_IGN);

    auto makeServer = [this]() {
        auto server = std::make_unique<httplib::Server>();
        // The library's default socket option is SO_REUSEPORT, which would let
        // a second server share the port; SO_REUSEADDR only lets a restarted
        // host take its port back at once.
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server->new_task_queue = [] { return new httplib::ThreadPool(kThreadsPerServer); };
        server->set_keep_alive_timeout(2);
        server->set_keep_alive_max_count(100);
        server->set_read_timeout(5);
        server->set_write_timeout(5);
        server->set_payload_max_length(kMaxRequestBytes);
        serve(*server);
        return server;
    };

    auto v4 = makeServer();
    if (options.port == 0) {
        port = v4->bind_to_any_port("127.0.0.1");
        if (port < 0) throw std::runtime_error("cannot serve the panel on 127.0.0.1: no free port");
    } else {
        if (!v4->bind_to_port("127.0.0.1", options.port))
            throw std::runtime_error("cannot serve the panel on 127.0.0.1 port " +
                                     std::to_string(options.port) +
                                     ": the port is in use or not allowed; choose another with --port, "
                                     "or 0 for a free one");
        port = options.port;
    }
    servers.push_back(std::move(v4));
    // IPv6 loopback on the same port where the machine has it.
    auto v6 = makeServer();
    if (v6->bind_to_port("::1", port)) servers.push_back(std::move(v6));

    std::string p = std::to_string(port);
    hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
    address = "http://127.0.0.1:" + p + "/?t=" + token;
    const SizeModel &model = sizeModel();
    state["metrics"] = {{"charWidth", model.charWidth}, {"labelPadding", model.labelPadding}};
    publish();
    for (auto &server : servers)
        threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
}

PanelServer::~PanelServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (auto &request : queue)
            request->reply.set_value({503, "the host is ending"});
        queue.clear();
    }
    // Open event streams hold server threads, and once stop() is called the
    // server calls no stream again: each sends the last state and ends first.
    stateChanged.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex);
        queueChanged.wait_for(lock, std::chrono::seconds(2), [&] { return openStreams == 0; });
    }
    for (auto &server : servers)
        server->stop();
    for (auto &thread : threads)
        thread.join();
}

void PanelServer::publish() {
    std::string text = jsonText(state);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stateText = std::move(text);
        ++version;
    }
    stateChanged.notify_all();
}

bool PanelServer::checkRequest(const httplib::Request &req, httplib::Response &res) {
    // A page of another site that reaches this port through a name of its
    // own (DNS rebinding) sends that name as Host.
    std::string host = req.get_header_value("Host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
        refuse(res, 403, "the Host header must be the panel's own address");
        return false;
    }
    if (!sameSecret(req.get_param_value("t"), token)) {
        refuse(res, 403, "the request lacks the page's token");
        return false;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        std::string origin = req.get_header_value("Origin");
        if (!origin.empty() &&
            std::find(hosts.begin(), hosts.end(), origin.rfind("http://", 0) == 0 ? origin.substr(7) : "") ==
                hosts.end()) {
            refuse(res, 403, "requests from another origin are refused");
            return false;
        }
        // A page of another site cannot send JSON here without asking first.
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            refuse(res, 415, "requests must be JSON");
            return false;
        }
    }
    return true;
}

void PanelServer::serve(httplib::Server &server) {
    server.set_default_headers(
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"X-Frame-Options", "DENY"},
         {"Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
          "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return checkRequest(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        std::string page = webAsset("index.html");
        for (size_t at = page.find("__TOKEN__"); at != std::string::npos; at = page.find("__TOKEN__", at))
            page.replace(at, 9, token);
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/app.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(webAsset("app.js"), "text/javascript; charset=utf-8");
    });
    server.Get("/app.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(webAsset("app.css"), "text/css; charset=utf-8");
    });
    server.Get("/icon.svg", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(webAsset("icon.svg"), "image/svg+xml");
    });
    server.Get("/state", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> lock(mutex);
        res.set_content(stateText, "application/json");
    });
    server.Get("/events", [this](const httplib::Request &, httplib::Response &res) { streamEvents(res); });
    server.Get(R"(/image/(\d{1,9}))",
               [this](const httplib::Request &req, httplib::Response &res) { sendImage(req, res); });
    server.Post("/action",
                [this](const httplib::Request &req, httplib::Response &res) { postAction(req, res); });
}

void PanelServer::streamEvents(httplib::Response &res) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (openStreams >= kMaxStreams || stopping) {
            refuse(res, 503, "too many pages are open");
            return;
        }
        ++openStreams;
        pageSeen = true;
        lastPage = Clock::now();
    }
    queueChanged.notify_all();
    auto sent = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sent](size_t, httplib::DataSink &sink) {
            std::string chunk;
            {
                std::unique_lock<std::mutex> lock(mutex);
                stateChanged.wait_for(lock, kPingInterval, [&] { return stopping || version != *sent; });
                // The last state goes out before the stream ends.
                if (version != *sent) {
                    *sent = version;
                    chunk = "event: state\ndata: " + stateText + "\n\n";
                } else if (stopping) {
                    lock.unlock();
                    sink.done();
                    return true;
                } else {
                    chunk = ": ping\n\n";
                }
            }
            if (!sink.write(chunk.data(), chunk.size())) return false;
            std::lock_guard<std::mutex> lock(mutex);
            lastPage = Clock::now();
            return true;
        },
        [this](bool) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                --openStreams;
                lastPage = Clock::now();
            }
            queueChanged.notify_all();
        });
}

void PanelServer::postAction(const httplib::Request &req, httplib::Response &res) {
    auto request = std::make_shared<Request>();
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
        refuse(res, 400, "the request must be a JSON object with an \"action\" text");
        return;
    }
    request->action = body["action"].get<std::string>();
    if (body.contains("argument")) {
        const json &argument = body["argument"];
        if (argument.is_string())
            request->argument = argument.get<std::string>();
        else if (argument.is_number_integer())
            request->argument = std::to_string(argument.get<long long>());
        else {
            refuse(res, 400, "\"argument\" must be a text or a whole number");
            return;
        }
    }
    std::future<Reply> reply = request->reply.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            refuse(res, 503, "the host is ending");
            return;
        }
        queue.push_back(request);
    }
    queueChanged.notify_all();
    if (reply.wait_for(kReplyTimeout) != std::future_status::ready) {
        refuse(res, 503, "the host is busy; the request stays queued");
        return;
    }
    Reply r = reply.get();
    res.status = r.status;
    res.set_content(jsonText(r.error.empty() ? json{{"done", true}} : json{{"error", r.error}}),
                    "application/json");
}

void PanelServer::sendImage(const httplib::Request &req, httplib::Response &res) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t index = std::stoul(req.matches[1].str());
        if (index >= servedFiles.size()) {
            refuse(res, 404, "no such image");
            return;
        }
        path = servedFiles[index];
    }
    std::ifstream in(path, std::ios::binary);
    struct stat info {};
    if (!in || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refuse(res, 404, "the image is no longer there");
        return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    res.set_content(bytes.str(), contentTypeOf(path).c_str());
}

std::shared_ptr<Request> PanelServer::take(Clock::time_point until, int &idleFor) {
    idleFor = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        if (!queue.empty()) {
            auto request = queue.front();
            queue.pop_front();
            return request;
        }
        auto now = Clock::now();
        int seconds = pageSeen ? options.idleSeconds : options.firstPageSeconds;
        if (openStreams == 0 && now - lastPage >= std::chrono::seconds(seconds)) {
            idleFor = seconds;
            return nullptr;
        }
        if (now >= until) return nullptr;
        queueChanged.wait_until(lock, std::min(until, now + std::chrono::seconds(1)));
    }
}

void PanelServer::describe(Panel &panel) {
    state["panel"] = panelDocument(panel);
    // The fold state the page draws, row for row with the document's tree.
    json rows = json::array();
    for (const auto &c : panel.controls) {
        if (c->type != ControlType::Tree) continue;
        for (const TreeRow &row : treeRows(*c, false)) {
            int32_t flags = rowState(*c, row.node);
            rows.push_back(
                {{"expanded", (flags & kRowExpanded) != 0}, {"selected", row.node == c->selectedNode}});
        }
        break;
    }
    state["treeState"] = rows;
}

Reply PanelServer::play(Panel &panel, const Request &request, bool &open, int &result) {
    const std::string &name = request.action;
    if (name == "ok" || name == "cancel") {
        result = name == "ok" ? 1 : 0;
        open = false;
        return {};
    }
    if (name == "fold" || name == "unfold") {
        Control *tree = nullptr;
        for (const auto &c : panel.controls)
            if (c->type == ControlType::Tree && !tree) tree = c.get();
        std::vector<TreeRow> rows;
        if (tree) rows = treeRows(*tree, false);
        std::optional<int32_t> index = parseInteger(request.argument);
        if (!index || *index < 0 || static_cast<size_t>(*index) >= rows.size())
            return {422, name + " \"" + request.argument + "\": no row of the layer tree has that index"};
        setRowExpanded(*tree, rows[static_cast<size_t>(*index)], name == "unfold");
        return {};
    }
    if (name.rfind("--", 0) == 0 && options.parseAction) {
        try {
            PanelAction action = options.parseAction(name, request.argument);
            bool cancelled = false;
            std::string problem = playAction(panel, action, printStream(), cancelled);
            if (cancelled) open = false;
            return problem.empty() ? Reply{} : Reply{422, problem};
        } catch (const std::exception &e) {
            return {422, e.what()};
        }
    }
    if (name == "again" || name == "reload" || name == "quit")
        return {409, "the panel is open: press OK or Cancel first"};
    return {400, "unknown action \"" + name + "\""};
}

int PanelServer::showPanel(Panel &panel) {
    state["phase"] = "panel";
    state["result"] = nullptr;
    describe(panel);
    publish();

    int result = 0;
    bool open = true;
    while (open) {
        int idleFor = 0;
        std::shared_ptr<Request> request = take(Clock::now() + std::chrono::hours(1), idleFor);
        if (idleFor) {
            std::string why =
                "the panel was cancelled: no page was open for " + std::to_string(idleFor) + " s";
            std::cerr << "tavo-host: " << why << std::endl;
            state["messages"] = json::array({why});
            break;
        }
        if (!request) continue;
        try {
            Reply reply = play(panel, *request, open, result);
            if (open) describe(panel);
            publish();
            request->reply.set_value(reply);
        } catch (...) {
            request->reply.set_value({500, "the panel failed"});
            throw;
        }
    }
    state["phase"] = "running";
    state["panel"] = nullptr;
    state["treeState"] = json::array();
    publish();
    return result;
}

// The panel as the host sees it, over its server.
class ServedPanel final : public WebPanel {
  public:
    explicit ServedPanel(const WebOptions &options);
    ~ServedPanel() override;
    ServedPanel(const ServedPanel &) = delete;
    ServedPanel &operator=(const ServedPanel &) = delete;

    const std::string &address() const override;
    int port() const override;
    void runStarting(int run) override;
    void runEnded(const RunReport &report) override;
    NextStep waitForNextStep(const std::function<bool()> &sceneChanged) override;
    void addMessage(const std::string &message) override;
    void hostEnded(int status) override;

  private:
    std::unique_ptr<PanelServer> impl_;
};

ServedPanel::ServedPanel(const WebOptions &options) : impl_(std::make_unique<PanelServer>(options)) {
    setPanelFront([impl = impl_.get()](Panel &panel, std::string &) { return impl->showPanel(panel); });
}

ServedPanel::~ServedPanel() {
    setPanelFront(nullptr);
}

const std::string &ServedPanel::address() const {
    return impl_->address;
}

int ServedPanel::port() const {
    return impl_->port;
}

void ServedPanel::runStarting(int run) {
    impl_->state["phase"] = "starting";
    impl_->state["run"] = run;
    impl_->state["result"] = nullptr;
    impl_->state["messages"] = json::array();
    impl_->publish();
}

void ServedPanel::runEnded(const RunReport &report) {
    json saved = json::array();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (const std::string &file : report.saved) {
            struct stat info {};
            long long bytes = stat(file.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
            saved.push_back(
                {{"path", file},
                 {"url", "/image/" + std::to_string(impl_->servedFiles.size()) + "?t=" + impl_->token},
                 {"type", contentTypeOf(file)},
                 {"bytes", bytes}});
            impl_->servedFiles.push_back(file);
        }
    }
    for (const std::string &m : report.messages)
        impl_->state["messages"].push_back(m);
    impl_->state["phase"] = "result";
    impl_->state["result"] = {{"status", report.status}, {"saved", saved}};
    impl_->publish();
}

void ServedPanel::addMessage(const std::string &message) {
    impl_->state["messages"].push_back(message);
    impl_->publish();
}

NextStep ServedPanel::waitForNextStep(const std::function<bool()> &sceneChanged) {
    while (true) {
        bool changed = sceneChanged && sceneChanged();
        if (changed != impl_->state["sceneChanged"].get<bool>()) {
            impl_->state["sceneChanged"] = changed;
            impl_->publish();
        }
        int idleFor = 0;
        std::shared_ptr<Request> request = impl_->take(Clock::now() + std::chrono::seconds(1), idleFor);
        if (idleFor) {
            std::cerr << "tavo-host: no page was open for " << idleFor << " s: quitting" << std::endl;
            return NextStep::Quit;
        }
        if (!request) continue;
        const std::string &name = request->action;
        if (name == "again" || name == "reload" || name == "quit") {
            impl_->state["sceneChanged"] = false;
            request->reply.set_value({});
            if (name == "again") return NextStep::RunAgain;
            if (name == "reload") return NextStep::Reload;
            return NextStep::Quit;
        }
        request->reply.set_value({409, "no panel is open: press Run again first"});
    }
}

void ServedPanel::hostEnded(int status) {
    impl_->state["phase"] = "ended";
    impl_->state["status"] = status;
    impl_->publish();
}

} // namespace tavo::toolkit

// What the host looks up in this library (openWebPanel).
extern "C" __attribute__((visibility("default"))) tavo::toolkit::WebPanel *
tavoOpenWebPanel(const tavo::toolkit::WebOptions &options) {
    return new tavo::toolkit::ServedPanel(options);
}
