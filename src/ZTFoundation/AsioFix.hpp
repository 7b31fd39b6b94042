// Boost 1.81 co_spawn cancellation forwarding without a use-after-free.
//
// 1.81 forwards a parent's cancellation to a child running on another executor by
// dispatching a lambda that holds a raw pointer to a signal owned by the parent's
// slot; when the parent clears its slot first, that lambda emits on freed memory.
// This specialisation keeps the signal in a shared_ptr that the lambda co-owns.
// Include only through ZTFoundation/Asio.hpp so every translation unit sees it.
#pragma once

#include <memory>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>

namespace boost::asio::detail {

template <class Handler, class Executor, class = void>
struct zt_executor_unspecialised : std::false_type {};

template <class Handler, class Executor>
struct zt_executor_unspecialised<
    Handler, Executor,
    std::void_t<typename associated_executor<Handler, Executor>::asio_associated_executor_is_unspecialised>>
    : std::true_type {};

template <class Handler, class Executor>
class co_spawn_cancellation_handler<Handler, Executor,
                                    std::enable_if_t<!zt_executor_unspecialised<Handler, Executor>::value>> {
  public:
    co_spawn_cancellation_handler(const Handler&, const Executor& ex)
        : signal_(std::make_shared<cancellation_signal>()), ex_(ex) {}

    cancellation_slot slot() { return signal_->slot(); }

    void operator()(cancellation_type_t type) {
        auto signal = signal_;
        boost::asio::dispatch(ex_, [signal, type] { signal->emit(type); });
    }

  private:
    std::shared_ptr<cancellation_signal> signal_;
    Executor ex_;
};

}  // namespace boost::asio::detail
