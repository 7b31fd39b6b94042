// The grid and its tiles as QML, offscreen, over the fake engine on a manual clock.
#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <set>

#include "ZTUI/QmlModules.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/live/CameraGrid.hpp"
#include "Zentaro/live/CameraTile.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/ContrastProbe.hpp"
#include "support/qt/QtTestSupport.hpp"

#include "Zentaro/QtIconLeaks.hpp"

namespace zt::app {
namespace {

using test::findItem;

using namespace std::chrono_literals;

// Puts the real camera grid QML into an 800 by 700 window, backed by a fake engine and a clock
// that moves only when a test advances it. A test builds one with a camera count and a layout
// name, shows the window if it needs input or pixels, then drives it by mouse, keys, properties or
// engine updates. Results arrive through the event loop, so tests mostly poll with
// processEventsUntil and then compare the items with what the engine recorded. Member order
// matters: the handle is built from the context, engine and clock declared above it, and the QML
// holds the handle's address, so the grid has to go first.
struct GridView {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::FakeEngineClient> engine = std::make_shared<test::FakeEngineClient>();
    ui::EngineHandle handle{engine, context.get_executor(), clock};
    std::vector<CameraSnapshot> cameras;
    test::CheckedQmlEngine qml;
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    std::unique_ptr<QQuickItem> grid;

    // Cameras are named from 1 but stored from index 0, so "Camera 10" is cameras[9] and tile(9).
    // The same ids go to the QML as strings, which is how tiles and engine records are matched
    // later.
    GridView(int count, const char* layout) {
        QVariantList list;
        for (int i = 1; i <= count; ++i) {
            cameras.push_back({UUID::random(), "Camera " + std::to_string(i)});
            list.append(QVariantMap{{"id", QString::fromStdString(cameras.back().id.toString())},
                                    {"name", QString::fromStdString(cameras.back().name)}});
        }
        QQmlComponent component(
            &qml, ui::qmlModuleFile(QStringLiteral("Zentaro.Live"), QStringLiteral("CameraGrid.qml")));
        // Passed as initial properties, so the engine handle, cameras and layout are in place
        // before the component completes. The handle goes in as a raw pointer and stays owned by
        // this struct.
        QObject* object = component.createWithInitialProperties({{"engine", QVariant::fromValue(&handle)},
                                                                 {"cameras", list},
                                                                 {"layout", layout},
                                                                 {"reduceMotion", true}});
        if (!object) ADD_FAILURE() << component.errorString().toStdString();
        grid.reset(qobject_cast<QQuickItem*>(object));
        window->resize(800, 700);
        // The visual parent puts the item in the window's scene but does not own it; the
        // unique_ptr still does. No layout sizes the grid here, so it is given the window's size
        // by hand.
        grid->setParentItem(window->contentItem());
        grid->setSize({800, 700});
    }
    // Tears down in order: the grid while its window still exists, then deletions it deferred,
    // then the window. The event rounds after that let work already queued run while the engine,
    // handle and context are still alive.
    ~GridView() {
        grid.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // processEvents() leaves deleteLater() to the event loop, which tests never return to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString id(int index) const { return QString::fromStdString(cameras[index].id.toString()); }
    // Looks through the whole scene by name and gives null when nothing matches, which tests use
    // to prove that a tile is absent.
    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
    QQuickItem* tile(int index) const { return item("tile-" + id(index)); }
    CameraGridModel* model() const { return grid->property("model").value<CameraGridModel*>(); }
    // The cameras whose tiles hold a display now, by index.
    std::set<int> attached() const {
        // Translates the engine's display-to-camera assignments into camera indices. Being a set,
        // it merges two displays on one camera into one entry, so tests that care about duplicates
        // also check the engine's own counts.
        std::set<int> out;
        for (const auto& [display, camera] : engine->assigned)
            for (std::size_t i = 0; i < cameras.size(); ++i)
                if (cameras[i].id == camera) out.insert(static_cast<int>(i));
        return out;
    }
    // Clicks the centre of the item, mapped to window coordinates. The target needs its final size
    // and place first, so callers wait for the layout before clicking.
    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(window.get(), button, {},
                          target->mapToScene({target->width() / 2, target->height() / 2}).toPoint());
    }
};

// Nine cells to a page: ten cameras give a full first page and a second page with one camera and
// eight free cells.
TEST(CameraGridViewTest, TenCamerasInThreeByThreePage) {
    GridView v(10, "threeByThree");
    v.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
    ASSERT_TRUE(v.model());
    auto* bar = v.item("pagingBar");
    auto* text = v.item("pageText");
    auto* next = v.item("Next page");
    auto* previous = v.item("Previous page");
    ASSERT_TRUE(bar && text && next && previous);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(text->property("text").toString(), "1 of 2");
    EXPECT_FALSE(previous->isEnabled());
    // Tiles get their size some time after the window is exposed, so the width is polled. The full
    // first page then has no free cell for an add tile.
    ASSERT_TRUE(test::processEventsUntil([&] { return v.tile(0)->width() > 0; }));
    EXPECT_FALSE(v.item("addCamera0"));

    v.click(next);
    ASSERT_TRUE(test::processEventsUntil([&] { return text->property("text").toString() == "2 of 2"; }));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());
    // Camera 10 in the first cell, eight "Add Camera" tiles after it; camera 1 kept at zero size.
    ASSERT_TRUE(test::processEventsUntil([&] { return v.tile(0)->width() == 0 && v.tile(9)->width() > 0; }));
    EXPECT_EQ(v.tile(9)->x(), 0);
    EXPECT_EQ(v.tile(0)->opacity(), 0);
    EXPECT_FALSE(v.tile(0)->property("displayed").toBool());
    EXPECT_TRUE(v.tile(9)->property("displayed").toBool());
    // Nine cells less one camera leaves eight add tiles, numbered 0 to 7 from the first free cell,
    // so addCamera8 must not exist.
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(v.item("addCamera" + QString::number(k))) << k;
    EXPECT_FALSE(v.item("addCamera8"));
    // The signal is declared in QML and has no C++ member pointer, so the spy takes it by its
    // string signature.
    QSignalSpy adds(v.grid.get(), SIGNAL(addRequested()));
    v.click(v.item("addCamera3"));
    EXPECT_EQ(adds.count(), 1);

    // The surface of an off-page tile holds no stream; the shown one does.
    ASSERT_TRUE(test::processEventsUntil([&] { return v.engine->assigned.size() == 1; }));
    EXPECT_EQ(v.engine->assigned.begin()->second, v.cameras[9].id);

    // Expanding keeps the page and hides the bar; Escape collapses.
    v.click(v.tile(9));
    ASSERT_TRUE(test::processEventsUntil([&] { return v.grid->property("expanded").toString() == v.id(9); }));
    EXPECT_FALSE(bar->isVisible());
    // The model counts pages from zero, so 1 here is the page shown as "2 of 2".
    EXPECT_EQ(v.model()->page(), 1);
    QTest::keyClick(v.window.get(), Qt::Key_Escape);
    ASSERT_TRUE(test::processEventsUntil([&] { return v.grid->property("expanded").toString().isEmpty(); }));
    EXPECT_TRUE(bar->isVisible());
}

// Half-open, like a loop bound: range(9, 24) holds 9 to 23, the 15 cameras of rows 3 to 7 with
// three in a row.
std::set<int> range(int from, int to) {
    std::set<int> out;
    for (int i = from; i < to; ++i) out.insert(i);
    return out;
}

// 24 cameras in three columns of 140-point rows: five rows fit the 700-point view.
TEST(CameraGridViewTest, OnlyTilesInTheScrolledViewHoldAStream) {
    GridView v(24, "auto");
    v.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
    auto* flickable = v.item("gridFlickable");
    ASSERT_TRUE(flickable);
    // Compares the exact set, so a stream held outside the view fails the test just as a missing
    // one does. Tile 14 ends the fifth row and tile 15 starts the sixth, which makes them the
    // boundary checked below.
    ASSERT_TRUE(test::processEventsUntil([&] { return v.attached() == range(0, 15); }))
        << v.attached().size() << " tiles attached";
    EXPECT_TRUE(v.tile(14)->property("displayed").toBool());
    EXPECT_FALSE(v.tile(15)->property("displayed").toBool());
    // attached() would hide a camera that was attached twice; the engine's count would not.
    EXPECT_EQ(v.engine->attachments.size(), 15u);

    // To the bottom: rows 3 to 7 are in view, the first three rows let go.
    const qreal bottom = flickable->property("contentHeight").toReal() - flickable->height();
    flickable->setProperty("contentY", bottom);
    ASSERT_TRUE(test::processEventsUntil([&] { return v.attached() == range(9, 24); }))
        << v.attached().size() << " tiles attached";
    // Going from tiles 0–14 to 9–23 drops 0–8, which is nine. Tiles 9–14 are in view both times,
    // and a count of nine shows they were not released and attached again.
    EXPECT_EQ(v.engine->detachments.size(), 9u);

    // 140 points down: the first row's last 8 points and the sixth row's top are in view.
    flickable->setProperty("contentY", 140);
    // Six rows are at least partly in view, hence 18 tiles: a row counts even when just a strip of
    // it shows.
    ASSERT_TRUE(test::processEventsUntil([&] { return v.attached() == range(0, 18); }))
        << v.attached().size() << " tiles attached";

    // A grid nobody sees (walls over every screen) lets go of every tile, and comes back.
    v.grid->setProperty("displayed", false);
    ASSERT_TRUE(test::processEventsUntil([&] { return v.attached().empty(); }));
    // The scroll offset was not touched, so the same 18 tiles have to come back.
    v.grid->setProperty("displayed", true);
    ASSERT_TRUE(test::processEventsUntil([&] { return v.attached() == range(0, 18); }));
}

// The expanded tile's clock speaks the user's locale: 24 hours and no AM/PM in German.
TEST(CameraGridViewTest, TheExpandedTilesClockIsInTheLocalesFormat) {
    const QLocale before;
    // The default locale is global to the process and is picked up by locales constructed later,
    // so it is set before the grid is built. The inner scope destroys the grid before the old
    // default returns.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    {
        GridView v(2, "auto");
        // Expands through the model, without a click, so the window need not be shown. An item's
        // isVisible() follows its own and its parents' flags, not the window's exposure.
        v.model()->open(v.id(0));
        auto* clock = findItem(v.tile(0), QStringLiteral("clockText"));
        ASSERT_TRUE(clock);
        ASSERT_TRUE(test::processEventsUntil([&] { return clock->isVisible(); }));
        const QString text = clock->property("text").toString();
        // Anchored at both ends, so "14:05:09" passes while "2:05:09 PM" fails on both the single
        // digit and the suffix.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(text).hasMatch())
            << text.toStdString();
    }
    QLocale::setDefault(before);
}

// The paging arrows and the "+" of an add tile read on the window behind them (the bundled
// icons are white strokes, which vanish on the light scheme's window).
TEST(CameraGridViewTest, IconsTakeTheThemeColourOfTheirSurface) {
    // The icon's own square at an item's centre, `up` points above it.
    auto iconContrast = [](const QImage& shot, QQuickItem* item, double side, double up) {
        const QPointF c = item->mapToScene({item->width() / 2, item->height() / 2 - up});
        return test::inkContrast(shot, QRectF(c.x() - side / 2, c.y() - side / 2, side, side));
    };
    {
        GridView v(10, "threeByThree");
        v.window->setColor(QColor(246, 246, 246));  // the light scheme's window
        v.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
        // The grab is a single still picture, so the layout has to be settled before it is taken.
        ASSERT_TRUE(test::processEventsUntil([&] { return v.tile(0)->width() > 0; }));
        const QImage shot = v.window->grabWindow();
        for (const char* arrow : {"Next page", "Previous page"}) {
            auto* button = v.item(arrow);
            ASSERT_TRUE(button);
            // The disabled arrow may be fainter, but still there.
            const double contrast = iconContrast(shot, button, 12, 0);
            std::printf("contrast: %s arrow on the light window: %.2f\n", arrow, contrast);
            // On the first of two pages "Next page" is enabled and must reach 3.0, while "Previous
            // page" is disabled and needs 1.5.
            EXPECT_GE(contrast, button->isEnabled() ? 3.0 : 1.5) << arrow;
        }
    }
    // With no cameras, the first cell is already an add tile. The earlier grid has been destroyed
    // by the end of its scope.
    GridView v(0, "threeByThree");
    v.window->setColor(QColor(246, 246, 246));
    v.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
    auto* add = v.item("addCamera0");
    ASSERT_TRUE(add);
    ASSERT_TRUE(test::processEventsUntil([&] { return add->width() > 0; }));
    const QImage shot = v.window->grabWindow();
    const double plus = iconContrast(shot, add, 16, 11);
    std::printf("contrast: add tile's plus on the light window: %.2f\n", plus);
    EXPECT_GE(plus, 3.0);
}

TEST(CameraGridViewTest, NoCamerasShowNineAddTilesOnlyInThreeByThree) {
    struct Case {
        const char* layout;
        int adds;
    };
    for (const Case& c : {Case{"threeByThree", 9}, Case{"auto", 0}, Case{"spotlight", 0}}) {
        GridView v(0, c.layout);
        v.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
        auto* container = v.item("tileContainer");
        ASSERT_TRUE(container);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(v.item("addCamera" + QString::number(k)) != nullptr, k < c.adds) << c.layout << k;
        EXPECT_FALSE(v.item("pagingBar")->isVisible());
        if (c.adds == 0) {
            // With neither cameras nor add tiles, the container must take up no height.
            EXPECT_EQ(container->height(), 0) << c.layout;
        }
    }
}

TEST(CameraGridViewTest, TheAddTilesTakeTheFocusUnderARingAndAnswerSpaceAndEnter) {
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        // A fresh grid for each key, so focus and the signal count start from nothing.
        GridView v(0, "threeByThree");
        QSignalSpy added(v.grid.get(), SIGNAL(addRequested()));
        v.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
        v.window->requestActivate();
        // There are no camera tiles, so the first Tab must land on the first add tile.
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        QQuickItem* first = v.item("addCamera0");
        ASSERT_EQ(v.window->activeFocusItem(), first);
        QQuickItem* ring = findItem(first, "focusRing");
        ASSERT_TRUE(ring);
        EXPECT_TRUE(ring->isVisible());
        QTest::keyClick(v.window.get(), key);
        // One key click is a press and a release; exactly one signal shows that the tile does not
        // answer to both.
        EXPECT_EQ(added.count(), 1);
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        EXPECT_EQ(v.window->activeFocusItem(), v.item("addCamera1"));
        EXPECT_FALSE(ring->isVisible());
    }
}

TEST(CameraGridViewTest, TileDotBannerHoverAndMenu) {
    GridView v(1, "auto");
    v.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
    QQuickItem* tile = v.tile(0);
    ASSERT_TRUE(tile);
    // The attachment is waited for as well as the size, because the test plays the engine through
    // attachments[0] from here on.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return tile->width() > 0 && v.engine->attachments.size() == 1; }));
    auto* tileModel = tile->property("model").value<CameraTileModel*>();
    ASSERT_TRUE(tileModel);
    auto* dot = findItem(tile, "statusDot");
    ASSERT_TRUE(dot);
    // Grabs a new frame on each call, so polling it follows what is really drawn, not a property
    // value.
    auto dotColour = [&] {
        const QPointF p = dot->mapToScene({dot->width() / 2, dot->height() / 2});
        return v.window->grabWindow().pixelColor(p.toPoint());
    };
    // Connecting: orange, no banner unless expanded.
    EXPECT_LE(std::abs(dotColour().red() - 255) + std::abs(dotColour().green() - 159), 6);
    EXPECT_FALSE(findItem(tile, "banner")->isVisible());
    v.engine->attachments[0].update(PreviewStatus::live);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return dotColour().green() > 200 && dotColour().red() < 60; }));
    v.engine->attachments[0].update(PreviewStatus::connectionFailed);
    ASSERT_TRUE(test::processEventsUntil([&] { return findItem(tile, "banner")->isVisible(); }));
    EXPECT_EQ(findItem(tile, "statusText")->property("text").toString(),
              "Could not connect. Check the camera’s RTSP address.");
    auto* tryAgain = findItem(tile, "Try Again");
    ASSERT_TRUE(tryAgain && tryAgain->isVisible());
    v.click(tryAgain);
    ASSERT_TRUE(test::processEventsUntil([&] { return v.engine->restarts.size() == 1; }));

    // Hover: 0.2 s and away starts nothing; resting 0.3 s starts the camera once.
    const QPoint inside = tile->mapToScene({tile->width() / 3, tile->height() / 3}).toPoint();
    QTest::mouseMove(v.window.get(), inside);
    ASSERT_TRUE(test::processEventsUntil([&] { return tileModel->hovered(); }));
    EXPECT_TRUE(findItem(tile, "hoverControls")->isVisible());
    v.clock->advance(200ms);
    QTest::mouseMove(v.window.get(), {790, 690});
    ASSERT_TRUE(test::processEventsUntil([&] { return !tileModel->hovered(); }));
    // Far beyond the 0.3 s rest. If leaving the tile had not cancelled the pending start, it would
    // fire now.
    v.clock->advance(1s);
    // Nothing is expected to happen, so there is no condition to wait for; a few event rounds give
    // an unwanted start the chance to appear.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(v.engine->started.empty());
    QTest::mouseMove(v.window.get(), inside);
    ASSERT_TRUE(test::processEventsUntil([&] { return tileModel->hovered(); }));
    // The hover delay must be sleeping on the clock before time moves. Advancing earlier would
    // pass it by, and the 300 ms would not count. Exactly one sleeper also shows that the first
    // hover left none behind.
    ASSERT_TRUE(test::processEventsUntil([&] { return v.clock->sleeperCount() == 1; }));
    v.clock->advance(300ms);
    ASSERT_TRUE(test::processEventsUntil([&] { return v.engine->started.size() == 1; }));
    // The pointer is still resting on the tile, so this checks that a long hover does not start
    // the camera a second time.
    v.clock->advance(5s);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(v.engine->started.size(), 1u);

    // The context menu lists the grid tile's commands in order.
    v.click(tile, Qt::RightButton);
    QObject* menu = nullptr;
    ASSERT_TRUE(test::processEventsUntil([&] {
        // Looked up afresh on each pass, since the menu may not exist until the click has been
        // handled.
        menu = tile->findChild<QObject*>("contextMenu");
        return menu && menu->property("opened").toBool();
    }));
    QStringList texts;
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* entry = nullptr;
        // Called by name through the meta-object, as the menu is held here as a plain QObject. An
        // entry without a text property adds an empty string, so the comparison below would also
        // notice an extra entry of that kind.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        if (entry) texts << entry->property("text").toString();
    }
    EXPECT_EQ(texts, (QStringList{"Expand", "Set as Spotlight", "Timeline", "Remove Camera…"}));
}

TEST(CameraGridViewTest, TheKeyboardReachesEveryTileAndWhatTheMouseDoesThere) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
        bool menu;
    };
    // The last two columns say whether the key should expand the tile and whether it should open
    // the menu; both false means that nothing may change.
    const Case cases[] = {
        {"Return opens", Qt::Key_Return, {}, true, false},
        {"Enter opens", Qt::Key_Enter, {}, true, false},
        {"the Menu key opens the menu", Qt::Key_Menu, {}, false, true},
        {"Shift+F10 opens the menu", Qt::Key_F10, Qt::ShiftModifier, false, true},
        {"F10 alone does nothing", Qt::Key_F10, {}, false, false},
        {"Space on the tile does nothing", Qt::Key_Space, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridView v(2, "auto");
        v.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
        v.window->requestActivate();
        ASSERT_TRUE(test::processEventsUntil([&] { return v.tile(1) && v.tile(1)->width() > 0; }));
        // Tab stops on each tile in turn, its hover controls showing while it has the focus.
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        ASSERT_EQ(v.window->activeFocusItem(), v.tile(0));
        auto* tileModel = v.tile(0)->property("model").value<CameraTileModel*>();
        // The pointer was never moved here: keyboard focus alone must count as hovering, which
        // brings up the same controls.
        EXPECT_TRUE(tileModel->hovered());
        EXPECT_TRUE(findItem(v.tile(0), "hoverControls")->isVisible());
        EXPECT_TRUE(findItem(v.tile(0), "focusRing")->isVisible());
        QTest::keyClick(v.window.get(), c.key, c.modifiers);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // Compares two truth values, so it fails both when a key that should open does not and
        // when one that should not open does.
        EXPECT_EQ(v.grid->property("expanded").toString() == v.id(0), c.opens);
        QObject* menu = v.tile(0)->findChild<QObject*>("contextMenu");
        ASSERT_TRUE(menu);
        // A popup becomes visible before it reports being opened, so either one counts as open,
        // and both must be false for the keys that do nothing.
        EXPECT_EQ(menu->property("opened").toBool() || menu->property("visible").toBool(), c.menu);
        // An expanded tile or an open menu changes where Tab goes, so the focus order is followed
        // just for plain F10 and Space.
        if (c.opens || c.menu) continue;
        // Its pill comes after the tile, then the next tile.
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        EXPECT_EQ(v.window->activeFocusItem()->objectName(), "Expand");
        // Focus has moved from the tile to a control inside it, and the tile must still count as
        // hovered or the pill would disappear under the focus.
        EXPECT_TRUE(tileModel->hovered());
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        EXPECT_EQ(v.window->activeFocusItem(), v.tile(1));
        EXPECT_FALSE(tileModel->hovered());
        // And back: the pill shows again as the focus reaches it.
        QTest::keyClick(v.window.get(), Qt::Key_Backtab);
        // Going backwards from the second tile, the last stop of the first tile comes first: its
        // pill, not the tile itself.
        EXPECT_EQ(v.window->activeFocusItem(), findItem(v.tile(0), "Expand"));
        EXPECT_TRUE(findItem(v.tile(0), "Expand")->isVisible());
    }
}

TEST(CameraGridViewTest, ClickablePillsTakeTheFocusAndAnswerSpaceAndEnter) {
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        GridView v(1, "auto");
        v.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window.get()));
        v.window->requestActivate();
        ASSERT_TRUE(test::processEventsUntil([&] { return v.tile(0) && v.tile(0)->width() > 0; }));
        // The first Tab reaches the tile and the second its "Expand" pill.
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        QTest::keyClick(v.window.get(), Qt::Key_Tab);
        ASSERT_EQ(v.window->activeFocusItem()->objectName(), "Expand");
        QTest::keyClick(v.window.get(), key);
        EXPECT_EQ(v.grid->property("expanded").toString(), v.id(0));

        // The banner's text buttons too: "Try Again" on a failed connection.
        ASSERT_TRUE(test::processEventsUntil([&] { return v.engine->attachments.size() == 1; }));
        v.engine->attachments[0].update(PreviewStatus::connectionFailed);
        // The button is looked up inside the condition because it may not exist until the failure
        // has reached the tile.
        ASSERT_TRUE(test::processEventsUntil([&] {
            return findItem(v.tile(0), "Try Again") && findItem(v.tile(0), "Try Again")->isVisible();
        }));
        QQuickItem* tryAgain = findItem(v.tile(0), "Try Again");
        // Tabs until the button has the focus, without fixing how many stops come before it. The
        // limit of 8 keeps an unreachable button from looping forever, and the assertion after the
        // loop reports it.
        for (int i = 0; i < 8 && v.window->activeFocusItem() != tryAgain; ++i) {
            QTest::keyClick(v.window.get(), Qt::Key_Tab);
        }
        ASSERT_EQ(v.window->activeFocusItem(), tryAgain);
        QTest::keyClick(v.window.get(), key);
        ASSERT_TRUE(test::processEventsUntil([&] { return v.engine->restarts.size() == 1; }));
    }
}

}  // namespace
}  // namespace zt::app
