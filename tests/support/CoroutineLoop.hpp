// A background thread on which tests run the coroutines under test and collect
// what their streams yield.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/MainQueue.hpp"

namespace zt::test {

class CoroutineLoop {
  public:
    // With finishPendingWork, destruction waits until every queued operation has
    // ended instead of abandoning what is still pending after a moment.
    explicit CoroutineLoop(bool finishPendingWork = false)
        : thread_("test.coroutine-loop",
                  finishPendingWork ? MainQueueThread::untilDone : MainQueueThread::defaultDrainLimit) {}
    CoroutineLoop(const CoroutineLoop&) = delete;
    CoroutineLoop& operator=(const CoroutineLoop&) = delete;

    asio::any_io_executor executor() { return thread_.queue().executor(); }

    template <class T>
    T run(asio::awaitable<T> a) {
        return asio::co_spawn(executor(), std::move(a), asio::use_future).get();
    }
    void run(asio::awaitable<void> a) { asio::co_spawn(executor(), std::move(a), asio::use_future).get(); }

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
    MainQueueThread thread_;
};

}  // namespace zt::test
