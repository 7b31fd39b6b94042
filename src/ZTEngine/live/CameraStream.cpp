#include "ZTEngine/live/CameraStream.hpp"

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZTFoundation/QueueCheck.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

namespace {

ZTLog::Logger& streamLog() {
    static ZTLog::Logger logger = ZTLog::logger("camera");
    return logger;
}

// Consumer work handed out by the publish under way on this thread, with the
// executor it would otherwise have been queued on. What an any_io_executor hands its
// target is already type-erased (and its storage recycled by the thread): no
// allocation per picture.
struct Held {
    asio::any_io_executor home;
    asio::detail::executor_function work;
};
struct Publishing {
    const asio::execution_context* pool = nullptr;  // null: no publish under way
};
thread_local Publishing publishing;
thread_local std::vector<Held> heldWork;  // reused, so holding allocates no vector

template <class F>
asio::detail::executor_function erased(F&& f) {
    if constexpr (std::is_same_v<std::decay_t<F>, asio::detail::executor_function>) {
        return std::forward<F>(f);
    } else {
        return asio::detail::executor_function(std::forward<F>(f), std::allocator<void>());
    }
}

// Over an io_context executor (small enough for any_io_executor to keep in place).
template <class Inner>
class ConsumerExecutor {
  public:
    explicit ConsumerExecutor(Inner inner) : inner_(std::move(inner)) {}

    template <class F>
    void execute(F&& f) const {
        if (publishing.pool && publishing.pool == &inner_.context()) {
            heldWork.push_back(Held{inner_, erased(std::forward<F>(f))});
            return;
        }
        inner_.execute(std::forward<F>(f));
    }
    asio::execution_context& query(asio::execution::context_t) const noexcept { return inner_.context(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    // Posts ask for "fork" and would wake another thread; every request for a
    // relationship is ignored.
    ConsumerExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
    auto prefer(asio::execution::outstanding_work_t::tracked_t p) const {
        return ConsumerExecutor<decltype(asio::prefer(inner_, p))>(asio::prefer(inner_, p));
    }
    auto prefer(asio::execution::outstanding_work_t::untracked_t p) const {
        return ConsumerExecutor<decltype(asio::prefer(inner_, p))>(asio::prefer(inner_, p));
    }
    friend bool operator==(const ConsumerExecutor& a, const ConsumerExecutor& b) noexcept {
        return a.inner_ == b.inner_;
    }
    friend bool operator!=(const ConsumerExecutor& a, const ConsumerExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    Inner inner_;  // never blocking, continuation
};

// Holds back the consumer work of one publish and runs it once the bus has let go.
class PublishScope {
  public:
    explicit PublishScope(const SerialQueue& queue) : saved_(publishing), start_(heldWork.size()) {
        publishing.pool = &asio::query(queue.executor(), asio::execution::context);
    }
    ~PublishScope() {
        publishing = saved_;
        // Left only when publish threw: the work must still run, so it is queued.
        for (std::size_t i = start_; i < heldWork.size(); ++i) {
            auto home = heldWork[i].home;
            home.execute(std::move(heldWork[i].work));
        }
        while (heldWork.size() > start_) heldWork.pop_back();
    }
    PublishScope(const PublishScope&) = delete;
    PublishScope& operator=(const PublishScope&) = delete;

    void runHeld() {
        publishing = saved_;
        // By index: work run here may hold back work of a publish of its own.
        for (std::size_t i = start_; i < heldWork.size(); ++i) {
            auto work = std::move(heldWork[i].work);
            try {
                work();
            } catch (const std::exception& error) {
                streamLog().fault("A picture consumer failed: {}", error.what());
            } catch (...) {
                streamLog().fault("A picture consumer failed");
            }
        }
        while (heldWork.size() > start_) heldWork.pop_back();
    }

  private:
    const Publishing saved_;
    const std::size_t start_;
};

}  // namespace

asio::any_io_executor CameraStream::consumerExecutor(asio::any_io_executor base) {
    // Only a pool's own executor can tell whether a thread belongs to it; anything
    // else is used as it is.
    const auto* pool = base.target<asio::io_context::executor_type>();
    if (!pool) return base;
    auto inner = asio::prefer(asio::require(*pool, asio::execution::blocking.never),
                              asio::execution::relationship.continuation);
    return ConsumerExecutor<decltype(inner)>(inner);
}

std::shared_ptr<CameraStream> CameraStream::create(RTSPURL url, std::optional<Credentials> credentials,
                                                   RTSPVideoSource::Configuration configuration,
                                                   std::shared_ptr<PacketBus> bus,
                                                   asio::any_io_executor executor,
                                                   std::shared_ptr<Clock> clock) {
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
                PublishScope scope(queue);
                bus->publish(unit, clock->date());
                scope.runHeld();
            },
            [bus, onState = std::move(onState)](const State& state) {
                handleState(*bus, state);
                if (onState) onState(state);
            });
        co_return;
    };
    co_await queue_.run(std::move(body));
}

asio::awaitable<void> CameraStream::stop() {
    auto source = source_;
    co_await source->stop();
}

}  // namespace zt
