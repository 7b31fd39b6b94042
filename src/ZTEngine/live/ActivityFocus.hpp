// Which camera the grid's spotlight shows while it follows activity.
#pragma once

#include <chrono>
#include <optional>

#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

// A camera that shows activity takes the spotlight at once when none holds it or the
// current one has held it for `hold`; otherwise it waits (the newest waiting camera
// wins) until the current one has had its time. Activity of the camera shown keeps
// it and drops the waiting one. A plain value: the grid keeps its own.
struct ActivityFocus {
    using Instant = BootClock::time_point;
    using Duration = BootClock::duration;

    static constexpr std::chrono::seconds hold{8};

    std::optional<Instant> selectedAt;  // when `camera` took the spotlight
    std::optional<UUID> pending;        // waits for the spotlight
    std::optional<UUID> camera;         // in the spotlight

    // Puts a camera in the spotlight (none clears it) and drops the waiting one.
    void select(std::optional<UUID> camera, Instant now);
    void noteActivity(UUID camera, Instant now);
    // Moves the waiting camera into the spotlight once its wait is over.
    void commitPending(Instant now);
    // How long the waiting camera still waits (zero once due); none without one.
    std::optional<Duration> remainingHold(Instant now) const;
    // remainingHold at the clock's current instant.
    std::optional<Duration> pendingDelay(const Clock& clock) const { return remainingHold(clock.now()); }
    std::optional<Duration> pendingDelay() const { return remainingHold(BootClock::now()); }

    bool operator==(const ActivityFocus&) const = default;
};

}  // namespace zt
