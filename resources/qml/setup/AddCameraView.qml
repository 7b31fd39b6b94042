// The "add" destination: cameras found on the network beside the connection card.
// Every rule lives in the AddCameraModel; this file only lays it out.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentaro.Setup
import Zentaro.Shell
import Zentaro.Live

Item {
    id: root
    objectName: "addCameraView"

    // An AddCameraModel, made and owned by the application.
    property var model: null
    readonly property bool wide: width >= 690

    // The pane going away ends the running attempt without a message.
    Component.onDestruction: if (root.model) root.model.close()

    ScrollView {
        id: scroller
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        contentWidth: availableWidth

        GridLayout {
            id: split
            objectName: "addCameraSplit"
            x: 18
            y: 8
            width: scroller.availableWidth - 36
            columns: root.wide ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16

            // MARK: Discovery column
            ColumnLayout {
                id: discoveryColumn
                objectName: "discoveryColumn"
                Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 8

                ColumnLayout {
                    visible: root.model && root.model.discoveryState === AddCameraModel.NotStarted
                    spacing: 8
                    Label {
                        text: qsTr("Find cameras on your local network")
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        color: Preferences.secondaryTextColor
                        text: qsTr("Allow local network access so Zentaro can look for cameras on the same network as this computer.")
                    }
                    Button {
                        objectName: "camera-find"
                        Accessible.name: text
                        text: qsTr("Find Cameras")
                        highlighted: true
                        onClicked: root.model.scan()
                    }
                }
                RowLayout {
                    visible: root.model && root.model.discoveryState === AddCameraModel.Scanning
                    spacing: 8
                    BusyIndicator {
                        running: parent.visible
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                    }
                    Label {
                        objectName: "scanningText"
                        text: qsTr("Looking for cameras on your network…")
                        font.pixelSize: 12
                    }
                }
                ColumnLayout {
                    visible: root.model && root.model.discoveryState === AddCameraModel.Finished
                    spacing: 8
                    Label {
                        objectName: "noCamerasText"
                        visible: root.model && root.model.showsNoCameras
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        color: Preferences.secondaryTextColor
                        text: qsTr("No cameras found. Check that the camera is on the same network or enter its address.")
                    }
                    Button {
                        objectName: "scanAgain"
                        text: qsTr("Scan Again")
                        onClicked: root.model.scan()
                    }
                }
                // No settings page to open on this system: the notice stands alone.
                Label {
                    objectName: "deniedNotice"
                    visible: root.model && root.model.denied
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: qsTr("Allow Zentaro in system settings → Privacy & Security → Local Network.")
                }
                Repeater {
                    objectName: "deviceRows"
                    model: root.model ? root.model.devices : null
                    delegate: Rectangle {
                        id: row
                        required property int index
                        required property string title
                        required property string host
                        objectName: "deviceRow" + index
                        Layout.fillWidth: true
                        implicitHeight: rowContent.implicitHeight + 24
                        radius: 14
                        color: Preferences.surfaceColor
                        RowLayout {
                            id: rowContent
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10
                            Label {
                                text: "▶"
                                color: Preferences.iconColor
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: 30
                                Accessible.ignored: true
                            }
                            ColumnLayout {
                                spacing: 3
                                Layout.fillWidth: true
                                Label {
                                    objectName: "deviceTitle"
                                    text: row.title
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: row.host
                                    font.pixelSize: 11
                                    color: Preferences.secondaryTextColor
                                }
                            }
                            Button {
                                objectName: "deviceConnect"
                                text: qsTr("Connect")
                                highlighted: true
                                enabled: !root.model.adding
                                onClicked: root.model.select(row.index)
                            }
                        }
                    }
                }
                Button {
                    objectName: "manual-camera-entry"
                    Accessible.name: text
                    text: qsTr("Enter an RTSP address instead…")
                    flat: true
                    palette.buttonText: Preferences.accent
                    topPadding: 6
                    bottomPadding: 6
                    enabled: root.model && !root.model.adding
                    onClicked: root.model.select(-1)
                }
            }

            // MARK: Connection card
            Rectangle {
                id: card
                objectName: "connectionCard"
                Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: cardContent.implicitHeight + 36
                radius: 16
                color: Preferences.surfaceColor

                ColumnLayout {
                    id: cardContent
                    x: 18
                    y: 18
                    width: card.width - 36
                    spacing: 12

                    ColumnLayout {
                        visible: root.model && !root.model.editing
                        spacing: 12
                        Label {
                            text: qsTr("Pick a camera to connect")
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Label {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            color: Preferences.secondaryTextColor
                            text: qsTr("Zentaro checks the connection and shows what to fix if a step fails.")
                        }
                    }

                    Label {
                        visible: root.model && root.model.editing
                        text: qsTr("Connect a camera")
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                    }

                    // The form
                    ColumnLayout {
                        objectName: "connectionForm"
                        visible: root.model && root.model.editing && !root.model.saved
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            objectName: "nameLabel"
                            text: qsTr("Name")
                            color: Preferences.textColor
                            font.weight: Font.Medium
                        }
                        TextField {
                            objectName: "camera-name"
                            Accessible.name: placeholderText
                            Layout.fillWidth: true
                            placeholderText: qsTr("Camera name")
                            text: root.model ? root.model.name : ""
                            onTextEdited: root.model.name = text
                            onAccepted: root.model.submit()
                        }
                        Label {
                            objectName: "addressLabel"
                            visible: root.model && root.model.showsAddressFields
                            text: qsTr("RTSP address")
                            color: Preferences.textColor
                            font.weight: Font.Medium
                        }
                        TextField {
                            objectName: "camera-rtsp-address"
                            Accessible.name: placeholderText
                            visible: root.model && root.model.showsAddressFields
                            Layout.fillWidth: true
                            placeholderText: qsTr("RTSP address")
                            text: root.model ? root.model.address : ""
                            onTextEdited: root.model.address = text
                            onAccepted: root.model.submit()
                        }
                        Label {
                            objectName: "subAddressLabel"
                            visible: root.model && root.model.showsAddressFields
                            text: qsTr("Substream RTSP address")
                            color: Preferences.textColor
                            font.weight: Font.Medium
                        }
                        TextField {
                            objectName: "camera-sub-address"
                            Accessible.name: placeholderText
                            visible: root.model && root.model.showsAddressFields
                            Layout.fillWidth: true
                            placeholderText: qsTr("Substream RTSP address (optional)")
                            text: root.model ? root.model.subAddress : ""
                            onTextEdited: root.model.subAddress = text
                            onAccepted: root.model.submit()
                        }
                        Label {
                            objectName: "usernameLabel"
                            text: qsTr("Username")
                            color: Preferences.textColor
                            font.weight: Font.Medium
                        }
                        TextField {
                            objectName: "cameraUsername"
                            Accessible.name: placeholderText
                            Layout.fillWidth: true
                            placeholderText: qsTr("Username (optional)")
                            text: root.model ? root.model.username : ""
                            onTextEdited: root.model.username = text
                            onAccepted: root.model.submit()
                        }
                        Label {
                            objectName: "passwordLabel"
                            text: qsTr("Password")
                            color: Preferences.textColor
                            font.weight: Font.Medium
                        }
                        TextField {
                            objectName: "cameraPassword"
                            Accessible.name: placeholderText
                            Layout.fillWidth: true
                            echoMode: TextInput.Password
                            placeholderText: qsTr("Password (optional)")
                            text: root.model ? root.model.password : ""
                            onTextEdited: root.model.password = text
                            onAccepted: root.model.submit()
                        }
                        Button {
                            objectName: "camera-connect"
                            Accessible.name: text
                            text: qsTr("Connect")
                            highlighted: true
                            enabled: root.model && root.model.connectEnabled
                            onClicked: root.model.connectCamera()
                        }
                    }

                    // The four stage rows, always shown while editing.
                    Repeater {
                        model: root.model && root.model.editing ? root.model.stageRows : []
                        delegate: Rectangle {
                            id: stage
                            required property int index
                            required property var modelData
                            objectName: "stageRow" + index
                            property string indicator: modelData.indicator
                            Layout.fillWidth: true
                            implicitHeight: Math.max(32, stageContent.implicitHeight + 16)
                            radius: 10
                            color: Preferences.windowColor
                            RowLayout {
                                id: stageContent
                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 10
                                Item {
                                    Layout.preferredWidth: 18
                                    Layout.preferredHeight: 18
                                    Label {
                                        objectName: "stageNumber"
                                        anchors.centerIn: parent
                                        visible: stage.indicator === "number"
                                        text: stage.modelData.number
                                        color: Preferences.secondaryTextColor
                                    }
                                    // Passed and failed as marks in the success and danger colours.
                                    StatusMark {
                                        objectName: "stageMark"
                                        anchors.fill: parent
                                        visible: stage.indicator === "passed" || stage.indicator === "failed"
                                        passed: stage.indicator === "passed"
                                    }
                                    BusyIndicator {
                                        anchors.fill: parent
                                        visible: stage.indicator === "active"
                                        running: visible
                                    }
                                }
                                Label {
                                    objectName: "stageTitle"
                                    text: stage.modelData.title
                                    color: Preferences.textColor
                                    font.weight: Font.Medium
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }

                    // The problem block
                    ColumnLayout {
                        objectName: "problemBlock"
                        visible: root.model && root.model.editing && root.model.problem !== ""
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            objectName: "problemMessage"
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            color: Preferences.textColor
                            font.weight: Font.Medium
                            text: root.model ? root.model.problemMessage : ""
                        }
                        Button {
                            objectName: "trustCertificate"
                            visible: root.model && root.model.offersCertificateTrust
                            text: qsTr("Trust New Certificate…")
                            onClicked: root.model.askToTrustCertificate()
                        }
                        Button {
                            objectName: "copyTechnicalLog"
                            text: root.model && root.model.copied ? qsTr("Technical Log Copied")
                                                                  : qsTr("Copy Technical Log")
                            onClicked: root.model.copyTechnicalLog()
                        }
                    }

                    // The result block
                    ColumnLayout {
                        objectName: "resultBlock"
                        visible: root.model && root.model.editing && root.model.saved
                        spacing: 8
                        Label {
                            objectName: "cameraAdded"
                            text: "✔ " + qsTr("Camera Added")
                            color: Preferences.successColor
                        }
                        Button {
                            objectName: "viewLive"
                            text: qsTr("View Live")
                            highlighted: true
                            onClicked: root.model.viewLive()
                        }
                    }
                }
            }
        }
    }

    CertificateDialog {
        id: trustDialog
        objectName: "trustDialog"
        trustName: "confirmTrust"
        cancelName: "cancelTrust"
        anchors.centerIn: parent
        closePolicy: Popup.CloseOnEscape
        visible: root.model ? root.model.confirmingCertificate : false
        onTrusted: root.model.trustNewCertificate()
        onClosed: if (root.model) root.model.dismissCertificateDialog()
    }
}
