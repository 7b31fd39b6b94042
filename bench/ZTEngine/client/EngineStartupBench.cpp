// The engine's start with 64 stored cameras: the first camera list (the catalog load from
// a real keyring, every camera started) until all 64 report live from our scripted RTSP
// server (a child process replaying a 720p stream at real time), against the same catalog
// load followed by 64 bare RTSPVideoSources run to their first access unit, in the same
// run. Then, with the 64 cameras streaming, the longest main-queue stall while displays
// attach and detach, a camera check (an add) runs and the catalog is loaded again.
// Runs itself inside a private keyring session (tests/support/keyring/with-keyring).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "common/BusyH264Stream.hpp"
#include "common/Figure.hpp"
#include "common/MainQueueProbe.hpp"
#include "common/PrivateKeyring.hpp"
#include "common/ReplayedCamera.hpp"
#include "common/ServerProcess.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace zt;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The bench thread drives everything from outside: it posts work to a main queue running on its
// own thread and blocks on futures for the results. After main has started the stream server and
// stored the cameras, each round builds a fresh engine, times it and stops it, and times the bare
// parts before or after that. All rounds share one set of thread pools, the server and the keyring
// entries, so a round has to leave exactly 64 cameras behind. The stall measurement uses the
// engine of the first round while its cameras are still streaming.
constexpr int kCameras = 64;
constexpr int kFps = 25;
constexpr int kRounds = 7;
constexpr const char* kService = "app.zentaro.bench.camera";

// Runs fn on the main queue and blocks for its result; an exception thrown there is rethrown here.
// It must not be called from the main queue itself, which would then wait for work that it alone
// can run.
template <class F>
auto onMain(const MainQueue& main, F&& fn) -> decltype(fn()) {
    return asio::post(main.executor(), asio::use_future(std::forward<F>(fn))).get();
}
// The same for a coroutine: it is started on the main queue and the calling thread blocks until it
// completes or throws.
template <class T>
T awaitOn(const MainQueue& main, asio::awaitable<T> a) {
    return asio::co_spawn(main.executor(), std::move(a), asio::use_future).get();
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct NoKeepAwake final : SleepInhibitor {
    std::unique_ptr<SleepInhibition> inhibit(std::string_view, std::string_view) override { return nullptr; }
};

// A renderer that only counts what it is given.
class CountingRenderer final : public VideoRenderer {
  public:
    std::atomic<std::int64_t> samples{0};
    Status status() const override { return Status::rendering; }
    std::optional<MediaError> error() const override { return std::nullopt; }
    bool requiresFlushToResumeDecoding() const override { return false; }
    // Always ready, so a sender that asks is never held back by this display.
    bool isReadyForMoreMediaData() const override { return true; }
    void enqueue(SampleBuffer) override { samples.fetch_add(1, std::memory_order_relaxed); }
    void flush() override {}
    void flushAndRemoveImage() override {}
    std::optional<Picture> copyDisplayedPixelBuffer() const override { return std::nullopt; }
    // The handler is dropped and never called. The token returned is a non-null placeholder.
    Observation observeDecodeFailures(std::function<void()>) override { return std::make_shared<int>(0); }
};

// Keyring and file work gets its own threads, so a blocking call there cannot occupy the threads
// that serve the live streams.
struct Pools {
    MainQueueThread main;
    ThreadPool live{4};
    ThreadPool blocking{4};
};

// One engine as the application builds it, over the bench's keyring service.
struct Engine {
    // Both objects are created on the main queue, and stop() drops these references there too.
    std::shared_ptr<RecordingManager> recording;
    std::shared_ptr<LocalEngineClient> engine;

    Engine(Pools& pools, const fs::path& scratch) {
        const MainQueue& main = pools.main.queue();
        RecordingManager::Dependencies deps;
        deps.blocking = pools.blocking.executor();
        deps.keepAwake = std::make_shared<NoKeepAwake>();
        deps.watchVolumes = [](std::function<void()>) { return std::unique_ptr<VolumeNotices>(); };
        // The settings live in a file under the round's own directory, so no round starts from
        // what an earlier one saved.
        auto defaults = UserDefaults::openUnshared(scratch / "recording.json");
        recording =
            onMain(main, [&] { return RecordingManager::create(main, defaults, scratch / "state", deps); });
        auto catalog = CameraCatalog::create(kService, pools.blocking.executor());
        auto previews =
            CameraPreviewCache::create(scratch / "Previews", pools.blocking.makeQueue("previews"));
        LocalEngineClient::Environment env{
            main, ManagedCamera::Environment{main, pools.live.executor()}, {}, {}, {}};
        env.diagnostics.executor = pools.blocking.executor();
        env.diagnostics.clientExecutor = pools.live.executor();
        // The recording manager comes first because the client takes it as an argument. Creating
        // the client is not part of the startup time, which engineStartup measures from its first
        // request for the list.
        engine = onMain(
            main, [&] { return LocalEngineClient::create(std::nullopt, catalog, recording, previews, env); });
    }

    // The stream map is read on the main queue. A camera with packet loss counts as live, since it
    // is delivering pictures all the same.
    std::size_t liveCount(const MainQueue& main) const {
        return onMain(main, [&] {
            std::size_t n = 0;
            for (const auto& [id, camera] : engine->streams())
                if (camera->status() == PreviewStatus::live ||
                    camera->status() == PreviewStatus::liveWithPacketLoss)
                    ++n;
            return n;
        });
    }

    // The client is shut down first, then each camera and the recording manager are stopped, and
    // only then are the references released. Each step is waited for before the next begins.
    void stop(Pools& pools) {
        const MainQueue& main = pools.main.queue();
        awaitOn(main, engine->shutdown());
        for (const auto& [id, camera] : onMain(main, [&] { return engine->streams(); }))
            awaitOn(main, camera->stop());
        awaitOn(main, recording->stop());
        onMain(main, [&] {
            engine.reset();
            recording.reset();
        });
    }
};

// The first list until every camera is live, in ms.
double engineStartup(Pools& pools, const fs::path& scratch, Engine& engine) {
    const MainQueue& main = pools.main.queue();
    const auto start = std::chrono::steady_clock::now();
    const auto list = awaitOn(main, engine.engine->cameras());
    // Any other number means the keyring does not hold what main stored, and the timing would
    // describe a different load.
    if (list.size() != kCameras) std::abort();
    const double listed = msSince(start);
    // Each poll is itself a task on the main queue. With the 1 ms pause between polls, the result
    // is late by about a millisecond plus that task.
    while (engine.liveCount(main) < kCameras) {
        // The limit is 60 s from the first request, so a camera that never connects ends the run
        // instead of hanging it.
        if (msSince(start) > 60'000) {
            std::fprintf(stderr, "cameras never went live\n");
            std::abort();
        }
        std::this_thread::sleep_for(1ms);
    }
    (void)scratch;
    const double ms = msSince(start);
    std::printf("engine: listed after %.1f ms, all live after %.1f ms\n", listed, ms);
    return ms;
}

// The catalog load, then 64 bare sources to their first unit, in ms.
double partsStartup(Pools& pools) {
    auto catalog = CameraCatalog::create(kService, pools.blocking.executor());
    const auto start = std::chrono::steady_clock::now();
    // The catalog is passed as a parameter because a coroutine keeps its parameters in its own
    // frame, while captures would stay in the lambda object.
    auto load = [](std::shared_ptr<CameraCatalog> catalog) -> asio::awaitable<std::vector<StoredCamera>> {
        std::vector<StoredCamera> out;
        for (const auto& snapshot : co_await catalog->cameras())
            out.push_back(co_await catalog->storedCamera(snapshot.id));
        co_return out;
    };
    const auto stored = awaitOn(pools.main.queue(), load(catalog));
    std::printf("parts: loaded after %.1f ms\n", msSince(start));
    // The callbacks below refer to this local counter, so every source has to be stopped before
    // the function returns. The last loop waits for each stop.
    std::atomic<int> firsts{0};
    std::vector<std::shared_ptr<RTSPVideoSource>> sources;
    std::vector<std::shared_ptr<std::atomic<bool>>> seen;
    for (const auto& camera : stored) {
        // The result is dereferenced unchecked, so every stored main address must parse; main
        // writes them all in one fixed form.
        auto url = *RTSPURL::parse(camera.main);
        // The settings come from ManagedCamera::sourceConfiguration, so the bare sources do not
        // run on settings made up for the bench.
        auto source =
            RTSPVideoSource::create(url, std::nullopt, ManagedCamera::sourceConfiguration(url, std::nullopt),
                                    pools.live.makeQueue("app.zentaro.camera"));
        // One flag per source. The first exchange returns false and raises the counter; later ones
        // return true, so a source that has delivered 25 units still counts once.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // The source is started on its own queue, the same one that stop() is run on later.
        asio::post(source->queue().executor(), [source, flag, &firsts] {
            source->start(
                [flag, &firsts](const AccessUnit&) {
                    if (!flag->exchange(true)) ++firsts;
                },
                [](const RTSPVideoSource::State&) {});
        });
        sources.push_back(std::move(source));
        seen.push_back(std::move(flag));
    }
    while (firsts.load() < kCameras) {
        if (msSince(start) > 60'000) std::abort();
        std::this_thread::sleep_for(1ms);
    }
    // Taken before the sources are stopped, so teardown is not in the result.
    const double ms = msSince(start);
    for (auto& source : sources)
        asio::co_spawn(source->queue().executor(), source->stop(), asio::use_future).get();
    return ms;
}

// With every camera streaming: displays attached and detached in turn, one add (its check)
// and one more catalog load, for 8 s. The longest main-queue stall, in ms.
double mainQueueUnderLoad(Pools& pools, Engine& engine, const std::string& base) {
    const MainQueue& main = pools.main.queue();
    bench::MainQueueProbe probe(main);
    // Half a second to settle, then the probe is cleared, so stalls from the startup do not count.
    std::this_thread::sleep_for(500ms);
    probe.reset();
    // The ids are copied on the main queue so that the loop below can pick cameras without
    // touching the stream map again.
    const auto ids = onMain(main, [&] {
        std::vector<UUID> out;
        for (const auto& [id, camera] : engine.engine->streams()) out.push_back(id);
        return out;
    });
    // Not waited for here: the add and the load below run on the main queue while displays come
    // and go.
    auto added = asio::co_spawn(main.executor(),
                                engine.engine->addCamera(CameraCandidate::manual(base + "/camera/added"),
                                                         "Added", "", "", [](const DiagnosticUpdate&) {}),
                                asio::use_future);
    // This lambda object is gone at the end of the statement while its coroutine may still be
    // suspended. It therefore captures nothing and takes the catalog as a parameter, which the
    // coroutine frame keeps.
    auto loaded = asio::co_spawn(
        main.executor(),
        [](std::shared_ptr<CameraCatalog> catalog) -> asio::awaitable<std::size_t> {
            std::size_t n = 0;
            for (const auto& snapshot : co_await catalog->cameras()) {
                (void)co_await catalog->storedCamera(snapshot.id);
                ++n;
            }
            co_return n;
        }(engine.engine->catalog()),
        asio::use_future);
    std::vector<DisplaySinkHandle> attached;
    const auto start = std::chrono::steady_clock::now();
    // With 20 ms of sleep per step there are at most about 400 steps in 8 s, so the modulo walks
    // through the 64 cameras roughly six times. It needs at least one id.
    for (std::size_t k = 0; std::chrono::steady_clock::now() - start < 8s; ++k) {
        const UUID id = ids[k % ids.size()];
        auto handle = DisplaySinkHandle::make(DisplayTarget{std::make_shared<CountingRenderer>()},
                                              pools.live.executor());
        onMain(main, [&] {
            engine.engine->attachDisplay(handle, id, StreamQuality::main(), [](PreviewStatus) {});
        });
        attached.push_back(handle);
        // Eight displays at a time; the oldest goes.
        if (attached.size() > 8) {
            // The ninth attach brings the list to nine and removes the first, so from then on each
            // step pairs one attach with one detach.
            auto old = attached.front();
            attached.erase(attached.begin());
            onMain(main, [&] { engine.engine->detachDisplay(old); });
        }
        std::this_thread::sleep_for(20ms);
    }
    for (auto& handle : attached) onMain(main, [&] { engine.engine->detachDisplay(handle); });
    // Waits for the add to finish and rethrows its failure. Both results are collected before the
    // probe is read, so the stalls they cause are included.
    const auto snapshot = added.get();
    const auto count = loaded.get();
    std::printf("under load: added %s, loaded %zu cameras\n", snapshot.name.c_str(), count);
    // Read before the added camera is removed, so the removal does not affect the figure.
    const double stall = probe.maxMs();
    // The added camera goes again, so the next round starts from 64.
    awaitOn(main, engine.engine->removeCamera(snapshot.id));
    return stall;
}

}  // namespace

int main(int argc, char** argv) {
    zt::bench::enterPrivateKeyring(argc, argv);
    ZTLog::setLevel(ZTLog::Level::fault);
    av_log_set_level(AV_LOG_QUIET);
    // The process id in the name keeps two simultaneous runs out of each other's files.
    const auto scratch = fs::temp_directory_path() / ("zt-engine-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);

    const auto units = bench::encodeBusyH264({1280, 720, kFps, 50, 2'000'000, 50, 2});
    pid_t child = -1;
    const std::uint16_t port = bench::startReplayedCamera(child, units, kFps);
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port);
    {
        // This catalog lives only in this block and uses the direct calls, so the keyring is
        // complete before the pools and their threads exist.
        auto catalog = CameraCatalog::create(kService);
        // Whatever an earlier run left under this service name is removed first, because
        // engineStartup aborts unless it finds exactly 64 cameras.
        for (const auto& snapshot : catalog->camerasNow()) catalog->removeNow(snapshot.id);
        for (int i = 0; i < kCameras; ++i)
            catalog->addNow(CameraSnapshot{UUID::random(), "Camera " + std::to_string(i)},
                            StoredCamera{base + "/camera/" + std::to_string(i), std::nullopt, std::nullopt,
                                         std::nullopt});
    }

    // Created once for all rounds, so starting threads is not part of any timing.
    Pools pools;
    std::vector<double> ours, parts, ratios;
    double stall = 0;
    auto runEngine = [&](int round) {
        Engine engine(pools, scratch / ("round-" + std::to_string(round)));
        ours.push_back(engineStartup(pools, scratch, engine));
        // Runs after the startup time has been recorded and in the first round only, so its 8 s of
        // load never enter a startup figure.
        if (round == 0) stall = mainQueueUnderLoad(pools, engine, base);
        engine.stop(pools);
        // A pause after teardown, before the next timed run begins.
        std::this_thread::sleep_for(300ms);
    };
    auto runParts = [&] {
        parts.push_back(partsStartup(pools));
        std::this_thread::sleep_for(300ms);
    };
    // Paired rounds, the order alternating, so a busy moment of the machine weighs on both.
    for (int round = 0; round < kRounds; ++round) {
        // Over seven rounds the engine goes first in rounds 0, 2, 4 and 6 and the bare parts in 1,
        // 3 and 5.
        if (round % 2 == 0) {
            runEngine(round);
            runParts();
        } else {
            runParts();
            runEngine(round);
        }
        // Both calls of this round have appended their result, so the two last elements belong
        // together.
        ratios.push_back(ours.back() / parts.back());
        std::printf("round %d: engine %.1f ms, catalog load and bare sources %.1f ms\n", round, ours.back(),
                    parts.back());
        std::fflush(stdout);
    }
    // Takes its argument by value, so sorting leaves the caller's order alone. With seven rounds
    // the index is 7 / 2 = 3, the true middle; an even count would give the upper of the two
    // middle values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    bench::figure("engine_startup_64_ms", median(ours), "ms");
    // The median of the per-round ratios, not the ratio of the two medians, which could come from
    // different rounds.
    bench::figure("engine_startup_cost_vs_parts", median(ratios), "ratio");
    bench::figure("engine_main_queue_max_ms", stall, "ms");

    bench::stopServerProcess(child);
    std::error_code ec;
    // The error_code overload reports a failed cleanup instead of throwing, and the result is
    // ignored.
    fs::remove_all(scratch, ec);
    return 0;
}
