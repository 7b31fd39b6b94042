// The one header through which our code includes Boost.Asio: coroutines, strands,
// timers, sockets, awaitable operators, channels, and the 1.81 co_spawn fix.
//
// g++ 12 destroys a lambda or brace-initialised temporary with non-trivial members
// twice when it is built inside a co_await expression: name it first, then move it
// (auto body = [p = ptr]() -> asio::awaitable<void> {...}; co_await q.run(std::move(body));).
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
