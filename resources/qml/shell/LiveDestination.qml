// The live destination: the camera grid goes here.
import QtQuick
import QtQuick.Controls

Item {
    id: live
    required property QtObject shell
    objectName: "liveDestination"

    Flow {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        Repeater {
            model: live.shell.cameras
            delegate: Rectangle {
                required property var modelData
                width: live.shell.expanded === modelData.id ? live.width - 32 : 320
                height: width * 9 / 16
                radius: 14
                color: "#101012"
                Label {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    text: parent.modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: parent.width - 20
                    color: "white"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
            }
        }
    }
}
