/*
 * Runs without a timer: time enters only through `now`, so a waiting camera moves up when
 * noteActivity or commitPending is next called.
 */
#include "ZTEngine/live/ActivityFocus.hpp"

namespace zt {

void ActivityFocus::select(std::optional<UUID> newCamera, Instant now) {
    camera = newCamera;
    selectedAt = newCamera ? std::optional<Instant>(now) : std::nullopt;
    pending.reset();
}

void ActivityFocus::noteActivity(UUID active, Instant now) {
    if (camera == active) {
        pending.reset();
    } else {
        pending = active;
    }
    commitPending(now);
}

void ActivityFocus::commitPending(Instant now) {
    if (!pending) return;
    // No value here means nobody holds the spotlight, so the camera enters at once.
    const Duration delay = remainingHold(now).value_or(Duration::zero());
    if (delay <= Duration::zero()) select(pending, now);
}

std::optional<ActivityFocus::Duration> ActivityFocus::remainingHold(Instant now) const {
    if (!pending || !selectedAt) return std::nullopt;
    // Selected at 10 s, `now` 15 s leaves 3 s.
    const Duration left = *selectedAt + hold - now;
    return left < Duration::zero() ? Duration::zero() : left;
}

}  // namespace zt
