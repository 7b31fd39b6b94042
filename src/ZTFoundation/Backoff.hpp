// Reconnect delays: exponential growth with a cap and random jitter.
#pragma once

#include <chrono>
#include <cstdint>

namespace zt {

// A value used by one task. Delays grow base, 2 base, 4 base, ... up to maximum,
// each spread by a random factor of 1 ± jitter and capped again after it.
struct Backoff {
    using Duration = std::chrono::nanoseconds;

    Duration base;
    Duration maximum;
    double jitter = 0;
    std::int64_t attempt = 0;  // delays handed out since the last reset

    // r is drawn uniformly from [-1, 1] by the caller. Counts the attempt.
    Duration nextDelay(double r);
    void reset() { attempt = 0; }
};

}  // namespace zt
