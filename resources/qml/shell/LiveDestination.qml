// The live destination: the camera grid over the shell's cameras and layout.
pragma ComponentBehavior: Bound
import QtQuick
import Zentaro.Live
import Zentaro.Shell
import Zentaro.UI

Item {
    id: live
    required property MainWindowModel shell
    objectName: "liveDestination"

    CameraGrid {
        objectName: "liveGrid"
        anchors.fill: parent
        engine: Engine.handle
        cameras: live.shell.cameras
        layout: live.shell.layout
        expanded: live.shell.expanded
        followsActivity: live.shell.followsActivity
        displayed: live.shell.gridDisplayed
        offersPictureInPicture: true
        reduceTransparency: live.shell.reduceTransparency
        onAddRequested: live.shell.goToAdd()
        onRemoveRequested: (camera, name) => live.shell.askRemoval(camera)
        onTimelineRequested: (camera, name) => live.shell.openTimeline(camera)
        onPictureInPictureRequested: (camera, name) => live.shell.pictureInPicture(camera)
        onLayoutEdited: (layout) => live.shell.layout = layout
        onExpandedEdited: (camera) => live.shell.setExpanded(camera)
    }
}
