/*
 * Drives the window model through real Qt windows, QML scenes and synthetic keys and clicks. A
 * typical test builds a rig, gives its model cameras, opens a wall, a picture panel or the tray
 * panel, waits until the window is exposed, then checks named items in the scene against the state
 * the model reports. Closing passes through the model, and the window itself is deleted later by
 * the event loop, so lifetime checks hold a QPointer and settle the rig before reading it. Two
 * table tests check placement and scaling without a window, and the last writes through the
 * shell's port.
 */
#include <gtest/gtest.h>
#include <QAccessible>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/TextProbes.hpp"
#include "Zentaro/desktop/DesktopQtRig.hpp"
#include "Zentaro/desktop/MenuThumbnail.hpp"
#include "Zentaro/desktop/PictureInPictureGeometry.hpp"
#include "Zentaro/desktop/SystemDesktopWindows.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/ContrastProbe.hpp"

namespace zt::test {
namespace {

using namespace std::chrono_literals;

TEST(WallWindowTest, AFramelessBlackWallTakesItsKeysAndPointer) {
    DesktopQtRig rig;
    const auto cameras = cameraList(3);
    rig.model->setCameras(cameras);
    rig.model->openWall(nullptr, rig.model->screens());
    const auto key = rig.model->wallOrder().at(0);
    WallWindow* window = rig.wallWindow(key);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->color(), QColor(Qt::black));
    EXPECT_EQ(window->geometry(), rig.model->screens().at(0).geometry);
    auto* grid = findItem(window, "wallGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->property("cameras").toList().size(), 3);

    // The controls belong to the wall, so this reference is not touched after Escape closes the
    // wall.
    auto& controls = rig.model->wall(key)->controls();
    // Digit 2 picks index 1 of the wall's share; the same digit again takes the enlargement back.
    QTest::keyClick(window, Qt::Key_2);
    EXPECT_EQ(controls.expanded(), cameras[1].id);
    EXPECT_EQ(grid->property("expanded").toString(), QString::fromStdString(cameras[1].id.toString()));
    QTest::keyClick(window, Qt::Key_2);
    EXPECT_EQ(controls.expanded(), std::nullopt);

    auto* bar = findItem(window, "wallControlsBar");
    ASSERT_NE(bar, nullptr);
    // 2500 ms is the whole idle delay. The hidden bar must also be disabled, since an item with
    // opacity 0 can still take clicks and focus.
    rig.advance(2500ms);
    EXPECT_FALSE(controls.shown());
    EXPECT_EQ(bar->opacity(), 0.0);
    EXPECT_FALSE(bar->isEnabled());
    QTest::mouseMove(window, QPoint(50, 60));
    EXPECT_TRUE(controls.shown());
    EXPECT_EQ(bar->opacity(), 1.0);

    // The raw window pointer dangles once the loop has deleted the window, so only alive may be
    // read after the settle.
    QPointer<WallWindow> alive(window);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(rig.model->wallOrder().empty());
    rig.settle();
    EXPECT_TRUE(alive.isNull());  // the model dropped it and the loop deleted it
}

TEST(WallWindowTest, TheExitButtonLeavesWallMode) {
    DesktopQtRig rig;
    rig.model->setCameras(cameraList(1));
    rig.model->openWall(nullptr, rig.model->screens());
    WallWindow* window = rig.wallWindow(rig.model->wallOrder().at(0));
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    auto* exit = findItem(window, "wallExitButton");
    ASSERT_NE(exit, nullptr);
    // The click takes a position in the window, so the button's centre is first mapped from item
    // to scene coordinates.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      exit->mapToScene({exit->width() / 2, exit->height() / 2}).toPoint());
    EXPECT_TRUE(rig.model->wallOrder().empty());
}

// The "Follow activity" label reads on the black wall's capsule, whatever the window's scheme.
TEST(WallWindowTest, TheFollowSwitchLabelReadsOnTheWall) {
    DesktopQtRig rig;
    rig.model->setCameras(cameraList(2));
    rig.model->openWall(nullptr, rig.model->screens());
    WallWindow* window = rig.wallWindow(rig.model->wallOrder().at(0));
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    auto* follow = findItem(window, "wallFollowSwitch");
    ASSERT_NE(follow, nullptr);
    // Waits until the switch has a size and some opacity; a grab without either would hold no
    // label to measure.
    ASSERT_TRUE(processEventsUntil([&] { return follow->opacity() > 0 && follow->width() > 0; }));
    auto* label = follow->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    rig.settle();
    const double contrast = inkContrast(window->grabWindow(), label);
    std::printf("contrast: wall's follow switch label: %.2f\n", contrast);
    // 4.5 to 1 is the WCAG AA minimum for normal-size text.
    EXPECT_GE(contrast, 4.5);
}

TEST(PicturePanelWindowTest, FloatsAtTheBottomRightAndEscapeDismissesIt) {
    DesktopQtRig rig;
    // Starts as regular so that the fall back to accessory on dismissal shows as a change.
    rig.platform.setActivationPolicy(ActivationPolicy::regular);
    const auto cameras = cameraList(2);
    std::vector<std::string> opened;
    rig.model->showPicture(nullptr, cameras[0], [&](const CameraSnapshot& c) { opened.push_back(c.name); });
    PicturePanel* panel = rig.picturePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const auto flags = panel->flags();
    // The window type is a value inside the mask, not one bit: flags & Qt::Tool would also be
    // nonzero for a plain Qt::Window.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel->minimumSize(), QSize(224, 126));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->geometry(), picturePanelRect(available));
    EXPECT_EQ(findItem(panel, "panelVideo")->property("quality").toString(), "sub");
    EXPECT_EQ(findItem(panel, "panelName")->property("text").toString(), "c0");
    EXPECT_FALSE(findItem(panel, "panelClose")->isVisible());  // the pointer is elsewhere

    // Another camera: the same panel, new content.
    panel->setGeometry(QRect(100, 100, 480, 270));
    // The panel was moved and resized first to show that new content keeps the geometry it has;
    // 480 x 270 is already 16:9, so no snapping interferes.
    rig.model->showPicture(nullptr, cameras[1], {});
    EXPECT_EQ(rig.picturePanel(), panel);
    EXPECT_EQ(panel->geometry(), QRect(100, 100, 480, 270));
    EXPECT_EQ(findItem(panel, "panelVideo")->property("camera").toString(),
              QString::fromStdString(cameras[1].id.toString()));

    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_EQ(rig.model->picture(), nullptr);
    EXPECT_EQ(rig.platform.activationPolicy(), ActivationPolicy::accessory);

    // The window manager's close goes through the model too.
    rig.model->showPicture(nullptr, cameras[0], {});
    PicturePanel* second = rig.picturePanel();
    ASSERT_TRUE(second && QTest::qWaitForWindowExposed(second));
    QPointer<PicturePanel> alive(second);
    second->close();
    // picture() is null at once, while the window itself lives until the loop runs its deferred
    // delete.
    EXPECT_EQ(rig.model->picture(), nullptr);
    rig.settle();
    EXPECT_TRUE(alive.isNull());
}

TEST(DesktopWindowsLifetimeTest, WallsAndThePanelGoWithTheModel) {
    DesktopQtRig rig;
    rig.model->setCameras(cameraList(2));
    rig.model->openWall(nullptr, rig.model->screens());
    rig.model->showPicture(nullptr, {UUID::random(), std::string(1000, 'n')}, {});
    QPointer<WallWindow> wall(rig.wallWindow(rig.model->wallOrder().at(0)));
    QPointer<PicturePanel> panel(rig.picturePanel());
    ASSERT_TRUE(wall && panel && QTest::qWaitForWindowExposed(panel));
    // A 1,000-character name is cut to the panel; the panel keeps its size.
    EXPECT_EQ(panel->size(), QSize(320, 180));
    EXPECT_LE(findItem(panel, "panelName")->width(), 320.0);
    // The QPointers were taken before this line: after it the model can no longer be asked for its
    // windows, and the pointers turn null only when the loop deletes them.
    rig.model.reset();
    rig.settle();
    EXPECT_TRUE(wall.isNull());
    EXPECT_TRUE(panel.isNull());
}

// Keyboard users reach the controls the pointer reveals: Tab shows them and walks them;
// Space and Enter press them.
TEST(PicturePanelWindowTest, TabRevealsAndWalksTheHoverControls) {
    // Return is the main key and Enter the keypad's. Each key gets a fresh rig, so the walk starts
    // from hidden controls and an empty opened list.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        DesktopQtRig rig;
        const auto cameras = cameraList(1);
        rig.model->setCameras(cameras);
        std::vector<std::string> opened;
        rig.model->showPicture(nullptr, cameras[0],
                               [&](const CameraSnapshot& c) { opened.push_back(c.name); });
        PicturePanel* panel = rig.picturePanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        // Keyboard focus inside the scene needs an active window; without one activeFocusItem()
        // may stay null.
        panel->requestActivate();
        EXPECT_FALSE(findItem(panel, "panelClose")->isVisible());
        QStringList stops;
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(panel, Qt::Key_Tab);
            QQuickItem* at = panel->activeFocusItem();
            QAccessibleInterface* a = at ? QAccessible::queryAccessibleInterface(at) : nullptr;
            stops << (a ? a->text(QAccessible::Name) : QString());
        }
        EXPECT_EQ(stops.join(" | ").toStdString(), "Close | Open in app");
        EXPECT_TRUE(findItem(panel, "panelClose")->isVisible());
        EXPECT_TRUE(findItem(panel, "panelOpenInApp")->isVisible());
        // After two Tabs the focus rests on "Open in app", so the key presses that control and
        // opened gets the camera's name.
        QTest::keyClick(panel, key);
        EXPECT_EQ(opened, std::vector<std::string>{cameras[0].name});
    }
}

TEST(PicturePanelWindowTest, ResizesSnapToSixteenByNineWithinTheScreen) {
    DesktopQtRig rig;
    rig.model->showPicture(nullptr, cameraList(1)[0], {});
    PicturePanel* panel = rig.picturePanel();
    ASSERT_TRUE(panel && QTest::qWaitForWindowExposed(panel));
    const QSize screen = panel->screen()->availableGeometry().size();
    // One size below the minimum, one beyond the screen, one of the wrong shape: 640 x 200 becomes
    // 640 x 360 where the screen has room.
    for (const QSize& asked : {QSize(1, 1), QSize(20000, 20000), QSize(640, 200)}) {
        panel->resize(asked);
        const QSize expected = fitPictureSize(asked, screen);
        // The default limit: the 20000-pixel frame drawn before the fit is slow under the
        // sanitizers on a busy machine.
        EXPECT_TRUE(processEventsUntil([&] { return panel->size() == expected; }))
            << asked.width() << "x" << asked.height() << " -> " << panel->width() << "x" << panel->height();
    }
}

TEST(TrayPanelTest, PlacesThePanelUnderTheIconOrAtTheTopRight) {
    const QRect available(0, 0, 1920, 1050);
    struct Case {
        QRect icon;
        QPoint expected;
    };
    // A null icon gives the top right corner: 1920 - 320 = 1600. Otherwise the panel is centred on
    // the icon, so the third case gives 510 - 160 = 350, and starts at the icon's lower edge, 2 +
    // 22 = 24. The bottom icon has no 400 pixels below it, so the panel ends at its top: 1026 -
    // 400 = 626. The last x would be negative and becomes 0.
    for (const Case& c : {Case{QRect(), QPoint(1600, 0)},
                          Case{QRect(1890, 2, 22, 22), QPoint(1600, 24)},  // clamped to the right edge
                          Case{QRect(500, 2, 22, 22), QPoint(350, 24)},
                          Case{QRect(1000, 1026, 22, 22), QPoint(850, 626)},  // a bottom panel: above it
                          Case{QRect(-50, 2, 22, 22), QPoint(0, 24)}}) {
        EXPECT_EQ(trayPanelPosition(c.icon, QSize(320, 400), available), c.expected)
            << c.icon.x() << "," << c.icon.y();
    }
}

TEST(TrayPanelTest, ShowsSixTilesDrawsTheirThumbnailsAndEndsTheOpening) {
    DesktopQtRig rig;
    const auto cameras = cameraList(7);
    rig.model->setCameras(cameras);
    // Four of the six tiles shown have an image before the opening, and the record still counts it
    // as a cache hit.
    for (int i = 0; i < 4; ++i)
        rig.menuEngine.cache[cameras[static_cast<std::size_t>(i)].id] = solidImage(64, 36);
    TrayMenu& tray = rig.makeTray();
    EXPECT_FALSE(TrayMenu::available());  // no tray host offscreen: the panel still works
    // The interval has to be open before the panel shows; the wait below succeeds only if showing
    // the panel closes it.
    rig.timing->beginAtActivation();
    tray.showPanel();
    QQuickView* panel = tray.panel();
    ASSERT_TRUE(panel && QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->width(), 320);
    EXPECT_EQ(findItem(panel, "trayHeader")->property("text").toString(), "7 cameras");
    EXPECT_EQ(findItems(panel, "trayTile").size(), 6);
    EXPECT_TRUE(processEventsUntil([&] { return !rig.timing->intervalOpen(); }, 10s));
    const auto records = rig.posts->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "cache_hit=true");

    // Toggling a visible panel hides it and ends the presentation; the view itself is not deleted,
    // so panel can still be read.
    tray.togglePanel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(rig.menu->presentation());
}

TEST(TrayPanelTest, EmptyListAndLongNames) {
    DesktopQtRig rig;
    TrayMenu& tray = rig.makeTray();
    tray.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.panel()));
    EXPECT_EQ(findItem(tray.panel(), "trayHeader")->property("text").toString(), "0 cameras");
    EXPECT_TRUE(findItem(tray.panel(), "trayEmpty")->isVisible());
    tray.hidePanel();

    rig.model->setCameras({{UUID::random(), std::string(1000, 'x')}});
    tray.showPanel();
    QQuickView* panel = tray.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->width(), 320);  // the name is cut, the panel keeps its width
    const auto tiles = findItems(panel, "trayTile");
    ASSERT_EQ(tiles.size(), 1);
    EXPECT_LE(tiles[0]->width(), 296.0);
}

TEST(TrayPanelTest, ItsButtonsDrawWithTheFontsItHasOrABundledIconAndSayTheirWords) {
    DesktopQtRig rig;
    rig.model->setCameras({{UUID::random(), "Porch"}});
    TrayMenu& tray = rig.makeTray();
    tray.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.panel()));
    const QStringList missing = missingGlyphs(tray.panel()->contentItem());
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
    QQuickItem* quit = findItem(tray.panel(), "trayQuit");
    ASSERT_NE(quit, nullptr);
    // icon.source is a grouped property, which QObject::property() cannot reach by its dotted
    // name; QQmlProperty resolves the path.
    EXPECT_FALSE(QQmlProperty::read(quit, "icon.source").toUrl().isEmpty());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(quit);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Quit Zentaro");
}

TEST(MenuThumbnailTest, LetterboxesWithoutCropping) {
    struct Case {
        QSizeF image;
        QRectF bounds;
        QRectF expected;
    };
    // The smaller of the two scales wins and the rest is split evenly: 1000 x 100 scales by 0.16
    // to 160 x 16 and sits at y (90 - 16) / 2 = 37; 100 x 1000 scales by 0.09 to 9 x 90 at x 75.5.
    // An empty image or empty bounds gives an empty rectangle.
    for (const Case& c : {Case{{1600, 900}, {0, 0, 160, 90}, {0, 0, 160, 90}},
                          Case{{1000, 100}, {0, 0, 160, 90}, {0, 37, 160, 16}},
                          Case{{100, 1000}, {0, 0, 160, 90}, {75.5, 0, 9, 90}},
                          Case{{0, 0}, {0, 0, 160, 90}, {}}, Case{{100, 100}, {}, {}}}) {
        EXPECT_EQ(MenuThumbnail::fitRect(c.image, c.bounds), c.expected)
            << c.image.width() << "x" << c.image.height();
    }
}

// The shell's port over the real model: what the shell writes reaches the model and
// its windows, and what the model says reaches the shell.
TEST(SystemDesktopWindowsTest, TheShellsPortDrivesTheRealModelAndHearsItsChanges) {
    // The context and the QML engine are declared before desktop, which takes the executor and the
    // engine's address, so both outlive it.
    ui::QtExecutionContext context;
    test::CheckedQmlEngine qml;
    app::SystemDesktopWindows desktop(&qml, context.get_executor(), ManualClock::create());
    app::DesktopWindowsPort& port = desktop;
    // The spies listen before the first write, and each write below must be announced exactly
    // once.
    QSignalSpy cameras(&port, &app::DesktopWindowsPort::camerasChanged);
    QSignalSpy requested(&port, &app::DesktopWindowsPort::requestedCameraChanged);
    QSignalSpy appearance(&port, &app::DesktopWindowsPort::appearanceChanged);

    const auto list = cameraList(2);
    port.setCameras(list);
    EXPECT_EQ(desktop.windows().cameras(), list);
    EXPECT_EQ(port.cameras(), list);
    EXPECT_EQ(cameras.count(), 1);
    port.setRequestedCamera(list[1].id);
    EXPECT_EQ(desktop.windows().requestedCamera(), list[1].id);
    EXPECT_EQ(requested.count(), 1);
    port.setAppearance(app::Appearance::dark);
    EXPECT_EQ(desktop.windows().appearance(), app::Appearance::dark);
    EXPECT_EQ(appearance.count(), 1);

    // Every screen the port lists has a key; the model's keyed screens are all there.
    std::size_t keyed = 0;
    for (const auto& s : desktop.windows().screens()) keyed += s.key.empty() ? 0 : 1;
    EXPECT_EQ(port.screens().size(), keyed);

    FakeEngineClient engine{FakeEngineClient::Unscripted::inert};
    EXPECT_FALSE(port.hasPicture());
    port.showPicture(engine, list[0], {});
    EXPECT_TRUE(port.hasPicture());
    ASSERT_NE(desktop.windows().picture(), nullptr);
    port.closePicture();
    EXPECT_FALSE(port.hasPicture());

    // Set by hand to give makeRegular() something to change.
    desktop.platform().setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_FALSE(port.isRegular());
    port.makeRegular();
    EXPECT_TRUE(port.isRegular());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // processEvents() outside a running event loop may leave deferred deletes alone, so they are
    // sent explicitly while the QML engine still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace zt::test
