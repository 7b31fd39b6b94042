// Clocks as a seam: components that expire, retry or age take a Clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "ZTFoundation/Asio.hpp"

namespace zt {

// A monotonic std::chrono clock that keeps counting while the system sleeps
// (CLOCK_BOOTTIME), so timeouts and ages measure real elapsed time.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

// An Asio timer on the boot clock.
using BootTimer = asio::basic_waitable_timer<BootClock>;

// The time source of a component: a monotonic instant, the wall-clock date, and
// sleeping (so a test's manual clock also drives the component's timers).
class Clock {
  public:
    virtual ~Clock() = default;

    virtual BootClock::time_point now() const = 0;
    virtual std::chrono::system_clock::time_point date() const = 0;
    // Suspends until now() >= deadline; cancellable (operation_aborted).
    virtual asio::awaitable<void> sleepUntil(BootClock::time_point deadline) const = 0;
    asio::awaitable<void> sleepFor(BootClock::duration d) const { return sleepUntil(now() + d); }

    // The real clocks; sleeping uses a boot-clock timer on the caller's executor.
    static std::shared_ptr<Clock> system();
};

// A clock that moves only when told to: advance() moves both the instant and the
// date, and wakes sleepers whose deadline has come (on their own executors).
class ManualClock : public Clock {
  public:
    ManualClock();  // now() starts at one hour of boot time, date() at 2025-01-01T00:00:00Z
    ManualClock(BootClock::time_point now, std::chrono::system_clock::time_point date);
    static std::shared_ptr<ManualClock> create() { return std::make_shared<ManualClock>(); }

    BootClock::time_point now() const override;
    std::chrono::system_clock::time_point date() const override;
    asio::awaitable<void> sleepUntil(BootClock::time_point deadline) const override;

    void advance(BootClock::duration d);
    void setNow(BootClock::time_point now);  // wakes sleepers like advance()
    void setDate(std::chrono::system_clock::time_point date);
    // Sleepers currently waiting (lets a test wait until a component is asleep).
    std::size_t sleeperCount() const;

  private:
    struct Inner;
    std::shared_ptr<Inner> inner_;
};

// Raised by withTimeout() when the time ran out first.
inline boost::system::system_error timeoutError() {
    return boost::system::system_error(asio::error::timed_out);
}

// Runs op against a sleep of `timeout` on clock and returns op's result, or throws
// system_error(timed_out) when the sleep ends first; the loser is cancelled and
// awaited. Unlike `op || sleep`, a failure of op ends the race at once (rethrown).
// op runs on the caller's executor (keep it a strand). T must be default-constructible.
template <class T>
asio::awaitable<T> withTimeout(asio::awaitable<T> op, BootClock::duration timeout,
                               std::shared_ptr<const Clock> clock = Clock::system()) {
    auto executor = co_await asio::this_coro::executor;
    // Operations named before co_await (see Asio.hpp on g++ 12 temporaries).
    auto work = asio::co_spawn(executor, std::move(op), asio::deferred);
    auto sleep = asio::co_spawn(executor, clock->sleepFor(timeout), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(work), std::move(sleep));
    if constexpr (std::is_void_v<T>) {
        auto [order, error, sleepError] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)sleepError;
        if (order[0] == 1) throw timeoutError();
        if (error) std::rethrow_exception(error);
    } else {
        auto [order, error, value, sleepError] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)sleepError;
        if (order[0] == 1) throw timeoutError();
        if (error) std::rethrow_exception(error);
        co_return std::move(value);
    }
}

}  // namespace zt
