// The zone canvas's frame cost: 8 zones of 64 points shown over a picture that
// changes on every frame (what live video does to the window), against the same
// window with the canvas hidden. The canvas repaints only when its zones change, so
// a video frame composes its last picture; a third run repaints it on every frame
// as well (a zone being dragged). Offscreen, the software scene graph; each frame is
// rendered to its end (grabWindow) so the time is the GUI thread's whole frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/setup/ZoneCanvas.hpp"
#include "Zentaro/setup/ZoneEditorModel.hpp"
#include "common/Figure.hpp"

namespace zt {
namespace {

constexpr int zoneCount = 8;
constexpr int pointsPerZone = 64;

// The picture under the canvas: a frame that changes every time it is drawn.
class Picture : public QQuickPaintedItem {
  public:
    explicit Picture(QQuickItem* parent)
        : QQuickPaintedItem(parent), frame_(1280, 720, QImage::Format_RGB32) {}
    void next() {
        frame_.fill(QColor::fromHsv(hue_ = (hue_ + 7) % 360, 200, 200));
        update();
    }
    void paint(QPainter* painter) override { painter->drawImage(boundingRect(), frame_); }

  private:
    QImage frame_;
    int hue_ = 0;
};

class NoAnalysis final : public AnalysisControlling {
  public:
    SceneOptions options(const UUID&) override { return SceneOptions::defaults(); }
    asio::awaitable<void> setOptions(SceneOptions, UUID) override { co_return; }
    CameraAnalysisStatus status(const UUID&) override { return CameraAnalysisStatus::disabled; }
};

class NeverAsked final : public app::NotificationAuthorizer {
  public:
    asio::awaitable<Answer> requestAuthorization() override { co_return Answer{true, false}; }
};

struct Scene {
    ui::QtExecutionContext context;
    QQuickWindow window;
    Picture* picture = nullptr;
    app::ZoneCanvas* canvas = nullptr;
    std::unique_ptr<app::ZoneEditorModel> editor;

    Scene() {
        window.resize(1280, 720);
        picture = new Picture(window.contentItem());
        picture->setSize({1280, 720});
        canvas = new app::ZoneCanvas(window.contentItem());
        canvas->setSize({1280, 720});
        editor = std::make_unique<app::ZoneEditorModel>(std::make_shared<NoAnalysis>(), UUID::random(),
                                                        context.mainQueue(), Clock::system(),
                                                        std::make_shared<NeverAsked>());
        // Star-shaped polygons, half of them ignore areas, spread over the picture.
        for (int z = 0; z < zoneCount; ++z) {
            editor->startDrawing(z % 2 == 1);
            const double cx = 0.15 + 0.23 * (z % 4), cy = z < 4 ? 0.28 : 0.72;
            for (int i = 0; i < pointsPerZone; ++i) {
                const double a = 2 * M_PI * i / pointsPerZone;
                const double r = (i % 2 ? 0.05 : 0.1);
                editor->addPoint((cx + r * std::cos(a)) * 1280, (cy + r * std::sin(a) * 16 / 9) * 720, 1280,
                                 720);
            }
            editor->finishPolygon();
        }
        canvas->setEditor(editor.get());
        window.show();
        frame();
    }
    void frame() { benchmark::DoNotOptimize(window.grabWindow()); }
};

Scene* scene = nullptr;
std::map<std::string, double> msPerFrame;

void record(benchmark::State& state, const std::string& name) {
    const double ms =
        state.iterations() ? 1e3 * state.counters["seconds"] / static_cast<double>(state.iterations()) : 0;
    msPerFrame[name] = ms;
    state.counters.erase("seconds");
    state.counters["ms_per_frame"] = ms;
}

// Each frame a new picture; the canvas shown or not, and repainted every frame or only
// when its zones change.
void measureFrames(benchmark::State& state, bool zonesShown, bool repaintZones, const std::string& name) {
    scene->canvas->setVisible(zonesShown);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene->picture->next();
        if (repaintZones) scene->canvas->update();
        scene->frame();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["seconds"] = seconds;
    record(state, name);
}

void BM_PictureOnly(benchmark::State& state) {
    measureFrames(state, false, false, "plain");
}
void BM_PictureWithZones(benchmark::State& state) {
    measureFrames(state, true, false, "zones");
}
void BM_PictureWithZonesRepainted(benchmark::State& state) {
    measureFrames(state, true, true, "repainted");
}

BENCHMARK(BM_PictureOnly)->Iterations(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureWithZones)->Iterations(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureWithZonesRepainted)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        zt::Scene s;
        zt::scene = &s;
        benchmark::RunSpecifiedBenchmarks();
        zt::scene = nullptr;
    }
    benchmark::Shutdown();
    const double zones = zt::msPerFrame["zones"];
    const double plain = zt::msPerFrame["plain"];
    zt::bench::figure("zone_canvas_gui_ms_per_frame", zones, "ms");
    if (plain > 0) zt::bench::figure("zone_canvas_cost_vs_plain", zones / plain, "ratio");
    zt::bench::figure("zone_canvas_repaint_ms_per_frame", zt::msPerFrame["repainted"], "ms");
    return 0;
}
