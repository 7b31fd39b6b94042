pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Desktop
import Zentaro.Live
import Zentaro.Shell
import Zentaro.UI

// The picture-in-picture panel's content: the camera's video, its name, and while the
// pointer is over it or the keyboard is on them a close button and "Open in app".
Rectangle {
    id: root
    required property PicturePanelWindow panel
    property string appearance: "automatic"
    readonly property bool hovered: hover.hovered
    // Tab shows the controls and walks them; they hide again when the focus leaves them.
    property bool revealing: false
    readonly property bool controlsFocused: closeButton.activeFocus || openInAppButton.activeFocus
    readonly property bool showsControls: root.hovered || root.revealing || root.controlsFocused
    onControlsFocusedChanged: if (!controlsFocused) revealing = false
    color: Preferences.overlayColor
    focus: true
    Keys.onTabPressed: {
        root.revealing = true
        closeButton.forceActiveFocus(Qt.TabFocusReason)
    }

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
        visible: root.showsControls
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        Button {
            id: closeButton
            flat: true
            text: qsTr("Close")
            display: AbstractButton.IconOnly
            icon.source: "qrc:/icons/xmark.svg"
            Accessible.name: text
            palette.buttonText: Preferences.overlayTextColor
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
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
            visible: root.showsControls
            Button {
                id: openInAppButton
                flat: true
                text: qsTr("Open in app")
                Accessible.name: text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                font.pixelSize: 12
                palette.buttonText: Preferences.overlayTextColor
                onClicked: root.panel.openInApp()
            }
        }
    }
}
