// A parked asynchronous completion that any thread may finish exactly once.
#pragma once

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ZTFoundation/Asio.hpp"

namespace zt::detail {

// Holds the completion handler of a suspended operation (a coroutine waiting in
// co_await) until another thread has its result. The handler always runs on its
// own associated executor, posted (never inline in the finishing call), and the
// waiter's executor keeps outstanding work while parked so its io_context does not
// run out of work. Cancellation handlers installed with onCancel() run where the
// cancellation is emitted: our emitters emit on the waiter's executor.
template <class... Args>
class Waiter {
  public:
    using Signature = void(Args...);

    Waiter() = default;

    template <class Handler>
    explicit Waiter(Handler&& handler)
        : slot_(asio::get_associated_cancellation_slot(handler)),
          executor_(asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                                 asio::execution::outstanding_work.tracked, asio::execution::blocking.never)),
          handler_(std::make_unique<Erased<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    Waiter(Waiter&&) noexcept = default;
    Waiter& operator=(Waiter&&) noexcept = default;

    bool isParked() const { return handler_ != nullptr; }
    bool canBeCancelled() const { return slot_.is_connected(); }

    // Installs the handler called when the waiting operation is cancelled.
    template <class F>
    void onCancel(F&& f) {
        if (slot_.is_connected()) slot_.assign(std::forward<F>(f));
    }

    // Posts the completion to the waiter's executor. Later calls do nothing.
    void complete(Args... args) {
        if (!handler_) return;
        auto executor = std::move(executor_);
        // The executor was made never-blocking when the waiter parked: this queues.
        executor.execute([handler = std::move(handler_), slot = slot_,
                          result = std::make_tuple(std::move(args)...)]() mutable {
            // The operation is over: its cancellation handler must not fire later.
            slot.clear();
            std::apply([&](auto&&... values) { handler->invoke(std::move(values)...); }, std::move(result));
        });
        slot_ = {};
    }

  private:
    // Type erasure of our own: Boost 1.81's any_completion_handler installs its own
    // handler in the operation's cancellation slot and its move assignment re-wraps.
    struct Handler {
        virtual ~Handler() = default;
        virtual void invoke(Args... args) = 0;
    };
    template <class H>
    struct Erased final : Handler {
        template <class F>
        explicit Erased(F&& f) : handler(std::forward<F>(f)) {}
        void invoke(Args... args) override { std::move(handler)(std::move(args)...); }
        H handler;
    };

    asio::cancellation_slot slot_;
    asio::any_completion_executor executor_;
    std::unique_ptr<Handler> handler_;
};

}  // namespace zt::detail
