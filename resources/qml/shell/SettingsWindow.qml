pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zentaro.Shell

ApplicationWindow {
    id: settingsWindow
    objectName: "settingsWindow"
    property int cameraCount: 0
    title: qsTr("Settings")
    width: 640; height: 655
    minimumWidth: 640; maximumWidth: 640
    minimumHeight: 655; maximumHeight: 655
    color: Preferences.windowColor
    font: Preferences.font
    palette.window: Preferences.windowColor
    palette.windowText: Preferences.textColor
    palette.base: Preferences.fieldColor
    palette.text: Preferences.textColor
    palette.button: Preferences.controlColor
    palette.buttonText: Preferences.textColor
    palette.highlight: Preferences.accent
    palette.highlightedText: Preferences.highlightedTextColor
    SettingsContent {
        anchors.fill: parent
        cameraCount: settingsWindow.cameraCount
    }
}
