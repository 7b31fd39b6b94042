// The shared vocabulary of look: metrics in points, the accent colour, the colours of
// each role a view draws (surfaces, texts, marks) and the colours that mark detected
// kinds, for a light or dark colour scheme.
#pragma once

#include <algorithm>
#include <cmath>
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

// What a colour is for. Texts keep 4.5:1 and marks 3:1 on every surface they are drawn on
// (TokensTests holds the pairs); overlays are the capsules and walls drawn over video,
// which look the same in both schemes.
enum class Role {
    window,           // the window behind everything
    sidebar,          // the main window's sidebar, one surface from top to bottom
    surface,          // cards and rows raised above the window
    field,            // text fields and lists
    control,          // buttons
    separator,        // hairlines between regions
    text,             // body text
    secondaryText,    // captions and explanations
    highlightedText,  // text and icons on the accent (a selected row, a primary button)
    icon,             // icons drawn on the window, surfaces and controls
    success,          // a passed step's mark
    danger,           // a failed step's mark
    warning,          // a camera that is still connecting
    overlay,          // behind texts drawn over video and on walls
    overlayText,      // texts and icons over video and on walls
};

constexpr RGB color(Role role, ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    switch (role) {
        case Role::window:
            return dark ? RGB{30, 30, 30} : RGB{246, 246, 246};
        case Role::sidebar:
            return dark ? RGB{40, 40, 42} : RGB{232, 232, 236};
        case Role::surface:
            return dark ? RGB{44, 44, 46} : RGB{255, 255, 255};
        case Role::field:
            return dark ? RGB{22, 22, 24} : RGB{255, 255, 255};
        case Role::control:
            return dark ? RGB{58, 58, 60} : RGB{236, 236, 238};
        case Role::separator:
            return dark ? RGB{84, 84, 88} : RGB{198, 198, 202};
        case Role::text:
            return dark ? RGB{235, 235, 235} : RGB{28, 28, 30};
        case Role::secondaryText:
            return dark ? RGB{160, 160, 166} : RGB{92, 92, 98};
        case Role::highlightedText:
            return {255, 255, 255};
        case Role::icon:
            return dark ? RGB{200, 200, 206} : RGB{72, 72, 76};
        case Role::success:
            return dark ? RGB{48, 209, 88} : RGB{30, 130, 56};
        case Role::danger:
            return dark ? RGB{255, 105, 97} : RGB{200, 20, 30};
        case Role::warning:
            return dark ? RGB{255, 159, 10} : RGB{178, 80, 0};
        case Role::overlay:
            return {0, 0, 0};
        case Role::overlayText:
            return {255, 255, 255};
    }
    return {};
}

// The WCAG 2 contrast ratio of two opaque colours, 1 to 21.
inline double contrastRatio(RGB a, RGB b) {
    auto channel = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto luminance = [&](RGB c) {
        return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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
