// The add-camera destination: a fresh pane (and model) each time it shows.
// Not ComponentBehavior: Bound: Qt 6.4's Loader refuses to make a bound component.
import QtQuick
import Zentaro.Setup
import Zentaro.Shell

Item {
    id: root
    objectName: "addDestination"
    required property MainWindowModel shell

    Loader {
        id: pane
        anchors.fill: parent
        active: root.visible
        sourceComponent: AddCameraView {
            id: view
            model: App.makeAddCameraModel(view)
        }
    }

    Connections {
        target: pane.item ? (pane.item as AddCameraView).model : null
        function onCameraAdded(id, name) { root.shell.cameraAdded(id, name) }
        function onShowLiveRequested(id) { root.shell.showLive(id) }
    }
}
