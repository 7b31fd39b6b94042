import QtQuick
DestinationPlaceholder { objectName: "zonesDestination"; title: qsTr("Zones") }
