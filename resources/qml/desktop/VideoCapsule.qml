pragma ComponentBehavior: Bound
import QtQuick
import Zentaro.Shell

// The small translucent capsule every control and label over video sits in.
Item {
    id: capsule
    default property alias content: holder.data
    // The desktop's high-contrast preference, where the application provides it.
    property bool reduceTransparency: Preferences.reduceTransparency
    implicitWidth: holder.childrenRect.width + 20
    implicitHeight: Math.max(26, holder.childrenRect.height)

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: capsule.reduceTransparency ? "black" : Qt.rgba(0, 0, 0, 0.55)
    }
    Item {
        id: holder
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
