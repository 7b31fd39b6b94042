// The desktop windows under a real window manager (openbox) on two X monitors, with
// a real tray host (trayer), checked from outside with xwininfo, xprop and xdotool.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QThread>

#include <QQmlComponent>
#include <QQmlContext>

#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/QmlModules.hpp"
#include "Zentaro/desktop/DesktopQtRig.hpp"
#include "Zentaro/desktop/PictureInPictureGeometry.hpp"
#include "Zentaro/desktop/SystemDesktopWindows.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/MesaLeaks.hpp"

namespace zt::test {
namespace {

using namespace std::chrono_literals;

// Blocks for up to ten seconds, with no Qt events handled meanwhile, and returns standard output
// only. A tool that can't start gives an empty string, and an error message on standard error is
// dropped, so callers see a failure as text that isn't there.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// winId() creates the native window if there is none yet, so the tools always get a real X id,
// written in decimal.
QString windowId(const QWindow& window) {
    return QString::number(window.winId());
}

// "Absolute upper-left X:  960" and friends from xwininfo.
QRect xGeometry(const QWindow& window) {
    // Each field is searched for in one saved xwininfo output, so the four numbers belong to the
    // same moment. The match is case sensitive, which keeps "Width" from matching the "Border
    // width" line.
    const QString out = run("xwininfo", {"-id", windowId(window)});
    auto field = [&](const char* name) {
        auto m = QRegularExpression(QString(name) + R"(:\s+(-?\d+))").match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // A field that wasn't found reads as -1, so a failed query gives a rectangle that equals no
    // expected one and a polling caller simply tries again.
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// Takes the id as text rather than the window, so it can still be asked after the window object is
// gone. An id the X server no longer knows prints no "IsViewable" and reads as false.
bool xViewable(const QString& id) {
    return run("xwininfo", {"-id", id}).contains("IsViewable");
}

QString xprop(const QWindow& window, const char* property) {
    return run("xprop", {"-id", windowId(window), property});
}

// Sticky as the window manager reports it: the sticky state, or (openbox) the desktop
// number that means every desktop.
bool onEveryDesktop(const QWindow& window) {
    return xprop(window, "_NET_WM_STATE").contains("_NET_WM_STATE_STICKY") ||
           xprop(window, "_NET_WM_DESKTOP").contains("= 4294967295");
}

// Splits the screen into two logical monitors of 960x1080 pixels side by side: LEFT covers x 0 to
// 959 and RIGHT starts at 960. Removing RIGHT leaves LEFT's geometry as it was. Qt hears of the
// change later through its event loop, so callers wait with hasScreens before relying on it.
void setMonitors(bool withRight) {
    run("xrandr", {"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"});
    if (withRight) {
        run("xrandr", {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"});
    } else {
        run("xrandr", {"--delmonitor", "RIGHT"});
    }
}

// The order counts as well as the names: {"RIGHT", "LEFT"} doesn't equal {"LEFT", "RIGHT"}.
bool hasScreens(const QStringList& names) {
    QStringList now;
    for (QScreen* s : QGuiApplication::screens()) now.append(s->name());
    return now == names;
}

// One window manager serves the whole suite, while the monitor layout is set again before each
// test.
class DesktopXvfbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        windowManager = new QProcess;
        windowManager->start("openbox", {"--sm-disable"});
        ASSERT_TRUE(windowManager->waitForStarted());
        // A started process isn't yet a working window manager. The property on the root window
        // shows that it has taken over, and windows shown before that might not get the states
        // these tests read.
        ASSERT_TRUE(processEventsUntil(
            [] {
                return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
            },
            20s));
    }
    static void TearDownTestSuite() {
        windowManager->terminate();
        // Waits for the exit before the delete, because destroying a QProcess that still runs
        // kills it.
        windowManager->waitForFinished();
        delete windowManager;
    }
    void SetUp() override {
        // Puts RIGHT back even if an earlier test removed it and stopped at a failed assertion
        // before restoring it.
        setMonitors(true);
        ASSERT_TRUE(processEventsUntil([] { return hasScreens({"LEFT", "RIGHT"}); }, 20s));
    }

    static QProcess* windowManager;
};
QProcess* DesktopXvfbTest::windowManager = nullptr;

TEST_F(DesktopXvfbTest, WallsFillEachMonitorAndEscapeOnOneClosesBoth) {
    DesktopQtRig rig;
    ASSERT_EQ(rig.model->screens().size(), 2u);
    rig.model->setCameras(cameraList(4));
    rig.model->openWall(nullptr, rig.model->screens());
    WallWindow* left = rig.wallWindow("LEFT");
    WallWindow* right = rig.wallWindow("RIGHT");
    ASSERT_TRUE(left && right);
    for (auto [window, expected] :
         {std::pair{left, QRect(0, 0, 960, 1080)}, std::pair{right, QRect(960, 0, 960, 1080)}}) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The window manager places and resizes on its own schedule, so exposure alone doesn't
        // mean the final geometry; this polls until the X server reports it.
        EXPECT_TRUE(processEventsUntil([&] { return xGeometry(*window) == expected; }, 10s))
            << xGeometry(*window).x() << "," << xGeometry(*window).width();
        EXPECT_TRUE(processEventsUntil([&] { return onEveryDesktop(*window); }, 10s))
            << xprop(*window, "_NET_WM_STATE").toStdString()
            << xprop(*window, "_NET_WM_DESKTOP").toStdString();
        EXPECT_TRUE(xprop(*window, "_NET_WM_STATE").contains("_NET_WM_STATE_FULLSCREEN"));
    }
    // The ids are saved now because the windows are expected to be destroyed before they are used
    // again.
    const QString leftId = windowId(*left);
    const QString rightId = windowId(*right);
    // Shows that the query can answer true for these ids, which gives the false answers after
    // closing their meaning.
    EXPECT_TRUE(xViewable(leftId) && xViewable(rightId));
    // A QPointer turns null when its object is destroyed, so these tell a deleted wall from one
    // that is only hidden.
    QPointer<WallWindow> leftAlive(left), rightAlive(right);

    // A real key press from the X server on the right wall.
    ASSERT_TRUE(processEventsUntil([&] { return right->isActive() || left->isActive(); }, 10s));
    // The window manager decides which wall gets the focus, so the key goes to the active one, the
    // right wall if both claim it. Either must close both.
    QWindow* active = right->isActive() ? static_cast<QWindow*>(right) : left;
    run("xdotool", {"key", "--window", windowId(*active), "Escape"});
    EXPECT_TRUE(processEventsUntil([&] { return rig.model->wallOrder().empty(); }, 10s));
    rig.settle();
    EXPECT_TRUE(leftAlive.isNull() && rightAlive.isNull());
    EXPECT_FALSE(xViewable(leftId));
    EXPECT_FALSE(xViewable(rightId));
}

TEST_F(DesktopXvfbTest, ThePointerHidesAfterTheIdleDelayAndReturnsOnAMove) {
    DesktopQtRig rig;
    rig.model->setCameras(cameraList(2));
    rig.model->openWall(nullptr, rig.model->screens());
    WallWindow* left = rig.wallWindow("LEFT");
    ASSERT_TRUE(left && QTest::qWaitForWindowExposed(left));
    // A click gives the wall the focus even where the window manager held it back.
    run("xdotool", {"mousemove", "300", "400", "click", "1"});
    ASSERT_TRUE(processEventsUntil([&] { return left->isActive(); }, 10s));
    // The pointer has to have arrived before time is moved on, since a move that came in late
    // would count as activity and show the controls again.
    ASSERT_TRUE(processEventsUntil([&] { return QCursor::pos() == QPoint(300, 400); }, 10s));
    rig.settle();
    auto& controls = rig.model->wall("LEFT")->controls();
    EXPECT_TRUE(controls.shown());
    rig.advance(2500ms);
    EXPECT_FALSE(controls.shown());
    EXPECT_EQ(left->cursor().shape(), Qt::BlankCursor);

    // Moves 20 pixels each way, which keeps the pointer on LEFT (x below 960), so the same wall
    // receives the move.
    run("xdotool", {"mousemove", "320", "420"});
    EXPECT_TRUE(processEventsUntil([&] { return controls.shown(); }, 10s));
    EXPECT_NE(left->cursor().shape(), Qt::BlankCursor);
    // Closing over a hidden pointer shows it again.
    rig.advance(2500ms);
    ASSERT_EQ(left->cursor().shape(), Qt::BlankCursor);
    rig.model->closeWalls();
    // No events run between the close and this read, so closeWalls itself has to restore the
    // cursor, and the window object must still exist when it returns.
    EXPECT_NE(left->cursor().shape(), Qt::BlankCursor);
}

TEST_F(DesktopXvfbTest, AMonitorThatGoesAwayTakesItsWallAndComingBackOpensNone) {
    DesktopQtRig rig;
    rig.model->setCameras(cameraList(3));
    rig.model->openWall(nullptr, rig.model->screens());
    ASSERT_EQ(rig.model->wallOrder().size(), 2u);
    setMonitors(false);
    ASSERT_TRUE(processEventsUntil([] { return hasScreens({"LEFT"}); }, 20s));
    EXPECT_TRUE(processEventsUntil([&] { return rig.model->wallOrder().size() == 1u; }, 10s));
    EXPECT_EQ(rig.model->wall("LEFT")->controls().cameras().size(), 3u);
    setMonitors(true);
    ASSERT_TRUE(processEventsUntil([] { return hasScreens({"LEFT", "RIGHT"}); }, 20s));
    // That no wall opens can't be polled for, as it is true from the start. Pending work is given
    // its chance first, then the order is checked once.
    rig.settle();
    EXPECT_EQ(rig.model->wallOrder(), std::vector<std::string>{"LEFT"});
    EXPECT_EQ(rig.model->screens().size(), 2u);
}

// The application's desktop windows and main window model over the engine double:
// the live destination's grid holds its streams only while some monitor shows it.
TEST_F(DesktopXvfbTest, WallsOverEveryMonitorTakeTheStreamsOfTheMainWindowsGrid) {
    ui::QtExecutionContext context;
    auto clock = ManualClock::create();
    test::CheckedQmlEngine qml;
    auto engine = std::make_shared<FakeEngineClient>();
    ui::EngineHandle handle(engine, context.get_executor(), clock);
    ui::EngineAccess::of(qml).setHandle(&handle);
    // The model is built on a reference to these desktop windows, so they are created before it
    // and released after it.
    auto desktop = std::make_unique<app::SystemDesktopWindows>(&qml, context.get_executor(), clock);
    auto model = std::make_unique<app::MainWindowModel>(context.mainQueue(), clock, engine, *desktop);
    desktop->setCameras(cameraList(2));
    QQmlComponent component(
        &qml, ui::qmlModuleFile(QStringLiteral("Zentaro.Shell"), QStringLiteral("LiveDestination.qml")));
    std::unique_ptr<QQuickItem> live(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"shell", QVariant::fromValue<QObject*>(model.get())}})));
    // The cast gives null both when the QML fails to load and when its root isn't a QQuickItem;
    // the component's error text explains the first case.
    ASSERT_TRUE(live) << component.errorString().toStdString();
    auto window = std::make_unique<QQuickWindow>();
    window->setGeometry(100, 100, 800, 600);
    // This sets the visual parent only. The unique_ptr still owns the item, so it must be released
    // before the window.
    live->setParentItem(window->contentItem());
    live->setSize(window->size());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QList<QQuickItem*> found;
    collectItems(live.get(), "surface", found);
    ASSERT_EQ(found.size(), 2);
    // Counts attached surfaces among those found in the main window's grid, so surfaces on the
    // walls never add to it.
    const auto mainAttached = [&] {
        int n = 0;
        for (QQuickItem* s : found) n += qobject_cast<ui::CameraVideoSurface*>(s)->isAttached() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(processEventsUntil([&] { return mainAttached() == 2; }));

    // Walls on both monitors: the walls' tiles hold the two streams, the window's none.
    model->openWall(2);  // "All displays"
    ASSERT_EQ(desktop->windows().wallOrder().size(), 2u);
    EXPECT_FALSE(model->gridDisplayed());
    // Both conditions must hold at the same moment: the grid has let go of its streams while the
    // engine still has two assignments.
    EXPECT_TRUE(processEventsUntil([&] { return mainAttached() == 0 && engine->assigned.size() == 2; }, 10s));

    // A monitor that goes away takes its wall; the other wall still covers everything.
    setMonitors(false);
    ASSERT_TRUE(processEventsUntil([] { return hasScreens({"LEFT"}); }, 20s));
    ASSERT_TRUE(processEventsUntil([&] { return desktop->windows().wallOrder().size() == 1u; }, 10s));
    EXPECT_FALSE(model->gridDisplayed());
    // Plugged back in, it shows no wall: the window's grid can be seen again.
    setMonitors(true);
    ASSERT_TRUE(processEventsUntil([] { return hasScreens({"LEFT", "RIGHT"}); }, 20s));
    // LEFT's wall is still open here, so one monitor without a wall is enough for the grid to
    // count as displayed.
    EXPECT_TRUE(processEventsUntil([&] { return model->gridDisplayed() && mainAttached() == 2; }, 10s));

    model->openWall(2);
    EXPECT_TRUE(processEventsUntil([&] { return mainAttached() == 0; }, 10s));
    desktop->closeWalls();
    EXPECT_TRUE(processEventsUntil([&] { return mainAttached() == 2 && engine->assigned.size() == 2; }, 10s));

    // Released from user to used: the item before the window that shows it, the model before the
    // desktop windows it refers to. The QML engine and the handle are locals declared earlier, so
    // they outlive all four.
    live.reset();
    window.reset();
    model.reset();
    desktop.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // processEvents called outside a running event loop leaves deleteLater requests pending, so
    // they are delivered explicitly, for all objects, while the QML engine is still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(DesktopXvfbTest, ThePanelFloatsUndecoratedAboveOtherWindows) {
    DesktopQtRig rig;
    rig.model->showPicture(nullptr, cameraList(1)[0], {});
    PicturePanel* panel = rig.picturePanel();
    ASSERT_TRUE(panel && QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(processEventsUntil(
        [&] { return xprop(*panel, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"); }, 10s));
    EXPECT_TRUE(xprop(*panel, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_UTILITY"));
    EXPECT_TRUE(processEventsUntil([&] { return onEveryDesktop(*panel); }, 10s));
    // The extents are the frame's left, right, top and bottom widths; four zeros mean that no
    // border or title bar was added.
    EXPECT_TRUE(
        processEventsUntil([&] { return xprop(*panel, "_NET_FRAME_EXTENTS").contains("= 0, 0, 0, 0"); }, 10s))
        << xprop(*panel, "_NET_FRAME_EXTENTS").toStdString();
    const QRect expected = picturePanelRect(QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_TRUE(processEventsUntil([&] { return xGeometry(*panel) == expected; }, 10s))
        << xGeometry(*panel).x() << "," << xGeometry(*panel).y();
}

// Embedded in the host's panel and no longer moving with it (the host places itself
// after it has taken the icon).
bool iconPlaced(TrayMenu& tray) {
    // Starts out empty, so the first real geometry differs from it and counts as movement.
    QRect last;
    int still = 0;
    return processEventsUntil(
        [&] {
            const QRect g = tray.icon().geometry();
            // An empty or changed geometry starts the count again. Ten repeats are needed, so at
            // least eleven equal readings in a row, 50 ms or more apart, which is about half a
            // second without movement.
            still = (!g.isEmpty() && g == last) ? still + 1 : 0;
            last = g;
            QThread::msleep(50);
            return still >= 10;
        },
        20s);
}

class TrayXvfbTest : public DesktopXvfbTest {
  protected:
    void SetUp() override {
        DesktopXvfbTest::SetUp();
        startTrayHost();
    }
    // Also runs after a test that stopped and restarted the host itself, and then ends the newer
    // one.
    void TearDown() override { stopTrayHost(); }
    // Expects the previous host to have been stopped, since replacing a QProcess that still runs
    // would kill it. The host has started well before it offers a tray, hence the second wait.
    void startTrayHost() {
        host = std::make_unique<QProcess>();
        host->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                               "22", "--SetDockType", "true", "--monitor", "primary"});
        ASSERT_TRUE(host->waitForStarted());
        ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s));
    }
    void stopTrayHost() {
        if (!host) return;
        host->terminate();
        host->waitForFinished();
        host.reset();
    }
    std::unique_ptr<QProcess> host;
};

TEST_F(TrayXvfbTest, AClickOnTheIconOpensThePanelUnderIt) {
    DesktopQtRig rig;
    const auto cameras = cameraList(3);
    rig.model->setCameras(cameras);
    // With a picture cached for every camera, the opening can finish from the cache alone, which
    // the "cache_hit=true" record checks below.
    for (const auto& c : cameras) rig.menuEngine.cache[c.id] = solidImage(64, 36);
    TrayMenu& tray = rig.makeTray();
    // The click goes to fixed screen coordinates, so an icon that was still moving would be
    // missed.
    ASSERT_TRUE(iconPlaced(tray));
    const QRect icon = tray.icon().geometry();
    run("xdotool", {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
    run("xdotool", {"click", "1"});
    ASSERT_TRUE(processEventsUntil([&] { return tray.panel() && tray.panel()->isVisible(); }, 10s))
        << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height() << " records "
        << rig.posts->records().size() << " pointer " << QCursor::pos().x() << "," << QCursor::pos().y();
    QQuickView* panel = tray.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // QRect::bottom() is the last row inside the icon: top 0 and height 22 give 21, so a panel
    // starting at 21 or lower passes.
    EXPECT_GE(panel->y(), icon.bottom());
    EXPECT_EQ(panel->width(), 320);
    // The click began the measured opening; the cached thumbnails end it.
    EXPECT_TRUE(processEventsUntil(
        [&] { return !rig.timing->intervalOpen() && !rig.posts->records().empty(); }, 10s));
    EXPECT_EQ(rig.posts->records().back().message, "cache_hit=true");

    // The icon again closes it (a second click, not the second half of a double click).
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
    // No mousemove is needed, because the pointer still rests on the icon from the first click.
    run("xdotool", {"click", "1"});
    EXPECT_TRUE(processEventsUntil([&] { return !panel->isVisible(); }, 10s));
}

TEST_F(TrayXvfbTest, ThumbnailsAreLetterboxedOnBlack) {
    DesktopQtRig rig;
    const auto cameras = cameraList(2);
    rig.model->setCameras(cameras);
    auto wide = std::make_shared<MenuImage>();
    wide->width = 400;
    wide->height = 40;
    wide->rgba.resize(400 * 40 * 4);
    for (std::size_t i = 0; i < wide->rgba.size(); i += 4) {
        wide->rgba[i] = 255;
        wide->rgba[i + 1] = 0;
        wide->rgba[i + 2] = 0;
        wide->rgba[i + 3] = 255;
    }
    rig.menuEngine.cache[cameras[0].id] = wide;
    // The copy can keep its buffer, since 400x40 and 40x400 need the same 64000 bytes. Green is
    // already 0 and alpha 255, so only red and blue change.
    auto tall = std::make_shared<MenuImage>(*wide);
    tall->width = 40;
    tall->height = 400;
    for (std::size_t i = 0; i < tall->rgba.size(); i += 4) {
        tall->rgba[i] = 0;
        tall->rgba[i + 2] = 255;
    }
    rig.menuEngine.cache[cameras[1].id] = tall;
    TrayMenu& tray = rig.makeTray();
    tray.showPanel();
    QQuickView* panel = tray.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const auto thumbnails = findItems(panel, "trayThumbnail");
    ASSERT_EQ(thumbnails.size(), 2);
    QImage grab;
    // The panel can be exposed before the picture is drawn, so frames are grabbed until the first
    // thumbnail's centre is red. The last grab is kept and used for all the checks that follow.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            grab = panel->grabWindow();
            const QPointF c =
                thumbnails[0]->mapToScene({thumbnails[0]->width() / 2, thumbnails[0]->height() / 2});
            return !grab.isNull() && qRed(grab.pixel(c.toPoint())) > 200;
        },
        10s));
    const qreal dpr = grab.devicePixelRatio();
    // Takes a point as fractions of the item, so the checks don't depend on the thumbnail's size,
    // and scales it to the grab's physical pixels.
    auto at = [&](QQuickItem* item, qreal fx, qreal fy) {
        const QPointF p = item->mapToScene({item->width() * fx, item->height() * fy}) * dpr;
        return grab.pixelColor(p.toPoint());
    };
    // The wide picture: a red band across the middle, black above and below, nothing cut.
    EXPECT_GT(at(thumbnails[0], 0.5, 0.5).red(), 200);
    // Red this close to the left edge shows that the full width was kept. In a 16:9 item, for
    // example, a 10:1 picture fills about 18% of the height, from 0.41 to 0.59, so the sample at
    // 0.15 falls on the black.
    EXPECT_GT(at(thumbnails[0], 0.02, 0.5).red(), 200);
    EXPECT_LT(at(thumbnails[0], 0.5, 0.15).lightness(), 30);
    // The tall one: a blue column in the centre, black at the sides.
    EXPECT_GT(at(thumbnails[1], 0.5, 0.5).blue(), 200);
    // The same check turned on its side: in a 16:9 item the 1:10 picture takes under 6% of the
    // width, so only the centre column is blue, while it reaches almost to the top edge.
    EXPECT_GT(at(thumbnails[1], 0.5, 0.03).blue(), 200);
    EXPECT_LT(at(thumbnails[1], 0.15, 0.5).lightness(), 30);
}

TEST_F(TrayXvfbTest, TheIconComesBackWithItsHost) {
    DesktopQtRig rig;
    TrayMenu& tray = rig.makeTray();
    ASSERT_TRUE(iconPlaced(tray));
    stopTrayHost();
    // Waits until the old tray is really gone; otherwise the availability check in startTrayHost
    // could be met by the old host.
    EXPECT_TRUE(processEventsUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 20s));
    startTrayHost();
    // The same tray object is used throughout, so the icon has to find the new host without being
    // created again.
    EXPECT_TRUE(iconPlaced(tray));
    // Still usable: a click opens the panel.
    const QRect icon = tray.icon().geometry();
    // Uses the geometry read after the restart, as the new host need not put the icon where the
    // old one had it.
    run("xdotool", {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
    run("xdotool", {"click", "1"});
    EXPECT_TRUE(processEventsUntil([&] { return tray.panel() && tray.panel()->isVisible(); }, 10s));
}

}  // namespace
}  // namespace zt::test
