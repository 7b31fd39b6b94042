// Spawned coroutines with a cancellation handle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsioWaiter.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/SerialQueue.hpp"

namespace zt {

// A coroutine running on a serial executor, with a handle to cancel it and to
// await its end. cancel() is terminal cancellation delivered through the
// coroutine's cancellation slot: an awaited timer, socket operation, stream
// next() or nested co_spawn ends with operation_aborted. Copies share the task;
// destroying every handle does not cancel it (the coroutine runs on detached).
class Task {
  public:
    Task() = default;  // an empty handle: done, nothing to cancel

    // executor must be serial (a strand or a one-thread context): use the overloads
    // taking a queue unless you hold such an executor.
    static Task spawn(asio::any_io_executor executor, asio::awaitable<void> body);
    static Task spawn(const SerialQueue& queue, asio::awaitable<void> body) {
        return spawn(asio::any_io_executor(queue.executor()), std::move(body));
    }
    static Task spawn(const MainQueue& queue, asio::awaitable<void> body) {
        return spawn(queue.executor(), std::move(body));
    }
    // fn() makes the body; fn is kept alive (with its captures) until the body ends,
    // so a capturing coroutine lambda is safe here.
    template <class F, class = std::enable_if_t<std::is_invocable_r_v<asio::awaitable<void>, F&>>>
    static Task spawn(asio::any_io_executor executor, F&& fn);
    template <class F, class = std::enable_if_t<std::is_invocable_r_v<asio::awaitable<void>, F&>>>
    static Task spawn(const SerialQueue& queue, F&& fn) {
        return spawn(asio::any_io_executor(queue.executor()), std::forward<F>(fn));
    }
    template <class F, class = std::enable_if_t<std::is_invocable_r_v<asio::awaitable<void>, F&>>>
    static Task spawn(const MainQueue& queue, F&& fn) {
        return spawn(queue.executor(), std::forward<F>(fn));
    }

    // Any thread, any number of times; does nothing once the task is done.
    void cancel() const;
    bool isCancelled() const;  // cancel() was called
    bool isDone() const;
    // The exception the body ended with (operation_aborted after a cancellation), or null.
    std::exception_ptr error() const;

    // Resumes the caller on its own executor once the task is done. Never rethrows the
    // body's exception (see error()). Cancelling the caller ends the wait with
    // operation_aborted and leaves the task running.
    asio::awaitable<void> join() const;
    // Blocks the calling thread until done: tests and non-executor threads only.
    void waitBlocking() const;

    explicit operator bool() const { return static_cast<bool>(state_); }

    struct State;

  private:
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static std::shared_ptr<State> makeState(asio::any_io_executor executor);
    static void finished(const std::shared_ptr<State>& state, std::exception_ptr error);

    std::shared_ptr<State> state_;
};

struct Task::State {
    explicit State(asio::any_io_executor executor) : executor(std::move(executor)) {}

    asio::any_io_executor executor;
    // Emitted only on the executor; lives as long as the completion handler.
    asio::cancellation_signal signal;

    mutable std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    bool cancelRequested = false;
    std::exception_ptr error;
    std::uint64_t nextJoinerID = 0;
    std::vector<std::pair<std::uint64_t, detail::Waiter<ErrorCode>>> joiners;
};

template <class F, class>
Task Task::spawn(asio::any_io_executor executor, F&& fn) {
    auto state = makeState(executor);
    asio::co_spawn(executor, std::forward<F>(fn),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                       finished(state, std::move(error));
                   }));
    return Task(std::move(state));
}

}  // namespace zt
