/*
 * Ties one RTSP source to one packet bus on a single serial queue. Access units from the source
 * are stamped with the clock's date and published, while a retry, failure or stop restarts the
 * bus. Starting and stopping are awaited, and the source's callbacks own what they use, so they
 * need no pointer back to the stream.
 */
#include "ZTEngine/CameraStream.hpp"

#include <utility>

#include "ZTFoundation/QueueCheck.hpp"

namespace zt {

std::shared_ptr<CameraStream> CameraStream::create(RTSPURL url, std::optional<Credentials> credentials,
                                                   RTSPVideoSource::Configuration configuration,
                                                   std::shared_ptr<PacketBus> bus,
                                                   asio::any_io_executor executor,
                                                   std::shared_ptr<Clock> clock) {
    // The source and the stream share this queue, which is why the unit callback can check that it
    // runs on it.
    SerialQueue queue(std::move(executor), "app.zentaro.camera");
    if (!clock) clock = Clock::system();
    auto source = RTSPVideoSource::create(std::move(url), std::move(credentials), std::move(configuration),
                                          queue, clock);
    return std::shared_ptr<CameraStream>(
        new CameraStream(std::move(source), std::move(bus), std::move(queue), std::move(clock)));
}

void CameraStream::handleState(PacketBus& bus, const State& state) {
    switch (state.kind) {
        case State::Kind::retrying:
        case State::Kind::failed:
        case State::Kind::stopped:
            bus.restart();
            break;
        case State::Kind::connecting:
        case State::Kind::streaming:
            break;
    }
}

asio::awaitable<void> CameraStream::start(StateHandler onState) {
    // The callbacks hold the bus, not the stream: the source never keeps its owner alive.
    auto body = [source = source_, bus = bus_, clock = clock_, queue = queue_,
                 onState = std::move(onState)]() mutable -> asio::awaitable<void> {
        source->start(
            [bus, clock, queue](const AccessUnit& unit) {
                ZT_DCHECK_ON_QUEUE(queue);
                bus->publish(unit, clock->date());
            },
            [bus, onState = std::move(onState)](const State& state) {
                // The bus restarts first, so an owner that reacts to the state finds it already
                // restarted.
                handleState(*bus, state);
                if (onState) onState(state);
            });
        co_return;
    };
    co_await queue_.run(std::move(body));
}

asio::awaitable<void> CameraStream::stop() {
    // The local copy keeps the source alive through the await, even if the stream is released
    // meanwhile.
    auto source = source_;
    co_await source->stop();
}

}  // namespace zt
