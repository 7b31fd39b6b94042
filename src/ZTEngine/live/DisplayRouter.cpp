/*
 * Moves one display from bus to bus by giving every binding a fresh id, which its frames carry
 * back to deliver. route and detach only post; the work happens on the display queue, where
 * routeIsolated picks the bindings and deliver decides which frames reach the sink. While nothing
 * is bound, resetCurrent_ is true, so a first binding shows nothing until the sink takes a
 * keyframe.
 */
#include "ZTEngine/live/DisplayRouter.hpp"

#include <cstdlib>
#include <utility>

#include "ZTEngine/live/CameraStream.hpp"
#include "ZTEngine/live/DeliveryPolicy.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

namespace {

ZTLog::Logger& routerLog() {
    static ZTLog::Logger logger = ZTLog::logger("display");
    return logger;
}

}  // namespace

std::shared_ptr<DisplayRouter> DisplayRouter::create(SerialQueue queue, std::shared_ptr<DisplaySink> sink) {
    return std::shared_ptr<DisplayRouter>(new DisplayRouter(std::move(queue), std::move(sink)));
}

void DisplayRouter::route(std::shared_ptr<PacketBus> fallback, std::shared_ptr<PacketBus> target) {
    queue_.post([self = shared_from_this(), fallback = std::move(fallback), target = std::move(target)] {
        self->routeIsolated(fallback, target);
    });
}

void DisplayRouter::detach() {
    queue_.post([self = shared_from_this()] { self->detachIsolated(); });
}

// A frame may still arrive from a cancelled subscription; its id then matches no binding, so
// deliver ignores it.
void DisplayRouter::drop(std::optional<Binding>& binding) {
    if (binding && binding->subscription) binding->subscription->cancel();
    binding.reset();
}

void DisplayRouter::detachIsolated() {
    drop(current_);
    drop(pending_);
    resetCurrent_ = true;
}

Subscriber::Handler DisplayRouter::handlerFor(std::uint64_t id) {
    return [weak = weak_from_this(), queue = queue_, id](BusFrame frame) {
        // deliver touches the bindings and the sink without a lock, so a frame on another queue
        // ends the process rather than racing.
        if (!queue.isCurrent()) {
            routerLog().fault("A display frame ran off its queue {}", queue.label());
            std::abort();
        }
        if (auto self = weak.lock()) self->deliver(frame, id);
    };
}

void DisplayRouter::routeIsolated(const std::shared_ptr<PacketBus>& fallback,
                                  const std::shared_ptr<PacketBus>& target) {
    if (!current_) {
        if (fallback != target) {
            // The id is spent even when the subscription fails: from generation 0, a failed try
            // uses 1, the fallback gets 2 and the pending target 3.
            const auto id = ++generation_;
            if (auto subscription = target->subscribeIfCached(DeliveryPolicy::live, queue_, handlerFor(id))) {
                current_ = Binding{target, id, std::move(subscription)};
                drop(pending_);
                return;
            }
        }
        current_ = bind(fallback);
    }
    if (current_->bus == target) {
        drop(pending_);
        return;
    }
    // Asking again for the bus that is already pending keeps its subscription, so a repeated route
    // does not restart the wait for a keyframe.
    if (!pending_ || pending_->bus != target) {
        drop(pending_);
        pending_ = bind(target);
    }
}

DisplayRouter::Binding DisplayRouter::bind(const std::shared_ptr<PacketBus>& bus) {
    const auto id = ++generation_;
    return Binding{bus, id, bus->subscribe(DeliveryPolicy::live, queue_, true, handlerFor(id))};
}

void DisplayRouter::deliver(const BusFrame& frame, std::uint64_t id) {
    if (pending_ && pending_->id == id) {
        if (!frame.unit.isKeyframe) return;
        // A refused keyframe changes nothing: the current binding keeps feeding the sink and the
        // pending one tries again at its next keyframe.
        if (sink_->enqueue(frame.unit, true, frame.isCatchUp)) {
            drop(current_);
            current_ = std::move(pending_);
            // A moved-from optional still holds a value whose id would match, so without this
            // reset the promoted bus's frames would keep taking the pending branch.
            pending_.reset();
            resetCurrent_ = false;
        }
        return;
    }
    if (current_ && current_->id == id) {
        if (!resetCurrent_) {
            // A keyframe after a gap that the sink refuses leaves the frames that follow it
            // without their reference: wait for the next keyframe instead.
            const bool gap = frame.discontinuity.has_value();
            if (!sink_->enqueue(frame.unit, gap, frame.isCatchUp) && gap) resetCurrent_ = true;
        } else if (frame.unit.isKeyframe) {
            if (sink_->enqueue(frame.unit, true, frame.isCatchUp)) resetCurrent_ = false;
        }
    }
}

DisplayRouter::Bindings DisplayRouter::bindings() const {
    return {current_ ? current_->bus : nullptr, pending_ ? pending_->bus : nullptr, resetCurrent_,
            generation_};
}

DisplaySinkHandle DisplaySinkHandle::make(DisplayTarget target, asio::any_io_executor executor,
                                          std::function<void(double)> presentationChanged) {
    SerialQueue queue(CameraStream::consumerExecutor(std::move(executor)), "app.zentaro.display");
    auto sink = DisplaySink::create(std::move(target), queue, std::move(presentationChanged));
    return {UUID::random(), DisplayRouter::create(std::move(queue), std::move(sink))};
}

}  // namespace zt
