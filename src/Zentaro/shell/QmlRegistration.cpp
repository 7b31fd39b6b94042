/*
 * Makes the application's C++ types known to QML by calling each module's registration function in
 * turn, with the shell's own types guarded by a flag that lets them register once.
 */
#include "Zentaro/shell/QmlRegistration.hpp"

#include <QQmlEngine>

#include "ZTUI/QmlTypes.hpp"
#include "Zentaro/desktop/TrayMenu.hpp"
#include "Zentaro/live/CameraGrid.hpp"
#include "Zentaro/setup/CameraZonesQmlTypes.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "Zentaro/shell/WindowPreferences.hpp"

namespace zt::app {

void registerShellQmlTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    // QML may name the type and use its properties, but trying to create one fails with this
    // message.
    qmlRegisterUncreatableType<MainWindowModel>("Zentaro.Shell", 1, 0, "MainWindowModel",
                                                "made by the shell");
    qmlRegisterUncreatableType<WindowPreferences>("Zentaro.Shell", 1, 0, "WindowPreferences",
                                                  "made by the shell");
}

void registerApplicationQmlTypes() {
    ui::registerQmlTypes();
    registerShellQmlTypes();
    registerLiveViewQmlTypes();
    registerSetupQmlTypes();
    registerDesktopQmlTypes();
}

}  // namespace zt::app
