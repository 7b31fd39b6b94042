/*
 * Registers the setup views' types in one QML module; a static flag turns later calls into no-ops.
 */
#include "Zentaro/setup/CameraZonesQmlTypes.hpp"

#include <QtQml/qqml.h>

#include "Zentaro/setup/AddCameraModel.hpp"
#include "Zentaro/setup/CameraZonesModel.hpp"
#include "Zentaro/setup/ZoneCanvas.hpp"
#include "Zentaro/setup/ZoneEditorModel.hpp"

namespace zt::app {

void registerSetupQmlTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterType<ZoneCanvas>(setupQmlModule, 1, 0, "ZoneCanvas");
    const QString made = QStringLiteral("made by the application");
    // QML can name these model types but not create them; an attempt reports this text. ZoneCanvas
    // above is the one QML instantiates.
    qmlRegisterUncreatableType<AddCameraModel>(setupQmlModule, 1, 0, "AddCameraModel", made);
    qmlRegisterUncreatableType<ZoneEditorModel>(setupQmlModule, 1, 0, "ZoneEditorModel", made);
    qmlRegisterUncreatableType<CameraZonesModel>(setupQmlModule, 1, 0, "CameraZonesModel", made);
}

}  // namespace zt::app
