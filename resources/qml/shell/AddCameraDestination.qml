import QtQuick
DestinationPlaceholder { objectName: "addDestination"; title: qsTr("Add Camera") }
