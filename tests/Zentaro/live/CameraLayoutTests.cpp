#include "Zentaro/live/CameraLayout.hpp"

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Zentaro/live/TileLayoutItem.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

TEST(CameraLayoutTest, RawValuesRoundTripAndOthersGiveNone) {
    for (CameraLayout layout : allCameraLayouts)
        EXPECT_EQ(cameraLayoutFromRawValue(rawValue(layout)), layout);
    EXPECT_EQ(cameraLayoutFromRawValue("twoByTwo"), CameraLayout::twoByTwo);
    EXPECT_EQ(cameraLayoutFromRawValue("auto"), CameraLayout::automatic);
    for (const char* bad : {"", "Auto", "2×2", "automatic", "spotlight ", "TWOBYTWO"})
        EXPECT_EQ(cameraLayoutFromRawValue(bad), std::nullopt) << bad;
    EXPECT_EQ(tilesPerPage(CameraLayout::automatic), std::nullopt);
    EXPECT_EQ(tilesPerPage(CameraLayout::twoByTwo), 4);
    EXPECT_EQ(tilesPerPage(CameraLayout::threeByThree), 9);
    EXPECT_EQ(tilesPerPage(CameraLayout::spotlight), 6);
}

struct FrameCase {
    const char* name;
    TileLayout layout;
    double width;
    int index;
    TileRect frame;
};

TEST(TileLayoutTest, TileFrames) {
    using L = CameraLayout;
    const FrameCase cases[] = {
        {"auto one tile fills the width", {L::automatic, 1, {}, 8}, 760, 0, {0, 0, 760, 427.5}},
        {"auto five tiles, three columns", {L::automatic, 5, {}, 8}, 760, 0, {0, 0, 248, 139.5}},
        {"auto five tiles, tile 3", {L::automatic, 5, {}, 8}, 760, 3, {0, 147.5, 248, 139.5}},
        {"auto five tiles, tile 4", {L::automatic, 5, {}, 8}, 760, 4, {256, 147.5, 248, 139.5}},
        {"auto five tiles below 680 use two columns",
         {L::automatic, 5, {}, 8},
         679.9,
         1,
         {(679.9 - 8) / 2 + 8, 0, (679.9 - 8) / 2, (679.9 - 8) / 2 * 9 / 16}},
        {"auto four tiles stay at two columns when wide",
         {L::automatic, 4, {}, 8},
         2000,
         1,
         {1004, 0, 996, 560.25}},
        {"auto one tile is capped at 610 high", {L::automatic, 1, {}, 8}, 1200, 0, {0, 0, 1200, 610}},
        {"spotlight large cell", {L::spotlight, 6, {}, 8}, 760, 0, {0, 0, 504, 287}},
        {"spotlight tile 1", {L::spotlight, 6, {}, 8}, 760, 1, {512, 0, 248, 139.5}},
        {"spotlight tile 2", {L::spotlight, 6, {}, 8}, 760, 2, {512, 147.5, 248, 139.5}},
        {"spotlight tile 3", {L::spotlight, 6, {}, 8}, 760, 3, {0, 295, 248, 139.5}},
        {"spotlight tile 4", {L::spotlight, 6, {}, 8}, 760, 4, {256, 295, 248, 139.5}},
        {"spotlight tile 5", {L::spotlight, 6, {}, 8}, 760, 5, {512, 295, 248, 139.5}},
        {"wall 2x2", {L::twoByTwo, 4, 1000.0, 8}, 1600, 3, {804, 504, 796, 496}},
        {"wall spotlight with three tiles has two rows",
         {L::spotlight, 3, 1000.0, 8},
         1600,
         2,
         {2 * (528 + 8), 504, 528, 496}},
        {"narrower than the spacing", {L::threeByThree, 9, {}, 8}, 10, 4, {8, 8, 0, 0}},
        {"fixed height smaller than the spacing",
         {L::threeByThree, 9, 10.0, 8},
         300,
         0,
         {0, 0, (300 - 16) / 3.0, 0}},
    };
    for (const auto& c : cases) {
        const TileRect frame = c.layout.tileFrame(c.index, c.width);
        EXPECT_DOUBLE_EQ(frame.x, c.frame.x) << c.name;
        EXPECT_DOUBLE_EQ(frame.y, c.frame.y) << c.name;
        EXPECT_DOUBLE_EQ(frame.width, c.frame.width) << c.name;
        EXPECT_DOUBLE_EQ(frame.height, c.frame.height) << c.name;
        EXPECT_GE(frame.width, 0) << c.name;
        EXPECT_GE(frame.height, 0) << c.name;
    }
}

TEST(TileLayoutTest, ContainerSizes) {
    using L = CameraLayout;
    struct Case {
        const char* name;
        TileLayout layout;
        std::optional<double> proposed;
        double width, height;
    };
    const Case cases[] = {
        {"auto one", {L::automatic, 1, {}, 8}, 760.0, 760, 427.5},
        {"auto five", {L::automatic, 5, {}, 8}, 760.0, 760, 287},
        {"spotlight six", {L::spotlight, 6, {}, 8}, 760.0, 760, 434.5},
        {"no proposal is 760 wide", {L::automatic, 1, {}, 8}, std::nullopt, 760, 427.5},
        {"wall is exactly its height", {L::twoByTwo, 4, 1000.0, 8}, 1600.0, 1600, 1000},
        {"no tiles", {L::threeByThree, 0, {}, 8}, 760.0, 760, 0},
        {"no tiles with a fixed height", {L::twoByTwo, 0, 1000.0, 8}, 1600.0, 1600, 0},
        {"ten tiles in 3x3 (the grid never asks, but rows grow)",
         {L::threeByThree, 10, {}, 8},
         760.0,
         760,
         4 * 139.5 + 3 * 8},
    };
    for (const auto& c : cases) {
        const TileRect size = c.layout.sizeThatFits(c.proposed);
        EXPECT_DOUBLE_EQ(size.width, c.width) << c.name;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.name;
    }
    TileLayout spot{L::spotlight, 3, 1000.0, 8};
    EXPECT_EQ(spot.rows(1600), 2);
    spot.count = 4;
    EXPECT_EQ(spot.rows(1600), 3);
}

// Three columns 760 wide: rows of 139.5 points, 147.5 apart.
TEST(TileLayoutTest, CellsInViewShowAtLeastOneRowOfTheView) {
    using L = CameraLayout;
    struct Case {
        const char* name;
        TileLayout layout;
        int index;
        double viewTop, viewHeight;
        bool inView;
    };
    const TileLayout nine{L::threeByThree, 9, {}, 8};
    const Case cases[] = {
        {"first row at the top", nine, 0, 0, 100, true},
        {"second row below a short view", nine, 3, 0, 147.5, false},
        {"second row's first point", nine, 3, 0, 147.75, true},
        {"first row scrolled to its last point", nine, 2, 139.25, 300, true},
        {"first row scrolled just past", nine, 2, 139.5, 300, false},
        {"a view inside one row", nine, 4, 200, 10, true},
        {"last row above the top inset", nine, 8, -8, 600, true},
        {"everything without a view height", nine, 8, 5000, -1, true},
        {"no cell", nine, -1, 0, -1, false},
        {"a wall's rows", {L::twoByTwo, 4, 1000.0, 8}, 3, 0, -1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.layout.isInView(c.index, 760, c.viewTop, c.viewHeight), c.inView) << c.name;
    EXPECT_FALSE(nine.isInView(0, 0, 0, -1)) << "a cell of no width";
}

TEST(TileLayoutItemTest, PlacesChildrenBySlotAndSizesItself) {
    test::CheckedQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Zentaro.Live
        Window {
            width: 800; height: 600; visible: true
            TileLayout {
                objectName: "layout"; width: 760; mode: "spotlight"; count: 6; spacing: 8
                Repeater {
                    model: 7
                    Rectangle { objectName: "tile" + index; TileSlot.index: index < 6 ? index : -1
                                implicitWidth: 300; implicitHeight: 300; width: 300; height: 300 }
                }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* layout = window->findChild<QQuickItem*>("layout");
    auto tile = [&](const char* name) -> QQuickItem* {
        for (QQuickItem* child : layout->childItems())
            if (child->objectName() == QLatin1String(name)) return child;
        return nullptr;
    };
    ASSERT_TRUE(layout);
    auto* large = tile("tile0");
    auto* last = tile("tile5");
    auto* none = tile("tile6");
    ASSERT_TRUE(layout && large && last && none);
    ASSERT_TRUE(test::processEventsUntil([&] { return large->width() == 504; }));
    EXPECT_DOUBLE_EQ(layout->implicitHeight(), 434.5);
    EXPECT_EQ(QRectF(large->x(), large->y(), large->width(), large->height()), QRectF(0, 0, 504, 287));
    EXPECT_EQ(QRectF(last->x(), last->y(), last->width(), last->height()), QRectF(512, 295, 248, 139.5));
    EXPECT_EQ(QRectF(none->x(), none->y(), none->width(), none->height()), QRectF(0, 0, 0, 0));

    // A slot change and a mode change both move the tiles.
    qmlAttachedPropertiesObject<TileSlot>(none)->setProperty("index", 0);
    qmlAttachedPropertiesObject<TileSlot>(large)->setProperty("index", -1);
    ASSERT_TRUE(test::processEventsUntil([&] { return none->width() == 504 && large->width() == 0; }));
    layout->setProperty("mode", "twoByTwo");
    ASSERT_TRUE(test::processEventsUntil([&] { return none->width() == 376; }));
    EXPECT_DOUBLE_EQ(layout->implicitHeight(), 3 * 211.5 + 2 * 8);

    // The view: each slot says at once whether its cell shows, tiles without one never do.
    auto inView = [&](QQuickItem* child) {
        return qmlAttachedPropertiesObject<TileSlot>(child)->property("inView").toBool();
    };
    EXPECT_TRUE(inView(none) && inView(last));
    EXPECT_FALSE(inView(large));
    layout->setProperty("viewHeight", 200);
    EXPECT_TRUE(inView(none));
    EXPECT_FALSE(inView(last)) << "cell 5 starts at 439";
    layout->setProperty("viewTop", 430);
    EXPECT_FALSE(inView(none));
    EXPECT_TRUE(inView(last));
    layout->setProperty("mode", "threeByThree");  // cell 5 moves up to the second row
    EXPECT_FALSE(inView(last));
    layout->setProperty("viewHeight", -1);
    EXPECT_TRUE(inView(none) && inView(last));
}

}  // namespace
}  // namespace zt::app
