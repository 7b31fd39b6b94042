// A segment recorder as a packet-bus subscriber.
#pragma once

#include <memory>

#include "ZTEngine/live/PacketBus.hpp"
#include "ZTMedia/SegmentRecorder.hpp"

namespace zt {

// Subscribes the recorder on its own queue, with catch-up: cached frames are recorded
// like live ones. The recorder sees a discontinuity only where this subscription lost
// frames; a reconnect alone is left to its own timestamp rule.
std::shared_ptr<BusSubscription> attach(const std::shared_ptr<SegmentRecorder>& recorder, PacketBus& bus,
                                        DeliveryPolicy policy = DeliveryPolicy::recording);

// How the recorder reads a frame's marks.
inline bool recorderDiscontinuity(const BusFrame& frame) {
    return frame.framesSkippedBefore > 0;
}

}  // namespace zt
