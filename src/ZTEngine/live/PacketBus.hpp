// The fan-out of one camera stream's pictures to every consumer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ZTEngine/live/BusFrame.hpp"
#include "ZTEngine/live/DeliveryPolicy.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

class PacketBus;

// Counters of one subscription.
struct BusSubscriptionStatistics {
    std::int64_t delivered = 0;  // frames taken from the queue by a drain
    std::int64_t dropped = 0;    // frames skipped waiting for a keyframe or thrown away with the queue
    std::int64_t overflows = 0;  // times a lossless queue went over its limit
    bool operator==(const BusSubscriptionStatistics&) const = default;
};

// One consumer of a bus: its policy, its serial queue, its handler and its private
// queue of frames. The handler runs only on `queue`, one frame at a time, in
// publishing order, never with a lock held, and never after the subscription ended.
// A handler that throws is logged; the frames after it are still delivered.
class Subscriber {
  public:
    using Handler = std::function<void(BusFrame)>;

    Subscriber(DeliveryPolicy policy, SerialQueue queue, Handler handler)
        : policy(policy), queue(std::move(queue)), handler(std::move(handler)) {}
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    const DeliveryPolicy policy;
    const SerialQueue queue;
    const Handler handler;

  private:
    friend class PacketBus;
    friend class BusSubscription;

    struct State {
        std::vector<BusFrame> queued;
        std::int64_t queuedBytes = 0;
        std::int64_t liveQueued = 0;
        std::optional<BootClock::time_point> oldestLiveAt;
        bool drainScheduled = false;
        bool waitingForKeyframe = true;
        std::int64_t skipped = 0;
        bool restartSkipped = false;
        bool cancelled = false;
        BusSubscriptionStatistics statistics;
    };

    // Each returns whether a drain must be submitted; called with `mutex` held.
    bool enqueueLive(const BusFrame& frame, BootClock::time_point now);
    bool enqueueCatchUp(const BusFrame& frame, bool isCatchUp);
    // Queues a copy unless it is skipped waiting for a keyframe (then false); the
    // keyframe that ends a wait carries the loss marks.
    bool append(const BusFrame& frame, bool isCatchUp);
    void dropQueue();
    bool requestDrain();

    static void drain(const std::shared_ptr<Subscriber>& self);
    static void submitDrain(const std::shared_ptr<Subscriber>& self);
    void cancel();

    mutable std::mutex mutex;
    State state;
    // Mirrors state.cancelled (set under `mutex`), so a drain checks it before each
    // frame without taking the lock.
    std::atomic<bool> cancelledFlag{false};
    std::vector<BusFrame> batch;  // touched only by the (single) running drain
};

// What subscribe returns. Releasing the last reference cancels the subscription.
class BusSubscription {
  public:
    using Statistics = BusSubscriptionStatistics;

    BusSubscription(std::weak_ptr<PacketBus> bus, std::shared_ptr<Subscriber> subscriber)
        : bus_(std::move(bus)), subscriber_(std::move(subscriber)) {}
    ~BusSubscription() { cancel(); }
    BusSubscription(const BusSubscription&) = delete;
    BusSubscription& operator=(const BusSubscription&) = delete;

    // Ends the subscription: queued frames are discarded and the handler is not called
    // again, except for a call a running drain had already begun. Idempotent; any thread.
    void cancel();
    Statistics statistics() const;
    const std::shared_ptr<Subscriber>& subscriber() const { return subscriber_; }

  private:
    std::weak_ptr<PacketBus> bus_;
    std::shared_ptr<Subscriber> subscriber_;
};

// Guarantees: publish never waits for a consumer (only short locks); frames reach each
// subscriber in publishing order, cached frames first, each at most once, with loss
// reported on the next delivered frame; picture bytes are shared, never copied.
// Lock order: the bus lock, then a subscriber lock; no handler runs under either.
class PacketBus : public std::enable_shared_from_this<PacketBus> {
  public:
    static constexpr std::int64_t defaultGOPCacheLimit = 25'165'824;  // 24 MiB

    // clock: the monotonic time the skip-to-keyframe ages are measured on.
    static std::shared_ptr<PacketBus> create(std::int64_t gopCacheLimit = defaultGOPCacheLimit,
                                             std::shared_ptr<Clock> clock = Clock::system());
    PacketBus(const PacketBus&) = delete;
    PacketBus& operator=(const PacketBus&) = delete;

    std::int64_t gopCacheLimit() const { return gopCacheLimit_; }

    // From the producer's queue.
    void publish(AccessUnit unit, std::chrono::system_clock::time_point receivedAt);
    // The source stopped streaming: every subscriber waits for the next keyframe,
    // which is marked restarted.
    void restart();

    // Never fails. With catchUp, the cached group of pictures is delivered first.
    std::shared_ptr<BusSubscription> subscribe(DeliveryPolicy policy, SerialQueue queue, bool catchUp,
                                               Subscriber::Handler handler);
    // Null when the cache is empty (nothing could be shown at once).
    std::shared_ptr<BusSubscription> subscribeIfCached(DeliveryPolicy policy, SerialQueue queue,
                                                       Subscriber::Handler handler);
    // Subscribes an actor confined to `queue` (its executor), with catch-up: the handler
    // calls the actor's members directly; running it anywhere else aborts.
    std::shared_ptr<BusSubscription> attachActor(DeliveryPolicy policy, SerialQueue queue,
                                                 Subscriber::Handler handler);

    // The keyframe that opens the cached group of pictures.
    std::optional<BusFrame> cachedKeyframe() const;
    std::size_t subscriberCount() const;

  private:
    friend class BusSubscription;

    PacketBus(std::int64_t gopCacheLimit, std::shared_ptr<Clock> clock)
        : gopCacheLimit_(gopCacheLimit), clock_(std::move(clock)) {}

    struct State {
        std::vector<std::shared_ptr<Subscriber>> subscribers;
        std::vector<BusFrame> gop;
        std::int64_t gopBytes = 0;
        bool restartPending = false;
    };

    // publish's work under the bus lock; drains to submit go to the thread's pending list.
    void publishLocked(AccessUnit unit, std::chrono::system_clock::time_point receivedAt,
                       BootClock::time_point now);
    bool registerSubscriber(const std::shared_ptr<Subscriber>& subscriber, bool requireKeyframe,
                            bool catchUp);
    void remove(const Subscriber* subscriber);

    const std::int64_t gopCacheLimit_;
    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace zt
