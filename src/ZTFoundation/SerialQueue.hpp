// A labelled serial executor: the home of one actor's state.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ZTFoundation/Asio.hpp"

namespace zt {

// An Asio strand with a label ("app.zentaro.camera") for logs. Handlers posted to it
// never run concurrently and run in the order posted. Copies share the strand.
// Cancellable coroutines run on a SerialQueue, never directly on the pool executor.
class SerialQueue {
  public:
    using Executor = asio::strand<asio::any_io_executor>;

    SerialQueue(asio::any_io_executor base, std::string label)
        : strand_(asio::make_strand(std::move(base))),
          label_(std::make_shared<const std::string>(std::move(label))) {}

    // The strand itself: pass it to co_spawn, timers and sockets.
    const Executor& executor() const { return strand_; }
    const std::string& label() const { return *label_; }

    // Queues fn; never runs it inline.
    template <class F>
    void post(F&& fn) const {
        asio::post(strand_, std::forward<F>(fn));
    }
    // Runs fn inline when already on this queue, else queues it.
    template <class F>
    void dispatch(F&& fn) const {
        asio::dispatch(strand_, std::forward<F>(fn));
    }
    bool isCurrent() const { return strand_.running_in_this_thread(); }

    // Runs body on this queue and resumes the caller on its own executor with the
    // result (or exception). Cancelling the caller cancels body.
    template <class T>
    asio::awaitable<T> run(asio::awaitable<T> body) const {
        return asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
    }
    // fn() makes the body; fn and its captures live until the body ends.
    template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
    auto run(F&& fn) const {
        return asio::co_spawn(strand_, std::forward<F>(fn), asio::use_awaitable);
    }

    friend bool operator==(const SerialQueue& a, const SerialQueue& b) { return a.strand_ == b.strand_; }

  private:
    Executor strand_;
    std::shared_ptr<const std::string> label_;
};

}  // namespace zt
