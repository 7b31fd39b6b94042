// A platform symbol name drawn as a glyph the bundled fonts carry.
pragma ComponentBehavior: Bound
import QtQuick
import Zentaro.Shell

Text {
    property string name
    readonly property var glyphs: ({
        "square.grid.2x2": "\u229E", "magnifyingglass": "\u2315", "pentagon": "\u2B20",
        "plus.circle": "\u2295", "slider.horizontal.3": "\u2630", "video": "\u25B6",
        "plus": "+", "lock": "\u26BF", "waveform.path": "\u223F",
        "arrow.up.left.and.arrow.down.right": "\u2922", "exclamationmark.triangle": "\u26A0",
        "rectangle.split.3x1": "\u25A5", "square.grid.3x3": "\u25A6",
        "rectangle.leadingthird.inset.filled": "\u25E7"
    })
    text: glyphs[name] !== undefined ? glyphs[name] : ""
    font.pixelSize: 14
    color: Preferences.textColor
    Accessible.ignored: true
}
