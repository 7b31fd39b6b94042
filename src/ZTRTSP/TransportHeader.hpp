// The "Transport" field of a SETUP reply, read by the first transport it lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zt {

struct TransportHeader {
    struct Interleaved {
        std::uint8_t rtp = 0;
        std::uint8_t rtcp = 1;
        bool operator==(const Interleaved&) const = default;
    };

    bool isTCP = false;
    std::optional<Interleaved> interleaved;

    // Always gives a value; unreadable parameters are skipped.
    static TransportHeader parse(std::string_view value);
    bool operator==(const TransportHeader&) const = default;
};

}  // namespace zt
