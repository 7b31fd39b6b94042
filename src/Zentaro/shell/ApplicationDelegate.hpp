// Starts the system the first time the main window's content is shown, carries
// event notices and recording issues to the desktop, and runs the orderly quit:
// every quit request (signals, "Quit Zentaro", the session manager, logind) enters
// one drain (companion, then engine), bounded so the process always ends.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "Zentaro/desktop/DesktopWindowsPort.hpp"
#include "Zentaro/shell/CameraNotifications.hpp"
#include "Zentaro/shell/PhoneCompanionPort.hpp"

class QQmlEngine;

namespace zt {
class EngineClient;
}

namespace zt::app {

class RecordingIssuePanels;

class ApplicationDelegate : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::seconds drainBound{10};

    enum class State { notStarted, running, draining, readyToQuit };
    enum class QuitReply {
        terminateNow,  // nothing to drain (or the drain has ended): exit now
        later,         // the drain has begun; the process exits when it ends
        refused,       // a drain is already running; this request starts nothing
    };

    struct Services {
        MainQueue main;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<PhoneCompanionPort> companion;
        std::shared_ptr<Notifier> notifier;
        CameraNotifications::Thumbnail thumbnail;
        QQmlEngine* panelEngine = nullptr;  // none: recording issues are only logged
    };

    explicit ApplicationDelegate(Services services, QObject* parent = nullptr);
    ~ApplicationDelegate() override;

    // Only the first call does anything.
    void start(std::shared_ptr<EngineClient> engine, DesktopWindowsPort& desktop);
    void observeMainWindow(QWindow* window);

    // source names the request in the log ("SIGTERM", "menu", "session", "logind").
    QuitReply requestQuit(const QString& source);

    State state() const;
    CameraNotifications& notifications() { return *notifications_; }
    RecordingIssuePanels* issuePanels() const { return panels_.get(); }
    // The drain step still running when the bound passed; empty otherwise.
    const QString& unfinishedStep() const { return unfinished_; }

  Q_SIGNALS:
    // Once: the process should exit now (status 0).
    void terminate();

  private:
    void finishQuit();
    static asio::awaitable<void> drain(std::weak_ptr<ApplicationDelegate*> weak,
                                       std::shared_ptr<EngineClient> engine,
                                       std::shared_ptr<PhoneCompanionPort> companion);

    Services services_;
    std::shared_ptr<EngineClient> engine_;
    Task noticeTask_;
    std::unique_ptr<CameraNotifications> notifications_;
    QPointer<DesktopWindowsPort> desktop_;
    QPointer<QWindow> observedMain_;
    Task eventTask_;
    std::unique_ptr<RecordingIssuePanels> panels_;
    bool draining_ = false;
    bool readyToQuit_ = false;
    bool terminated_ = false;
    Task drainTask_;
    Task boundTask_;
    QString step_;
    QString unfinished_;
    std::shared_ptr<ApplicationDelegate*> self_;
};

}  // namespace zt::app
