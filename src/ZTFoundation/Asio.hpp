// The one header through which our code includes Boost.Asio: coroutines, strands,
// timers, sockets, awaitable operators, channels, and the 1.81 co_spawn fix.
//
// Built by clang 16 (cmake/Clang16.cmake), a temporary built inside a co_await
// expression is destroyed once: co_await detector->detect(id, AnalysisImage{picture}, ...)
// and co_await q.run([p = ptr]() -> asio::awaitable<void> {...}) are fine as written
// (g++ 12 destroyed such temporaries twice). clang 16 keeps the address of a thread_local
// across a co_await in a loop: read none of ours in a coroutine body (Asio reads its own
// through pthread keys, see cmake/ZTHelpers.cmake). tests/ZTFoundation/CoroutineCodegenTests.cpp
// holds both.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>

#include "ZTFoundation/AsioFix.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

namespace zt {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

// Races and joins of awaitables (a || b, a && b) read naturally in our code.
using namespace boost::asio::experimental::awaitable_operators;

// The awaitable completion token that turns an error code into a result instead of a throw.
inline constexpr auto useAwaitableTuple = asio::as_tuple(asio::use_awaitable);

// True when the error means the operation was cancelled (our own cancellation, not a failure).
inline bool isCancellation(const ErrorCode& ec) {
    return ec == asio::error::operation_aborted;
}

}  // namespace zt
