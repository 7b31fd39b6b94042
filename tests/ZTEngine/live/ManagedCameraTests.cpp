// The managed camera: status from the main source, packet-loss advice, substream
// holders and the delayed release, displays and the phone relay feed, against real
// RTSP servers (GStreamer's) on 127.0.0.1, with the camera's timers on a manual clock.
#include "ZTEngine/live/ManagedCamera.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"
#include "support/rtspserver/Blocking.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = RTSPVideoSource::State;
using Failure = RTSPClient::Failure;
using Date = std::chrono::system_clock::time_point;

// Before any thread starts: this process's standard preferences in a folder of their own.
const fs::path configHome = [] {
    // The process id keeps test processes that run side by side out of each other's preferences.
    auto dir = fs::temp_directory_path() / ("zt-camera-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}();

// A fixed start date makes the samples independent of the real clock; the tests depend on the
// differences between them.
Date at(int seconds) {
    return Date(std::chrono::sys_days(std::chrono::year(2026) / 5 / 1)) + std::chrono::seconds(seconds);
}

// Each row feeds one running counter to observe(). An increase adds at most three observations
// stamped with the sample's time, and three of them inside the window mean loss. In the first case
// increases at 5, 10 and 15 s report loss at 15 s; at 35 s the one from 5 s is 30 s old and drops
// out, which leaves two.
TEST(PacketLossAdviceTest, ThreeIncreasesWithinThirtySecondsReportLossUntilTheyAgeOut) {
    struct Step {
        int second;
        std::int64_t counter;
        bool lossy;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"one gap per sample, three samples; clears when the first is 30 s old",
         {{0, 0, false},
          {5, 1, false},
          {10, 2, false},
          {15, 3, true},
          {20, 3, true},
          {30, 3, true},
          {35, 3, false}}},
        {"ten gaps between two samples count as three",
         {{0, 0, false}, {5, 10, true}, {30, 10, true}, {35, 10, false}}},
        {"a smaller counter (new receiver) empties the window and counts itself",
         {{0, 0, false}, {5, 2, false}, {10, 1, false}, {15, 3, true}, {20, 0, false}}},
        {"a first counter counts whole; no increase after it ages out",
         {{0, 5, true}, {5, 5, true}, {35, 5, false}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        // The window and the last counter are state kept between samples, so each case starts with
        // a new object.
        PacketLossAdvice advice;
        for (const auto& step : steps) {
            EXPECT_EQ(advice.observe(step.counter, at(step.second)), step.lossy)
                << "at " << step.second << " s";
        }
    }
}

TEST(PacketLossAdviceTest, AnObservationExactlyThirtySecondsOldIsGone) {
    PacketLossAdvice advice;
    // A first counter of 3 is measured from zero, so it fills the window with three observations
    // at once.
    advice.observe(3, at(0));
    EXPECT_TRUE(advice.observe(3, at(29)));
    // The window excludes its far end: an age of 29 s still counts, 30 s doesn't. Observing an
    // unchanged counter is enough to clear what has expired.
    EXPECT_FALSE(advice.observe(3, at(30)));
    EXPECT_TRUE(advice.observations.empty());
}

TEST(ManagedCameraStatusTest, MainSourceStatesMapToTheStatus) {
    using S = PreviewStatus;
    // The same TLS failure appears twice on purpose: while the source is still retrying it reads
    // as reconnecting, and it becomes a secure connection failure once the source has given up.
    // Attempt number 1 is connecting, attempt 2 already reconnecting. A stopped source gives no
    // status at all.
    const std::vector<std::pair<State, std::optional<S>>> rows = {
        {State::connecting(1), S::connecting},
        {State::connecting(2), S::reconnecting},
        {State::streaming(VideoCodec::hevc), S::live},
        {State::retrying(1s, Failure::tls(-9806)), S::reconnecting},
        {State::failed(Failure::tls(-9806)), S::secureConnectionFailed},
        {State::failed(Failure::certificateMismatch("aa")), S::certificateChanged},
        {State::failed(Failure::unsupportedCodec({"MP4V-ES"})), S::unsupportedVideo},
        {State::failed(Failure::unsupportedTransport()), S::unsupportedVideo},
        {State::failed(Failure::noVideoTrack()), S::unsupportedVideo},
        {State::failed(Failure::credentialsRequired()), S::credentialsRequired},
        {State::failed(Failure::authenticationRejected()), S::credentialsRequired},
        {State::failed(Failure::unsupportedAuthentication()), S::credentialsRequired},
        {State::failed(Failure::localNetworkDenied()), S::localNetworkDenied},
        {State::failed(Failure::requestTimeout("DESCRIBE")), S::connectionFailed},
        {State::failed(Failure::status(404, "Not Found", "DESCRIBE")), S::connectionFailed},
        {State::failed(Failure::connectionRefused()), S::connectionFailed},
        {State::failed(Failure::closedByPeer()), S::connectionFailed},
        {State::failed(Failure::cancelled()), S::connectionFailed},
        {State::stopped(), std::nullopt},
    };
    for (const auto& [state, status] : rows) {
        EXPECT_EQ(ManagedCamera::statusFor(state), status) << state.description();
    }
}

// The main queue on its own thread, the live pool, and a manual clock for the camera.
struct Engine {
    MainQueueThread mainThread;
    ThreadPool live{3};
    std::shared_ptr<ManualClock> clock = ManualClock::create();

    // The manual clock goes to every camera built from this environment, so its timers fire when a
    // test advances the clock, however long the network work really takes.
    ManagedCamera::Environment environment() { return {mainThread.queue(), live.executor(), clock}; }

    template <class F>
    auto onMain(F&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        // The task carries fn's result, or an exception it throws, back to the calling thread
        // through the future. The caller blocks until then, so onMain must not be called from the
        // main queue itself: the wait would hold up the very thread it waits for.
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto future = task.get_future();
        mainThread.queue().post([&task] { task(); });
        if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("main queue stuck");
        return future.get();
    }
    void onMainAwait(std::function<asio::awaitable<void>()> body) {
        // body() is called on the test's thread, but the awaitable it returns runs on the main
        // queue. The same blocking rule holds here as for onMain.
        auto future = asio::co_spawn(mainThread.queue().executor(), body(), asio::use_future);
        if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("main queue stuck");
        future.get();
    }
    // Waits (for network work) until pred, evaluated on the main queue, holds.
    template <class P>
    bool eventually(P pred, std::chrono::milliseconds timeout = 15s) {
        // The deadline uses the real steady clock because the servers and sockets work in real
        // time, which the manual clock doesn't move.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (onMain(pred)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Moves the manual clock once the main queue has run what is queued.
    void advance(BootClock::duration d) {
        // Work queued earlier may still have to set a timer. Were the clock moved first, that
        // timer would count from the new time and fire late. The second empty call lets work that
        // the jump put on the main queue run before the test looks.
        onMain([] {});
        clock->advance(d);
        onMain([] {});
    }
};

struct Display {
    // Must stay above handle: members are initialised in declaration order, and handle's
    // initialiser hands this target to the renderer.
    std::shared_ptr<FrameTarget> target = FrameTarget::create();
    DisplaySinkHandle handle;
    explicit Display(Engine& engine)
        : handle(DisplaySinkHandle::make(DisplayTarget{DecodingVideoRenderer::create(target, oneThread())},
                                         engine.live.executor())) {}
    // Decoding stays on the renderer's own worker.
    static DecodingVideoRenderer::Configuration oneThread() {
        DecodingVideoRenderer::Configuration configuration;
        configuration.decoderThreads = 1;
        return configuration;
    }
    // Zero until the target has a picture. After that the width tells which stream is on screen:
    // 640 for main, 320 for the substream.
    int width() const { return target->size() ? target->size()->width : 0; }
};

test::GstRtspServer::Options subOptions() {
    test::GstRtspServer::Options options;
    options.width = 320;
    options.height = 180;
    options.path = "/sub";
    return options;
}

TEST(ManagedCameraTest, BuildsASubstreamOnlyForADistinctParsableAddress) {
    Engine engine;
    struct Case {
        const char* name;
        StoredCamera stored;
        bool built;
        bool sub;
    };
    // None of these cameras is started, so the addresses matter for their form alone. A bad or
    // repeated substream address costs just the substream, while a bad main address makes create()
    // return null even though the substream address parses. Addresses are compared with case
    // intact, so /main and /MAIN are two streams.
    const std::vector<Case> cases = {
        {"no substream", {"rtsp://10.0.0.5/main", std::nullopt, std::nullopt, std::nullopt}, true, false},
        {"substream equal to main", {"rtsp://10.0.0.5/main", "rtsp://10.0.0.5/main", "u", "p"}, true, false},
        {"differs in letter case only", {"rtsp://10.0.0.5/main", "rtsp://10.0.0.5/MAIN", {}, {}}, true, true},
        {"substream does not parse", {"rtsp://10.0.0.5/main", "http://10.0.0.5/sub", {}, {}}, true, false},
        {"main does not parse", {"camera", "rtsp://10.0.0.5/sub", {}, {}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = ManagedCamera::create(c.stored, std::nullopt, 5s, engine.environment());
        ASSERT_EQ(camera != nullptr, c.built);
        if (!camera) continue;
        EXPECT_EQ(camera->hasSubstream(), c.sub);
        EXPECT_EQ(camera->status(), PreviewStatus::connecting);
        EXPECT_FALSE(camera->isSubstreamStarted());
        EXPECT_EQ(camera->mainStream()->queue().label(), "app.zentaro.camera");
        if (c.sub) {
            // Two streams, two queues: work on one doesn't have to wait its turn behind the other.
            EXPECT_FALSE(camera->mainStream()->queue() == camera->subStream()->queue());
        }
    }
}

TEST(ManagedCameraTest, SourceConfigurationPinsOnlyRTSPS) {
    // Pins from an earlier test would be found again in the same folder, so it is emptied before
    // and after.
    fs::remove_all(configHome);
    const std::string suite = "camera.pins";
    auto secure = *RTSPURL::parse("rtsps://Cam.Local/live");
    auto plain = *RTSPURL::parse("rtsp://cam.local/live");
    CertificatePins{suite}.store("ab:cd", *RTSPURL::parse("rtsps://cam.local:322/other"));

    auto configuration = ManagedCamera::sourceConfiguration(secure, suite);
    EXPECT_EQ(configuration.rtsp.userAgent, "Zentaro/0.1");
    EXPECT_EQ(configuration.rtsp.connectTimeout, 5s);
    EXPECT_EQ(configuration.rtsp.requestTimeout, 8s);
    EXPECT_EQ(configuration.rtsp.dataTimeout, 10s);
    EXPECT_EQ(configuration.backoff.base, 1s);
    EXPECT_EQ(configuration.backoff.maximum, 60s);
    EXPECT_EQ(configuration.backoff.jitter, 0.2);
    EXPECT_EQ(configuration.backoff.attempt, 0);
    EXPECT_EQ(configuration.stableAfter, 30s);
    EXPECT_EQ(configuration.rtsp.pinnedCertificateSHA256, "ab:cd") << "one pin per host and port";
    ASSERT_TRUE(configuration.onFirstCertificate);
    // Calling the hook by hand stands for a connection that meets its first certificate; it
    // overwrites the stored ab:cd.
    configuration.onFirstCertificate("01:02");
    EXPECT_EQ(CertificatePins{suite}.pin(secure), "01:02");
    EXPECT_EQ(CertificatePins{}.pin(secure), std::nullopt) << "stored in the camera's suite";

    auto plainConfiguration = ManagedCamera::sourceConfiguration(plain, suite);
    // The host has a pin at this point, so the empty value comes from the plain scheme and not
    // from a lack of pins.
    EXPECT_EQ(plainConfiguration.rtsp.pinnedCertificateSHA256, std::nullopt);
    EXPECT_FALSE(plainConfiguration.onFirstCertificate);
    fs::remove_all(configHome);
}

class LiveCameraTest : public ::testing::Test {
  protected:
    test::GstRtspServer mainServer{{}};
    test::GstRtspServer subServer{subOptions()};
    Engine engine;
    std::shared_ptr<ManagedCamera> camera;
    // Guards statuses, which the callback fills while the test's thread may be reading it.
    std::mutex statusMutex;
    std::vector<PreviewStatus> statuses;

    void SetUp() override {
        camera = ManagedCamera::create({mainServer.url(), subServer.url(), std::nullopt, std::nullopt},
                                       std::nullopt, 5s, engine.environment());
        ASSERT_TRUE(camera);
        // The callback is set in the same main queue task that starts the camera, so no status
        // change can slip through before it is in place.
        engine.onMain([&] {
            camera->statusChanged = [this](PreviewStatus s) {
                std::lock_guard lock(statusMutex);
                statuses.push_back(s);
            };
            camera->start();
            // A second start must change nothing; the status test would see its effect as an extra
            // report.
            camera->start();
        });
    }
    void TearDown() override {
        // The camera is null if SetUp failed or if the test has already stopped and released it.
        // The captured copy keeps it alive until the awaited stop is done.
        if (camera) engine.onMainAwait([c = camera] { return c->stop(); });
    }
    std::shared_ptr<ManualClock> clock() { return engine.clock; }

    // Waits until every running stream has received data since the call, so that a
    // jump of the manual clock never outruns a data timeout.
    void freshData() {
        std::vector<std::shared_ptr<CameraStream>> running{camera->mainStream()};
        // A substream that is being stopped may never receive another packet, so waiting for one
        // would just use up the time limit.
        if (engine.onMain([&] { return camera->isSubstreamStarted() && !camera->isSubstreamStopping(); })) {
            running.push_back(camera->subStream());
        }
        for (const auto& stream : running) {
            // Fresh data is seen as a change in the packet count. After 3 s of real time the wait
            // ends without an error, and a stream that is really stuck shows up in the test's own
            // checks.
            const auto before = packets(stream);
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (packets(stream) == before && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(5ms);
            }
        }
    }
    void advance(BootClock::duration d) {
        // The jumps made through here are 6 s at most, under the 10 s data timeout of the source
        // configuration. That holds as long as the data is recent when the clock moves; silence
        // from before the jump would add to it.
        freshData();
        engine.advance(d);
    }
    // The source is taken by value so that the coroutine's frame owns it while it is suspended. No
    // statistics counts as zero packets.
    static asio::awaitable<std::int64_t> packetsOf(std::shared_ptr<RTSPVideoSource> source) {
        auto statistics = source->statistics();
        co_return statistics ? statistics->packets : 0;
    }
    static std::int64_t packets(const std::shared_ptr<CameraStream>& stream) {
        // The count is read on the stream's own queue, in turn with the work that changes it,
        // while the test's thread blocks for the answer.
        return test::runBlocking(stream->queue(), packetsOf(stream->source()));
    }
    bool live() {
        return engine.eventually([&] { return camera->status() == PreviewStatus::live; });
    }
};

TEST_F(LiveCameraTest, StatusFollowsTheMainStreamOnceAndLossSamplesKeepItLive) {
    ASSERT_TRUE(live());
    // Nobody has asked for the substream, so a live main stream alone must leave its bus without
    // subscribers.
    EXPECT_EQ(camera->subStream()->bus()->subscriberCount(), 0u);
    advance(5s);
    advance(5s);
    EXPECT_EQ(engine.onMain([&] { return camera->status(); }), PreviewStatus::live);
    std::lock_guard lock(statusMutex);
    // The initial connecting status isn't reported, since the callback hears of changes. The list
    // also shows that the second start() in SetUp and the two jumps of 5 s caused no further
    // change.
    EXPECT_EQ(statuses, std::vector<PreviewStatus>{PreviewStatus::live}) << "reported once, in order";
}

TEST_F(LiveCameraTest, SmallDisplayMovesToTheSubstreamWhichStopsFiveSecondsAfterItLeaves) {
    ASSERT_TRUE(live());
    Display display(engine);
    // 960 is the widest automatic display that still gets the substream; 961, further down,
    // already goes to main.
    engine.onMain([&] { camera->attachDisplay(display.handle, StreamQuality::automatic(960)); });
    EXPECT_TRUE(engine.onMain([&] { return camera->isSubstreamStarted(); }));
    // The main stream shows at once; the substream takes over at its first keyframe.
    ASSERT_TRUE(engine.eventually([&] { return display.width() == 320; }));
    // The display was the main bus's one subscriber, so zero shows that the switch released the
    // old binding.
    EXPECT_EQ(camera->mainStream()->bus()->subscriberCount(), 0u);

    // Wider: back to main without a blank picture.
    engine.onMain([&] { camera->attachDisplay(display.handle, StreamQuality::automatic(961)); });
    ASSERT_TRUE(engine.eventually([&] { return display.width() == 640; }));
    EXPECT_TRUE(display.target->current());
    EXPECT_TRUE(engine.onMain([&] { return camera->isReleasePending(); }));

    // Back to the substream inside the 5 s: the release is cancelled, no reconnect.
    advance(4s);
    engine.onMain([&] { camera->attachDisplay(display.handle, StreamQuality::sub()); });
    EXPECT_FALSE(engine.onMain([&] { return camera->isReleasePending(); }));
    // 4 s + 2 s is past the 5 s at which the first release was due. The substream still runs, so
    // that timer was really cancelled and not merely hidden.
    advance(2s);
    EXPECT_TRUE(engine.onMain([&] { return camera->isSubstreamStarted(); }));
    ASSERT_TRUE(engine.eventually([&] { return display.width() == 320; }));

    engine.onMain([&] { camera->detachDisplay(display.handle.id); });
    // Leaving starts the delay and doesn't stop the stream yet.
    EXPECT_TRUE(engine.onMain([&] { return camera->isSubstreamStarted() && camera->isReleasePending(); }));
    advance(4s);
    EXPECT_TRUE(engine.onMain([&] { return camera->isSubstreamStarted(); }));
    // 4 s + 1 s reaches the delay exactly, and that is enough to begin the stop. The stop itself
    // takes several steps, so both flags are waited for.
    advance(1s);
    ASSERT_TRUE(
        engine.eventually([&] { return !camera->isSubstreamStarted() && !camera->isSubstreamStopping(); }));
    EXPECT_TRUE(display.target->current()) << "a detached display keeps its last picture";
    EXPECT_EQ(engine.onMain([&] { return camera->status(); }), PreviewStatus::live);
}

TEST_F(LiveCameraTest, RelayFeedKeepsAnOpenSubstreamOpenButNeverOpensOne) {
    ASSERT_TRUE(live());
    // With the substream closed the answer is null and no hold is taken, so asking leaves nothing
    // to give back.
    EXPECT_EQ(engine.onMain([&] { return camera->relayFeed(); }), nullptr);
    EXPECT_EQ(engine.onMain([&] { return camera->relayHolds(); }), 0);

    Display display(engine);
    engine.onMain([&] { camera->attachDisplay(display.handle, StreamQuality::sub()); });
    auto feed = engine.onMain([&] { return camera->relayFeed(); });
    ASSERT_TRUE(feed);
    // Each feed takes a hold of its own, even for the same substream.
    auto second = engine.onMain([&] { return camera->relayFeed(); });
    ASSERT_TRUE(second);
    EXPECT_EQ(engine.onMain([&] { return camera->relayHolds(); }), 2);

    // Numbered from 1, starting at a keyframe.
    const auto reader = engine.live.makeQueue("reader");
    std::vector<RelayFrame> frames;
    for (int i = 0; i < 3; ++i) {
        auto future = asio::co_spawn(reader.executor(), feed->frames().next(), asio::use_future);
        ASSERT_EQ(future.wait_for(15s), std::future_status::ready);
        auto frame = future.get();
        ASSERT_TRUE(frame);
        frames.push_back(*frame);
    }
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(frames[0].sequence, 1u);
    EXPECT_EQ(frames[1].sequence, 2u);
    EXPECT_EQ(frames[2].sequence, 3u);
    EXPECT_EQ(frames[0].timescale, 90000);
    EXPECT_FALSE(frames[0].parameters.sps.empty());

    second.reset();  // releasing a feed cancels it
    // The hold is given back a little later on the main queue, so the count is polled and not read
    // at once.
    EXPECT_TRUE(engine.eventually([&] { return camera->relayHolds() == 1; }));

    // The display leaves; the feed alone keeps the substream running.
    engine.onMain([&] { camera->detachDisplay(display.handle.id); });
    // No delay begins while a hold remains: the first feed still counts as a holder after the
    // display has gone.
    EXPECT_FALSE(engine.onMain([&] { return camera->isReleasePending(); }));
    advance(6s);
    EXPECT_TRUE(engine.onMain([&] { return camera->isSubstreamStarted(); }));

    // Cancelled twice: one hold given back; then the usual 5 s.
    feed->stop();
    feed->stop();
    ASSERT_TRUE(engine.eventually([&] { return camera->isReleasePending(); }));
    EXPECT_EQ(engine.onMain([&] { return camera->relayHolds(); }), 0);
    advance(5s);
    ASSERT_TRUE(
        engine.eventually([&] { return !camera->isSubstreamStarted() && !camera->isSubstreamStopping(); }));
    EXPECT_EQ(engine.onMain([&] { return camera->relayFeed(); }), nullptr);
    // The consumer sees the end of its stream.
    auto end = asio::co_spawn(reader.executor(), feed->frames().next(), asio::use_future);
    ASSERT_EQ(end.wait_for(15s), std::future_status::ready);
    // Frames buffered before the stop may still come out, so reading goes on until next() yields
    // an empty value.
    while (end.get()) {
        end = asio::co_spawn(reader.executor(), feed->frames().next(), asio::use_future);
        ASSERT_EQ(end.wait_for(15s), std::future_status::ready);
    }
}

TEST_F(LiveCameraTest, HolderArrivingDuringTheStopRestartsTheSubstreamAfterIt) {
    ASSERT_TRUE(live());
    Display display(engine);
    // The stop spans several hops of the main queue; a display asks in one of them.
    bool caught = false;
    // The stopping phase is short and can pass between two looks, so the whole release is tried up
    // to 20 times.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        engine.onMain([&] {
            // Attaching and detaching in a single main queue task starts the substream and leaves
            // it without a holder, so its release is pending straight away.
            camera->attachDisplay(display.handle, StreamQuality::sub());
            camera->detachDisplay(display.handle.id);
        });
        ASSERT_TRUE(engine.onMain([&] { return camera->isReleasePending(); }));
        freshData();
        // The clock is moved directly because engine.advance() also runs an empty main queue task
        // afterwards, and in that time the stop could get past the phase this test wants to catch.
        clock()->advance(5s);
        for (;;) {
            const auto state = engine.onMain([&] {
                // The check and the new request share one task, so the stop can't finish in
                // between. The results are 0 when the stop hasn't begun, 1 when it was caught and
                // 2 when it is already over; 0 looks again, 2 leads to another attempt.
                if (camera->isSubstreamStopping()) {
                    camera->attachDisplay(display.handle, StreamQuality::sub());
                    EXPECT_FALSE(camera->isSubstreamStarted()) << "no start while a stop runs";
                    return 1;
                }
                return camera->isSubstreamStarted() ? 0 : 2;
            });
            if (state == 1) caught = true;
            if (state != 0) break;
        }
        if (!caught) {
            // A missed stop must be completely over before the next attempt attaches the display
            // again.
            ASSERT_TRUE(engine.eventually([&] { return !camera->isSubstreamStopping(); }));
        }
    }
    ASSERT_TRUE(caught);
    // Nothing more is asked of the camera here: the request made during the stop has to be
    // remembered and carried out when the stop ends.
    ASSERT_TRUE(
        engine.eventually([&] { return camera->isSubstreamStarted() && !camera->isSubstreamStopping(); }));
    ASSERT_TRUE(engine.eventually([&] { return display.width() == 320; }));
}

TEST_F(LiveCameraTest, SlowFeedConsumerGetsTheNewestFramesWithAGapInTheNumbers) {
    ASSERT_TRUE(live());
    Display display(engine);
    engine.onMain([&] { camera->attachDisplay(display.handle, StreamQuality::sub()); });
    auto feed = engine.onMain([&] { return camera->relayFeed(); });
    ASSERT_TRUE(feed);
    // Atomic because the bus callback adds to it on a pool thread while the test's thread polls
    // it.
    std::atomic<int> seen = 0;
    // The feed itself mustn't be read yet, so a second subscriber on the same bus tells when
    // enough frames have gone by to overflow the feed's buffer.
    auto counter = camera->subStream()->bus()->subscribe(DeliveryPolicy::live, engine.live.makeQueue("count"),
                                                         false, [&](BusFrame) { ++seen; });
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (seen < 30 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_GE(seen.load(), 30);

    const auto reader = engine.live.makeQueue("reader");
    auto future = asio::co_spawn(reader.executor(), feed->frames().next(), asio::use_future);
    ASSERT_EQ(future.wait_for(15s), std::future_status::ready);
    auto first = future.get();
    ASSERT_TRUE(first);
    // Numbers start at 1 and are given to dropped frames too. A first number above the buffer's
    // size therefore shows that the buffer overflowed and gave up its oldest frames.
    EXPECT_GT(first->sequence, RelayFeed::bufferedFrames) << "older frames were dropped, their numbers used";
    counter->cancel();
}

TEST_F(LiveCameraTest, FeedOpenedDuringAPendingReleaseCancelsIt) {
    ASSERT_TRUE(live());
    Display display(engine);
    engine.onMain([&] {
        camera->attachDisplay(display.handle, StreamQuality::sub());
        camera->detachDisplay(display.handle.id);
    });
    ASSERT_TRUE(engine.onMain([&] { return camera->isReleasePending(); }));
    // A pending release still counts as an open substream, so a feed is granted here, unlike after
    // the stop has finished.
    auto feed = engine.onMain([&] { return camera->relayFeed(); });
    ASSERT_TRUE(feed);
    EXPECT_FALSE(engine.onMain([&] { return camera->isReleasePending(); }));
    // 6 s goes past the 5 s of the cancelled release.
    advance(6s);
    EXPECT_TRUE(engine.onMain([&] { return camera->isSubstreamStarted(); }));
    // The consumer stops on its own side: the hold is given back.
    { auto gone = std::move(feed); }
    // Giving the hold back and starting the delay anew are checked in one main queue task, so both
    // are true at the same moment.
    ASSERT_TRUE(engine.eventually([&] { return camera->relayHolds() == 0 && camera->isReleasePending(); }));
}

TEST_F(LiveCameraTest, AnalysisHoldsTheSubstreamAndStopClearsEveryHolder) {
    ASSERT_TRUE(live());
    Display display(engine);
    EXPECT_TRUE(engine.onMain([&] { return camera->holdSubstreamForAnalysis(); }));
    // With a width of 320, below the 960 limit, the display becomes the second kind of holder
    // beside analysis; the feed is the third.
    engine.onMain([&] { camera->attachDisplay(display.handle, StreamQuality::automatic(320)); });
    auto feed = engine.onMain([&] { return camera->relayFeed(); });
    ASSERT_TRUE(feed);
    ASSERT_TRUE(engine.eventually([&] { return display.width() == 320; }));

    engine.onMainAwait([c = camera] { return c->stop(); });
    engine.onMain([&] {
        // All three kinds of holder are forgotten by stop(), and no delay is left that could act
        // on the substream later.
        EXPECT_FALSE(camera->analysisHeld());
        EXPECT_EQ(camera->relayHolds(), 0);
        EXPECT_EQ(camera->displayCount(), 0u);
        EXPECT_FALSE(camera->isSubstreamStarted());
        EXPECT_FALSE(camera->isReleasePending());
    });
    EXPECT_TRUE(display.target->current()) << "stop leaves the last picture on screen";
    // Stopping clears the count of holds but doesn't end the feed object, which keeps its
    // subscription until its owner lets go.
    EXPECT_EQ(camera->subStream()->bus()->subscriberCount(), 1u) << "only the open feed";
    feed.reset();
    ASSERT_TRUE(engine.eventually([&] { return camera->subStream()->bus()->subscriberCount() == 0; }));
    // The engine's own advance is used because no stream runs any more, and the fixture's would
    // wait in vain for packets.
    engine.advance(10s);
    EXPECT_FALSE(engine.onMain([&] { return camera->isSubstreamStarted(); }));
    // The feed was released after stop() had already set the count to zero; its late return must
    // not push it to -1.
    EXPECT_EQ(engine.onMain([&] { return camera->relayHolds(); }), 0);
    // Started once for its life.
    engine.onMain([&] { camera->start(); });
    EXPECT_FALSE(engine.onMain([&] { return camera->isSubstreamStarted(); }));
    // TearDown skips a null camera, so the stop isn't run a second time.
    camera.reset();
}

TEST(ManagedCameraPinTest, FirstCertificateIsPinnedAndAChangedOneIsFinal) {
    // The certificates go into a folder below this one, so it has to be emptied before they are
    // made.
    fs::remove_all(configHome);
    const auto certs = configHome / "certs";
    fs::create_directories(certs);
    const auto first = test::TestCertificate::make(certs, "first");
    const auto second = test::TestCertificate::make(certs, "second", test::TestCertificate::KeyType::ecP256);
    auto tls = [](const test::TestCertificate& cert, std::uint16_t port) {
        test::GstRtspServer::Options o;
        o.certificateFile = cert.certificateFile;
        o.keyFile = cert.keyFile;
        o.port = port;
        return o;
    };
    test::GstRtspServer server(tls(first, 0));
    const std::string suite = "camera.tofu";
    const CertificatePins pins{suite};
    const auto address = *RTSPURL::parse(server.url());
    Engine engine;
    // Each run builds a new camera and stops it before returning, so the one thing carried from
    // run to run is the pin stored in the suite.
    auto run = [&](PreviewStatus until) {
        auto camera = ManagedCamera::create({server.url(), std::nullopt, std::nullopt, std::nullopt}, suite,
                                            5s, engine.environment());
        engine.onMain([&] { camera->start(); });
        const bool reached = engine.eventually([&] { return camera->status() == until; });
        engine.onMainAwait([camera] { return camera->stop(); });
        return reached;
    };

    ASSERT_TRUE(run(PreviewStatus::live));
    EXPECT_EQ(pins.pin(address), first.sha256) << "trust on first use";

    // The server comes back on the same port because pins are kept per host and port; on another
    // port the second certificate would count as a first one.
    server.restart(tls(second, server.port()));
    EXPECT_TRUE(run(PreviewStatus::certificateChanged));
    EXPECT_EQ(pins.pin(address), first.sha256) << "a changed certificate changes no pin";

    // With the pin gone the address is unknown again, so the next run connects and stores the
    // second certificate as it did the first.
    pins.remove(address);  // the user trusts the new certificate
    ASSERT_TRUE(run(PreviewStatus::live));
    EXPECT_EQ(pins.pin(address), second.sha256);
    fs::remove_all(configHome);
}

TEST(ManagedCameraNoSubstreamTest, DisplaysGetTheMainStreamAndNothingHoldsASubstream) {
    test::GstRtspServer server({});
    Engine engine;
    auto camera = ManagedCamera::create({server.url(), std::nullopt, std::nullopt, std::nullopt},
                                        std::nullopt, 5s, engine.environment());
    ASSERT_TRUE(camera);
    Display display(engine);
    engine.onMain([&] {
        camera->start();
        // The request for the substream falls back to main, since this camera was built without
        // one.
        camera->attachDisplay(display.handle, StreamQuality::sub());
    });
    EXPECT_FALSE(engine.onMain([&] { return camera->isDisplayOnSubstream(display.handle.id); }));
    // Callers learn from the false and null answers that there is nothing to hold; no hold needs
    // to be given back.
    EXPECT_FALSE(engine.onMain([&] { return camera->holdSubstreamForAnalysis(); }));
    EXPECT_EQ(engine.onMain([&] { return camera->relayFeed(); }), nullptr);
    ASSERT_TRUE(engine.eventually([&] { return display.width() == 640; }));
    // This test has no fixture to stop the camera, so it does so itself while the engine and the
    // server still exist.
    engine.onMainAwait([camera] { return camera->stop(); });
}

}  // namespace
}  // namespace zt
