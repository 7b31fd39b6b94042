// The capsule every label on a tile sits in: black glass at 0.55, solid black
// when transparency is reduced; 10 points of padding outside.
pragma ComponentBehavior: Bound
import QtQuick

Item {
    id: pill
    property bool reduceTransparency: false
    default property alias content: holder.data
    implicitWidth: capsule.width + 20
    implicitHeight: capsule.height + 20

    Rectangle {
        id: capsule
        x: 10
        y: 10
        width: holder.childrenRect.width + 20
        height: Math.max(26, holder.childrenRect.height)
        radius: height / 2
        color: pill.reduceTransparency ? "black" : Qt.rgba(0, 0, 0, 0.55)
        Item {
            id: holder
            x: 10
            width: childrenRect.width
            height: childrenRect.height
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
