import QtQuick
DestinationPlaceholder { objectName: "eventsDestination"; title: qsTr("Events") }
