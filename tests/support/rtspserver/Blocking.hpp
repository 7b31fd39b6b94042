// Runs a coroutine on a queue from a test thread and waits for its result.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "ZTFoundation/Asio.hpp"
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

}  // namespace zt::test
