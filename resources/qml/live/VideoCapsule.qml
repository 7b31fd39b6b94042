// The capsule every label and control over video sits in, on tiles, walls and the
// picture panel: black at 0.55, solid black when transparency is reduced. `margin` keeps
// room around it (a tile's labels keep 10 points from the picture's edge).
pragma ComponentBehavior: Bound
import QtQuick
import Zentaro.Shell

Item {
    id: capsule
    default property alias content: holder.data
    // The desktop's high-contrast preference, where the application provides it.
    property bool reduceTransparency: Preferences.reduceTransparency
    property real margin: 0
    implicitWidth: holder.childrenRect.width + 20 + 2 * margin
    implicitHeight: Math.max(26, holder.childrenRect.height) + 2 * margin

    Rectangle {
        anchors.fill: parent
        anchors.margins: capsule.margin
        radius: height / 2
        color: capsule.reduceTransparency
            ? Preferences.overlayColor
            : Qt.rgba(Preferences.overlayColor.r, Preferences.overlayColor.g, Preferences.overlayColor.b, 0.55)
    }
    Item {
        id: holder
        x: capsule.margin + 10
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
