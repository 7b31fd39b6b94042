// The add-camera destination: a fresh pane (and model) each time it shows.
import QtQuick
import "../setup"

Item {
    id: root
    objectName: "addDestination"
    required property QtObject shell

    Loader {
        anchors.fill: parent
        active: root.visible
        sourceComponent: AddCameraView {
            id: view
            model: app.makeAddCameraModel(view)
            Connections {
                target: view.model
                function onCameraAdded(id, name) { root.shell.cameraAdded(id, name) }
                function onShowLiveRequested(id) { root.shell.showLive(id) }
            }
        }
    }
}
