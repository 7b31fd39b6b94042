// The engine with its real scene analysis: options saved through the engine reach the
// analyser of a started camera, and the search's idle test follows the detector.
#include <gtest/gtest.h>

#include "AnalysisHarness.hpp"
#include "ZTEngine/analysis/CameraAnalysis.hpp"
#include "ZTEngine/client/EngineTestSupport.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Runs the engine with a real CameraAnalysis behind it, while a scripted vision backend, a manual
// clock and a recorded clip stand in for model, time and camera. The constructor installs the
// factory that builds the analysis. A test saves options through the engine, fetches the analyser
// on the main queue, waits for the substream's bus to restart and then publishes clip pictures on
// it. What the analysis made of them is read from the vision's request list and the recording
// index. The analyser's own state is read on its queue, the engine's on the main queue.
class AnalysisEngineTest : public test::EngineTest {
  public:
    AnalysisEngineTest() {
        analysisFactory =
            [this](std::shared_ptr<RecordingManager> manager) -> std::shared_ptr<CameraAnalyzing> {
            // Only the vision backend is set and no model path is given, so detection goes to the
            // scripted square.
            DetectorService::Configuration detector;
            detector.vision = vision;
            CameraAnalysis::Seams seams{
                recording.main.queue(), recording.defaults, detector, conditions, clock,
                analysisPool.executor()};
            return CameraAnalysis::create(std::move(manager), std::move(seams));
        };
    }
    void TearDown() override {
        // A call held at the closed gate waits without a time limit. Opening it first keeps a test
        // that failed between close and open from hanging the teardown and the join.
        vision->open();
        test::EngineTest::TearDown();
        analysisPool.join();
    }

    std::shared_ptr<StreamAnalyzer> analyzerOf(const UUID& camera) {
        return onMain([&] {
            // The cast yields null when the engine runs another kind of analysis, and the caller
            // then gets a null analyser.
            const auto analysis = std::dynamic_pointer_cast<CameraAnalysis>(engine->analysis());
            return analysis ? analysis->analyzer(camera) : nullptr;
        });
    }
    template <class F>
    auto onQueue(const std::shared_ptr<StreamAnalyzer>& a, F f) {
        // Blocks until the queue has run f, so calling this from the analyser's own queue would
        // deadlock. f has to return a value, because set_value takes its result.
        std::promise<decltype(f())> done;
        a->queue().post([&] { done.set_value(f()); });
        return done.get_future().get();
    }
    void settle(const std::shared_ptr<StreamAnalyzer>& a) {
        for (int i = 0; i < 20000; ++i) {
            // One idle look is not enough: work waiting on the main queue may hand the analyser
            // something new. The empty onMain gives that queue a turn, and idle must then be seen
            // again.
            const bool idle = onQueue(a, [&] { return !a->isRequesting() && !a->isDelivering(); });
            onMain([] {});
            if (idle && onQueue(a, [&] { return !a->isRequesting() && !a->isDelivering(); })) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the analyser never settled";
    }
    // The substream's source fails its one connect and restarts the bus: until that has
    // happened, keyframes are sent ahead of the clip (the one marked restarted ends the wait).
    void waitForRestart(PacketBus& bus) {
        std::atomic<bool> restarted{false};
        auto probe = bus.subscribe(DeliveryPolicy::recording, recording.pool.makeQueue("test.probe"), false,
                                   [&](BusFrame frame) {
                                       if (frame.isRestarted()) restarted = true;
                                   });
        for (int i = 0; i < 4000 && !restarted; ++i) {
            // These pictures are dated an hour before t0, so the clip that follows still moves
            // forward in time. The loop gives up after 4000 rounds of 5 ms, about 20 seconds.
            bus.publish(units.front(), t0 - 1h + 1ms * i);
            std::this_thread::sleep_for(5ms);
        }
        probe->cancel();
        ASSERT_TRUE(restarted);
    }
    void feed(const std::shared_ptr<StreamAnalyzer>& a, PacketBus& bus, std::chrono::seconds offset) {
        for (std::size_t i = 0; i < units.size(); ++i) {
            // Picture i is dated offset + i * 100 ms, so with offset 10 s the square, which
            // appears at picture 25, shows up at t0 + 12.5 s.
            bus.publish(units[i], t0 + offset + 100ms * static_cast<int>(i));
            settle(a);
        }
    }
    std::vector<IndexedSceneEvent> rows() { return recording.index()->events(t0 - 1h, t0 + 1h, 100); }

    ThreadPool analysisPool{3};
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::chrono::system_clock::time_point t0 = clock->date();
    std::shared_ptr<test::ScriptedConditions> conditions = std::make_shared<test::ScriptedConditions>();
    std::shared_ptr<test::SquareVision> vision = std::make_shared<test::SquareVision>();
    std::vector<AccessUnit> units = test::readAnnexBClip(test::stillThenBoxClip());
};

TEST_F(AnalysisEngineTest, AZoneSavedThroughTheEngineComesBackAndDecidesWhatIsCounted) {
    const auto porch = seed("Porch", test::unreachable("main", "rtsp://127.0.0.1:9/sub"));
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(onMain([&] { return engine->status(porch.id); }), CameraAnalysisStatus::disabled);

    SceneOptions elsewhere = SceneOptions::defaults();
    elsewhere.enabled = true;
    elsewhere.kinds = {SceneKind::person};
    // The zone starts at 0.6 of the height, row 216 of 360, while the square stays on rows 40 to
    // 99.
    elsewhere.zones = {SceneZone{UUID::random(), {{0.6, 0.6}, {1, 0.6}, {1, 1}, {0.6, 1}}, false}};
    await(engine->setOptions(elsewhere, porch.id));
    EXPECT_EQ(onMain([&] { return engine->options(porch.id); }), elsewhere);
    EXPECT_EQ(onMain([&] { return engine->status(porch.id); }), CameraAnalysisStatus::active);
    const auto camera = onMain([&] { return engine->stream(porch.id); });
    ASSERT_TRUE(camera);
    EXPECT_TRUE(onMain([&] { return camera->analysisHeld(); }));
    const auto analyzer = analyzerOf(porch.id);
    ASSERT_TRUE(analyzer);
    auto& bus = *camera->subStream()->bus();
    waitForRestart(bus);

    feed(analyzer, bus, 0s);
    EXPECT_TRUE(vision->requests().empty()) << "the square moves outside the zone";
    EXPECT_TRUE(rows().empty());

    SceneOptions over = elsewhere;
    // This zone covers 320 by 144 pixels from the top left corner, which takes in the square's
    // rows.
    over.zones = {SceneZone{UUID::random(), {{0, 0}, {0.5, 0}, {0.5, 0.4}, {0, 0.4}}, false}};
    await(engine->setOptions(over, porch.id));
    EXPECT_EQ(onMain([&] { return engine->options(porch.id); }), over);
    EXPECT_EQ(analyzerOf(porch.id), analyzer) << "not restarted";
    // The second pass starts 10 s later so that its pictures are not dated back over the first
    // one's.
    feed(analyzer, bus, 10s);
    EXPECT_FALSE(vision->requests().empty());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].kind, "person");
}

TEST_F(AnalysisEngineTest, TheSearchIsToldTheDetectorIsBusyWhileARequestRuns) {
    const auto porch = seed("Porch", test::unreachable("main", "rtsp://127.0.0.1:9/sub"));
    ASSERT_EQ(list().size(), 1u);
    SceneOptions options = SceneOptions::defaults();
    options.enabled = true;
    await(engine->setOptions(options, porch.id));
    const auto idle = [&] {
        std::function<asio::awaitable<bool>()> test;
        {
            std::lock_guard lock(recording.search->mutex);
            // The function is copied under the lock and awaited after it is released, so the
            // search's mutex is not held while the answer is pending.
            test = recording.search->detectorIdle;
        }
        EXPECT_TRUE(test);
        return test ? await(test()) : false;
    };
    EXPECT_TRUE(idle());

    const auto camera = onMain([&] { return engine->stream(porch.id); });
    const auto analyzer = analyzerOf(porch.id);
    auto& bus = *camera->subStream()->bus();
    waitForRestart(bus);
    vision->close();
    // No settle here: with the gate closed the request stays open and settle would run to its
    // limit. Publishing stops once the vision has been asked.
    for (std::size_t i = 0; i < units.size() && vision->requests().empty(); ++i)
        bus.publish(units[i], t0 + 100ms * static_cast<int>(i));
    ASSERT_TRUE(vision->waitRequests(1));
    EXPECT_FALSE(idle());
    vision->open();
    settle(analyzer);
    EXPECT_TRUE(idle());
}

}  // namespace
}  // namespace zt
