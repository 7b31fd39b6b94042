// One camera's zones over its picture, and its analysis settings.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Setup
import Zentaro.Shell
import Zentaro.UI

RowLayout {
    id: root
    objectName: "zoneEditor"
    spacing: 14

    // A ZoneEditorModel.
    property var editor: null
    // The EngineHandle the picture under the canvas streams from; none: no picture.
    property var engine: null
    // The desktop's high-contrast preference, where the application provides it.
    property bool reduceTransparency: Preferences.reduceTransparency
    readonly property alias liveVideo: liveVideo
    readonly property bool idle: root.editor ? root.editor.drawing < 0 : true
    // Nothing changes while a save runs, so nothing it is about to store is lost.
    readonly property bool editable: root.editor ? !root.editor.saving : false

    // MARK: Canvas and its controls
    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.alignment: Qt.AlignTop
        spacing: 10

        Item {
            id: frame
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 90

            // 16:9, fitted into what the column gives.
            Item {
                id: canvasArea
                objectName: "zoneCanvasArea"
                anchors.centerIn: parent
                width: Math.min(frame.width, frame.height * 16 / 9)
                height: width * 9 / 16
                clip: true

                CameraVideoSurface {
                    id: liveVideo
                    objectName: "liveVideo"
                    anchors.fill: parent
                    engine: root.engine
                    camera: root.editor ? root.editor.cameraId : ""
                    displayed: root.editor !== null && root.visible
                    // The zones are drawn over the whole picture, so it fills the canvas.
                    stretchesForEditing: true
                }
                ZoneCanvas {
                    id: canvas
                    objectName: "zoneCanvas"
                    anchors.fill: parent
                    editor: root.editor
                }
                Item {
                    id: tapLayer
                    objectName: "zoneDrawingCanvas"
                    anchors.fill: parent
                    visible: !root.idle
                    enabled: root.editable
                    Accessible.name: qsTr("Zone drawing canvas")
                    TapHandler {
                        onTapped: (point) => root.editor.addPoint(point.position.x, point.position.y,
                                                                  tapLayer.width, tapLayer.height)
                    }
                }
            }
        }

        RowLayout {
            objectName: "drawingControls"
            Button {
                objectName: "drawZone"
                visible: root.idle
                enabled: root.editable
                text: qsTr("Draw zone")
                onClicked: root.editor.startDrawing(false)
            }
            Button {
                objectName: "drawIgnoreArea"
                visible: root.idle
                enabled: root.editable
                text: qsTr("Draw ignore area")
                onClicked: root.editor.startDrawing(true)
            }
            Button {
                objectName: "finishPolygon"
                visible: !root.idle
                enabled: root.editable && root.editor.canFinishPolygon
                text: "✓ " + qsTr("Finish polygon")
                onClicked: root.editor.finishPolygon()
            }
            Button {
                objectName: "cancelDrawing"
                visible: !root.idle
                enabled: root.editable
                text: qsTr("Cancel")
                onClicked: root.editor.cancelDrawing()
            }
            Label {
                visible: !root.idle
                text: qsTr("Click the picture to place points.")
                font.pixelSize: 11
                color: Preferences.secondaryTextColor
            }
        }

        ListView {
            objectName: "zoneList"
            visible: count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 200)
            clip: true
            model: root.editor ? root.editor.zones : []
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: RowLayout {
                id: zoneRow
                required property var modelData
                width: ListView.view.width
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: zoneRow.modelData.ignores ? canvas.ignoreAreaColor : canvas.detectionZoneColor
                }
                Label { text: zoneRow.modelData.label }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "removeZone"
                    text: qsTr("Remove zone")
                    display: AbstractButton.IconOnly
                    icon.source: "qrc:/icons/trash.svg"
                    enabled: root.editable
                    Accessible.name: text
                    onClicked: root.editor.removeZone(zoneRow.modelData.zoneId)
                }
            }
        }
    }

    // A switch of the narrow settings column: its label wraps under its own width
    // rather than running past the column's edge.
    component WrappingSwitch: Switch {
        id: wrapping
        Layout.fillWidth: true
        contentItem: Label {
            text: wrapping.text
            font: wrapping.font
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
            leftPadding: wrapping.indicator && !wrapping.mirrored ? wrapping.indicator.width + wrapping.spacing : 0
            rightPadding: wrapping.indicator && wrapping.mirrored ? wrapping.indicator.width + wrapping.spacing : 0
        }
    }

    // MARK: Settings
    Rectangle {
        objectName: "zoneSettings"
        Layout.preferredWidth: 236
        Layout.fillHeight: true
        Layout.alignment: Qt.AlignTop
        radius: 16
        color: root.reduceTransparency ? Preferences.surfaceColor
            : Qt.rgba(Preferences.surfaceColor.r, Preferences.surfaceColor.g, Preferences.surfaceColor.b, 0.85)

        ScrollView {
            id: settingsScroll
            anchors.fill: parent
            anchors.margins: 14
            contentWidth: availableWidth
            ColumnLayout {
                width: settingsScroll.availableWidth
                spacing: 10
                enabled: root.editable

                WrappingSwitch {
                    objectName: "analysisEnabled"
                    text: qsTr("Camera analysis")
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    checked: root.editor ? root.editor.analysisEnabled : false
                    onToggled: root.editor.analysisEnabled = checked
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Preferences.separatorColor }
                Label {
                    text: qsTr("Alert me when these enter the zone")
                    font.pixelSize: 11
                    color: Preferences.secondaryTextColor
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
                Repeater {
                    model: [{ kind: "person", label: qsTr("Person") },
                            { kind: "vehicle", label: qsTr("Vehicle") },
                            { kind: "pet", label: qsTr("Pet") }]
                    delegate: WrappingSwitch {
                        required property var modelData
                        objectName: "kind-" + modelData.kind
                        text: modelData.label
                        font.pixelSize: 13
                        checked: root.editor ? root.editor.kinds.indexOf(modelData.kind) >= 0 : false
                        onToggled: root.editor.setKind(modelData.kind, checked)
                    }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Preferences.separatorColor }
                Label { text: qsTr("Sensitivity"); font.pixelSize: 13 }
                Slider {
                    objectName: "sensitivity"
                    Accessible.name: qsTr("Sensitivity")
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: root.editor ? root.editor.sensitivity : 0.5
                    onMoved: root.editor.sensitivity = value
                }
                Label {
                    objectName: "samplesLabel"
                    text: root.editor ? root.editor.samplesLabel : ""
                    font.pixelSize: 13
                }
                SpinBox {
                    objectName: "samplesPerSecond"
                    Accessible.name: root.editor ? root.editor.samplesLabel : ""
                    from: 2
                    to: 10
                    stepSize: 1
                    value: root.editor ? root.editor.samplesPerSecond : 5
                    onValueModified: root.editor.samplesPerSecond = value
                }
                WrappingSwitch {
                    objectName: "eventRecording"
                    text: qsTr("Record events")
                    font.pixelSize: 13
                    checked: root.editor ? root.editor.eventRecording : false
                    onToggled: root.editor.eventRecording = checked
                }
                WrappingSwitch {
                    objectName: "notifications"
                    text: qsTr("Notifications on this computer")
                    font.pixelSize: 13
                    checked: root.editor ? root.editor.notifications : false
                    onToggled: root.editor.notifications = checked
                }
                Label {
                    objectName: "notificationsDenied"
                    visible: root.editor ? root.editor.notificationPermissionDenied : false
                    text: qsTr("Allow notifications for Zentaro in system settings.")
                    font.pixelSize: 11
                    color: Preferences.secondaryTextColor
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
                Label {
                    objectName: "analysisStatus"
                    visible: text !== ""
                    text: root.editor && root.editor.statusText !== "" ? "⚠ " + root.editor.statusText : ""
                    font.pixelSize: 11
                    color: Preferences.secondaryTextColor
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
                Button {
                    objectName: "saveZones"
                    text: qsTr("Save")
                    highlighted: true
                    enabled: root.editor ? root.editor.canSave : false
                    onClicked: root.editor.save()
                }
            }
        }
    }
}
