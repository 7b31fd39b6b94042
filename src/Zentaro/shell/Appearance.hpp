// The "appearance" setting: which colour scheme the windows use.
#pragma once

#include <optional>
#include <string_view>

namespace zt::app {

enum class Appearance { automatic, light, dark };

inline constexpr std::string_view appearanceKey = "appearance";

constexpr std::string_view rawValue(Appearance a) {
    switch (a) {
        case Appearance::light:
            return "light";
        case Appearance::dark:
            return "dark";
        case Appearance::automatic:
            break;
    }
    return "automatic";
}

// Exactly the three raw values; anything else is no appearance (callers use automatic).
constexpr std::optional<Appearance> appearanceFromRaw(std::string_view raw) {
    if (raw == "automatic") return Appearance::automatic;
    if (raw == "light") return Appearance::light;
    if (raw == "dark") return Appearance::dark;
    return std::nullopt;
}

}  // namespace zt::app

namespace zt {
// The desktop windows take it outside the app namespace; rawValue is found by ADL.
using app::Appearance;
}  // namespace zt
