pragma ComponentBehavior: Bound
import QtQuick
DestinationPlaceholder { objectName: "eventsDestination"; title: qsTr("Events") }
