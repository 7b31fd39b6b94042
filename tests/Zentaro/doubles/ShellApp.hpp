// The application object over an engine double, a manual clock, a defaults file
// of the test's own and a notifier that records.
#pragma once

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <memory>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/doubles/RecordingNotifier.hpp"
#include "Zentaro/shell/Application.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::test {

// The engine, clock, notifier and defaults are shared with the application, so a test can act on
// them from outside and see the effect. app is declared last and filled in the constructor, since
// its options need the members above it.
struct ShellApp {
    QTemporaryDir folder;
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unscripted::inert);
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<UserDefaults> defaults =
        UserDefaults::openUnshared(folder.path().toStdString() + "/defaults.json");
    std::unique_ptr<app::ZentaroApp> app;

    explicit ShellApp(std::vector<app::DesktopScreen> screens = {{"A", "Screen A", {0, 0, 1920, 1080}}}) {
        engine->clock = clock;
        app::ZentaroApp::Options options;
        options.makeEngine = [e = engine](MainQueue) { return e; };
        // Copies the screens, so the factory does not depend on the constructor's parameter still
        // being there when it runs.
        options.makeDesktop = [screens] { return std::make_unique<app::DesktopWindowsHolder>(screens); };
        options.notifier = notifier;
        options.clock = clock;
        options.defaults = defaults;
        options.trayAvailable = false;
        app = std::make_unique<app::ZentaroApp>(context.mainQueue(), std::move(options));
        failOnQmlWarnings(app->qml());
    }
    // The order matters: the application goes first, then the finished streams and a two-hour jump
    // of the clock release what still waits on them, and the event rounds let that work run while
    // context and engine still exist.
    ~ShellApp() {
        app.reset();
        engine->notices.finish();
        engine->issues.finish();
        clock->advance(std::chrono::hours(2));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // The cast holds because makeDesktop above creates exactly this type.
    app::DesktopWindowsHolder& desktop() { return static_cast<app::DesktopWindowsHolder&>(app->desktop()); }
};

}  // namespace zt::test
