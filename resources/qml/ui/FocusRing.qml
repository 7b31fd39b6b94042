// The ring a keyboard-focused item draws around itself (fills its parent).
import QtQuick

Rectangle {
    objectName: "focusRing"
    anchors.fill: parent
    color: "transparent"
    border.width: 2
    radius: 4
    Accessible.ignored: true
}
