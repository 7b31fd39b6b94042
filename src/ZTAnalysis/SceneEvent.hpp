// What detectors find in one picture, the events the tracker makes of it, and the
// changes it reports about them.
#pragma once

#include <chrono>
#include <variant>

#include "ZTFoundation/UUID.hpp"
#include "ZTStore/NormalizedRect.hpp"
#include "ZTStore/SceneKind.hpp"

namespace zt {

using SceneTime = std::chrono::system_clock::time_point;

// One object found in one picture: kind person, vehicle or pet (never vehicleDeparture).
struct SceneDetection {
    SceneKind kind = SceneKind::person;
    NormalizedRect box;
    float confidence = 0;  // 0...1
};

// One event of one tracked object. `box` and `confidence` are those of its best picture so far.
struct SceneEvent {
    UUID id;
    SceneKind kind = SceneKind::person;
    SceneTime started;
    NormalizedRect box;
    float confidence = 0;

    bool operator==(const SceneEvent&) const = default;
};

class SceneChange {
  public:
    enum class Kind { started, cover, ended };

    static SceneChange started(SceneEvent event) { return SceneChange(Started{std::move(event)}); }
    // The event's best picture improved: same id, kind and start, the new box and confidence.
    static SceneChange cover(SceneEvent event) { return SceneChange(Cover{std::move(event)}); }
    static SceneChange ended(UUID id, SceneTime finished) { return SceneChange(Ended{id, finished}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The event of a started or cover change; nullptr for ended.
    const SceneEvent* event() const {
        if (const auto* s = std::get_if<Started>(&value_)) return &s->event;
        if (const auto* c = std::get_if<Cover>(&value_)) return &c->event;
        return nullptr;
    }
    // The id of the event the change is about.
    const UUID& eventId() const {
        if (const auto* e = std::get_if<Ended>(&value_)) return e->id;
        return event()->id;
    }
    // The finish time of an ended change; the start of the others.
    SceneTime time() const {
        if (const auto* e = std::get_if<Ended>(&value_)) return e->finished;
        return event()->started;
    }

    bool operator==(const SceneChange&) const = default;

  private:
    struct Started {
        SceneEvent event;
        bool operator==(const Started&) const = default;
    };
    struct Cover {
        SceneEvent event;
        bool operator==(const Cover&) const = default;
    };
    struct Ended {
        UUID id;
        SceneTime finished;
        bool operator==(const Ended&) const = default;
    };
    using Value = std::variant<Started, Cover, Ended>;
    explicit SceneChange(Value value) : value_(std::move(value)) {}

    Value value_;
};

}  // namespace zt
