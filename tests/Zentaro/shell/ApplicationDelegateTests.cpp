/*
 * Takes the application delegate through start, quit and drain, and checks that a quit closes the
 * companion, then the engine, and then emits terminate, or gives up waiting at the drain bound.
 * Shell wires the delegate to doubles that share one manual clock, so a shutdown of an hour costs
 * no real time. Most tests call start() first, which opens the engine's notice and issue streams,
 * then act and pump the event loop until the expected step shows. The later tests cover the main
 * window, the screen list and the camera notices.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QWindow>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/doubles/RecordingNotifier.hpp"
#include "Zentaro/shell/ApplicationDelegate.hpp"
#include "Zentaro/shell/RecordingIssuePanel.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using test::FakeEngineClient;
using test::processEventsUntil;
using Reply = ApplicationDelegate::QuitReply;
using State = ApplicationDelegate::State;

// Records the order of the drain's steps; its shutdown may take time on the clock.
class OrderedCompanion final : public PhoneCompanionPort {
  public:
    // Points at Shell's list and has to be set before shutdown runs, which writes through it.
    std::vector<std::string>* steps = nullptr;
    std::shared_ptr<ManualClock> clock;
    // Empty means that the shutdown finishes without waiting on the clock.
    std::optional<std::chrono::seconds> takes;
    int attached = 0;
    void attach(std::shared_ptr<PhoneSyncSource>) override { ++attached; }
    asio::awaitable<void> shutdown() override {
        if (takes) co_await clock->sleepFor(*takes);
        // Noted after the sleep, so an entry means that the companion has finished, not that it
        // has begun.
        steps->push_back("companion");
    }
};

// The surroundings of one delegate. The destructor resets the delegate first, so the doubles, the
// desktop and the list of steps outlive it.
struct Shell {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unscripted::inert);
    std::shared_ptr<OrderedCompanion> companion = std::make_shared<OrderedCompanion>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::vector<std::string> steps;
    DesktopWindowsHolder desktop;
    std::unique_ptr<ApplicationDelegate> delegate;
    int terminations = 0;

    Shell() {
        // Engine, companion and delegate get the same clock, so the shutdown delays and the drain
        // bound run on one time line.
        engine->clock = clock;
        companion->steps = &steps;
        companion->clock = clock;
        delegate = std::make_unique<ApplicationDelegate>(
            ApplicationDelegate::Services{context.mainQueue(), clock, companion, notifier, {}, nullptr});
        // The signal is just counted and the process goes on. The connection has no receiver
        // object and lasts as long as the delegate, which ends while this Shell is still whole.
        QObject::connect(delegate.get(), &ApplicationDelegate::terminate, [this] { ++terminations; });
    }
    ~Shell() {
        // Let cancelled coroutines unwind while their executor still runs.
        delegate.reset();
        engine->notices.finish();
        engine->issues.finish();
        // Two hours outlast the longest shutdown a test sets, one hour, so a sleeper left over
        // from a hung step wakes and can finish.
        clock->advance(std::chrono::hours(2));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Returns once both streams have been opened, so that a notice yielded afterwards has a
    // reader.
    void start() {
        delegate->start(engine, desktop);
        ASSERT_TRUE(
            processEventsUntil([&] { return engine->noticeStreams == 1 && engine->issueStreams == 1; }));
    }
    // True as soon as the engine's shutdown has been called; it may still be running.
    bool engineShutDown() const { return engine->shutdownCalls > 0; }
};

TEST(ApplicationDelegateTest, QuitAnswersFollowTheState) {
    struct Case {
        const char* name;
        bool started;
        int earlierRequests;
        Reply reply;
        State after;
    };
    const Case cases[] = {
        {"before the start: at once, nothing drained", false, 0, Reply::terminateNow, State::notStarted},
        {"running: the drain begins", true, 0, Reply::later, State::draining},
        {"during the drain: refused", true, 1, Reply::refused, State::draining},
        {"during the drain, again: refused", true, 2, Reply::refused, State::draining},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        shell.engine->shutdownTakes = std::chrono::seconds(5);  // keeps the drain running
        if (c.started) shell.start();
        // The first of these requests begins the drain, so the one measured below arrives while it
        // is running.
        for (int i = 0; i < c.earlierRequests; ++i) shell.delegate->requestQuit("test");
        EXPECT_EQ(shell.delegate->requestQuit("test"), c.reply);
        EXPECT_EQ(shell.delegate->state(), c.after);
        // The clock is not advanced here, so a drain cannot end and the answer given at once is
        // the one that terminates.
        EXPECT_EQ(shell.terminations, c.reply == Reply::terminateNow ? 1 : 0);
        if (c.started) {
            ASSERT_TRUE(processEventsUntil([&] { return shell.engineShutDown(); }));
        }
        // Repeated requests must not start a second drain. The case that never started has no
        // shutdown at all, hence at most one.
        EXPECT_LE(shell.engine->shutdownCalls, 1);
        EXPECT_EQ(shell.companion->attached, c.started ? 1 : 0);
    }
}

TEST(ApplicationDelegateTest, DrainShutsTheCompanionThenTheEngineThenTerminates) {
    Shell shell;
    shell.start();
    // Opens a camera wall and a picture so that the quit has windows to close.
    shell.desktop.setCameras({test::camera(1), test::camera(2)});
    shell.desktop.openWall(*shell.engine, {{"A", "A", {}}});
    shell.desktop.showPicture(*shell.engine, test::camera(1), {});
    shell.engine->shutdownTakes = std::chrono::seconds(3);

    EXPECT_EQ(shell.delegate->requestQuit("SIGTERM"), Reply::later);
    // Both are gone when requestQuit returns, before the event loop has run again.
    EXPECT_TRUE(shell.desktop.wallScreens().empty());
    EXPECT_FALSE(shell.desktop.hasPicture());
    ASSERT_TRUE(processEventsUntil([&] { return shell.engineShutDown(); }));
    // The companion notes its step when it is done, so finding it here shows that the engine's
    // shutdown was not called before that.
    EXPECT_EQ(shell.steps, std::vector<std::string>{"companion"});
    EXPECT_EQ(shell.terminations, 0);

    shell.clock->advance(std::chrono::seconds(3));
    ASSERT_TRUE(processEventsUntil([&] { return shell.terminations == 1; }));
    EXPECT_EQ(shell.delegate->state(), State::readyToQuit);
    EXPECT_TRUE(shell.delegate->unfinishedStep().isEmpty());
    // The bound no longer matters once the drain has ended.
    shell.clock->advance(ApplicationDelegate::drainBound);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.terminations, 1);
    EXPECT_EQ(shell.delegate->requestQuit("menu"), Reply::terminateNow);
}

TEST(ApplicationDelegateTest, DrainEndsAtTheBoundNamingTheStepThatHung) {
    struct Case {
        const char* name;
        std::optional<std::chrono::seconds> companionTakes, engineTakes;
        const char* unfinished;
    };
    // One hour is far beyond the bound and so counts as never. In the last case the companion ends
    // after 6 seconds and the engine would end after 12; the bound falls in between, so the engine
    // is the step to be named.
    const Case cases[] = {
        {"companion never returns", std::chrono::hours(1), std::nullopt, "phone companion shutdown"},
        {"engine never returns", std::nullopt, std::chrono::hours(1), "engine shutdown"},
        {"both slow: the engine is still running at the bound", std::chrono::seconds(6),
         std::chrono::seconds(6), "engine shutdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        shell.companion->takes = c.companionTakes;
        shell.engine->shutdownTakes = c.engineTakes;
        shell.start();
        ASSERT_EQ(shell.delegate->requestQuit("logind"), Reply::later);
        // drain sleeper(s) plus the bound
        ASSERT_TRUE(processEventsUntil([&] { return shell.clock->sleeperCount() == 2; }));
        // Stops one second short, to show that the drain is not cut off early.
        shell.clock->advance(ApplicationDelegate::drainBound - std::chrono::seconds(1));
        // In the last case the companion's sleep ends here and the engine's begins, so the count
        // climbs back to two once the engine's step is under way. An early terminate ends the wait
        // as well, and the next check reports it.
        ASSERT_TRUE(
            processEventsUntil([&] { return shell.clock->sleeperCount() >= 2 || shell.terminations > 0; }));
        EXPECT_EQ(shell.terminations, 0);
        shell.clock->advance(std::chrono::seconds(1));
        ASSERT_TRUE(processEventsUntil([&] { return shell.terminations == 1; }));
        EXPECT_EQ(shell.delegate->unfinishedStep().toStdString(), c.unfinished);
        EXPECT_EQ(shell.delegate->state(), State::readyToQuit);
    }
}

TEST(ApplicationDelegateTest, StartRunsOnceAndFollowsTheMainWindow) {
    Shell shell;
    QWindow before;
    // A window seen before the start is remembered and handed to the desktop once start() supplies
    // it.
    shell.delegate->observeMainWindow(&before);
    EXPECT_EQ(shell.desktop.mainWindow(), nullptr);  // the model is not known yet
    shell.start();
    EXPECT_EQ(shell.desktop.mainWindow(), &before);

    // A second start must neither open further streams nor attach the companion again.
    shell.delegate->start(shell.engine, shell.desktop);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.engine->noticeStreams, 1);
    EXPECT_EQ(shell.companion->attached, 1);

    QWindow second;
    shell.delegate->observeMainWindow(&second);
    EXPECT_EQ(shell.desktop.mainWindow(), &second);
}

TEST(ApplicationDelegateTest, HidingTheMainWindowLeavesOnlyTheMenuBarUntilItShowsAgain) {
    Shell shell;
    shell.start();
    QWindow main;
    shell.delegate->observeMainWindow(&main);
    main.show();
    ASSERT_TRUE(processEventsUntil([&] { return main.isVisible(); }));
    EXPECT_TRUE(shell.desktop.isRegular());
    main.hide();
    // Looked at in a later turn, once the window has gone.
    EXPECT_TRUE(shell.desktop.isRegular());
    ASSERT_TRUE(processEventsUntil([&] { return !shell.desktop.isRegular(); }));
    // Showing takes effect at once, with no turn of the event loop in between, unlike hiding.
    main.show();
    EXPECT_TRUE(shell.desktop.isRegular());
}

TEST(ApplicationDelegateTest, ScreenChangesAreFollowedOnlyAfterTheStart) {
    Shell shell;
    const std::vector<DesktopScreen> attached{{"A", "Left", {0, 0, 1920, 1080}},
                                              {"B", "Right", {1920, 0, 1280, 1024}}};
    shell.desktop.setSystemScreens(attached);
    // Emitted by hand, since no real screen is plugged in. The screens expected come from
    // setSystemScreens, not from the signal's argument.
    Q_EMIT qGuiApp->screenAdded(QGuiApplication::primaryScreen());
    EXPECT_TRUE(shell.desktop.screens().empty());
    shell.start();
    Q_EMIT qGuiApp->screenAdded(QGuiApplication::primaryScreen());
    EXPECT_EQ(shell.desktop.screens(), attached);
    shell.desktop.setSystemScreens({attached[0]});
    Q_EMIT qGuiApp->screenRemoved(QGuiApplication::primaryScreen());
    EXPECT_EQ(shell.desktop.screens().size(), 1u);
}

TEST(ApplicationDelegateTest, NoticesReachNotificationsUntilTheQuit) {
    Shell shell;
    shell.start();
    CameraEventNotice notice{test::camera(1).id, "Porch", SceneKind::person, UUID::random(), std::nullopt};
    shell.engine->notices.yield(notice);
    ASSERT_TRUE(processEventsUntil([&] { return shell.notifier->posted.size() == 1; }));
    // A new id makes it another event, while the same camera and kind put it into the window that
    // the first one opened.
    notice.id = UUID::random();
    shell.engine->notices.yield(notice);  // collected in the open window
    ASSERT_TRUE(processEventsUntil([&] { return shell.delegate->notifications().openWindows() == 1; }));
    shell.delegate->requestQuit("menu");
    EXPECT_EQ(shell.delegate->notifications().openWindows(), 0u);
    // Moves past the point where the window would have delivered its batch, so a timer that
    // survived the quit would show here.
    shell.clock->advance(CameraNotifications::window);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.notifier->posted.size(), 1u);  // the collected one is never shown
}

}  // namespace
}  // namespace zt::app
