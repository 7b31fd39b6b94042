// Which of a camera's two streams a display wants.
#pragma once

#include <cstdint>

namespace zt {

struct StreamQuality {
    // `automatic` is the case the interface calls "auto" (a C++ keyword).
    enum class Kind { automatic, main, sub };

    Kind kind = Kind::automatic;
    std::int64_t targetPixelWidth = 0;  // automatic only

    static constexpr std::int64_t substreamMaximumWidth = 960;

    static constexpr StreamQuality automatic(std::int64_t targetPixelWidth) {
        return {Kind::automatic, targetPixelWidth};
    }
    static constexpr StreamQuality main() { return {Kind::main, 0}; }
    static constexpr StreamQuality sub() { return {Kind::sub, 0}; }

    // automatic: the substream for displays at most 960 pixels wide; sub: always;
    // main: never. Only a camera that has a substream ever gets it.
    constexpr bool wantsSubstream(bool cameraHasSubstream) const {
        if (!cameraHasSubstream) return false;
        switch (kind) {
            case Kind::automatic:
                return targetPixelWidth <= substreamMaximumWidth;
            case Kind::main:
                return false;
            case Kind::sub:
                return true;
        }
        return false;
    }

    constexpr bool operator==(const StreamQuality& other) const {
        return kind == other.kind && (kind != Kind::automatic || targetPixelWidth == other.targetPixelWidth);
    }
};

}  // namespace zt
