// The zones destination: a fresh zones model each time it shows.
import QtQuick
import "../setup"

Item {
    id: root
    objectName: "zonesDestination"

    Loader {
        anchors.fill: parent
        active: root.visible
        sourceComponent: CameraZonesView {
            id: view
            zones: app.makeCameraZonesModel(view)
            engine: engineHandle
        }
    }
}
