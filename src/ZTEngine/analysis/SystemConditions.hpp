// What the analysers ask of the machine once a second: how hot it runs and whether it
// saves power, so sampling can be halved and detection paused.
#pragma once

#include <filesystem>
#include <memory>

namespace zt {

enum class ThermalState { nominal, fair, serious, critical };

class SystemConditions {
  public:
    virtual ~SystemConditions() = default;
    // Any thread; cheap enough for a once-a-second call, never throws.
    virtual ThermalState thermalState() const = 0;
    virtual bool isLowPowerModeEnabled() const = 0;

    // The running machine's (/sys).
    static std::shared_ptr<SystemConditions> system();
};

// Reads the kernel's thermal zones and ACPI platform profile under `root` (a fake tree in
// tests): a zone at or above a "passive" trip point is serious, at or above a "hot" or
// "critical" one critical; the hottest zone counts, and no readable zone is nominal. The
// profile "low-power" is low-power mode. Unreadable or malformed files count as absent.
class SysfsConditions : public SystemConditions {
  public:
    explicit SysfsConditions(std::filesystem::path root = "/") : root_(std::move(root)) {}

    ThermalState thermalState() const override;
    bool isLowPowerModeEnabled() const override;

  private:
    std::filesystem::path root_;
};

}  // namespace zt
