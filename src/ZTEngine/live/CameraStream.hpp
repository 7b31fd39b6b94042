// The producer side of one camera stream's packet bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/Credentials.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"
#include "ZTRTSP/RTSPURL.hpp"

namespace zt {

// Pairs one RTSPVideoSource with the bus its pictures fan out on. Every picture is
// published with its arrival date; every state that ends streaming restarts the bus,
// so each consumer resynchronises at the next session's first keyframe. Source,
// client, receiver and publishing all run on the stream's own camera queue.
class CameraStream {
  public:
    using State = RTSPVideoSource::State;
    using StateHandler = std::function<void(const State&)>;

    // executor: where the camera queue runs (the live pool). clock: the arrival dates and
    // the source's timing.
    static std::shared_ptr<CameraStream> create(RTSPURL url, std::optional<Credentials> credentials,
                                                RTSPVideoSource::Configuration configuration,
                                                std::shared_ptr<PacketBus> bus,
                                                asio::any_io_executor executor,
                                                std::shared_ptr<Clock> clock = Clock::system());
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    const std::shared_ptr<RTSPVideoSource>& source() const { return source_; }
    const std::shared_ptr<PacketBus>& bus() const { return bus_; }
    // "app.zentaro.camera"
    const SerialQueue& queue() const { return queue_; }

    // Starts the source on the camera queue; onState gets every state after the bus
    // has seen it. Ignored by the source while it runs.
    asio::awaitable<void> start(StateHandler onState);
    // Ends the session; the last state is `stopped`. The bus and its subscriptions stay.
    asio::awaitable<void> stop();

    // What a source state does to the bus: retrying, failed and stopped restart it.
    static void handleState(PacketBus& bus, const State& state);

    // The executor for the queue of a consumer of camera pictures (a display, a relay
    // feed) on base's pool. What a camera queue hands it while publishing a picture
    // runs on the publishing thread as soon as the publish returns (no bus lock held),
    // rather than waking another pool thread for every picture; the consumer's queue
    // still runs it, serialised as always. Anything else is queued after the running
    // handler, or posted as usual from outside the pool. Never runs work inline.
    static asio::any_io_executor consumerExecutor(asio::any_io_executor base);

  private:
    CameraStream(std::shared_ptr<RTSPVideoSource> source, std::shared_ptr<PacketBus> bus, SerialQueue queue,
                 std::shared_ptr<Clock> clock)
        : source_(std::move(source)),
          bus_(std::move(bus)),
          queue_(std::move(queue)),
          clock_(std::move(clock)) {}

    std::shared_ptr<RTSPVideoSource> source_;
    std::shared_ptr<PacketBus> bus_;
    SerialQueue queue_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace zt
