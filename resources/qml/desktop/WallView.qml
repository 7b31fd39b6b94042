pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Desktop
import Zentaro.Live
import Zentaro.Shell
import Zentaro.UI

// A wall's content: the controls bar, the camera grid, the hint.
Rectangle {
    id: root
    required property WallControls controls
    required property WallWindow wall
    property string appearance: "automatic"
    readonly property bool shown: controls ? controls.shown : false
    readonly property bool reduceTransparency: Preferences.reduceTransparency
    color: Preferences.overlayColor

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "wallControlsBar"
            Layout.fillWidth: true
            Layout.margins: 14
            opacity: root.shown ? 1 : 0
            enabled: root.shown
            Accessible.ignored: !root.shown

            VideoCapsule {
                Label {
                    text: qsTr("Wall Mode")
                    color: Preferences.overlayTextColor
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            Item { Layout.fillWidth: true }
            VideoCapsule {
                Switch {
                    id: followSwitch
                    objectName: "wallFollowSwitch"
                    text: qsTr("Follow activity")
                    font.pixelSize: 12
                    // The style draws a switch's label in the window's text colour, dark in the
                    // light scheme; on the black wall it is the overlay's.
                    contentItem: Text {
                        objectName: "wallFollowLabel"
                        leftPadding: followSwitch.indicator.width + followSwitch.spacing
                        text: followSwitch.text
                        font: followSwitch.font
                        color: Preferences.overlayTextColor
                        verticalAlignment: Text.AlignVCenter
                    }
                    checked: root.controls ? root.controls.following : false
                    onToggled: if (root.controls) root.controls.following = checked
                }
            }
            VideoCapsule {
                Button {
                    objectName: "wallExitButton"
                    flat: true
                    text: qsTr("Exit")
                    font.pixelSize: 12
                    palette.buttonText: Preferences.overlayTextColor
                    onClicked: root.wall.leaveWallMode()
                }
            }
        }

        // The wall's camera grid; the slot carries what the wall's controls say.
        Item {
            id: grid
            objectName: "wallGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            property var cameras: root.controls ? root.controls.cameras : []
            property string expanded: root.controls ? root.controls.expanded : ""
            property string layout: root.controls ? root.controls.layout : "auto"
            property bool following: root.controls ? root.controls.following : false
            property real wallHeight: height
            property bool controlsVisible: root.shown

            CameraGrid {
                objectName: "wallCameraGrid"
                anchors.fill: parent
                engine: Engine.handle
                cameras: grid.cameras
                expanded: grid.expanded
                layout: grid.layout
                followsActivity: grid.following
                wallHeight: grid.wallHeight
                controlsVisible: grid.controlsVisible
                reduceTransparency: root.reduceTransparency
                onLayoutEdited: (layout) => { if (root.controls) root.controls.layout = layout }
                onExpandedEdited: (camera) => { if (root.controls) root.controls.expanded = camera }
            }
        }

        VideoCapsule {
            objectName: "wallHint"
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 10
            opacity: root.shown ? 1 : 0
            enabled: false
            Accessible.ignored: !root.shown
            Label {
                text: qsTr("Move the pointer to show controls · press Esc to exit")
                color: Preferences.overlayTextColor
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
    }
}
