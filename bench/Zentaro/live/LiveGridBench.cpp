// What the live grid decodes when not every tile can be seen, on a private X server
// (GL scene graph on llvmpipe). 640×360 H.264 cameras at 15 fps, really decoded,
// reach every display the grid attaches through the engine double, as the engine
// routes a camera only to attached displays. Each figure compares two phases of the
// same run with the same streams:
// - 64 cameras in a scrolling grid with 12 tiles in view, against a grid of those 12;
// - the walls of 64 cameras with the main window's grid of the same cameras open
//   under them, against the walls alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/QmlModules.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/desktop/PictureInPicture.hpp"
#include "Zentaro/desktop/WallWindow.hpp"
#include "common/Figure.hpp"
#include "common/LiveFeed.hpp"
#include "common/PrivateXServer.hpp"
#include "common/ProcessStats.hpp"
#include "support/engine/FakeEngineClient.hpp"

namespace zt::bench {
namespace {

constexpr int fps = 15;
constexpr int cameraCount = 64;
constexpr auto warmUp = std::chrono::seconds(2);
constexpr auto measured = std::chrono::seconds(8);
// Three columns of 413 × 232 tiles: four rows fill a 960-point window.
constexpr int windowWidth = 1292, windowHeight = 960;

void processFor(std::chrono::milliseconds d) {
    QEventLoop loop;
    QTimer::singleShot(d, &loop, &QEventLoop::quit);
    loop.exec();
}

// The views' side: the engine double behind the application's engine handle, the
// display queues on a pool of their own.
struct Views {
    ThreadPool pool{2};
    ui::QtExecutionContext context;
    std::shared_ptr<test::FakeEngineClient> engine = std::make_shared<test::FakeEngineClient>();
    ui::EngineHandle handle{engine, context.get_executor(), Clock::system(), pool.executor()};
    QQmlEngine qml;
    std::vector<CameraSnapshot> cameras;
    const std::vector<AccessUnit> units = encodeLiveStream(640, 360, fps);

    Views() {
        engine->finishOverlaysAtOnce = true;
        ui::EngineAccess::of(qml).setHandle(&handle);
        for (int i = 0; i < cameraCount; ++i)
            cameras.push_back({UUID::random(), "Camera " + std::to_string(i + 1)});
    }
    ~Views() { pool.join(); }

    // The cameras' displays now: what the engine would feed.
    std::vector<LiveFeeder::Sinks> routes() const {
        std::map<UUID, std::shared_ptr<DisplaySink>> sinkOf;
        for (const auto& a : engine->attachments) sinkOf[a.display] = a.handle.router->sink();
        std::vector<LiveFeeder::Sinks> out(cameras.size());
        for (const auto& [display, camera] : engine->assigned)
            for (std::size_t k = 0; k < cameras.size(); ++k)
                if (cameras[k].id == camera) out[k].push_back(sinkOf[display]);
        return out;
    }
    std::size_t attached() const { return engine->assigned.size(); }

    // A grid window of the first `count` cameras, as the main window shows them.
    std::unique_ptr<QQuickWindow> gridWindow(int count, std::unique_ptr<QQuickItem>& grid) {
        QVariantList list;
        for (int i = 0; i < count; ++i)
            list.append(QVariantMap{{"id", QString::fromStdString(cameras[std::size_t(i)].id.toString())},
                                    {"name", QString::fromStdString(cameras[std::size_t(i)].name)}});
        QQmlComponent component(
            &qml, ui::qmlModuleFile(QStringLiteral("Zentaro.Live"), QStringLiteral("CameraGrid.qml")));
        grid.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"engine", QVariant::fromValue(&handle)}, {"cameras", list}, {"layout", "auto"}})));
        if (!grid) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return nullptr;
        }
        auto window = std::make_unique<QQuickWindow>();
        window->setColor(Qt::black);
        window->resize(windowWidth, windowHeight);
        grid->setParentItem(window->contentItem());
        grid->setSize(window->size());
        window->show();
        return window;
    }
};

Views* views = nullptr;

// The system's screens, an unnamed one (a bare X server's) named here so it gets a wall.
struct KeyedScreens : ScreenSource {
    QtScreenSource real;
    std::vector<ScreenInfo> screens() const override {
        auto list = real.screens();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].key.empty()) list[i].key = "screen" + std::to_string(i);
        return list;
    }
};

// Process CPU seconds over the measured time while the cameras feed what is attached.
double cpuWhileFeeding(Views& v) {
    processFor(std::chrono::milliseconds(500));  // the grids settle their attachments
    LiveFeeder feeder(v.routes(), v.units, fps);
    QTimer reroute;
    QObject::connect(&reroute, &QTimer::timeout, [&] {
        const auto routes = v.routes();
        for (std::size_t k = 0; k < routes.size(); ++k) feeder.route(k, routes[k]);
    });
    reroute.start(100);
    processFor(std::chrono::duration_cast<std::chrono::milliseconds>(warmUp));
    const double before = cpuSeconds();
    processFor(std::chrono::duration_cast<std::chrono::milliseconds>(measured));
    return cpuSeconds() - before;
}

void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    processFor(std::chrono::milliseconds(300));
}

// A phase's CPU seconds and the displays attached at its end; none when its windows
// did not come up.
struct Measured {
    double cpu = 0;
    std::size_t attached = 0;
};
using Phase = std::optional<Measured>;

Phase gridPhase(Views& v, int count) {
    std::unique_ptr<QQuickItem> grid;
    auto window = v.gridWindow(count, grid);
    if (!window) return std::nullopt;
    const Measured m{cpuWhileFeeding(v), v.attached()};
    grid.reset();
    window.reset();
    settle();
    return m;
}

// Walls on every screen; with withMain, the main window's grid of the same cameras
// stays open under them, displayed as the main window's is: not while the walls
// cover every screen.
Phase wallPhase(Views& v, bool withMain) {
    KeyedScreens screens;
    QtDesktopPlatform platform;
    DesktopWindows desktop(DesktopWindows::Environment{&screens, &platform, makeWallWindowFactory(&v.qml),
                                                       makePicturePanelFactory(&v.qml),
                                                       v.context.get_executor(), Clock::system()});
    desktop.setCameras(v.cameras);
    std::unique_ptr<QQuickItem> grid;
    std::unique_ptr<QQuickWindow> main;
    if (withMain) {
        main = v.gridWindow(cameraCount, grid);
        if (!main) return std::nullopt;
        QObject::connect(&desktop, &DesktopWindows::wallCoverageChanged, grid.get(),
                         [&] { grid->setProperty("displayed", !desktop.wallsCoverEveryScreen()); });
        processFor(std::chrono::milliseconds(500));
    }
    desktop.openWall(v.engine.get(), desktop.screens());
    if (desktop.wallOrder().empty()) return std::nullopt;
    const Measured m{cpuWhileFeeding(v), v.attached()};
    desktop.closeWalls();
    grid.reset();
    main.reset();
    settle();
    return m;
}

// The two phases of a figure take turns, twice; each keeps its least CPU, as what
// other work on a shared machine does to a phase only adds.
constexpr int rounds = 2;
double scrolledCpu = 0, visibleCpu = 0, wallCpu = 0, wallWithMainCpu = 0;

template <class Ours, class Reference>
void compare(benchmark::State& state, Ours&& ours, Reference&& reference, double& oursCpu,
             double& referenceCpu) {
    for (auto _ : state) {
        oursCpu = referenceCpu = 0;
        for (int round = 0; round < rounds; ++round) {
            const Phase a = ours();
            const Phase b = reference();
            if (!a || !b) {
                state.SkipWithError("the windows did not come up");
                oursCpu = referenceCpu = 0;
                return;
            }
            oursCpu = round == 0 ? a->cpu : std::min(oursCpu, a->cpu);
            referenceCpu = round == 0 ? b->cpu : std::min(referenceCpu, b->cpu);
            state.counters["displays"] = double(a->attached);
            state.counters["reference_displays"] = double(b->attached);
        }
        state.SetIterationTime(oursCpu);
        state.counters["reference_cpu_s"] = referenceCpu;
    }
}

void BM_Grid64ScrolledVsGrid12(benchmark::State& state) {
    auto& v = *views;
    compare(
        state, [&] { return gridPhase(v, cameraCount); }, [&] { return gridPhase(v, 12); }, scrolledCpu,
        visibleCpu);
}

void BM_Wall64WithMainWindowVsWallAlone(benchmark::State& state) {
    auto& v = *views;
    compare(
        state, [&] { return wallPhase(v, true); }, [&] { return wallPhase(v, false); }, wallWithMainCpu,
        wallCpu);
}

BENCHMARK(BM_Grid64ScrolledVsGrid12)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wall64WithMainWindowVsWallAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
    // A GL scene graph needs a display: without one, run again on a private Xvfb.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !zt::bench::onPrivateXServer(argv[0], argc, argv)) return 1;
    qunsetenv("QT_QPA_PLATFORM");
    zt::ZTLog::setLevel(zt::ZTLog::Level::fault);
    QGuiApplication app(argc, argv);
    {
        zt::bench::Views views;
        zt::bench::views = &views;
        ::benchmark::Initialize(&argc, argv);
        ::benchmark::RunSpecifiedBenchmarks();
        ::benchmark::Shutdown();
        zt::bench::views = nullptr;
    }
    using namespace zt::bench;
    if (scrolledCpu > 0 && visibleCpu > 0)
        figure("grid64_scrolled_cpu_cost_vs_visible", scrolledCpu / visibleCpu, "ratio");
    if (wallCpu > 0 && wallWithMainCpu > 0)
        figure("wall64_cpu_cost_vs_wall_alone", wallWithMainCpu / wallCpu, "ratio");
    return 0;
}
