// Camera analysis over the real recording manager and its WAL SQLite index, real
// cameras whose substream bus the test feeds with the committed clip, and the real
// analyser, decoder, motion detector, tracker and covers.
#include "ZTEngine/analysis/CameraAnalysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "AnalysisHarness.hpp"
#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "ZTEngine/archive/ManagerTestSupport.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "support/recording/RecordingFiles.hpp"

// Tests CameraAnalysis from picture to stored event. AnalysisRig joins it to a recording manager,
// manual clocks, a scripted vision backend and cameras that never connect, and the tests publish
// clip pictures on a camera's substream bus. The usual order is apply, waitRunning, feed, then
// tick to let time pass without pictures; results are read from the index and from the notice,
// activity and overlay streams. Other tests hand changes straight to handleSceneChange to check
// saving alone. Persistence is checked by opening a second rig, or a second process, on the same
// storage.
extern char** environ;

namespace zt {
namespace {

using namespace std::chrono_literals;

// The square's path, as a zone drawn over it (the top left of the picture).
SceneZone squarePath(bool ignores) {
    // The zone spans 320 by 144 pixels of the 640x360 picture. The square keeps to rows 40 to 99
    // and its right edge, 80 pixels on entry, reaches column 320 four seconds later. With ignores
    // set the same outline becomes an exclusion zone.
    return SceneZone{UUID::random(), {{0, 0}, {0.5, 0}, {0.5, 0.4}, {0, 0.4}}, ignores};
}

// The kinds stay at their defaults, which include vehicles. On a rig without a vehicle model the
// status is therefore vehicleModelUnavailable, not active, unless the test narrows the kinds.
SceneOptions enabled(bool notifications = true) {
    SceneOptions options = SceneOptions::defaults();
    options.enabled = true;
    options.notifications = notifications;
    return options;
}

// Each call draws a new id, so events of one batch are separate rows. To change a stored event, a
// test must reuse the same SceneEvent.
SceneEvent eventAt(std::chrono::system_clock::time_point started, float confidence = 0.7f) {
    return SceneEvent{UUID::random(), SceneKind::person, started, {0.1, 0.2, 0.3, 0.4}, confidence};
}

// An analysis over a recording manager, with cameras whose sources never connect (so
// nothing but the test publishes on their buses).
struct AnalysisRig {
    // The harness is held by reference and has to outlive the rig, whose destructor still runs
    // work on its main queue.
    explicit AnalysisRig(test::ManagerHarness& recording, DetectorService::Configuration detector = {})
        : recording(recording) {
        // The scripted vision fills in only when the caller brought no backend. A configuration
        // with model paths but no vision therefore still answers people from the square.
        if (!detector.vision) detector.vision = vision;
        CameraAnalysis::Seams seams{
            recording.main.queue(), recording.defaults, std::move(detector), conditions, clock,
            analysisPool.executor()};
        // Created on the main queue, where the rig also looks things up in it and finally releases
        // it.
        analysis = recording.onMain([&] { return CameraAnalysis::create(recording.manager, seams); });
    }
    // Takes things down from the top: the analysis stops while its cameras still exist, the
    // cameras stop next, both are released on the main queue, and the pools are joined last
    // because the stopping work still runs on them.
    ~AnalysisRig() {
        if (analysis) recording.await(analysis->stopAll());
        for (const auto& camera : cameras) {
            // A stopping camera may be asleep on cameraClock, which moves only when told to. The
            // loop advances it by 100 ms for every 20 ms of waiting until the stop is done; a
            // plain wait could last forever.
            auto done = asio::co_spawn(recording.main.queue().executor(), camera->stop(), asio::use_future);
            while (done.wait_for(20ms) != std::future_status::ready) cameraClock->advance(100ms);
        }
        recording.onMain([&] {
            cameras.clear();
            analysis.reset();
        });
        analysisPool.join();
        live.join();
    }

    std::shared_ptr<ManagedCamera> managed(bool withSubstream) {
        // Nothing is expected to answer at these addresses. Without the second one the camera has
        // no substream and so nothing to analyse.
        const StoredCamera stored{
            "rtsp://127.0.0.1:9/main",
            withSubstream ? std::optional<std::string>("rtsp://127.0.0.1:9/sub") : std::nullopt, std::nullopt,
            std::nullopt};
        auto camera = ManagedCamera::create(
            stored, std::nullopt, 5s,
            ManagedCamera::Environment{recording.main.queue(), live.executor(), cameraClock});
        // The rig keeps the camera so that the destructor can stop it, even when the test has
        // dropped its own pointer.
        cameras.push_back(camera);
        return camera;
    }

    // Returns when the options are applied, so the caller may look up the analyser at once. A null
    // managed camera stores the options without starting an analyser, which is enough for tests
    // that deliver changes by hand.
    void apply(const SceneOptions& options, const CameraSnapshot& camera,
               std::shared_ptr<ManagedCamera> managed) {
        recording.onMain(
            [&] { analysis->addCamera(camera, nullptr); });  // the engine tells it the name first
        recording.await(analysis->apply(options, camera.id, std::move(managed)));
    }
    std::shared_ptr<StreamAnalyzer> analyzer(const UUID& camera) {
        return recording.onMain([&] { return analysis->analyzer(camera); });
    }
    template <class F>
    auto onQueue(const std::shared_ptr<StreamAnalyzer>& a, F f) {
        // Waits for the queue to run f, so it must not be called from that queue. The references
        // captured by the posted lambda stay valid because this frame waits for the result.
        std::promise<decltype(f())> done;
        a->queue().post([&] { done.set_value(f()); });
        return done.get_future().get();
    }
    // Until the analyser runs and its source's one failed connect restarted the bus.
    void waitRunning(const std::shared_ptr<StreamAnalyzer>& a) {
        for (int i = 0; i < 20000; ++i) {
            // A sleeper on cameraClock shows that the source has failed its connect and is waiting
            // to retry. Until the destructor that clock stands still, so no second attempt can
            // restart the bus in the middle of a test.
            if (onQueue(a, [&] { return a->isRunning(); }) && cameraClock->sleeperCount() >= 1) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the analyser never started";
    }
    void settle(const std::shared_ptr<StreamAnalyzer>& a) {
        for (int i = 0; i < 20000; ++i) {
            // Idle has to hold on both sides of a trip through the main queue, since a delivery
            // handled there can give the analyser more work. The loop allows at least 20 seconds
            // before it fails.
            const bool idle = onQueue(a, [&] { return !a->isRequesting() && !a->isDelivering(); });
            recording.onMain([] {});
            if (idle && onQueue(a, [&] { return !a->isRequesting() && !a->isDelivering(); })) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the analyser never settled";
    }
    void feed(const std::shared_ptr<StreamAnalyzer>& a, PacketBus& bus, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < units.size(); ++i) {
            // Publishes one picture and lets it be worked through before the next. The date comes
            // from the index in the clip, not from the start of this call: picture 25 is at t0 +
            // 2.5 s whether it is fed in one run or two, so split feeds share one timeline.
            test::publishClip(bus, units, i, i + 1, t0);
            settle(a);
        }
    }
    // Feeding pictures does not move the analysis clock; this does. It drives whatever depends on
    // time passing with no new picture, such as the end of an event or a look at the machine's
    // conditions.
    void tick(const std::shared_ptr<StreamAnalyzer>& a) {
        clock->advance(1s);
        settle(a);
    }
    // Sees events within an hour of t0 and at most 100 of them, so events made by hand must be
    // dated inside that window.
    std::vector<IndexedSceneEvent> rows() { return recording.index()->events(t0 - 1h, t0 + 1h, 100); }

    test::ManagerHarness& recording;
    ThreadPool live{2};
    ThreadPool analysisPool{3};
    // The cameras have a clock of their own, so that ticking the analysis does not wake their
    // reconnect wait.
    std::shared_ptr<ManualClock> cameraClock = ManualClock::create();
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    // Read from clock, so it has to be declared after it.
    std::chrono::system_clock::time_point t0 = clock->date();
    std::shared_ptr<test::ScriptedConditions> conditions = std::make_shared<test::ScriptedConditions>();
    std::shared_ptr<test::SquareVision> vision = std::make_shared<test::SquareVision>();
    std::vector<AccessUnit> units = test::readAnnexBClip(test::stillThenBoxClip());
    std::vector<std::shared_ptr<ManagedCamera>> cameras;
    std::shared_ptr<CameraAnalysis> analysis;
};

// Collects what a stream holds without needing it to end. The stream stays usable afterwards, and
// a later call returns just what arrived in between.
template <class T>
std::vector<T> drainNow(test::ManagerHarness& recording, AsyncStream<T>& stream) {
    // What is buffered now (and what the end of the stream brings): the read is cancelled
    // once nothing came for a moment.
    auto out = std::make_shared<std::vector<T>>();
    // The reader appends on its own queue while this thread reads the size, so both take the
    // mutex. The reader locks it after its await, never across it.
    auto mutex = std::make_shared<std::mutex>();
    auto queue = recording.pool.makeQueue("test.consumer");
    Task reader = Task::spawn(queue, [&stream, out, mutex]() -> asio::awaitable<void> {
        for (;;) {
            auto next = co_await stream.next();
            if (!next) co_return;
            std::lock_guard lock(*mutex);
            out->push_back(std::move(*next));
        }
    });
    // No real size equals this start value, so the first look cannot end the loop. A quiet open
    // stream takes two looks, about 200 ms; items that arrive later than that are missed.
    std::size_t seen = SIZE_MAX;
    while (!reader.isDone()) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(*mutex);
        if (out->size() == seen) break;
        seen = out->size();
    }
    reader.cancel();
    // The reader holds the stream by reference, so it must have finished before this function
    // returns.
    reader.waitBlocking();
    std::lock_guard lock(*mutex);
    return *out;
}

// Picks the entries of one category whose message starts with the save failure text. The log is
// shared by the whole process, so a test clears it before the step it wants to count.
std::vector<std::string> loggedSaveFailures() {
    std::vector<std::string> out;
    for (const auto& e : ZTLog::recentEntries())
        if (e.category == "analysis.events" && e.message.rfind("Could not save camera event: ", 0) == 0)
            out.push_back(e.message);
    return out;
}

TEST(CameraAnalysisOptions, AreSanitisedWhenAppliedAndStoredUnderTheirKey) {
    // Builds n points whose first coordinate alternates between 0 and 1. The parameter x becomes
    // the second coordinate of each point whose index is not a multiple of three: zone(3, 1.01)
    // gives (0, 0), (1, 1.01), (0, 1.01), which leaves the picture.
    auto zone = [](std::size_t n, double x = 0.5) {
        std::vector<ScenePoint> points;
        for (std::size_t i = 0; i < n; ++i) points.push_back({i % 2 ? 1.0 : 0.0, i % 3 ? x : 0.0});
        return SceneZone{UUID::random(), points, false};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double sensitivity;
        std::int64_t samples;
        std::vector<SceneZone> zones;
        double keptSensitivity;
        std::int64_t keptSamples;
        std::size_t keptZones;
    };
    // Each row pairs an input with what must survive. Sensitivity is held to 0 to 1 and falls back
    // to 0.5 when it is not finite; samples are held to 2 to 10, so 30 becomes 10 and 1 becomes 2.
    // Zones of 3 and 64 points stay, those of 2 and 65 are dropped, and a coordinate of exactly
    // 1.0 is still inside.
    const std::vector<Case> cases = {
        {"in range", 0.3, 7, {zone(3), zone(64)}, 0.3, 7, 2},
        {"above", 1.7, 30, {zone(2), zone(65)}, 1.0, 10, 0},
        {"below", -0.2, 1, {zone(3, 1.01)}, 0.0, 2, 0},
        {"infinite", inf, 1'000'000'000'000'000'000, {zone(100'000)}, 0.5, 10, 0},
        {"not a number", nan, -5, {zone(4, nan), zone(3, 1.0)}, 0.5, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions options = enabled();
        options.sensitivity = c.sensitivity;
        options.samplesPerSecond = c.samples;
        options.zones = c.zones;
        const SceneOptions kept = CameraAnalysis::sanitised(options);
        EXPECT_EQ(kept.sensitivity, c.keptSensitivity);
        EXPECT_EQ(kept.samplesPerSecond, c.keptSamples);
        EXPECT_EQ(kept.zones.size(), c.keptZones);
        EXPECT_EQ(kept.kinds, options.kinds);
    }

    // Stored for every camera at once, and read back by the next run.
    test::ManagerHarness recording;
    const CameraSnapshot porch{UUID::random(), "Porch"}, yard{UUID::random(), "Yard"};
    SceneOptions porchOptions = enabled();
    porchOptions.zones = {zone(3), zone(2)};
    porchOptions.sensitivity = 1.5;
    SceneOptions yardOptions = enabled(false);
    yardOptions.kinds = {};
    {
        // The first rig is gone before the second is built, so the second can know these options
        // only from the stored defaults.
        AnalysisRig rig(recording);
        rig.apply(porchOptions, porch, nullptr);
        rig.apply(yardOptions, yard, nullptr);
    }
    ASSERT_TRUE(recording.defaults->value(CameraAnalysis::optionsKey).has_value());
    AnalysisRig next(recording);
    const SceneOptions porchKept = recording.onMain([&] { return next.analysis->options(porch.id); });
    EXPECT_EQ(porchKept, CameraAnalysis::sanitised(porchOptions));
    // Of the two zones the one with two points was dropped, and the sensitivity of 1.5 was stored
    // as 1.0.
    EXPECT_EQ(porchKept.zones.size(), 1u);
    EXPECT_EQ(recording.onMain([&] { return next.analysis->options(yard.id); }), yardOptions)
        << "an empty kinds set stays empty";
}

TEST(CameraAnalysisOptions, AStoredValueThatDoesNotDecodeReadsAsNone) {
    const UUID camera = UUID::random();
    nlohmann::json good = nlohmann::json::object();
    good[camera.toString()] = enabled().toJSON();
    nlohmann::json wrongType = good;
    wrongType[camera.toString()]["enabled"] = "yes";
    nlohmann::json badKey = nlohmann::json::object();
    badKey["porch"] = enabled().toJSON();
    // Two values of the wrong shape, a wrong field type, a key that is no UUID and a bare number.
    // Each has to read as the default options without stopping the analysis from being created.
    for (const nlohmann::json& stored :
         {nlohmann::json("garbage"), nlohmann::json::array({1, 2}), wrongType, badKey, nlohmann::json(42)}) {
        SCOPED_TRACE(stored.dump());
        test::ManagerHarness recording;
        // Stored before the rig exists, so the analysis meets the bad value whether it reads it on
        // creation or on first use.
        recording.defaults->setValue(CameraAnalysis::optionsKey, stored);
        AnalysisRig rig(recording);
        EXPECT_EQ(recording.onMain([&] { return rig.analysis->options(camera); }), SceneOptions::defaults());
        EXPECT_EQ(recording.onMain([&] { return rig.analysis->status(camera, nullptr); }),
                  CameraAnalysisStatus::disabled);
    }
}

class CameraAnalysisTest : public ::testing::Test {
  protected:
    test::ManagerHarness recording;
    // Optional so that TearDown can destroy the rig while the harness it refers to is still alive.
    std::optional<AnalysisRig> rig;
    CameraSnapshot porch{UUID::random(), "Porch"};

    void SetUp() override { rig.emplace(recording); }
    void TearDown() override { rig.reset(); }

    template <class F>
    auto onMain(F f) {
        return recording.onMain(std::move(f));
    }
    CameraAnalysis& analysis() { return *rig->analysis; }
};

TEST_F(CameraAnalysisTest, EnablingTwiceRunsOneAnalyserOnOneHoldAndDisablingUndoesIt) {
    auto camera = rig->managed(true);
    // Subscribed before the analyser starts, so that the later count of overlays covers the whole
    // run.
    auto overlays = onMain([&] { return analysis().detectionOverlays(porch.id); });
    rig->apply(enabled(), porch, camera);
    const auto first = rig->analyzer(porch.id);
    ASSERT_TRUE(first);
    rig->apply(enabled(false), porch, camera);
    EXPECT_EQ(rig->analyzer(porch.id), first) << "new options go to the running analyser";
    EXPECT_TRUE(onMain([&] { return camera->analysisHeld() && analysis().holds(porch.id); }));
    EXPECT_EQ(onMain([&] { return analysis().status(porch.id, camera); }),
              CameraAnalysisStatus::vehicleModelUnavailable)
        << "the default kinds ask for vehicles";

    SceneOptions off = enabled();
    off.enabled = false;
    rig->apply(off, porch, camera);
    EXPECT_FALSE(rig->analyzer(porch.id));
    EXPECT_FALSE(onMain([&] { return camera->analysisHeld() || analysis().holds(porch.id); }));
    // The local pointer keeps the stopped analyser alive after the analysis has let go of it,
    // which makes its final state readable.
    EXPECT_TRUE(rig->onQueue(first, [&] { return first->isStopped(); }));
    EXPECT_EQ(onMain([&] { return analysis().options(porch.id); }), off) << "disabled options stay stored";
    EXPECT_EQ(onMain([&] { return analysis().status(porch.id, camera); }), CameraAnalysisStatus::disabled);
    const auto cleared = drainNow(recording, overlays);
    // No picture was published, so the one overlay is the empty one sent on disabling. It clears
    // boxes a viewer might still be showing.
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0], (CameraDetectionOverlay{{}, 1.0}));
}

TEST_F(CameraAnalysisTest, ACameraWithoutSubstreamStoresItsOptionsAndIsNeverAnalysed) {
    auto camera = rig->managed(false);
    rig->apply(enabled(), porch, camera);
    EXPECT_FALSE(rig->analyzer(porch.id));
    EXPECT_FALSE(onMain([&] { return camera->analysisHeld(); }));
    EXPECT_TRUE(onMain([&] { return analysis().options(porch.id).enabled; }));
    EXPECT_EQ(onMain([&] { return analysis().status(porch.id, camera); }), CameraAnalysisStatus::noSubstream);
    // The missing substream is remembered from the apply: the status is the same when no camera is
    // passed.
    EXPECT_EQ(onMain([&] { return analysis().status(porch.id, nullptr); }),
              CameraAnalysisStatus::noSubstream);
}

TEST_F(CameraAnalysisTest, ForgettingACameraDeletesItsOptionsAndEndsItsEventRecording) {
    auto camera = rig->managed(true);
    SceneOptions options = enabled();
    options.eventRecording = true;
    rig->apply(options, porch, camera);
    // With true the stored options go as well as the analyser, and the call returns once both are
    // done.
    recording.await(analysis().removeCamera(porch.id, true));
    EXPECT_FALSE(rig->analyzer(porch.id));
    EXPECT_EQ(onMain([&] { return analysis().options(porch.id); }), SceneOptions::defaults());
    const auto stored = recording.defaults->value(CameraAnalysis::optionsKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->contains(porch.id.toString()));
}

TEST_F(CameraAnalysisTest, StatusWithoutVehicleModelDependsOnTheKindsAndHeatComesFirst) {
    auto camera = rig->managed(true);
    struct Case {
        std::set<SceneKind> kinds;
        CameraAnalysisStatus status;
    };
    // The analyser is not rebuilt by hand between cases; each apply puts new kinds on the same
    // camera. Only the case asking for vehicle depends on the missing model: vehicleDeparture
    // alone, or no kind at all, counts as active.
    for (const Case& c : {Case{{SceneKind::person, SceneKind::pet}, CameraAnalysisStatus::active},
                          Case{{SceneKind::vehicle}, CameraAnalysisStatus::vehicleModelUnavailable},
                          Case{{SceneKind::vehicleDeparture}, CameraAnalysisStatus::active},
                          Case{{}, CameraAnalysisStatus::active}}) {
        SceneOptions options = enabled();
        options.kinds = c.kinds;
        rig->apply(options, porch, camera);
        EXPECT_EQ(onMain([&] { return analysis().status(porch.id, camera); }), c.status);
    }
    const auto analyzer = rig->analyzer(porch.id);
    rig->waitRunning(analyzer);
    rig->conditions->thermal = ThermalState::critical;
    // The new condition shows in the status after the analyser has had a tick, not at the moment
    // the value is set.
    rig->tick(analyzer);
    EXPECT_EQ(onMain([&] { return analysis().status(porch.id, camera); }), CameraAnalysisStatus::thermal);
    // Serious heat is enough to resume, so the pause belongs to the critical state alone.
    rig->conditions->thermal = ThermalState::serious;
    rig->tick(analyzer);
    EXPECT_EQ(onMain([&] { return analysis().status(porch.id, camera); }), CameraAnalysisStatus::active);
}

TEST_F(CameraAnalysisTest,
       TheSquareCrossingTheZoneIsOnePersonEventStartedCoveredAndEndedFiveSecondsAfterLastSeen) {
    auto camera = rig->managed(true);
    auto notices = onMain([&] { return analysis().eventNotices(); });
    auto activity = onMain([&] { return analysis().cameraActivity(); });
    SceneOptions options = enabled();
    options.zones = {squarePath(false)};
    rig->apply(options, porch, camera);
    const auto analyzer = rig->analyzer(porch.id);
    rig->waitRunning(analyzer);
    auto& bus = *camera->subStream()->bus();

    // Pictures 0 to 24 lie before 2.5 s, when the square is not there yet.
    rig->feed(analyzer, bus, 0, 25);
    EXPECT_TRUE(rig->vision->requests().empty()) << "no detection request while nothing moves";
    rig->feed(analyzer, bus, 25, rig->units.size());
    const auto asked = rig->vision->requests();
    ASSERT_FALSE(asked.empty());
    // The vision records clip indexes, and feed dates picture i at t0 + i * 100 ms, so the last
    // index gives the last sighting. With the left edge at 80 pixels the index is ((80 - 20) / 60
    // + 2.5) * 10 = 35, which is t0 + 3.5 s.
    const auto lastSeen = rig->t0 + 100ms * asked.back();

    auto rows = rig->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "person");
    EXPECT_EQ(rows[0].camera, porch.id.toString());
    EXPECT_FALSE(rows[0].finished.has_value());
    ASSERT_TRUE(rows[0].cover.has_value());
    const auto cover = test::readHeif(*rows[0].cover);
    // The cover is half the clip's 640x360 in each direction.
    EXPECT_EQ(cover.width, 320);
    EXPECT_EQ(cover.height, 180);
    EXPECT_NEAR(rows[0].height, 60 / 360.0, 1e-6);

    // Ticks at most 12 seconds, and stops at the first one that closes the event.
    for (int i = 0; i < 12 && !rig->rows().at(0).finished; ++i) rig->tick(analyzer);
    rows = rig->rows();
    ASSERT_TRUE(rows[0].finished.has_value());
    // The end is dated exactly five seconds after the last sighting, not at the tick that noticed
    // it.
    EXPECT_EQ(*rows[0].finished, lastSeen + 5s);

    const auto told = drainNow(recording, notices);
    // Cover improvements during the crossing bring no further notice; the event is announced once.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].cameraName, "Porch");
    EXPECT_EQ(told[0].id.toString(), rows[0].id);
    EXPECT_EQ(told[0].kind, SceneKind::person);
    EXPECT_TRUE(told[0].cover.has_value());
    EXPECT_EQ(drainNow(recording, activity), std::vector<UUID>{porch.id});
}

TEST_F(CameraAnalysisTest, TheSquareInsideAnExclusionZoneMakesNoEvent) {
    auto camera = rig->managed(true);
    SceneOptions options = enabled();
    options.zones = {squarePath(true)};
    rig->apply(options, porch, camera);
    const auto analyzer = rig->analyzer(porch.id);
    rig->waitRunning(analyzer);
    rig->feed(analyzer, *camera->subStream()->bus(), 0, rig->units.size());
    // Removing the camera stops its analyser first, so anything the stop itself would write is in
    // the index before it is read.
    recording.await(analysis().removeCamera(porch.id, false));
    EXPECT_TRUE(rig->rows().empty());
}

TEST_F(CameraAnalysisTest, CoversReplaceTheStoredOneOnlyWhenBetterAndNeverWithout) {
    // The camera is only registered and no options are applied, so no analyser runs and the rows
    // come from the calls below alone.
    onMain([&] { analysis().addCamera(porch, nullptr); });
    SceneEvent event = eventAt(rig->t0, 0.7f);
    const Bytes first{1, 2, 3}, better{4, 5, 6};
    recording.await(analysis().handleSceneChange({SceneChange::started(event)}, first, porch));
    event.confidence = 0.9f;
    recording.await(analysis().handleSceneChange({SceneChange::cover(event)}, std::nullopt, porch));
    EXPECT_EQ(rig->rows().at(0).cover, first) << "a cover change without bytes writes nothing";
    // The offered confidence of 0.9 is not kept either. Otherwise the real cover with 0.9 in the
    // next step would no longer count as better.
    EXPECT_NEAR(rig->rows().at(0).confidence, 0.7, 1e-6);
    recording.await(analysis().handleSceneChange({SceneChange::cover(event)}, better, porch));
    EXPECT_EQ(rig->rows().at(0).cover, better);
    event.confidence = 0.8f;
    // 0.8 beats the confidence the event started with but not the stored cover's 0.9, and the
    // latter is what decides.
    recording.await(analysis().handleSceneChange({SceneChange::cover(event)}, first, porch));
    EXPECT_EQ(rig->rows().at(0).cover, better) << "a less confident cover is not stored";
}

TEST_F(CameraAnalysisTest, SlowConsumersKeepTheNewest16NoticesAndTheNewestActivity) {
    rig->apply(enabled(true), porch, nullptr);
    auto notices = onMain([&] { return analysis().eventNotices(); });
    auto activity = onMain([&] { return analysis().cameraActivity(); });
    std::vector<SceneChange> batch;
    // The events are one second apart, so the order of the batch is also their order in time.
    for (int i = 0; i < 20; ++i) batch.push_back(SceneChange::started(eventAt(rig->t0 + 1s * i)));
    recording.await(analysis().handleSceneChange(batch, std::nullopt, porch));
    const auto told = drainNow(recording, notices);
    ASSERT_EQ(told.size(), 16u);
    // Twenty notices meet a buffer of 16: the four oldest, indexes 0 to 3, are dropped and the
    // first one left is index 4.
    EXPECT_EQ(told.front().id, batch[4].eventId());
    EXPECT_EQ(told.back().id, batch[19].eventId());
    EXPECT_EQ(drainNow(recording, activity).size(), 1u);
    // The limit belongs to the streams; the index keeps every event of the batch.
    EXPECT_EQ(rig->rows().size(), 20u);

    SceneOptions quiet = enabled(false);
    rig->apply(quiet, porch, nullptr);
    recording.await(
        analysis().handleSceneChange({SceneChange::started(eventAt(rig->t0 + 30s))}, std::nullopt, porch));
    EXPECT_TRUE(drainNow(recording, notices).empty()) << "notifications off: no notice";
    EXPECT_EQ(drainNow(recording, activity).size(), 1u) << "but the activity";
}

TEST_F(CameraAnalysisTest, StopAllEndsEveryStreamAndEveryAnalyser) {
    auto camera = rig->managed(true);
    rig->apply(enabled(), porch, camera);
    auto notices = onMain([&] { return analysis().eventNotices(); });
    auto activity = onMain([&] { return analysis().cameraActivity(); });
    auto overlays = onMain([&] { return analysis().detectionOverlays(porch.id); });
    // The three streams opened above count as one observer each.
    EXPECT_EQ(onMain([&] { return analysis().observerCount(); }), 3u);
    // The rig's destructor calls stopAll again, so a second call on a stopped analysis has to
    // complete as well.
    recording.await(analysis().stopAll());
    EXPECT_FALSE(rig->analyzer(porch.id));
    EXPECT_FALSE(onMain([&] { return camera->analysisHeld(); }));
    EXPECT_TRUE(drainNow(recording, notices).empty());
    // Asked after the drain, since items still buffered are handed out before the end of the
    // stream.
    EXPECT_TRUE(notices.isTerminated());
    EXPECT_TRUE(drainNow(recording, activity).empty());
    EXPECT_TRUE(activity.isTerminated());
    // The empty overlay of the stop, then the end.
    EXPECT_EQ(drainNow(recording, overlays).size(), 1u);
    EXPECT_TRUE(overlays.isTerminated());
    EXPECT_EQ(onMain([&] { return analysis().observerCount(); }), 0u);
}

TEST_F(CameraAnalysisTest, ACameraRemovedWhileItsChangesAreDeliveredEndsItsEventAndStops) {
    auto camera = rig->managed(true);
    rig->apply(enabled(), porch, camera);
    const auto analyzer = rig->analyzer(porch.id);
    rig->waitRunning(analyzer);
    auto& bus = *camera->subStream()->bus();
    // Pictures 25 to 39 show the square, which is enough to open the event.
    rig->feed(analyzer, bus, 0, 40);
    ASSERT_EQ(rig->rows().size(), 1u);
    // The rest arrives at once and the camera goes while its batches are under way.
    test::publishClip(bus, rig->units, 40, rig->units.size(), rig->t0);
    // Called without settling, so the removal meets pictures and deliveries still in progress. It
    // must wait for them and leave one finished row, with no second event started behind it.
    recording.await(analysis().removeCamera(porch.id, true));
    EXPECT_FALSE(rig->analyzer(porch.id));
    const auto rows = rig->rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].finished.has_value()) << "the stop ended the open event";
    // An event ended by the stop takes the time of the analysis clock. No tick was made, so that
    // is still t0, whatever dates the pictures carried.
    EXPECT_EQ(*rows[0].finished, rig->clock->date());
}

TEST(CameraAnalysisModel, TheBundledModelTurnsTheWalkersIntoPersonEventsWithCovers) {
    const auto bundled = SceneModelFiles::bundled();
    ASSERT_TRUE(bundled);
    const auto runtime = std::make_shared<OnnxRuntimeBackend>(2);
    // The vision is set here, so the rig does not put the scripted square in its place.
    DetectorService::Configuration detector{
        bundled->model, bundled->contract,
        std::make_shared<ModelVisionBackend>(bundled->model, bundled->contract, *runtime), runtime};
    test::ManagerHarness recording;
    AnalysisRig rig(recording, detector);
    // Replaces the default clip before anything is fed; feed reads whatever units holds.
    rig.units = test::readAnnexBClip(test::walkersClip());
    const CameraSnapshot hall{UUID::random(), "Hall"};
    auto camera = rig.managed(true);
    rig.apply(enabled(), hall, camera);
    const auto analyzer = rig.analyzer(hall.id);
    rig.waitRunning(analyzer);
    rig.feed(analyzer, *camera->subStream()->bus(), 0, rig.units.size());
    const auto rows = rig.rows();
    ASSERT_FALSE(rows.empty());
    // The clip's parked van and car (top right) are vehicles; everyone else walks.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.kind == "person"; }));
    for (const auto& row : rows) {
        // Which of the two kinds a row has is left open, but a third kind, or a row without a
        // cover, fails the test.
        EXPECT_TRUE(row.kind == "person" || row.kind == "vehicle") << row.kind;
        ASSERT_TRUE(row.cover.has_value());
        const auto cover = test::readHeif(*row.cover);
        EXPECT_EQ(cover.width, 320);
        EXPECT_EQ(cover.height, 180);
    }
    EXPECT_EQ(recording.onMain([&] { return rig.analysis->status(hall.id, camera); }),
              CameraAnalysisStatus::active)
        << "the bundled model serves vehicles too";
}

// A size-limited tmpfs in a mount namespace of this test's own (needs root).
TEST(CameraAnalysisSaving, AFullIndexDiskLogsEachChangeAndSavesAgainOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
    // The private remount has to come before the tmpfs mount, or the mount could spread to the
    // host. The new namespace applies to this thread and to threads it starts later, so the
    // harness and its pools are created after it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    test::TemporaryFolder folder;
    const auto volume = folder.path() / "volume";
    std::filesystem::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    {
        // The index lives on the small volume but the defaults do not, so saving options keeps
        // working when the disk is full.
        test::ManagerHarness recording(volume / "state", folder.path() / "defaults.json");
        AnalysisRig rig(recording);
        const CameraSnapshot porch{UUID::random(), "Porch"};
        rig.apply(enabled(true), porch, nullptr);
        auto notices = recording.onMain([&] { return rig.analysis->eventNotices(); });
        (void)rig.rows();  // the index exists before the disk fills
        {
            std::ofstream filler(volume / "filler", std::ios::binary);
            const std::string block(64 * 1024, 'x');
            // Writes until the volume refuses more, which puts the stream in its failed state and
            // ends the loop.
            while (filler.write(block.data(), block.size())) {
            }
        }
        ZTLog::clearRecentEntries();
        std::vector<SceneChange> batch;
        for (int i = 0; i < 40; ++i) batch.push_back(SceneChange::started(eventAt(rig.t0 + 1s * i)));
        // Forty covers of 200 KiB come to about 7.8 MiB, more than the 4 MiB volume could hold
        // even without the filler.
        const Bytes cover(200 * 1024, 0x5A);
        recording.await(rig.analysis->handleSceneChange(batch, cover, porch));
        EXPECT_FALSE(loggedSaveFailures().empty()) << "a full disk is logged, never a crash";
        const std::size_t saved = rig.rows().size();
        EXPECT_LT(saved, batch.size());
        // Some changes may still fit, so the expected count follows the rows that were saved,
        // capped by the buffer of 16 notices.
        EXPECT_EQ(drainNow(recording, notices).size(), std::min<std::size_t>(saved, 16))
            << "a notice only for what was saved";

        std::filesystem::remove(volume / "filler");
        // One second inside the hour that rows() looks at, and after every event of the batch.
        const SceneEvent later = eventAt(rig.t0 + 1h - 1s);
        recording.await(rig.analysis->handleSceneChange({SceneChange::started(later)}, std::nullopt, porch));
        const auto rows = rig.rows();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const auto& r) { return r.id == later.id.toString(); }));
    }
    ::umount2(volume.c_str(), MNT_DETACH);
}

TEST(CameraAnalysisVehicles, AFoundVehicleModelThatFailsToLoadMakesVehiclesUnavailable) {
    test::ManagerHarness recording;
    test::TemporaryFolder folder;
    // Both files exist but hold nothing usable, so the model counts as found and fails only when
    // it is loaded.
    std::ofstream(folder.path() / "model.onnx") << "not a model";
    std::ofstream(folder.path() / "contract.json") << "{}";
    DetectorService::Configuration detector;
    detector.modelURL = folder.path() / "model.onnx";
    detector.metadataURL = folder.path() / "contract.json";
    AnalysisRig rig(recording, detector);
    const CameraSnapshot porch{UUID::random(), "Porch"};
    auto camera = rig.managed(true);
    rig.apply(enabled(), porch, camera);
    const auto status = [&] {
        return recording.onMain([&] { return rig.analysis->status(porch.id, camera); });
    };
    EXPECT_TRUE(recording.onMain([&] { return rig.analysis->hasVehicleModel(); }));
    EXPECT_EQ(status(), CameraAnalysisStatus::active) << "found, not yet loaded";

    // The first picture that asks for vehicles loads the model, which fails.
    const auto found = recording.await(rig.analysis->detector()->detect(
        UUID::random(), AnalysisImage{Picture::allocate({64, 36})}, {SceneKind::vehicle}, 1));
    // The failed load comes back as an empty answer, not as an exception to the caller.
    EXPECT_TRUE(found.empty());
    // The status changed without a new apply: the failure is remembered by the detector and
    // reaches a camera that is already running.
    EXPECT_EQ(status(), CameraAnalysisStatus::vehicleModelUnavailable);
    SceneOptions people = enabled();
    people.kinds = {SceneKind::person, SceneKind::pet};
    rig.apply(people, porch, camera);
    EXPECT_EQ(status(), CameraAnalysisStatus::active) << "only vehicles are missing";
}

TEST(CameraAnalysisSaving, AFailedSaveIsLoggedYieldsNoNoticeAndTheBatchGoesOn) {
    test::TemporaryFolder folder;
    // A regular file named state makes it impossible to create the folder state/inner, so the
    // index cannot be opened and each save fails. The defaults sit beside it and still work.
    std::ofstream(folder.path() / "state") << "a file where the state folder should be";
    test::ManagerHarness recording(folder.path() / "state" / "inner", folder.path() / "defaults.json");
    AnalysisRig rig(recording);
    const CameraSnapshot porch{UUID::random(), "Porch"};
    rig.apply(enabled(true), porch, nullptr);
    auto notices = recording.onMain([&] { return rig.analysis->eventNotices(); });
    auto activity = recording.onMain([&] { return rig.analysis->cameraActivity(); });
    ZTLog::clearRecentEntries();
    const SceneEvent event = eventAt(rig.t0);
    recording.await(rig.analysis->handleSceneChange(
        {SceneChange::started(event), SceneChange::cover(event), SceneChange::ended(event.id, rig.t0 + 5s)},
        Bytes{1}, porch));
    // The start, the cover and the end each log one failure, so the first one does not abandon the
    // rest of the batch.
    EXPECT_EQ(loggedSaveFailures().size(), 3u) << "every change of the batch was tried";
    EXPECT_TRUE(drainNow(recording, notices).empty());
    // Activity follows a successful save too, even though it ignores the notification setting.
    EXPECT_TRUE(drainNow(recording, activity).empty());
}

// The child of the crash test: analyses the clip into the given state folder and waits,
// mid-event, to be killed.
TEST(CameraAnalysisCrashChild, AnalysesUntilKilled) {
    // The parent passes the folder through the environment. In an ordinary run the variable is
    // missing and the test skips itself.
    const char* folder = std::getenv("ZT_ANALYSIS_CHILD_FOLDER");
    if (!folder) GTEST_SKIP() << "run by AnEventOpenAtSigkillIsFinishedByTheNextRunsFirstOpen";
    const std::filesystem::path root(folder);
    test::ManagerHarness recording(root / "state", root / "defaults.json");
    AnalysisRig rig(recording);
    const CameraSnapshot porch{UUID::random(), "Porch"};
    auto camera = rig.managed(true);
    rig.apply(enabled(), porch, camera);
    const auto analyzer = rig.analyzer(porch.id);
    rig.waitRunning(analyzer);
    rig.feed(analyzer, *camera->subStream()->bus(), 0, rig.units.size());
    ASSERT_EQ(rig.rows().size(), 1u);
    // Written after the row is known to be in the index, so the file's existence tells the parent
    // that it may kill. No tick has been made, so the event is still open.
    std::ofstream(root / "started") << rig.rows()[0].id;
    std::this_thread::sleep_for(120s);  // killed long before
    FAIL() << "never killed";
}

TEST(CameraAnalysisCrash, AnEventOpenAtSigkillIsFinishedByTheNextRunsFirstOpen) {
    test::TemporaryFolder folder;
    // Starts this same test binary again, with a filter that leaves just the child test.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CameraAnalysisCrashChild.AnalysesUntilKilled";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("ZT_ANALYSIS_CHILD_FOLDER=" + folder.path().string());
    std::vector<char*> envp, argv{self.data(), filter.data(), nullptr};
    // The pointers are taken after the last string has been added, because growing the vector
    // could move the strings and leave earlier pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    const auto marker = folder.path() / "started";
    // Waits up to 60 seconds, half of the child's sleep, so the child is still in the middle of
    // its event when the signal comes.
    for (int i = 0; i < 1200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(50ms);  // the marker's text is written
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the child never started an event";
    // Death by signal proves that the child neither failed an assertion nor ended normally, so no
    // destructor of its own could have closed the event.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string id;
    std::ifstream(marker) >> id;

    const auto file = folder.path() / "state" / EventJournal::fileName;
    // The bounds are wide because the child's dates came from a clock in another process.
    const auto far = std::chrono::sys_days(std::chrono::year(2100) / 1 / 1);
    const auto past = std::chrono::sys_days(std::chrono::year(2000) / 1 / 1);
    {
        // Opens the index without a manager. This shows the row as the killed process left it, and
        // the scope closes it again before the next run starts.
        const auto raw = RecordingIndex::create(file);
        const auto left = raw->events(past, far, 10);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].id, id);
        EXPECT_FALSE(left[0].finished.has_value())
            << "the row stays open until the next run opens the journal";
    }
    test::ManagerHarness next(folder.path() / "state", folder.path() / "defaults.json");
    const auto opened = next.index()->events(past, far, 10);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0].finished.has_value());
    // The time of death is unknown, so the event ends at the moment of the new run's clock.
    EXPECT_EQ(*opened[0].finished, next.clock->date());
}

}  // namespace
}  // namespace zt
