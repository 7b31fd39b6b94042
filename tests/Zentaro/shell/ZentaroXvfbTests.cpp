// The real `zentaro` on a private X server with a window manager: its window's size
// and minimum, activation by a second start, and an orderly exit on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "Zentaro/shell/ApplicationDelegate.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// Runs a probe (xdotool, xwininfo) and returns its standard output.
QString probe(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QSize windowSize(const QString& id) {
    const QString info = probe("xwininfo", {"-id", id});
    const auto w = QRegularExpression("Width: (\\d+)").match(info);
    const auto h = QRegularExpression("Height: (\\d+)").match(info);
    if (!w.hasMatch() || !h.hasMatch()) return {};
    return {w.captured(1).toInt(), h.captured(1).toInt()};
}

bool viewable(const QString& id) {
    return probe("xwininfo", {"-id", id}).contains("IsViewable");
}

void screenshot(const QString& name) {
    const QString folder = QString(ZT_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png");
}

class ZentaroProcess {
  public:
    explicit ZentaroProcess(const QString& home) {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home);
        env_.insert("XDG_CONFIG_HOME", home + "/config");
        env_.insert("XDG_DATA_HOME", home + "/data");
        env_.insert("XDG_RUNTIME_DIR", home + "/run");
        env_.remove("QT_QPA_PLATFORM");
        // The GL driver is unloaded before exit and its allocations show as leaks of an
        // unknown module; the exit status here is the application's own.
        env_.insert("ASAN_OPTIONS", "detect_leaks=0");
        // No session bus (so no keyring, no notifications): the window still opens. An
        // address where no bus listens, so libdbus does not try to start one through X11.
        env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/run/no-bus");
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static QString program() { return QString(ZT_BINARY_DIR) + "/src/Zentaro/zentaro"; }
    void start(QProcess& p) const {
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program(), {});
    }

  private:
    QProcessEnvironment env_;
};

class ZentaroXvfbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wm_.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(wm_.waitForStarted(5000));
        std::this_thread::sleep_for(300ms);  // let it take the screen before a window maps
    }
    void TearDown() override {
        wm_.terminate();
        wm_.waitForFinished(5000);
    }
    // The id of the mapped window titled "Zentaro", once it exists.
    QString waitForWindow() {
        QString id;
        test::processEventsUntil(
            [&] {
                id = probe("xdotool", {"search", "--onlyvisible", "--name", "^Zentaro$"}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            30s);
        return id;
    }

    QTemporaryDir home_;
    QProcess wm_;
};

TEST_F(ZentaroXvfbTest, OpensAtItsSizeNeverShrinksBelowTheMinimumAndActivatesOnASecondStart) {
    ZentaroProcess zentaro(home_.path());
    QProcess first;
    zentaro.start(first);
    ASSERT_TRUE(first.waitForStarted(5000));
    const QString id = waitForWindow();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(windowSize(id), QSize(1280, 840));
    test::processEventsUntil([] { return false; }, 1500ms);  // its first frames
    screenshot("main-window");

    probe("xdotool", {"windowsize", "--sync", id, "400", "300"});
    test::processEventsUntil([&] { return windowSize(id) != QSize(1280, 840); }, 3s);
    const QSize shrunk = windowSize(id);
    EXPECT_GE(shrunk.width(), 780);
    EXPECT_GE(shrunk.height(), 500);

    probe("xdotool", {"windowminimize", "--sync", id});
    ASSERT_TRUE(test::processEventsUntil([&] { return !viewable(id); }, 10s));
    QProcess second;
    zentaro.start(second);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(test::processEventsUntil([&] { return viewable(id); }, 10s));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(20000));
}

TEST_F(ZentaroXvfbTest, TerminationSignalsEndTheProcessWithinTheDrainBound) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ZentaroProcess zentaro(home_.path());
        QProcess app;
        zentaro.start(app);
        ASSERT_TRUE(app.waitForStarted(5000));
        ASSERT_FALSE(waitForWindow().isEmpty());
        const auto sent = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(app.processId()), signal);
        // The bound plus a margin for a loaded machine; the drain itself is quick here.
        ASSERT_TRUE(app.waitForFinished(static_cast<int>((ApplicationDelegate::drainBound + 5s) / 1ms)));
        EXPECT_LE(std::chrono::steady_clock::now() - sent, ApplicationDelegate::drainBound + 5s);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        test::processEventsUntil(
            [&] {
                return probe("xdotool", {"search", "--onlyvisible", "--name", "^Zentaro$"}).isEmpty();
            },
            5s);
    }
}

}  // namespace
}  // namespace zt::app
