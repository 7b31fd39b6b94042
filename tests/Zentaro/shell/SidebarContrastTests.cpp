// The sidebar's selected row read from the pixels of the rendered window, in both
// schemes: its icon and label stay visible on the accent, and the sidebar is one surface.
#include <gtest/gtest.h>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/doubles/ShellApp.hpp"
#include "support/qt/ContrastProbe.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

class SidebarContrastTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SidebarContrastTest, TheSelectedRowDrawsItsIconAndLabelInTheHighlightedTextColour) {
    test::ShellApp shell;
    shell.app->setAppearance(QString::fromLatin1(GetParam()));
    shell.app->openWindow("main");
    QQuickWindow* window = shell.app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(test::processEventsUntil([&] { return shell.app->mainModel()->loadTask().isDone(); }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const QImage shot = window->grabWindow();

    QQuickItem* sidebar = test::findItem(window->contentItem(), QStringLiteral("sidebar"));
    QQuickItem* selected = test::findItem(window->contentItem(), QStringLiteral("destination_live"));
    QQuickItem* other = test::findItem(window->contentItem(), QStringLiteral("destination_events"));
    ASSERT_TRUE(sidebar && selected && other);
    ASSERT_TRUE(selected->property("highlighted").toBool());
    QQuickItem* icon = test::findItem(selected, QStringLiteral("destinationIcon"));
    QQuickItem* label = test::findItem(selected, QStringLiteral("destinationLabel"));
    const double iconContrast = test::inkContrast(shot, icon);
    const double labelContrast = test::inkContrast(shot, label);
    std::printf("contrast: selected sidebar row, %s scheme: icon %.2f, label %.2f\n", GetParam(),
                iconContrast, labelContrast);
    EXPECT_GE(iconContrast, 3.0);
    EXPECT_GE(labelContrast, 4.5);

    // One surface: beside an unselected row and far below the rows, the same colour.
    const QPointF besideRow = other->mapToScene(QPointF(other->width() - 3, other->height() / 2));
    const QPointF below = sidebar->mapToScene(QPointF(sidebar->width() / 2, sidebar->height() - 20));
    EXPECT_EQ(shot.pixelColor(besideRow.toPoint()).rgb(), shot.pixelColor(below.toPoint()).rgb())
        << GetParam();
    EXPECT_EQ(shot.pixelColor(below.toPoint()).rgb(), shell.app->preferences().sidebarColor().rgb());
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, SidebarContrastTest, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace zt::app
