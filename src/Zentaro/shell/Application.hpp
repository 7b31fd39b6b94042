// The application object: owns the delegate, the engine client and the desktop
// windows model for the whole process, and makes or raises its scenes: the main
// window ("main") and the settings window ("settings").
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <functional>
#include <memory>

#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "Zentaro/desktop/DesktopWindowsPort.hpp"
#include "Zentaro/shell/ApplicationDelegate.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "Zentaro/shell/Notifier.hpp"
#include "Zentaro/shell/PhoneCompanionPort.hpp"
#include "Zentaro/shell/WindowPreferences.hpp"

class QJSEngine;
class QQmlApplicationEngine;
class QQmlEngine;

namespace zt {
class EngineClient;
}

namespace zt::ui {
class EngineHandle;
}

namespace zt::app {

// QML reads the one of its engine as the singleton `App`.
class ZentaroApp : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)

  public:
    static constexpr QSize mainSize{1280, 840};
    static constexpr QSize mainMinimumSize{780, 500};
    static constexpr QSize settingsSize{640, 655};

    struct Options {
        std::function<std::shared_ptr<EngineClient>(MainQueue)> makeEngine;  // none: the local engine
        std::function<std::unique_ptr<DesktopWindowsPort>()> makeDesktop;    // none: the plain holder
        std::shared_ptr<PhoneCompanionPort> companion;
        std::shared_ptr<Notifier> notifier;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<UserDefaults> defaults;  // none: the standard store
        // false: never say "still running" (a tray shows that the app lives on).
        std::optional<bool> trayAvailable;
    };

    ZentaroApp(MainQueue main, Options options, QObject* parent = nullptr);
    ~ZentaroApp() override;
    // The app that owns `qml`; none in an engine of a view loaded without it.
    static ZentaroApp* create(QQmlEngine* qml, QJSEngine*);

    // Made on first use, then kept for the process.
    const std::shared_ptr<EngineClient>& engine();
    DesktopWindowsPort& desktop();
    // The engine as the views take it (`Engine.handle` in QML).
    ui::EngineHandle& engineHandle();
    ApplicationDelegate& delegate() { return *delegate_; }
    WindowPreferences& preferences() { return preferences_; }
    QQmlApplicationEngine& qml() { return *qml_; }

    // Makes the scene's window or brings the open one forward.
    Q_INVOKABLE void openWindow(const QString& id);
    QQuickWindow* mainWindow() const { return main_.data(); }
    MainWindowModel* mainModel() const { return mainModel_.data(); }
    QQuickWindow* settingsWindow() const { return settings_.data(); }

    // The setup destinations' models, made each time the destination shows and
    // owned by `owner` (the view), so they go away with it.
    Q_INVOKABLE QObject* makeAddCameraModel(QObject* owner);
    Q_INVOKABLE QObject* makeCameraZonesModel(QObject* owner);

    // "Quit Zentaro".
    Q_INVOKABLE void quit();
    // The settings' appearance control.
    Q_INVOKABLE void setAppearance(const QString& raw);
    void applyAppearance();
    bool trayAvailable() const { return trayAvailable_; }

  Q_SIGNALS:
    void mainWindowShown();

  private:
    void makeMainWindow();
    void mainWindowAppeared();
    void mainWindowClosed();

    MainQueue main_queue_;
    Options options_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<UserDefaults> defaults_;
    WindowPreferences preferences_;
    std::unique_ptr<QQmlApplicationEngine> qml_;
    std::unique_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<EngineClient> engine_;
    std::unique_ptr<ui::EngineHandle> engineHandle_;
    std::unique_ptr<DesktopWindowsPort> desktop_;
    QPointer<QQuickWindow> main_;
    QPointer<MainWindowModel> mainModel_;
    QPointer<QQuickWindow> settings_;
    bool trayAvailable_ = false;
    bool toldStillRunning_ = false;
};

// The process: one instance, the scenes, the quit sources; returns the exit status.
int run(int argc, char** argv);

}  // namespace zt::app
