// One camera's cell: the live surface with its name, status banner, hover
// controls, context menu and the dialog that trusts a changed certificate.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zentaro.UI
import Zentaro.Shell
import Zentaro.Live

// A focus scope: the tile takes Tab itself, then its pills; while any of them has the
// focus the hover controls show as they would under the pointer.
FocusScope {
    id: tile
    required property var engine
    required property string camera
    required property string name
    property bool displayed: true
    property bool expanded: false
    property bool wall: false
    property bool controlsVisible: true
    property bool offersPictureInPicture: false
    property bool reduceTransparency: false
    property bool reduceMotion: false
    property real videoAspect: 0
    readonly property alias model: tileModel
    readonly property alias surface: surface

    signal open()
    signal close()
    signal focusRequested()
    signal remove()
    signal timeline()
    signal pictureInPicture()

    clip: true
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: tile.name
    Accessible.focusable: true
    Accessible.onPressAction: if (!tile.expanded) tile.open()

    // Enter opens the camera; the Menu key and Shift+F10 open its menu.
    Keys.onPressed: (event) => {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !tile.expanded) {
            tile.open()
            event.accepted = true
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            menu.popup(tile, tile.width / 2, tile.height / 2)
            event.accepted = true
        }
    }

    // The scope would hand the focus straight back to the child that still claims it.
    function takeFocusFrom(child) {
        child.focus = false
        tile.forceActiveFocus(Qt.TabFocusReason)
    }

    function act(action) {
        switch (action) {
        case "open": tile.open(); break
        case "close": tile.close(); break
        case "pictureInPicture": tile.pictureInPicture(); break
        case "focus": tile.focusRequested(); break
        case "timeline": tile.timeline(); break
        case "remove": tile.remove(); break
        }
    }

    CameraTileModel {
        id: tileModel
        engine: tile.engine
        camera: tile.camera
        name: tile.name
        displayed: tile.displayed
        expanded: tile.expanded
        wall: tile.wall
        controlsVisible: tile.controlsVisible
        pictureInPicture: tile.offersPictureInPicture
        hovered: hover.hovered || tile.activeFocus
    }

    CameraVideoSurface {
        id: surface
        objectName: "surface"
        anchors.fill: parent
        engine: tile.engine
        camera: tile.camera
        displayed: tile.displayed
        reduceMotion: tile.reduceMotion
        Accessible.name: tile.name
        onStatusUpdated: (status) => tileModel.status = status
        onPresentationChanged: (aspect) => { if (tile.wall) tile.videoAspect = aspect }
    }

    HoverHandler { id: hover }

    FocusRing {
        visible: tile.activeFocus && !tile.wall
        border.color: "white"
        radius: Tokens.tileCornerRadius
        z: 1
    }

    // The whole tile opens the camera (unless it is the expanded one); the right
    // button opens the context menu. Labels and buttons above take their own clicks.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // The tile itself is the button screen readers see.
        Accessible.ignored: true
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                menu.popup(mouse.x, mouse.y)
            else if (!tile.expanded)
                tile.open()
        }
    }

    component NameLabel: VideoCapsule {
        margin: 10
        reduceTransparency: tile.reduceTransparency
        Row {
            spacing: 6
            Rectangle {
                objectName: "statusDot"
                width: 7; height: 7; radius: 3.5
                anchors.verticalCenter: parent.verticalCenter
                color: tileModel.live ? Preferences.overlaySuccessColor : Preferences.overlayWarningColor
                Accessible.ignored: true
            }
            Text {
                text: tile.name
                color: Preferences.overlayTextColor
                elide: Text.ElideRight
                font.pixelSize: Tokens.labelSize
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    NameLabel {
        objectName: "nameLabel"
        visible: !tile.wall
        anchors.left: parent.left
        anchors.top: tile.expanded ? parent.top : undefined
        anchors.bottom: tile.expanded ? undefined : parent.bottom
    }

    // On a wall the label sits on the picture's corner, not the screen's.
    Item {
        visible: tile.wall && tile.videoAspect > 0
        readonly property real fitWidth: Math.min(tile.width, tile.height * tile.videoAspect)
        width: fitWidth
        height: tile.videoAspect > 0 ? fitWidth / tile.videoAspect : 0
        anchors.centerIn: parent
        NameLabel {
            objectName: "wallNameLabel"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
        }
    }

    VideoCapsule {
        margin: 10
        objectName: "clock"
        visible: tileModel.showsClock
        reduceTransparency: tile.reduceTransparency
        anchors.right: parent.right
        anchors.top: parent.top
        Text {
            id: clockText
            objectName: "clockText"
            color: Preferences.overlayTextColor
            font.family: Preferences.tabularFont.family  // the seconds tick: digits of one width
            font.pixelSize: Tokens.labelSize
            font.weight: Font.Medium
            text: tileModel.clockText(new Date())
            Timer {
                interval: 1000
                repeat: true
                running: tileModel.showsClock
                onTriggered: clockText.text = tileModel.clockText(new Date())
            }
        }
    }

    component IconPill: VideoCapsule {
        id: iconPill
        margin: 10
        property string icon
        property string label
        signal clicked()
        reduceTransparency: tile.reduceTransparency
        objectName: label
        Accessible.name: label
        Accessible.role: Accessible.Button
        Accessible.focusable: true
        Accessible.onPressAction: iconPill.clicked()
        activeFocusOnTab: true
        // A pill that hides under the focus hands it back to its tile.
        onVisibleChanged: if (!visible && activeFocus) tile.takeFocusFrom(iconPill)
        Keys.onSpacePressed: iconPill.clicked()
        Keys.onReturnPressed: iconPill.clicked()
        Keys.onEnterPressed: iconPill.clicked()
        FocusRing {
            anchors.margins: 8
            radius: height / 2
            visible: iconPill.activeFocus
            border.color: "white"
        }
        Image {
            source: "qrc:/icons/" + iconPill.icon + ".svg"
            sourceSize.width: 14; sourceSize.height: 14
            cache: false
            width: 14; height: 26
            fillMode: Image.PreserveAspectFit
            MouseArea { anchors.fill: parent; onClicked: iconPill.clicked() }
        }
    }

    Row {
        objectName: "hoverControls"
        visible: tileModel.showsHoverControls
        spacing: 6
        padding: 10
        anchors.right: parent.right
        anchors.top: parent.top
        IconPill {
            visible: tile.offersPictureInPicture
            icon: "pip.enter"
            label: qsTr("Picture in Picture")
            onClicked: tile.pictureInPicture()
        }
        IconPill {
            visible: !tile.expanded
            icon: "arrow.up.left.and.arrow.down.right"
            label: qsTr("Expand")
            onClicked: tile.open()
        }
    }

    component BannerButton: Text {
        id: bannerButton
        signal clicked()
        color: Preferences.overlayTextColor
        font.pixelSize: Tokens.labelSize
        font.weight: Font.Medium
        font.underline: hoverArea.hovered
        objectName: text
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.focusable: true
        Accessible.onPressAction: bannerButton.clicked()
        activeFocusOnTab: true
        onVisibleChanged: if (!visible && activeFocus) tile.takeFocusFrom(bannerButton)
        Keys.onSpacePressed: bannerButton.clicked()
        Keys.onReturnPressed: bannerButton.clicked()
        Keys.onEnterPressed: bannerButton.clicked()
        HoverHandler { id: hoverArea }
        FocusRing {
            anchors.margins: -3
            visible: bannerButton.activeFocus
            border.color: "white"
        }
        MouseArea { anchors.fill: parent; onClicked: bannerButton.clicked() }
    }

    VideoCapsule {
        margin: 10
        objectName: "banner"
        visible: tileModel.bannerVisible
        reduceTransparency: tile.reduceTransparency
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: tile.wall ? parent.top : undefined
        anchors.bottom: tile.wall ? undefined : parent.bottom
        Column {
            spacing: 6
            topPadding: 6
            bottomPadding: 6
            Text {
                objectName: "statusText"
                visible: text.length > 0
                text: tileModel.statusText
                color: Preferences.overlayTextColor
                wrapMode: Text.WordWrap
                width: Math.min(implicitWidth, tile.width - 60)
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Tokens.labelSize
                font.weight: Font.Medium
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Row {
                spacing: 12
                anchors.horizontalCenter: parent.horizontalCenter
                BannerButton {
                    visible: tileModel.bannerFix === CameraTileModel.Trust
                    text: qsTr("Trust New Certificate…")
                    onClicked: tileModel.confirmingCertificate = true
                }
                BannerButton {
                    visible: tileModel.bannerFix === CameraTileModel.Retry
                    text: qsTr("Try Again")
                    onClicked: tileModel.tryAgain()
                }
                BannerButton {
                    visible: tileModel.bannerNavigation && tile.offersPictureInPicture
                    text: qsTr("Picture in Picture")
                    onClicked: tile.pictureInPicture()
                }
                BannerButton {
                    visible: tileModel.bannerNavigation
                    text: qsTr("Timeline")
                    onClicked: tile.timeline()
                }
                BannerButton {
                    visible: tileModel.bannerNavigation
                    text: qsTr("All cameras")
                    onClicked: tile.close()
                }
            }
        }
    }

    Menu {
        id: menu
        objectName: "contextMenu"
        Instantiator {
            model: tileModel.menuItems
            delegate: MenuItem {
                required property var modelData
                text: modelData.text
                objectName: modelData.action
                onTriggered: tile.act(modelData.action)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }

    CertificateDialog {
        id: certificateDialog
        objectName: "certificateDialog"
        visible: tileModel.confirmingCertificate
        anchors.centerIn: Overlay.overlay
        onTrusted: tileModel.trustNewCertificate()
        onRejected: tileModel.confirmingCertificate = false
    }
}
