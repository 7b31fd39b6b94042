// Start-up of the application shell on one private X server: from exec to the main
// window's first swapped frame with 16 stored cameras, against a bare QML window in
// the same run, and the longest GUI-thread stall while the cameras load and start.
// Each measurement is a child process of this program (its --child modes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/shell/Application.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "common/Figure.hpp"
#include "common/PrivateXServer.hpp"
#include "support/engine/FakeEngineClient.hpp"  // tests/: the views' engine double

namespace {

constexpr int storedCameras = 16;
constexpr int stallWatchMs = 2000;  // after the first frame, while cameras load and start

std::string self;
// One sample per child run, in milliseconds, filled in the parent process and summed up at the end
// of main.
std::vector<double> bareMs, shellMs, stallMs;

// Prints "frame" at the first swapped frame, then (shell) "stall <ms>" and exits.
void reportFirstFrame(QQuickWindow* window, bool watchStalls) {
    // frameSwapped can come from the render thread. Naming the window as the context runs the
    // lambda on the GUI thread, where the timer below must live to measure that thread's stalls.
    // The single-shot connection ignores later frames.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, watchStalls] {
            std::printf("frame\n");
            // stdout is a pipe here and therefore fully buffered; unflushed, the line would reach
            // the parent at exit and inflate its time.
            std::fflush(stdout);
            if (!watchStalls) {
                // exit() has no effect before exec() is running, so a zero timer delivers it from
                // inside the loop.
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                return;
            }
            auto* timer = new QTimer(window);
            auto* clock = new QElapsedTimer;
            clock->start();
            // Shared pointers let the copied lambda keep its state from tick to tick. Starting at
            // 0 makes the first gap count from the first frame.
            auto last = std::make_shared<qint64>(0);
            auto worst = std::make_shared<qint64>(0);
            timer->setInterval(1);
            QObject::connect(timer, &QTimer::timeout, window, [=] {
                // A 1 ms timer ticks late whenever the GUI thread is busy, so the longest gap
                // between ticks is the longest stall. Ticks at 10, 11 and 61 ms give 50. An idle
                // loop still reports about the timer's own interval.
                const qint64 now = clock->nsecsElapsed();
                *worst = std::max(*worst, now - *last);
                *last = now;
                // Checked after the gap is recorded, so a stall that runs across the limit counts
                // in full: ticks at 1990 and 2300 ms add a gap of 310.
                if (now / 1000000 >= stallWatchMs) {
                    std::printf("stall %.3f\n", static_cast<double>(*worst) / 1e6);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                }
            });
            timer->start();
        },
        Qt::SingleShotConnection);
}

int bareChild(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window { visible: true; width: 1280; height: 840; title: "Hello"
  Text { anchors.centerIn: parent; text: "Hello, world" } })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    // Null when the QML did not load or its root is no window. Exiting without a "frame" line
    // makes the parent report a failed run.
    if (!window) return 1;
    reportFirstFrame(window, false);
    return QGuiApplication::exec();
}

int shellChild(int argc, char** argv) {
    QApplication app(argc, argv);
    zt::ui::QtExecutionContext context;
    auto engine = std::make_shared<zt::test::FakeEngineClient>(zt::test::FakeEngineClient::Unscripted::inert);
    for (int i = 1; i <= storedCameras; ++i) engine->cameraList.push_back(zt::test::camera(i));
    // The process id gives each shell child a settings file of its own, so concurrent or
    // successive children do not share one.
    const std::string defaults = "/tmp/zt-startup-bench-" + std::to_string(::getpid()) + ".json";
    zt::app::ZentaroApp::Options options;
    // The factory ignores the queue it is given and hands over the double already filled with
    // cameras.
    options.makeEngine = [engine](zt::MainQueue) { return engine; };
    options.defaults = zt::UserDefaults::openUnshared(defaults);
    options.trayAvailable = true;
    zt::app::ZentaroApp shell(context.mainQueue(), std::move(options));
    shell.openWindow("main");
    if (!shell.mainWindow()) return 1;
    reportFirstFrame(shell.mainWindow(), true);
    const int status = QApplication::exec();
    std::remove(defaults.c_str());
    return status;
}

// Spawns `self --child=<mode>`; returns ms from the spawn to its "frame" line.
double spawnAndWait(const char* mode, double* stall) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken before start(), so creating the process and loading its libraries count towards the
    // first frame.
    const auto start = std::chrono::steady_clock::now();
    child.start(QString::fromStdString(self), {QString("--child=") + mode});
    double frame = -1;
    // Each wait is limited to 30 seconds, not the whole run. canReadLine() keeps the loop going
    // for lines already buffered when the wait itself returns false.
    while (child.waitForReadyRead(30000) || child.canReadLine()) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            // The time is fixed at the first "frame" line. Reading on for the shell's stall line,
            // about two seconds later, does not change it.
            if (line == "frame" && frame < 0) {
                frame = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                            .count();
            } else if (line.startsWith("stall ") && stall) {
                *stall = line.mid(6).toDouble();
            }
        }
        if (child.state() == QProcess::NotRunning) break;
    }
    // Lets the child finish before QProcess is destroyed, which would kill one still running.
    child.waitForFinished(30000);
    return frame;
}

void BM_BareQmlFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const double ms = spawnAndWait("bare", nullptr);
        if (ms < 0) {
            state.SkipWithError("the bare window showed no frame");
            return;
        }
        bareMs.push_back(ms);
        // Manual time is in seconds: 350 ms is passed as 0.35.
        state.SetIterationTime(ms / 1000);
    }
}

void BM_ShellFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        double stall = -1;
        const double ms = spawnAndWait("shell", &stall);
        if (ms < 0) {
            state.SkipWithError("the main window showed no frame");
            return;
        }
        shellMs.push_back(ms);
        // A child that showed a frame but printed no stall line leaves -1; its frame time still
        // counts.
        if (stall >= 0) stallMs.push_back(stall);
        state.SetIterationTime(ms / 1000);
    }
}

// Interleaved so both see the same machine load.
BENCHMARK(BM_BareQmlFirstFrame)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellFirstFrame)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// Sorts its own copy. Seven samples give index 3, the fourth smallest; an even count gives the
// upper of the middle two. Empty input gives 0, which main takes as no result.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Child modes branch off before the X server and the benchmark library are set up; a child
    // uses the display it inherits from the parent.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child=bare") == 0) return bareChild(argc, argv);
        if (std::strcmp(argv[i], "--child=shell") == 0) return shellChild(argc, argv);
    }
    char path[4096];
    // readlink() writes no terminator, so the returned length sets the string's end. The resolved
    // path starts the children whatever argv[0] holds.
    const auto n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 1;
    self.assign(path, static_cast<std::size_t>(n));
    // One private X server for every child, and a session bus as a desktop has one.
    if (!zt::bench::onPrivateXServer(self, argc, argv, true)) return 1;
    ::unsetenv("QT_QPA_PLATFORM");
    QCoreApplication app(argc, argv);  // QProcess needs an event dispatcher
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bare = median(bareMs), shell = median(shellMs);
    // Both medians are needed for the ratio: 480 ms over 120 ms gives 4.
    if (bare > 0 && shell > 0) {
        zt::bench::figure("startup_first_frame_ms", shell, "ms");
        zt::bench::figure("startup_cost_vs_bare_qml", shell / bare, "ratio");
    }
    // Reports the worst stall of all shell runs rather than a median, and needs at least one
    // sample to dereference.
    if (!stallMs.empty())
        zt::bench::figure("shell_gui_max_stall_ms", *std::max_element(stallMs.begin(), stallMs.end()), "ms");
    return 0;
}
