// Turns one camera's detections into scene events: tracks objects from picture to
// picture, starts one event per object and resting place, improves its cover, reports
// parked vehicles that drive off, and ends events once their object has gone.
// Never reads a clock: every operation is given its time. Work per update is bounded
// (64 detections against at most 128 tracks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ZTAnalysis/SceneEvent.hpp"
#include "ZTAnalysis/SceneOptions.hpp"

namespace zt {

class EventTracker {
  public:
    static constexpr std::size_t maxDetections = 64;
    static constexpr std::size_t maxTracks = 128;

    // The lowest accepted confidence at a sensitivity (bounded to at most 1; negative or NaN as 0).
    static float confidenceThreshold(double sensitivity);

    bool hasOpenEvents() const;
    std::vector<SceneChange> update(std::span<const SceneDetection> detections, SceneTime now,
                                    const SceneOptions& options);
    std::vector<SceneChange> expire(SceneTime now);
    std::vector<SceneChange> finishAll(SceneTime now);

    std::size_t trackCount() const { return tracks_.size(); }
    // The filter time step of the last update, in seconds (0.02...0.5).
    double lastTimeStep() const { return lastStep_; }

    // One coordinate of a constant-velocity Kalman filter.
    struct Axis {
        double position = 0;
        double velocity = 0;
        double pp = 0.01;
        double pv = 0;
        double vv = 0.04;

        static Axis at(double c) { return Axis{c, 0, 0.01, 0, 0.04}; }
        void predict(double dt);
        void correct(double z);
    };

    // The last five detection boxes and their component-wise median.
    struct BoxWindow {
        std::array<NormalizedRect, 5> samples{};
        std::size_t count = 0;
        std::size_t next = 0;

        NormalizedRect add(const NormalizedRect& box);
    };

  private:
    struct Track {
        SceneKind kind = SceneKind::person;
        NormalizedRect box;
        Axis x, y;
        NormalizedRect anchor;
        SceneTime stillSince;
        SceneTime lastSeen;
        std::uint8_t history = 0;
        std::uint8_t motionHistory = 0;
        BoxWindow boxes;
        bool stationary = false;
        bool announcedAtAnchor = false;
        std::optional<SceneTime> unseenSince;
        std::optional<SceneEvent> event;
    };
    struct Match {
        std::size_t index = 0;
        bool wantsNew = true;
    };

    Match match(const SceneDetection& detection, const std::vector<bool>& used, SceneTime now) const;
    void updateTrack(Track& track, const SceneDetection& detection, SceneTime now,
                     std::vector<SceneChange>& changes);
    static bool differs(const NormalizedRect& a, const NormalizedRect& b, double t);

    std::vector<Track> tracks_;
    std::optional<SceneTime> lastSample_;
    double lastStep_ = 0;
    // Reused between updates so an update allocates only for its result.
    std::vector<std::size_t> order_;
    std::vector<bool> used_;
};

}  // namespace zt
