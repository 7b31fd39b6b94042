// The settings: for now only the appearance.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Shell

Item {
    id: settings
    property int cameraCount: 0
    objectName: "settingsContent"
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12
        Label { text: qsTr("Appearance"); color: Preferences.textColor; font.bold: true }
        ComboBox {
            objectName: "appearancePicker"
            Accessible.name: qsTr("Appearance")
            model: [
                { raw: "automatic", title: qsTr("System") },
                { raw: "light", title: qsTr("Light") },
                { raw: "dark", title: qsTr("Dark") }
            ]
            textRole: "title"
            indicator: Text {
                x: parent.width - width - 8
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25BE"
                color: Preferences.textColor
            }
            valueRole: "raw"
            Component.onCompleted: currentIndex = indexOfValue(Preferences.appearance)
            onActivated: App.setAppearance(currentValue)
        }
        Label {
            text: qsTr("%n cameras", "", settings.cameraCount)
            color: Preferences.secondaryTextColor
        }
        Item { Layout.fillHeight: true }
    }
}
