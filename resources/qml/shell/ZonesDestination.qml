// The zones destination: a fresh zones model each time it shows.
// Not ComponentBehavior: Bound: Qt 6.4's Loader refuses to make a bound component.
import QtQuick
import Zentaro.Setup
import Zentaro.Shell
import Zentaro.UI

Item {
    id: root
    objectName: "zonesDestination"
    required property MainWindowModel shell

    Loader {
        id: pane
        anchors.fill: parent
        active: root.visible
        sourceComponent: CameraZonesView {
            id: view
            zones: App.makeCameraZonesModel(view)
            engine: Engine.handle
        }
    }

    Connections {
        target: pane.item ? (pane.item as CameraZonesView) : null
        function onAddRequested() { root.shell.goToAdd() }
    }
}
