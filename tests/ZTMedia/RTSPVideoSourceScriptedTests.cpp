// The video source's retry rules against a scripted loopback camera: which
// statuses are retried, and the back-off reset after a stable session.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"
#include "support/rtspserver/Blocking.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {
namespace {

using test::ScriptedRtspServer;
using Session = ScriptedRtspServer::Session;
using Failure = RTSPClient::Failure;
using State = RTSPVideoSource::State;
using namespace std::chrono_literals;

struct States {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<State> all;

    void start(RTSPVideoSource& source) {
        source.start([](const AccessUnit&) {},
                     [this](const State& s) {
                         std::lock_guard lock(mutex);
                         all.push_back(s);
                         changed.notify_all();
                     });
    }
    std::size_t count(State::Kind kind) {
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const State& s) { return s.kind == kind; }));
    }
    bool waitFor(State::Kind kind, std::size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count(kind) >= n; });
    }
    std::vector<double> delays() {
        std::lock_guard lock(mutex);
        std::vector<double> out;
        for (const auto& s : all)
            if (s.kind == State::Kind::retrying)
                out.push_back(std::chrono::duration<double>(s.after).count());
        return out;
    }
};

class RTSPVideoSourceScriptedTest : public ::testing::Test {
  protected:
    ThreadPool pool{2};
    SerialQueue queue = pool.makeQueue("app.zentaro.camera");

    std::shared_ptr<RTSPVideoSource> makeSource(const ScriptedRtspServer& server,
                                                RTSPVideoSource::Configuration config) {
        return RTSPVideoSource::create(*RTSPURL::parse(server.url()), std::nullopt, std::move(config), queue);
    }
    static RTSPVideoSource::Configuration configuration(Backoff backoff) {
        RTSPVideoSource::Configuration config;
        config.rtsp.requestTimeout = 2s;
        config.backoff = backoff;
        return config;
    }
};

TEST_F(RTSPVideoSourceScriptedTest, DescribeStatusDecidesRetry) {
    struct Case {
        int status;
        bool retried;
    };
    for (const auto& c : {Case{453, true}, Case{503, true}, Case{404, false}, Case{454, false}}) {
        SCOPED_TRACE(c.status);
        ScriptedRtspServer server([status = c.status](Session& s) -> asio::awaitable<void> {
            for (;;) {
                auto r = co_await s.readRequest();
                if (!r) co_return;
                co_await s.reply(*r, r->method == "DESCRIBE" ? status : 200, "Because");
            }
        });
        auto source = makeSource(server, configuration(Backoff{20ms, 100ms, 0.2, 0}));
        States states;
        states.start(*source);
        if (c.retried) {
            ASSERT_TRUE(states.waitFor(State::Kind::retrying, 3));
        } else {
            ASSERT_TRUE(states.waitFor(State::Kind::failed, 1));
        }
        test::runBlocking(queue, source->stop());
        std::lock_guard lock(states.mutex);
        EXPECT_EQ(states.all.front(), State::connecting(1));
        EXPECT_EQ(states.all.back(), State::stopped());
        if (c.retried) {
            EXPECT_EQ(states.count(State::Kind::failed), 0u);
            EXPECT_EQ(*states.all[1].reason, Failure::status(c.status, "Because", "DESCRIBE"));
            EXPECT_EQ(states.all[2], State::connecting(2));
        } else {
            EXPECT_EQ(states.all.size(), 3u);
            EXPECT_EQ(states.all[1], State::failed(Failure::status(c.status, "Because", "DESCRIBE")));
        }
    }
}

// Sessions that play for 300 ms and then lose the connection.
asio::awaitable<void> shortSession(Session& s) {
    for (;;) {
        auto r = co_await s.readRequest();
        if (!r) co_return;
        if (r->method == "DESCRIBE") {
            co_await s.reply(*r, 200, "OK", {}, ScriptedRtspServer::h264SDP());
        } else if (r->method == "SETUP") {
            ScriptedRtspServer::Headers h = {{"Session", "S1"}};
            co_await s.reply(*r, 200, "OK", h);
        } else if (r->method == "PLAY") {
            co_await s.reply(*r, 200, "OK");
            co_await s.sleep(300ms);
            s.close();
            co_return;
        } else {
            co_await s.reply(*r, 200, "OK");
        }
    }
}

TEST_F(RTSPVideoSourceScriptedTest, StableSessionResetsTheBackoff) {
    ScriptedRtspServer server([](Session& s) { return shortSession(s); });
    for (auto stableAfter : {std::chrono::nanoseconds(250ms), std::chrono::nanoseconds(30s)}) {
        auto config = configuration(Backoff{50ms, 10s, 0.0, 0});
        config.stableAfter = stableAfter;
        auto source = makeSource(server, config);
        States states;
        states.start(*source);
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, 3));
        test::runBlocking(queue, source->stop());
        auto delays = states.delays();
        ASSERT_GE(delays.size(), 3u);
        delays.resize(3);
        if (stableAfter < 1s) {
            EXPECT_EQ(delays, (std::vector<double>{0.05, 0.05, 0.05}));
        } else {
            EXPECT_EQ(delays, (std::vector<double>{0.05, 0.1, 0.2}));
        }
        std::lock_guard lock(states.mutex);
        // The attempt number keeps counting either way.
        std::vector<std::int64_t> attempts;
        for (const auto& s : states.all)
            if (s.kind == State::Kind::connecting) attempts.push_back(s.attempt);
        for (std::size_t i = 0; i < attempts.size(); ++i)
            EXPECT_EQ(attempts[i], static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(*states.all[1].reason, Failure::closedByPeer());
    }
}

TEST_F(RTSPVideoSourceScriptedTest, StartAfterStopBeginsAnewAtAttemptOne) {
    ScriptedRtspServer server([](Session& s) { return shortSession(s); });
    auto source = makeSource(server, configuration(Backoff{50ms, 10s, 0.0, 0}));
    for (int run = 0; run < 2; ++run) {
        States states;
        states.start(*source);
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, 2));
        test::runBlocking(queue, source->stop());
        std::lock_guard lock(states.mutex);
        EXPECT_EQ(states.all[0], State::connecting(1));
        EXPECT_EQ(states.all[1], State::retrying(50ms, Failure::closedByPeer()));
    }
}

}  // namespace
}  // namespace zt
