// The shared vocabulary of look: metrics in points, the accent colour and the
// colours that mark detected kinds, for a light or dark colour scheme.
#pragma once

#include <cstdint>

namespace zt::ui {

enum class ColorScheme { light, dark };

struct RGB {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend constexpr bool operator==(RGB, RGB) = default;
};

namespace DesignTokens {

// Font sizes, then corner radii and spacings, then the zone editor's side panel.
inline constexpr double captionSize = 11;
inline constexpr double labelSize = 12;  // every label on a camera tile, medium weight
inline constexpr double bodySize = 13;
inline constexpr double headlineSize = 15;
inline constexpr double titleSize = 20;
inline constexpr double largeTitleSize = 28;
inline constexpr double tileCornerRadius = 14;
inline constexpr double spacing = 16;
inline constexpr double wideSpacing = 18;
inline constexpr double sidePanelWidth = 236;

constexpr RGB accent(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGB{10, 111, 224} : RGB{0, 102, 214};
}

enum class DetectionColor { person, vehicle, package, pet };

constexpr RGB color(DetectionColor kind, ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    switch (kind) {
        case DetectionColor::person:
            return dark ? RGB{255, 159, 10} : RGB{178, 80, 0};
        case DetectionColor::vehicle:
            return dark ? RGB{100, 210, 255} : RGB{0, 110, 153};
        case DetectionColor::package:
            return dark ? RGB{191, 90, 242} : RGB{142, 46, 196};
        case DetectionColor::pet:
            return dark ? RGB{99, 230, 190} : RGB{11, 122, 87};
    }
    return {};
}

}  // namespace DesignTokens

}  // namespace zt::ui
