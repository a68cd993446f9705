// tavo-host --panel web as a child process, and plain sockets on the
// loopback interface to talk to it, for the tests of the page's server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace web_testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline const std::string kCrate = TEST_EXAMPLES_DIR "/crate/crate.obj";

// What "at once" allows: 100 ms for an answer or an ending, times
// PLISK_TEST_TIME_SCALE (a whole number, default 1), which a build under the
// sanitizers sets, since it runs every step and the leak check at exit
// several times slower.
inline milliseconds promptly() {
    const char *scale = std::getenv("PLISK_TEST_TIME_SCALE");
    const long times = scale ? std::strtol(scale, nullptr, 10) : 1;
    return milliseconds(100 * std::max(1L, times));
}

// tavo-host --panel web as a child process, running until it quits or the
// object goes. env holds "NAME=value" entries added to this environment.
class WebHost {
  public:
    explicit WebHost(std::vector<std::string> args, const std::string &scene = kCrate,
                     const std::vector<std::string> &env = {}) {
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
        std::vector<std::string> envText(env);
        for (char **e = environ; *e; ++e)
            envText.emplace_back(*e); // the first of a name wins
        std::vector<char *> envp;
        for (std::string &e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int failed = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        close(pipeFds[1]);
        err_ = pipeFds[0];
        if (failed) throw std::runtime_error("cannot start tavo-host");
        // The address line, or the end of the output when the host fails.
        auto until = Clock::now() + std::chrono::seconds(30);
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
    pid_t pid() const { return pid_; }
    const std::string &token() const { return token_; }
    std::string withToken(const std::string &path) const { return path + "?t=" + token_; }

    // The exit status, once the host has ended (-1 after 30 s).
    int wait() { return waitWithin(std::chrono::seconds(30)); }
    // The exit status if the host ends within that time, else -1.
    int waitWithin(milliseconds limit) {
        auto until = Clock::now() + limit;
        while (status_ == kRunning) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                // What it wrote and no one has read yet.
                while (readSome(Clock::now() + milliseconds(10))) {
                }
                break;
            }
            if (Clock::now() >= until) break;
            readSome(std::min(until, Clock::now() + milliseconds(1)));
        }
        return status_ == kRunning ? -1 : status_;
    }
    const std::string &errors() const { return stderr_; }

    // The host's resident memory in KiB, from /proc.
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

  private:
    static constexpr int kRunning = -1000;

    bool readSome(Clock::time_point until) {
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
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

// The IPv4 address (dotted) and port as a socket address.
inline sockaddr_in ipv4Address(const char *address, int port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &out.sin_addr);
    return out;
}

// A connection to 127.0.0.1:port from the loopback address source, or to
// [::1]:port when source is "::1"; closed with the object. fd is -1 when the
// connection failed.
class Socket {
  public:
    explicit Socket(int port, const char *source = "127.0.0.1") {
        if (std::string(source) == "::1") {
            fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(static_cast<uint16_t>(port));
            to.sin6_addr = in6addr_loopback;
            if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
                close(fd_);
                fd_ = -1;
            }
            return;
        }
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = ipv4Address(source, 0);
        sockaddr_in to = ipv4Address("127.0.0.1", port);
        if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
                         connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

    int fd() const { return fd_; }
    // Whether all of it was sent (false once the server has closed).
    bool send(const std::string &data) const {
        size_t done = 0;
        while (fd_ >= 0 && done < data.size()) {
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }
    // What arrives until the server closes or the time is up; closed says
    // which.
    std::string receive(milliseconds limit, bool *closed = nullptr) const {
        std::string got;
        auto until = Clock::now() + limit;
        if (closed) *closed = false;
        while (fd_ >= 0) {
            auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) break;
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Whether the server has closed the connection within the time, all it
    // sends before that read and dropped.
    bool closedWithin(milliseconds limit) const {
        bool closed = false;
        receive(limit, &closed);
        return closed;
    }

  private:
    int fd_ = -1;
};

// The status of an HTTP reply's first line, or 0.
inline int statusOf(const std::string &reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return std::stoi(reply.substr(9, 3));
}

// A request's text, with the Host header of the panel's own address.
inline std::string requestText(int port, const std::string &method, const std::string &target,
                               const std::string &headers = "", const std::string &body = "") {
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers;
    if (!body.empty() || method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = -1; // -1 when no reply came
    Headers headers;
    std::string body;

    // The first header of that name, in any case, or "".
    std::string header(const std::string &name) const {
        auto lower = [](std::string t) {
            for (char &c : t)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        for (const auto &[key, value] : headers)
            if (lower(key) == lower(name)) return value;
        return "";
    }
};

// One request on a connection of its own, as a browser would send it (the
// Host header the panel's own address unless headers give one), read to the
// end of its reply.
inline Reply exchange(int port, const std::string &method, const std::string &target,
                      const Headers &headers = {}, const std::string &body = "",
                      const std::string &type = "application/json", const char *source = "127.0.0.1") {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto &[name, value] : headers) {
        text += name + ": " + value + "\r\n";
        host = host || name == "Host";
    }
    if (!host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST")
        text += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n" + body;
    Socket s(port, source);
    Reply reply;
    if (!s.send(text)) return reply;
    const std::string got = s.receive(std::chrono::seconds(35));
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos || got.rfind("HTTP/1.1 ", 0) != 0) return reply;
    reply.status = std::stoi(got.substr(9, 3));
    for (size_t at = got.find("\r\n") + 2; at < end;) {
        const size_t next = got.find("\r\n", at);
        const size_t colon = got.find(':', at);
        if (colon < next)
            reply.headers.emplace_back(got.substr(at, colon - at), got.substr(colon + 2, next - colon - 2));
        at = next + 2;
    }
    reply.body = got.substr(end + 4);
    const std::string length = reply.header("Content-Length");
    if (!length.empty() && method != "HEAD")
        reply.body.resize(std::min(reply.body.size(), std::stoul(length)));
    return reply;
}

struct Timed {
    int status = 0;
    milliseconds took{0};
    std::string reply;
};

// One request on a connection of its own, as a page would send it, timed
// from the connection to the whole reply.
inline Timed timedRequest(int port, const std::string &method, const std::string &target,
                          const std::string &body = "") {
    auto start = Clock::now();
    Socket s(port);
    Timed t;
    if (s.send(requestText(port, method, target, "Connection: close\r\n", body)))
        t.reply = s.receive(std::chrono::seconds(10));
    t.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    t.status = statusOf(t.reply);
    return t;
}

} // namespace web_testing
