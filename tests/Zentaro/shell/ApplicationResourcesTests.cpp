/*
 * Loads the main and settings windows from the bundled QML through a ShellApp, and checks their
 * sizes and that moving through the destinations raises no QML warning.
 */
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QStringList>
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
    // Equal minimum and maximum sizes keep the settings window from being resized.
    EXPECT_EQ(settings->minimumSize(), settings->maximumSize());
}

// Every destination of the main window and the settings load and bind without a QML
// warning: a type, singleton or property the views reach but the modules lack says so
// here first.
TEST(ApplicationResourcesTest, TheShellWindowsLoadWithoutQmlWarnings) {
    test::ShellApp shell;
    QStringList warnings;
    // Connected before the first window is opened, so warnings from the initial load are caught
    // too.
    QObject::connect(&shell.app->qml(), &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& list) {
        for (const QQmlError& e : list) warnings << e.toString();
    });
    shell.app->openWindow("main");
    ASSERT_NE(shell.app->mainWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shell.app->mainWindow()));
    // The list ends with live again, so coming back to a destination is covered as well as the
    // first visit.
    for (const char* destination : {"live", "events", "zones", "add", "settings", "live"}) {
        shell.app->mainModel()->selectDestination(QString::fromUtf8(destination));
        // Lets posted work of this destination run before the next one is selected, so its
        // warnings are not missed.
        QCoreApplication::processEvents();
    }
    shell.app->openWindow("settings");
    ASSERT_NE(shell.app->settingsWindow(), nullptr);
    QCoreApplication::processEvents();
    // A failure prints the warnings themselves, one to a line.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

}  // namespace
}  // namespace zt::app
