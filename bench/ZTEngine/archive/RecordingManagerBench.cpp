// The recording manager at full load. First, what its path costs per camera over bare
// segment recorders: cameras recorded continuously through the manager (packet bus,
// lossless recorder subscription, segment recorder, index rows, timeline thumbnails), fed
// as fast as they are taken, against the same pictures written by bare recorders.
// Then 32 cameras replayed at real time by our scripted RTSP server in a child process
// (1080p, 4 Mbit/s), all recorded continuously, against the same streams received
// without recorder sessions in the same run: CPU per camera, resident memory per camera
// and the longest main-queue stall. Then, with every file writer refusing data, the
// queues fill to their caps: resident memory per camera then. Last, the engine as the
// application runs it with 64 cameras (720p, 2 Mbit/s), each recorded and shown on a
// decoding display: its resident memory and cores with the program's heap-arena bound,
// against the same run under the C library's default arenas, each in a fresh process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/CameraStream.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/HeapArenas.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/FragmentedFileWriter.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "common/BusyH264Stream.hpp"
#include "common/EncodeFrames.hpp"
#include "common/Figure.hpp"
#include "common/H264Units.hpp"
#include "common/MainQueueProbe.hpp"
#include "common/ProcessStats.hpp"
#include "common/RecordedCamera.hpp"
#include "common/ReplayedCamera.hpp"
#include "common/ServerProcess.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using namespace zt;
using namespace std::chrono_literals;

// 100 encoded pictures at 25 per second are 4 s, two whole groups of 50. Looped to 40 s that makes
// 1000 pictures, or 20 groups, per camera.
constexpr int kWidth = 1280, kHeight = 720, kFps = 25, kGop = 50, kEncodedFrames = 100;
constexpr int kBitrate = 2'000'000;
constexpr int kVideoSeconds = 40;  // the encoded 4 s looped
constexpr int kCameras = 4;

// Encoded once, on the first call, and shared by reference afterwards. main() asks for its size
// before the benchmarks run, so the encoding falls outside their CPU readings.
const std::vector<AccessUnit>& stream() {
    static const std::vector<AccessUnit> units =
        bench::busyH264Stream({kWidth, kHeight, kFps, kGop, kBitrate, kEncodedFrames, kVideoSeconds});
    return units;
}

using bench::cpuSeconds;

// The process id in the name gives an engine child process a folder of its own. The directory is
// made on the first call alone: after a remove_all() of it, later calls return the same path
// without creating it again.
std::filesystem::path workFolder() {
    static const auto folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("zt-manager-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

// Turns 90 kHz ticks into microseconds: 3600 ticks, one picture at 25 per second, become 3600 *
// 100 / 9 = 40,000. Multiplying before dividing keeps the integer result exact to the microsecond.
std::chrono::system_clock::time_point dateOf(std::chrono::system_clock::time_point start,
                                             const AccessUnit& u) {
    return start + std::chrono::microseconds(u.ptsTicks * 100 / 9);
}

// Grants no inhibition: the manager gets a null handle, so recording here doesn't ask the desktop
// to stay awake.
struct NoKeepAwake final : SleepInhibitor {
    std::unique_ptr<SleepInhibition> inhibit(std::string_view, std::string_view) override { return nullptr; }
};

// 1e9 marks a benchmark that hasn't run. main() prints the ratio when both values have dropped
// below it, so a filter that picks one of the two benchmarks yields no ratio.
double managerCPU = 1e9, bareCPU = 1e9;  // CPU seconds per camera per video second, best run

// Measures the CPU time of the whole recording path for kCameras cameras. Set-up comes before the
// first CPU reading and the manager's shutdown after the last, so neither is in the figure.
void BM_ManagerRecording(benchmark::State& state) {
    const auto& units = stream();
    for (auto _ : state) {
        std::filesystem::remove_all(workFolder() / "manager");
        // Declared outside the inner block, so the main queue's thread, the manager, the buses and
        // the recorder references are gone before join() is called.
        ThreadPool pool(4);
        {
            MainQueueThread main;
            // Runs fn on the main queue and blocks until it has returned, handing back its result
            // or rethrowing its exception. Called from the main queue itself it would wait for a
            // handler that can't start until the wait ends.
            auto onMain = [&](auto fn) {
                return asio::post(main.queue().executor(), asio::use_future(fn)).get();
            };
            auto await = [&](asio::awaitable<void> a) {
                asio::co_spawn(main.queue().executor(), std::move(a), asio::use_future).get();
            };
            // Nothing here advances this clock. It supplies one start date, and the pictures'
            // dates come from their timestamps through dateOf(), so 40 s of video can be fed in
            // far less time.
            auto clock = ManualClock::create();
            RecordingManager::Dependencies deps;
            deps.blocking = pool.executor();
            deps.clock = clock;
            deps.keepAwake = std::make_shared<NoKeepAwake>();
            deps.watchVolumes = [](std::function<void()>) { return std::unique_ptr<VolumeNotices>(); };
            // A constant answer, so how full the machine's disk is has no say in the run.
            deps.readCapacity = [](const std::filesystem::path&) {
                return std::optional<VolumeCapacity>(VolumeCapacity{1'000'000'000'000, 2'000'000'000'000});
            };
            auto defaults = UserDefaults::openUnshared(workFolder() / "manager" / "defaults.json");
            auto manager = onMain([&] {
                return RecordingManager::create(main.queue(), defaults, workFolder() / "manager", deps);
            });
            std::vector<UUID> cameras;
            std::vector<std::shared_ptr<PacketBus>> buses;
            // Each camera's bus is registered and its recording request awaited before the next
            // camera is set up. When the CPU reading starts, all the requests have completed.
            for (int c = 0; c < kCameras; ++c) {
                cameras.push_back(UUID::random());
                buses.push_back(PacketBus::create());
                onMain([&] { manager->registerBus(cameras.back(), buses.back()); });
                await(manager->setRecording(true, cameras.back()));
            }
            // Kept for their queues alone, which the feeding loop below waits on.
            std::vector<std::shared_ptr<SegmentRecorder>> recorders;
            for (const auto& id : cameras) recorders.push_back(onMain([&] { return manager->recorder(id); }));

            const auto start = clock->date();
            const double cpuStart = cpuSeconds();
            for (std::size_t i = 0; i < units.size(); ++i) {
                for (auto& bus : buses) bus->publish(units[i], dateOf(start, units[i]));
                // Paced per group of pictures so the lossless queues never overflow.
                if ((i + 1) % kGop == 0) {
                    // A recorder's queue is serial, so an empty handler posted to it runs after
                    // the work already queued there; its future becoming ready means that backlog
                    // is done. With groups of 50 the first wait follows picture 49 counted from
                    // zero, and 1000 pictures give 20 waits.
                    for (auto& r : recorders)
                        asio::post(r->queue().executor(), asio::use_future([] {})).get();
                }
            }
            // Inside the measured span, so the work of ending a recording is charged to the
            // manager, as stopRecording() is charged to the bare recorders.
            for (const auto& id : cameras) await(manager->setRecording(false, id));
            const double cpu = cpuSeconds() - cpuStart;
            await(manager->stop());
            // The manager lives on the main queue, so this function's reference to it is dropped
            // there too.
            onMain([&] { manager.reset(); });
            // Normalised so both benchmarks compare: 8 CPU seconds for 4 cameras of 40 s each
            // would be 8 / 4 / 40 = 0.05, a twentieth of a core per camera at real time.
            managerCPU = std::min(managerCPU, cpu / kCameras / kVideoSeconds);
            // CPU time is handed over as the iteration's time, so the benchmark's time column
            // shows CPU cost and not elapsed time.
            state.SetIterationTime(cpu);
        }
        pool.join();
    }
}

// The baseline: the same pictures go straight into segment recorders, with no manager, bus or
// subscription. All the recorders' queues run on one io_context, driven by this thread alone.
void BM_BareRecorders(benchmark::State& state) {
    const auto& units = stream();
    for (auto _ : state) {
        const auto root = workFolder() / "bare";
        std::filesystem::remove_all(root);
        // Declared before the recorders and queues, so it is destroyed after them; their executors
        // refer to it.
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
            // Only queues the work; nothing is processed until io.run(). The recorder is captured
            // by value and the rest by reference, which holds because io.run() returns within this
            // same scope.
            asio::post(r->queue().executor(), [&, r] {
                r->startRecording();
                for (const auto& u : units) r->process(u, dateOf(start, u), false);
                r->stopRecording();
            });
        }
        // Returns once no handler is left, which includes follow-up work the recorders post to
        // their own queues. The CPU reading after it therefore covers that work as well.
        io.run();
        const double cpu = cpuSeconds() - cpuStart;
        bareCPU = std::min(bareCPU, cpu / kCameras / kVideoSeconds);
        state.SetIterationTime(cpu);
    }
}

// Manual time makes the report use the CPU seconds given to SetIterationTime(). The iteration
// count is fixed because each pass records the full 40 s again for all cameras; the best pass is
// kept for the ratio.
BENCHMARK(BM_ManagerRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareRecorders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// MARK: Real-time cameras

// Fewer cameras with ZT_BENCH_CAMERAS on a small machine.
int envCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    // Text that isn't a number reads as 0, and that or a negative value is raised to 1. Callers
    // divide by the camera count, so it must never be zero.
    return text ? std::max(1, std::atoi(text)) : fallback;
}

constexpr int kLiveWidth = 1920, kLiveHeight = 1080, kLiveGop = 50, kLiveBitrate = 4'000'000;

// 100 pictures at 25 per second, 4 s, encoded once and shared by the real-time and held-back
// phases. recordHeldBack() does its own looping over them.
const std::vector<AccessUnit>& liveStream() {
    static const std::vector<AccessUnit> units =
        bench::encodeBusyH264({kLiveWidth, kLiveHeight, kFps, kLiveGop, kLiveBitrate, 100, 4});
    return units;
}

// Blocks the calling thread until fn has run on the main queue, and passes on its result or
// exception. It must be called from another thread, or it waits for itself.
template <class F>
auto onMain(const MainQueue& main, F&& fn) -> decltype(fn()) {
    return asio::post(main.executor(), asio::use_future(std::forward<F>(fn))).get();
}
// The coroutine counterpart of onMain(): it returns when the whole coroutine has finished, not at
// its first suspension, and rethrows what escapes it. The same ban on calling it from the main
// queue applies.
void awaitOn(const MainQueue& main, asio::awaitable<void> a) {
    asio::co_spawn(main.executor(), std::move(a), asio::use_future).get();
}

// What measure() saw over one stretch of time. CPU and wall are differences, while rss is the
// absolute reading at the end; a caller that wants growth subtracts its own baseline.
struct Window {
    double cpu = 0, wall = 0, rss = 0, mainMaxMs = 0;
    // 5 CPU seconds over 10 s of wall time are 0.5 cores. An empty window gives 0 instead of
    // dividing by zero.
    double cores() const { return wall > 0 ? cpu / wall : 0; }
};

// Blocks for the given length while the cameras work on other threads. Resetting the probe first
// keeps stalls from set-up and warm-up out of the longest stall reported.
Window measure(std::chrono::seconds length, bench::MainQueueProbe& probe) {
    probe.reset();
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    Window w;
    w.cpu = cpuSeconds() - cpuBefore;
    // The elapsed time is measured again because a sleep may last longer than asked; dividing by
    // the nominal length would then overstate the cores.
    w.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    w.rss = bench::residentMiB();
    w.mainMaxMs = probe.maxMs();
    return w;
}

RecordingManager::Dependencies managerDependencies(asio::any_io_executor blocking) {
    RecordingManager::Dependencies deps;
    deps.blocking = std::move(blocking);
    deps.keepAwake = std::make_shared<NoKeepAwake>();
    deps.watchVolumes = [](std::function<void()>) { return std::unique_ptr<VolumeNotices>(); };
    deps.readCapacity = [](const std::filesystem::path&) {
        return std::optional<VolumeCapacity>(VolumeCapacity{1'000'000'000'000, 2'000'000'000'000});
    };
    return deps;
}

// Appends one bus per camera to the caller's vector and returns the streams in the same order. The
// vector must be empty on entry if index i is to mean camera i.
std::vector<std::shared_ptr<CameraStream>> startStreams(const std::string& base, int count,
                                                        asio::any_io_executor live,
                                                        std::vector<std::shared_ptr<PacketBus>>& buses) {
    std::vector<std::shared_ptr<CameraStream>> streams;
    for (int i = 0; i < count; ++i) {
        auto url = *RTSPURL::parse(base + "/camera/" + std::to_string(i));
        buses.push_back(PacketBus::create());
        auto stream = CameraStream::create(
            url, std::nullopt, ManagedCamera::sourceConfiguration(url, std::nullopt), buses.back(), live);
        // Detached, so the function returns before the cameras have connected; the callers'
        // warm-up gives them the time. The returned vector keeps the streams alive meanwhile.
        asio::co_spawn(live, stream->start([](const CameraStream::State&) {}), asio::detached);
        streams.push_back(std::move(stream));
    }
    return streams;
}

// Waits for each stream to stop before going on to the next, then drops the references. The live
// pool must still be running, or the waits would not end.
void stopStreams(std::vector<std::shared_ptr<CameraStream>>& streams, asio::any_io_executor live) {
    for (auto& stream : streams) asio::co_spawn(live, stream->stop(), asio::use_future).get();
    streams.clear();
}

struct LiveFigures {
    Window ours, reference;
    // Counted from the start of recording, warm-up included, which is why main() divides by the
    // window plus 3 s.
    std::int64_t framesWritten = 0;
};

// Measures the same cameras twice in one run, first recorded and then merely received, so the
// difference in CPU is the cost of recording.
LiveFigures recordLiveCameras(int cameras) {
    pid_t child = -1;
    const auto& units = liveStream();
    // The server runs in a child process, so sending the streams costs this process no CPU or
    // memory.
    const std::uint16_t port = bench::startReplayedCamera(child, units, kFps);
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port);
    const auto warmUp = 3s;
    const auto length = 10s;
    LiveFigures out;
    ThreadPool live(4);
    ThreadPool blocking(4);
    MainQueueThread main;
    {
        bench::MainQueueProbe probe(main.queue());
        // Ours first, so its memory is measured from a heap no earlier run has grown.
        ::malloc_trim(0);
        // The pools, the main queue's thread and the probe already exist here, so the growth
        // counted later comes from the manager, the streams and what they hold.
        const double rssBefore = bench::residentMiB();
        const auto root = workFolder() / "live";
        auto defaults = UserDefaults::openUnshared(root / "defaults.json");
        auto manager = onMain(main.queue(), [&] {
            return RecordingManager::create(main.queue(), defaults, root,
                                            managerDependencies(blocking.executor()));
        });
        std::vector<std::shared_ptr<PacketBus>> buses;
        auto streams = startStreams(base, cameras, live.executor(), buses);
        std::vector<UUID> ids;
        for (int i = 0; i < cameras; ++i) {
            ids.push_back(UUID::random());
            onMain(main.queue(),
                   [&] { manager->registerBus(ids.back(), buses[static_cast<std::size_t>(i)]); });
            awaitOn(main.queue(), manager->setRecording(true, ids.back()));
        }
        std::this_thread::sleep_for(warmUp);
        out.ours = measure(length, probe);
        out.ours.rss -= rssBefore;
        // Read while recording is still on. The statistics are fetched on the recorder's own
        // queue, where its state changes, and r is captured by value so the recorder outlives the
        // posted handler.
        for (const auto& id : ids) {
            if (auto r = onMain(main.queue(), [&] { return manager->recorder(id); }))
                out.framesWritten +=
                    asio::post(r->queue().executor(),
                               asio::use_future([r] { return r->statistics().framesWritten; }))
                        .get();
        }
        // Teardown runs from the consumer back: recording ends, then the streams stop, then the
        // manager stops and is released on its own queue. The streams thus never publish to a
        // manager already gone.
        for (const auto& id : ids) awaitOn(main.queue(), manager->setRecording(false, id));
        stopStreams(streams, live.executor());
        awaitOn(main.queue(), manager->stop());
        onMain(main.queue(), [&] { manager.reset(); });
        // startStreams() appends, so the vector is emptied before the second round; it also lets
        // go of the buses the manager had been given.
        buses.clear();
        std::this_thread::sleep_for(500ms);

        // The reference: the same streams onto buses nobody records.
        streams = startStreams(base, cameras, live.executor(), buses);
        std::this_thread::sleep_for(warmUp);
        out.reference = measure(length, probe);
        stopStreams(streams, live.executor());
    }
    bench::stopServerProcess(child);
    blocking.join();
    return out;
}

// MARK: Writers held back

// A file writer that never takes a sample: the recorder's backlog grows to its cap.
class HeldWriter final : public FragmentedFileWriter {
  public:
    HeldWriter(const std::filesystem::path& url, std::chrono::system_clock::time_point at,
               const AccessUnit& first, FormatDescriptionRef format, double interval)
        : FragmentedFileWriter(url, at, first, std::move(format), interval) {}
    // The recorder asks this before handing over a sample. A constant false means samples keep
    // piling up on its side, as with a disk that has stalled for good.
    bool isReadyForMoreMediaData() const override { return false; }
};

// The memory figure comes from the highest reading of the phase, divided by the cameras; the
// overflows are summed over all cameras.
struct CapFigures {
    double rssPerCamera = 0;
    std::int64_t overflows = 0;
};

// The cameras' pictures (fresh bytes each, as a camera's would be) published at four
// times real time for 20 s. At 4 Mbit/s a file's backlog stays under its cap, because a
// file closes after 60 s; each picture is padded to four times its size with a filler
// unit (16 Mbit/s), so every backlog reaches its cap several times over.
CapFigures recordHeldBack(int cameras) {
    const auto& units = liveStream();
    ThreadPool blocking(4);
    MainQueueThread main;
    CapFigures out;
    // What earlier phases freed goes back first: the growth is this phase's alone.
    ::malloc_trim(0);
    const double rssBefore = bench::residentMiB();
    double rssPeak = rssBefore;
    {
        const auto root = workFolder() / "held";
        auto defaults = UserDefaults::openUnshared(root / "defaults.json");
        auto deps = managerDependencies(blocking.executor());
        // Replaces the writer the manager's recorders would otherwise make. Everything ahead of
        // the file stays as in a normal recording, so the queues fill along their usual path.
        deps.recorder.makeWriter = [](const std::filesystem::path& url,
                                      std::chrono::system_clock::time_point at, const AccessUnit& first,
                                      FormatDescriptionRef format,
                                      double interval) -> std::unique_ptr<FragmentedFileWriter> {
            return std::make_unique<HeldWriter>(url, at, first, std::move(format), interval);
        };
        auto manager = onMain(main.queue(),
                              [&] { return RecordingManager::create(main.queue(), defaults, root, deps); });
        std::vector<UUID> ids;
        std::vector<std::shared_ptr<PacketBus>> buses;
        for (int c = 0; c < cameras; ++c) {
            ids.push_back(UUID::random());
            buses.push_back(PacketBus::create());
            onMain(main.queue(), [&] { manager->registerBus(ids.back(), buses.back()); });
            awaitOn(main.queue(), manager->setRecording(true, ids.back()));
        }
        // Pictures leave every 40 ms / 4 = 10 ms. The 20 s of wall time carry 80 s of video, and k
        // runs from 0 to 2000. Padding makes each picture about four times its size.
        constexpr int speedUp = 4;
        constexpr int padding = 4;
        const auto wallStart = std::chrono::steady_clock::now();
        const auto dateStart = std::chrono::system_clock::now();
        // The length of one pass in 90 kHz ticks: 100 pictures of 3600 ticks are 360,000, or 4 s.
        const auto loopTicks = static_cast<std::int64_t>(units.size()) * (90'000 / kFps);
        auto nextSample = wallStart;
        for (std::int64_t k = 0;; ++k) {
            // Computed from k each time, not added up, so rounding can't accumulate. If the loop
            // falls behind, sleep_until() returns at once and the schedule catches up.
            const auto videoTime = std::chrono::microseconds(k * 1'000'000 / kFps);
            const auto due = wallStart + videoTime / speedUp;
            if (due - wallStart > 20s) break;
            std::this_thread::sleep_until(due);
            AccessUnit unit = units[static_cast<std::size_t>(k) % units.size()];
            // Keeps timestamps rising across passes. With 100 pictures, k = 250 is in the third
            // pass: picture 50 is moved on by 2 * 360,000 ticks, which is 8 s, and lands at 10 s
            // like videoTime. Without this, time would jump back 4 s at each wrap.
            unit.ptsTicks += (k / static_cast<std::int64_t>(units.size())) * loopTicks;
            for (auto& bus : buses) {
                AccessUnit copy = unit;
                // A new buffer per bus. Had the buses shared one, its memory would be counted once
                // however many cameras queued it, and the figure per camera would come out too
                // low.
                Bytes bytes(unit.bytes().begin(), unit.bytes().end());
                // The filler unit is a 4-byte length, the header byte and the 0xFF bytes. For a
                // picture of 20,000 bytes the length is 60,000, covering the header and 59,999
                // bytes of 0xFF, and the whole comes to 80,004. The length counts the header byte,
                // hence the -1 in the resize.
                const std::size_t filler = unit.size() * (padding - 1);
                appendUInt32BE(bytes, static_cast<std::uint32_t>(filler));
                bytes.push_back(0x0C);  // filler data
                bytes.resize(bytes.size() + filler - 1, 0xFF);
                copy.data = makeShared(std::move(bytes));
                // Dates advance with the video, not the wall clock: at the end of the 20 s they
                // are 80 s past the start. Limits based on recorded time are thus reached four
                // times sooner.
                bus->publish(std::move(copy), dateStart + videoTime);
            }
            // The peak is kept because backlogs can shrink again after reaching their cap, and a
            // single reading at the end could fall just after such a drop. Stepping nextSample by
            // 100 ms keeps the samples on a fixed grid.
            if (std::chrono::steady_clock::now() >= nextSample) {
                rssPeak = std::max(rssPeak, bench::residentMiB());
                nextSample += 100ms;
            }
        }
        rssPeak = std::max(rssPeak, bench::residentMiB());
        for (const auto& id : ids) {
            if (auto r = onMain(main.queue(), [&] { return manager->recorder(id); }))
                out.overflows += asio::post(r->queue().executor(),
                                            asio::use_future([r] { return r->statistics().overflows; }))
                                     .get();
        }
        for (const auto& id : ids) awaitOn(main.queue(), manager->setRecording(false, id));
        awaitOn(main.queue(), manager->stop());
        onMain(main.queue(), [&] { manager.reset(); });
    }
    blocking.join();
    out.rssPerCamera = (rssPeak - rssBefore) / cameras;
    return out;
}

// MARK: 64 cameras, recorded and displayed

// What one run of the engine reports; its own process prints it as one line.
struct EngineRun {
    double rss = 0, rssPeak = 0, cores = 0, decoded = 0, written = 0;
    // The C library's heap at the end: bytes in use, free but held, and mapped on their own.
    double heapUsed = 0, heapFree = 0, heapMapped = 0;
    int arenas = 0;
    bool valid = false;
};

// The heap of a run: "default" (the C library's own arenas), "program" (the program's
// bound, as main() sets it) or a number of arenas.
int applyArenas(const std::string& mode) {
    // Must be applied before other threads start allocating, since a limit doesn't take back
    // arenas that already exist. The return value is for the report, where 0 stands for no bound
    // set here.
    if (mode == "default") return 0;
    if (mode == "program") return HeapArenas::bound();
    // A mode that is neither a known word nor a number reads as 0 and is raised to one arena.
    const int n = std::max(1, std::atoi(mode.c_str()));
    ::mallopt(M_ARENA_MAX, n);
    return n;
}

// The engine's start of a camera (LocalEngineClient::startStoredCamera) without the keyring:
// a managed camera whose bus is recorded, whose previews refresh, and one decoding display
// on its main stream over the pools the application uses.
EngineRun runEngine(const std::string& base, int cameras, int arenas) {
    const auto warmUp = 8s;
    const auto length = 15s;
    EngineRun out;
    out.arenas = arenas;
    MainQueueThread main;
    const auto root = workFolder() / "engine";
    auto defaults = UserDefaults::openUnshared(root / "defaults.json");
    auto manager = onMain(main.queue(), [&] {
        return RecordingManager::create(main.queue(), defaults, root,
                                        managerDependencies(EnginePools::blocking().executor()));
    });
    auto previews = CameraPreviewCache::create(root / "Previews",
                                               EnginePools::blocking().makeQueue("app.zentaro.previews"));
    std::vector<std::shared_ptr<ManagedCamera>> managed;
    std::vector<std::shared_ptr<DecodingVideoRenderer>> renderers;
    std::vector<DisplaySinkHandle> displays;
    std::vector<UUID> ids;
    // The whole set-up runs as one handler on the main queue, where cameras are started and
    // displays attached. The four vectors are filled together, so the same index means the same
    // camera in each.
    onMain(main.queue(), [&] {
        for (int i = 0; i < cameras; ++i) {
            const auto id = UUID::random();
            auto camera = bench::startRecordedCamera(base + "/camera/" + std::to_string(i), id, main.queue(),
                                                     *manager, previews);
            auto renderer = DecodingVideoRenderer::create(FrameTarget::create());
            auto display = DisplaySinkHandle::make(DisplayTarget{renderer}, ThreadPool::shared().executor());
            camera->attachDisplay(display, StreamQuality::main());
            ids.push_back(id);
            renderers.push_back(std::move(renderer));
            displays.push_back(std::move(display));
            managed.push_back(std::move(camera));
        }
    });
    // Done from this thread after the set-up handler has returned. Awaiting inside that handler
    // would block the main queue on work that needs it.
    for (const auto& id : ids) awaitOn(main.queue(), manager->setRecording(true, id));
    std::this_thread::sleep_for(warmUp);

    // Totals since the start, summed over the cameras. Taking them twice and subtracting leaves
    // out what was decoded and written during warm-up.
    auto counts = [&] {
        double decoded = 0, written = 0;
        for (const auto& r : renderers) decoded += static_cast<double>(r->framesDecoded());
        for (const auto& id : ids)
            if (auto r = onMain(main.queue(), [&] { return manager->recorder(id); }))
                written += static_cast<double>(asio::post(r->queue().executor(), asio::use_future([r] {
                                                              return r->statistics().framesWritten;
                                                          }))
                                                   .get());
        return std::pair(decoded, written);
    };
    // counts() hops to the main queue and to each recorder's queue, so it runs before the first
    // CPU reading and again after the last; its own cost stays out of the cores.
    const auto before = counts();
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    double peak = 0;
    // Polls the memory every 250 ms for the peak. The loop can overrun its length by part of a
    // sleep, so the elapsed time is taken afresh below.
    while (std::chrono::steady_clock::now() - wallBefore < length) {
        std::this_thread::sleep_for(250ms);
        peak = std::max(peak, bench::residentMiB());
    }
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    out.rss = bench::residentMiB();
    out.rssPeak = std::max(peak, out.rss);
    // mallinfo2() reports sizes as size_t, where the older mallinfo() uses int and wraps on heaps
    // past 2 GiB. It is read while the cameras still run, before the teardown frees their memory.
    const struct mallinfo2 heap = ::mallinfo2();
    constexpr double MiB = 1024.0 * 1024.0;
    out.heapUsed = static_cast<double>(heap.uordblks) / MiB;
    out.heapFree = static_cast<double>(heap.fordblks) / MiB;
    out.heapMapped = static_cast<double>(heap.hblkhd) / MiB;
    const auto after = counts();
    out.cores = cpu / wall;
    // With 64 cameras over 15 s, a rise of 24,000 pictures gives 24,000 / 64 / 15 = 25 per camera
    // per second, the full rate. A lower value means the engine fell behind and its memory and CPU
    // figures describe less work.
    out.decoded = (after.first - before.first) / cameras / wall;
    out.written = (after.second - before.second) / cameras / wall;
    out.valid = true;

    // Displays are detached first, while the cameras are still running, then recording ends, the
    // cameras stop and the manager stops. The manager and cameras are finally released on the main
    // queue.
    onMain(main.queue(), [&] {
        for (std::size_t i = 0; i < managed.size(); ++i) managed[i]->detachDisplay(displays[i].id);
    });
    for (const auto& id : ids) awaitOn(main.queue(), manager->setRecording(false, id));
    for (auto& camera : managed) awaitOn(main.queue(), camera->stop());
    awaitOn(main.queue(), manager->stop());
    onMain(main.queue(), [&] {
        manager.reset();
        managed.clear();
    });
    return out;
}

// Runs the engine in a fresh process of this program, so its heap starts as the
// application's does; nothing of this process's heap or arenas carries over.
EngineRun runEngineProcess(const std::string& mode, std::uint16_t port, int cameras) {
    std::ostringstream command;
    // The link leads to the running binary whatever the working directory or argv[0]. The option
    // names must match those engineProcess() parses, and --engine-run must come first because
    // main() looks at the first argument alone.
    command << std::filesystem::read_symlink("/proc/self/exe").string() << " --engine-run=" << mode
            << " --port=" << port << " --cameras=" << cameras;
    EngineRun run;
    FILE* child = ::popen(command.str().c_str(), "r");
    if (!child) return run;
    char line[512];
    while (std::fgets(line, sizeof line, child)) {
        // Other output lines fail the match and are passed over. All nine fields must be read for
        // the run to count, so this format and the printf in engineProcess() have to change
        // together.
        if (std::sscanf(line,
                        "engine-run rss=%lf peak=%lf cores=%lf decoded=%lf written=%lf used=%lf free=%lf "
                        "mapped=%lf arenas=%d",
                        &run.rss, &run.rssPeak, &run.cores, &run.decoded, &run.written, &run.heapUsed,
                        &run.heapFree, &run.heapMapped, &run.arenas) == 9)
            run.valid = true;
    }
    // A child that printed its line but then crashed or exited with an error is still counted as
    // failed.
    if (::pclose(child) != 0) run.valid = false;
    return run;
}

// Takes a copy because it sorts. {3, 1, 2} gives 2, {1, 2, 3, 4} gives 2.5, and no values give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string range(const std::vector<double>& values, const char* format) {
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, format, *low, *high);
    return text;
}

// One process per run, the modes taking turns so a busy moment of the machine weighs on
// each. ZT_BENCH_ENGINE_MODES (e.g. "default,1,2,4,8") compares other bounds.
void engineFigures() {
    const int cameras = envCount("ZT_BENCH_ENGINE_CAMERAS", 64);
    const int rounds = envCount("ZT_BENCH_ENGINE_ROUNDS", 3);
    std::vector<std::string> modes;
    {
        const char* text = std::getenv("ZT_BENCH_ENGINE_MODES");
        std::stringstream list(text ? text : "default,program");
        for (std::string mode; std::getline(list, mode, ',');)
            if (!mode.empty()) modes.push_back(mode);
    }
    if (std::getenv("MALLOC_ARENA_MAX"))
        std::printf("note: MALLOC_ARENA_MAX is set; \"default\" and \"program\" runs both follow it\n");
    pid_t child = -1;
    // Two seconds in a single group of 50 pictures. One server, started here, feeds all the runs,
    // so its cost stays outside the engine processes and each mode gets identical streams.
    const auto units = bench::encodeBusyH264({1280, 720, kFps, 50, 2'000'000, 50, 2});
    const std::uint16_t port = bench::startReplayedCamera(child, units, kFps);
    std::vector<std::vector<EngineRun>> runs(modes.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < modes.size(); ++k) {
            // Every second round goes through the modes backwards: default then program, then
            // program then default. A machine that slows down or warms up over time therefore
            // doesn't weigh on the same mode each round.
            const std::size_t m = round % 2 ? modes.size() - 1 - k : k;
            const auto run = runEngineProcess(modes[m], port, cameras);
            std::printf("engine round %d, heap %s: %s\n", round, modes[m].c_str(),
                        run.valid ? "" : "the run failed");
            // A failed run adds nothing, so a mode may end with fewer runs than rounds; the
            // printed range shows how many it has.
            if (!run.valid) continue;
            std::printf(
                "  %d cameras recorded and displayed: %.0f MiB resident (peak %.0f), %.2f cores, %.1f "
                "pictures decoded and %.1f written per camera per second; heap: %.0f MiB in use, %.0f MiB "
                "free but held, %.0f MiB mapped apart\n",
                cameras, run.rss, run.rssPeak, run.cores, run.decoded, run.written, run.heapUsed,
                run.heapFree, run.heapMapped);
            std::fflush(stdout);
            runs[m].push_back(run);
        }
    }
    bench::stopServerProcess(child);
    // Collects one field of a mode's successful runs, chosen by pointer to member.
    auto column = [&](std::size_t m, double EngineRun::*field) {
        std::vector<double> out;
        for (const auto& run : runs[m]) out.push_back(run.*field);
        return out;
    };
    // modes.size() is no valid index and means the mode was not in the list. The figures below are
    // left out for a mode that wasn't asked for or had no successful run.
    std::size_t programIndex = modes.size(), defaultIndex = modes.size();
    for (std::size_t m = 0; m < modes.size(); ++m) {
        const auto rss = column(m, &EngineRun::rss);
        const auto cores = column(m, &EngineRun::cores);
        std::printf("heap %s: %s MiB resident, %s cores over %zu runs\n", modes[m].c_str(),
                    range(rss, "%.0f-%.0f").c_str(), range(cores, "%.2f-%.2f").c_str(), rss.size());
        if (modes[m] == "program") programIndex = m;
        if (modes[m] == "default") defaultIndex = m;
    }
    if (programIndex == modes.size() || runs[programIndex].empty()) return;
    std::printf("the program bounds the heap to %d arenas\n", runs[programIndex].front().arenas);
    // With the three default rounds the median is the middle run, so one disturbed run doesn't
    // move the figure.
    bench::figure("engine64_rss_mib", median(column(programIndex, &EngineRun::rss)), "MiB");
    bench::figure("engine64_cores", median(column(programIndex, &EngineRun::cores)), "cores");
    if (defaultIndex == modes.size() || runs[defaultIndex].empty()) return;
    bench::figure("engine64_rss_mib_default_arenas", median(column(defaultIndex, &EngineRun::rss)), "MiB");
    bench::figure("engine64_cores_default_arenas", median(column(defaultIndex, &EngineRun::cores)), "cores");
    // 9 cores with the program's bound against 10 under the default arenas give 0.9; above 1 the
    // bound costs CPU time.
    bench::figure(
        "engine64_cpu_cost_vs_default_arenas",
        median(column(programIndex, &EngineRun::cores)) / median(column(defaultIndex, &EngineRun::cores)),
        "ratio");
}

// The child side of runEngineProcess; its result is one line on standard output.
int engineProcess(int argc, char** argv) {
    std::string mode;
    std::uint16_t port = 0;
    int cameras = 64;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The offsets 13, 7 and 10 are the lengths of the option prefixes, so they change with the
        // names. Unknown arguments are ignored.
        if (arg.rfind("--engine-run=", 0) == 0) mode = arg.substr(13);
        if (arg.rfind("--port=", 0) == 0) port = static_cast<std::uint16_t>(std::atoi(arg.c_str() + 7));
        if (arg.rfind("--cameras=", 0) == 0) cameras = std::max(1, std::atoi(arg.c_str() + 10));
    }
    // Comes before the engine starts its threads, so the limit is in force when they first
    // allocate.
    const int arenas = applyArenas(mode);
    ::setenv("XDG_CONFIG_HOME", (workFolder() / "config").c_str(), 1);
    av_log_set_level(AV_LOG_QUIET);
    ZTLog::setLevel(ZTLog::Level::fault);
    const auto run = runEngine("rtsp://127.0.0.1:" + std::to_string(port), cameras, arenas);
    std::printf(
        "engine-run rss=%.1f peak=%.1f cores=%.3f decoded=%.2f written=%.2f used=%.1f free=%.1f mapped=%.1f "
        "arenas=%d\n",
        run.rss, run.rssPeak, run.cores, run.decoded, run.written, run.heapUsed, run.heapFree, run.heapMapped,
        run.arenas);
    // _Exit() below doesn't flush stdio, and output to a pipe is buffered, so without this the
    // parent would never see the result line.
    std::fflush(stdout);
    // This process's own folder, named by its process id. It is removed by hand because _Exit()
    // runs no destructors or exit handlers.
    std::filesystem::remove_all(workFolder());
    // The engine's pools are the process's own: they end with it.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else: the arena bound set further down would otherwise apply to a
    // child meant to run with the default arenas.
    if (argc > 1 && std::strncmp(argv[1], "--engine-run=", 13) == 0) return engineProcess(argc, argv);
    // As the application: before any thread starts.
    zt::HeapArenas::bound();
    av_log_set_level(AV_LOG_ERROR);
    ZTLog::setLevel(ZTLog::Level::fault);
    ::setenv("XDG_CONFIG_HOME", (workFolder() / "config").c_str(), 1);
    // ZT_BENCH_ENGINE_ONLY: the 64-camera engine runs alone (comparing heap bounds).
    if (std::getenv("ZT_BENCH_ENGINE_ONLY")) {
        engineFigures();
        std::filesystem::remove_all(workFolder());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Calling stream() here also does the encoding, ahead of the first benchmark.
    std::printf("stream: %zu pictures of %dx%d at %d Mbit/s over %d s, %d cameras\n", stream().size(), kWidth,
                kHeight, kBitrate / 1'000'000, kVideoSeconds, kCameras);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both values are CPU seconds per camera per second of video, so the ratio has no unit: 1.2
    // means the manager's path costs a fifth more than bare recorders.
    if (managerCPU < 1e9 && bareCPU < 1e9)
        zt::bench::figure("recording_cost_vs_bare_recorder", managerCPU / bareCPU, "ratio");

    const int cameras = envCount("ZT_BENCH_CAMERAS", 32);
    const auto live = recordLiveCameras(cameras);
    // The 3.0 is the warm-up in recordLiveCameras(), because the picture count runs from the start
    // of recording; the two must change together.
    std::printf(
        "%d real-time cameras (%dx%d, %d Mbit/s): recording %.3f cores, streams alone %.3f cores, "
        "%.1f pictures written per camera per second; longest main-queue stall %.1f ms (%.1f ms without "
        "the manager)\n",
        cameras, kLiveWidth, kLiveHeight, kLiveBitrate / 1'000'000, live.ours.cores(), live.reference.cores(),
        static_cast<double>(live.framesWritten) / cameras / (live.ours.wall + 3.0), live.ours.mainMaxMs,
        live.reference.mainMaxMs);
    // Shares of one core per camera.
    zt::bench::figure("recording_cpu_percent_per_camera", live.ours.cores() / cameras * 100, "percent");
    // With 32 cameras, 1.6 cores recording against 0.96 without gives 0.64 / 32 * 100 = 2 percent
    // of a core per camera.
    zt::bench::figure("recording_cpu_overhead_percent_per_camera",
                      (live.ours.cores() - live.reference.cores()) / cameras * 100, "percent");
    zt::bench::figure("recording_rss_mib_per_camera", live.ours.rss / cameras, "MiB");
    zt::bench::figure("recording_main_queue_max_ms", live.ours.mainMaxMs, "ms");

    const int capCameras = envCount("ZT_BENCH_CAP_CAMERAS", 8);
    const auto caps = recordHeldBack(capCameras);
    std::printf("writers held back: %d cameras, %lld backlog overflows\n", capCameras,
                static_cast<long long>(caps.overflows));
    zt::bench::figure("recording_rss_mib_per_camera_at_caps", caps.rssPerCamera, "MiB");
    // The folder can go before the engine runs, since those processes each make their own.
    std::filesystem::remove_all(workFolder());
    engineFigures();
    return 0;
}
