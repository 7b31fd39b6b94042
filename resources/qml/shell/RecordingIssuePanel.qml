// The "Recording" panel: the issue's message and "OK" (Return).
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Zentaro.Shell

Window {
    id: panel
    required property string message
    objectName: "recordingIssuePanel"
    title: qsTr("Recording")
    // A fixed notice: title and close only, never maximised or resized.
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 380; height: 145
    minimumWidth: 380; maximumWidth: 380
    minimumHeight: 145; maximumHeight: 145
    color: Preferences.windowColor

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16
        Label {
            objectName: "issueMessage"
            Layout.fillWidth: true
            text: panel.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
            color: Preferences.textColor
            font: Preferences.font
        }
        Button {
            id: ok
            objectName: "issueOK"
            Layout.alignment: Qt.AlignRight
            text: qsTr("OK")
            Accessible.name: text
            highlighted: true
            focus: true
            palette.window: Preferences.windowColor
            palette.windowText: Preferences.textColor
            palette.base: Preferences.fieldColor
            palette.text: Preferences.textColor
            palette.button: Preferences.controlColor
            palette.buttonText: Preferences.textColor
            palette.highlight: Preferences.accent
            palette.highlightedText: Preferences.highlightedTextColor
            palette.placeholderText: Preferences.secondaryTextColor
            onClicked: panel.close()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
    Shortcut { sequences: ["Return", "Enter"]; onActivated: panel.close() }
}
