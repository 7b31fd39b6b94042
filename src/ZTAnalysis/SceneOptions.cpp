/*
 * Decides whether a picture point lies in the analysed area, and converts the settings to and from
 * JSON. Decoding runs from decode() through fromJSON() into the from_json overloads, which call
 * one another for nested zones and points and read fields through small checked accessors that
 * throw SceneDecodingError. Encoding runs the other way through to_json and refuses numbers that
 * are not finite, so stored text can be read back.
 */
#include "ZTAnalysis/SceneOptions.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace zt {

// Casts a ray from the point towards greater x and flips the answer at each edge it crosses. In
// the square (0,0), (1,0), (1,1), (0,1) the point (0.5, 0.5) crosses the edge at x = 1 but not the
// one at x = 0, so one flip leaves it inside.
bool polygonContains(const std::vector<ScenePoint>& points, double x, double y) {
    if (points.empty()) return false;
    bool inside = false;
    // Starting from the last point adds the closing edge without needing the first point repeated.
    const ScenePoint* previous = &points.back();
    for (const ScenePoint& current : points) {
        // A vertex exactly at height y counts as not above it for both edges that share it, so a
        // ray through a corner where the outline passes on flips once, not twice.
        const double xp = previous->x, yp = previous->y, xc = current.x, yc = current.y;
        // The division only runs for an edge that straddles y, so horizontal edges never flip.
        if ((y < yp) != (y < yc) && x < xp + (y - yp) * (xc - xp) / (yc - yp)) inside = !inside;
        previous = &current;
    }
    return inside;
}

// Inclusion zones are settled first, then an exclusion zone can still take the point out, so
// exclusion wins where the two overlap. Without a usable inclusion zone the whole picture starts
// as included.
bool SceneOptions::includes(double x, double y) const {
    bool anyInclusion = false;
    bool inInclusion = false;
    for (const SceneZone& zone : zones) {
        // The skip comes before anyInclusion is set; otherwise an inclusion zone with two points
        // would shut out the whole picture.
        if (zone.ignores || zone.points.size() < 3) continue;
        anyInclusion = true;
        if (polygonContains(zone.points, x, y)) {
            inInclusion = true;
            break;
        }
    }
    if (anyInclusion && !inInclusion) return false;
    for (const SceneZone& zone : zones) {
        if (!zone.ignores || zone.points.size() < 3) continue;
        if (polygonContains(zone.points, x, y)) return false;
    }
    return true;
}

namespace {

using nlohmann::json;

[[noreturn]] void fail(std::string_view what, std::string_view key) {
    throw SceneDecodingError(std::string(what) + ": \"" + std::string(key) + "\"");
}

// The returned reference points into object, so object must outlive its use.
const json& member(const json& object, std::string_view owner, const char* key) {
    if (!object.is_object()) throw SceneDecodingError(std::string(owner) + " is not a JSON object");
    const auto it = object.find(key);
    if (it == object.end()) fail("missing key", key);
    return *it;
}

bool boolean(const json& object, std::string_view owner, const char* key) {
    const json& value = member(object, owner, key);
    if (!value.is_boolean()) fail("expected true or false", key);
    return value.get<bool>();
}

double number(const json& object, std::string_view owner, const char* key) {
    const json& value = member(object, owner, key);
    if (!value.is_number()) fail("expected a number", key);
    const double number = value.get<double>();
    if (!std::isfinite(number)) fail("number out of range", key);  // 1e400 reads as infinity
    return number;
}

std::int64_t integer(const json& object, std::string_view owner, const char* key) {
    const json& value = member(object, owner, key);
    // The JSON library keeps non-negative parsed integers as unsigned. They are checked first
    // because a value such as 2^63 would wrap to a negative number in the signed read below.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail("integer out of range", key);
        return static_cast<std::int64_t>(u);
    }
    // A number written with a fraction is refused even when it is whole, such as 5.0.
    if (!value.is_number_integer()) fail("expected an integer", key);
    return value.get<std::int64_t>();
}

const json& array(const json& object, std::string_view owner, const char* key) {
    const json& value = member(object, owner, key);
    if (!value.is_array()) fail("expected an array", key);
    return value;
}

// The JSON library writes NaN and infinity as null, which number() would refuse on the next read,
// so the value is stopped here.
double finite(double value, const char* what) {
    if (!std::isfinite(value)) throw SceneEncodingError(std::string("not a finite number: ") + what);
    return value;
}

}  // namespace

void to_json(json& out, const ScenePoint& point) {
    out = json::object({{"x", finite(point.x, "x")}, {"y", finite(point.y, "y")}});
}

void from_json(const json& in, ScenePoint& point) {
    point = ScenePoint{number(in, "point", "x"), number(in, "point", "y")};
}

void to_json(json& out, const SceneZone& zone) {
    out = json::object({{"id", zone.id.toString()}, {"points", zone.points}, {"ignores", zone.ignores}});
}

void from_json(const json& in, SceneZone& zone) {
    const json& id = member(in, "zone", "id");
    if (!id.is_string()) fail("expected a UUID string", "id");
    const auto uuid = UUID::parse(id.get_ref<const std::string&>());
    if (!uuid) fail("malformed UUID", "id");
    const json& points = array(in, "zone", "points");
    SceneZone result{*uuid, {}, boolean(in, "zone", "ignores")};
    result.points.reserve(points.size());
    for (const json& point : points) result.points.push_back(point.get<ScenePoint>());
    // Assigned last, so a failure in an id, flag or point leaves the caller's zone as it was.
    zone = std::move(result);
}

void to_json(json& out, const SceneOptions& options) {
    json kinds = json::array();
    for (SceneKind kind : allSceneKinds)
        if (options.kinds.contains(kind)) kinds.push_back(rawValue(kind));
    out = json::object({{"enabled", options.enabled},
                        {"sensitivity", finite(options.sensitivity, "sensitivity")},
                        {"samplesPerSecond", options.samplesPerSecond},
                        {"kinds", std::move(kinds)},
                        {"zones", options.zones},
                        {"notifications", options.notifications},
                        {"eventRecording", options.eventRecording}});
}

void from_json(const json& in, SceneOptions& options) {
    constexpr std::string_view owner = "options";
    SceneOptions result;
    result.enabled = boolean(in, owner, "enabled");
    result.sensitivity = number(in, owner, "sensitivity");
    result.samplesPerSecond = integer(in, owner, "samplesPerSecond");
    for (const json& kind : array(in, owner, "kinds")) {
        if (!kind.is_string()) fail("expected a kind string", "kinds");
        const auto parsed = sceneKindFromRawValue(kind.get_ref<const std::string&>());
        if (!parsed) fail("unknown kind in", "kinds");
        // A kind listed twice collapses into one entry of the set.
        result.kinds.insert(*parsed);
    }
    const json& zones = array(in, owner, "zones");
    result.zones.reserve(zones.size());
    for (const json& zone : zones) result.zones.push_back(zone.get<SceneZone>());
    result.notifications = boolean(in, owner, "notifications");
    result.eventRecording = boolean(in, owner, "eventRecording");
    // The target changes once the whole object has decoded, never halfway.
    options = std::move(result);
}

SceneOptions SceneOptions::fromJSON(const json& in) {
    return in.get<SceneOptions>();
}

SceneOptions SceneOptions::decode(std::string_view text) {
    json parsed;
    try {
        parsed = json::parse(text);
    } catch (const json::exception& e) {
        // Parser errors are rethrown as SceneDecodingError, so bad text and bad structure reach
        // the caller as the same type.
        throw SceneDecodingError(std::string("not JSON: ") + e.what());
    }
    return fromJSON(parsed);
}

json SceneOptions::toJSON() const {
    // The implicit conversion to json goes through to_json above.
    return *this;
}

std::string SceneOptions::encode() const {
    return toJSON().dump();
}

}  // namespace zt
