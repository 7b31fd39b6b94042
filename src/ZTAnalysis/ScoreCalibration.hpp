// Maps a detection model's raw confidences onto calibrated ones, one map per scene kind,
// so that the event tracker's thresholds mean the same for every model. A map is a list
// of (raw, calibrated) points joined by straight lines and held flat past both ends;
// fitted offline (scripts/fit-scene-calibration) and shipped in the model's contract.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ZTStore/SceneKind.hpp"

namespace zt {

class ScoreCalibration {
  public:
    struct Point {
        float raw = 0;
        float calibrated = 0;
    };
    static constexpr std::size_t maxPoints = 256;

    // What is wrong with a map, or none when it can be used: 2 to 256 points in 0...1,
    // raw strictly rising and calibrated never falling.
    static std::optional<std::string> problem(const std::vector<Point>& points);

    // Throws std::invalid_argument for a map problem() rejects, or a kind other than
    // person, pet and vehicle.
    void set(SceneKind kind, std::vector<Point> points);
    bool has(SceneKind kind) const;
    bool empty() const;

    // The calibrated score; unchanged for a kind without a map, NaN stays NaN.
    float apply(SceneKind kind, float score) const;

  private:
    static std::optional<std::size_t> slot(SceneKind kind);
    std::array<std::vector<Point>, 3> maps_;
};

}  // namespace zt
