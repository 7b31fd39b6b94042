// Fuzzes the stored map of every camera's analysis options and the sanitising of what it
// holds: any text gives the empty map or options for valid camera ids, and sanitised
// options always keep the ranges the analysers rely on (and sanitise to themselves).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ZTEngine/analysis/CameraAnalysis.hpp"
#include "common/FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
    if (stored.is_discarded()) return 0;
    for (const auto& [camera, options] : CameraAnalysis::decodeStoredOptions(stored)) {
        zt::fuzz::check(UUID::parse(camera.toString()) == camera);
        const SceneOptions clean = CameraAnalysis::sanitised(options);
        zt::fuzz::check(clean.sensitivity >= 0 && clean.sensitivity <= 1);
        zt::fuzz::check(clean.samplesPerSecond >= 2 && clean.samplesPerSecond <= 10);
        zt::fuzz::check(clean.zones.size() <= options.zones.size());
        for (const SceneZone& zone : clean.zones) {
            zt::fuzz::check(zone.points.size() >= 3 && zone.points.size() <= CameraAnalysis::maxZonePoints);
            for (const ScenePoint& p : zone.points)
                zt::fuzz::check(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1);
        }
        zt::fuzz::check(clean.kinds == options.kinds && clean.enabled == options.enabled);
        zt::fuzz::check(CameraAnalysis::sanitised(clean) == clean);
        // What is stored is written back as JSON (every number finite).
        (void)clean.encode();
    }
    return 0;
}
