// The video source's retry rules against a scripted loopback camera: which
// statuses are retried, and the back-off reset after a stable session.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "support/media/TestStreams.hpp"
#include "support/rtspserver/Blocking.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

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
    // When set, the clock's time of each state.
    std::shared_ptr<const Clock> clock;
    std::vector<BootClock::time_point> times;

    void start(RTSPVideoSource& source) {
        source.start([](const AccessUnit&) {},
                     [this](const State& s) {
                         std::lock_guard lock(mutex);
                         all.push_back(s);
                         if (clock) times.push_back(clock->now());
                         changed.notify_all();
                     });
    }
    // The clock's time of the n-th state of that kind (1 is the first).
    BootClock::time_point timeOf(State::Kind kind, std::size_t n) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].kind == kind && --n == 0) return times.at(i);
        ADD_FAILURE() << "no such state";
        return {};
    }
    std::size_t count(State::Kind kind) {
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const State& s) { return s.kind == kind; }));
    }
    bool waitFor(State::Kind kind, std::size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count(kind) >= n; });
    }
    std::vector<State> snapshot() {
        std::lock_guard lock(mutex);
        return all;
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
    // The source's back-off waits and its clients' timers run on it.
    std::shared_ptr<ManualClock> clock = ManualClock::create();

    // A finished client leaves nothing asleep on the clock (a sleeper left behind
    // would also keep its coroutine, and the clock, alive for good).
    void TearDown() override {
        EXPECT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 0; }));
    }
    std::shared_ptr<RTSPVideoSource> makeSource(const ScriptedRtspServer& server,
                                                RTSPVideoSource::Configuration config) {
        return RTSPVideoSource::create(*RTSPURL::parse(server.url()), std::nullopt, std::move(config), queue,
                                       clock);
    }
    static RTSPVideoSource::Configuration configuration(Backoff backoff) {
        RTSPVideoSource::Configuration config;
        config.rtsp.requestTimeout = 2s;
        config.backoff = backoff;
        return config;
    }
    // Once the k-th retry is reported and the source sleeps alone on the clock, ends
    // that wait by moving the clock by its delay.
    void endBackoff(States& states, std::size_t k) {
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, k));
        ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
        clock->advance(states.snapshot().back().after);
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
        auto source = makeSource(server, configuration(Backoff{1s, 60s, 0.2, 0}));
        States states;
        states.start(*source);
        if (c.retried) {
            for (std::size_t k = 1; k <= 2; ++k) endBackoff(states, k);
            ASSERT_TRUE(states.waitFor(State::Kind::retrying, 3));
        } else {
            ASSERT_TRUE(states.waitFor(State::Kind::failed, 1));
        }
        test::runBlocking(queue, source->stop());
        auto all = states.snapshot();
        EXPECT_EQ(all.front(), State::connecting(1));
        EXPECT_EQ(all.back(), State::stopped());
        if (c.retried) {
            EXPECT_EQ(states.count(State::Kind::failed), 0u);
            EXPECT_EQ(*all[1].reason, Failure::status(c.status, "Because", "DESCRIBE"));
            EXPECT_EQ(all[2], State::connecting(2));
            // Jittered doubling: about 1 s, 2 s, 4 s.
            auto delays = states.delays();
            ASSERT_EQ(delays.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_GE(delays[i], 0.8 * (1 << i));
                EXPECT_LE(delays[i], 1.2 * (1 << i));
            }
        } else {
            EXPECT_EQ(all.size(), 3u);
            EXPECT_EQ(all[1], State::failed(Failure::status(c.status, "Because", "DESCRIBE")));
        }
    }
}

// An HTTP server on the camera's port: named, and retried on the usual schedule.
TEST_F(RTSPVideoSourceScriptedTest, AnHTTPServerIsRetriedAsNotAnRTSPServer) {
    ScriptedRtspServer server([](Session& s) -> asio::awaitable<void> {
        // The awaited result is named first: g++ 12 mis-compiles the awaited condition.
        const bool ok = static_cast<bool>(co_await s.readRequest());
        if (!ok) co_return;
        co_await s.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        co_await s.drain();
    });
    auto source = makeSource(server, configuration(Backoff{1s, 60s, 0.0, 0}));
    States states;
    states.start(*source);
    endBackoff(states, 1);
    ASSERT_TRUE(states.waitFor(State::Kind::retrying, 2));
    test::runBlocking(queue, source->stop());
    auto all = states.snapshot();
    EXPECT_EQ(all[1], State::retrying(1s, Failure::notRTSPServer("HTTP/1.1 200 OK")));
    EXPECT_EQ(all[3], State::retrying(2s, Failure::notRTSPServer("HTTP/1.1 200 OK")));
}

// RTP packets of a short real H.264 stream (sets in band with the keyframe).
std::shared_ptr<const std::vector<Bytes>> picturePackets() {
    static const auto packets = [] {
        auto out = std::make_shared<std::vector<Bytes>>();
        RTPPacketizer packetizer;
        for (const auto& unit : test::encodeSmallStream(VideoCodec::h264, 5, 5, 300'000)) {
            std::vector<ByteView> nals;
            auto sets = unit.parameterSets.ordered(VideoCodec::h264);
            if (unit.isKeyframe)
                for (const auto& set : sets) nals.emplace_back(set);
            for (auto nal : NALUnitSplitter::splitLengthPrefixed(unit.bytes(), 4)) nals.push_back(nal);
            for (auto& packet : packetizer.packetize(nals, static_cast<std::uint32_t>(unit.ptsTicks)))
                out->push_back(std::move(packet));
        }
        return out;
    }();
    return packets;
}

// A camera whose sessions play until the test lets them end: the k-th session
// closes once `ended` reaches k. With `pictures`, each session first sends a few.
struct GatedCamera {
    std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> plays = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<const std::vector<Bytes>> pictures;

    asio::awaitable<void> operator()(Session& s) const {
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
                if (pictures)
                    for (const auto& packet : *pictures) co_await s.writeFrame(0, packet);
                int index = ++*plays;
                while (ended->load() < index) co_await s.sleep(2ms);
                s.close();
                co_return;
            } else {
                co_await s.reply(*r, 200, "OK");
            }
        }
    }
};

TEST_F(RTSPVideoSourceScriptedTest, StableSessionResetsTheBackoff) {
    for (auto stableAfter : {std::chrono::nanoseconds(3s), std::chrono::nanoseconds(30s)}) {
        SCOPED_TRACE(std::chrono::duration<double>(stableAfter).count());
        GatedCamera camera;
        ScriptedRtspServer server(camera);
        auto config = configuration(Backoff{1s, 60s, 0.0, 0});
        config.stableAfter = stableAfter;
        auto source = makeSource(server, config);
        States states;
        states.start(*source);
        for (int k = 1; k <= 3; ++k) {
            // Each session plays 5 s on the clock, then the camera closes it.
            ASSERT_TRUE(test::eventually(queue, [&] { return camera.plays->load() == k; }));
            ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 2; }));
            clock->advance(5s);
            *camera.ended = k;
            if (k < 3) endBackoff(states, static_cast<std::size_t>(k));
        }
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, 3));
        test::runBlocking(queue, source->stop());
        auto delays = states.delays();
        if (stableAfter < 5s) {
            EXPECT_EQ(delays, (std::vector<double>{1, 1, 1}));
        } else {
            EXPECT_EQ(delays, (std::vector<double>{1, 2, 4}));
        }
        // The attempt number keeps counting either way.
        std::vector<std::int64_t> attempts;
        auto all = states.snapshot();
        for (const auto& s : all)
            if (s.kind == State::Kind::connecting) attempts.push_back(s.attempt);
        EXPECT_EQ(attempts, (std::vector<std::int64_t>{1, 2, 3}));
        EXPECT_EQ(*all[1].reason, Failure::closedByPeer());
    }
}

// A session that delivered pictures retries at the base delay however short it
// was; only sessions without pictures advance the back-off; final failures stay final.
TEST_F(RTSPVideoSourceScriptedTest, BackoffResetsAfterASessionThatDeliveredPictures) {
    struct Case {
        const char* name;
        bool pictures;
        std::chrono::seconds sessionLength;
        std::vector<double> delays;
    };
    const std::vector<Case> cases = {
        {"drops after 5 s, repeatedly", true, 5s, {1, 1, 1}},
        {"drops after 40 s", true, 40s, {1, 1, 1}},
        {"plays 5 s without a picture", false, 5s, {1, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatedCamera camera;
        if (c.pictures) camera.pictures = picturePackets();
        ScriptedRtspServer server(camera);
        auto config = configuration(Backoff{1s, 60s, 0.0, 0});
        config.rtsp.dataTimeout = 120s;  // the session ends when the camera closes it
        auto source = makeSource(server, config);
        States states;
        states.start(*source);
        for (int k = 1; k <= 3; ++k) {
            ASSERT_TRUE(test::eventually(queue, [&] { return camera.plays->load() == k; }));
            if (c.pictures) {
                ASSERT_TRUE(states.waitFor(State::Kind::streaming, static_cast<std::size_t>(k)));
            }
            ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 2; }));
            clock->advance(c.sessionLength);
            *camera.ended = k;
            if (k < 3) endBackoff(states, static_cast<std::size_t>(k));
        }
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, 3));
        test::runBlocking(queue, source->stop());
        EXPECT_EQ(states.delays(), c.delays);
        EXPECT_EQ(states.count(State::Kind::streaming), c.pictures ? 3u : 0u);
    }

    // A rejected login is final, as before: no retry.
    ScriptedRtspServer locked([](Session& s) -> asio::awaitable<void> {
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            ScriptedRtspServer::Headers h = {{"WWW-Authenticate", R"(Digest realm="cam", nonce="n1")"}};
            co_await s.reply(*r, 401, "Unauthorized", h);
        }
    });
    auto source = makeSource(locked, configuration(Backoff{1s, 60s, 0.0, 0}));
    States states;
    states.start(*source);
    ASSERT_TRUE(states.waitFor(State::Kind::failed, 1));
    test::runBlocking(queue, source->stop());
    EXPECT_EQ(states.snapshot(),
              (std::vector<State>{State::connecting(1), State::failed(Failure::credentialsRequired()),
                                  State::stopped()}));
}

// A camera that offered Digest and then, on the next connection, asks for Basic alone
// (a man in the middle stripping the Digest challenge) never gets the password readable.
TEST_F(RTSPVideoSourceScriptedTest, ACameraThatOfferedDigestGetsNoBasicOnALaterConnection) {
    auto connections = std::make_shared<std::atomic<int>>(0);
    ScriptedRtspServer server([connections](Session& s) -> asio::awaitable<void> {
        const int connection = ++*connections;
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            if (connection == 1 && r->header("Authorization")) {
                s.close();  // the first connection drops once answered
                co_return;
            }
            const char* challenge =
                connection == 1 ? R"(Digest realm="cam", nonce="n1")" : R"(Basic realm="cam")";
            co_await s.reply(*r, 401, "Unauthorized", {{"WWW-Authenticate", challenge}});
        }
    });
    auto source = RTSPVideoSource::create(*RTSPURL::parse(server.url()), Credentials{"admin", "pw"},
                                          configuration(Backoff{1s, 60s, 0.0, 0}), queue, clock);
    States states;
    states.start(*source);
    endBackoff(states, 1);
    ASSERT_TRUE(states.waitFor(State::Kind::failed, 1));
    test::runBlocking(queue, source->stop());
    EXPECT_EQ(states.snapshot(),
              (std::vector<State>{State::connecting(1), State::retrying(1s, Failure::closedByPeer()),
                                  State::connecting(2), State::failed(Failure::unsupportedAuthentication()),
                                  State::stopped()}));
    EXPECT_EQ(server.connectionCount(), 2u);
    for (const auto& r : server.requests()) {
        const auto authorization = r.header("Authorization").value_or("");
        EXPECT_EQ(authorization.rfind("Basic", 0), std::string::npos) << r.method << ": " << authorization;
    }
}

TEST_F(RTSPVideoSourceScriptedTest, StartAfterStopBeginsAnewAtAttemptOne) {
    ScriptedRtspServer server([](Session& s) -> asio::awaitable<void> {
        auto r = co_await s.readRequest();
        if (r) s.close();
    });
    auto source = makeSource(server, configuration(Backoff{1s, 60s, 0.0, 0}));
    for (int run = 0; run < 2; ++run) {
        States states;
        states.start(*source);
        endBackoff(states, 1);
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, 2));
        test::runBlocking(queue, source->stop());
        auto all = states.snapshot();
        EXPECT_EQ(all[0], State::connecting(1));
        EXPECT_EQ(all[1], State::retrying(1s, Failure::closedByPeer()));
        EXPECT_EQ(all[3], State::retrying(2s, Failure::closedByPeer()));
    }
}

// A port nothing listens on, free for a server to take later.
std::uint16_t closedPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A camera that comes back during a long wait after refused connections is tried
// again within one probe period of listening again, not after the rest of the wait.
TEST_F(RTSPVideoSourceScriptedTest, AnUnreachableCameraIsReconnectedWithinAProbePeriodOfItsReturn) {
    const std::uint16_t port = closedPort();
    auto config = configuration(Backoff{20s, 60s, 0.2, 0});  // a wait of 16 to 24 s
    auto source =
        RTSPVideoSource::create(*RTSPURL::parse("rtsp://127.0.0.1:" + std::to_string(port) + "/cam"),
                                std::nullopt, config, queue, clock);
    States states;
    states.clock = clock;
    states.start(*source);
    ASSERT_TRUE(states.waitFor(State::Kind::retrying, 1));
    const auto waitStart = clock->now();
    const auto delay = states.snapshot().back().after;
    EXPECT_EQ(*states.snapshot().back().reason, Failure::connectionRefused());

    // The first probes find the port still closed.
    for (int probe = 1; probe <= 2; ++probe) {
        ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, RTSPVideoSource::portProbeInterval));
        ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
    }
    EXPECT_EQ(states.count(State::Kind::connecting), 1u);

    std::atomic<int> plays{0};
    ScriptedRtspServer server(
        [&plays](Session& s) -> asio::awaitable<void> {
            const bool played =
                static_cast<bool>(co_await s.answerUntilPlay(ScriptedRtspServer::h264SDP(), "BACK"));
            if (played) ++plays;
            for (;;) {
                auto r = co_await s.readRequest();
                if (!r) co_return;
                co_await s.reply(*r, 200, "OK");
            }
        },
        port);
    const auto returned = clock->now();
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, RTSPVideoSource::portProbeInterval));
    ASSERT_TRUE(states.waitFor(State::Kind::connecting, 2));
    EXPECT_LE(states.timeOf(State::Kind::connecting, 2), returned + RTSPVideoSource::portProbeInterval);
    EXPECT_LT(states.timeOf(State::Kind::connecting, 2), waitStart + delay);
    ASSERT_TRUE(test::eventually(queue, [&] { return plays.load() == 1; }));
    test::runBlocking(queue, source->stop());
    EXPECT_EQ(states.count(State::Kind::retrying), 1u);
    EXPECT_EQ(states.snapshot().back(), State::stopped());
}

// A camera that answers and refuses keeps its whole back-off: its open port is no sign
// that it would now accept the session.
TEST_F(RTSPVideoSourceScriptedTest, ACameraThatAnswersAndRefusesWaitsTheWholeBackoff) {
    struct Case {
        const char* name;
        ScriptedRtspServer::Script script;
        Failure reason;
    };
    const Case cases[] = {
        {"service unavailable",
         [](Session& s) -> asio::awaitable<void> {
             for (;;) {
                 auto r = co_await s.readRequest();
                 if (!r) co_return;
                 co_await s.reply(*r, r->method == "DESCRIBE" ? 503 : 200, "Busy");
             }
         },
         Failure::status(503, "Busy", "DESCRIBE")},
        {"closes every connection at once",
         [](Session& s) -> asio::awaitable<void> {
             s.close();
             co_return;
         },
         Failure::closedByPeer()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtspServer server(c.script);
        auto source = makeSource(server, configuration(Backoff{10s, 60s, 0.0, 0}));
        States states;
        states.clock = clock;
        states.start(*source);
        ASSERT_TRUE(states.waitFor(State::Kind::retrying, 1));
        const auto waitStart = clock->now();
        EXPECT_EQ(states.snapshot().back(), State::retrying(10s, c.reason));
        // Past every moment a probe would have come, up to just before the end of the wait.
        for (int step = 0; step < 4; ++step) {
            ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, RTSPVideoSource::portProbeInterval));
            ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
        }
        ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, 1s));
        ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
        EXPECT_EQ(states.count(State::Kind::connecting), 1u);
        ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, 1s));
        ASSERT_TRUE(states.waitFor(State::Kind::connecting, 2));
        EXPECT_EQ(states.timeOf(State::Kind::connecting, 2), waitStart + 10s);
        test::runBlocking(queue, source->stop());
    }
}

// Stopping the source during a wait that probes ends both at once: no attempt follows
// and nothing is left asleep on the clock (the fixture checks).
TEST_F(RTSPVideoSourceScriptedTest, StopEndsAProbingWaitAtOnce) {
    const std::uint16_t port = closedPort();
    auto source =
        RTSPVideoSource::create(*RTSPURL::parse("rtsp://127.0.0.1:" + std::to_string(port) + "/cam"),
                                std::nullopt, configuration(Backoff{20s, 60s, 0.0, 0}), queue, clock);
    States states;
    states.start(*source);
    ASSERT_TRUE(states.waitFor(State::Kind::retrying, 1));
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, RTSPVideoSource::portProbeInterval));
    ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
    test::runBlocking(queue, source->stop());
    EXPECT_EQ(states.snapshot(),
              (std::vector<State>{State::connecting(1), State::retrying(20s, Failure::connectionRefused()),
                                  State::stopped()}));
}

}  // namespace
}  // namespace zt
