/*
 * Keeps up to one piecewise linear score map per scene kind and applies it to raw confidences.
 * set() admits a map after problem() has passed it, and apply() relies on that: its search and its
 * division need at least two points with rising raw scores. An empty entry in maps_ means the kind
 * has no map, and its scores pass through unchanged.
 */
#include "ZTAnalysis/ScoreCalibration.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zt {

std::optional<std::size_t> ScoreCalibration::slot(SceneKind kind) {
    switch (kind) {
        case SceneKind::person:
            return 0;
        case SceneKind::pet:
            return 1;
        case SceneKind::vehicle:
            return 2;
        case SceneKind::vehicleDeparture:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> ScoreCalibration::problem(const std::vector<Point>& points) {
    if (points.size() < 2) return "a map needs at least two points";
    if (points.size() > maxPoints) return "a map holds more than 256 points";
    const auto unit = [](float v) { return v >= 0 && v <= 1; };  // false for NaN
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!unit(p.raw) || !unit(p.calibrated)) return "a map point lies outside 0...1";
        // Strict rise keeps the divisor in apply() above zero.
        if (i > 0 && !(p.raw > points[i - 1].raw)) return "a map's raw scores do not rise";
        if (i > 0 && p.calibrated < points[i - 1].calibrated) return "a map's calibrated scores fall";
    }
    return std::nullopt;
}

void ScoreCalibration::set(SceneKind kind, std::vector<Point> points) {
    const auto index = slot(kind);
    if (!index) throw std::invalid_argument("no score map for this kind");
    if (const auto why = problem(points)) throw std::invalid_argument(*why);
    maps_[*index] = std::move(points);
}

bool ScoreCalibration::has(SceneKind kind) const {
    const auto index = slot(kind);
    return index && !maps_[*index].empty();
}

bool ScoreCalibration::empty() const {
    return std::all_of(maps_.begin(), maps_.end(), [](const auto& m) { return m.empty(); });
}

// With points (0.2, 0.1) and (0.6, 0.5), a score of 0.3 lies a quarter of the way along, so t is
// 0.25 and the result 0.2.
float ScoreCalibration::apply(SceneKind kind, float score) const {
    const auto index = slot(kind);
    if (!index || maps_[*index].empty() || std::isnan(score)) return score;
    const std::vector<Point>& map = maps_[*index];
    if (score <= map.front().raw) return map.front().calibrated;
    if (score >= map.back().raw) return map.back().calibrated;
    // Both ends are handled above, so the search finds a point after the first and before the end,
    // and upper - 1 is valid.
    const auto upper =
        std::upper_bound(map.begin(), map.end(), score, [](float s, const Point& p) { return s < p.raw; });
    const Point& b = *upper;
    const Point& a = *(upper - 1);
    const float t = (score - a.raw) / (b.raw - a.raw);
    // The clamp stops float rounding from carrying the result past the segment's ends.
    return std::clamp(a.calibrated + t * (b.calibrated - a.calibrated), a.calibrated, b.calibrated);
}

}  // namespace zt
