// A step's outcome as a mark drawn in the theme's success or danger colour: a tick for
// passed, a cross for failed. Drawn as strokes so no font has to carry the glyphs.
import QtQuick
import QtQuick.Shapes
import Zentaro.Shell

Item {
    id: mark
    property bool passed: true
    implicitWidth: 18
    implicitHeight: 18
    Accessible.role: Accessible.Graphic
    Accessible.name: passed ? qsTr("Passed") : qsTr("Failed")

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: mark.passed ? Preferences.successColor : Preferences.dangerColor
            strokeWidth: mark.width / 7
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            // A tick through three points, or the first stroke of a cross.
            startX: mark.passed ? mark.width * 0.18 : mark.width * 0.22
            startY: mark.passed ? mark.height * 0.52 : mark.height * 0.22
            PathLine {
                x: mark.passed ? mark.width * 0.42 : mark.width * 0.78
                y: mark.passed ? mark.height * 0.76 : mark.height * 0.78
            }
            PathLine {
                x: mark.passed ? mark.width * 0.84 : mark.width * 0.78
                y: mark.passed ? mark.height * 0.26 : mark.height * 0.78
            }
        }
        ShapePath {
            strokeColor: mark.passed ? "transparent" : Preferences.dangerColor
            strokeWidth: mark.width / 7
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: mark.width * 0.78
            startY: mark.height * 0.22
            PathLine { x: mark.width * 0.22; y: mark.height * 0.78 }
        }
    }
}
