// Stands in for a destination whose view is not here yet.
import QtQuick
import QtQuick.Controls

Item {
    property string title
    Label {
        anchors.centerIn: parent
        text: parent.title
        color: preferences.secondaryTextColor
        font.pixelSize: 20
    }
}
