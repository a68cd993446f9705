// The page's event stream while the host publishes: a stream opened as a
// state is published starts with its head and a whole state and comes to
// the published one, and streams open through a burst of publishes end on
// the state that GET /state gives.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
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

// A stream's events as they arrive: its head first, then each event whole.
class EventReader {
  public:
    EventReader(int port, const std::string &target) : socket_(port) {
        socket_.send(web_testing::requestText(port, "GET", target, "Accept: text/event-stream\r\n"));
    }

    // The reply's status once its head has come within the time, or 0.
    int status(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (head_.empty() && fill(until)) {
        }
        return statusOf(head_);
    }

    // The next event's text ("event: NAME\ndata: ..."), or "" when none
    // comes whole within the time.
    std::string next(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        if (status(limit) == 0) return "";
        size_t end = std::string::npos;
        while ((end = body_.find("\n\n")) == std::string::npos && fill(until)) {
        }
        if (end == std::string::npos) return "";
        std::string event = body_.substr(0, end);
        body_.erase(0, end + 2);
        return event;
    }

  private:
    // Whether some bytes came before the time.
    bool fill(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd ready{socket_.fd(), POLLIN, 0};
        if (socket_.fd() < 0 || left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char bytes[65536];
        const ssize_t n = recv(socket_.fd(), bytes, sizeof bytes, 0);
        if (n <= 0) return false;
        body_.append(bytes, static_cast<size_t>(n));
        const size_t headEnd = body_.find("\r\n\r\n");
        if (head_.empty() && headEnd != std::string::npos) {
            head_ = body_.substr(0, headEnd + 4);
            body_.erase(0, headEnd + 4);
        }
        return true;
    }

    Socket socket_;
    std::string head_, body_;
};

class Stream : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<WebHost>(std::vector<std::string>{"--save-as", folder.file("t.png")});
        ASSERT_FALSE(host->address().empty()) << host->errors();
    }

    // Flips --all-objects once; the host publishes the new state before it
    // answers.
    bool flip(int i) const {
        const std::string body =
            std::string(R"({"action":"--all-objects","argument":")") + (i % 2 ? "on" : "off") + "\"}";
        return timedRequest(host->port(), "POST", host->withToken("/action"), body).status == 200;
    }

    std::string stateNow() const {
        web_testing::Timed t = timedRequest(host->port(), "GET", host->withToken("/state"));
        EXPECT_EQ(t.status, 200);
        return t.reply.substr(t.reply.find("\r\n\r\n") + 4);
    }

    tavo::testing::TempDir folder;
    std::unique_ptr<WebHost> host;
};

// What is wrong with a stream that should show the served state: its head,
// its first event, or a last state that never comes; "" when nothing.
std::string streamFault(EventReader &stream, const std::string &served) {
    const int status = stream.status(2s);
    if (status != 200) return "status " + std::to_string(status);
    std::string event = stream.next(2s);
    if (event.rfind("event: state\ndata: ", 0) != 0) return "first event \"" + event.substr(0, 40) + "\"";
    const auto document = nlohmann::json::parse(event.substr(19), nullptr, false);
    if (!document.is_object() || !document.contains("phase")) return "a first state without its phase";
    while (event.substr(19) != served) {
        event = stream.next(2s);
        if (event.empty()) return "no event of the state served";
    }
    return "";
}

// Each stream opens before, while or after a state is published, and must
// start with a whole state and come to the one published: a stream that
// missed its first event, or the publish, has nothing more to show.
TEST_F(Stream, AStreamOpenedDuringAPublishStartsWithAStateAndShowsThePublishedOne) {
    constexpr int kOpens = 300;
    for (int i = 0; i < kOpens; ++i) {
        // Opened at moments spread from before the publish to after it.
        bool flipped = false;
        std::thread publisher([&] { flipped = flip(i); });
        const bool afterwards = i % 4 == 3;
        if (afterwards)
            publisher.join();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(150 * (i % 4)));
        EventReader stream(host->port(), host->withToken("/events"));
        if (!afterwards) publisher.join();
        ASSERT_TRUE(flipped) << "at open " << i;
        ASSERT_EQ(streamFault(stream, stateNow()), "") << "at open " << i << " of " << kOpens;
    }
}

// Streams open through a burst of publishes get them in order: each ends on
// the state served last.
TEST_F(Stream, StreamsOpenThroughABurstEndOnTheStateServedLast) {
    std::vector<std::unique_ptr<EventReader>> streams;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(flip(i));
        if (i % 10 == 3) {
            streams.push_back(std::make_unique<EventReader>(host->port(), host->withToken("/events")));
            ASSERT_EQ(streams.back()->status(2s), 200);
        }
    }
    const std::string served = stateNow();
    for (size_t i = 0; i < streams.size(); ++i) {
        std::string last;
        for (std::string event = streams[i]->next(2 * web_testing::promptly()); !event.empty();
             event = streams[i]->next(2 * web_testing::promptly()))
            if (event.rfind("event: state\ndata: ", 0) == 0) last = event.substr(19);
        EXPECT_EQ(last, served) << "stream " << i;
    }
}

} // namespace
