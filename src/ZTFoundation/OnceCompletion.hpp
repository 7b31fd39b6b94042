// Continuations resumed exactly once: bridges from callbacks into coroutines.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsioWaiter.hpp"

namespace zt {

namespace detail {
template <class T>
using OnceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}

// The resume side of awaitOnce(): copyable, callable from any thread. The first
// resume() or fail() completes the awaiting coroutine (on its own executor); later
// ones are ignored and return false. Dropping every copy unresumed fails the await
// with std::future_error(broken_promise), so a lost callback never hangs its caller.
template <class T = void>
class OnceCompletion {
    using Value = detail::OnceValue<T>;
    struct State;

  public:
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    bool resume(U value) const {
        return handle_->state->finish(nullptr, std::optional<Value>(std::move(value)));
    }
    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
    bool resume() const {
        return handle_->state->finish(nullptr, std::optional<Value>(Value{}));
    }
    bool fail(std::exception_ptr error) const {
        return handle_->state->finish(std::move(error), std::nullopt);
    }
    template <class E>
    bool fail(E error) const {
        return fail(std::make_exception_ptr(std::move(error)));
    }
    bool isResumed() const { return handle_->state->isResumed(); }

    // fn runs once if the awaiting coroutine is cancelled before a result came (the await
    // then ends with operation_aborted): cancel the underlying operation there.
    void onCancel(std::function<void()> fn) const { handle_->state->setCancelHandler(std::move(fn)); }

    template <class U, class Start>
    friend asio::awaitable<U> awaitOnce(Start start);

  private:
    using Signature = void(std::exception_ptr, std::optional<Value>);

    struct State {
        bool finish(std::exception_ptr error, std::optional<Value> value) {
            std::unique_lock lock(mutex);
            if (resumed) return false;
            resumed = true;
            cancelHandler = nullptr;
            auto w = std::move(waiter);
            lock.unlock();
            w.complete(std::move(error), std::move(value));
            return true;
        }
        void cancelled() {
            std::unique_lock lock(mutex);
            if (resumed) return;
            resumed = true;
            auto w = std::move(waiter);
            auto handler = std::move(cancelHandler);
            cancelHandler = nullptr;
            lock.unlock();
            if (handler) handler();
            w.complete(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
                       std::nullopt);
        }
        void setCancelHandler(std::function<void()> fn) {
            std::lock_guard lock(mutex);
            if (!resumed) cancelHandler = std::move(fn);
        }
        bool isResumed() const {
            std::lock_guard lock(mutex);
            return resumed;
        }

        mutable std::mutex mutex;
        bool resumed = false;
        detail::Waiter<std::exception_ptr, std::optional<Value>> waiter;
        std::function<void()> cancelHandler;
    };

    struct Handle {
        explicit Handle(std::shared_ptr<State> s) : state(std::move(s)) {}
        ~Handle() {
            state->finish(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)),
                          std::nullopt);
        }
        std::shared_ptr<State> state;
    };

    explicit OnceCompletion(std::shared_ptr<State> state)
        : handle_(std::make_shared<Handle>(std::move(state))) {}

    std::shared_ptr<Handle> handle_;
};

// Suspends until the OnceCompletion<T> handed to start() is resumed, and returns its
// value (or throws what fail() gave). start runs on the awaiting coroutine's executor
// and must hand the completion to the callback API; it may resume it at once. An
// exception thrown by start fails the await with it.
template <class T, class Start>
asio::awaitable<T> awaitOnce(Start start) {
    using Completion = OnceCompletion<T>;
    using State = typename Completion::State;
    using Value = detail::OnceValue<T>;
    auto state = std::make_shared<State>();
    auto initiate = [&](auto&& handler) {
        detail::Waiter<std::exception_ptr, std::optional<Value>> waiter(
            std::forward<decltype(handler)>(handler));
        waiter.onCancel([weak = std::weak_ptr<State>(state)](asio::cancellation_type_t type) {
            if (type == asio::cancellation_type::none) return;
            if (auto s = weak.lock()) s->cancelled();
        });
        {
            std::lock_guard lock(state->mutex);
            state->waiter = std::move(waiter);
        }
        Completion completion(state);
        try {
            start(completion);
        } catch (...) {
            completion.fail(std::current_exception());
        }
    };
    auto value = co_await asio::async_initiate<decltype(asio::use_awaitable), typename Completion::Signature>(
        initiate, asio::use_awaitable);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// A callable that runs fn on its first call only, from whichever thread calls first;
// later calls return false. For callbacks that several sources race to answer.
template <class... Args>
class OnceCallback {
  public:
    explicit OnceCallback(std::function<void(Args...)> fn) : state_(std::make_shared<State>(std::move(fn))) {}

    bool operator()(Args... args) const {
        if (state_->called.exchange(true, std::memory_order_acq_rel)) return false;
        auto fn = std::move(state_->fn);
        state_->fn = nullptr;
        if (fn) fn(std::forward<Args>(args)...);
        return true;
    }
    bool wasCalled() const { return state_->called.load(std::memory_order_acquire); }

  private:
    struct State {
        explicit State(std::function<void(Args...)> f) : fn(std::move(f)) {}
        std::atomic<bool> called{false};
        std::function<void(Args...)> fn;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zt
