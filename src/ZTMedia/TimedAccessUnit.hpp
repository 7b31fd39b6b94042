// An access unit paired with the wall-clock time it was received.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "ZTRTP/AccessUnit.hpp"

namespace zt {

struct TimedAccessUnit {
    TimedAccessUnit() = default;
    TimedAccessUnit(AccessUnit unit, std::chrono::system_clock::time_point receivedAt,
                    std::optional<std::int64_t> decodeTicks = std::nullopt)
        : unit(std::move(unit)), receivedAt(receivedAt), decodeTicks(decodeTicks) {}

    AccessUnit unit;
    std::chrono::system_clock::time_point receivedAt;
    // Its decode time in a file of a reordered stream (ticks of the unit's clock rate);
    // none where decode and presentation times are the same.
    std::optional<std::int64_t> decodeTicks;
};

}  // namespace zt
