// Sustained packet loss of one stream, judged from its receiver's gap counter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace zt {

// A sliding 30-second window of counter increases, each capped at 3: loss is
// reported while the increases in the window add up to more than 2.
struct PacketLossAdvice {
    using Date = std::chrono::system_clock::time_point;
    static constexpr std::chrono::seconds window{30};
    static constexpr std::int64_t increaseCap = 3;
    static constexpr std::int64_t threshold = 2;

    std::int64_t previous = 0;
    std::deque<std::pair<Date, std::int64_t>> observations;  // oldest first

    // One look at the counter; a counter below the last one (a new receiver) starts
    // the window afresh. True when loss is to be reported.
    bool observe(std::int64_t counter, Date now);
    void reset() { *this = {}; }
};

}  // namespace zt
