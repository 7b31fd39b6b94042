// A single-consumer asynchronous sequence fed by producers on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsioWaiter.hpp"

namespace zt {

// How a stream buffers values the consumer has not taken yet.
struct AsyncStreamBuffering {
    enum class Policy { unbounded, bufferingNewest, bufferingOldest };
    Policy policy = Policy::unbounded;
    std::size_t limit = 0;

    static AsyncStreamBuffering unbounded() { return {Policy::unbounded, 0}; }
    // Keeps the newest n values; yielding into a full buffer drops the oldest.
    static AsyncStreamBuffering bufferingNewest(std::size_t n) { return {Policy::bufferingNewest, n}; }
    // Keeps the oldest n values; yielding into a full buffer drops the new value.
    static AsyncStreamBuffering bufferingOldest(std::size_t n) { return {Policy::bufferingOldest, n}; }
};

// Why a stream ended, as its termination handler is told.
enum class AsyncStreamTermination { finished, cancelled };

// The consumer half. Exactly one consumer awaits next() at a time. The stream ends
// when the producer finishes (buffered values are still delivered, then nullopt) or
// when this handle is destroyed; its termination handler runs exactly once, on
// whichever thread ends it, so the producer can release what it holds for this
// consumer. Cancelling a waiting next() ends that wait with operation_aborted and
// loses no value, so next() can race a timer; a cancelled consumer ends the stream
// by dropping it as its coroutine unwinds.
template <class T>
class AsyncStream {
    struct State;

  public:
    using Buffering = AsyncStreamBuffering;
    using Termination = AsyncStreamTermination;
    using Signature = void(ErrorCode, std::optional<T>);

    // The producer half: copyable, usable from any thread, never blocks. When the
    // last copy goes away the stream finishes.
    class Continuation {
      public:
        Continuation() = default;

        // Buffers or delivers value; false once the stream has terminated (the value
        // is discarded). A value dropped by the buffering policy still returns true.
        bool yield(T value) const { return producer_ && producer_->state->yield(std::move(value)); }
        // Ends the stream; later calls and yields do nothing.
        void finish() const {
            if (producer_) producer_->state->terminate(Termination::finished);
        }
        // handler() or handler(Termination) runs once when the stream ends; at once
        // (on this thread) if it already has. A second handler replaces the first.
        template <class F>
        void onTermination(F&& handler) const {
            if (producer_) producer_->state->setTerminationHandler(wrap(std::forward<F>(handler)));
        }
        bool isTerminated() const { return !producer_ || producer_->state->isTerminated(); }

      private:
        friend class AsyncStream;
        struct Producer {
            explicit Producer(std::shared_ptr<State> s) : state(std::move(s)) {}
            ~Producer() { state->terminate(Termination::finished); }
            std::shared_ptr<State> state;
        };
        explicit Continuation(std::shared_ptr<State> state)
            : producer_(std::make_shared<Producer>(std::move(state))) {}

        template <class F>
        static std::function<void(Termination)> wrap(F&& handler) {
            if constexpr (std::is_invocable_v<F&, Termination>) {
                return std::function<void(Termination)>(std::forward<F>(handler));
            } else {
                return [h = std::forward<F>(handler)](Termination) mutable { h(); };
            }
        }

        std::shared_ptr<Producer> producer_;
    };

    struct Pair {
        AsyncStream stream;
        Continuation continuation;
    };

    static Pair make(Buffering buffering = Buffering::unbounded()) {
        auto state = std::make_shared<State>(buffering);
        return Pair{AsyncStream(state), Continuation(state)};
    }

    AsyncStream() = default;
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { release(); }

    // The next value, or nullopt once the stream has finished (an empty handle
    // finishes at once). Resumes on the caller's executor, never inline.
    asio::awaitable<std::optional<T>> next() const { return asyncNext(asio::use_awaitable); }

    // next() for any completion token, completing with (error_code, optional<T>).
    // Racing it with `||` can lose a value: the operator drops the losing side's
    // result even when that side had already completed with a value.
    template <class Token>
    auto asyncNext(Token&& token) const {
        return asio::async_initiate<Token, Signature>(Initiate{state_}, token);
    }

    // Values the buffering policy has dropped so far.
    std::size_t dropped() const { return state_ ? state_->droppedCount() : 0; }
    bool isTerminated() const { return !state_ || state_->isTerminated(); }

  private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void release() {
        if (state_) state_->consumerGone();
        state_.reset();
    }

    struct Initiate {
        std::shared_ptr<State> state;
        template <class Handler>
        void operator()(Handler&& handler) const {
            detail::Waiter<ErrorCode, std::optional<T>> waiter(std::forward<Handler>(handler));
            if (!state) {
                waiter.complete({}, std::nullopt);
                return;
            }
            State::park(state, std::move(waiter));
        }
    };

    struct State {
        using Waiter = detail::Waiter<ErrorCode, std::optional<T>>;

        explicit State(Buffering b) : buffering(b) {}

        bool yield(T value) {
            std::unique_lock lock(mutex);
            if (terminated) return false;
            if (waiter.isParked()) {
                auto w = std::move(waiter);
                lock.unlock();
                w.complete({}, std::optional<T>(std::move(value)));
                return true;
            }
            std::optional<T> discarded;  // destroyed outside the lock
            switch (buffering.policy) {
                case Buffering::Policy::unbounded:
                    buffer.push_back(std::move(value));
                    break;
                case Buffering::Policy::bufferingNewest:
                    if (buffering.limit == 0) {
                        discarded.emplace(std::move(value));
                        ++dropped;
                        break;
                    }
                    if (buffer.size() >= buffering.limit) {
                        discarded.emplace(std::move(buffer.front()));
                        buffer.pop_front();
                        ++dropped;
                    }
                    buffer.push_back(std::move(value));
                    break;
                case Buffering::Policy::bufferingOldest:
                    if (buffer.size() >= buffering.limit) {
                        discarded.emplace(std::move(value));
                        ++dropped;
                    } else {
                        buffer.push_back(std::move(value));
                    }
                    break;
            }
            lock.unlock();
            return true;
        }

        static void park(const std::shared_ptr<State>& self, Waiter w) {
            std::unique_lock lock(self->mutex);
            if (!self->buffer.empty()) {
                std::optional<T> value(std::move(self->buffer.front()));
                self->buffer.pop_front();
                lock.unlock();
                w.complete({}, std::move(value));
                return;
            }
            if (self->terminated) {
                auto ec = self->cancelled ? ErrorCode(asio::error::operation_aborted) : ErrorCode();
                lock.unlock();
                w.complete(ec, std::nullopt);
                return;
            }
            if (self->waiter.isParked()) {
                // A second consumer: the stream has exactly one.
                lock.unlock();
                w.complete(asio::error::already_started, std::nullopt);
                return;
            }
            const std::uint64_t id = ++self->waiterID;
            w.onCancel([weak = std::weak_ptr<State>(self), id](asio::cancellation_type_t type) {
                if (type == asio::cancellation_type::none) return;
                if (auto s = weak.lock()) s->cancelWaiter(id);
            });
            self->waiter = std::move(w);
        }

        void cancelWaiter(std::uint64_t id) {
            std::unique_lock lock(mutex);
            if (!waiter.isParked() || waiterID != id) return;
            auto w = std::move(waiter);
            lock.unlock();
            w.complete(asio::error::operation_aborted, std::nullopt);
        }

        void consumerGone() { terminate(Termination::cancelled); }

        // Ends the stream once; a cancellation also drops what is buffered.
        void terminate(Termination why) {
            std::deque<T> discarded;  // destroyed outside the lock
            std::unique_lock lock(mutex);
            if (why == Termination::cancelled) discarded.swap(buffer);
            if (terminated) return;
            terminated = true;
            cancelled = why == Termination::cancelled;
            auto w = std::move(waiter);
            auto handler = std::move(terminationHandler);
            terminationHandler = nullptr;
            terminationDelivered = true;
            lock.unlock();
            if (w.isParked()) {
                w.complete(cancelled ? ErrorCode(asio::error::operation_aborted) : ErrorCode(), std::nullopt);
            }
            if (handler) handler(why);
        }

        void setTerminationHandler(std::function<void(Termination)> handler) {
            std::unique_lock lock(mutex);
            if (!terminationDelivered) {
                terminationHandler = std::move(handler);
                return;
            }
            const auto why = cancelled ? Termination::cancelled : Termination::finished;
            lock.unlock();
            if (handler) handler(why);
        }

        bool isTerminated() const {
            std::lock_guard lock(mutex);
            return terminated;
        }
        std::size_t droppedCount() const {
            std::lock_guard lock(mutex);
            return dropped;
        }

        mutable std::mutex mutex;
        const Buffering buffering;
        std::deque<T> buffer;
        Waiter waiter;
        std::uint64_t waiterID = 0;
        std::function<void(Termination)> terminationHandler;
        bool terminated = false;
        bool cancelled = false;
        bool terminationDelivered = false;
        std::size_t dropped = 0;
    };

    std::shared_ptr<State> state_;
};

}  // namespace zt
