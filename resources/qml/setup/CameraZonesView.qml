// The zones destination: a camera picker and the zone editor of the chosen camera.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.UI

Item {
    id: root
    objectName: "cameraZonesView"

    // A CameraZonesModel, made and owned by the application.
    property var zones: null
    // The EngineHandle for the camera picture under the canvas.
    property var engine: null
    // Stand-in for the camera picture under the canvas; the application may fill it.
    property alias liveVideo: editor.liveVideo

    signal addRequested()

    EmptyState {
        objectName: "noCameras"
        anchors.fill: parent
        visible: !root.zones || !root.zones.hasCameras
        icon: "pentagon"
        title: qsTr("No cameras yet")
        text: qsTr("Add a camera to draw the zones where it looks for activity.")
        actionText: qsTr("Add Camera")
        onActivated: root.addRequested()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 12
        visible: root.zones && root.zones.hasCameras

        RowLayout {
            spacing: 8
            Label { text: qsTr("Camera") }
            ComboBox {
                objectName: "cameraPicker"
                Accessible.name: qsTr("Camera")
                model: root.zones ? root.zones.cameras : []
                textRole: "name"
                currentIndex: root.zones ? root.zones.selectedIndex : -1
                onActivated: (index) => root.zones.selectIndex(index)
            }
        }

        ZoneEditor {
            id: editor
            Layout.fillWidth: true
            Layout.fillHeight: true
            editor: root.zones ? root.zones.editor : null
            engine: root.engine
        }
    }
}
