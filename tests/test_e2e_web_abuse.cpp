// The page's server under load and abuse from anyone who can open
// connections on the loopback interface: floods of header lines, slow
// senders, bursts of connections, chunked bodies past the limit and more
// event streams than it serves. Each case asserts the server's bound, that a
// page's own request is answered within 100 ms meanwhile, and that Quit
// still ends the host within 100 ms. Counts and times are bounded, so that
// the whole file runs in a few seconds.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "web_host.h"

namespace {

using namespace std::chrono_literals;
using web_testing::Clock;
using web_testing::Socket;
using web_testing::statusOf;
using web_testing::timedRequest;
using web_testing::WebHost;

// The server's bounds, as its tests see them.
constexpr size_t kHeaderBytes = 16 * 1024;
constexpr int kPerAddress = 64;
constexpr int kInAll = 128;
constexpr int kStreams = 8;
constexpr auto kDeadline = 5s;

class Abuse : public ::testing::Test {
  protected:
    void SetUp() override {
        // The scene window after a run: Quit ends the host there.
        host = std::make_unique<WebHost>(
            std::vector<std::string>{"--cancel", "--save-as", folder.file("t.png")});
        ASSERT_FALSE(host->address().empty()) << host->errors();
        EXPECT_EQ(
            timedRequest(host->port(), "POST", host->withToken("/action"), R"({"action":"run"})").status,
            200);
        for (int i = 0; i < 100 && legit().reply.find("\"result\":{") == std::string::npos; ++i)
            std::this_thread::sleep_for(20ms);
        startKiB = host->residentKiB();
    }

    web_testing::Timed legit() { return timedRequest(host->port(), "GET", host->withToken("/state")); }

    // A page's request, answered in time.
    void expectAnswered(const char *during) {
        web_testing::Timed t = legit();
        EXPECT_EQ(t.status, 200) << during << ": " << t.reply.substr(0, 200);
        EXPECT_LT(t.took, web_testing::promptly()) << during;
    }

    void expectQuitAtOnce() {
        auto asked = Clock::now();
        web_testing::Timed t =
            timedRequest(host->port(), "POST", host->withToken("/action"), R"({"action":"quit"})");
        EXPECT_EQ(t.status, 200) << t.reply;
        EXPECT_EQ(host->waitWithin(1000ms), 3) << host->errors();
        EXPECT_LT(Clock::now() - asked, web_testing::promptly());
    }

    // What the host took beyond its memory before the test, in MiB.
    double grownMiB() const { return static_cast<double>(host->residentKiB() - startKiB) / 1024.0; }

    std::string request(const std::string &target, const std::string &headers = "") const {
        return web_testing::requestText(host->port(), "GET", target, headers);
    }

    tavo::testing::TempDir folder;
    std::unique_ptr<WebHost> host;
    long startKiB = 0;
};

// Sends header lines until the server closes, or up to the most; returns
// the bytes sent.
size_t floodHeaders(const Socket &s, size_t most) {
    std::string lines;
    while (lines.size() < 64 * 1024)
        lines += "X-Flood: 0123456789abcdef\r\n";
    size_t sent = 0;
    while (sent < most && s.send(lines))
        sent += lines.size();
    return sent;
}

TEST_F(Abuse, HeaderFloodsAreCutAtTheLimitAndHoldNoMemory) {
    constexpr size_t kFlood = 64u << 20;
    std::vector<std::thread> floods;
    std::atomic<size_t> most{0};
    std::atomic<int> running{4};
    for (int i = 0; i < 4; ++i)
        floods.emplace_back([&] {
            Socket s(host->port());
            s.send("GET /state HTTP/1.1\r\n");
            size_t sent = floodHeaders(s, kFlood);
            for (size_t m = most; sent > m && !most.compare_exchange_weak(m, sent);) {
            }
            --running;
        });
    while (running > 0) {
        expectAnswered("four header floods");
        std::this_thread::sleep_for(20ms);
    }
    for (auto &f : floods)
        f.join();
    // What the kernel's buffers took before the server closed, not 64 MiB.
    EXPECT_LT(most.load(), kFlood / 4);
    EXPECT_LT(grownMiB(), 16.0);
    expectQuitAtOnce();
}

TEST_F(Abuse, RequestLinesAndHeadersPastTheirLimitsAreRefusedBeforeTheToken) {
    std::string manyLines;
    for (int i = 0; i < 65; ++i)
        manyLines += "X-Line-" + std::to_string(i) + ": a\r\n";
    struct Case {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"65 header lines", request("/state", manyLines), 431},
        {"a request line of 20000 bytes", request("/" + std::string(20000, 'a')), 431},
        {"one header of 17 KiB",
         request("/state", "X-Big: " + std::string(kHeaderBytes + 1024, 'b') + "\r\n"), 431},
        {"a body declared past 64 KiB",
         "POST /action HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
             "\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n",
         413},
        {"an upload declared past 256 MiB",
         "POST " + host->withToken("/scene/upload") +
             "&name=a.obj HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
             "\r\nContent-Type: application/octet-stream\r\nContent-Length: 268435457\r\n\r\n",
         413},
        {"an action of the page past 64 KiB",
         "POST " + host->withToken("/action") +
             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
             "\r\nContent-Type: application/json\r\nContent-Length: 65537\r\n\r\n",
         413},
        {"64 header lines without the token",
         request("/state", manyLines.substr(manyLines.find("X-Line-2:"))), 403},
    };
    for (const Case &c : cases) {
        Socket s(host->port());
        s.send(c.request);
        bool closed = false;
        std::string reply = s.receive(1000ms, &closed);
        EXPECT_EQ(statusOf(reply), c.status) << c.what << ": " << reply.substr(0, 200);
        EXPECT_TRUE(closed) << c.what << ": the connection is closed after the refusal";
    }
    expectAnswered("refusals");
    expectQuitAtOnce();
}

// A connection that fails the token is closed; one that holds it is kept.
TEST_F(Abuse, ARequestThatFailsTheTokenEndsItsConnection) {
    Socket refused(host->port());
    refused.send(request("/state?t=" + std::string(32, '0')));
    bool closed = false;
    EXPECT_EQ(statusOf(refused.receive(1000ms, &closed)), 403);
    EXPECT_TRUE(closed);

    Socket kept(host->port());
    for (int i = 0; i < 3; ++i) {
        kept.send(request(host->withToken("/state")));
        closed = false;
        EXPECT_EQ(statusOf(kept.receive(200ms, &closed)), 200) << "request " << i;
        EXPECT_FALSE(closed);
    }
    expectQuitAtOnce();
}

// Senders that send a line now and then hold only their own connection, and
// each is cut off once its request has not arrived whole in time.
TEST_F(Abuse, SlowSendersAreCutOffAtTheDeadlineAndHoldNothingElse) {
    std::vector<std::unique_ptr<Socket>> slow;
    for (int i = 0; i < 30; ++i) {
        slow.push_back(std::make_unique<Socket>(host->port()));
        slow.back()->send("GET /state HTTP/1.1\r\n");
    }
    Socket idle(host->port());
    auto started = Clock::now();
    std::vector<Clock::duration> cut(slow.size() + 1, Clock::duration::zero());
    for (int step = 0; Clock::now() - started < kDeadline + 3s; ++step) {
        expectAnswered("30 slow senders");
        for (size_t i = 0; i <= slow.size(); ++i) {
            const Socket &s = i < slow.size() ? *slow[i] : idle;
            if (cut[i] != Clock::duration::zero()) continue;
            bool closed = false;
            s.receive(0ms, &closed);
            if (closed || (i < slow.size() && step % 5 == 0 && !s.send("X-Slow: a\r\n")))
                cut[i] = Clock::now() - started;
        }
        if (std::all_of(cut.begin(), cut.end(), [](auto d) { return d != Clock::duration::zero(); })) break;
        std::this_thread::sleep_for(100ms);
    }
    for (size_t i = 0; i < cut.size(); ++i) {
        EXPECT_GT(cut[i], kDeadline - 500ms) << "sender " << i;
        EXPECT_LT(cut[i], kDeadline + 1500ms) << "sender " << i;
    }
    expectQuitAtOnce();
}

// Slow senders hold no thread that the host's idle timeout waits on.
TEST(AbuseTimeout, SlowSendersDoNotHoldTheHostPastItsTimeout) {
    tavo::testing::TempDir folder;
    WebHost host({"--cancel", "--timeout", "1", "--save-as", folder.file("t.png")});
    ASSERT_FALSE(host.address().empty()) << host.errors();
    std::vector<std::unique_ptr<Socket>> slow;
    for (int i = 0; i < 14; ++i) {
        slow.push_back(std::make_unique<Socket>(host.port()));
        slow.back()->send("GET /state HTTP/1.1\r\n");
    }
    {
        Socket page(host.port());
        page.send(web_testing::requestText(host.port(), "GET", host.withToken("/events")));
        page.receive(100ms);
    }
    auto closed = Clock::now();
    EXPECT_EQ(host.waitWithin(3000ms), 3) << host.errors();
    EXPECT_LT(Clock::now() - closed, 1000ms + 200ms);
}

// Non-blocking connections from source, as fast as they can be opened.
std::vector<int> burst(int port, int count, const char *source) {
    std::vector<int> fds;
    sockaddr_in from = web_testing::ipv4Address(source, 0);
    sockaddr_in to = web_testing::ipv4Address("127.0.0.1", port);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        fds.push_back(fd);
    }
    return fds;
}

// How many of the connections the server has neither closed nor reset
// within the time; each one's wait for its connection to complete must end.
int stillOpen(const std::vector<int> &fds, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    std::vector<bool> ended(fds.size(), false);
    while (Clock::now() < until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (poll(polls.data(), polls.size(), static_cast<int>(std::max<long>(left, 1))) <= 0) break;
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!polls[i].revents) continue;
            char c;
            if (recv(fds[i], &c, 1, 0) <= 0) ended[i] = true;
            polls[i].fd = -1;
        }
    }
    return static_cast<int>(std::count(ended.begin(), ended.end(), false));
}

void closeAll(std::vector<int> &fds) {
    for (int fd : fds)
        close(fd);
    fds.clear();
}

TEST_F(Abuse, ABurstOfAThousandConnectionsIsAcceptedOrClosedAtOnce) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    // A thousand, where this process may open that many.
    const int count = static_cast<int>(std::min<rlim_t>(1000, files.rlim_cur - 64));
    auto started = Clock::now();
    std::vector<int> fds = burst(host->port(), count, "127.0.0.2");
    ASSERT_EQ(fds.size(), static_cast<size_t>(count));
    // Every one is taken from the backlog at once: those past the limit from
    // one address are reset, the rest held.
    const int open = stillOpen(fds, 1000ms);
    EXPECT_LT(Clock::now() - started, 1500ms);
    EXPECT_LE(open, kPerAddress);
    EXPECT_GE(open, kPerAddress / 2);
    expectAnswered("a burst of 1000 connections");
    closeAll(fds);
    expectQuitAtOnce();
}

TEST_F(Abuse, ConnectionsAreBoundedPerAddressAndInAll) {
    std::vector<int> fds;
    int open = 0;
    for (const char *source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        std::vector<int> more = burst(host->port(), kPerAddress + 10, source);
        const int held = stillOpen(more, 300ms);
        EXPECT_LE(held, kPerAddress) << source;
        open += held;
        fds.insert(fds.end(), more.begin(), more.end());
    }
    EXPECT_LE(open, kInAll);
    // A page's own connection finds room once they are gone.
    Socket page(host->port());
    page.send(request(host->withToken("/state"), "Connection: close\r\n"));
    bool closed = false;
    std::string reply = page.receive(300ms, &closed);
    EXPECT_TRUE(statusOf(reply) == 0 && closed) << "all are taken: " << reply.substr(0, 100);
    closeAll(fds);
    std::this_thread::sleep_for(50ms);
    expectAnswered("connections closed");
    expectQuitAtOnce();
}

TEST_F(Abuse, AChunkedBodyIsCutAtTheBodyLimit) {
    Socket s(host->port());
    s.send("POST " + host->withToken("/action") +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    size_t sent = 0;
    while (sent < (256u << 20) && s.send(chunk)) {
        sent += chunk.size();
        pollfd p{s.fd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
    }
    bool closed = false;
    std::string reply = s.receive(1000ms, &closed);
    EXPECT_EQ(statusOf(reply), 413) << reply.substr(0, 200);
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, 16u << 20);
    EXPECT_LT(grownMiB(), 16.0);
    expectAnswered("a chunked body past the limit");
    expectQuitAtOnce();
}

// The upload route alone takes more than 64 KiB: a chunked upload is cut
// at 256 MiB, where the file limit is, and no sooner.
TEST_F(Abuse, AChunkedUploadIsCutAtTheUploadLimit) {
    Socket s(host->port());
    s.send("POST " + host->withToken("/scene/upload") +
           "&name=big.obj HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
           "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'v') + "\r\n";
    size_t sent = 0;
    while (sent < (512u << 20) && s.send(chunk)) {
        sent += chunk.size();
        pollfd p{s.fd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
    }
    bool closed = false;
    std::string reply = s.receive(2000ms, &closed);
    EXPECT_EQ(statusOf(reply), 413) << reply.substr(0, 200);
    EXPECT_TRUE(closed);
    EXPECT_GT(sent, 256u << 20);
    EXPECT_LT(sent, 300u << 20);
    expectAnswered("an upload past its limit");
    expectQuitAtOnce();
}

TEST_F(Abuse, EventStreamsAreBoundedAndRequestsStillAnswered) {
    const char *sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<Socket>> streams;
    for (int i = 0; i < 200; ++i) {
        streams.push_back(std::make_unique<Socket>(host->port(), sources[i % 4]));
        streams.back()->send(request(host->withToken("/events")));
    }
    // Past the streams it serves, each is refused; past the connections it
    // holds, each is reset.
    int served = 0, refused = 0;
    for (auto &s : streams) {
        bool closed = false;
        const int status = statusOf(s->receive(20ms, &closed));
        served += status == 200;
        refused += status == 503 || (status == 0 && closed);
    }
    EXPECT_EQ(served, kStreams);
    EXPECT_EQ(refused, 200 - kStreams);
    expectAnswered("200 event streams asked for");
    expectQuitAtOnce();
}

} // namespace
