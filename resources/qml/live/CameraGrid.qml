// The live grid: one tile per camera kept alive across pages, layouts and
// expansion, "Add Camera" tiles in a 3×3 page, and the paging bar. The main
// window and the wall windows embed it; it reaches the engine only through the
// tiles and the grid model.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Zentaro.UI
import Zentaro.Shell
import Zentaro.Live

Item {
    id: grid
    // The engine (an EngineHandle) and the cameras: a JS array of {id, name} or a
    // list model with roles "id" and "name".
    required property var engine
    required property var cameras
    // A CameraLayout raw value. The grid writes it (and says so with layoutEdited)
    // when a tile's "Set as Spotlight" switches to the spotlight arrangement.
    property string layout: "auto"
    // The expanded camera's id, "" for all cameras; written on open and close.
    property string expanded: ""
    property bool followsActivity: false
    // Negative: the grid scrolls; otherwise it fills exactly this height (wall mode).
    property real wallHeight: -1
    property bool controlsVisible: true
    // False while nobody can see the grid (walls cover every screen): its tiles let go
    // of their streams as a hidden window's do.
    property bool displayed: true
    property bool offersPictureInPicture: false
    property bool reduceMotion: false
    property bool reduceTransparency: false
    readonly property alias model: gridModel
    readonly property bool wall: wallHeight >= 0

    signal addRequested()
    signal removeRequested(string camera, string name)
    signal timelineRequested(string camera, string name)
    signal pictureInPictureRequested(string camera, string name)
    signal layoutEdited(string layout)
    signal expandedEdited(string camera)

    readonly property int animationDuration: reduceMotion ? 0 : 220

    CameraGridModel {
        id: gridModel
        engine: grid.engine
        cameras: grid.cameras
        layout: grid.layout
        expanded: grid.expanded
        followsActivity: grid.followsActivity
        wall: grid.wall
        onLayoutChanged: if (layout !== grid.layout) { grid.layout = layout; grid.layoutEdited(layout) }
        onExpandedChanged: if (expanded !== grid.expanded) { grid.expanded = expanded; grid.expandedEdited(expanded) }
    }

    // A wall leaves on Escape itself; the grid's own use of it is for windows only.
    Shortcut {
        sequence: "Escape"
        enabled: !grid.wall && grid.visible
        onActivated: gridModel.exitCommand()
    }

    component TileContainer: TileLayout {
        mode: gridModel.containerMode
        count: gridModel.visibleCount + gridModel.addTileCount
        fixedHeight: grid.wall ? grid.wallHeight : -1
        spacing: 8

        Repeater {
            model: gridModel.cameraModel
            delegate: CameraTile {
                id: cell
                // "name" is the tile's own required property, filled from the row.
                required property string cameraId
                // The camera's place on the page shown, -1 off it.
                required property int slot
                objectName: "tile-" + cameraId
                engine: grid.engine
                camera: cameraId
                // A tile scrolled out of view counts as not displayed.
                displayed: slot >= 0 && TileSlot.inView && grid.displayed
                expanded: gridModel.expanded === cameraId
                wall: grid.wall
                controlsVisible: grid.controlsVisible
                offersPictureInPicture: grid.offersPictureInPicture
                reduceMotion: grid.reduceMotion
                reduceTransparency: grid.reduceTransparency
                TileSlot.index: slot
                opacity: slot >= 0 ? 1 : 0
                enabled: slot >= 0
                Accessible.ignored: slot < 0
                onOpen: gridModel.open(cameraId)
                onClose: gridModel.close()
                onFocusRequested: gridModel.focus(cameraId)
                onRemove: grid.removeRequested(cameraId, name)
                onTimeline: grid.timelineRequested(cameraId, name)
                onPictureInPicture: grid.pictureInPictureRequested(cameraId, name)
                Behavior on x { NumberAnimation { duration: grid.animationDuration; easing.type: Easing.InOutQuad } }
                Behavior on y { NumberAnimation { duration: grid.animationDuration; easing.type: Easing.InOutQuad } }
                Behavior on width { NumberAnimation { duration: grid.animationDuration; easing.type: Easing.InOutQuad } }
                Behavior on height { NumberAnimation { duration: grid.animationDuration; easing.type: Easing.InOutQuad } }
            }
        }

        Repeater {
            model: gridModel.addTileCount
            delegate: AbstractButton {
                id: addTile
                required property int index
                objectName: "addCamera" + index
                TileSlot.index: gridModel.visibleCount + index
                Accessible.name: qsTr("Add Camera")
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: grid.addRequested()
                FocusRing {
                    visible: addTile.visualFocus
                    border.color: addTile.palette.highlight
                    radius: 14
                }
                background: Shape {
                    ShapePath {
                        strokeColor: Preferences.separatorColor
                        strokeWidth: 1
                        strokeStyle: ShapePath.DashLine
                        dashPattern: [4, 4]
                        capStyle: ShapePath.FlatCap
                        joinStyle: ShapePath.MiterJoin
                        fillColor: "transparent"
                        startX: 14.5; startY: 0.5
                        PathLine { x: addTile.width - 14.5; y: 0.5 }
                        PathArc { x: addTile.width - 0.5; y: 14.5; radiusX: 14; radiusY: 14 }
                        PathLine { x: addTile.width - 0.5; y: addTile.height - 14.5 }
                        PathArc { x: addTile.width - 14.5; y: addTile.height - 0.5; radiusX: 14; radiusY: 14 }
                        PathLine { x: 14.5; y: addTile.height - 0.5 }
                        PathArc { x: 0.5; y: addTile.height - 14.5; radiusX: 14; radiusY: 14 }
                        PathLine { x: 0.5; y: 14.5 }
                        PathArc { x: 14.5; y: 0.5; radiusX: 14; radiusY: 14 }
                    }
                }
                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: 6
                        // The plus drawn in the theme's icon colour: a white-stroked image
                        // vanishes on the light window.
                        Item {
                            objectName: "addCameraPlus"
                            anchors.horizontalCenter: parent.horizontalCenter
                            implicitWidth: Tokens.headlineSize
                            implicitHeight: Tokens.headlineSize
                            Rectangle {
                                anchors.centerIn: parent
                                width: parent.width; height: 2; radius: 1
                                color: Preferences.iconColor
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 2; height: parent.height; radius: 1
                                color: Preferences.iconColor
                            }
                        }
                        Text {
                            text: qsTr("Add Camera")
                            color: Preferences.secondaryTextColor
                            font.pixelSize: Tokens.bodySize
                        }
                    }
                }
            }
        }
    }

    component PageButton: ToolButton {
        property string symbol
        property string label
        objectName: label
        Accessible.name: label
        icon.source: "qrc:/icons/" + symbol + ".svg"
        icon.width: 12
        icon.height: 12
        icon.cache: false
        icon.color: Preferences.iconColor  // the bundled icons are white strokes
        display: AbstractButton.IconOnly
    }

    // One body for both modes (tiles are never made twice): a wall fills its height
    // exactly and neither scrolls nor pages; a window's grid scrolls with the bar under it.
    Flickable {
        id: body
        objectName: "gridFlickable"
        anchors.fill: parent
        interactive: !grid.wall
        contentWidth: width
        contentHeight: grid.wall ? height : column.height + 16
        clip: !grid.wall
        ScrollBar.vertical: ScrollBar { policy: grid.wall ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded }
        Column {
            id: column
            x: grid.wall ? 0 : 18
            y: grid.wall ? 0 : 8
            width: grid.wall ? body.width : body.width - 36
            spacing: 10
            TileContainer {
                objectName: "tileContainer"
                width: column.width
                height: grid.wall ? grid.wallHeight : implicitHeight
                // A wall shows all of itself; a window's grid the part its scroll shows.
                viewTop: grid.wall ? 0 : body.contentY - column.y - y
                viewHeight: grid.wall ? -1 : body.height
            }
            Row {
                objectName: "pagingBar"
                visible: !grid.wall && gridModel.showsPagingBar
                spacing: 12
                anchors.horizontalCenter: parent.horizontalCenter
                PageButton {
                    symbol: "chevron.left"
                    label: qsTr("Previous page")
                    enabled: gridModel.canGoBack
                    onClicked: gridModel.previousPage()
                }
                Label {
                    objectName: "pageText"
                    text: gridModel.pageText
                    font.pixelSize: Tokens.labelSize
                    anchors.verticalCenter: parent.verticalCenter
                }
                PageButton {
                    symbol: "chevron.right"
                    label: qsTr("Next page")
                    enabled: gridModel.canGoForward
                    onClicked: gridModel.nextPage()
                }
            }
        }
    }
}
