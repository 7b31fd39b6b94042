// The desktop's high-contrast preference reaches every translucent surface: the main
// window's model and the capsules of the walls and the picture-in-picture panel.
#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QTest>

#include <memory>

#include "ZTUI/QmlModules.hpp"
#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/desktop/DesktopQtRig.hpp"
#include "Zentaro/doubles/ShellApp.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "Zentaro/shell/WindowPreferences.hpp"

namespace zt::test {
namespace {

// The capsules of a window, by their QML type.
void collectCapsules(QQuickItem* item, QList<QQuickItem*>& out) {
    if (item == nullptr) return;
    if (QString::fromUtf8(item->metaObject()->className()).startsWith("VideoCapsule")) out.append(item);
    for (QQuickItem* child : item->childItems()) collectCapsules(child, out);
}

QList<QQuickItem*> capsules(QQuickWindow* window) {
    QList<QQuickItem*> out;
    collectCapsules(window->contentItem(), out);
    return out;
}

// What a capsule draws behind its content.
QColor capsuleColor(QQuickItem* capsule) {
    const auto children = capsule->childItems();
    return children.isEmpty() ? QColor() : children.first()->property("color").value<QColor>();
}

TEST(HighContrastTest, TheMainWindowFollowsTheDesktopAlsoWhenBuiltAnew) {
    ShellApp shell;
    shell.app->preferences().setReduceTransparency(true);
    shell.app->openWindow("main");
    ASSERT_NE(shell.app->mainModel(), nullptr);
    EXPECT_TRUE(shell.app->mainModel()->reduceTransparency());
    shell.app->preferences().setReduceTransparency(false);
    EXPECT_FALSE(shell.app->mainModel()->reduceTransparency());

    // Changed while the window is closed: the next window starts with it.
    shell.app->mainWindow()->close();
    ASSERT_TRUE(processEventsUntil([&] { return shell.app->mainModel() == nullptr; }));
    shell.app->preferences().setReduceTransparency(true);
    shell.app->openWindow("main");
    ASSERT_NE(shell.app->mainModel(), nullptr);
    EXPECT_TRUE(shell.app->mainModel()->reduceTransparency());
}

TEST(HighContrastTest, EveryCapsuleOfTheWallsAndThePanelGoesSolidBlack) {
    app::WindowPreferences preferences;  // outlives the windows that bind to it
    DesktopQtRig rig;
    ui::provideSingleton(rig.engine, preferences);
    const auto cameras = cameraList(2);
    rig.model->setCameras(cameras);
    rig.model->openWall(nullptr, rig.model->screens());
    rig.model->showPicture(nullptr, cameras[0], {});
    WallWindow* wall = rig.wallWindow(rig.model->wallOrder().at(0));
    PicturePanel* panel = rig.picturePanel();
    ASSERT_TRUE(wall && panel);
    auto* grid = findItem(wall, "wallCameraGrid");
    ASSERT_NE(grid, nullptr);

    for (const bool high : {false, true, false, true}) {
        preferences.setReduceTransparency(high);
        EXPECT_EQ(grid->property("reduceTransparency").toBool(), high);
        for (QQuickWindow* window : {static_cast<QQuickWindow*>(wall), static_cast<QQuickWindow*>(panel)}) {
            const auto found = capsules(window);
            ASSERT_GE(found.size(), 3)
                << window->objectName().toStdString();  // bar and hint; name and buttons
            for (QQuickItem* capsule : found) {
                const QColor color = capsuleColor(capsule);
                EXPECT_EQ(color.rgb(), QColor(Qt::black).rgb());
                EXPECT_NEAR(color.alphaF(), high ? 1.0 : 0.55, 0.01) << "high contrast " << high;
            }
        }
    }
}

// The zone editor's panel behind the zone list turns opaque as well.
TEST(HighContrastTest, TheZoneEditorFollowsTheDesktop) {
    app::WindowPreferences preferences;
    DesktopQtRig rig;  // the application's QML types
    ui::provideSingleton(rig.engine, preferences);
    QQmlComponent component(
        &rig.engine, ui::qmlModuleFile(QStringLiteral("Zentaro.Setup"), QStringLiteral("ZoneEditor.qml")));
    std::unique_ptr<QObject> editor(component.create());
    ASSERT_NE(editor, nullptr) << component.errorString().toStdString();
    for (const bool high : {true, false, true}) {
        preferences.setReduceTransparency(high);
        EXPECT_EQ(editor->property("reduceTransparency").toBool(), high);
    }
}

// Without the application's preferences (a bare QML engine) the capsules stay translucent.
TEST(HighContrastTest, CapsulesWithoutPreferencesStayTranslucent) {
    DesktopQtRig rig;
    rig.model->setCameras(cameraList(1));
    rig.model->openWall(nullptr, rig.model->screens());
    WallWindow* wall = rig.wallWindow(rig.model->wallOrder().at(0));
    ASSERT_NE(wall, nullptr);
    const auto found = capsules(wall);
    ASSERT_FALSE(found.isEmpty());
    for (QQuickItem* capsule : found) EXPECT_NEAR(capsuleColor(capsule).alphaF(), 0.55, 0.01);
}

}  // namespace
}  // namespace zt::test
