// The page's HTTP server on Boost.Beast: every connection is read and written
// asynchronously on one thread, with Beast's parser bounding the request line
// and headers (in bytes) and the body (after chunked decoding), and the
// stream's deadline bounding how long a request may take to arrive.
#include "toolkit/web_server.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tavo::toolkit::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Gives 32 lower-case hex digits, two for each byte, high half first: 0xa7 becomes "a7".
std::string randomToken() {
    unsigned char bytes[16]; // 128 bits
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from what it has until all 16 are there.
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

// Goes through all bytes even after a difference, so the time taken does not show how many leading
// characters matched. Only strings of unequal length return early.
bool sameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Finds name=value in a list such as a cookie header or a query. For "a=1; b=2" with ';' and name
// "b", the second round starts at 4, skips the blank to 5 and returns "2". A missing name and an
// empty value both give "", and nothing is percent-decoded.
std::string listValue(const std::string &list, char separator, const std::string &name) {
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(separator, at);
        if (end == std::string::npos) end = list.size();
        size_t first = list.find_first_not_of(' ', at);
        // A part that is empty or all blanks has its first non-blank at or past end, or none at
        // all, and is passed over.
        if (first < end && list.compare(first, name.size() + 1, name + "=") == 0)
            return list.substr(first + name.size() + 1, end - first - name.size() - 1);
        at = end + 1;
    }
    return "";
}

// Names are compared exactly, and onHeader stores them in lower case, so ask for "expect", not
// "Expect". Of repeated headers the first counts. The static empty string lets a missing one be
// returned by reference.
const std::string &Request::header(const std::string &name) const {
    static const std::string none;
    for (const auto &[key, value] : headers)
        if (key == name) return value;
    return none;
}

namespace {

// why is put into the JSON as it stands, so it must hold no quotes, backslashes or control
// characters. The reply ends the connection unless the caller clears close, as the timer in
// handle() does.
Reply errorReply(int status, const std::string &why) {
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = "{\"error\":\"" + why + "\"}";
    reply.close = true;
    return reply;
}

std::string lowerCase(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Events queued for a stream whose reader takes none: past this it is closed.
constexpr size_t kMaxQueuedEvents = 256;
// How long, and for how many bytes, a connection that ends after its reply
// still reads what its sender sends.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = size_t{256} * 1024;

class Session;

} // namespace

// What the server's thread works on. Once start() has run, the members are used from handlers of
// the io_context, which a single thread runs, so they need no mutex; other threads hand their work
// over with post or dispatch. It is held by shared_ptr so that a Respond kept by a handler can
// find out whether the server still exists.
struct Server::State : std::enable_shared_from_this<State> {
    Limits limits;
    Handlers handlers;
    // Declared before the io_context: the sessions that its handlers own
    // leave these when it destroys them.
    std::set<Session *> sessions;
    // Open sessions by peer address. The Session constructor and destructor keep the count, and an
    // entry is removed at zero, so the map does not grow with every address ever seen.
    std::map<std::string, int> perAddress;
    // The pointers own nothing; Session::close takes a stream out.
    std::map<uint64_t, Session *> streams;
    // Starts at 1 because a Session with streamId_ 0 is not a stream.
    uint64_t nextStream = 1;
    bool stopping = false;

    net::io_context ioc{1};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    net::steady_timer ticker{ioc};
    std::thread thread;
    // Fulfilled when the thread's run() returns; stop() waits on it with a time limit, which a
    // join cannot have.
    std::promise<void> ended;

    State(const Limits &l, Handlers h) : limits(l), handlers(std::move(h)) {}
    void accept(tcp::acceptor &acceptor);
    void admit(tcp::socket socket);
    void tick();
    void shutdown();
};

namespace {

// One connection. It goes round from readRequest through onHeader, onBody, handle, respond and
// writeReply back to readRequest, unless a reply turns it into an event stream. The server keeps
// only plain pointers to it: the handler of each pending operation holds a shared_ptr, and when
// the last of these has gone the session is destroyed.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Server::State &server, tcp::socket socket, std::string address)
        : server_(server), stream_(std::move(socket)), address_(std::move(address)),
          buffer_(server.limits.maxHeaderBytes + server.limits.maxBodyBytes), replyTimer_(server.ioc) {
        // The connection counts against the limits in admit() until the object is destroyed, not
        // merely until its socket is closed.
        server_.sessions.insert(this);
        ++server_.perAddress[address_];
    }
    ~Session() {
        server_.sessions.erase(this);
        if (--server_.perAddress[address_] <= 0) server_.perAddress.erase(address_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void readRequest();
    void respond(Reply reply);
    void send(std::string text);
    // Ends the connection once what is on its way has gone: a stream's
    // queued events or a reply being written; a connection waiting for a
    // request ends now.
    void end();
    void close();

  private:
    void onHeader(beast::error_code ec);
    void onBody(beast::error_code ec);
    size_t bodyLimitOf(const Request &request) const;
    void readFailed(beast::error_code ec);
    void handle();
    void writeReply(Reply reply);
    void startStream(const Reply &reply);
    void writeNext();
    void watchForClose();
    void closeAfterTheRest();
    void dropTheRest();

    Server::State &server_;
    beast::tcp_stream stream_;
    std::string address_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    std::shared_ptr<bool> answered_; // whether the current request has its reply
    net::steady_timer replyTimer_;
    std::deque<std::string> events_;
    uint64_t streamId_ = 0;
    // Where watchForClose and dropTheRest read to; the bytes are never looked at.
    char discard_[4096] = {};
    size_t dropped_ = 0;
    // reading_ is set from readRequest until the request is whole or refused, and writing_ while a
    // write is pending, so that writes do not overlap. ending_ asks for a close after what is on
    // its way; closed_ is final.
    bool reading_ = false, writing_ = false, ending_ = false, closed_ = false;
};

void Session::readRequest() {
    // A parser serves one message, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
    // The largest limit any request may have, so that the header is read
    // whole; onHeader sets the request's own.
    parser_->body_limit(std::max(server_.limits.maxBodyBytes, server_.limits.maxLargeBodyBytes));
    // Covers header and body together: onHeader sets a new deadline only for a request that may
    // have a large body.
    stream_.expires_after(server_.limits.requestDeadline);
    reading_ = true;
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

// Turns a failed read into a reply where the sender may still be listening. reading_ is cleared
// first, because end() would otherwise take the session for one waiting for a request and close it
// before the reply was out.
void Session::readFailed(beast::error_code ec) {
    reading_ = false;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        writeReply(errorReply(431, "the request line and headers are too large"));
    else if (ec == http::error::body_limit)
        writeReply(errorReply(413, "the request body is too large"));
    else if (ec.category() == http::make_error_code(http::error::bad_version).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message)
        writeReply(errorReply(400, "the request is not HTTP/1.1"));
    else
        close(); // the sender went away, or took longer than the deadline
}

// Decides on the request from its header, before the rest of the body is read: first the number of
// header lines, then the declared length, then the handlers' own check. Each refusal clears
// reading_ and goes straight to writeReply.
void Session::onHeader(beast::error_code ec) {
    if (ec) return readFailed(ec);
    const auto &header = parser_->get();
    request_ = Request{};
    request_.method = std::string(header.method_string());
    const std::string target(header.target());
    // "/a?b=1" gives path "/a" and query "b=1". Without a '?' the position is npos and the whole
    // target becomes the path. Neither part is decoded.
    const size_t question = target.find('?');
    request_.path = target.substr(0, question);
    request_.query = question == std::string::npos ? "" : target.substr(question + 1);
    for (const auto &field : header)
        request_.headers.emplace_back(lowerCase(std::string(field.name_string())),
                                      std::string(field.value()));
    if (request_.headers.size() > server_.limits.maxHeaderFields) {
        reading_ = false;
        return writeReply(errorReply(431, "the request has too many header lines"));
    }
    const size_t limit = bodyLimitOf(request_);
    // Only a declared length can be refused this early. A chunked body declares none and is
    // stopped by the parser's limit set further down.
    if (parser_->content_length() && *parser_->content_length() > limit) {
        reading_ = false;
        return writeReply(errorReply(413, "the request body is too large"));
    }
    if (server_.handlers.check) {
        std::optional<Reply> refusal;
        try {
            refusal = server_.handlers.check(request_);
        } catch (const std::exception &) {
            refusal = errorReply(500, "the request failed");
        }
        if (refusal) {
            reading_ = false;
            // The body may still be unread, and on a connection kept open its bytes would be taken
            // for the next request.
            refusal->close = true;
            return writeReply(std::move(*refusal));
        }
    }
    parser_->body_limit(limit);
    if (limit > server_.limits.maxBodyBytes) stream_.expires_after(server_.limits.largeBodyDeadline);
    // A request without a body is complete with its header, so there is nothing more to read.
    if (parser_->is_done()) return onBody({});
    auto self = shared_from_this();
    auto readBody = [self] {
        http::async_read(self->stream_, self->buffer_, *self->parser_,
                         [self](beast::error_code e, size_t) { self->onBody(e); });
    };
    // A sender with this header waits for leave before it sends the body. It is given only here,
    // after all checks, so a refused sender gets the refusal instead.
    if (lowerCase(request_.header("expect")) != "100-continue") return readBody();
    // Static because async_write keeps only a reference to the bytes, which must outlive this
    // function.
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue), [self, readBody](beast::error_code e, size_t) {
        if (e) return self->close();
        readBody();
    });
}

// Asks the handlers how large this request's body may be. With limits of 1000 and 5000 for large
// bodies, an answer of 3000 stands, while 0, 6000 or an exception all give 1000: too large an
// answer falls back to the ordinary limit and is not cut to the large one.
size_t Session::bodyLimitOf(const Request &request) const {
    const Limits &limits = server_.limits;
    if (!server_.handlers.bodyLimit) return limits.maxBodyBytes;
    size_t chosen = limits.maxBodyBytes;
    try {
        chosen = server_.handlers.bodyLimit(request);
    } catch (const std::exception &) {
    }
    return chosen == 0 || chosen > std::max(limits.maxBodyBytes, limits.maxLargeBodyBytes)
               ? limits.maxBodyBytes
               : chosen;
}

void Session::onBody(beast::error_code ec) {
    if (ec) return readFailed(ec);
    reading_ = false;
    // Only the body is moved out. The parser must stay, as writeReply still asks it whether the
    // connection may be kept and whether the request was read whole.
    request_.body = std::move(parser_->get().body());
    // While the handler works there is nothing to read or write; from here the reply timer in
    // handle() bounds the wait.
    stream_.expires_never();
    handle();
}

// Starts the reply timer and passes the request on with a Respond. Whichever of the two sets the
// shared flag first gives the reply. The flag is made anew for each request, so a late reply to an
// earlier one cannot answer the request that followed it on the same connection.
void Session::handle() {
    auto answered = std::make_shared<bool>(false);
    answered_ = answered;
    replyTimer_.expires_after(server_.limits.replyDeadline);
    // This handler's shared_ptr is what keeps the session alive while it waits for a reply, as the
    // Respond below holds only a weak one.
    replyTimer_.async_wait([self = shared_from_this(), answered](beast::error_code ec) {
        if (ec || *answered) return;
        *answered = true;
        Reply busy = errorReply(503, self->server_.handlers.busyError);
        // This request was read to its end, so the connection can go on to the next one, unlike
        // after the other error replies.
        busy.close = false;
        self->respond(std::move(busy));
    });
    std::weak_ptr<Session> weak = shared_from_this();
    std::weak_ptr<Server::State> server = server_.weak_from_this();
    // May be called from any thread and at any later time: dispatch moves the work to the server's
    // thread, or does it at once when already there. The weak pointers make it do nothing when the
    // session or the server has gone, and a second call is dropped by the flag.
    Respond respond = [weak, server, answered](Reply reply) {
        std::shared_ptr<Server::State> s = server.lock();
        if (!s) return;
        net::dispatch(s->ioc, [weak, answered, reply = std::move(reply)]() mutable {
            std::shared_ptr<Session> session = weak.lock();
            if (!session || *answered) return;
            *answered = true;
            session->respond(std::move(reply));
        });
    };
    try {
        server_.handlers.handle(request_, respond);
    } catch (const std::exception &) {
        // Goes through the same Respond, so it is dropped if the handler had already answered
        // before it threw.
        respond(errorReply(500, "the request failed"));
    }
}

void Session::respond(Reply reply) {
    replyTimer_.cancel();
    if (closed_) return;
    if (reply.stream) return startStream(reply);
    writeReply(std::move(reply));
}

void Session::writeReply(Reply reply) {
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    // set replaces a header of the same name, while insert below adds another line, so a reply can
    // carry several of one name, such as two Set-Cookie lines.
    for (const auto &[name, value] : server_.handlers.headers)
        res->set(name, value);
    for (const auto &[name, value] : reply.headers)
        res->insert(name, value);
    if (!reply.contentType.empty()) res->set(http::field::content_type, reply.contentType);
    res->body() = std::move(reply.body);
    // The connection is kept only if the reply, the server's state and the sender's own header all
    // allow it. A session without a parser has no request to go by and is closed.
    const bool keep = !reply.close && !ending_ && !server_.stopping && parser_ && parser_->get().keep_alive();
    res->keep_alive(keep);
    // Sets the Content-Length from the body, so the body must be in place by now, and a HEAD reply
    // may lose it only afterwards.
    res->prepare_payload();
    if (request_.method == "HEAD") res->body().clear(); // the length stays that of the body
    stream_.expires_after(server_.limits.writeDeadline);
    writing_ = true;
    // The handler holds res because the write refers to it until it completes.
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
        self->writing_ = false;
        if (ec || self->ending_ || self->server_.stopping) return self->close();
        // Only a sender refused before its request was read whole may still
        // be sending.
        if (!keep)
            return self->parser_ && !self->parser_->is_done() ? self->closeAfterTheRest() : self->close();
        self->readRequest();
    });
}

// Turns the connection into an event stream. The head is written by hand without a length, since
// the body goes on until the connection closes. At the stream limit or during shutdown the page
// gets a 503 instead.
void Session::startStream(const Reply &reply) {
    if (static_cast<int>(server_.streams.size()) >= server_.limits.maxStreams || server_.stopping)
        return writeReply(errorReply(503, "too many pages are open"));
    std::string head = "HTTP/1.1 200 OK\r\n";
    auto addHeader = [&head](const std::string &name, const std::string &value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto &[name, value] : server_.handlers.headers)
        addHeader(name, value);
    for (const auto &[name, value] : reply.headers)
        addHeader(name, value);
    head += "Content-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    // From here on the session is a stream: a streamId_ other than 0 is what send(), end() and
    // close() go by.
    streamId_ = server_.nextStream++;
    server_.streams[streamId_] = this;
    // The head and the reply's first events are one queue entry, so whatever is sent later follows
    // them.
    events_.push_back(head.append(reply.body));
    writeNext();
    watchForClose();
    // Told last, when the head is already queued and the id can be found in streams, so the
    // handler can send to the stream at once.
    if (server_.handlers.streamOpened) server_.handlers.streamOpened(streamId_);
}

// A page that goes away closes its end; a stream's reader sends nothing more.
void Session::watchForClose() {
    // Reads from the socket itself, so that the write deadlines set on stream_ do not apply to
    // this read, which may wait as long as the page is open.
    stream_.socket().async_read_some(net::buffer(discard_),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                         if (ec) return self->close();
                                         self->watchForClose();
                                     });
}

// A refused sender may still be sending: closing with its bytes unread
// would reset the connection, and the refusal on its way could be lost. So
// this end is closed for writing first, and what still comes is read and
// dropped, for a short time and up to a few hundred KiB.
void Session::closeAfterTheRest() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for all the reads of dropTheRest, which do not renew it: a sender that trickles
    // bytes is cut off after 500 ms as well.
    stream_.expires_after(kLingerTime);
    dropTheRest();
}

void Session::dropTheRest() {
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                                self->dropped_ += n;
                                if (ec || self->dropped_ > kLingerBytes || self->server_.stopping)
                                    return self->close();
                                self->dropTheRest();
                            });
}

void Session::send(std::string text) {
    if (closed_ || ending_ || streamId_ == 0) return;
    // The entry being written stays in the queue until its write completes, so it counts too: with
    // 256 entries waiting, the next event closes the stream.
    if (events_.size() >= kMaxQueuedEvents) return close();
    events_.push_back(std::move(text));
    writeNext();
}

// Writes one entry at a time, and each completed write starts the next. Calling it during a write
// is harmless, as the completion picks up what was added. An empty queue on a session that is
// ending is the moment to close.
void Session::writeNext() {
    if (writing_ || closed_) return;
    if (events_.empty()) {
        if (ending_) close();
        return;
    }
    writing_ = true;
    stream_.expires_after(server_.limits.writeDeadline);
    // The write refers to the front entry, which therefore stays until the handler removes it;
    // adding to the back of a deque does not move it.
    net::async_write(stream_, net::buffer(events_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         self->writing_ = false;
                         if (!self->events_.empty()) self->events_.pop_front();
                         if (ec) return self->close();
                         self->writeNext();
                     });
}

// A stream drains its queue through writeNext and then closes. A session whose request is with a
// handler, or whose reply is being written, only gets the flag here; the end of that write closes
// it.
void Session::end() {
    ending_ = true;
    if (streamId_ != 0) return writeNext();
    if (reading_) close();
}

// May be called more than once; closed_ is set first, so streamClosed is told of a stream only
// once. Closing the socket makes the pending operations complete with an error, which lets go of
// the last pointers to the session.
void Session::close() {
    if (closed_) return;
    closed_ = true;
    reading_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    replyTimer_.cancel();
    if (streamId_ != 0) {
        server_.streams.erase(streamId_);
        if (server_.handlers.streamClosed) server_.handlers.streamClosed(streamId_);
    }
}

} // namespace

// Keeps one accept pending for each acceptor and starts the next after each connection. The
// reference stays valid because the acceptors are held by pointer and remain in the list after
// shutdown closes them.
void Server::State::accept(tcp::acceptor &acceptor) {
    acceptor.async_accept([this, &acceptor](beast::error_code ec, tcp::socket socket) {
        if (stopping || ec == net::error::operation_aborted) return;
        if (!ec) {
            admit(std::move(socket));
            return accept(acceptor);
        }
        // Out of descriptors, say: try again shortly instead of spinning.
        auto pause = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
        // The handler holds its own timer, which would otherwise be destroyed, and so cancelled,
        // at the end of this function.
        pause->async_wait([this, &acceptor, pause](beast::error_code e) {
            if (!e && !stopping) accept(acceptor);
        });
    });
}

// Makes a session of a new connection or turns it away at a limit. With maxPerAddress at 4, say,
// the fifth connection from one address is refused while the first four still have sessions.
void Server::State::admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string address = peer.address().to_string();
    // Looked up with find, since operator[] would leave an entry for an address that is then
    // refused.
    const auto known = perAddress.find(address);
    const int fromAddress = known == perAddress.end() ? 0 : known->second;
    if (static_cast<int>(sessions.size()) >= limits.maxConnections || fromAddress >= limits.maxPerAddress) {
        // Closed at once, with a reset, so that it holds nothing here.
        socket.set_option(net::socket_base::linger(true, 0), ec);
        socket.close(ec);
        return;
    }
    // readRequest takes a shared_ptr to the session for its pending read, and that alone keeps it
    // once this line is done.
    std::make_shared<Session>(*this, std::move(socket), std::move(address))->readRequest();
}

// Calls the handlers' tick on the server's thread, first one interval after start(). The next
// interval begins when the handler has returned, so ticks do not pile up behind a slow one.
void Server::State::tick() {
    ticker.expires_after(handlers.tickInterval);
    ticker.async_wait([this](beast::error_code ec) {
        if (ec || stopping) return;
        if (handlers.tick) handlers.tick();
        tick();
    });
}

// Ends what keeps the io_context at work: the ticker, the acceptors and the sessions. run()
// returns once their last handlers are done.
void Server::State::shutdown() {
    stopping = true;
    ticker.cancel();
    for (auto &acceptor : acceptors) {
        beast::error_code ignored;
        acceptor->close(ignored);
    }
    // Goes through a copy, so the set may change while sessions are ended.
    for (Session *session : std::vector<Session *>(sessions.begin(), sessions.end()))
        session->end();
}

Server::Server(const Limits &limits, Handlers handlers)
    : state_(std::make_shared<State>(limits, std::move(handlers))) {}

Server::~Server() {
    stop(std::chrono::milliseconds(0));
}

// To be called before start(), which begins accepting on the listeners there are. Port 0 lets the
// system choose, and the port really bound is returned. Each step runs only if those before it
// succeeded, so the first error is the one thrown, and a failed listener is not kept.
int Server::listen(const std::string &address, int port) {
    auto acceptor = std::make_unique<tcp::acceptor>(state_->ioc);
    const tcp::endpoint endpoint(net::ip::make_address(address), static_cast<unsigned short>(port));
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    // Lets a restarted host take its port back at once; unlike SO_REUSEPORT
    // it lets no second server share the port.
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    // Keeps an IPv6 listener off IPv4, so that a separate IPv4 listener can have the same port.
    if (!ec && endpoint.address().is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(state_->limits.backlog, ec);
    const int bound = ec ? 0 : acceptor->local_endpoint(ec).port();
    if (ec) throw std::system_error(ec.value(), std::generic_category(), address);
    state_->acceptors.push_back(std::move(acceptor));
    return bound;
}

// The accepts and the ticker are set up before the thread exists: nothing else uses the state yet,
// and run() would return at once if it found no work.
void Server::start() {
    State &s = *state_;
    for (auto &acceptor : s.acceptors)
        s.accept(*acceptor);
    s.tick();
    s.thread = std::thread([&s] {
        s.ioc.run();
        s.ended.set_value();
    });
}

void Server::sendToStreams(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    net::post(state_->ioc, [s = state_.get(), shared] {
        for (auto &entry : s->streams)
            entry.second->send(*shared);
    });
}

// The stream is looked up on the server's thread, when the work is done; one that has closed
// meanwhile is passed over.
void Server::sendToStream(uint64_t id, std::string text) {
    net::post(state_->ioc, [s = state_.get(), id, text = std::move(text)]() mutable {
        const auto found = s->streams.find(id);
        if (found != s->streams.end()) found->second->send(std::move(text));
    });
}

// Closes at once, and events still queued are lost, unlike Session::end(), which lets them go out.
void Server::closeStream(uint64_t id) {
    net::post(state_->ioc, [s = state_.get(), id] {
        const auto found = s->streams.find(id);
        if (found != s->streams.end()) found->second->close();
    });
}

// Stops in three steps: sessions may finish for the grace time, then all are closed, and if the
// thread is still busy 20 ms later the io_context is stopped outright. It waits for the server's
// thread and so must not be called from a handler.
void Server::stop(std::chrono::milliseconds grace) {
    State &s = *state_;
    // Covers a server that never started and a second call, such as the destructor's after an
    // explicit stop; the promise gives out its future only once.
    if (!s.thread.joinable()) return;
    // Posted rather than called, because the sessions and acceptors belong to the server's thread.
    net::post(s.ioc, [&s] { s.shutdown(); });
    std::future<void> ended = s.ended.get_future();
    if (ended.wait_for(grace) != std::future_status::ready) {
        net::post(s.ioc, [&s] {
            for (Session *session : std::vector<Session *>(s.sessions.begin(), s.sessions.end()))
                session->close();
        });
        // After stop() handlers still pending are not run; they are destroyed with the io_context,
        // and the sessions they hold go with them.
        if (ended.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) s.ioc.stop();
    }
    s.thread.join();
}

} // namespace tavo::toolkit::web
