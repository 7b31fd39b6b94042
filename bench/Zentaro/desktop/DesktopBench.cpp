// The desktop windows against bare Qt windows showing the same pictures, in the same
// run on a private X server with a window manager and two monitors:
// - the tray panel, from the icon's activation to the last of 6 cached thumbnails
//   drawn, against a bare frameless window painting the same 6 images, taking turns;
// - a 16-camera wall over two monitors against the same 16-tile grid in one window
//   (a plain grid of image tiles standing in for the live grid).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QRasterWindow>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/desktop/CameraMenu.hpp"
#include "Zentaro/desktop/MenuThumbnail.hpp"
#include "Zentaro/desktop/PictureInPicture.hpp"
#include "Zentaro/desktop/TrayMenu.hpp"
#include "Zentaro/desktop/WallWindow.hpp"
#include "common/Figure.hpp"
#include "common/PrivateXServer.hpp"
#include "common/ProcessStats.hpp"

namespace zt::bench {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void pump(std::chrono::milliseconds d) {
    QDeadlineTimer deadline(d.count());
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::shared_ptr<const MenuImage> picture(int width, int height, std::uint8_t shade) {
    auto image = std::make_shared<MenuImage>();
    image->width = width;
    image->height = height;
    image->rgba.resize(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = &image->rgba[static_cast<std::size_t>((y * width + x) * 4)];
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = shade;
            p[3] = 255;
        }
    }
    return image;
}

struct CatalogEngine : CameraMenuEngine {
    std::map<UUID, std::shared_ptr<const MenuImage>> cache;
    MenuImages menuImages(const std::vector<UUID>& cameras) override {
        MenuImages out;
        for (const auto& id : cameras) {
            if (auto it = cache.find(id); it != cache.end()) out[id] = it->second;
        }
        return out;
    }
    asio::awaitable<void> refreshMenuImages(std::vector<UUID>) override { co_return; }
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        co_return std::vector<CameraSnapshot>{};
    }
};

// The application side the benchmarks share.
struct Desktop {
    ui::QtExecutionContext context;
    QQmlEngine engine;
    QtScreenSource screens;
    QtDesktopPlatform platform;
    DesktopWindows model{DesktopWindows::Environment{&screens, &platform, makeWallWindowFactory(&engine),
                                                     makePicturePanelFactory(&engine), context.get_executor(),
                                                     Clock::system()}};
    CatalogEngine menuEngine;
    std::shared_ptr<RecordingSignposter> posts = std::make_shared<RecordingSignposter>();
    MenuPresentationTiming timing{posts, context.get_executor()};
    CameraMenu menu{model, menuEngine, timing, platform, CameraMenu::Actions{}, context.get_executor()};
    TrayMenu tray{menu, timing, &engine};
    std::vector<CameraSnapshot> cameras;

    Desktop() {
        for (int i = 0; i < 16; ++i) cameras.push_back({UUID::random(), "Camera " + std::to_string(i + 1)});
        model.setCameras(cameras);
        for (int i = 0; i < 6; ++i) {
            menuEngine.cache[cameras[static_cast<std::size_t>(i)].id] =
                picture(640, 360, static_cast<std::uint8_t>(40 * i));
        }
    }
};

Desktop* desktop = nullptr;
std::vector<double> panelMs;
std::vector<double> bareMs;
double wallCpu = 0;
double gridCpu = 0;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The reference: the same six images painted aspect-fit into the same two-column tiles,
// each scaled once beforehand as the panel scales its pictures once per picture.
class BareWindow : public QRasterWindow {
  public:
    std::vector<QImage> images;  // at the tiles' size
    bool painted = false;

    static QSizeF tileSize(int windowWidth) {
        const qreal tileW = (windowWidth - 24 - 8) / 2.0;
        return {tileW, tileW * 9 / 16};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor(30, 30, 30));
        const QSizeF tile = tileSize(width());
        for (std::size_t i = 0; i < images.size(); ++i) {
            const QRectF area(12 + static_cast<qreal>(i % 2) * (tile.width() + 8),
                              40 + static_cast<qreal>(i / 2) * (tile.height() + 8), tile.width(),
                              tile.height());
            p.fillRect(area, Qt::black);
            p.drawImage(MenuThumbnail::fitRect(images[i].size(), area).topLeft(), images[i]);
        }
        // Told after the drawing pass, as the panel's thumbnails tell theirs.
        QMetaObject::invokeMethod(
            this, [this] { painted = true; }, Qt::QueuedConnection);
    }
    // A mapping brings two exposures at once; the second one, while the first frame is
    // up, repaints later, as the panel's window does, so both are timed to their first
    // frame.
    void exposeEvent(QExposeEvent* event) override {
        if (isExposed() && shown_) {
            update();
            return;
        }
        QRasterWindow::exposeEvent(event);
        shown_ = isExposed();
    }
    void hideEvent(QHideEvent* event) override {
        shown_ = false;
        QRasterWindow::hideEvent(event);
    }

  private:
    bool shown_ = false;
};

// One opening of the panel from the icon's activation to its drawn thumbnails, in ms.
std::optional<double> openPanel(Desktop& d) {
    d.posts->clear();
    Q_EMIT d.tray.icon().activated(QSystemTrayIcon::Trigger);
    const bool done = waitFor([&] {
        const auto r = d.posts->records();
        return !r.empty() && r.back().kind == RecordingSignposter::Kind::end;
    });
    const auto r = d.posts->records();
    if (!done || r.front().kind != RecordingSignposter::Kind::begin || r.back().message != "cache_hit=true")
        return std::nullopt;
    d.tray.hidePanel();
    pump(20ms);
    return std::chrono::duration<double, std::milli>(r.back().at - r.front().at).count();
}

// One opening of the bare window from its show() to its painted frame, in ms.
std::optional<double> openBare(BareWindow& window) {
    window.painted = false;
    const auto start = std::chrono::steady_clock::now();
    window.show();
    if (!waitFor([&] { return window.painted; })) return std::nullopt;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    window.hide();
    pump(20ms);
    return ms;
}

// The panel and the reference take turns, so both meet the same load on a shared
// machine; the iteration time is the panel's.
void BM_TrayPanelOpen(benchmark::State& state) {
    auto& d = *desktop;
    // Made once, as the application keeps it; its first opening also tells where and
    // how large the panel opens.
    if (!openPanel(d)) {
        state.SkipWithError("the first opening did not end with its drawn thumbnails");
        return;
    }
    BareWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QRect geometry = d.tray.panel()->geometry();
    const QSize tile = BareWindow::tileSize(geometry.width()).toSize();
    for (int i = 0; i < 6; ++i) {
        const QImage image = menuQImage(d.menuEngine.cache[d.cameras[static_cast<std::size_t>(i)].id]);
        window.images.push_back(image.scaled(
            MenuThumbnail::fitRect(image.size(), QRectF(QPointF(0, 0), QSizeF(tile))).size().toSize(),
            Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    window.setGeometry(geometry);
    if (!openBare(window)) {  // its window made and mapped once too
        state.SkipWithError("the bare window never painted");
        return;
    }
    for (auto _ : state) {
        const bool panelFirst = panelMs.size() % 2 == 0;
        std::optional<double> bare = panelFirst ? std::nullopt : openBare(window);
        const std::optional<double> panel = openPanel(d);
        if (panelFirst) bare = openBare(window);
        if (!panel || !bare) {
            state.SkipWithError(!panel ? "the opening did not end with its drawn thumbnails"
                                       : "the bare window never painted");
            break;
        }
        panelMs.push_back(*panel);
        bareMs.push_back(*bare);
        state.SetIterationTime(*panel / 1000.0);
    }
    state.counters["bare_ms"] = median(bareMs);
}

// Pictures that change every frame, as live tiles do.
class FrameProvider : public QQuickImageProvider {
  public:
    FrameProvider() : QQuickImageProvider(QQuickImageProvider::Image) {
        for (int i = 0; i < 4; ++i)
            frames_.push_back(menuQImage(picture(640, 360, static_cast<std::uint8_t>(60 * i))).copy());
    }
    QImage requestImage(const QString& id, QSize* size, const QSize&) override {
        const QImage& image =
            frames_[static_cast<std::size_t>(id.section('/', 1, 1).toInt()) % frames_.size()];
        if (size) *size = image.size();
        return image;
    }

  private:
    std::vector<QImage> frames_;
};

constexpr const char* gridQml = R"(
import QtQuick
Grid {
    id: g
    property int count: 0
    property int frame: 0
    anchors.fill: parent
    columns: Math.max(1, Math.ceil(Math.sqrt(count)))
    Repeater {
        model: g.count
        Image {
            required property int index
            width: g.width / g.columns
            height: g.height / Math.ceil(g.count / g.columns)
            source: "image://frames/" + index + "/" + ((g.frame + index) % 4)
            fillMode: Image.PreserveAspectFit
            cache: false
        }
    }
}
)";

// CPU of the whole process over a few seconds while every grid moves to a new frame at 15 fps.
double cpuWhileAnimating(const std::vector<QQuickItem*>& grids) {
    QTimer tick;
    int frame = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++frame;
        for (auto* g : grids) g->setProperty("frame", frame);
    });
    tick.start(1000 / 15);
    pump(1s);
    const double before = cpuSeconds();
    pump(4s);
    return cpuSeconds() - before;
}

QQuickItem* makeGrid(QQmlEngine& engine, QQuickItem* parent, int count) {
    QQmlComponent component(&engine);
    component.setData(gridQml, QUrl("file:///bench/grid.qml"));
    auto* grid = qobject_cast<QQuickItem*>(component.create());
    if (grid == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    grid->setParentItem(parent);
    grid->setProperty("count", count);
    QQmlEngine::setObjectOwnership(grid, QQmlEngine::CppOwnership);
    return grid;
}

void BM_Wall16OverTwoMonitors(benchmark::State& state) {
    auto& d = *desktop;
    for (auto _ : state) {
        d.model.openWall(nullptr, d.model.screens());
        std::vector<QQuickItem*> grids;
        for (const auto& key : d.model.wallOrder()) {
            auto* window = dynamic_cast<WallWindow*>(d.model.wall(key)->surface());
            auto* slot = window ? window->findChild<QQuickItem*>("wallGrid") : nullptr;
            if (slot == nullptr) break;
            // The same image grid as the reference's stands in for the camera grid (no
            // engine here), so the figure is what the wall windows add around it.
            if (auto* cameraGrid = slot->findChild<QQuickItem*>("wallCameraGrid"))
                cameraGrid->setVisible(false);
            grids.push_back(
                makeGrid(d.engine, slot, static_cast<int>(d.model.wall(key)->controls().cameras().size())));
        }
        if (grids.size() != 2 || std::count(grids.begin(), grids.end(), nullptr) != 0) {
            state.SkipWithError("two walls with a grid slot each were not made");
            break;
        }
        wallCpu = cpuWhileAnimating(grids);
        state.SetIterationTime(wallCpu);
        for (auto* g : grids) delete g;
        d.model.closeWalls();
        pump(200ms);
    }
}

void BM_Grid16InOneWindow(benchmark::State& state) {
    auto& d = *desktop;
    for (auto _ : state) {
        QQuickView view(&d.engine, nullptr);
        view.setFlags(Qt::Window | Qt::FramelessWindowHint);
        view.setColor(Qt::black);
        view.setGeometry(QRect(0, 0, 1920, 1080));
        view.show();
        waitFor([&] { return view.isExposed(); });
        QQuickItem* grid = makeGrid(d.engine, view.contentItem(), 16);
        if (grid == nullptr) {
            state.SkipWithError("the grid did not load");
            break;
        }
        gridCpu = cpuWhileAnimating({grid});
        state.SetIterationTime(gridCpu);
        delete grid;
    }
}

BENCHMARK(BM_TrayPanelOpen)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wall16OverTwoMonitors)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid16InOneWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
    // Runs itself on a private X server, so the windows meet a real window manager.
    if (!zt::bench::onPrivateXServer(argv[0], argc, argv)) return 1;
    qunsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    QProcess windowManager;
    windowManager.start("openbox", {"--sm-disable"});
    zt::bench::waitFor([] {
        return zt::bench::run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
    });
    zt::bench::run("xrandr", {"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"});
    zt::bench::run("xrandr", {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"});
    zt::bench::waitFor([] { return QGuiApplication::screens().size() == 2; });
    {
        zt::bench::Desktop desktop;
        desktop.engine.addImageProvider("frames", new zt::bench::FrameProvider);
        zt::bench::desktop = &desktop;
        ::benchmark::Initialize(&argc, argv);
        ::benchmark::RunSpecifiedBenchmarks();
        ::benchmark::Shutdown();
        zt::bench::desktop = nullptr;
    }
    using namespace zt::bench;
    const double ours = median(panelMs);
    const double bare = median(bareMs);
    if (ours > 0 && bare > 0) {
        figure("tray_panel_open_ms", ours, "ms");
        figure("tray_panel_cost_vs_bare", ours / bare, "ratio");
    }
    if (wallCpu > 0 && gridCpu > 0) figure("wall16_cpu_cost_vs_grid", wallCpu / gridCpu, "ratio");
    windowManager.terminate();
    windowManager.waitForFinished();
    return 0;
}
