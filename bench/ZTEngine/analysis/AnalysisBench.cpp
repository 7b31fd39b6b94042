// Scene analysis in the engine: the analyser's processor time against decoding alone, the
// processor share of sixteen analysed cameras at real time, one picture asking for every
// kind on the bundled model against one bare runtime run, and a started event's way from
// the change to the notice through the index.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

#include "ZTAnalysis/AnnexBClip.hpp"
#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "ZTEngine/analysis/CameraAnalysis.hpp"
#include "ZTEngine/analysis/StreamAnalyzer.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "common/Figure.hpp"
#include "common/RealTimes.hpp"
#include "common/SceneModelBench.hpp"

namespace {

using namespace zt;
using namespace std::chrono_literals;

const std::vector<AccessUnit>& clip() {
    static const auto units =
        test::readAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/lavfi_still_then_box_640x360.h264");
    return units;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Costs nothing and finds nothing.
class NoVision : public VisionBackend {
  public:
    Result perform(const AnalysisImage&, bool, bool) override { return {}; }
};

// An analyser at 5 samples a second on its own bus, fed by the caller.
struct Analysed {
    Analysed(ThreadPool& pool, MainQueue main, std::shared_ptr<DetectorService> service,
             std::shared_ptr<Clock> clock)
        : bus(PacketBus::create(PacketBus::defaultGOPCacheLimit, clock)) {
        SceneOptions options = SceneOptions::defaults();
        options.enabled = true;
        analyzer = StreamAnalyzer::create(
            {UUID::random(), std::move(service), main, pool.makeQueue("app.zentaro.analysis"), nullptr,
             nullptr,
             [](std::vector<SceneChange>, std::optional<Bytes>) -> asio::awaitable<void> { co_return; },
             options, clock, nullptr});
        asio::co_spawn(main.executor(), analyzer->start(bus), asio::use_future).get();
    }
    // Waits until everything published so far was handled.
    void drain() {
        std::promise<void> done;
        analyzer->queue().post([&] { done.set_value(); });
        done.get_future().get();
    }
    std::shared_ptr<PacketBus> bus;
    std::shared_ptr<StreamAnalyzer> analyzer;
};

struct Rig {
    ThreadPool pool{4};
    MainQueueThread main{"bench.main", MainQueueThread::untilDone};
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<DetectorService> service =
        DetectorService::create(pool.executor(), pool.executor(),
                                {std::nullopt, std::nullopt, std::make_shared<NoVision>(), nullptr});
};

// Processor time of the clip decoded alone against the same clip through the analyser.
double analysisVersusDecode() {
    constexpr int passes = 20;
    const auto& units = clip();
    const double decodeStart = processSeconds();
    for (int pass = 0; pass < passes; ++pass) {
        FrameDecoder decoder;
        for (const AccessUnit& unit : units) benchmark::DoNotOptimize(decoder.decode(unit));
    }
    const double decode = processSeconds() - decodeStart;

    Rig rig;
    Analysed camera(rig.pool, rig.main.queue(), rig.service, rig.clock);
    const auto t0 = rig.clock->date();
    const double analysisStart = processSeconds();
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t i = 0; i < units.size(); ++i)
            camera.bus->publish(units[i], t0 + 10s * pass + 100ms * static_cast<int>(i));
        camera.drain();
    }
    const double analysis = processSeconds() - analysisStart;
    asio::co_spawn(rig.main.queue().executor(), camera.analyzer->stop(), asio::use_future).get();
    return decode / analysis;
}

// Sixteen cameras, each at the clip's 10 pictures a second, for the clip's 5 seconds.
double cpuPercentPerCamera() {
    constexpr int cameras = 16;
    Rig rig;
    std::vector<std::unique_ptr<Analysed>> all;
    for (int i = 0; i < cameras; ++i)
        all.push_back(std::make_unique<Analysed>(rig.pool, rig.main.queue(), rig.service, Clock::system()));
    const auto& units = clip();
    const auto start = std::chrono::steady_clock::now();
    const auto date = std::chrono::system_clock::now();
    const double cpuStart = processSeconds();
    for (std::size_t i = 0; i < units.size(); ++i) {
        for (auto& camera : all) camera->bus->publish(units[i], date + 100ms * static_cast<int>(i));
        std::this_thread::sleep_until(start + 100ms * static_cast<int>(i + 1));
    }
    for (auto& camera : all) camera->drain();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processSeconds() - cpuStart;
    for (auto& camera : all)
        asio::co_spawn(rig.main.queue().executor(), camera->analyzer->stop(), asio::use_future).get();
    return cpu / wall / cameras * 100;
}

// MARK: One model run for every kind

const SceneModelFiles& bundled() {
    return bench::bundledSceneModel();
}
constexpr int threads = 2;

OnnxRuntimeBackend& runtime() {
    static OnnxRuntimeBackend backend(threads);
    return backend;
}

const AnalysisImage& walkerPicture() {
    static const AnalysisImage image{
        test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264")
            .front()};
    return image;
}

void detectKinds(benchmark::State& state, const std::set<SceneKind>& kinds) {
    asio::thread_pool workers{2};
    asio::io_context loop;
    const auto vision = std::make_shared<ModelVisionBackend>(bundled().model, bundled().contract, runtime());
    auto service = DetectorService::create(loop.get_executor(), workers.get_executor(),
                                           {bundled().model, bundled().contract, vision,
                                            std::shared_ptr<InferenceBackend>(&runtime(), [](auto*) {})});
    const auto detect = [&] {
        auto future = asio::co_spawn(loop, service->detect(UUID::random(), walkerPicture(), kinds, 1),
                                     asio::use_future);
        loop.restart();
        while (future.wait_for(0s) != std::future_status::ready) loop.run_one();
        return future.get();
    };
    // Both workers load their models on their first pictures, outside the measure.
    for (int i = 0; i < 4; ++i) detect();
    for (auto _ : state) benchmark::DoNotOptimize(detect());
    service.reset();
    workers.join();
    loop.restart();
    loop.run();
}

void BM_DetectEveryKind(benchmark::State& state) {
    detectKinds(state, {SceneKind::person, SceneKind::pet, SceneKind::vehicle});
}

// The same service asked for people alone: what the service adds around one run.
void BM_DetectPeople(benchmark::State& state) {
    detectKinds(state, {SceneKind::person});
}

// The runtime's own API with nothing around it, on the picture's own tensor.
void BM_SceneRunBare(benchmark::State& state) {
    VehicleDetector detector(bundled().model, bundled().contract, runtime());
    detector.fillInput(walkerPicture().pixels);
    std::vector<float> input = detector.input();
    bench::runSceneModelBare(state, bundled().model, input, threads);
}

// One detection of vehicles alone: the picture to the tensor, one run, the decoding.
void BM_ScenePredict(benchmark::State& state) {
    VehicleDetector detector(bundled().model, bundled().contract, runtime());
    for (auto _ : state) benchmark::DoNotOptimize(detector.predict(walkerPicture()));
}

// MARK: Started change to notice

// The mean time from a started change handed to the analysis to its notice, the row
// committed to the WAL index in between (the first event, which opens the index, left out).
double startToNoticeMilliseconds() {
    const auto root =
        std::filesystem::temp_directory_path() / ("zt-bench-analysis-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    ThreadPool pool{4};
    double mean = 0;
    {
        MainQueueThread main{"bench.main", MainQueueThread::untilDone};
        const auto defaults = UserDefaults::openUnshared(root / "defaults.json");
        RecordingManager::Dependencies deps;
        deps.blocking = pool.executor();
        const auto run = [&](auto f) {
            return asio::post(main.queue().executor(), asio::use_future(std::move(f))).get();
        };
        auto manager =
            run([&] { return RecordingManager::create(main.queue(), defaults, root / "state", deps); });
        CameraAnalysis::Seams seams{main.queue(), defaults, {}, nullptr, nullptr, pool.executor()};
        auto analysis = run([&] { return CameraAnalysis::create(manager, seams); });
        const CameraSnapshot camera{UUID::random(), "Porch"};
        SceneOptions options = SceneOptions::defaults();
        options.enabled = true;
        options.notifications = true;
        asio::co_spawn(main.queue().executor(), analysis->apply(options, camera.id, nullptr),
                       asio::use_future)
            .get();
        auto notices = run([&] { return analysis->eventNotices(); });
        auto reader = pool.makeQueue("bench.reader");

        constexpr int events = 201;
        double total = 0;
        const auto started = std::chrono::system_clock::now();
        for (int i = 0; i < events; ++i) {
            const SceneEvent event{
                UUID::random(), SceneKind::person, started + 1s * i, {0.1, 0.2, 0.3, 0.4}, 0.8f};
            auto next = asio::co_spawn(reader.executor(), notices.next(), asio::use_future);
            const auto begin = std::chrono::steady_clock::now();
            asio::co_spawn(main.queue().executor(),
                           analysis->handleSceneChange({SceneChange::started(event)}, std::nullopt, camera),
                           asio::detached);
            next.get();
            if (i > 0)
                total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                             .count();
        }
        mean = total / (events - 1);
        asio::co_spawn(main.queue().executor(), analysis->stopAll(), asio::use_future).get();
        asio::co_spawn(main.queue().executor(), manager->stop(), asio::use_future).get();
        run([&] {
            analysis.reset();
            manager.reset();
        });
    }
    pool.join();
    std::filesystem::remove_all(root);
    return mean;
}

}  // namespace

BENCHMARK(BM_DetectEveryKind)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DetectPeople)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SceneRunBare)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScenePredict)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto us = zt::bench::runForRealTimes(1e6);
    const double every = us["BM_DetectEveryKind/real_time"], bare = us["BM_SceneRunBare/real_time"];
    if (every > 0 && bare > 0)
        zt::bench::figure("scene_detect_all_kinds_cost_vs_one_run", every / bare, "ratio");
    // What the picture's preparation and the decoding add to a run, whatever the kinds.
    const double predict = us["BM_ScenePredict/real_time"];
    if (predict > 0 && bare > 0)
        zt::bench::figure("scene_detect_one_kind_cost_vs_one_run", predict / bare, "ratio");
    zt::bench::figure("analysis_vs_decode", analysisVersusDecode(), "ratio");
    zt::bench::figure("analysis_cpu_percent_per_camera", cpuPercentPerCamera(), "percent");
    zt::bench::figure("event_start_to_notice_ms", startToNoticeMilliseconds(), "ms");
    benchmark::Shutdown();
}
