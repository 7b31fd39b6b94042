// The main window: sidebar destinations and cameras, the detail column with its
// toolbar and strips, the removal and failure alerts, the timeline sheet.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Zentaro.Shell
import Zentaro.UI

ApplicationWindow {
    id: window
    required property MainWindowModel shell
    objectName: "mainWindow"
    title: "Zentaro"
    width: 1280
    height: 840
    minimumWidth: 780
    minimumHeight: 500
    color: Preferences.windowColor
    palette.window: Preferences.windowColor
    palette.windowText: Preferences.textColor
    palette.base: Preferences.fieldColor
    palette.text: Preferences.textColor
    palette.button: Preferences.controlColor
    palette.buttonText: Preferences.textColor
    palette.highlight: Preferences.accent
    palette.highlightedText: Preferences.highlightedTextColor
    palette.placeholderText: Preferences.secondaryTextColor
    font: Preferences.font

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            title: qsTr("Zentaro")
            MenuItem {
                text: qsTr("Settings\u2026")
                onTriggered: App.openWindow("settings")
            }
            MenuSeparator {}
            MenuItem {
                objectName: "quitItem"
                text: qsTr("Quit Zentaro")
                onTriggered: App.quit()
            }
        }
        Menu {
            objectName: "helpMenu"
            title: qsTr("Help")
        }
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: App.quit()
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        Rectangle {
            objectName: "sidebar"
            SplitView.minimumWidth: 185
            SplitView.preferredWidth: 236
            SplitView.maximumWidth: 290
            color: Preferences.sidebarColor

            // A column in a Flickable rather than a ListView with a footer: Qt 6.4 cannot make
            // a view's footer from a bound component.
            Flickable {
                id: sidebarList
                anchors.fill: parent
                anchors.topMargin: 8
                clip: true
                contentWidth: width
                contentHeight: sidebarColumn.height
                Column {
                    id: sidebarColumn
                    width: sidebarList.width
                    Repeater {
                        id: destinationRows
                        model: window.shell.destinations
                        delegate: ItemDelegate {
                            id: destinationRow
                            required property var modelData
                            required property int index
                            objectName: "destination_" + modelData.raw
                            width: sidebarList.width
                            topPadding: 5
                            bottomPadding: 5
                            highlighted: window.shell.destination === modelData.raw
                            focusPolicy: Qt.StrongFocus
                            Accessible.name: modelData.title
                            // The arrow keys move the selection along the destinations.
                            function step(by: int) {
                                const next = destinationRows.itemAt(index + by) as ItemDelegate
                                if (!next) return
                                next.forceActiveFocus(Qt.TabFocusReason)
                                next.clicked()
                            }
                            Keys.onUpPressed: step(-1)
                            Keys.onDownPressed: step(1)
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            FocusRing {
                                visible: destinationRow.visualFocus
                                border.color: destinationRow.highlighted ? destinationRow.palette.highlightedText
                                                                         : destinationRow.palette.highlight
                            }
                            // The sidebar's own surface under every row; the selected row on the
                            // accent, its icon and label in the highlighted-text colour.
                            background: Rectangle {
                                color: destinationRow.highlighted ? Preferences.accent
                                    : destinationRow.down ? Preferences.controlColor : Preferences.sidebarColor
                            }
                            contentItem: RowLayout {
                                spacing: 8
                                Symbol {
                                    objectName: "destinationIcon"
                                    name: destinationRow.modelData.symbol
                                    color: destinationRow.highlighted ? Preferences.highlightedTextColor : Preferences.accent
                                }
                                Label {
                                    objectName: "destinationLabel"
                                    text: destinationRow.modelData.title
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: destinationRow.highlighted ? Preferences.highlightedTextColor : Preferences.textColor
                                    Layout.fillWidth: true
                                }
                            }
                            onClicked: window.shell.destination = modelData.raw
                        }
                    }
                    Column {
                        width: sidebarList.width
                        visible: window.shell.cameras.length > 0
                        Label {
                            objectName: "camerasHeader"
                            leftPadding: 12
                            topPadding: 14
                            bottomPadding: 4
                            text: qsTr("Cameras")
                            color: Preferences.secondaryTextColor
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                        Repeater {
                            id: cameraRows
                            model: window.shell.cameras
                            delegate: ItemDelegate {
                                id: cameraRow
                                required property var modelData
                                required property int index
                                objectName: "cameraRow_" + modelData.id
                                width: sidebarList.width
                                focusPolicy: Qt.StrongFocus
                                Accessible.name: modelData.name
                                function popupMenu(x: real, y: real) {
                                    cameraMenu.camera = cameraRow.modelData.id
                                    cameraMenu.popup(cameraRow, x, y)
                                }
                                // Up and Down move between the camera rows; the Menu key and
                                // Shift+F10 open the row's menu.
                                Keys.onPressed: (event) => {
                                    let next = null
                                    if (event.key === Qt.Key_Up || event.key === Qt.Key_Down)
                                        next = cameraRows.itemAt(index + (event.key === Qt.Key_Up ? -1 : 1)) as Item
                                    if (next) {
                                        next.forceActiveFocus(Qt.TabFocusReason)
                                        event.accepted = true
                                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                        cameraRow.clicked()
                                        event.accepted = true
                                    } else if (event.key === Qt.Key_Menu
                                               || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                                        popupMenu(0, height)
                                        event.accepted = true
                                    }
                                }
                                FocusRing {
                                    visible: cameraRow.visualFocus
                                    border.color: cameraRow.palette.highlight
                                }
                                background: Rectangle {
                                    color: cameraRow.down ? Preferences.controlColor : Preferences.sidebarColor
                                }
                                contentItem: RowLayout {
                                    spacing: 8
                                    Symbol { name: "video"; color: Preferences.accent }
                                    Label {
                                        text: cameraRow.modelData.name
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Preferences.textColor
                                        Layout.fillWidth: true
                                    }
                                }
                                onClicked: window.shell.showLive(modelData.id)
                                TapHandler {
                                    acceptedButtons: Qt.RightButton
                                    onTapped: {
                                        cameraMenu.camera = cameraRow.modelData.id
                                        cameraMenu.popup()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "detail"
            spacing: 0
            SplitView.fillWidth: true

            ToolBar {
                Layout.fillWidth: true
                background: Rectangle { color: Preferences.windowColor }
                RowLayout {
                    id: toolbarRow
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 10
                    spacing: 8
                    // Where the row is too narrow for every label the layout picker shows its
                    // icons alone (still named, with tooltips). Measured on the full-size picker
                    // below, so the choice never feeds back into what it measures.
                    readonly property real roomNeeded: detailTitle.implicitWidth + addCameraButton.implicitWidth
                        + (liveControls.visible ? pickerProbe.implicitWidth + wallButton.implicitWidth
                           + (followSwitch.visible ? followSwitch.implicitWidth + spacing : 0) + 2 * spacing : 0)
                        + 3 * spacing
                    readonly property bool compactPicker: width < roomNeeded
                    Row {
                        id: pickerProbe
                        visible: false
                        Repeater {
                            model: window.shell.layouts
                            delegate: Button {
                                required property string label
                                text: label
                            }
                        }
                    }
                    Label {
                        id: detailTitle
                        objectName: "detailTitle"
                        text: window.shell.title
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: Preferences.textColor
                    }
                    Item { Layout.fillWidth: true }
                    RowLayout {
                        id: liveControls
                        objectName: "liveControls"
                        // Nothing to lay out or put on a wall before the first camera.
                        visible: window.shell.liveControlsVisible && window.shell.cameras.length > 0
                        spacing: 8
                        Row {
                            objectName: "layoutPicker"
                            Accessible.name: qsTr("Layout")
                            Repeater {
                                model: window.shell.layouts
                                delegate: Button {
                                    id: layoutButton
                                    required property string raw
                                    required property string label
                                    required property string iconSource
                                    objectName: "layout_" + raw
                                    text: label
                                    icon.source: iconSource
                                    display: toolbarRow.compactPicker ? AbstractButton.IconOnly : AbstractButton.TextOnly
                                    // An icon alone needs no more than itself: the style's background
                                    // would keep the width of a labelled button.
                                    implicitWidth: toolbarRow.compactPicker
                                        ? implicitContentWidth + leftPadding + rightPadding
                                        : Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                                   implicitContentWidth + leftPadding + rightPadding)
                                    ToolTip.visible: toolbarRow.compactPicker && layoutButton.hovered
                                    ToolTip.text: label
                                    Accessible.name: label
                                    checkable: true
                                    checked: window.shell.layout === raw
                                    onClicked: window.shell.layout = raw
                                }
                            }
                        }
                        Switch {
                            id: followSwitch
                            objectName: "followActivity"
                            visible: window.shell.followToggleVisible
                            text: qsTr("Follow activity")
                            Accessible.name: text
                            checked: window.shell.followsActivity
                            onToggled: window.shell.followsActivity = checked
                        }
                        Button {
                            id: wallButton
                            objectName: "wallMode"
                            text: qsTr("Wall Mode")
                            Accessible.name: text
                            enabled: window.shell.wallMenuEnabled
                            onClicked: wallMenu.popup(wallButton, 0, wallButton.height)
                            Menu {
                                id: wallMenu
                                Repeater {
                                    model: window.shell.wallMenu
                                    delegate: MenuItem {
                                        required property var modelData
                                        required property int index
                                        text: modelData.title
                                        onTriggered: window.shell.openWall(index)
                                    }
                                }
                            }
                        }
                    }
                    Button {
                        id: addCameraButton
                        objectName: "addCamera"
                        text: "+ " + qsTr("Add Camera")
                        Accessible.name: qsTr("Add Camera")
                        highlighted: true
                        visible: window.shell.destination !== "add"
                        onClicked: window.shell.goToAdd()
                    }
                }
            }

            Rectangle {
                objectName: "thermalBanner"
                Layout.fillWidth: true
                visible: window.shell.thermalVisible
                implicitHeight: visible ? thermalLabel.implicitHeight + 16 : 0
                color: window.shell.reduceTransparency ? Preferences.windowColor : Preferences.surfaceColor
                Label {
                    id: thermalLabel
                    anchors.fill: parent
                    anchors.margins: 8
                    text: "\u26A0 " + qsTr("Detection paused because this computer is too hot. Motion analysis is still running.")
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: Preferences.textColor
                }
            }

            StackLayout {
                objectName: "destinations"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: {
                    switch (window.shell.destination) {
                    case "events": return 1
                    case "zones": return 2
                    case "add": return 3
                    case "settings": return 4
                    default: return window.shell.showsGrid ? 0 : 5
                    }
                }
                LiveDestination { shell: window.shell }
                EventsDestination { shell: window.shell }
                ZonesDestination { shell: window.shell }
                AddCameraDestination { shell: window.shell }
                SettingsContent { cameraCount: window.shell.cameras.length }
                EmptyState {
                    objectName: "emptyState"
                    icon: "square.grid.2x2"
                    title: qsTr("No cameras yet")
                    text: qsTr("Add a camera on your network to watch it live and record it.")
                    actionText: qsTr("Add Camera")
                    actionName: "emptyAddCamera"
                    onActivated: window.shell.goToAdd()
                }
            }

            ColumnLayout {
                objectName: "statusFooter"
                Layout.fillWidth: true
                spacing: 0
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Preferences.separatorColor }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 32
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Label {
                        objectName: "localOnly"
                        text: qsTr("Local only")
                        font.pixelSize: 11
                        color: Preferences.secondaryTextColor
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }

    // One context menu for every camera row, told which camera it is for.
    Menu {
        id: cameraMenu
        objectName: "cameraMenu"
        property string camera
        MenuItem { text: qsTr("Timeline"); onTriggered: window.shell.openTimeline(cameraMenu.camera) }
        MenuItem { text: qsTr("Picture in Picture"); onTriggered: window.shell.pictureInPicture(cameraMenu.camera) }
        MenuItem { text: qsTr("Remove Camera\u2026"); onTriggered: window.shell.askRemoval(cameraMenu.camera) }
    }

    Dialog {
        objectName: "removeDialog"
        anchors.centerIn: parent
        modal: true
        title: qsTr("Remove this camera?")
        visible: window.shell.confirmingRemoval
        footer: DialogButtonBox {
            Button {
                objectName: "confirmRemove"
                text: qsTr("Remove Camera")
                DialogButtonBox.buttonRole: Dialog.DestructiveRole
                onClicked: window.shell.confirmRemoval()
            }
            Button {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: Dialog.RejectRole
            }
        }
        onRejected: window.shell.dismissRemoval()
        onClosed: window.shell.dismissRemoval()
    }

    Dialog {
        objectName: "catalogFailedAlert"
        anchors.centerIn: parent
        modal: true
        title: qsTr("Could not load cameras from the keyring.")
        visible: window.shell.catalogFailed
        footer: DialogButtonBox {
            Button {
                objectName: "tryAgain"
                text: qsTr("Try Again")
                DialogButtonBox.buttonRole: Dialog.AcceptRole
                onClicked: window.shell.retryLoad()
            }
            Button {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: Dialog.RejectRole
            }
        }
        onClosed: window.shell.dismissCatalogFailure()
    }

    Dialog {
        objectName: "removalFailedAlert"
        anchors.centerIn: parent
        modal: true
        title: qsTr("Could not remove the camera from the keyring.")
        visible: window.shell.removalFailed
        standardButtons: Dialog.Ok
        onClosed: window.shell.dismissRemovalFailure()
    }

    Popup {
        objectName: "timelineSheet"
        anchors.centerIn: parent
        width: Math.max(700, parent.width * 0.7)
        height: Math.max(500, parent.height * 0.7)
        modal: true
        visible: window.shell.timelineOpen
        onClosed: window.shell.dismissTimeline()
        Label {
            anchors.centerIn: parent
            text: qsTr("Timeline") + " \u2014 " + window.shell.timelineCamera
            textFormat: Text.PlainText
            color: Preferences.textColor
        }
    }
}
