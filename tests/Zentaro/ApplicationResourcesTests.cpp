/*
 * Loads the main window from the QML bundled in the program and checks that it reaches the screen
 * with a minimum size of at least 780 by 500.
 */
#include <gtest/gtest.h>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include "ZTUI/QmlTypes.hpp"

namespace {

TEST(ApplicationResourcesTest, MainWindowLoadsFromTheBundledQml) {
    // Registration comes before the load, because QML resolves type names while it loads a
    // document.
    zt::ui::registerQmlTypes();
    QQmlApplicationEngine engine;
    engine.load(QUrl("qrc:/qml/Main.qml"));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_GE(window->minimumWidth(), 780);
    EXPECT_GE(window->minimumHeight(), 500);
}

}  // namespace
