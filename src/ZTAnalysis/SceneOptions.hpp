// One camera's analysis settings, the zones drawn over its picture, and their
// stored JSON form.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ZTAnalysis/SceneKind.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

// One zone vertex in normalised picture coordinates.
struct ScenePoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScenePoint&) const = default;
};

// A polygon over the picture; the outline closes from the last point to the first.
// Fewer than 3 points: the zone takes no part in the point test.
struct SceneZone {
    UUID id;
    std::vector<ScenePoint> points;
    bool ignores = false;  // false: inclusion zone, true: exclusion zone

    // A newly drawn zone with a fresh identity.
    static SceneZone drawn(std::vector<ScenePoint> points, bool ignores) {
        return {UUID::random(), std::move(points), ignores};
    }
    bool operator==(const SceneZone&) const = default;
};

// The stored JSON is not what this decoder expects (missing key, wrong type,
// malformed UUID, unknown kind, or not JSON at all). The whole value fails.
class SceneDecodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value that JSON cannot hold (a coordinate or sensitivity that is not finite).
class SceneEncodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// No defaults and no clamping here: the analysis controller enforces ranges.
struct SceneOptions {
    bool enabled = false;
    double sensitivity = 0.5;
    std::int64_t samplesPerSecond = 5;
    std::set<SceneKind> kinds;
    std::vector<SceneZone> zones;
    bool notifications = false;
    bool eventRecording = false;

    // What a camera without stored options gets.
    static SceneOptions defaults() {
        return {false, 0.5, 5, {SceneKind::person, SceneKind::vehicle, SceneKind::pet}, {}, false, false};
    }

    // Whether the point lies in the analysed area: inside some inclusion zone when
    // there is one, and inside no exclusion zone (even-odd rule).
    bool includes(double x, double y) const;

    bool operator==(const SceneOptions&) const = default;

    // Strict decoding (every key required, other keys ignored); throws SceneDecodingError.
    static SceneOptions fromJSON(const nlohmann::json& json);
    static SceneOptions decode(std::string_view text);
    // Throws SceneEncodingError for values JSON cannot hold.
    nlohmann::json toJSON() const;
    std::string encode() const;
};

// The even-odd ray-casting test for one polygon (any number of points).
bool polygonContains(const std::vector<ScenePoint>& points, double x, double y);

void to_json(nlohmann::json& json, const ScenePoint& point);
void from_json(const nlohmann::json& json, ScenePoint& point);
void to_json(nlohmann::json& json, const SceneZone& zone);
void from_json(const nlohmann::json& json, SceneZone& zone);
void to_json(nlohmann::json& json, const SceneOptions& options);
void from_json(const nlohmann::json& json, SceneOptions& options);

}  // namespace zt

// Negative and positive zero hash alike, as they compare equal.
template <>
struct std::hash<zt::ScenePoint> {
    std::size_t operator()(const zt::ScenePoint& p) const noexcept {
        const std::size_t hx = std::hash<double>{}(p.x + 0.0);
        const std::size_t hy = std::hash<double>{}(p.y + 0.0);
        return hx ^ (hy + 0x9E3779B97F4A7C15ull + (hx << 6) + (hx >> 2));
    }
};
