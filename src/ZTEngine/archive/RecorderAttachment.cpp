/*
 * Feeds bus frames to a segment recorder on the recorder's own queue.
 */
#include "ZTEngine/archive/RecorderAttachment.hpp"

#include <utility>

namespace zt {

std::shared_ptr<BusSubscription> attach(const std::shared_ptr<SegmentRecorder>& recorder, PacketBus& bus,
                                        DeliveryPolicy policy) {
    // The callback holds a share of the recorder, which therefore lives at least as long as the
    // callback.
    return bus.attachActor(policy, recorder->queue(), [recorder](BusFrame frame) {
        const bool discontinuity = recorderDiscontinuity(frame);
        recorder->process(std::move(frame.unit), frame.receivedAt, discontinuity);
    });
}

}  // namespace zt
