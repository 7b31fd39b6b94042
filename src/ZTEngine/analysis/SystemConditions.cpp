/*
 * Answers how hot the machine runs and whether it saves power from small text files below a root
 * folder. One bounded line reader serves all queries, and numbers are parsed on top of it. Each
 * thermal zone is graded against its own trip points and the highest grade wins. Every query reads
 * the files afresh, and a file that is missing or malformed simply drops out of the answer.
 */
#include "ZTEngine/analysis/SystemConditions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace zt {

namespace {

// sysfs attributes are one short line; anything longer is not one.
std::optional<std::string> readLine(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<char, 64> buffer{};
    in.read(buffer.data(), buffer.size());
    std::string text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    // Text that still fills the buffer after trimming may have been cut off, so the longest
    // accepted line has 63 characters.
    if (text.empty() || text.size() == buffer.size()) return std::nullopt;
    return text;
}

std::optional<long long> readInteger(const std::filesystem::path& file) {
    const auto text = readLine(file);
    if (!text) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The number must be the whole text: "45000" passes, "45000 C" does not, because parsing stops
    // at the space.
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

ThermalState zoneState(const std::filesystem::path& zone) {
    const auto temperature = readInteger(zone / "temp");
    if (!temperature) return ThermalState::nominal;
    ThermalState state = ThermalState::nominal;
    // Trip points are numbered from 0 without gaps; a zone has at most a few dozen.
    for (int i = 0; i < 64; ++i) {
        const std::string stem = "trip_point_" + std::to_string(i) + "_";
        const auto type = readLine(zone / (stem + "type"));
        // A missing type ends the scan, while an unusable temperature skips just that one trip
        // point.
        if (!type) break;
        const auto trip = readInteger(zone / (stem + "temp"));
        // A trip point at or below zero is one the firmware left unset.
        if (!trip || *trip <= 0 || *temperature < *trip) continue;
        // The maximum keeps a critical grade found earlier. A zone at 90000 with "passive" at
        // 85000 and "critical" at 105000 ends up serious.
        if (*type == "passive") state = std::max(state, ThermalState::serious);
        if (*type == "hot" || *type == "critical") state = ThermalState::critical;
    }
    return state;
}

}  // namespace

std::shared_ptr<SystemConditions> SystemConditions::system() {
    static const auto conditions = std::make_shared<SysfsConditions>();
    return conditions;
}

ThermalState SysfsConditions::thermalState() const {
    ThermalState state = ThermalState::nominal;
    std::error_code error;
    std::filesystem::directory_iterator zones(root_ / "sys/class/thermal", error);
    if (error) return state;
    for (; !error && zones != std::filesystem::directory_iterator(); zones.increment(error)) {
        const std::filesystem::path zone = zones->path();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (zone.filename().string().rfind("thermal_zone", 0) != 0) continue;
        state = std::max(state, zoneState(zone));
    }
    return state;
}

bool SysfsConditions::isLowPowerModeEnabled() const {
    // An absent line never equals the text, so a machine without this file reports false.
    return readLine(root_ / "sys/firmware/acpi/platform_profile") == "low-power";
}

}  // namespace zt
