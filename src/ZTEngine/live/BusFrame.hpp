// One picture as a packet-bus subscriber receives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ZTRTP/AccessUnit.hpp"

namespace zt {

// Copies share the picture bytes of `unit`; only the small record is copied.
struct BusFrame {
    // Why frames are missing before this one.
    struct Discontinuity {
        enum class Kind { dropped, restarted };
        Kind kind = Kind::dropped;
        std::int64_t count = 0;  // dropped

        static Discontinuity dropped(std::int64_t count) { return {Kind::dropped, count}; }
        // The source reconnected: the frame starts a new session.
        static Discontinuity restarted() { return {Kind::restarted, 0}; }

        bool isRestarted() const { return kind == Kind::restarted; }
        bool operator==(const Discontinuity&) const = default;
        std::string description() const;
    };

    AccessUnit unit;
    std::chrono::system_clock::time_point receivedAt;
    // Set on the first frame delivered after a gap.
    std::optional<Discontinuity> discontinuity;
    // Frames this subscriber lost just before this one.
    std::int64_t framesSkippedBefore = 0;
    // From the cached group of pictures, and not the newest picture.
    bool isCatchUp = false;

    // What the bus counts: the length-prefixed NAL units, nothing else.
    std::int64_t byteSize() const { return static_cast<std::int64_t>(unit.size()); }
    bool isRestarted() const { return discontinuity && discontinuity->isRestarted(); }
};

}  // namespace zt
