// The page's HTTP server: one thread that reads every connection
// asynchronously, so that no sender, however slow, holds anything but its own
// connection, and a bound on everything a request can make it hold, checked
// before the request's sender is known to hold the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavo::toolkit::web {

struct Limits {
    size_t maxHeaderBytes = size_t(16) * 1024; // the request line and every header line together
    size_t maxHeaderFields = 64;
    size_t maxBodyBytes = size_t(64) * 1024; // counted after chunked decoding
    // The most that Handlers::bodyLimit may allow one request; 0 for none
    // beyond maxBodyBytes. Such a request must arrive within
    // largeBodyDeadline instead of requestDeadline.
    size_t maxLargeBodyBytes = 0;
    std::chrono::milliseconds largeBodyDeadline{120000};
    // A request must arrive whole within this time of the connection or of
    // the previous reply; an idle kept-alive connection ends then too.
    std::chrono::milliseconds requestDeadline{5000};
    // A reply, or one event of a stream, must be taken within this time.
    std::chrono::milliseconds writeDeadline{5000};
    // A request that the handler has not answered in this time gets 503.
    std::chrono::milliseconds replyDeadline{30000};
    int maxConnections = 128; // in all, past which a new one is closed at once
    int maxPerAddress = 64;   // from one address
    int maxStreams = 8;       // event streams at once
    int backlog = 1024;       // connections the kernel holds before they are accepted
};

// A request as the handler sees it. Header names are lower case.
struct Request {
    std::string method;
    std::string path;  // the target up to '?'
    std::string query; // after '?', or ""
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that (lower case) name, or "".
    const std::string &header(const std::string &name) const;
};

struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // beside the server's own
    bool close = false;                                       // end the connection after this reply
    bool stream = false;                                      // an event stream whose first events are body
};

// Answers a request once, from any thread. Later calls do nothing.
using Respond = std::function<void(Reply)>;

struct Handlers {
    // Looks at a request's line and headers before its body is read; a reply
    // refuses it and ends the connection. Runs on the server's thread.
    std::function<std::optional<Reply>(const Request &)> check;
    // The body limit of a request, chosen from its line and headers before
    // check runs (a declared length past it is refused with 413 then);
    // none, 0, or more than Limits::maxLargeBodyBytes, is Limits::maxBodyBytes.
    std::function<size_t(const Request &)> bodyLimit;
    // Answers a whole request, now or later; it may take the body. Runs on
    // the server's thread.
    std::function<void(Request &, const Respond &)> handle;
    // An event stream began or ended (by id); on the server's thread.
    std::function<void(uint64_t)> streamOpened, streamClosed;
    // Called on the server's thread every tickInterval while it serves.
    std::function<void()> tick;
    std::chrono::milliseconds tickInterval{1000};
    // Headers of every reply, refusals and streams included.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string busyError; // the error text of a request not answered in time
};

// 32 hexadecimal digits of 128 random bits. Throws std::runtime_error when
// the system gives none.
std::string randomToken();

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const std::string &a, const std::string &b);

// The value of the first "name=value" of a list split at separator (a
// query's '&', a Cookie header's ';'), spaces before each item left out; ""
// when there is none.
std::string listValue(const std::string &list, char separator, const std::string &name);

class Server {
  public:
    Server(const Limits &limits, Handlers handlers);
    ~Server(); // stop(0) if still serving
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens on the loopback address ("127.0.0.1" or "::1") and port (0: a
    // free one); returns the port. Throws std::system_error when it cannot.
    int listen(const std::string &address, int port);
    void start(); // serves on a thread of its own

    // Sends text on every open event stream, or on one; any thread. Each
    // queues the text for the server's thread and returns, so a caller may
    // hold a lock that the handlers take; texts go out in the order of the
    // calls, to the streams open when the server's thread takes them.
    void sendToStreams(std::string text);
    void sendToStream(uint64_t id, std::string text);
    void closeStream(uint64_t id);

    // Stops accepting, lets replies and stream events on their way finish
    // for at most grace, then closes every connection and joins the thread.
    void stop(std::chrono::milliseconds grace);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace tavo::toolkit::web
