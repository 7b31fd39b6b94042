/*
 * Runs the shell application over test doubles and checks its real QML window: items are found by
 * object name, get mouse and key events, and what they show is compared with MainWindowModel. The
 * checks go both ways, as changes in the model must appear in the view, and clicks, keys and QML
 * signals must change the model. OpenShell does the usual start, from scripting the camera list to
 * the finished load. New items and some bindings settle only in the event loop, so many tests
 * process events between a change and its check. Closing the window ends its model too while the
 * application runs on, so both must be fetched again after reopening.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ZTFoundation/ZTLog.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/TextProbes.hpp"
#include "Zentaro/doubles/ShellApp.hpp"
#include "Zentaro/setup/CameraZonesModel.hpp"
#include "Zentaro/setup/ZoneEditorModel.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using test::findItem;

using test::camera;
using test::processEventsUntil;

// Looks among the window's QObject descendants first, then from the content item for items that
// have another QObject parent. Hidden items are found as well, so finding one says nothing about
// its being visible; null means neither search had it.
QQuickItem* item(QQuickWindow* window, const QString& name) {
    if (auto* found = window->findChild<QQuickItem*>(name)) return found;
    return findItem(window->contentItem(), name);
}

// isVisible() already accounts for hidden ancestors; the width check also turns down items laid
// out to nothing. A name that doesn't exist gives false too, so a negative check alone doesn't
// prove that the item is there and hidden.
bool shown(QQuickWindow* window, const QString& name) {
    auto* i = item(window, name);
    return i && i->isVisible() && i->width() > 0;
}

// Sends a real click to the item's centre, mapped to scene coordinates, so an item lying on top
// would receive it instead. A null target fails here, but the calling test goes on.
void click(QQuickWindow* window, QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {},
                      target->mapToScene({target->width() / 2, target->height() / 2}).toPoint());
}

// The name that assistive tools read out. Empty means either that the item has no accessible
// interface or that its name is empty.
QString accessibleName(QQuickItem* target) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
    return a ? a->text(QAccessible::Name) : QString();
}

// A shell whose main window is open, exposed and done loading. Tests that must act before the
// window opens use ShellApp directly.
struct OpenShell : test::ShellApp {
    // Set once by the constructor. After a test closes the window this pointer is stale, and
    // reopening doesn't renew it.
    QQuickWindow* window = nullptr;
    explicit OpenShell(std::vector<CameraSnapshot> cameras,
                       std::vector<DesktopScreen> screens = {{"A", "Screen A", {0, 0, 1920, 1080}}})
        : test::ShellApp(std::move(screens)) {
        // Has to come before openWindow(), which leads to the load that reads it.
        engine->cameraList = std::move(cameras);
        app->openWindow("main");
        window = app->mainWindow();
        // These are EXPECTs because GoogleTest's ASSERT macros can't be used in a constructor. A
        // failure is recorded and construction continues.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(processEventsUntil([&] { return app->mainModel()->loadTask().isDone(); }));
        // One more pass lets the view catch up with the list that was just loaded.
        QCoreApplication::processEvents();
    }
};

// The visible items under root whose object name is name.
void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
    // Visibility is inherited, so nothing under a hidden item can be seen and the branch ends
    // here. Items of the same name on hidden pages are left out, which lets the callers ask for
    // exactly one.
    if (!root || !root->isVisible()) return;
    if (root->objectName() == name) out.append(root);
    for (QQuickItem* child : root->childItems()) collect(child, name, out);
}

// The visible buttons under root (Qt Quick Controls' AbstractButton and kin).
int visibleButtons(QQuickItem* root) {
    if (!root || !root->isVisible()) return 0;
    // inherits() goes by class name, so the private Qt Quick type needs no private header. The
    // walk continues below a button, so a button nested in another counts as well.
    int n = root->inherits("QQuickAbstractButton") ? 1 : 0;
    for (QQuickItem* child : root->childItems()) n += visibleButtons(child);
    return n;
}

// Runs each page with no cameras at all. The pages share the object names of icon, title and text,
// so one set of checks fits them all.
TEST(MainWindowViewTest, EveryEmptyDestinationSaysWhatToDoWithOneAction) {
    struct Case {
        Destination destination;
        const char* view;
        const char* title;
        const char* action;
        Destination after;
    };
    const Case cases[] = {
        {Destination::live, "emptyState", "No cameras yet", "Add Camera", Destination::add},
        {Destination::events, "eventsDestination", "No events yet", "Add Camera", Destination::add},
        {Destination::zones, "zonesDestination", "No cameras yet", "Add Camera", Destination::add},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        OpenShell shell({});
        shell.app->mainModel()->setDestination(c.destination);
        QCoreApplication::processEvents();
        QQuickItem* view = item(shell.window, c.view);
        ASSERT_TRUE(shown(shell.window, c.view));
        QList<QQuickItem*> icons, titles, texts;
        collect(view, "emptyIcon", icons);
        collect(view, "emptyTitle", titles);
        collect(view, "emptyText", texts);
        ASSERT_EQ(icons.size(), 1);
        ASSERT_EQ(titles.size(), 1);
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(titles[0]->property("text").toString(), c.title);
        // One sentence, not the title again.
        const QString sentence = texts[0]->property("text").toString();
        EXPECT_TRUE(sentence.endsWith('.')) << sentence.toStdString();
        // Together with the full stop at the end this means one sentence. "Add one. Then wait."
        // would end correctly but contain one full stop followed by a space, and fail.
        EXPECT_EQ(sentence.count(". "), 0) << sentence.toStdString();
        EXPECT_NE(sentence, c.title);
        // Counts buttons whatever their names, so a second way out added under a new name is
        // noticed.
        ASSERT_EQ(visibleButtons(view), 1);
        QList<QQuickItem*> actions;
        collect(view, "emptyAction", actions);
        // The action goes by one of two object names; the live page's button is emptyAddCamera.
        if (actions.isEmpty()) collect(view, "emptyAddCamera", actions);
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(accessibleName(actions[0]), c.action);
        EXPECT_EQ(actions[0]->property("text").toString(), c.action);
        click(shell.window, actions[0]);
        EXPECT_EQ(shell.app->mainModel()->destination(), c.after);
    }
}

TEST(MainWindowViewTest, EmptyListShowsTheEmptyStateAndNoCamerasSection) {
    OpenShell shell({});
    EXPECT_FALSE(shown(shell.window, "camerasHeader"));
    EXPECT_TRUE(shown(shell.window, "emptyState"));
    EXPECT_FALSE(shown(shell.window, "liveDestination"));
    // Asks the item itself: it exists although it is hidden, and it must be disabled as well.
    EXPECT_FALSE(item(shell.window, "wallMode")->isEnabled());
    // Nothing to lay out or put on a wall yet.
    EXPECT_FALSE(shown(shell.window, "layoutPicker"));
    EXPECT_FALSE(shown(shell.window, "wallMode"));
    click(shell.window, item(shell.window, "emptyAddCamera"));
    EXPECT_EQ(shell.app->mainModel()->destination(), Destination::add);
    EXPECT_TRUE(shown(shell.window, "addDestination"));

    shell.app->mainModel()->setDestination(Destination::live);
    // Three by three shows its grid even without cameras, so the live page replaces the empty
    // state.
    shell.app->mainModel()->setLayout(CameraLayout::threeByThree);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(shell.window, "liveDestination"));
}

TEST(MainWindowViewTest, CameraRowsShowNamesAsPlainTextAndOpenTheCameraLive) {
    // The row must announce these characters as they are. If they were read as markup, the tags
    // would vanish and the entity would become a plain ampersand.
    const std::string markup = "<b>Porch</b>\n&amp;";
    // There is no space in it, so breaking the line between words couldn't keep it narrow.
    const std::string huge(10000, 'x');
    OpenShell shell({camera(1, markup), camera(2, huge)});
    EXPECT_TRUE(shown(shell.window, "camerasHeader"));
    auto* row = item(shell.window, "cameraRow_" + QString::fromStdString(camera(1).id.toString()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(accessibleName(row), QString::fromStdString(markup));
    auto* longRow = item(shell.window, "cameraRow_" + QString::fromStdString(camera(2).id.toString()));
    ASSERT_NE(longRow, nullptr);
    EXPECT_LE(longRow->width(), 290);  // elided, the sidebar keeps its width

    shell.app->mainModel()->setDestination(Destination::events);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(shell.window, "eventsDestination"));
    // Starts from the events page, so one click has to do two things: go to live and expand this
    // camera.
    click(shell.window, row);
    EXPECT_EQ(shell.app->mainModel()->destination(), Destination::live);
    EXPECT_EQ(shell.app->mainModel()->expanded(), camera(1).id);
}

TEST(MainWindowViewTest, ToolbarShowsTheLiveGroupOnlyOnTheLiveDestination) {
    OpenShell shell({camera(1)});
    struct Case {
        const char* destination;
        bool live;
    };
    // The empty name stands for no destination, which the toolbar treats like live.
    for (const Case c : {Case{"live", true}, Case{"events", false}, Case{"zones", false}, Case{"add", false},
                         Case{"settings", false}, Case{"", true}}) {
        SCOPED_TRACE(c.destination);
        shell.app->mainModel()->selectDestination(c.destination);
        QCoreApplication::processEvents();
        // item() also finds hidden items, so false here means hidden and not absent.
        EXPECT_EQ(item(shell.window, "liveControls")->isVisible(), c.live);
        // Not on the page it leads to.
        EXPECT_EQ(item(shell.window, "addCamera")->isVisible(), std::string_view(c.destination) != "add");
        EXPECT_EQ(accessibleName(item(shell.window, "addCamera")), "Add Camera");
    }
    shell.app->mainModel()->setDestination(Destination::live);
    QCoreApplication::processEvents();
    // Hidden under the initial layout, so its appearance below is the effect of choosing
    // spotlight.
    EXPECT_FALSE(item(shell.window, "followActivity")->isVisible());
    click(shell.window, item(shell.window, "layout_spotlight"));
    EXPECT_EQ(shell.app->mainModel()->layout(), CameraLayout::spotlight);
    EXPECT_TRUE(item(shell.window, "followActivity")->isVisible());
    EXPECT_TRUE(item(shell.window, "wallMode")->isEnabled());
    EXPECT_TRUE(shown(shell.window, "layoutPicker"));
    EXPECT_TRUE(shown(shell.window, "wallMode"));
    EXPECT_TRUE(shown(shell.window, "localOnly"));
}

// Contrasts two endings. Closing takes away the window and its model but leaves the delegate
// running and the desktop's camera list in place; Ctrl+Q leaves the running state and shuts the
// engine down once.
TEST(MainWindowViewTest, QuitShortcutEntersTheDrainAndClosingOnlyHidesTheWindow) {
    OpenShell shell({camera(1)});
    ASSERT_EQ(shell.app->delegate().state(), ApplicationDelegate::State::running);

    shell.window->close();
    ASSERT_TRUE(processEventsUntil([&] { return shell.app->mainWindow() == nullptr; }));
    ASSERT_EQ(shell.notifier->posted.size(), 1u);
    EXPECT_EQ(shell.notifier->posted[0].body, "Zentaro is still running. Open it again to show its window.");
    EXPECT_EQ(shell.app->delegate().state(), ApplicationDelegate::State::running);
    EXPECT_EQ(shell.desktop().cameras().size(), 1u);  // the shared list stays

    shell.app->openWindow("main");
    // This is a new window; the one held by the fixture is gone, so from here on the test asks the
    // application for it.
    QQuickWindow* again = shell.app->mainWindow();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
    EXPECT_EQ(shell.desktop().mainWindow(), again);
    again->close();
    ASSERT_TRUE(processEventsUntil([&] { return shell.app->mainWindow() == nullptr; }));
    EXPECT_EQ(shell.notifier->posted.size(), 1u);  // said once

    shell.app->openWindow("main");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.app->mainWindow()));
    QTest::keyClick(shell.app->mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    // The state changes while the key is handled, but the engine's shutdown follows later, so only
    // that is waited for.
    EXPECT_NE(shell.app->delegate().state(), ApplicationDelegate::State::running);
    ASSERT_TRUE(processEventsUntil([&] { return shell.engine->shutdownCalls == 1; }));
}

// Each opening writes its log line, while the engine's notice and issue streams are requested by
// the first one only: two openings give two entries but one stream of each kind.
TEST(MainWindowViewTest, EveryShowingIsLoggedButTheSystemStartsOnce) {
    // The log is shared by the whole process, so the level is set and entries of earlier tests are
    // cleared before the shell exists.
    ZTLog::setLevel(ZTLog::Level::debug);
    ZTLog::clearRecentEntries();
    test::ShellApp shell;
    for (int i = 0; i < 2; ++i) {
        shell.app->openWindow("main");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.app->mainWindow()));
        shell.app->mainWindow()->close();
        ASSERT_TRUE(processEventsUntil([&] { return shell.app->mainWindow() == nullptr; }));
    }
    int appeared = 0;
    for (const auto& e : ZTLog::recentEntries()) {
        if (e.category == "app" && e.message == "Main window appeared") ++appeared;
    }
    // Set back before the checks, so tests that run later in this process don't log at debug
    // level.
    ZTLog::setLevel(ZTLog::Level::info);
    EXPECT_EQ(appeared, 2);
    EXPECT_EQ(shell.engine->noticeStreams, 1);
    EXPECT_EQ(shell.engine->issueStreams, 1);
}

// Only the exact words "dark" and "light" count. Another case, a number or an object is read as
// automatic and doesn't fail.
TEST(MainWindowViewTest, AppearanceSettingStylesTheWindowsAndTheDesktopModel) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> store;
        Appearance appearance;
    };
    const Case cases[] = {
        {"nothing stored", [](UserDefaults&) {}, Appearance::automatic},
        {"dark", [](UserDefaults& d) { d.setString("appearance", "dark"); }, Appearance::dark},
        {"light", [](UserDefaults& d) { d.setString("appearance", "light"); }, Appearance::light},
        {"a number", [](UserDefaults& d) { d.setInteger("appearance", 2); }, Appearance::automatic},
        {"an unknown word", [](UserDefaults& d) { d.setString("appearance", "Dark"); },
         Appearance::automatic},
        {"an object",
         [](UserDefaults& d) {
             d.setValue("appearance", nlohmann::json{{"dark", true}});
         },
         Appearance::automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShellApp shell;
        // The shell exists already but its window doesn't, so the stored value must still be
        // picked up by the time the window is open.
        c.store(*shell.defaults);
        shell.app->openWindow("main");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.app->mainWindow()));
        EXPECT_EQ(shell.desktop().appearance(), c.appearance);
        EXPECT_EQ(shell.app->preferences().appearance(), c.appearance);
    }

    // From here the appearance changes while the window is open, through the application and not
    // through the store.
    test::ShellApp shell;
    shell.app->openWindow("main");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.app->mainWindow()));
    shell.app->setAppearance("dark");
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.desktop().appearance(), Appearance::dark);
    // The choice is also written to the store, under the key the cases above read from.
    EXPECT_EQ(shell.defaults->string("appearance"), "dark");
    // The open window must be repainted with the new colour, without being built again.
    EXPECT_EQ(shell.app->mainWindow()->color(), shell.app->preferences().windowColor());
    EXPECT_EQ(shell.app->preferences().accent(), QColor(10, 111, 224));
    shell.app->setAppearance("sepia");  // not an appearance: nothing changes
    EXPECT_EQ(shell.defaults->string("appearance"), "dark");
}

TEST(MainWindowViewTest, TheLiveGridShowsTheShellsCamerasAndItsEditsReachTheShell) {
    OpenShell shell({camera(1, "Porch"), camera(2, "Yard")});
    MainWindowModel& model = *shell.app->mainModel();
    auto* grid = item(shell.window, "liveGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->isVisible());
    // The grid has to work on the application's own engine handle, not on a second one.
    EXPECT_EQ(grid->property("engine").value<QObject*>(), &shell.app->engineHandle());
    // QML names cameras by the text of their id, and the tiles' object names are built from the
    // same text.
    const QString first = QString::fromStdString(camera(1).id.toString());
    const QString second = QString::fromStdString(camera(2).id.toString());
    for (const QString& id : {first, second})
        EXPECT_NE(item(shell.window, "tile-" + id), nullptr) << id.toStdString();

    // The shell's choices reach the grid.
    model.setExpanded(second);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->property("expanded").toString(), second);
    model.setLayout(CameraLayout::twoByTwo);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->property("layout").toString(),
              QString::fromUtf8(rawValue(CameraLayout::twoByTwo).data()));

    // And the grid's requests reach the shell.
    ASSERT_TRUE(QMetaObject::invokeMethod(grid, "expandedEdited", Q_ARG(QString, QString())));
    // On the same thread invokeMethod() calls the signal directly, so the model can be read
    // without an event pass. It returns false for a signal that doesn't exist with these
    // arguments, which is why each call is asserted. The empty string stands for no camera and
    // arrives as nullopt.
    EXPECT_EQ(model.expanded(), std::nullopt);
    ASSERT_TRUE(QMetaObject::invokeMethod(grid, "layoutEdited", Q_ARG(QString, "spotlight")));
    EXPECT_EQ(model.layout(), CameraLayout::spotlight);
    ASSERT_TRUE(
        QMetaObject::invokeMethod(grid, "removeRequested", Q_ARG(QString, first), Q_ARG(QString, "Porch")));
    EXPECT_TRUE(model.confirmingRemoval());
    EXPECT_EQ(model.removingName(), "Porch");
    // Ends the open question, so the timeline is requested with no removal pending.
    model.dismissRemoval();
    ASSERT_TRUE(
        QMetaObject::invokeMethod(grid, "timelineRequested", Q_ARG(QString, second), Q_ARG(QString, "Yard")));
    // Asserted, not just expected, because timeline() is dereferenced next.
    ASSERT_TRUE(model.timelineOpen());
    EXPECT_EQ(model.timeline()->camera.id, camera(2).id);
    ASSERT_TRUE(QMetaObject::invokeMethod(grid, "addRequested"));
    EXPECT_EQ(model.destination(), Destination::add);
}

// With two screens the wall menu's entries are 0 for A, 1 for B and 2 for all displays. Which
// walls are open decides whether the window's grid counts as displayed, and that decides whether
// its tiles hold streams.
TEST(MainWindowViewTest, WallsOverEveryScreenTakeTheStreamsFromTheWindowsGrid) {
    OpenShell shell({camera(1, "Porch"), camera(2, "Yard")},
                    {{"A", "Screen A", {0, 0, 1920, 1080}}, {"B", "Screen B", {1920, 0, 1920, 1080}}});
    MainWindowModel& model = *shell.app->mainModel();
    auto& engine = *shell.engine;
    ASSERT_TRUE(processEventsUntil([&] { return engine.assigned.size() == 2; }));
    // Remembered for the comparison after the first wall: the figure must not move while the grid
    // stays displayed.
    const auto attachments = engine.attachments.size();

    // A wall on one screen leaves the window on the other in sight.
    model.openWall(0);
    ASSERT_EQ(shell.desktop().wallScreens().size(), 1u);
    // Nothing is supposed to change, so there is no condition to wait for; a few passes give an
    // unwanted release the chance to happen.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(model.gridDisplayed());
    EXPECT_EQ(engine.assigned.size(), 2u);
    EXPECT_EQ(engine.attachments.size(), attachments);

    // "All displays": nobody sees the window's grid, so it holds no stream.
    model.openWall(2);
    ASSERT_EQ(shell.desktop().wallScreens().size(), 2u);
    // The model knows at once that its grid is out of sight, but the tiles let go of their streams
    // through later events. Hence a direct check here and a wait on the next line; the way back is
    // checked alike.
    EXPECT_FALSE(model.gridDisplayed());
    ASSERT_TRUE(processEventsUntil([&] { return engine.assigned.empty(); }));

    // Leaving wall mode brings both tiles back.
    shell.desktop().closeWalls();
    EXPECT_TRUE(model.gridDisplayed());
    ASSERT_TRUE(processEventsUntil([&] { return engine.assigned.size() == 2; }));
}

TEST(MainWindowViewTest, TheAddPaneGetsAFreshModelEachShowingAndItsCameraJoinsTheList) {
    OpenShell shell({camera(1)});
    MainWindowModel& model = *shell.app->mainModel();
    EXPECT_EQ(item(shell.window, "addCameraView"), nullptr);  // nothing is made before it shows

    model.goToAdd();
    QCoreApplication::processEvents();
    auto* pane = item(shell.window, "addCameraView");
    ASSERT_NE(pane, nullptr);
    // A QPointer becomes null when its object is destroyed. That is how the test later sees that
    // the pane's model is gone, which a plain pointer couldn't tell.
    QPointer<QObject> firstModel = pane->property("model").value<QObject*>();
    ASSERT_NE(firstModel, nullptr);

    const QString added = QString::fromStdString(camera(7).id.toString());
    ASSERT_TRUE(
        QMetaObject::invokeMethod(firstModel, "cameraAdded", Q_ARG(QString, added), Q_ARG(QString, "Gate")));
    // The pane's signal reaches the shell's list at once: the new camera stands behind camera 1,
    // at index 1.
    ASSERT_EQ(model.cameraList().size(), 2);
    EXPECT_EQ(model.cameraList().at(1).toMap().value("name").toString(), "Gate");
    ASSERT_TRUE(QMetaObject::invokeMethod(firstModel, "showLiveRequested", Q_ARG(QString, added)));
    EXPECT_EQ(model.destination(), Destination::live);
    EXPECT_EQ(model.expanded(), camera(7).id);

    // Leaving drops the pane and its model; coming back makes new ones.
    EXPECT_TRUE(processEventsUntil([&] {
        // Objects released with deleteLater() can outlive plain processEvents() calls when no
        // event loop is running, so the pending deletions are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return firstModel.isNull();
    }));
    model.goToAdd();
    QCoreApplication::processEvents();
    // Fetched again, as the earlier pane pointer may no longer be valid.
    pane = item(shell.window, "addCameraView");
    ASSERT_NE(pane, nullptr);
    // Comparing with the first model's address would prove nothing, because a new object can be
    // given the same memory. The null QPointer above already showed that the old one was
    // destroyed.
    EXPECT_NE(pane->property("model").value<QObject*>(), nullptr);
}

TEST(MainWindowViewTest, TheZonesPaneFollowsTheCameraList) {
    OpenShell shell({camera(1, "Porch")});
    MainWindowModel& model = *shell.app->mainModel();
    model.selectDestination("zones");
    QCoreApplication::processEvents();
    auto* pane = item(shell.window, "cameraZonesView");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->property("engine").value<QObject*>(), &shell.app->engineHandle());
    // The property hands out a plain QObject; the cast gives null if it is of another type, so the
    // assert below also checks the type.
    auto* zones = qobject_cast<CameraZonesModel*>(pane->property("zones").value<QObject*>());
    ASSERT_NE(zones, nullptr);
    ASSERT_EQ(zones->cameras().size(), 1u);
    ASSERT_NE(zones->editor(), nullptr);
    // The editor opens on the only camera without anyone choosing it.
    EXPECT_EQ(zones->editor()->camera(), camera(1).id);

    // No event pass follows: the new camera must reach the pane's model within this call.
    model.cameraAdded(camera(2, "Yard"));
    ASSERT_EQ(zones->cameras().size(), 2u);
    EXPECT_EQ(zones->cameras().at(1).name, "Yard");
}

// The names of the stops Tab visits from the window's first, once round.
QStringList tabWalk(QQuickWindow* window, int limit = 60) {
    // Ends when focus comes back to the first stop, when nothing has focus, or after limit steps,
    // so a focus chain that never returns to its first stop can't hang the test.
    QStringList stops;
    QQuickItem* first = nullptr;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QQuickItem* at = window->activeFocusItem();
        if (!at || at == first) break;
        if (!first) first = at;
        const QString name = accessibleName(at);
        // A stop without a name is recorded by object name and class instead, so it spoils the
        // comparison and says which item lacks one.
        stops << (name.isEmpty() ? "<" + at->objectName() + " " + at->metaObject()->className() + ">" : name);
    }
    return stops;
}

TEST(MainWindowViewTest, TabWalksTheSidebarTheToolbarAndEveryTileByName) {
    OpenShell shell({camera(1, "Porch"), camera(2, "Yard")});
    shell.window->requestActivate();
    // That is 19 stops, well under the limit: five destinations, two camera rows, six in the
    // toolbar, and three for each tile, the tile itself and its two buttons. The follow-activity
    // switch is missing because the layout isn't spotlight.
    EXPECT_EQ(tabWalk(shell.window).join(" | ").toStdString(),
              "Live | Events | Zones | Add Camera | Settings | Porch | Yard | "
              "Auto | 2×2 | 3×3 | Spotlight | Wall Mode | Add Camera | "
              "Porch | Picture in Picture | Expand | Yard | Picture in Picture | Expand");

    // With no cameras: the destinations, the one toolbar button, the empty state's action.
    OpenShell empty({});
    empty.window->requestActivate();
    EXPECT_EQ(tabWalk(empty.window).join(" | ").toStdString(),
              "Live | Events | Zones | Add Camera | Settings | Add Camera | Add Camera");
}

TEST(MainWindowViewTest, TheSidebarsArrowKeysMoveTheSelectionUnderAFocusRing) {
    OpenShell shell({camera(1, "Porch"), camera(2, "Yard")});
    shell.window->requestActivate();
    MainWindowModel& model = *shell.app->mainModel();
    struct Case {
        const char* from;
        Qt::Key key;
        const char* to;
    };
    // The selection stops at both ends and doesn't wrap: Up on live and Down on settings leave it
    // where it is.
    const Case cases[] = {
        {"live", Qt::Key_Down, "events"},       {"events", Qt::Key_Down, "zones"},
        {"zones", Qt::Key_Up, "events"},        {"live", Qt::Key_Up, "live"},
        {"settings", Qt::Key_Down, "settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " → " + c.to);
        model.selectDestination(c.from);
        QCoreApplication::processEvents();
        // Given with a keyboard reason, because Qt Quick Controls tell keyboard focus, the kind
        // that gets a visible mark, from focus gained by the mouse.
        item(shell.window, QString("destination_") + c.from)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(shell.window, c.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(model.destinationName(), c.to);
        QQuickItem* row = item(shell.window, QString("destination_") + c.to);
        // Selection and focus have to move together, or the next arrow key would start from
        // another row than the one selected.
        EXPECT_EQ(shell.window->activeFocusItem(), row);
        EXPECT_TRUE(findItem(row, "focusRing")->isVisible());
    }

    // Camera rows: the arrows move the focus; the Menu key and Shift+F10 open the row's menu.
    const QString porch = "cameraRow_" + QString::fromStdString(camera(1).id.toString());
    const QString yard = "cameraRow_" + QString::fromStdString(camera(2).id.toString());
    // A popup menu isn't an item in the scene, so it is looked up among the window's QObjects and
    // not through item().
    auto* menu = shell.window->findChild<QObject*>("cameraMenu");
    ASSERT_NE(menu, nullptr);
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers{}},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
        SCOPED_TRACE(key);
        item(shell.window, porch)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(shell.window, Qt::Key_Down);
        ASSERT_EQ(shell.window->activeFocusItem(), item(shell.window, yard));
        EXPECT_TRUE(findItem(item(shell.window, yard), "focusRing")->isVisible());
        QTest::keyClick(shell.window, key, modifiers);
        // A popup's opened turns true only when its opening transition is over, so this has to be
        // waited for.
        ASSERT_TRUE(processEventsUntil([&] { return menu->property("opened").toBool(); }));
        // The menu must act on the row that has focus, camera 2, not on camera 1 where the arrow
        // key started.
        EXPECT_EQ(menu->property("camera").toString(), QString::fromStdString(camera(2).id.toString()));
        QMetaObject::invokeMethod(menu, "close");
        // Waits until the menu is gone, so the next round's keys go to the rows and not to a menu
        // that is still closing.
        ASSERT_TRUE(processEventsUntil([&] { return !menu->property("visible").toBool(); }));
    }
    // Space and Enter on a row choose it.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        // The previous key left camera 1 expanded; without this reset the check below would pass
        // even if the key did nothing.
        model.setExpanded(QString());
        model.selectDestination("settings");
        item(shell.window, porch)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(shell.window, key);
        EXPECT_EQ(model.expanded(), camera(1).id);
        item(shell.window, "destination_events")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(shell.window, key);
        EXPECT_EQ(model.destinationName(), "events");
    }
}

// At the smallest window every text reads whole on every destination, in glyphs its
// font has.
TEST(MainWindowViewTest, AtTheMinimumSizeEveryTextReadsWhole) {
    OpenShell shell({camera(1, "Porch"), camera(2, "Yard")});
    shell.window->resize(shell.window->minimumSize());
    // Pins the minimum itself, so changing it calls for a look at this test, whose result depends
    // on that size.
    ASSERT_EQ(shell.window->size(), QSize(780, 500));
    MainWindowModel& model = *shell.app->mainModel();
    // "spotlight" isn't a destination but the live page with that layout. The layout stays set for
    // the rows after it.
    for (const char* destination : {"live", "spotlight", "events", "zones", "add", "settings"}) {
        SCOPED_TRACE(destination);
        // A string_view compares the characters; comparing the two pointers directly would compare
        // addresses.
        if (std::string_view(destination) == "spotlight") {
            // The live toolbar at its fullest: the follow-activity switch joins it.
            model.selectDestination("live");
            model.setLayout(CameraLayout::spotlight);
        } else {
            model.selectDestination(destination);
        }
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // Once the tiles have moved into place (their moves animate).
        QStringList cut;
        // Each try stores its result in cut, so after two seconds without success the message
        // below names the texts that are still cut. That is also why the return value isn't used.
        processEventsUntil([&] { return (cut = test::cutTexts(shell.window)).isEmpty(); },
                           std::chrono::seconds(2));
        EXPECT_TRUE(cut.isEmpty()) << cut.join(" / ").toStdString();
        // Checked apart from the width: a text can fit completely and still show empty boxes for
        // characters its font lacks.
        const QStringList boxes = test::missingGlyphs(shell.window->contentItem());
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
    }
}

}  // namespace
}  // namespace zt::app
