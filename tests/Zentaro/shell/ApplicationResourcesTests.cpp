#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTest>

#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/doubles/ShellApp.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

TEST(ApplicationResourcesTest, EveryShellWindowLoadsFromTheBundledQml) {
    test::ShellApp shell;
    shell.app->openWindow("main");
    QQuickWindow* main = shell.app->mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    EXPECT_EQ(main->size(), ZentaroApp::mainSize);
    EXPECT_EQ(main->minimumSize(), ZentaroApp::mainMinimumSize);

    shell.app->openWindow("settings");
    QQuickWindow* settings = shell.app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->size(), ZentaroApp::settingsSize);
    EXPECT_EQ(settings->minimumSize(), settings->maximumSize());
}

}  // namespace
}  // namespace zt::app
