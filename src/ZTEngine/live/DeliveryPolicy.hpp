// How a bus subscriber copes with a backlog.
#pragma once

#include <chrono>
#include <cstdint>

namespace zt {

// lossless keeps every frame up to maxBytes queued; skipToKeyframe throws the queue
// away once it holds maxFrames live frames or its oldest live frame has waited
// longer than maxDelay, and resumes at the next keyframe.
struct DeliveryPolicy {
    enum class Kind { lossless, skipToKeyframe };
    using Duration = std::chrono::nanoseconds;

    Kind kind = Kind::lossless;
    std::int64_t maxBytes = 0;   // lossless
    Duration maxDelay{0};        // skipToKeyframe
    std::int64_t maxFrames = 0;  // skipToKeyframe

    static constexpr DeliveryPolicy lossless(std::int64_t maxBytes) {
        return {Kind::lossless, maxBytes, Duration{0}, 0};
    }
    static constexpr DeliveryPolicy skipToKeyframe(Duration maxDelay, std::int64_t maxFrames) {
        return {Kind::skipToKeyframe, 0, maxDelay, maxFrames};
    }

    // The recorder: lossless up to 64 MiB.
    static const DeliveryPolicy recording;
    // Displays and the phone relay.
    static const DeliveryPolicy live;
    // The scene analyser.
    static const DeliveryPolicy analysis;

    bool operator==(const DeliveryPolicy&) const = default;
};

inline constexpr DeliveryPolicy DeliveryPolicy::recording = DeliveryPolicy::lossless(67'108'864);
inline constexpr DeliveryPolicy DeliveryPolicy::live =
    DeliveryPolicy::skipToKeyframe(std::chrono::milliseconds(200), 60);
inline constexpr DeliveryPolicy DeliveryPolicy::analysis =
    DeliveryPolicy::skipToKeyframe(std::chrono::seconds(1), 120);

}  // namespace zt
