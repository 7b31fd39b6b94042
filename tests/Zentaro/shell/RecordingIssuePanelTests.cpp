/*
 * Runs a real ApplicationDelegate against a fake engine and checks how the recording issues the
 * engine streams turn into a panel window. Tests push an optional issue into the engine's stream,
 * pump the event loop, and look at the panel the delegate currently holds. An issue shows a panel
 * with its sentence, and an empty value takes the panel away. The fixture waits for the delegate's
 * subscription before a test starts and winds the streams down afterwards.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTest>

#include "ZTUI/QmlModules.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/doubles/RecordingNotifier.hpp"
#include "Zentaro/shell/ApplicationDelegate.hpp"
#include "Zentaro/shell/RecordingIssuePanel.hpp"
#include "Zentaro/shell/WindowPreferences.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using test::processEventsUntil;
using Issue = std::optional<RecordingIssue>;

struct Delegate {
    ui::QtExecutionContext context;
    WindowPreferences preferences;
    QQmlApplicationEngine qml;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::FakeEngineClient> engine =
        std::make_shared<test::FakeEngineClient>(test::FakeEngineClient::Unscripted::inert);
    DesktopWindowsHolder desktop;
    std::unique_ptr<ApplicationDelegate> delegate;

    Delegate() {
        test::failOnQmlWarnings(qml);
        ui::provideSingleton(qml, preferences);
        delegate = std::make_unique<ApplicationDelegate>(ApplicationDelegate::Services{
            context.mainQueue(), clock, nullptr, std::make_shared<test::RecordingNotifier>(), {}, &qml});
        delegate->start(engine, desktop);
        EXPECT_TRUE(processEventsUntil([&] { return engine->issueStreams == 1; }));
    }
    // The order matters: the delegate goes first, then the streams end, then a few event turns let
    // waiting tasks finish. Members are destroyed after this body, so the context and the QML
    // engine still exist during those turns.
    ~Delegate() {
        delegate.reset();
        engine->issues.finish();
        engine->notices.finish();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QQuickWindow* panel() const { return delegate->issuePanels()->panel(); }
    // Empty when there is no panel or no item named issueMessage, so a wait on the text can poll
    // it at any time.
    QString message() const {
        auto* label = panel() ? panel()->findChild<QQuickItem*>("issueMessage") : nullptr;
        return label ? label->property("text").toString() : QString();
    }
    // Feeds one value and waits until the panel reflects it.
    void feed(Issue issue) {
        // An issue counts as shown when the panel is visible with the matching sentence; an empty
        // value when panel() is null. A panel that is merely hidden does not satisfy the latter.
        engine->issues.yield(issue);
        ASSERT_TRUE(processEventsUntil([&] {
            return issue ? (panel() && panel()->isVisible() && message() == recordingIssueMessage(*issue))
                         : panel() == nullptr;
        }));
    }
};

TEST(RecordingIssuePanelTest, EachIssueHasItsOwnSentence) {
    const std::pair<RecordingIssue, const char*> cases[] = {
        {RecordingIssue::storageUnavailable,
         "The recording drive is unavailable. Recording will resume when it returns."},
        {RecordingIssue::indexUnavailable, "Zentaro could not update the recording index."},
        {RecordingIssue::writeFailed,
         "Zentaro could not finish writing a recording. Check the drive and available space."},
        {RecordingIssue::lowSpace,
         "The recording drive has less than 5% free space. Zentaro is removing older clips to free space."},
        {RecordingIssue::folderNotPrivate, "The recording folder can be changed by other users."},
    };
    for (const auto& [issue, text] : cases) EXPECT_EQ(recordingIssueMessage(issue), text);
}

TEST(RecordingIssuePanelTest, EveryChangeReplacesThePanelAndAClearedIssueClosesIt) {
    Delegate d;
    d.feed(RecordingIssue::lowSpace);  // the current issue at start shows at once
    // A QPointer turns null when its window is deleted, so the old panel can still be asked about
    // after it has been replaced.
    QPointer<QQuickWindow> first = d.panel();
    EXPECT_EQ(first->title(), "Recording");
    EXPECT_EQ(first->size(), QSize(RecordingIssuePanels::width, RecordingIssuePanels::height));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres are whole pixels, and odd or even sizes round differently, so a distance of up to 2
    // is accepted.
    EXPECT_LE((first->geometry().center() - area.center()).manhattanLength(), 2);

    d.feed(RecordingIssue::writeFailed);
    EXPECT_NE(d.panel(), first.data());
    ASSERT_TRUE(processEventsUntil([&] { return first.isNull() || !first->isVisible(); }));

    d.feed(std::nullopt);
    EXPECT_EQ(d.panel(), nullptr);
}

TEST(RecordingIssuePanelTest, OkDismissesUntilTheIssueChanges) {
    Delegate d;
    d.feed(RecordingIssue::storageUnavailable);
    QQuickWindow* panel = d.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    panel->requestActivate();
    QTest::keyClick(panel, Qt::Key_Return);  // the default button
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isVisible(); }));
    // OK hides the window but panel() still returns it, unlike a cleared issue, which leaves null.
    EXPECT_EQ(d.panel(), panel);  // kept, closed

    // The stream publishes only changes: the same issue never reopens it. A clear and a
    // return does.
    d.feed(std::nullopt);
    d.feed(RecordingIssue::storageUnavailable);
    EXPECT_TRUE(d.panel()->isVisible());
}

TEST(RecordingIssuePanelTest, ABurstShowsOnlyTheLastIssue) {
    Delegate d;
    // Newest-one stream: the values land before the task looks.
    for (Issue issue : {Issue(RecordingIssue::lowSpace), Issue(std::nullopt),
                        Issue(RecordingIssue::indexUnavailable), Issue(RecordingIssue::writeFailed)}) {
        // No events run between these calls, so the delegate's task cannot see the values in
        // between.
        d.engine->issues.yield(issue);
    }
    ASSERT_TRUE(processEventsUntil([&] { return d.panel() != nullptr; }));
    // The extra turns give any further change time to show before the text is checked.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(d.message(), recordingIssueMessage(RecordingIssue::writeFailed));
}

TEST(RecordingIssuePanelTest, TheQuitClosesThePanelAndLaterIssuesShowNothing) {
    Delegate d;
    d.feed(RecordingIssue::lowSpace);
    QQuickWindow* panel = d.panel();
    // The engine's shutdown waits on the manual clock, so the quit stays in progress until the
    // clock is advanced at the end. The issue sent below therefore arrives in the middle of a
    // quit.
    d.engine->shutdownTakes = std::chrono::seconds(1);
    d.engine->clock = d.clock;
    d.delegate->requestQuit("test");
    EXPECT_FALSE(panel->isVisible());
    d.engine->issues.yield(RecordingIssue::writeFailed);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The same hidden window shows that the late issue neither replaced the panel nor opened it
    // again.
    EXPECT_EQ(d.panel(), panel);
    EXPECT_FALSE(panel->isVisible());
    // Lets the shutdown's second pass before the fixture is torn down.
    d.clock->advance(std::chrono::seconds(1));
}

}  // namespace
}  // namespace zt::app
