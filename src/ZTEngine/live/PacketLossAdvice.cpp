/*
 * Adds up recent counter increases to judge loss: 1 and then 5 within the window count as 1 + 3 =
 * 4, over the threshold of 2.
 */
#include "ZTEngine/live/PacketLossAdvice.hpp"

#include <algorithm>

namespace zt {

bool PacketLossAdvice::observe(std::int64_t counter, Date now) {
    std::int64_t base = previous;
    if (counter < previous) {
        observations.clear();
        // After a fall from 7 to 2, the increase is 2.
        base = 0;
    }
    const std::int64_t increase = counter - base;
    previous = counter;
    std::erase_if(observations, [&](const auto& o) { return now - o.first >= window; });
    if (increase > 0) observations.emplace_back(now, std::min(increase, increaseCap));
    std::int64_t sum = 0;
    for (const auto& o : observations) sum += o.second;
    return sum > threshold;
}

}  // namespace zt
