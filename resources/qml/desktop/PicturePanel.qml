pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Desktop
import Zentaro.Live
import Zentaro.Shell
import Zentaro.UI

// The picture-in-picture panel's content: the camera's video, its name, and while the
// pointer is over it a close button and "Open in app".
Rectangle {
    id: root
    required property PicturePanelWindow panel
    property string appearance: "automatic"
    readonly property bool hovered: hover.hovered
    color: Preferences.overlayColor

    HoverHandler { id: hover }

    // Dragging the picture moves the panel.
    MouseArea {
        anchors.fill: parent
        onPressed: root.panel.beginMove()
    }

    // The camera's video, substream only. Without an engine (a bare QML engine) it stays black.
    CameraVideoSurface {
        objectName: "panelVideo"
        anchors.fill: parent
        engine: Engine.handle
        camera: root.panel.cameraId
        quality: "sub"
        displayed: true
        stretchesForEditing: false
    }

    VideoCapsule {
        objectName: "panelClose"
        visible: root.hovered
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        Button {
            flat: true
            text: "\u2715"
            Accessible.name: qsTr("Close")
            palette.buttonText: Preferences.overlayTextColor
            onClicked: root.panel.closePanel()
        }
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        VideoCapsule {
            Layout.maximumWidth: root.width - 16 - (openButton.visible ? openButton.width + 8 : 0)
            Label {
                objectName: "panelName"
                width: Math.min(implicitWidth, root.width - 36 - (openButton.visible ? openButton.width + 8 : 0))
                text: root.panel.cameraName
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Preferences.overlayTextColor
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
        Item { Layout.fillWidth: true }
        VideoCapsule {
            id: openButton
            objectName: "panelOpenInApp"
            visible: root.hovered
            Button {
                flat: true
                text: qsTr("Open in app")
                font.pixelSize: 12
                palette.buttonText: Preferences.overlayTextColor
                onClicked: root.panel.openInApp()
            }
        }
    }
}
