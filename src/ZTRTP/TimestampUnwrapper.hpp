// Extends 32-bit RTP timestamps to a signed 64-bit time that counts from the first one.
#pragma once

#include <cstdint>
#include <optional>

namespace zt {

// Each step moves by the signed 32-bit difference to the previous timestamp, so the
// time survives wrap-around and may also step backwards.
struct TimestampUnwrapper {
    std::optional<std::uint32_t> last;
    std::int64_t value = 0;

    std::int64_t unwrap(std::uint32_t timestamp) {
        if (last) value += static_cast<std::int32_t>(timestamp - *last);
        last = timestamp;
        return value;
    }
    void reset() {
        last.reset();
        value = 0;
    }
};

}  // namespace zt
