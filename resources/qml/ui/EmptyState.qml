// What a destination shows while it has nothing to show: an icon, a title, one
// sentence saying what to do, and the one action that does it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

Control {
    id: root
    // A bundled icon's name (qrc:/icons/<name>.svg).
    property string icon
    property string title
    property string text
    property string actionText
    // The action button's object name (tests and the Tab walk find it by it).
    property string actionName: "emptyAction"
    signal activated()

    padding: 0
    background: null
    Accessible.role: Accessible.Grouping
    Accessible.name: root.title

    contentItem: Item {
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * root.font.pixelSize)
            spacing: root.font.pixelSize

            IconImage {
                objectName: "emptyIcon"
                source: "qrc:/icons/" + root.icon + ".svg"
                sourceSize.width: root.font.pixelSize * 3
                sourceSize.height: root.font.pixelSize * 3
                color: root.palette.placeholderText
                Layout.alignment: Qt.AlignHCenter
                Accessible.ignored: true
            }
            Label {
                objectName: "emptyTitle"
                text: root.title
                font.pixelSize: root.font.pixelSize * 1.5
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
            }
            Label {
                objectName: "emptyText"
                text: root.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.maximumWidth: root.font.pixelSize * 28
                Layout.alignment: Qt.AlignHCenter
            }
            Button {
                objectName: root.actionName
                text: root.actionText
                Accessible.name: text
                highlighted: true
                Layout.alignment: Qt.AlignHCenter
                onClicked: root.activated()
            }
        }
    }
}
