// A background io_context thread on which tests run the coroutines under test
// and collect what their streams yield.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"

namespace zt::test {

class CoroutineLoop {
  public:
    // With finishPendingWork, destruction waits until every queued operation has
    // ended instead of abandoning them.
    explicit CoroutineLoop(bool finishPendingWork = false)
        : finishPendingWork_(finishPendingWork), guard_(io_.get_executor()), thread_([this] {
              io_.run();
              ranOut_.set_value();
          }) {}
    ~CoroutineLoop() {
        guard_.reset();
        // A pool thread that has just handed a result back to the loop still holds work on it
        // until it returns (Asio's co_spawn work guard); destroying the context under it is a
        // use after free. So the loop first gets a moment to run out of work by itself.
        if (!finishPendingWork_ &&
            ranOut_.get_future().wait_for(std::chrono::milliseconds(250)) == std::future_status::timeout) {
            io_.stop();
        }
        thread_.join();
    }
    CoroutineLoop(const CoroutineLoop&) = delete;
    CoroutineLoop& operator=(const CoroutineLoop&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }

    template <class T>
    T run(asio::awaitable<T> a) {
        return asio::co_spawn(io_, std::move(a), asio::use_future).get();
    }
    void run(asio::awaitable<void> a) { asio::co_spawn(io_, std::move(a), asio::use_future).get(); }

    // Everything the stream yields until it finishes, or the first stopAfter items.
    template <class T>
    std::vector<T> drain(AsyncStream<T> stream, std::size_t stopAfter = SIZE_MAX) {
        auto body = [](AsyncStream<T> s, std::size_t limit) -> asio::awaitable<std::vector<T>> {
            std::vector<T> out;
            while (out.size() < limit) {
                auto next = co_await s.next();
                if (!next) break;
                out.push_back(std::move(*next));
            }
            co_return out;
        };
        return run(body(std::move(stream), stopAfter));
    }

  private:
    bool finishPendingWork_;
    std::promise<void> ranOut_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

}  // namespace zt::test
