// How a camera grid arranges its tiles, and the geometry of that arrangement.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zt::app {

// `automatic` is the case whose raw value is "auto" (a C++ keyword).
enum class CameraLayout { automatic, twoByTwo, threeByThree, spotlight };

inline constexpr std::array<CameraLayout, 4> allCameraLayouts = {
    CameraLayout::automatic, CameraLayout::twoByTwo, CameraLayout::threeByThree, CameraLayout::spotlight};

std::string_view rawValue(CameraLayout layout);
// None for anything but the four raw values (labels such as "Auto" included).
std::optional<CameraLayout> cameraLayoutFromRawValue(std::string_view raw);
// What the layout picker shows, and the bundled icon named after its symbol.
std::string_view label(CameraLayout layout);
std::string_view symbolName(CameraLayout layout);
// Tiles on one page; none for automatic (every camera on one page).
std::optional<int> tilesPerPage(CameraLayout layout);

struct TileRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxY() const { return y + height; }
    bool operator==(const TileRect&) const = default;
};

// Places `count` 16:9 tiles (cells 0 ... count - 1) for a width; a fixed height
// (wall windows) divides that height among the rows instead.
struct TileLayout {
    static constexpr double defaultWidth = 760;
    static constexpr double maximumTileHeight = 610;

    CameraLayout mode = CameraLayout::automatic;
    int count = 0;
    std::optional<double> height;
    double spacing = 8;

    int columns(double width) const;
    int rows(double width) const;
    TileRect tileFrame(int index, double width) const;
    // The container's size for a proposed width (none: 760).
    TileRect sizeThatFits(std::optional<double> proposedWidth) const;
    // Whether cell `index` shows any of the rows viewTop ..< viewTop + viewHeight of the
    // container (negative viewHeight: all of them); no cell and an empty cell show none.
    bool isInView(int index, double width, double viewTop, double viewHeight) const;
};

}  // namespace zt::app
