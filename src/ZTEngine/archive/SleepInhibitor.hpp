// Keeping this computer from idle sleep while cameras record.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

// A held keep-awake lock; destroying it releases the lock.
class SleepInhibition {
  public:
    virtual ~SleepInhibition() = default;
};

class SleepInhibitor {
  public:
    virtual ~SleepInhibitor() = default;
    // A held lock, or null when none could be taken (the caller tries again later).
    virtual std::unique_ptr<SleepInhibition> inhibit(std::string_view who, std::string_view why) = 0;
};

// systemd-logind's inhibitor locks: Inhibit("idle:sleep", who, why, "block") on
// org.freedesktop.login1; the lock is the returned file descriptor, closed to release.
// Without a system bus (or logind) no lock is taken: logged once, never an error.
class LogindSleepInhibitor final : public SleepInhibitor {
  public:
    // address: a D-Bus address to use instead of the system bus (tests).
    explicit LogindSleepInhibitor(std::optional<std::string> address = std::nullopt);
    std::unique_ptr<SleepInhibition> inhibit(std::string_view who, std::string_view why) override;

    static constexpr const char* what = "idle:sleep";
    static constexpr const char* mode = "block";

  private:
    std::optional<std::string> address_;
    std::atomic<bool> reportedUnavailable_{false};
};

}  // namespace zt
