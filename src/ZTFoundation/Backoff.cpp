#include "ZTFoundation/Backoff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zt {

Backoff::Duration Backoff::nextDelay(double r) {
    const std::int64_t n = attempt;
    attempt = n == std::numeric_limits<std::int64_t>::max() ? n : n + 1;

    const std::int64_t factor = n < 0 ? 0 : std::int64_t{1} << std::min<std::int64_t>(n, 20);
    std::int64_t ticks = 0;
    // A huge base saturates at the maximum instead of overflowing.
    const Duration scaled =
        __builtin_mul_overflow(base.count(), factor, &ticks) ? maximum : std::min(maximum, Duration(ticks));

    const double jittered = static_cast<double>(scaled.count()) * (1.0 + r * jitter);
    if (std::isnan(jittered)) return scaled;
    if (jittered >= static_cast<double>(maximum.count())) return maximum;
    if (jittered <= static_cast<double>(std::numeric_limits<Duration::rep>::min())) return Duration::min();
    return Duration(static_cast<Duration::rep>(std::llround(jittered)));
}

}  // namespace zt
