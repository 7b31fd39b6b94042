/*
 * Runs the process: run() claims the single instance, builds ZentaroApp, joins the quit sources,
 * opens the main window and enters the event loop. ZentaroApp makes the engine client, its QML
 * handle and the desktop model on first use and keeps them, while the main window and its model
 * are built again after a close. Showing that window starts the delegate with the engine and
 * desktop; hiding it drops the window but not the process. Quit requests go to the delegate, whose
 * terminate signal then ends the event loop, or the process at once if a step is unfinished.
 */
#include "Zentaro/shell/Application.hpp"

#include <unistd.h>
#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdio>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/QmlModules.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/desktop/CameraMenu.hpp"
#include "Zentaro/desktop/SystemDesktopWindows.hpp"
#include "Zentaro/desktop/TrayMenu.hpp"
#include "Zentaro/setup/AddCameraModel.hpp"
#include "Zentaro/setup/CameraZonesModel.hpp"
#include "Zentaro/setup/ZoneEditorModel.hpp"
#include "Zentaro/shell/DBusNotifier.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "Zentaro/shell/NotificationAuthorizer.hpp"
#include "Zentaro/shell/QuitSources.hpp"
#include "Zentaro/shell/SingleInstance.hpp"
#include "Zentaro/shell/Translations.hpp"

namespace zt::app {
namespace {

const ZTLog::Logger& log() {
    static const auto logger = ZTLog::logger("app");
    return logger;
}

// Connects to the session bus at the first notification, not at start-up.
class SessionNotifier final : public Notifier {
  public:
    void post(const UserNotification& notification) override {
        if (!notifier_) notifier_ = std::make_unique<DBusNotifier>(QDBusConnection::sessionBus());
        notifier_->post(notification);
    }

  private:
    std::unique_ptr<DBusNotifier> notifier_;
};

std::vector<DesktopScreen> systemScreens() {
    std::vector<DesktopScreen> out;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name().isEmpty()) continue;
        // Model "ABC" on output "DP-1" reads "ABC (DP-1)"; without a model the output name stands
        // alone.
        QString title = s->model().isEmpty() ? s->name() : s->model() + " (" + s->name() + ")";
        out.push_back({s->name(), title, s->geometry()});
    }
    return out;
}

}  // namespace

// The clock and defaults are chosen from options_, not from the moved-from parameter; this relies
// on options_ being declared before them.
ZentaroApp::ZentaroApp(MainQueue main, Options options, QObject* parent)
    : QObject(parent),
      main_queue_(std::move(main)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : Clock::system()),
      defaults_(options_.defaults ? options_.defaults : UserDefaults::standard()),
      qml_(std::make_unique<QQmlApplicationEngine>()) {
    // create() looks up the object provided here, so this must come before a component that uses
    // App is loaded.
    ui::provideSingleton(*qml_, *this);
    ui::provideSingleton(*qml_, preferences_);
    trayAvailable_ = options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    // Must be filled before Services copies it. mainWindowClosed() also posts through
    // options_.notifier without a null check.
    if (!options_.notifier) options_.notifier = std::make_shared<SessionNotifier>();
    ApplicationDelegate::Services services{main_queue_,       clock_, options_.companion,
                                           options_.notifier, {},     qml_.get()};
    delegate_ = std::make_unique<ApplicationDelegate>(std::move(services));
    // desktop_ does not exist yet, so only preferences_ takes the appearance here; desktop()
    // passes it on when it makes the model.
    applyAppearance();
}

ZentaroApp::~ZentaroApp() {
    for (QWindow* w : {static_cast<QWindow*>(main_.data()), static_cast<QWindow*>(settings_.data())}) {
        if (!w) continue;
        // Without this, hide() would emit visibleChanged and run mainWindowClosed() during
        // teardown, which queues another deletion of the window and may post a notification.
        w->disconnect(this);
        w->hide();
        delete w;
    }
    // The model is a child of the main window, so it is normally gone already and the QPointer
    // gives null, which delete ignores.
    delete mainModel_.data();
    // engine_ and desktop_ are declared after delegate_ and would by default be destroyed before
    // it. The delegate was given both in start(), so it goes first.
    delegate_.reset();
}

ZentaroApp* ZentaroApp::create(QQmlEngine* qml, QJSEngine*) {
    return ui::providedSingleton<ZentaroApp>(qml);
}

// Returns a reference to the member, so callers that must outlive this object need their own copy
// of the pointer.
const std::shared_ptr<EngineClient>& ZentaroApp::engine() {
    if (!engine_) {
        engine_ = options_.makeEngine ? options_.makeEngine(main_queue_)
                                      : LocalEngineClient::makeDefault(main_queue_);
    }
    return engine_;
}

ui::EngineHandle& ZentaroApp::engineHandle() {
    if (!engineHandle_) {
        engineHandle_ = std::make_unique<ui::EngineHandle>(engine(), main_queue_.executor(), clock_);
        ui::EngineAccess::of(*qml_).setHandle(engineHandle_.get());
    }
    return *engineHandle_;
}

DesktopWindowsPort& ZentaroApp::desktop() {
    if (!desktop_) {
        if (options_.makeDesktop) {
            desktop_ = options_.makeDesktop();
        } else {
            desktop_ = std::make_unique<SystemDesktopWindows>(qml_.get(), main_queue_.executor(), clock_);
        }
        // The desktop object is the connection's context, so the connection ends with it and the
        // captured raw pointer is not used afterwards. A port that is not a DesktopWindowsHolder
        // ignores screen changes.
        connect(qApp, &QGuiApplication::screenAdded, desktop_.get(), [d = desktop_.get()] {
            if (auto* h = dynamic_cast<DesktopWindowsHolder*>(d)) h->setSystemScreens(systemScreens());
        });
        connect(qApp, &QGuiApplication::screenRemoved, desktop_.get(), [d = desktop_.get()] {
            if (auto* h = dynamic_cast<DesktopWindowsHolder*>(d)) h->setSystemScreens(systemScreens());
        });
        // Catches up with the appearance applied before this object existed; later changes arrive
        // through applyAppearance().
        desktop_->setAppearance(preferences_.appearance());
    }
    return *desktop_;
}

// Reads the stored setting on each call instead of taking a value, so the store decides what the
// preferences and the desktop show.
void ZentaroApp::applyAppearance() {
    const auto stored = defaults_->string(appearanceKey);
    const Appearance a = appearanceFromSetting(
        stored ? std::optional<QVariant>(QString::fromStdString(*stored)) : std::optional<QVariant>());
    preferences_.setAppearance(a);
    if (desktop_) desktop_->setAppearance(a);
}

void ZentaroApp::setAppearance(const QString& raw) {
    auto a = appearanceFromRaw(raw.toStdString());
    // An unknown name leaves the stored setting alone: "dark" is written and applied, "blue" does
    // nothing.
    if (!a) return;
    defaults_->setString(appearanceKey, rawValue(*a));
    applyAppearance();
}

void ZentaroApp::openWindow(const QString& id) {
    if (id == "main") {
        if (!main_) makeMainWindow();
        // makeMainWindow() reports failure only by leaving main_ null.
        if (!main_) return;
        main_->show();
        main_->raise();
        main_->requestActivate();
        return;
    }
    if (id == "settings") {
        if (!settings_) {
            QQmlComponent component(qml_.get(), ui::qmlModuleFile(QStringLiteral("Zentaro.Shell"),
                                                                  QStringLiteral("SettingsWindow.qml")));
            if (component.isError()) {
                log().error("Settings window failed to load: {}", component.errorString().toStdString());
                return;
            }
            auto* window = qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
                {{"cameraCount", static_cast<int>(desktop().cameras().size())}}));
            // isError() above catches a file that does not load; this catches a failed creation or
            // a root object that is not a QQuickWindow.
            if (!window) {
                log().error("Settings window failed to load: {}", component.errorString().toStdString());
                return;
            }
            // The QML engine must not delete the window; ~ZentaroApp() does so while settings_
            // still points to it.
            QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
            settings_ = window;
        }
        settings_->show();
        settings_->raise();
        settings_->requestActivate();
    }
}

void ZentaroApp::makeMainWindow() {
    // Sets the handle before Main.qml loads, because the views reach the engine through it.
    engineHandle();
    // The model has no parent until the window exists, so both failure paths below must delete it
    // themselves.
    auto* model =
        new MainWindowModel(main_queue_, clock_, engine(), desktop(), [this] { openWindow("main"); });
    QQmlComponent component(qml_.get(),
                            ui::qmlModuleFile(QStringLiteral("Zentaro.Shell"), QStringLiteral("Main.qml")));
    if (component.isError()) {
        log().error("Main window failed to load: {}", component.errorString().toStdString());
        delete model;
        return;
    }
    auto* window = qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
        {{"shell", QVariant::fromValue(static_cast<QObject*>(model))}}));
    if (!window) {
        log().error("Main window failed to load: {}", component.errorString().toStdString());
        delete model;
        return;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    model->setParent(window);
    // Solid capsules and strips while the desktop asks for high contrast.
    model->setReduceTransparency(preferences_.reduceTransparency());
    // With the model as context, the connection ends when the window takes the model down with it.
    connect(&preferences_, &WindowPreferences::reduceTransparencyChanged, model,
            [this, model] { model->setReduceTransparency(preferences_.reduceTransparency()); });
    // Set before openWindow() shows the window, because the visibility handler below ignores a
    // window that is not main_.
    main_ = window;
    mainModel_ = model;
    delegate_->observeMainWindow(window);
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (window != main_) return;
        if (visible) {
            mainWindowAppeared();
        } else {
            mainWindowClosed();
        }
    });
}

void ZentaroApp::mainWindowAppeared() {
    // Runs each time the main window becomes visible, so start() is called again after a close and
    // reopen, with the same engine and desktop.
    delegate_->start(engine(), desktop());
    applyAppearance();
    if (mainModel_) mainModel_->appeared();
    log().debug("Main window appeared");
    log().event("app.shell.visible");
    Q_EMIT mainWindowShown();
}

// Closing never quits: recording goes on, and the next launch builds the window anew.
void ZentaroApp::mainWindowClosed() {
    // The pointers are cleared first so that openWindow("main") builds a new window at once.
    // Deletion is deferred because this runs inside the window's own visibleChanged signal.
    QQuickWindow* window = main_;
    main_ = nullptr;
    mainModel_ = nullptr;
    if (window) window->deleteLater();
    // Told at most once per process, only without a tray icon, and not while the delegate is
    // already draining for a quit.
    if (!trayAvailable_ && !toldStillRunning_ && delegate_->state() != ApplicationDelegate::State::draining) {
        toldStillRunning_ = true;
        UserNotification n;
        n.requestID = "still-running";
        n.title = "Zentaro";
        n.body = tr("Zentaro is still running. Open it again to show its window.");
        options_.notifier->post(n);
    }
}

QObject* ZentaroApp::makeAddCameraModel(QObject* owner) {
    auto* model = new AddCameraModel(engine(), main_queue_, owner);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

QObject* ZentaroApp::makeCameraZonesModel(QObject* owner) {
    auto client = engine();
    auto* model = new CameraZonesModel(
        [client, main = main_queue_, clock = clock_](const CameraSnapshot& camera) {
            return std::make_unique<ZoneEditorModel>(client, camera.id, main, clock,
                                                     std::make_shared<SessionBusNotificationAuthorizer>());
        },
        owner);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    DesktopWindowsPort& windows = desktop();
    // The connection only brings later changes, so the current list is set by hand first.
    model->setCameras(windows.cameras());
    connect(&windows, &DesktopWindowsPort::camerasChanged, model,
            [model, &windows] { model->setCameras(windows.cameras()); });
    return model;
}

void ZentaroApp::quit() {
    // Only asks: the event loop goes on until the delegate emits terminate.
    delegate_->requestQuit("menu");
}

int run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zentaro");
    QApplication::setOrganizationName("Zentaro");
    QApplication::setDesktopFileName("app.zentaro");
    QApplication::setWindowIcon(QIcon(":/icons/app.zentaro.svg"));
    // Closing the main window must leave the loop running; only the terminate handler below ends
    // it.
    QApplication::setQuitOnLastWindowClosed(false);
    const std::unique_ptr<QTranslator> translator = translatorFor(QLocale());
    // Installed before windows are made so their texts are translated from the start. It is null
    // when no translator is returned for the locale.
    if (translator) QCoreApplication::installTranslator(translator.get());

    // Claimed before ZentaroApp exists, so a second launch leaves with status 0 without making an
    // engine or a window.
    SingleInstance instance;
    switch (instance.claim()) {
        case SingleInstance::Role::secondary:
            return 0;
        case SingleInstance::Role::failed:
            std::fprintf(stderr, "zentaro: %s\n", instance.error().toLocal8Bit().constData());
            return 1;
        case SingleInstance::Role::primary:
            break;
    }

    // Declared before zentaro, so the queue's context is destroyed after the objects that use it.
    ui::QtExecutionContext mainContext;
    ZentaroApp zentaro(mainContext.mainQueue(), {});
    zentaro.preferences().followPortal(QDBusConnection::sessionBus());

    ShutdownInhibitor inhibitor(QDBusConnection::systemBus());
    SignalPipe signals;
    auto& delegate = zentaro.delegate();
    QObject::connect(&signals, &SignalPipe::received, &delegate,
                     [&delegate](int signal) { delegate.requestQuit(SignalPipe::name(signal)); });
    QObject::connect(&inhibitor, &ShutdownInhibitor::prepareForShutdown, &delegate,
                     [&delegate] { delegate.requestQuit("logind"); });
    // The session is ending: drain like any quit; the session is never held back.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.requestQuit("session"); });
    QObject::connect(&delegate, &ApplicationDelegate::terminate, &app, [&inhibitor, &delegate] {
        // Released on both ways out, so a shutdown waiting on the inhibitor can go on.
        inhibitor.release();
        // A step that hung past the bound may hang tearing down too: leave at once.
        if (!delegate.unfinishedStep().isEmpty()) {
            // _exit() runs no destructors and flushes no stdio buffers, so pending output is
            // written here first.
            std::fflush(nullptr);
            ::_exit(1);
        }
        // Makes exec() below return 0, after which the locals are destroyed in reverse order.
        QCoreApplication::exit(0);
    });
    QObject::connect(&instance, &SingleInstance::activateRequested, &zentaro,
                     [&zentaro] { zentaro.openWindow("main"); });
    // Taken only after the terminate handler that releases it is connected.
    inhibitor.acquire();

    zentaro.openWindow("main");
    // A main window that failed to load ends the process with status 1 before the event loop
    // starts.
    if (!zentaro.mainWindow()) return 1;

    // The tray only where a host shows it; without one the shell says it still runs.
    std::unique_ptr<EngineCameraMenuSource> menuSource;
    // The order of these three matters: the tray refers to the menu and the menu to its source, so
    // they are destroyed in the opposite order.
    std::unique_ptr<CameraMenu> cameraMenu;
    std::unique_ptr<TrayMenu> tray;
    // The menu needs windows() and platform() of the concrete class, so with another port there is
    // no tray.
    auto* windows = dynamic_cast<SystemDesktopWindows*>(&zentaro.desktop());
    if (windows && zentaro.trayAvailable()) {
        auto executor = mainContext.get_executor();
        auto& timing = MenuPresentationTiming::shared(executor);
        // Takes a reference, not a share; zentaro is declared earlier and keeps the engine until
        // after the menus are gone.
        menuSource = std::make_unique<EngineCameraMenuSource>(*zentaro.engine());
        cameraMenu = std::make_unique<CameraMenu>(
            windows->windows(), *menuSource, timing, windows->platform(),
            CameraMenu::Actions{[&zentaro] { zentaro.openWindow("main"); }, [&zentaro] { zentaro.quit(); }},
            executor, Clock::system());
        tray = std::make_unique<TrayMenu>(*cameraMenu, timing, &zentaro.qml());
    }

    const int status = QApplication::exec();
    log().notice("Zentaro exits with status {}", status);
    return status;
}

}  // namespace zt::app
