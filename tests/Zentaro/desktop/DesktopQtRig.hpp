// The desktop windows on real Qt windows: the model with the real wall, panel and
// tray windows, the GUI thread as its executor and a manual clock.
#pragma once

#include <memory>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/desktop/CameraMenu.hpp"
#include "Zentaro/desktop/DesktopTestDoubles.hpp"
#include "Zentaro/desktop/PictureInPicture.hpp"
#include "Zentaro/desktop/TrayMenu.hpp"
#include "Zentaro/desktop/WallWindow.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::test {

// The system's screens; the offscreen platform leaves its one screen unnamed, so
// unnamed screens get a name here.
struct KeyedScreens : ScreenSource {
    QtScreenSource real;
    std::vector<ScreenInfo> screens() const override {
        auto list = real.screens();
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Names go by position, so a single unnamed screen becomes "screen0"; screens with a
            // key keep it.
            if (list[i].key.empty()) list[i].key = "screen" + std::to_string(i);
        }
        return list;
    }
};

// Members are declared in order of use: context, clock, QML engine and screens come before the
// model and menus built on them, and so outlive them.
struct DesktopQtRig {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    CheckedQmlEngine engine;
    KeyedScreens screens;
    QtDesktopPlatform platform;
    std::unique_ptr<DesktopWindows> model;
    FakeMenuEngine menuEngine;
    std::shared_ptr<RecordingSignposter> posts = std::make_shared<RecordingSignposter>(clock);
    std::unique_ptr<MenuPresentationTiming> timing;
    std::unique_ptr<CameraMenu> menu;
    std::unique_ptr<TrayMenu> tray;
    int mainOpened = 0;

    DesktopQtRig() {
        model = std::make_unique<DesktopWindows>(
            DesktopWindows::Environment{&screens, &platform, makeWallWindowFactory(&engine),
                                        makePicturePanelFactory(&engine), context.get_executor(), clock});
        // The signal comes from the wrapped source, because KeyedScreens is not a QObject itself.
        // The model is the receiver, so Qt drops the connection when the model is destroyed.
        QObject::connect(&screens.real, &QtScreenSource::changed, model.get(),
                         &DesktopWindows::screensChanged);
        menuEngine.clock = clock;
        timing = std::make_unique<MenuPresentationTiming>(posts, context.get_executor(), clock);
        // The second action is left empty, so tests on this rig should not ask the menu to quit.
        menu = std::make_unique<CameraMenu>(*model, menuEngine, *timing, platform,
                                            CameraMenu::Actions{[this] { ++mainOpened; }, {}},
                                            context.get_executor(), clock);
    }
    // Takes down users before what they use: the tray refers to the menu, and the menu to the
    // model. The last settle() runs pending work and deferred deletes while the QML engine and
    // context still exist.
    ~DesktopQtRig() {
        tray.reset();
        menu.reset();
        model.reset();
        settle();
    }

    // The tray is made on request, so tests without it have no tray window. A second call replaces
    // the first tray and leaves earlier references dangling.
    TrayMenu& makeTray() {
        tray = std::make_unique<TrayMenu>(*menu, *timing, &engine);
        return *tray;
    }
    void settle() {
        // Handling one event can post another, so a few rounds are run; the number is fixed, which
        // keeps endless repaints from blocking the test.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // processEvents() does not deliver deleteLater() requests by itself here, so they are sent
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The first settle lets queued work set its timers before the clock moves; the second runs
    // what came due.
    void advance(std::chrono::milliseconds d) {
        settle();
        clock->advance(d);
        settle();
    }
    // Null when the key has no wall or its surface is not a real window.
    WallWindow* wallWindow(const std::string& key) const {
        auto* core = model->wall(key);
        return core ? dynamic_cast<WallWindow*>(core->surface()) : nullptr;
    }
    PicturePanel* picturePanel() const { return dynamic_cast<PicturePanel*>(model->picture()); }
};

// Items by object name, through the visual tree (delegates have no QObject parent).
inline void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    // Depth first, with an item ahead of its children, so findItem() returns the outermost match
    // on the first matching branch.
    if (item == nullptr) return;
    if (item->objectName() == name) out.append(item);
    for (QQuickItem* child : item->childItems()) collectItems(child, name, out);
}
inline QList<QQuickItem*> findItems(QQuickWindow* window, const char* name) {
    QList<QQuickItem*> out;
    if (window) collectItems(window->contentItem(), QString::fromUtf8(name), out);
    return out;
}
// Null when nothing matches, or when the window is null; a repeated name gives the first match
// without notice.
inline QQuickItem* findItem(QQuickWindow* window, const char* name) {
    const auto items = findItems(window, name);
    return items.isEmpty() ? nullptr : items.first();
}

}  // namespace zt::test
