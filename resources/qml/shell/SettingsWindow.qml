import QtQuick
import QtQuick.Controls
import QtQuick.Window

ApplicationWindow {
    id: settingsWindow
    objectName: "settingsWindow"
    property int cameraCount: 0
    title: qsTr("Settings")
    width: 640; height: 655
    minimumWidth: 640; maximumWidth: 640
    minimumHeight: 655; maximumHeight: 655
    color: preferences.windowColor
    font: preferences.font
    palette.window: preferences.windowColor
    palette.windowText: preferences.textColor
    palette.base: preferences.dark ? "#161618" : "#ffffff"
    palette.text: preferences.textColor
    palette.button: preferences.dark ? "#3a3a3c" : "#ececee"
    palette.buttonText: preferences.textColor
    palette.highlight: preferences.accent
    palette.highlightedText: "white"
    SettingsContent {
        anchors.fill: parent
        cameraCount: settingsWindow.cameraCount
    }
}
