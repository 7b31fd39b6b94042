/*
 * Registers the QML types once per process; a later call returns at the flag.
 */
#include "ZTUI/QmlTypes.hpp"

#include <QtQml/qqml.h>

#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/Tokens.hpp"

namespace zt::ui {

void registerQmlTypes() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    // The factory runs once for each QML engine that uses Tokens, and that engine owns the result.
    qmlRegisterSingletonType<Tokens>(qmlModule, 1, 0, "Tokens",
                                     [](QQmlEngine*, QJSEngine*) -> QObject* { return new Tokens; });
    qmlRegisterType<CameraVideoSurface>(qmlModule, 1, 0, "CameraVideoSurface");
    qmlRegisterUncreatableType<EngineHandle>(qmlModule, 1, 0, "EngineHandle",
                                             "The application makes the engine");
}

}  // namespace zt::ui
