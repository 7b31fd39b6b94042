pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Desktop
import Zentaro.Shell

// The tray panel, in the window's scheme: a header, up to six thumbnail buttons, "Open Zentaro" and "Quit Zentaro".
Rectangle {
    id: root
    required property CameraMenu menu
    width: 320
    height: column.implicitHeight + 24
    implicitHeight: height
    color: Preferences.windowColor

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 10

        Label {
            objectName: "trayHeader"
            text: qsTr("%n cameras", "", root.menu.cameraCount)
            color: Preferences.secondaryTextColor
            font.pixelSize: 12
            font.weight: Font.Medium
            renderType: Text.NativeRendering
        }

        GridLayout {
            objectName: "trayGrid"
            visible: root.menu.cameraCount > 0
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 8
            rowSpacing: 8
            Repeater {
                model: root.menu.tiles
                Item {
                    id: tile
                    required property var modelData
                    objectName: "trayTile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: (column.width - 8) / 2
                    Layout.preferredHeight: Layout.preferredWidth * 9 / 16
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    clip: true

                    // Shown while there is no picture; a picture brings its own black bands.
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: Preferences.overlayColor
                        visible: !thumbnail.hasImage
                    }
                    MenuThumbnail {
                        id: thumbnail
                        objectName: "trayThumbnail"
                        anchors.fill: parent
                        radius: 14
                        backdrop: root.color
                        menu: root.menu
                        camera: tile.modelData.id
                        presentation: root.menu.presentation
                        revision: root.menu.imageRevision
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        anchors.margins: 5
                        width: Math.min(nameLabel.implicitWidth + 12, parent.width - 10)
                        height: nameLabel.implicitHeight + 8
                        radius: height / 2
                        color: Preferences.overlayColor
                        Label {
                            id: nameLabel
                            x: 6
                            y: 4
                            width: parent.width - 12
                            text: tile.modelData.name
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            color: Preferences.overlayTextColor
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            renderType: Text.NativeRendering
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.menu.openCamera(tile.modelData.id)
                    }
                }
            }
        }

        Label {
            objectName: "trayEmpty"
            visible: root.menu.cameraCount === 0
            text: qsTr("No cameras yet")
            color: Preferences.secondaryTextColor
            renderType: Text.NativeRendering
            topPadding: 12
            bottomPadding: 12
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Preferences.separatorColor
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "trayOpen"
                text: qsTr("Open Zentaro")
                onClicked: root.menu.openZentaro()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "trayQuit"
                text: qsTr("Quit Zentaro")
                display: AbstractButton.IconOnly
                icon.source: "qrc:/icons/power.svg"
                Accessible.name: text
                onClicked: root.menu.quitZentaro()
            }
        }
    }
}
