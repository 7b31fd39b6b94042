// Headline results of a benchmark, printed as "figure: NAME VALUE UNIT".
#pragma once

#include <cstdio>
#include <string_view>

namespace zt::bench {

inline void figure(std::string_view name, double value, std::string_view unit) {
    std::printf("figure: %.*s %.4g %.*s\n", static_cast<int>(name.size()), name.data(), value,
                static_cast<int>(unit.size()), unit.data());
    std::fflush(stdout);
}

}  // namespace zt::bench
