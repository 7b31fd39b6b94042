/*
 * Fans published frames out to subscribers, each with a private queue that is emptied on its own
 * serial queue. Under the bus lock, publish updates a cache that starts at the latest keyframe and
 * copies the frame into each subscriber's queue; the drains this calls for are posted after the
 * lock is released. A drain swaps the whole queue out and calls the handler with no lock held. A
 * queue that breaks its policy is thrown away whole, and its subscriber then waits for a keyframe,
 * which carries the loss count.
 */
#include "ZTEngine/live/PacketBus.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ZTFoundation/QueueCheck.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

namespace {

// Subscribers a publish on this thread must drain, gathered under the bus lock and
// submitted once it is released; reused, so publishing allocates no vector.
thread_local std::vector<std::shared_ptr<Subscriber>> pendingDrains;

const ZTLog::Logger& busLog() {
    static const ZTLog::Logger log = ZTLog::logger("bus");
    return log;
}

}  // namespace

bool Subscriber::enqueueLive(const BusFrame& frame, BootClock::time_point now) {
    auto& s = state;
    if (s.cancelled) return false;
    // Limits are checked before the new frame is added, and not at all during a wait. With
    // maxFrames 3 and three live frames queued, a fourth drops those three; if it is no keyframe,
    // append skips it too, and the next keyframe reports 4 lost.
    if (!s.waitingForKeyframe) {
        switch (policy.kind) {
            case DeliveryPolicy::Kind::skipToKeyframe:
                if (s.liveQueued >= policy.maxFrames) {
                    dropQueue();
                } else if (s.oldestLiveAt && now - *s.oldestLiveAt > policy.maxDelay) {
                    dropQueue();
                }
                break;
            case DeliveryPolicy::Kind::lossless:
                // Tested with the new frame included. A keyframe that overflows empties the queue
                // and is then queued itself, since it ends the wait that dropQueue has just begun.
                if (s.queuedBytes + frame.byteSize() > policy.maxBytes) {
                    s.statistics.overflows += 1;
                    dropQueue();
                }
                break;
        }
    }
    if (!append(frame, false)) return false;
    s.liveQueued += 1;
    if (!s.oldestLiveAt) s.oldestLiveAt = now;
    return requestDrain();
}

// Cached frames go through no policy check and leave liveQueued and oldestLiveAt alone, so a long
// catch-up does not count as a consumer falling behind. They do add to queuedBytes.
bool Subscriber::enqueueCatchUp(const BusFrame& frame, bool isCatchUp) {
    if (state.cancelled) return false;
    if (!append(frame, isCatchUp)) return false;
    return requestDrain();
}

bool Subscriber::append(const BusFrame& frame, bool isCatchUp) {
    auto& s = state;
    if (!s.waitingForKeyframe) {
        s.queued.push_back(frame);
        s.queued.back().isCatchUp = isCatchUp;
    } else if (!frame.unit.isKeyframe) {
        // The skipped frame may carry a restart mark; remembering it here lets the next keyframe
        // still announce the restart.
        if (frame.isRestarted()) s.restartSkipped = true;
        s.skipped += 1;
        s.statistics.dropped += 1;
        return false;
    } else {
        s.waitingForKeyframe = false;
        s.queued.push_back(frame);
        auto& queued = s.queued.back();
        queued.isCatchUp = isCatchUp;
        // A restart outranks a plain loss; the loss count travels either way.
        if (s.restartSkipped || queued.isRestarted()) {
            queued.discontinuity = BusFrame::Discontinuity::restarted();
        } else if (s.skipped > 0) {
            queued.discontinuity = BusFrame::Discontinuity::dropped(s.skipped);
        }
        queued.framesSkippedBefore = s.skipped;
        s.skipped = 0;
        s.restartSkipped = false;
    }
    s.queuedBytes += frame.byteSize();
    return true;
}

void Subscriber::dropQueue() {
    auto& s = state;
    for (const auto& frame : s.queued) {
        if (frame.isRestarted()) s.restartSkipped = true;
        // Adds the losses a queued frame was still to report, which would otherwise vanish with
        // it. Three queued frames, the first with framesSkippedBefore 4, make skipped grow by 4 +
        // 3 = 7, while statistics.dropped grows by 3 because the 4 were counted earlier.
        s.skipped += frame.framesSkippedBefore;
    }
    const auto count = static_cast<std::int64_t>(s.queued.size());
    s.skipped += count;
    s.statistics.dropped += count;
    s.queued.clear();
    s.queuedBytes = 0;
    s.liveQueued = 0;
    s.oldestLiveAt.reset();
    s.waitingForKeyframe = true;
}

// drainScheduled stays set from the request until a drain finds the queue empty, so at most one
// drain is posted or running, and frames queued meanwhile are picked up by its loop.
bool Subscriber::requestDrain() {
    if (state.drainScheduled) return false;
    state.drainScheduled = true;
    return true;
}

void Subscriber::submitDrain(const std::shared_ptr<Subscriber>& self) {
    // The captured shared_ptr keeps the subscriber alive until the drain has run. post never runs
    // the work inline, so this may be called with the bus lock held, as registerSubscriber does.
    asio::post(self->queue.executor(), [self] { drain(self); });
}

void Subscriber::drain(const std::shared_ptr<Subscriber>& self) {
    ZT_DCHECK_ON_QUEUE(self->queue);
    auto& batch = self->batch;
    for (;;) {
        {
            std::lock_guard lock(self->mutex);
            auto& s = self->state;
            if (s.cancelled || s.queued.empty()) {
                // Cleared under the same lock as the emptiness test: a frame queued just
                // afterwards sees false and requests a new drain, so none is left stranded.
                s.drainScheduled = false;
                return;
            }
            // Swapping keeps the storage of both vectors: no allocation in steady state.
            batch.swap(s.queued);
            s.queuedBytes = 0;
            s.liveQueued = 0;
            s.oldestLiveAt.reset();
            s.statistics.delivered += static_cast<std::int64_t>(batch.size());
        }
        for (auto& frame : batch) {
            // Acquire pairs with cancel's store: once cancel returns, no new call begins.
            if (self->cancelledFlag.load(std::memory_order_acquire)) {
                batch.clear();
                // Leaves drainScheduled set, which does no harm: state.cancelled was set before
                // the flag, so nothing more can be queued.
                return;
            }
            try {
                self->handler(std::move(frame));
            } catch (const std::exception& error) {
                busLog().error("A subscriber on {} failed on a frame: {}", self->queue.label(), error.what());
            } catch (...) {
                busLog().error("A subscriber on {} failed on a frame", self->queue.label());
            }
        }
        // The batch must be empty before the next swap, or these moved-from frames would land in
        // the live queue.
        batch.clear();
    }
}

void Subscriber::cancel() {
    // Declared outside the locked block, so the discarded frames are destroyed after the mutex is
    // released.
    std::vector<BusFrame> discarded;
    {
        std::lock_guard lock(mutex);
        auto& s = state;
        s.cancelled = true;
        cancelledFlag.store(true, std::memory_order_release);
        discarded.swap(s.queued);
        s.queuedBytes = 0;
        s.liveQueued = 0;
        s.oldestLiveAt.reset();
    }
}

void BusSubscription::cancel() {
    // Leaving the bus first keeps later publishes from reaching this subscriber. On a second call
    // remove finds nothing, and if the bus is already gone this step is skipped.
    if (auto bus = bus_.lock()) bus->remove(subscriber_.get());
    subscriber_->cancel();
}

BusSubscription::Statistics BusSubscription::statistics() const {
    std::lock_guard lock(subscriber_->mutex);
    return subscriber_->state.statistics;
}

std::shared_ptr<PacketBus> PacketBus::create(std::int64_t gopCacheLimit, std::shared_ptr<Clock> clock) {
    // The constructor is private, so make_shared cannot be used. Shared ownership is required,
    // because the subscribe methods call weak_from_this. A null clock is replaced by the system
    // one.
    return std::shared_ptr<PacketBus>(
        new PacketBus(gopCacheLimit, clock ? std::move(clock) : Clock::system()));
}

void PacketBus::publish(AccessUnit unit, std::chrono::system_clock::time_point receivedAt) {
    // Read before the bus lock: no other lock (a manual clock's) is ever taken under it.
    const auto now = clock_->now();
    // Drains are submitted once the bus lock is released, so a thread woken for one never
    // waits for it. The list is the thread's: work a submit runs at once may publish on
    // another bus from here, so this publish keeps to its own part, by index.
    struct Trim {
        std::size_t size;
        // Runs on an exception too. If the list holds 2 entries on entry and this publish adds 3,
        // it submits indices 2 to 4 and then shrinks the list back to 2.
        ~Trim() { pendingDrains.resize(size); }
    } trim{pendingDrains.size()};
    {
        std::lock_guard lock(mutex_);
        publishLocked(std::move(unit), receivedAt, now);
    }
    for (std::size_t i = trim.size; i < pendingDrains.size(); ++i) {
        // Moved to a local first: a nested publish may grow the vector and reallocate it, which
        // would invalidate a reference into it.
        const auto subscriber = std::move(pendingDrains[i]);
        Subscriber::submitDrain(subscriber);
    }
}

void PacketBus::publishLocked(AccessUnit unit, std::chrono::system_clock::time_point receivedAt,
                              BootClock::time_point now) {
    auto& s = state_;
    BusFrame frame{std::move(unit), receivedAt, std::nullopt, 0, false};

    bool cache = false;
    if (frame.unit.isKeyframe) {
        if (s.restartPending) {
            frame.discontinuity = BusFrame::Discontinuity::restarted();
            s.restartPending = false;
        }
        s.gop.clear();
        s.gopBytes = 0;
        cache = true;
    } else {
        // A frame that is no keyframe joins the cache only behind a keyframe, so a non-empty gop
        // starts with one.
        cache = !s.gop.empty();
    }
    if (cache) {
        s.gopBytes += frame.byteSize();
        // Past the limit, the rest of this group of pictures stays uncached too:
        // gop is empty until the next keyframe.
        if (s.gopBytes > gopCacheLimit_) {
            s.gop.clear();
            cache = false;
        }
    }

    for (const auto& subscriber : s.subscribers) {
        bool drain = false;
        {
            std::lock_guard subscriberLock(subscriber->mutex);
            drain = subscriber->enqueueLive(frame, now);
        }
        if (drain) pendingDrains.push_back(subscriber);
    }
    // Cached last, so the cache takes the frame itself rather than one more copy.
    if (cache) s.gop.push_back(std::move(frame));
}

void PacketBus::restart() {
    std::vector<BusFrame> stale;
    std::lock_guard lock(mutex_);
    auto& s = state_;
    // Swapped out so that the old pictures are freed after the lock is released; stale is declared
    // before the lock and so destroyed after it. Frames already in subscriber queues stay there
    // and are still delivered.
    stale.swap(s.gop);
    s.gopBytes = 0;
    s.restartPending = true;
    for (const auto& subscriber : s.subscribers) {
        std::lock_guard subscriberLock(subscriber->mutex);
        subscriber->state.waitingForKeyframe = true;
    }
}

// Call with mutex_ held. No publish can then fall between the cached frames and the first live
// one, so the new subscriber sees neither a gap nor a repeat.
bool PacketBus::registerSubscriber(const std::shared_ptr<Subscriber>& subscriber, bool requireKeyframe,
                                   bool catchUp) {
    auto& s = state_;
    if (requireKeyframe && s.gop.empty()) return false;
    if (catchUp) {
        const auto n = s.gop.size();
        for (std::size_t i = 0; i < n; ++i) {
            bool drain = false;
            {
                std::lock_guard subscriberLock(subscriber->mutex);
                // The last cached frame is not marked as catch-up: of 5 frames, the first 4 are
                // marked.
                drain = subscriber->enqueueCatchUp(s.gop[i], i + 1 < n);
            }
            if (drain) Subscriber::submitDrain(subscriber);
        }
    }
    s.subscribers.push_back(subscriber);
    return true;
}

std::shared_ptr<BusSubscription> PacketBus::subscribe(DeliveryPolicy policy, SerialQueue queue, bool catchUp,
                                                      Subscriber::Handler handler) {
    auto subscriber = std::make_shared<Subscriber>(policy, std::move(queue), std::move(handler));
    {
        std::lock_guard lock(mutex_);
        registerSubscriber(subscriber, false, catchUp);
    }
    return std::make_shared<BusSubscription>(weak_from_this(), std::move(subscriber));
}

std::shared_ptr<BusSubscription> PacketBus::subscribeIfCached(DeliveryPolicy policy, SerialQueue queue,
                                                              Subscriber::Handler handler) {
    auto subscriber = std::make_shared<Subscriber>(policy, std::move(queue), std::move(handler));
    {
        std::lock_guard lock(mutex_);
        // The emptiness test and the catch-up share one lock, so the cache cannot be cleared
        // between them.
        if (!registerSubscriber(subscriber, true, true)) return nullptr;
    }
    return std::make_shared<BusSubscription>(weak_from_this(), std::move(subscriber));
}

std::shared_ptr<BusSubscription> PacketBus::attachActor(DeliveryPolicy policy, SerialQueue queue,
                                                        Subscriber::Handler handler) {
    auto isolated = [queue, handler = std::move(handler)](BusFrame frame) {
        if (!queue.isCurrent()) {
            busLog().fault("A frame for the actor on {} ran off its queue", queue.label());
            // Aborts rather than throws, because drain catches and logs whatever a handler throws
            // and would carry on.
            std::abort();
        }
        handler(std::move(frame));
    };
    return subscribe(policy, std::move(queue), true, std::move(isolated));
}

std::optional<BusFrame> PacketBus::cachedKeyframe() const {
    std::lock_guard lock(mutex_);
    if (state_.gop.empty()) return std::nullopt;
    return state_.gop.front();
}

std::size_t PacketBus::subscriberCount() const {
    std::lock_guard lock(mutex_);
    return state_.subscribers.size();
}

void PacketBus::remove(const Subscriber* subscriber) {
    // Declared before the lock, so this reference is released after the mutex is.
    std::shared_ptr<Subscriber> removed;
    std::lock_guard lock(mutex_);
    auto& list = state_.subscribers;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == subscriber; });
    if (it == list.end()) return;
    removed = std::move(*it);
    list.erase(it);
}

}  // namespace zt
