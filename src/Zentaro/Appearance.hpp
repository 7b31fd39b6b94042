// The user's appearance choice, as the desktop windows take it when they build content.
#pragma once

#include <optional>
#include <string_view>

namespace zt {

enum class Appearance { automatic, light, dark };

inline std::string_view rawValue(Appearance appearance) {
    switch (appearance) {
        case Appearance::light:
            return "light";
        case Appearance::dark:
            return "dark";
        case Appearance::automatic:
            break;
    }
    return "automatic";
}

}  // namespace zt
