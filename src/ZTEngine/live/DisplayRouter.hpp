// Feeds one display from one packet bus at a time, switching buses without a blank
// or frozen picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ZTEngine/live/BusFrame.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTMedia/DisplaySink.hpp"

namespace zt {

// The router of one display. Its state, its sink and every binding's subscriber live
// on the display queue, so delivery, routing and rendering never overlap. A new bus
// is bound as pending and becomes current only at a keyframe the sink takes; until
// then the current bus keeps feeding the sink.
class DisplayRouter : public std::enable_shared_from_this<DisplayRouter> {
  public:
    static std::shared_ptr<DisplayRouter> create(SerialQueue queue, std::shared_ptr<DisplaySink> sink);
    DisplayRouter(const DisplayRouter&) = delete;
    DisplayRouter& operator=(const DisplayRouter&) = delete;

    // Any thread: queue the step on the display queue, in call order. Buses are
    // compared by identity.
    void route(std::shared_ptr<PacketBus> fallback, std::shared_ptr<PacketBus> target);
    // Drops every binding; the picture on screen stays.
    void detach();

    // On the display queue.
    void routeIsolated(const std::shared_ptr<PacketBus>& fallback, const std::shared_ptr<PacketBus>& target);
    void detachIsolated();

    const SerialQueue& queue() const { return queue_; }
    const std::shared_ptr<DisplaySink>& sink() const { return sink_; }

    // What the router holds, read on the display queue.
    struct Bindings {
        std::shared_ptr<PacketBus> current;
        std::shared_ptr<PacketBus> pending;
        bool resetCurrent = true;
        std::uint64_t generation = 0;
    };
    Bindings bindings() const;

  private:
    struct Binding {
        std::shared_ptr<PacketBus> bus;
        std::uint64_t id = 0;
        std::shared_ptr<BusSubscription> subscription;
    };

    DisplayRouter(SerialQueue queue, std::shared_ptr<DisplaySink> sink)
        : queue_(std::move(queue)), sink_(std::move(sink)) {}

    Subscriber::Handler handlerFor(std::uint64_t id);
    Binding bind(const std::shared_ptr<PacketBus>& bus);
    void deliver(const BusFrame& frame, std::uint64_t id);
    static void drop(std::optional<Binding>& binding);

    const SerialQueue queue_;
    const std::shared_ptr<DisplaySink> sink_;
    std::optional<Binding> current_;
    std::optional<Binding> pending_;
    bool resetCurrent_ = true;
    std::uint64_t generation_ = 0;
};

// What a video surface keeps: the display's id and its router. Copied freely.
struct DisplaySinkHandle {
    UUID id;
    std::shared_ptr<DisplayRouter> router;

    // A fresh id, a display queue ("app.zentaro.display") on executor (the live
    // pool), a sink over the target and a router with nothing bound.
    static DisplaySinkHandle make(DisplayTarget target, asio::any_io_executor executor,
                                  std::function<void(double)> presentationChanged = {});
};

}  // namespace zt
