// A manual add through the pane, from "Connect" to "Camera Added", against the
// engine's own add of the same address in the same run: GStreamer's RTSP server as
// the camera, the application's engine, a private keyring (the program runs itself
// inside tests/support/keyring/with-keyring). The camera is removed between runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/setup/AddCameraModel.hpp"
#include "common/Figure.hpp"
#include "common/PrivateKeyring.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

// Drives the Qt event loop by hand on the calling thread until done() holds, which lets coroutines
// spawned on the main queue make progress while a plain function waits. The condition is tested
// before the clock, so one that already holds returns true with no event processed. False means
// that 60 seconds went by.
bool pump(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Member order matters: the queue comes from the context and the engine is built on the queue, so
// reverse destruction keeps both alive until the engine is gone.
struct Rig {
    ui::QtExecutionContext context;
    MainQueue main = context.mainQueue();
    test::GstRtspServer server{test::GstRtspServer::Options{}};
    std::shared_ptr<EngineClient> engine = LocalEngineClient::makeDefault(main);

    // Stops the engine first and then each stream it still lists, waiting for one task before
    // starting the next. A wait that runs out is ignored, so teardown goes on after at most 60
    // seconds per task.
    ~Rig() {
        Task stop =
            Task::spawn(main, [engine = engine]() -> asio::awaitable<void> { co_await engine->shutdown(); });
        pump([&] { return stop.isDone(); });
        // streams() is reached through the concrete client. The extra reference lives just inside
        // this if, so it is released before engine.reset() below.
        if (auto local = std::dynamic_pointer_cast<LocalEngineClient>(engine)) {
            for (const auto& [id, camera] : local->streams()) {
                Task t = Task::spawn(
                    main, [camera = camera]() -> asio::awaitable<void> { co_await camera->stop(); });
                pump([&] { return t.isDone(); });
            }
        }
        // Drops the rig's reference while the context still exists, then runs the loop a few
        // rounds for work that was queued meanwhile.
        engine.reset();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // Waits for the removal to end, so that the next add of the same address does not overlap it.
    void remove(const UUID& id) {
        Task t = Task::spawn(
            main, [engine = engine, id]() -> asio::awaitable<void> { co_await engine->removeCamera(id); });
        pump([&] { return t.isDone(); });
    }
};

// Points at the Rig on main's stack while the benchmarks run; null before and after.
Rig* rig = nullptr;

// One add to a point where both sides find the engine loaded and the server warm.
std::optional<CameraSnapshot> engineAdd() {
    std::optional<CameraSnapshot> snapshot;
    Task t = Task::spawn(rig->main, [&]() -> asio::awaitable<void> {
        // Named before the co_await: g++ 12 destroys temporaries built inside one twice.
        CameraCandidate candidate = CameraCandidate::manual(rig->server.url(), std::string());
        CameraManaging::Progress progress = [](const DiagnosticUpdate&) {};
        snapshot =
            co_await rig->engine->addCamera(std::move(candidate), "Bench", "", "", std::move(progress));
    });
    // Callers see one empty result both for a wait that ran out and for a task that ended with no
    // snapshot.
    if (!pump([&] { return t.isDone(); })) return std::nullopt;
    return snapshot;
}
// Sums and counts over every run of a benchmark.
std::map<std::string, std::pair<double, int>> times;
// A name with no recorded run gets a zero entry from operator[] and yields 0 instead of a division
// by zero. With 16 adds summing to 4000 ms the mean is 250.
double meanMs(const std::string& name) {
    const auto& [sum, n] = times[name];
    return n ? sum / n : 0;
}

void BM_EngineAdd(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto snapshot = engineAdd();
        if (!snapshot) {
            state.SkipWithError("the engine did not add the camera");
            return;
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Removal is kept out of the library's time here and out of total, which was taken above.
        state.PauseTiming();
        rig->remove(snapshot->id);
        state.ResumeTiming();
    }
    // Adds to the sums instead of replacing them, as the benchmark is registered twice: 8 + 8
    // iterations give a mean over 16. A failed run returns earlier and leaves the sums alone.
    times["engine"].first += total;
    times["engine"].second += static_cast<int>(state.iterations());
    state.counters["add_ms"] = total / static_cast<double>(state.iterations());
}

void BM_PaneAdd(benchmark::State& state) {
    app::AddCameraModel model(rig->engine, rig->main);
    double total = 0;
    for (auto _ : state) {
        model.select(-1);
        model.setName("Bench");
        model.setAddress(QString::fromStdString(rig->server.url()));
        const auto start = Clock::now();
        model.connectCamera();
        // adding() turns false on failure too, so savedCamera() decides whether the add worked.
        // pump tests before it processes events, so the wait counts on adding() being true once
        // connectCamera() returns.
        if (!pump([&] { return !model.adding(); }) || !model.savedCamera()) {
            state.SkipWithError("the pane did not add the camera");
            return;
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.PauseTiming();
        rig->remove(model.savedCamera()->id);
        state.ResumeTiming();
    }
    times["pane"].first += total;
    times["pane"].second += static_cast<int>(state.iterations());
    state.counters["add_ms"] = total / static_cast<double>(state.iterations());
}

// Interleaved so drift on a shared machine hits both alike.
BENCHMARK(BM_EngineAdd)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaneAdd)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineAdd)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaneAdd)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zt

int main(int argc, char** argv) {
    zt::bench::enterPrivateKeyring(argc, argv);
    // Set before the application object, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The inner scope destroys the rig while app still exists, since its destructor processes
        // events.
        zt::Rig r;
        zt::rig = &r;
        // An untimed first add, kept out of the means, takes the one-time costs. Its failure is
        // not reported here.
        if (auto warm = zt::engineAdd()) r.remove(warm->id);
        benchmark::RunSpecifiedBenchmarks();
        zt::rig = nullptr;
    }
    benchmark::Shutdown();
    const double pane = zt::meanMs("pane");
    const double engine = zt::meanMs("engine");
    zt::bench::figure("add_camera_ms", pane, "ms");
    // Without an engine mean there is nothing to divide by. A pane mean of 260 ms over an engine
    // mean of 250 gives 1.04.
    if (engine > 0) zt::bench::figure("add_camera_ui_cost_vs_engine", pane / engine, "ratio");
    return 0;
}
