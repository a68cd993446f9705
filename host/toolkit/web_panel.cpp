// The browser front end's server: an HTTP server on the loopback interface
// that serves the page, pushes the state to it as server-sent events and
// queues the page's requests for the module's thread (web_served.cpp plays
// them). Built into tavo-web.so, apart from tavo-host (see openWebPanel);
// what it calls of the toolkit is the program's own.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "toolkit/web_assets.h"
#include "toolkit/web_panel.h"

namespace tavo::toolkit {

namespace {

// How long the ending host lets the last state reach open pages.
constexpr auto kEndGrace = std::chrono::milliseconds(50);
// Ports tried for --port 0 when another program holds the one on ::1.
constexpr int kPortTries = 8;

// The type of a page asset by its extension, or null for none the page has.
const char *assetTypeOf(const std::string &name) {
    auto ends = [&](const char *ext) {
        const size_t n = std::char_traits<char>::length(ext);
        return name.size() > n && name.compare(name.size() - n, n, ext) == 0;
    };
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return nullptr;
}

// A text as JSON would quote it, so that a NUL shows as \u0000.
std::string jsonQuoted(const std::string &text) {
    return jsonText(json(text));
}

} // namespace

// A JSON document as text; names from model files need not be UTF-8, and
// each byte that is not becomes U+FFFD.
std::string jsonText(const json &document) {
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

web::Reply jsonReply(int status, const json &document) {
    web::Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = jsonText(document);
    return reply;
}

web::Reply refusal(int status, const std::string &why) {
    return jsonReply(status, json{{"error", why}});
}

std::string contentTypeOf(const std::string &path) {
    auto dot = path.rfind('.');
    // For example, "out/Box.TIFF" gives "TIFF", which is lowered to "tiff" and served as
    // image/tiff.
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    return "application/octet-stream";
}

bool isSceneAction(const std::string &name) {
    static const char *const kNames[] = {"select", "--all-objects",    "--all-surfaces",
                                         "--udim", "--add-projection", "open"};
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char *n) { return name == n; });
}

bool startsARun(const std::string &name) {
    return name == "run" || name == "again" || name == "reload" || name == "quit";
}

void Request::answer(const Outcome &outcome) const {
    respond(jsonReply(outcome.status,
                      outcome.error.empty() ? json{{"done", true}} : json{{"error", outcome.error}}));
}

PanelServer::PanelServer(const WebOptions &o)
    : options(o), token(web::randomToken()),
      // A page echoes each heartbeat at once; a few fit in the idle time.
      pingInterval(std::clamp<std::chrono::milliseconds::rep>(o.idleSeconds * 1000LL / 4, 100, 2000)) {
    // A page that goes away mid-write must not end the host.
    std::signal(SIGPIPE, SIG_IGN);
    bindPorts();
    std::string p = std::to_string(port);
    hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
    address = "http://127.0.0.1:" + p + "/?t=" + token;
    cookie = "tavo-host-" + p;
    const SizeModel &model = sizeModel();
    state["metrics"] = {{"charWidth", model.charWidth}, {"labelPadding", model.labelPadding}};
    publish();
    server->start();
}

PanelServer::~PanelServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (auto &request : queue)
            request->answer({503, "the host is ending"});
        queue.clear();
    }
    // Open streams get the last state first, but no page holds the host.
    server->stop(kEndGrace);
    removeRedirectFile(redirect);
}

web::Handlers PanelServer::handlers() {
    web::Handlers h;
    h.check = [this](const web::Request &req) { return checkRequest(req); };
    h.handle = [this](web::Request &req, const web::Respond &respond) { handle(req, respond); };
    h.bodyLimit = [this](const web::Request &req) {
        return req.method == "POST" && req.path == "/scene/upload" ? options.maxUploadBytes : size_t(0);
    };
    h.streamOpened = [this](uint64_t id) { streamOpened(id); };
    h.streamClosed = [this](uint64_t id) { streamClosed(id); };
    h.tick = [this] { pingStreams(); };
    h.tickInterval = pingInterval;
    h.headers = {{"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"},
                 {"X-Frame-Options", "DENY"},
                 {"Content-Security-Policy",
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
                  "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}};
    h.busyError = "the host is busy; the request stays queued";
    return h;
}

// Binds 127.0.0.1 and ::1 on one port. A machine without the IPv6 loopback
// is served on IPv4 alone; another program on either address is an error,
// or, for a free port, a reason to try another.
void PanelServer::bindPorts() {
    auto taken = [](const std::string &where, int p) {
        return std::runtime_error("cannot serve the panel on " + where + " port " + std::to_string(p) +
                                  ": the port is in use or not allowed; choose another with --port, "
                                  "or 0 for a free one");
    };
    for (int attempt = 1;; ++attempt) {
        web::Limits limits;
        limits.maxLargeBodyBytes = options.maxUploadBytes;
        server = std::make_unique<web::Server>(limits, handlers());
        try {
            port = server->listen("127.0.0.1", options.port);
        } catch (const std::system_error &) {
            if (options.port == 0)
                throw std::runtime_error("cannot serve the panel on 127.0.0.1: no free port");
            throw taken("127.0.0.1", options.port);
        }
        try {
            server->listen("::1", port);
            return;
        } catch (const std::system_error &e) {
            const std::error_code code = e.code();
            if (code == std::errc::address_not_available || code == std::errc::address_family_not_supported)
                return;
            if (options.port != 0 || attempt == kPortTries) throw taken("::1", port);
        }
    }
}

// Each state goes to the open streams in the order it became stateText, the
// first event of a stream opened meanwhile: it is queued on the server's
// thread under the lock, and a stream takes its first event, and joins the
// open streams, in one step of that thread.
void PanelServer::publish() {
    std::lock_guard<std::mutex> lock(mutex);
    published = state;
    published["progress"] = progress;
    stateText = jsonText(published);
    server->sendToStreams("event: state\ndata: " + stateText + "\n\n");
}

void PanelServer::setProgress(const char *stage, double fraction) {
    constexpr auto kEvery = std::chrono::milliseconds(100);
    std::lock_guard<std::mutex> lock(mutex);
    const std::string name = stage ? stage : "";
    const auto now = Clock::now();
    if (name == progressStage && (name.empty() || now - progressSent < kEvery)) return;
    progressStage = name;
    progressSent = now;
    progress = name.empty()
                   ? json(nullptr)
                   : json{{"stage", name}, {"fraction", fraction < 0 ? json(nullptr) : json(fraction)}};
    if (published.is_null()) return;
    published["progress"] = progress;
    stateText = jsonText(published);
    server->sendToStreams("event: state\ndata: " + stateText + "\n\n");
}

std::optional<web::Reply> PanelServer::checkRequest(const web::Request &req) const {
    // A page of another site that reaches this port through a name of its
    // own (DNS rebinding) sends that name as Host.
    const std::string &host = req.header("host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
        return refusal(403, "the Host header must be the panel's own address");
    if (!web::sameSecret(web::listValue(req.query, '&', "t"), token) &&
        !web::sameSecret(web::listValue(req.header("cookie"), ';', cookie), token))
        return refusal(403, "the request lacks the page's token");
    if (req.method != "GET" && req.method != "HEAD") {
        const std::string &origin = req.header("origin");
        if (!origin.empty() &&
            std::find(hosts.begin(), hosts.end(), origin.rfind("http://", 0) == 0 ? origin.substr(7) : "") ==
                hosts.end())
            return refusal(403, "requests from another origin are refused");
        // A page of another site can send neither JSON nor a file's bytes
        // here without asking first.
        const std::string &type = req.header("content-type");
        if (req.path == "/scene/upload") {
            if (type.rfind("application/octet-stream", 0) != 0)
                return refusal(415, "uploads must be application/octet-stream");
        } else if (type.rfind("application/json", 0) != 0) {
            return refusal(415, "requests must be JSON");
        }
    }
    return std::nullopt;
}

void PanelServer::handle(web::Request &req, const web::Respond &respond) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    const std::string &path = req.path;
    auto asset = [](const std::string &name, const char *type) {
        web::Reply reply;
        reply.contentType = type;
        reply.body = webAsset(name);
        return reply;
    };
    if (get && path == "/") return respond(page(req));
    if (get && path.size() > 1 && path.find('/', 1) == std::string::npos && path != "/index.html") {
        const std::string name = path.substr(1);
        const char *type = assetTypeOf(name);
        if (type && !webAsset(name).empty()) return respond(asset(name, type));
    }
    if (get && path == "/state") {
        web::Reply reply;
        reply.contentType = "application/json";
        {
            std::lock_guard<std::mutex> lock(mutex);
            reply.body = stateText;
        }
        return respond(std::move(reply));
    }
    if (get && path == "/events") return respond(openStream());
    const std::string image = "/image/";
    if (get && path.rfind(image, 0) == 0 && path.size() > image.size() && path.size() <= image.size() + 9 &&
        path.find_first_not_of("0123456789", image.size()) == std::string::npos)
        return respond(
            sendImage(path.substr(image.size()), web::listValue(req.query, '&', "download") == "1"));
    if ((get && path.rfind("/scene/", 0) == 0) || (req.method == "POST" && path == "/scene/upload"))
        return queueData(req, respond);
    if (req.method == "POST" && path == "/action") return postAction(req, respond);
    if (req.method == "POST" && path == "/alive") return respond(echo(req));
    respond(refusal(404, "nothing is served at " + path));
}

// The page; its first load, with the token in the address, trades it for a
// cookie that only this server's requests carry, and the page then drops
// the token from the address. The redirect file that --open wrote has
// served then.
web::Reply PanelServer::page(const web::Request &req) {
    web::Reply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = webAsset("index.html");
    if (web::sameSecret(web::listValue(req.query, '&', "t"), token)) {
        reply.headers.emplace_back("Set-Cookie",
                                   cookie + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        std::lock_guard<std::mutex> lock(mutex);
        removeRedirectFile(redirect);
    }
    return reply;
}

web::Reply PanelServer::openStream() {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return refusal(503, "the host is ending");
    web::Reply reply;
    reply.stream = true;
    reply.body = "event: state\ndata: " + stateText + "\n\n";
    return reply;
}

void PanelServer::streamOpened(uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        streams[id].answered = Clock::now();
        pageSeen = true;
        lastPage = Clock::now();
    }
    queueChanged.notify_all();
}

void PanelServer::streamClosed(uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (streams.erase(id) == 0) return;
        lastPage = Clock::now();
    }
    queueChanged.notify_all();
}

// Each stream's heartbeat, "ID.N", which its page posts back to /alive; a
// stream whose page has echoed none for the idle time is closed, as a page
// that stopped answering (a stopped browser) is no page.
void PanelServer::pingStreams() {
    std::vector<std::pair<uint64_t, std::string>> pings;
    std::vector<uint64_t> silent;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        for (auto &[id, stream] : streams) {
            if (now - stream.answered >= std::chrono::seconds(options.idleSeconds)) {
                silent.push_back(id);
                continue;
            }
            ++stream.pinged;
            pings.emplace_back(id, "event: ping\ndata:" + std::to_string(id) + "." +
                                       std::to_string(stream.pinged) + "\n\n");
        }
        // Gone from the list before they close, so that their closing does
        // not count as a page seen.
        for (uint64_t id : silent)
            streams.erase(id);
    }
    for (auto &[id, text] : pings)
        server->sendToStream(id, std::move(text));
    for (uint64_t id : silent)
        server->closeStream(id);
}

web::Reply PanelServer::echo(const web::Request &req) {
    json body = json::parse(req.body, nullptr, false);
    const std::string ping = body.is_object() && body.contains("ping") && body["ping"].is_string()
                                 ? body["ping"].get<std::string>()
                                 : "";
    const size_t dot = ping.find('.');
    std::optional<int32_t> id = parseInteger(ping.substr(0, dot == std::string::npos ? 0 : dot));
    std::optional<int32_t> n = parseInteger(dot == std::string::npos ? "" : ping.substr(dot + 1));
    if (!id || !n) return refusal(400, "the request must be a JSON object with the \"ping\" of a stream");
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = streams.find(static_cast<uint64_t>(*id));
        if (found == streams.end() || *n < 1 || static_cast<uint64_t>(*n) > found->second.pinged)
            return refusal(410, "no open stream sent that ping");
        found->second.answered = Clock::now();
        lastPage = found->second.answered;
    }
    return jsonReply(200, json{{"done", true}});
}

void PanelServer::postAction(const web::Request &req, const web::Respond &respond) {
    auto request = std::make_shared<Request>();
    request->respond = respond;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
        return respond(refusal(400, "the request must be a JSON object with an \"action\" text"));
    request->action = body["action"].get<std::string>();
    if (body.contains("argument")) {
        const json &argument = body["argument"];
        if (argument.is_string())
            request->argument = argument.get<std::string>();
        else if (argument.is_number_integer())
            request->argument = std::to_string(argument.get<long long>());
        else
            return respond(refusal(400, "\"argument\" must be a text or a whole number"));
    }
    // No option's text, and no file name, can hold a NUL; the command line
    // cannot even pass one.
    for (const std::string *text : {&request->action, &request->argument})
        if (text->find('\0') != std::string::npos)
            return respond(refusal(422, request->action.substr(0, request->action.find('\0')) + " " +
                                            jsonQuoted(request->argument) +
                                            ": a text may not hold a NUL character (\\u0000)"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return respond(refusal(503, "the host is ending"));
        // The scene window's actions wait for no run: they are refused while
        // one is under way (the panel itself refuses them too).
        const std::string phase = published.value("phase", "");
        if (isSceneAction(request->action) && (phase == "starting" || phase == "running"))
            return respond(refusal(409, "a run is under way: wait for it to end"));
        queue.push_back(request);
    }
    queueChanged.notify_all();
}

void PanelServer::queueData(web::Request &req, const web::Respond &respond) {
    auto request = std::make_shared<Request>();
    request->respond = respond;
    request->data = PageRequest{req.method, req.path, req.query, std::move(req.body)};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return respond(refusal(503, "the host is ending"));
        queue.push_back(request);
    }
    queueChanged.notify_all();
}

bool PanelServer::answerData(Request &request) {
    if (!request.data) return false;
    PageReply answer;
    if (options.sceneRequest) {
        answer = options.sceneRequest(*request.data);
    } else {
        answer.status = 404;
        answer.contentType = "application/json";
        answer.body = jsonText(json{{"error", "nothing is served at " + request.data->path}});
    }
    web::Reply reply;
    reply.status = answer.status;
    reply.contentType = answer.contentType;
    reply.body = std::move(answer.body);
    request.respond(std::move(reply));
    return true;
}

web::Reply PanelServer::sendImage(const std::string &number, bool download) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t index = std::stoul(number);
        if (index >= servedFiles.size()) return refusal(404, "no such image");
        path = servedFiles[index];
    }
    std::ifstream in(path, std::ios::binary);
    struct stat info {};
    if (!in || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refusal(404, "the image is no longer there");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    web::Reply reply;
    reply.contentType = contentTypeOf(path);
    reply.body = bytes.str();
    if (download) {
        // The name as a header may hold it: no quote, backslash or control byte.
        std::string name = path.substr(path.rfind('/') + 1);
        for (char &c : name)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
    }
    return reply;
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
        // A page is open while it echoes its stream's heartbeats, each of
        // which moves lastPage on; the wait ends when the idle time is up.
        auto now = Clock::now();
        int seconds = pageSeen ? options.idleSeconds : options.firstPageSeconds;
        const auto idleAt = lastPage + std::chrono::seconds(seconds);
        if (now >= idleAt) {
            idleFor = seconds;
            return nullptr;
        }
        if (now >= until) return nullptr;
        queueChanged.wait_until(lock, std::min(until, idleAt));
    }
}

} // namespace tavo::toolkit
