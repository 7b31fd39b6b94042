// Asks before trusting a camera's changed certificate: from a tile's banner and from the
// add-camera pane. `trusted` on "Trust New Certificate"; `closed` however it goes away.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

Dialog {
    id: dialog
    // The buttons' object names, as the view that shows the dialog is driven by.
    property string trustName: "trustButton"
    property string cancelName: "cancelButton"
    signal trusted()

    title: qsTr("Trust the camera’s new certificate?")
    modal: true
    width: Math.round(font.pixelSize * 32)
    contentItem: Label {
        wrapMode: Text.WordWrap
        text: qsTr("This camera’s certificate is different from last time. That is expected after a reset or firmware update, but it can also mean another device is pretending to be your camera. Trust it only if you changed the camera.")
    }
    footer: DialogButtonBox {
        Button {
            objectName: dialog.trustName
            text: qsTr("Trust New Certificate")
            DialogButtonBox.buttonRole: Dialog.AcceptRole
        }
        Button {
            objectName: dialog.cancelName
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: Dialog.RejectRole
        }
    }
    onAccepted: dialog.trusted()
}
