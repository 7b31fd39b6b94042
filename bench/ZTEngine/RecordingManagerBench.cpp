// Cameras recorded continuously through the recording manager (packet bus, lossless
// recorder subscription, segment recorder, index rows), fed as fast as they are taken,
// against the same pictures written by bare segment recorders in the same run: what one
// real-time camera costs in CPU, and what the manager's path (timeline thumbnails included)
// adds to the recorder's own.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "ZTEngine/RecordingManager.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "common/BusyH264Stream.hpp"
#include "common/EncodeFrames.hpp"
#include "common/Figure.hpp"
#include "common/H264Units.hpp"
#include "common/ProcessStats.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using namespace zt;
using namespace std::chrono_literals;

// 100 pictures at 25 a second make the 4 s that is encoded, which is two groups of 50. Repeated to
// 40 s, that is 1,000 pictures per camera, a whole number of groups, so the pacing wait in the
// manager's loop also falls on the last picture.
constexpr int kWidth = 1280, kHeight = 720, kFps = 25, kGop = 50, kEncodedFrames = 100;
constexpr int kBitrate = 2'000'000;
constexpr int kVideoSeconds = 40;  // the encoded 4 s looped
constexpr int kCameras = 4;

// Encoded on the first call and shared afterwards. main makes that call before any benchmark runs,
// so the encoder's CPU stays out of both measures.
const std::vector<AccessUnit>& stream() {
    static const std::vector<AccessUnit> units =
        bench::busyH264Stream({kWidth, kHeight, kFps, kGop, kBitrate, kEncodedFrames, kVideoSeconds});
    return units;
}

using bench::cpuSeconds;

// The process id keeps runs going on at the same time in separate folders. Each benchmark clears
// its own subfolder, and main removes the whole folder at the end.
std::filesystem::path workFolder() {
    static const auto folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("zt-manager-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

// Turns 90 kHz ticks into microseconds, since one tick is 100/9 µs: 3,600 ticks become 40,000 µs,
// one picture at 25 a second. Multiplying before dividing keeps the integer result exact to the
// microsecond.
std::chrono::system_clock::time_point dateOf(std::chrono::system_clock::time_point start,
                                             const AccessUnit& u) {
    return start + std::chrono::microseconds(u.ptsTicks * 100 / 9);
}

struct NoKeepAwake final : SleepInhibitor {
    std::unique_ptr<SleepInhibition> inhibit(std::string_view, std::string_view) override { return nullptr; }
};

// Both start far above any real cost, so the first iteration's std::min replaces them.
double managerCPU = 1e9, bareCPU = 1e9;  // CPU seconds per camera per video second, best run

// Each iteration builds the pool, main queue, manager and cameras afresh. Only the span from the
// first published picture to the last camera's recording being switched off is measured.
void BM_ManagerRecording(benchmark::State& state) {
    const auto& units = stream();
    for (auto _ : state) {
        std::filesystem::remove_all(workFolder() / "manager");
        // Declared outside the inner block so that the manager and the main queue thread are gone
        // before the pool is joined.
        ThreadPool pool(4);
        {
            MainQueueThread main;
            // Runs fn on the main queue and blocks for its result, rethrowing what it throws.
            // Calling it from the main queue itself would wait forever.
            auto onMain = [&](auto fn) {
                return asio::post(main.queue().executor(), asio::use_future(fn)).get();
            };
            auto await = [&](asio::awaitable<void> a) {
                asio::co_spawn(main.queue().executor(), std::move(a), asio::use_future).get();
            };
            auto clock = ManualClock::create();
            RecordingManager::Dependencies deps;
            deps.blocking = pool.executor();
            deps.clock = clock;
            deps.keepAwake = std::make_shared<NoKeepAwake>();
            deps.watchVolumes = [](std::function<void()>) { return std::unique_ptr<VolumeNotices>(); };
            // A fixed answer keeps the real disk's fill level from influencing the run.
            deps.readCapacity = [](const std::filesystem::path&) {
                return std::optional<VolumeCapacity>(VolumeCapacity{1'000'000'000'000, 2'000'000'000'000});
            };
            auto defaults = UserDefaults::openUnshared(workFolder() / "manager" / "defaults.json");
            auto manager = onMain([&] {
                return RecordingManager::create(main.queue(), defaults, workFolder() / "manager", deps);
            });
            std::vector<UUID> cameras;
            std::vector<std::shared_ptr<PacketBus>> buses;
            for (int c = 0; c < kCameras; ++c) {
                cameras.push_back(UUID::random());
                buses.push_back(PacketBus::create());
                // The bus is registered before recording is switched on for the same id.
                onMain([&] { manager->registerBus(cameras.back(), buses.back()); });
                await(manager->setRecording(true, cameras.back()));
            }
            std::vector<std::shared_ptr<SegmentRecorder>> recorders;
            for (const auto& id : cameras) recorders.push_back(onMain([&] { return manager->recorder(id); }));

            // This loop never moves the manual clock. Time passes only in the dates given with the
            // pictures.
            const auto start = clock->date();
            const double cpuStart = cpuSeconds();
            for (std::size_t i = 0; i < units.size(); ++i) {
                for (auto& bus : buses) bus->publish(units[i], dateOf(start, units[i]));
                // Paced per group of pictures so the lossless queues never overflow.
                if ((i + 1) % kGop == 0) {
                    // The empty task runs once the work queued before it on that recorder's serial
                    // queue is done, so get() holds the publisher back until then.
                    for (auto& r : recorders)
                        asio::post(r->queue().executor(), asio::use_future([] {})).get();
                }
            }
            // Switching off comes before the CPU reading, so the work awaited here is part of the
            // cost.
            for (const auto& id : cameras) await(manager->setRecording(false, id));
            const double cpu = cpuSeconds() - cpuStart;
            await(manager->stop());
            onMain([&] { manager.reset(); });
            // Divided by 4 cameras and 40 s: 1.6 CPU seconds in all give 0.01, or 1 percent of a
            // core per camera.
            managerCPU = std::min(managerCPU, cpu / kCameras / kVideoSeconds);
            state.SetIterationTime(cpu);
        }
        pool.join();
    }
}

void BM_BareRecorders(benchmark::State& state) {
    const auto& units = stream();
    for (auto _ : state) {
        const auto root = workFolder() / "bare";
        std::filesystem::remove_all(root);
        asio::io_context io;
        std::vector<std::shared_ptr<SegmentRecorder>> recorders;
        std::vector<SerialQueue> queues;
        for (int c = 0; c < kCameras; ++c) {
            queues.emplace_back(io.get_executor(), "app.zentaro.recorder");
            recorders.push_back(
                SegmentRecorder::create(SegmentRecorder::Configuration(root, UUID::random().toString()),
                                        queues.back(), [](const SegmentRecorder::Event&) {}));
        }
        const auto start = std::chrono::system_clock::now();
        const double cpuStart = cpuSeconds();
        for (auto& r : recorders) {
            // The pictures go in directly, with no bus and no index. The task holds r by value and
            // the rest by reference, which stays valid because io.run() returns before those
            // locals go.
            asio::post(r->queue().executor(), [&, r] {
                r->startRecording();
                for (const auto& u : units) r->process(u, dateOf(start, u), false);
                r->stopRecording();
            });
        }
        // The posted tasks start only here. They run one after another on this thread, and run()
        // returns when no work is left.
        io.run();
        const double cpu = cpuSeconds() - cpuStart;
        bareCPU = std::min(bareCPU, cpu / kCameras / kVideoSeconds);
        state.SetIterationTime(cpu);
    }
}

// Manual time makes the library report the CPU seconds handed to SetIterationTime instead of wall
// time.
BENCHMARK(BM_ManagerRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareRecorders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    std::printf("stream: %zu pictures of %dx%d at %d Mbit/s over %d s, %d cameras\n", stream().size(), kWidth,
                kHeight, kBitrate / 1'000'000, kVideoSeconds, kCameras);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(workFolder());
    // One real-time camera through the manager: CPU seconds per second of video, as a share of one core.
    zt::bench::figure("recording_cpu_percent_per_camera", managerCPU * 100, "percent");
    // 0.012 against 0.010 CPU seconds gives 1.2: the manager's path then costs a fifth more than
    // the bare recorders.
    zt::bench::figure("recording_cost_vs_bare_recorder", managerCPU / bareCPU, "ratio");
    return 0;
}
