/*
 * Carries engine notices and recording issues to the desktop while the app runs, and takes
 * everything down in a fixed order on quit. After start, two coroutine loops on the main queue
 * pull values from the engine and pass them to the notifications, the panels or the log. The first
 * quit request stops both loops, closes the desktop surfaces and starts two racing tasks, the
 * drain and a time limit. Whichever ends first cancels the other and calls finishQuit. Coroutines
 * reach the object through a weak reference to self_, so they can tell when it has gone.
 */
#include "Zentaro/shell/ApplicationDelegate.hpp"

#include <QGuiApplication>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "Zentaro/shell/RecordingIssuePanel.hpp"

namespace zt::app {
namespace {

const ZTLog::Logger& log() {
    static const auto logger = ZTLog::logger("app");
    return logger;
}

}  // namespace

// notifications_ is built from services_ rather than from the moved-from parameter. That relies on
// services_ being declared before it in the class.
ApplicationDelegate::ApplicationDelegate(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      notifications_(std::make_unique<CameraNotifications>(services_.main, services_.clock,
                                                           services_.notifier, services_.thumbnail)),
      self_(std::make_shared<ApplicationDelegate*>(this)) {
    // start and drain call the companion without a null check, so an absent one is replaced here.
    if (!services_.companion) services_.companion = std::make_shared<NoPhoneCompanion>();
    if (services_.panelEngine) panels_ = std::make_unique<RecordingIssuePanels>(*services_.panelEngine);
}

// The shared pointer is cleared before the cancels, so a coroutine that still resumes reads null
// and leaves the object alone.
ApplicationDelegate::~ApplicationDelegate() {
    *self_ = nullptr;
    noticeTask_.cancel();
    eventTask_.cancel();
    drainTask_.cancel();
    boundTask_.cancel();
}

// draining_ is never set back to false, so readyToQuit_ has to be tested first; otherwise a
// finished quit would still report draining.
ApplicationDelegate::State ApplicationDelegate::state() const {
    if (readyToQuit_) return State::readyToQuit;
    if (draining_) return State::draining;
    return engine_ ? State::running : State::notStarted;
}

void ApplicationDelegate::start(std::shared_ptr<EngineClient> engine, DesktopWindowsPort& desktop) {
    // engine_ doubles as the started flag. A null engine is ignored and leaves a later call free
    // to start.
    if (engine_ || !engine) return;
    engine_ = engine;
    services_.companion->attach(engine);
    desktop_ = &desktop;
    // A window observed before the start had no desktop to be registered with, so it is handed
    // over now.
    if (observedMain_) desktop.setMainWindow(observedMain_);
    // Screens come and go; before the start nobody looks.
    auto screensChanged = [this] {
        if (desktop_) desktop_->screensChanged();
    };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, screensChanged);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, screensChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, screensChanged);

    std::weak_ptr<ApplicationDelegate*> weak = self_;
    eventTask_ = Task::spawn(services_.main, [weak, engine]() -> asio::awaitable<void> {
        auto notices = engine->eventNotices();
        for (;;) {
            auto notice = co_await notices.next();
            // An empty result from next() means the sequence has ended, and the loop with it.
            if (!notice) co_return;
            auto self = weak.lock();
            // A notice already on its way when the quit began is dropped too.
            if (self && *self && !(*self)->draining_) (*self)->notifications_->post(*notice);
        }
    });
    noticeTask_ = Task::spawn(services_.main, [weak, engine]() -> asio::awaitable<void> {
        auto issues = engine->recordingIssues();
        for (;;) {
            auto value = co_await issues.next();
            if (!value) co_return;
            auto self = weak.lock();
            if (!self || !*self || (*self)->draining_) continue;
            ApplicationDelegate& delegate = **self;
            if (delegate.panels_) {
                // The panels are given the inner optional even when it is empty, while the log
                // gets a line only for an actual issue.
                delegate.panels_->show(*value);
            } else if (*value) {
                log().warning("Recording issue: {}", rawValue(**value));
            }
        }
    });
}

void ApplicationDelegate::observeMainWindow(QWindow* window) {
    // Observing the same window twice would connect its signals twice, hence the early return.
    if (!window || observedMain_ == window) return;
    observedMain_ = window;
    if (desktop_) desktop_->setMainWindow(window);
    // Becoming the active window brings the regular policy back.
    connect(window, &QWindow::activeChanged, this, [this, w = QPointer<QWindow>(window)] {
        if (w && w->isVisible() && w->isActive() && desktop_ && !desktop_->isRegular())
            desktop_->makeRegular();
    });
    // The policy is looked at again once the window has really gone.
    connect(window, &QWindow::visibleChanged, this, [this, w = QPointer<QWindow>(window)](bool visible) {
        if (visible) {
            if (desktop_) desktop_->makeRegular();
            return;
        }
        // The queued call runs in a later pass of the event loop, and having this as its context
        // drops it if the delegate is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (desktop_) desktop_->updateActivationPolicy();
            },
            Qt::QueuedConnection);
    });
}

ApplicationDelegate::QuitReply ApplicationDelegate::requestQuit(const QString& source) {
    if (!engine_ || readyToQuit_) {
        log().info("Quit ({}): now", source.toStdString());
        finishQuit();
        return QuitReply::terminateNow;
    }
    if (draining_) {
        log().info("Quit ({}): refused, the drain is running", source.toStdString());
        return QuitReply::refused;
    }
    log().notice("Quit ({}): draining", source.toStdString());
    // Set before the teardown: from here on the loops discard values, further requests are
    // refused, and finishQuit can turn the drain into readyToQuit_.
    draining_ = true;
    noticeTask_.cancel();
    eventTask_.cancel();
    notifications_->cancelAll();
    if (desktop_) {
        desktop_->closeWalls();
        if (desktop_->hasPicture()) desktop_->closePicture();
        desktop_->updateActivationPolicy();
    }
    if (panels_) panels_->closePanel();

    std::weak_ptr<ApplicationDelegate*> weak = self_;
    drainTask_ = Task::spawn(services_.main, drain(weak, engine_, services_.companion));
    auto clock = services_.clock;
    // One limit covers both drain steps together. If the companion takes 4 s and the engine then
    // hangs, at 10 s step_ reads "engine shutdown", which is kept in unfinished_ before the drain
    // is cancelled.
    boundTask_ = Task::spawn(services_.main, [weak, clock]() -> asio::awaitable<void> {
        co_await clock->sleepFor(drainBound);
        auto self = weak.lock();
        if (!self || !*self || (*self)->readyToQuit_) co_return;
        ApplicationDelegate& delegate = **self;
        delegate.unfinished_ = delegate.step_;
        log().error("Quit drain passed {} s while waiting for {}; exiting", drainBound.count(),
                    delegate.step_.toStdString());
        delegate.drainTask_.cancel();
        delegate.finishQuit();
    });
    return QuitReply::later;
}

// Holds the engine and companion strongly until it ends.
asio::awaitable<void> ApplicationDelegate::drain(std::weak_ptr<ApplicationDelegate*> weak,
                                                 std::shared_ptr<EngineClient> engine,
                                                 std::shared_ptr<PhoneCompanionPort> companion) {
    // The weak pointer is locked anew for each step because the delegate may be destroyed while a
    // shutdown is awaited.
    auto setStep = [&weak](const char* step) {
        if (auto self = weak.lock(); self && *self) (*self)->step_ = step;
    };
    setStep("phone companion shutdown");
    // The companion was attached to the engine in start, so it is shut down first, while the
    // engine is still up.
    co_await companion->shutdown();
    setStep("engine shutdown");
    co_await engine->shutdown();
    setStep("");
    auto self = weak.lock();
    if (!self || !*self) co_return;
    log().notice("Quit drain finished");
    (*self)->boundTask_.cancel();
    (*self)->finishQuit();
}

// Reached from an immediate quit, from the drain and from the time limit. readyToQuit_ turns true
// only if a drain was begun, and terminated_ keeps the signal to one emission however many
// requests arrive.
void ApplicationDelegate::finishQuit() {
    readyToQuit_ = readyToQuit_ || draining_;
    if (terminated_) return;
    terminated_ = true;
    Q_EMIT terminate();
}

}  // namespace zt::app
