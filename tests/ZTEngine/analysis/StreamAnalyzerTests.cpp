// The stream analyser over a real packet bus, the real decoder, motion detector, tracker
// and cover encoder, and the shared detector with a vision backend that knows the clip.
#include "ZTEngine/analysis/StreamAnalyzer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "AnalysisHarness.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::publishClip;

// What one call of the delivery callback received. Changes and cover stay together so that a test
// can tell which batch brought the cover.
struct Batch {
    std::vector<SceneChange> changes;
    std::optional<Bytes> cover;
};

// Tests run on the test thread, while the analyser works on its own queue and on the main queue.
// Analyser state is therefore read through onQueue, and the recorded callbacks under the mutex.
class StreamAnalyzerTest : public ::testing::Test {
  protected:
    // Builds the service around the vision backend held at this moment. A test that replaces
    // vision must call this again before make, or the service keeps asking the old one.
    void SetUp() override {
        DetectorService::Configuration configuration;
        configuration.vision = vision;
        service = DetectorService::create(pool.executor(), pool.executor(), configuration);
    }

    // Also runs after tests that stopped the analyser themselves, so stop must tolerate a second
    // call. The pointer is null if make was never called.
    void TearDown() override {
        if (analyzer) runMain(analyzer->stop());
    }

    // Takes service, clock and conditions as they stand now, so replace those fields first. The
    // callbacks capture this fixture, so an earlier analyser should be stopped before a new one
    // takes its place.
    void make(SceneOptions options) {
        StreamAnalyzer::Configuration c{
            camera,
            service,
            mainThread.queue(),
            pool.makeQueue("app.zentaro.analysis"),
            [this](CameraDetectionOverlay overlay) {
                std::lock_guard lock(mutex);
                overlays.push_back(std::move(overlay));
            },
            [this](bool critical) {
                std::lock_guard lock(mutex);
                thermal.push_back(critical);
            },
            [this](std::vector<SceneChange> changes, std::optional<Bytes> cover) -> asio::awaitable<void> {
                // Held until co_return. That is sound only because the coroutine never suspends in
                // between, so the mutex is unlocked on the thread that locked it.
                std::lock_guard lock(mutex);
                batches.push_back({std::move(changes), std::move(cover)});
                co_return;
            },
            std::move(options),
            clock,
            conditions};
        analyzer = StreamAnalyzer::create(std::move(c));
    }
    // Subscribes to the bus the fixture holds now, then waits, so pictures already cached there
    // have been handled on return.
    void start() {
        runMain(analyzer->start(bus));
        settle();
    }

    // Clip pictures are 100 ms apart, so the default of 5 samples every other one, while 10 makes
    // each picture due and lets samplesTaken count decoded pictures.
    static SceneOptions enabled(std::int64_t samplesPerSecond = 5) {
        SceneOptions options = SceneOptions::defaults();
        options.enabled = true;
        options.samplesPerSecond = samplesPerSecond;
        return options;
    }

    // Runs the coroutine on the main queue and blocks until it ends; get rethrows what it threw.
    // Calling this from the main queue would wait forever, as the thread would be waiting for
    // itself.
    template <class T>
    T runMain(asio::awaitable<T> a) {
        return asio::co_spawn(mainThread.queue().executor(), std::move(a), asio::use_future).get();
    }
    void runMain(asio::awaitable<void> a) {
        asio::co_spawn(mainThread.queue().executor(), std::move(a), asio::use_future).get();
    }
    // Reads analyser state on the queue that changes it, so no locking is needed. Capturing by
    // reference is fine because the caller waits for the result. The function must return a value,
    // and must not be called from that queue.
    template <class F>
    auto onQueue(F f) {
        std::promise<decltype(f())> done;
        analyzer->queue().post([&] { done.set_value(f()); });
        return done.get_future().get();
    }
    // Posts a marker and waits for it, so that work posted to the main queue earlier has run.
    void flushMain() {
        std::promise<void> done;
        mainThread.queue().post([&] { done.set_value(); });
        done.get_future().get();
    }
    // Until every frame, request and delivery under way has been handled.
    void settle() {
        // Idle must hold before and after the main queue is flushed, since work there can start
        // another request or delivery. With 1 ms sleeps, the 20000 rounds allow at least 20 s
        // before giving up.
        for (int i = 0; i < 20000; ++i) {
            const bool idle = onQueue([&] { return !analyzer->isRequesting() && !analyzer->isDelivering(); });
            flushMain();
            if (idle && onQueue([&] { return !analyzer->isRequesting() && !analyzer->isDelivering(); }))
                return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the analyser never settled";
    }
    // One tick of the ticker, on the manual clock.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        settle();
    }
    // As a camera sends them: each picture handled before the next arrives.
    void feed(std::size_t from, std::size_t to) {
        // The end is exclusive and cut to the clip's length. Settling after each unit lets its
        // request finish, so no sample is replaced by a newer one while waiting.
        for (std::size_t i = from; i < to && i < units.size(); ++i) {
            publishClip(*bus, units, i, i + 1, t0);
            settle();
        }
    }
    std::vector<Batch> delivered() {
        // Returns a copy, so the caller can inspect it without holding the lock.
        std::lock_guard lock(mutex);
        return batches;
    }
    std::vector<SceneChange> changes() {
        // Joins the batches in delivery order, so the first and last elements are the first and
        // last changes of the whole run.
        std::vector<SceneChange> all;
        for (const Batch& b : delivered()) all.insert(all.end(), b.changes.begin(), b.changes.end());
        return all;
    }

    // The pool and the main thread are declared first and so destroyed last, after the service,
    // bus and analyser that use them.
    ThreadPool pool{3};
    MainQueueThread mainThread{"test.main", MainQueueThread::untilDone};
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::ScriptedConditions> conditions = std::make_shared<test::ScriptedConditions>();
    std::shared_ptr<test::SquareVision> vision = std::make_shared<test::SquareVision>();
    std::shared_ptr<DetectorService> service;
    // The bus ages frames on the manual clock, so a slow (sanitised) decoder is never skipped.
    std::shared_ptr<PacketBus> bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
    std::vector<AccessUnit> units = test::readAnnexBClip(test::stillThenBoxClip());
    // Read from the manual clock, which must be declared above. Feeding pictures does not move
    // that clock: it stays at t0 while picture times run ahead.
    std::chrono::system_clock::time_point t0 = clock->date();
    UUID camera = UUID::random();
    std::shared_ptr<StreamAnalyzer> analyzer;

    // Guards the three vectors below, which the analyser's callbacks fill.
    std::mutex mutex;
    std::vector<Batch> batches;
    std::vector<CameraDetectionOverlay> overlays;
    std::vector<bool> thermal;
};

TEST(StreamAnalyzerRate, ClampedToTwoToTenAndHalvedWhenReduced) {
    struct Case {
        std::int64_t setting;
        bool reduced;
        std::int64_t rate;
    };
    // The setting is clamped first and halved afterwards with integer division: 2 reduced gives 1,
    // which a later clamp would raise to 2 again, and 5 reduced gives 2.
    for (const Case& c : {Case{1, false, 2}, Case{12, false, 10}, Case{5, false, 5}, Case{5, true, 2},
                          Case{2, true, 1}, Case{3, true, 1}, Case{10, true, 5}, Case{-7, false, 2},
                          Case{1'000'000'000'000'000'000, false, 10}})
        EXPECT_EQ(StreamAnalyzer::samplingRate(c.setting, c.reduced), c.rate)
            << c.setting << " " << c.reduced;
}

TEST_F(StreamAnalyzerTest, StillSceneAsksNothingAndTheMovingSquareBecomesOneEventWithItsCover) {
    make(enabled());
    start();
    publishClip(*bus, units, 0, 25, t0);
    settle();
    EXPECT_TRUE(vision->requests().empty()) << "nothing moves in the first 2.5 s";
    feed(25, units.size());
    // 10 pictures a second sampled at 5: every other one.
    EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), units.size() / 2);
    const auto asked = vision->requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(asked.front(), 25) << "asked only once the square moves";

    // Stopping ends an event that is still open, so the list read next closes with an ended
    // change.
    runMain(analyzer->stop());
    const auto all = changes();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front().kind(), SceneChange::Kind::started);
    EXPECT_EQ(all.back().kind(), SceneChange::Kind::ended);
    // One start and a single event id show that the square was followed as one event throughout,
    // not lost and found again.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const SceneChange& c) { return c.kind() == SceneChange::Kind::started; }),
              1);
    for (const SceneChange& c : all) EXPECT_EQ(c.eventId(), all.front().eventId());
    EXPECT_EQ(all.front().event()->kind, SceneKind::person);

    const auto sent = delivered();
    ASSERT_TRUE(sent.front().cover.has_value());
    const auto cover = test::readHeif(*sent.front().cover);
    EXPECT_EQ(cover.images, 1);
    EXPECT_EQ(cover.width, 320);
    EXPECT_EQ(cover.height, 180);
    EXPECT_FALSE(sent.back().cover.has_value()) << "a batch of ended changes carries no cover";
}

TEST_F(StreamAnalyzerTest, ASubstreamWithBFramesGivesAPictureForEveryUnitAndNeverWaitsForAKeyframe) {
    // The decoder stays in low-delay mode, yet holds pictures back for the depth the stream
    // declares (2 here): those units give no picture and must not cost a group of pictures.
    units = test::readAnnexBClip(std::string(ZT_FIXTURES_DIR) +
                                 "/analysis/lavfi_still_then_box_bframes_640x360.h264");
    make(enabled(10));
    start();
    feed(0, units.size());
    // Units 0 and 1 give no picture and unit 2 gives the first, so the total stays two short of
    // the units fed.
    EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), units.size() - 2);
    EXPECT_FALSE(onQueue([&] { return analyzer->needsKeyframe(); }));
    EXPECT_FALSE(vision->requests().empty());
    const auto all = changes();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().kind(), SceneChange::Kind::started);
}

TEST_F(StreamAnalyzerTest, CachedPicturesAreDecodedButOnlyTheNewestIsSampled) {
    make(enabled(10));
    // Published before the analyser subscribes, so these ten units reach it from the bus's cache.
    // Arriving live at this rate, they would give ten samples.
    publishClip(*bus, units, 0, 10, t0);
    start();
    EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), 1u);
    EXPECT_FALSE(onQueue([&] { return analyzer->needsKeyframe(); }));
}

TEST_F(StreamAnalyzerTest, NothingIsDecodedBeforeTheFirstKeyframe) {
    // The second keyframe. Publishing from unit 1 leaves out the first, so the units before this
    // one have nothing to be decoded from.
    const std::size_t key = test::keyframes(units).at(1);
    make(enabled(10));
    start();
    publishClip(*bus, units, 1, key, t0);
    settle();
    EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), 0u);
    EXPECT_TRUE(onQueue([&] { return analyzer->needsKeyframe(); }));
    publishClip(*bus, units, key, key + 5, t0);
    settle();
    EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), 5u);
}

TEST_F(StreamAnalyzerTest, SamplesAreDueTwoMillisecondsBeforeTheirInterval) {
    struct Case {
        std::chrono::milliseconds spacing;
        std::int64_t setting;
        bool lowPower;
        std::uint64_t sampled;  // of 10 pictures
    };
    // At 2 a second the interval is 500 ms and a sample is due after 498. Spacing of 499 ms takes
    // all ten; 497 ms misses each time, so every other picture is taken, at 994 ms. In low power 5
    // becomes 2 a second, and pictures at 0 and 500 ms are the only two sampled.
    for (const Case& c : {Case{499ms, 2, false, 10}, Case{497ms, 2, false, 5}, Case{100ms, 12, false, 10},
                          Case{100ms, 5, true, 2}, Case{100ms, 1'000'000'000'000'000'000, false, 10}}) {
        SCOPED_TRACE(std::to_string(c.spacing.count()) + " ms at " + std::to_string(c.setting));
        conditions->lowPower = c.lowPower;
        // A new bus for each case, so the cached units of the last one do not reach the next
        // analyser.
        bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
        make(enabled(c.setting));
        start();
        EXPECT_EQ(onQueue([&] { return analyzer->isReduced(); }), c.lowPower);
        publishClip(*bus, units, 0, 10, t0, c.spacing);
        settle();
        EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), c.sampled);
        runMain(analyzer->stop());
    }
}

TEST_F(StreamAnalyzerTest, ARestartOrASkipResetsEverythingAndTheFirstSampleAfterOnlySeedsTheBackground) {
    const int key = static_cast<int>(test::keyframes(units).back());
    // Units 30 to 32 and then 33 up to the keyframe are published separately below, so the
    // keyframe must come after 33 for the second group to hold anything.
    ASSERT_GT(key, 33);
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "the bus skipped a slow analyser" : "the stream restarted");
        // A fresh backend forgets the requests of the previous round; SetUp then rebuilds the
        // service around it.
        vision = std::make_shared<test::SquareVision>();
        SetUp();
        bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
        make(enabled(10));
        start();
        feed(0, 30);
        ASSERT_FALSE(vision->requests().empty());
        if (skip) {
            // The analyser stalls while frames wait longer than the policy allows.
            std::promise<void> gate;
            // Blocks the analyser's queue until the gate opens. The shared future can be copied
            // with the handler and keeps the state alive after the promise has gone.
            analyzer->queue().post([released = gate.get_future().share()] { released.wait(); });
            publishClip(*bus, units, 30, 33, t0);
            // Units 30 to 32 are now 1.5 s old on the bus's clock, with the analyser still
            // blocked.
            clock->advance(1500ms);
            publishClip(*bus, units, 33, key, t0);
            gate.set_value();
        } else {
            bus->restart();
            publishClip(*bus, units, 30, key, t0);  // skipped by the bus until the next keyframe
        }
        settle();
        // Fed alone so that the motion detector can be checked right after its first sample since
        // the reset.
        feed(key, key + 1);  // the keyframe that reports the gap
        EXPECT_TRUE(onQueue([&] { return analyzer->motion().isInitialized(); }));
        feed(key + 1, units.size());
        const auto asked = vision->requests();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), key), 0)
            << "the first sample after the gap is background";
        EXPECT_GT(std::count_if(asked.begin(), asked.end(), [&](int i) { return i > key; }), 0);
        // Units from 30 up to the keyframe were either skipped or, like the keyframe itself, gave
        // no motion to ask about.
        for (int i : asked) EXPECT_TRUE(i < 30 || i > key) << i;
        runMain(analyzer->stop());
    }
}

TEST_F(StreamAnalyzerTest, DamagedTruncatedOrForeignUnitsWaitForTheNextGoodKeyframe) {
    struct Case {
        const char* name;
        std::function<void(AccessUnit&)> spoil;
    };
    const std::vector<Case> cases = {
        {"garbage", [](AccessUnit& u) { u.data = makeShared(Bytes(u.data->size(), 0xAB)); }},
        {"truncated",
         [](AccessUnit& u) {
             u.data = makeShared(Bytes(u.data->begin(), u.data->begin() + u.data->size() / 2));
         }},
        {"empty", [](AccessUnit& u) { u.data = makeShared(Bytes()); }},
        {"another codec", [](AccessUnit& u) { u.codec = VideoCodec::hevc; }},
    };
    const auto good = units;
    const std::size_t key = test::keyframes(good).at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        units = good;
        for (std::size_t i = 0; i < key; ++i) c.spoil(units[i]);  // the first group, its keyframe too
        bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
        make(enabled(10));
        start();
        feed(0, key);
        EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), 0u);
        feed(key, units.size());
        // Sampling resumes with the keyframe itself, so the count covers every unit from there to
        // the end.
        EXPECT_EQ(onQueue([&] { return analyzer->samplesTaken(); }), units.size() - key)
            << "every good picture";
        runMain(analyzer->stop());
    }
}

TEST_F(StreamAnalyzerTest, DetectionIsAskedForUpToTwoSecondsAfterTheLastSampleThatMoved) {
    make(enabled(10));
    start();
    feed(0, 31);
    ASSERT_FALSE(vision->requests().empty());
    ASSERT_EQ(vision->requests().back(), 30) << "the square moves in every picture";
    // From here the motion test looks only where nothing moves.
    SceneOptions elsewhere = enabled(10);
    // A zone over the lower right corner, from 0.6 to 1 on both axes, takes the square out of the
    // motion test while the pictures keep coming.
    elsewhere.zones = {SceneZone{UUID::random(), {{0.6, 0.6}, {1, 0.6}, {1, 1}, {0.6, 1}}, false}};
    runMain(analyzer->setOptions(elsewhere));
    const auto lastMotion = t0 + 100ms * 30;
    // Published by hand to choose the times: the last motion was at 3.0 s, so unit 31 falls at 5.0
    // s, just inside the limit, and unit 32 at 5.1 s, just outside. They are 100 ms apart, so both
    // are due as samples.
    bus->publish(units[31], lastMotion + 2s);
    settle();
    bus->publish(units[32], lastMotion + 2100ms);
    settle();
    const auto asked = vision->requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 31), 1) << "2.0 s after the last motion";
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 32), 0) << "2.1 s after";
}

TEST_F(StreamAnalyzerTest, OneRequestAtATimeAndTheNewestWaitingSampleGoesNext) {
    make(enabled(10));
    start();
    // Holds back the backend's answers. Until it opens again settle cannot be used, because the
    // analyser stays busy with the held request; the test polls the sample count instead.
    vision->close();
    publishClip(*bus, units, 0, 30, t0);
    ASSERT_TRUE(vision->waitRequests(1));
    publishClip(*bus, units, 30, 40, t0);
    // Let the decoder catch up while the first request is held.
    for (int i = 0; i < 20000 && onQueue([&] { return analyzer->samplesTaken(); }) < 40; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(vision->requests().size(), 1u);
    vision->releaseOne();
    ASSERT_TRUE(vision->waitRequests(2));
    // The samples taken during the first request were not queued up: only the last of the 40
    // units, index 39, is sent.
    EXPECT_EQ(vision->requests()[1], 39);
    vision->open();
    settle();
}

TEST_F(StreamAnalyzerTest, CriticalHeatStopsRequestsAndEventsEndFiveSecondsAfterLastSeen) {
    make(enabled());
    start();
    feed(0, 40);
    ASSERT_TRUE(onQueue([&] { return analyzer->tracker().hasOpenEvents(); }));
    const std::size_t asked = vision->requests().size();
    // Turns the index of the last picture asked about into its time: index 38, for example, is 3.8
    // s after t0.
    const auto lastSeen = t0 + 100ms * vision->requests().back();

    conditions->thermal = ThermalState::critical;
    // The new thermal state is noticed on a tick, so the clock has to move before the check.
    advance(1000ms);
    EXPECT_TRUE(onQueue([&] { return analyzer->isCritical(); }));
    publishClip(*bus, units, 40, units.size(), t0);
    settle();
    EXPECT_EQ(vision->requests().size(), asked) << "no request while critical";
    // The manual clock is still only 1 s past t0, while the last sighting is almost 4 s past it.
    // Twelve more ticks reach 13 s, beyond the end due at almost 9 s.
    for (int s = 0; s < 12; ++s) advance(1000ms);
    const auto all = changes();
    ASSERT_EQ(all.back().kind(), SceneChange::Kind::ended);
    // The end carries the moment the five seconds ran out, not the time of the tick that noticed
    // it.
    EXPECT_EQ(all.back().time(), lastSeen + 5s);

    conditions->thermal = ThermalState::nominal;
    advance(1000ms);
    std::lock_guard lock(mutex);
    // Reported on changes only: many ticks passed while critical, yet there is one true and one
    // false.
    EXPECT_EQ(thermal, (std::vector<bool>{true, false}));
}

TEST_F(StreamAnalyzerTest, OverlaysCarryTheFirst64BoxesAtMostEveryTenthOfASecond) {
    std::vector<VisionBackend::Observation> many;
    // The x position encodes the index, so the box at 0.63 below proves that the first 64 were
    // kept in order.
    for (int i = 0; i < 70; ++i) many.push_back({{i / 100.0, 0.5, 0.01, 0.01}, 0.3f, {}});
    vision->answerWith(many);
    make(enabled(10));
    start();
    clock->advance(100ms);
    publishClip(*bus, units, 0, 30, t0);
    settle();
    publishClip(*bus, units, 30, 40, t0);
    settle();
    {
        // Released at the end of this block, because the overlay callback takes the same mutex and
        // would otherwise hold up the settle below.
        std::lock_guard lock(mutex);
        // The clock stood still during both groups of units, so all their results fall at the same
        // instant.
        ASSERT_EQ(overlays.size(), 1u) << "results within 0.1 s publish only the first";
        ASSERT_EQ(overlays[0].boxes.size(), 64u);
        EXPECT_NEAR(overlays[0].boxes[63].bounds.x, 0.63, 1e-9);
        EXPECT_NEAR(overlays[0].aspectRatio, 640.0 / 360.0, 1e-9);
    }
    vision->answerWith({});
    // Exactly the minimum gap, so one more overlay may go out; the units that follow at this same
    // instant add no others.
    clock->advance(100ms);
    publishClip(*bus, units, 40, 44, t0);
    settle();
    std::lock_guard lock(mutex);
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_TRUE(overlays[1].boxes.empty()) << "an empty result clears the boxes";
}

TEST_F(StreamAnalyzerTest, StopEndsOpenEventsAtTheStopOnceAndAStoppedAnalyserNeverStartsAgain) {
    make(enabled());
    start();
    feed(0, 45);
    ASSERT_TRUE(onQueue([&] { return analyzer->tracker().hasOpenEvents(); }));
    runMain(analyzer->stop());
    const auto all = changes();
    ASSERT_EQ(all.back().kind(), SceneChange::Kind::ended);
    // Feeding never moved the manual clock, so the event ends at the clock's time even though the
    // pictures were stamped up to 4.4 s later.
    EXPECT_EQ(all.back().time(), clock->date());
    EXPECT_EQ(bus->subscriberCount(), 0u);

    runMain(analyzer->stop());
    // A second stop delivers no further change, so the event is not ended twice.
    EXPECT_EQ(changes().size(), all.size());
    runMain(analyzer->start(bus));
    // Starting after a stop returns without subscribing, so a new analyser has to be made to
    // resume.
    EXPECT_EQ(bus->subscriberCount(), 0u);
}

}  // namespace
}  // namespace zt
