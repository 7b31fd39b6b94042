import QtQuick
import QtQuick.Window
import Zentaro.UI

Window {
    objectName: "mainWindow"
    width: 1280
    height: 840
    minimumWidth: 780
    minimumHeight: 500
    visible: true
    title: "Zentaro"
    color: "#1e1e1e"
}
