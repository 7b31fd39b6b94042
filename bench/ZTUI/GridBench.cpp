// Sixteen live tiles on one window: 640×360 H.264 cameras at 15 fps, staggered over
// the frame period like independent cameras, really decoded, shown at 480×270 on
// the GL scene graph (llvmpipe under Xvfb). Ours: the camera video surface (NV12 in
// a shader, repaints gathered on the window's frame clock). The reference, in the
// same run: a bare window of 16 texture items painting the same kind of FrameTarget,
// each converting to RGB when it paints and repainting on every picture.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QTimer>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/DisplaySink.hpp"
#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/CameraVideoSurfaceFrames.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "common/Figure.hpp"
#include "common/LiveFeed.hpp"
#include "common/PrivateXServer.hpp"
#include "common/ProcessStats.hpp"
#include "support/engine/FakeEngineClient.hpp"

namespace zt {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int tiles = 16;
constexpr int fps = 15;
constexpr int sourceWidth = 640, sourceHeight = 360;
constexpr int shownWidth = 480, shownHeight = 270;
constexpr auto warmUp = std::chrono::seconds(2);
constexpr auto measured = std::chrono::seconds(8);
// How long a phase measures; the warm-up phase shortens it.
Steady::duration measuredFor = measured;

std::vector<AccessUnit> encodeStream() {
    return bench::encodeLiveStream(sourceWidth, sourceHeight, fps);
}

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The reference item: repaints on every picture and converts it when it paints.
class BareTextureItem : public QQuickItem {
  public:
    explicit BareTextureItem(std::shared_ptr<FrameTarget> target, QQuickItem* parent)
        : QQuickItem(parent), target_(std::move(target)) {
        setFlag(ItemHasContents, true);
        QPointer<BareTextureItem> self(this);
        target_->setOnChange([self] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self) self->update();
                },
                Qt::QueuedConnection);
        });
    }
    ~BareTextureItem() override { target_->setOnChange({}); }

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        auto* node = static_cast<QSGSimpleTextureNode*>(old);
        auto picture = target_->current();
        if (!picture) return node;
        if (!node) {
            node = new QSGSimpleTextureNode;
            node->setOwnsTexture(true);
        }
        const std::uint64_t generation = target_->generation();
        if (generation != painted_) {
            painted_ = generation;
            paintedPictures.fetch_add(1, std::memory_order_relaxed);
            const QImage image = converter_.convert(*picture, int(width()), int(height()));
            if (!image.isNull()) node->setTexture(window()->createTextureFromImage(image));
        }
        node->setRect(boundingRect());
        return node;
    }

  public:
    static inline std::atomic<std::uint64_t> paintedPictures{0};

  private:
    std::shared_ptr<FrameTarget> target_;
    ui::PictureToRGB converter_;
    std::uint64_t painted_ = 0;
};

struct Measurement {
    double guiCpu = 0;           // seconds on the GUI thread
    double processCpu = 0;       // seconds over all threads
    std::uint64_t renders = 0;   // window frames
    std::uint64_t pictures = 0;  // tile pictures those frames painted
    std::uint64_t sourceFrames = 0;
    double maxStallMs = 0;
    double rssPerTileMiB = 0;
};

// Runs the GUI thread's event loop (sleeping when idle, as an application does) for d.
void processFor(Steady::duration d) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(d), &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident memory once freed heap pages went back to the system, so one phase's
// leftovers do not count for the next.
double trimmedResidentMiB() {
    ::malloc_trim(0);
    return bench::residentMiB();
}

// Runs one window of 16 tiles made by makeTiles (returning the sinks to feed).
template <class MakeTiles, class CountPictures>
Measurement measure(const std::vector<AccessUnit>& units, MakeTiles&& makeTiles, CountPictures&& pictures) {
    Measurement m;
    auto window = std::make_unique<QQuickWindow>();
    window->resize(4 * shownWidth, 4 * shownHeight);
    window->setColor(Qt::black);
    window->show();
    processFor(std::chrono::milliseconds(500));
    const double rssBefore = trimmedResidentMiB();
    std::vector<std::shared_ptr<DisplaySink>> sinks = makeTiles(*window);
    std::uint64_t renders = 0;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { ++renders; });
    // A 5 ms beat on the GUI thread: how late it comes is how long the thread was busy.
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    auto last = Steady::now();
    bool counting = false;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        if (counting)
            m.maxStallMs =
                std::max(m.maxStallMs, std::chrono::duration<double, std::milli>(now - last).count() - 5);
        last = now;
    });
    beat.start();
    {
        std::vector<bench::LiveFeeder::Sinks> routes;
        for (auto& sink : sinks) routes.push_back({sink});
        bench::LiveFeeder feeder(std::move(routes), units, fps);
        processFor(warmUp);
        m.rssPerTileMiB = (trimmedResidentMiB() - rssBefore) / tiles;
        const double gui0 = threadCpuSeconds(), cpu0 = bench::cpuSeconds();
        const std::uint64_t renders0 = renders, fed0 = feeder.fed(), pictures0 = pictures();
        counting = true;
        last = Steady::now();
        processFor(measuredFor);
        counting = false;
        m.guiCpu = threadCpuSeconds() - gui0;
        m.processCpu = bench::cpuSeconds() - cpu0;
        m.renders = renders - renders0;
        m.pictures = pictures() - pictures0;
        m.sourceFrames = feeder.fed() - fed0;
    }
    beat.stop();
    window.reset();
    processFor(std::chrono::milliseconds(300));
    return m;
}

Measurement ours, bare;

Measurement runBare(const std::vector<AccessUnit>& units, ThreadPool& pool) {
    return measure(
        units,
        [&](QQuickWindow& window) {
            std::vector<std::shared_ptr<DisplaySink>> sinks;
            for (int k = 0; k < tiles; ++k) {
                auto target = FrameTarget::create();
                auto* item = new BareTextureItem(target, window.contentItem());
                item->setPosition({double(k % 4 * shownWidth), double(k / 4 * shownHeight)});
                item->setSize({shownWidth, shownHeight});
                sinks.push_back(DisplaySink::create(DisplayTarget{DecodingVideoRenderer::create(target)},
                                                    pool.makeQueue("app.zentaro.display")));
            }
            return sinks;
        },
        [] { return BareTextureItem::paintedPictures.load(); });
}

// The first 16 decoders of a process pay for what later ones reuse (allocator arenas
// of their threads, the GL driver's first buffers): one unmeasured phase first puts
// both measured phases on the same footing.
void BM_WarmUpProcess(benchmark::State& state) {
    static const auto units = encodeStream();
    ThreadPool pool(2);
    measuredFor = std::chrono::seconds(1);
    for (auto _ : state) runBare(units, pool);
    measuredFor = measured;
    pool.join();
}
BENCHMARK(BM_WarmUpProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Grid16Surfaces(benchmark::State& state) {
    static const auto units = encodeStream();
    // The display queues run on a pool made before measuring, as the reference's
    // (and outliving the displays, whose queues are its strands).
    ThreadPool pool(2);
    for (auto _ : state) {
        ui::QtExecutionContext context;
        auto engine = std::make_shared<test::FakeEngineClient>();
        ui::EngineHandle handle(engine, context.get_executor(), zt::Clock::system(), pool.executor());
        std::vector<ui::CameraVideoSurface*> surfaces;
        ours = measure(
            units,
            [&](QQuickWindow& window) {
                for (int k = 0; k < tiles; ++k) {
                    auto* surface = new ui::CameraVideoSurface(window.contentItem());
                    surfaces.push_back(surface);
                    surface->setPosition({double(k % 4 * shownWidth), double(k / 4 * shownHeight)});
                    surface->setSize({shownWidth, shownHeight});
                    surface->setEngine(&handle);
                    surface->setCamera(QString::fromStdString(UUID::random().toString()));
                }
                while (engine->attachments.size() < tiles) QCoreApplication::processEvents();
                std::vector<std::shared_ptr<DisplaySink>> sinks;
                for (const auto& a : engine->attachments) sinks.push_back(a.handle.router->sink());
                return sinks;
            },
            [&] {
                std::uint64_t n = 0;
                for (auto* s : surfaces) n += s->paintedPictures();
                return n;
            });
        processFor(std::chrono::milliseconds(200));
    }
    state.counters["renders_per_s"] = double(ours.renders) / std::chrono::duration<double>(measured).count();
    state.counters["gui_ms_per_render"] =
        ours.guiCpu * 1e3 / double(std::max<std::uint64_t>(1, ours.renders));
}
BENCHMARK(BM_Grid16Surfaces)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Grid16BareItems(benchmark::State& state) {
    static const auto units = encodeStream();
    ThreadPool pool(2);
    for (auto _ : state) bare = runBare(units, pool);
    state.counters["renders_per_s"] = double(bare.renders) / std::chrono::duration<double>(measured).count();
    state.counters["gui_ms_per_render"] =
        bare.guiCpu * 1e3 / double(std::max<std::uint64_t>(1, bare.renders));
    pool.join();
}
BENCHMARK(BM_Grid16BareItems)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zt

int main(int argc, char** argv) {
    // A GL scene graph needs a display: without one, run again on a private Xvfb.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !zt::bench::onPrivateXServer(argv[0], argc, argv)) return 1;
    zt::ZTLog::setLevel(zt::ZTLog::Level::fault);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using zt::bench::figure;
    // A rendered frame is a tile picture put on screen: the frame clock gathers
    // several into one window render, so per window render would reward batching.
    const auto perRender = [](const zt::Measurement& m) {
        return m.guiCpu * 1e3 / double(std::max<std::uint64_t>(1, m.pictures));
    };
    const auto perSource = [](const zt::Measurement& m) {
        return m.processCpu / double(std::max<std::uint64_t>(1, m.sourceFrames));
    };
    if (zt::ours.pictures == 0 || zt::bare.pictures == 0) return 1;
    figure("grid16_gui_ms_per_frame", perRender(zt::ours), "ms");
    figure("grid16_gui_cost_vs_bare", perRender(zt::ours) / perRender(zt::bare), "ratio");
    figure("grid16_cpu_cost_vs_bare", perSource(zt::ours) / perSource(zt::bare), "ratio");
    figure("grid16_gui_max_stall_ms", zt::ours.maxStallMs, "ms");
    figure("grid_tile_rss_mib", zt::ours.rssPerTileMiB, "MiB");
    figure("grid_tile_rss_cost_vs_bare", zt::ours.rssPerTileMiB / zt::bare.rssPerTileMiB, "ratio");
    std::printf(
        "window renders/s: ours %.1f, bare %.1f; tile pictures/s: ours %.1f, bare %.1f; bare max stall %.2f "
        "ms\n",
        double(zt::ours.renders) / 8, double(zt::bare.renders) / 8, double(zt::ours.pictures) / 8,
        double(zt::bare.pictures) / 8, zt::bare.maxStallMs);
    return 0;
}
