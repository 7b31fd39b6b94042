// The events destination: until the event browser lands, what events are and the
// step that brings the first ones.
pragma ComponentBehavior: Bound
import QtQuick
import Zentaro.Shell
import Zentaro.UI

Item {
    id: root
    objectName: "eventsDestination"
    required property MainWindowModel shell
    readonly property bool hasCameras: root.shell.cameras.length > 0

    EmptyState {
        anchors.fill: parent
        icon: "waveform.path"
        title: qsTr("No events yet")
        text: root.hasCameras
            ? qsTr("Events appear here when a camera sees a person, a pet, a vehicle or motion.")
            : qsTr("Add a camera, and events appear here when it sees a person, a pet, a vehicle or motion.")
        actionText: root.hasCameras ? qsTr("Show Live") : qsTr("Add Camera")
        onActivated: {
            if (root.hasCameras)
                root.shell.destination = "live"
            else
                root.shell.goToAdd()
        }
    }
}
