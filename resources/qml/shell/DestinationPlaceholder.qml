// Stands in for a destination whose view is not here yet.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zentaro.Shell

Item {
    property string title
    Label {
        anchors.centerIn: parent
        text: parent.title
        color: Preferences.secondaryTextColor
        font.pixelSize: 20
    }
}
