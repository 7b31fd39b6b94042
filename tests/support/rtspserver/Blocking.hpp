// Runs a coroutine on a queue from a test thread and waits for its result.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"

namespace zt::test {

template <class T>
T runBlocking(const SerialQueue& queue, asio::awaitable<T> body,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto future = asio::co_spawn(queue.executor(), std::move(body), asio::use_future);
    if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("timed out waiting");
    return future.get();
}

// Runs fn on the queue and returns its result.
template <class F>
auto onQueue(const SerialQueue& queue, F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::promise<R> promise;
    auto future = promise.get_future();
    queue.post([&] {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    future.wait();
    return future.get();
}

// Polls until pred() (checked on the queue) holds or the time runs out.
template <class P>
bool eventually(const SerialQueue& queue, P&& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (onQueue(queue, [&] { return static_cast<bool>(pred()); })) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until at least `sleepers` coroutines sleep on clock, then moves it by d.
// Lets a test step a component's timers one at a time, in order.
inline bool advanceWhenAsleep(ManualClock& clock, std::size_t sleepers, std::chrono::nanoseconds d,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (clock.sleeperCount() < sleepers) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    clock.advance(d);
    return true;
}

// Moves clock by step each time something sleeps on it (at most maxSteps times),
// until future is ready.
template <class T>
bool advanceUntilReady(ManualClock& clock, std::future<T>& future, std::chrono::nanoseconds step,
                       int maxSteps = 100, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int steps = 0;
    while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (steps < maxSteps && clock.sleeperCount() > 0) {
            clock.advance(step);
            ++steps;
        }
    }
    return true;
}

}  // namespace zt::test
