// Boot-time and manual clocks, and sleeping on them.
#include "ZTFoundation/Clock.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

TEST(BootClockTest, CountsFromBootAndNeverRunsBehindTheMonotonicClock) {
    // The monotonic reading is taken first, so the time that passes before the boot reading can
    // only help the check. In the other order, a machine that was never suspended could show a
    // boot time slightly below the monotonic one.
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const auto boot = BootClock::now().time_since_epoch();
    // Boot time includes suspended time, so it is at least the monotonic time.
    EXPECT_GE(boot, std::chrono::seconds(monotonic.tv_sec) + std::chrono::nanoseconds(monotonic.tv_nsec));
    auto previous = BootClock::now();
    // Two readings in a row may be equal at the clock's resolution, so each one only has to be no
    // earlier than the last.
    for (int i = 0; i < 1000; ++i) {
        const auto now = BootClock::now();
        ASSERT_GE(now, previous);
        previous = now;
    }
    static_assert(BootClock::is_steady);
}

TEST(BootClockTest, TheSystemClockSleepsOnTheBootClock) {
    ThreadPool pool(2);
    auto clock = Clock::system();
    // Read before the task is spawned, so the measured span covers the whole sleep. Only a lower
    // bound is checked on it, because a busy machine may wake the task late.
    const auto begin = clock->now();
    auto task = Task::spawn(pool.makeQueue("app.zentaro.test"),
                            [clock]() -> asio::awaitable<void> { co_await clock->sleepFor(2ms); });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_GE(clock->now() - begin, 2ms);
    // The two dates are read one after the other and can't be equal, hence the tolerance of a
    // second.
    EXPECT_LT(std::chrono::abs(clock->date() - std::chrono::system_clock::now()), 1s);
}

TEST(ManualClockTest, MovesOnlyWhenTold) {
    ManualClock clock;
    const auto now = clock.now();
    const auto date = clock.date();
    EXPECT_EQ(clock.now(), now);
    // An advance moves the steady time and the date by the same amount, while setDate and setNow
    // below each move one of them alone.
    clock.advance(90s);
    EXPECT_EQ(clock.now() - now, 90s);
    EXPECT_EQ(clock.date() - date, 90s);
    const auto newDate = std::chrono::system_clock::time_point(
        std::chrono::sys_days(std::chrono::year(2030) / std::chrono::March / 3));
    clock.setDate(newDate);
    EXPECT_EQ(clock.date(), newDate);
    EXPECT_EQ(clock.now() - now, 90s);
    // The steady time can also be set back, here to its value before the 90 s advance.
    clock.setNow(now);
    EXPECT_EQ(clock.now(), now);
}

class ManualClockSleepTest : public ::testing::Test {
  protected:
    // Sleepers register from pool threads, so a test waits here before it moves the clock. An
    // advance made too early would miss the sleeper, whose deadline would then count from the
    // moved time. The loop has no time limit, so n must be a count that is sure to be reached.
    void waitForSleepers(std::size_t n) {
        while (clock->sleeperCount() < n) std::this_thread::yield();
    }

    ThreadPool pool{4};
    std::shared_ptr<ManualClock> clock = ManualClock::create();
};

TEST_F(ManualClockSleepTest, AdvanceWakesDueSleepersInDeadlineOrderAndOnlyThem) {
    std::mutex mutex;
    std::vector<int> woke;
    std::vector<Task> tasks;
    // The order of spawning differs from the order of the deadlines: tasks[0] sleeps 30 s,
    // tasks[1] 10 s and tasks[2] 20 s. Each sleeper has a queue of its own, so they can wake in
    // parallel and woke needs the mutex.
    for (int seconds : {30, 10, 20}) {
        auto queue = pool.makeQueue("app.zentaro.sleeper");
        tasks.push_back(Task::spawn(queue, [&, seconds, queue]() -> asio::awaitable<void> {
            co_await clock->sleepFor(std::chrono::seconds(seconds));
            // The clock is advanced from the test's thread, yet the coroutine must continue on the
            // queue it was spawned on.
            EXPECT_TRUE(queue.isCurrent());
            std::lock_guard lock(mutex);
            woke.push_back(seconds);
        }));
        // With each sleeper registered before the next is spawned, all three deadlines count from
        // the same unmoved time.
        waitForSleepers(tasks.size());
    }
    // At 15 s only the 10 s deadline has passed, so tasks[1] ends while the sleepers due at 20 s
    // and 30 s stay suspended.
    clock->advance(15s);
    tasks[1].waitBlocking();
    EXPECT_FALSE(tasks[0].isDone());
    EXPECT_FALSE(tasks[2].isDone());
    // Both remaining sleepers fall due in this one step. As they run on separate queues, either
    // may take the mutex first, so only the front of woke has a fixed value.
    clock->advance(1h);
    for (auto& task : tasks) task.waitBlocking();
    for (auto& task : tasks) EXPECT_EQ(task.error(), nullptr);
    EXPECT_EQ(woke.front(), 10);
    EXPECT_EQ(woke.size(), 3u);
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(ManualClockSleepTest, ADeadlineInThePastReturnsAtOnce) {
    auto task = Task::spawn(pool.makeQueue("app.zentaro.test"), [this]() -> asio::awaitable<void> {
        // A deadline equal to the present counts as reached, and the negative duration below gives
        // one before it. Nothing advances the clock here, so a sleep that suspended would block
        // the test for good.
        co_await clock->sleepUntil(clock->now());
        co_await clock->sleepFor(-5s);
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
}

TEST_F(ManualClockSleepTest, CancellingASleeperEndsItWithoutMovingTheClock) {
    const auto now = clock->now();
    auto task = Task::spawn(pool.makeQueue("app.zentaro.test"),
                            [this]() -> asio::awaitable<void> { co_await clock->sleepFor(10s); });
    // Makes sure that the cancellation meets a suspended sleep and not a coroutine that has yet to
    // start.
    waitForSleepers(1);
    task.cancel();
    task.waitBlocking();
    ASSERT_NE(task.error(), nullptr);
    EXPECT_EQ(clock->sleeperCount(), 0u);
    EXPECT_EQ(clock->now(), now);
}

TEST_F(ManualClockSleepTest, ASleepCanRaceAStreamOrTimerWithOperators) {
    bool timedOut = false;
    auto task = Task::spawn(pool.makeQueue("app.zentaro.test"), [&]() -> asio::awaitable<void> {
        // This timer runs on real time and the sleep on the manual clock, so within the test only
        // the advance can decide the race.
        asio::steady_timer never(co_await asio::this_coro::executor, 1h);
        auto result = co_await (clock->sleepFor(5s) || never.async_wait(asio::use_awaitable));
        // The result is a variant whose index names the operand that finished: 0 is the left one,
        // the sleep.
        timedOut = result.index() == 0;
    });
    waitForSleepers(1);
    clock->advance(5s);
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_TRUE(timedOut);
}

class WithTimeoutTest : public ManualClockSleepTest {
  protected:
    // Bodies capture the test's locals by reference, so each test must wait for the returned task
    // before it ends.
    template <class F>
    Task start(F body) {
        return Task::spawn(queue, std::move(body));
    }
    SerialQueue queue = pool.makeQueue("app.zentaro.test");
};

TEST_F(WithTimeoutTest, GivesTheResultWhenTheOperationWins) {
    int value = 0;
    auto task = start([&]() -> asio::awaitable<void> {
        value = co_await withTimeout(
            []() -> asio::awaitable<int> {
                // The operation takes 1 ms of real time, while its limit is on a manual clock that
                // nobody moves, so the limit can't be reached first.
                asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
                co_await timer.async_wait(asio::use_awaitable);
                co_return 7;
            }(),
            10s, clock);
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(clock->sleeperCount(), 0u);  // the losing sleep was cancelled
}

TEST_F(WithTimeoutTest, ThrowsTimedOutAndCancelsTheOperationWhenTimeRunsOut) {
    std::atomic<bool> opCancelled{false};
    auto task = start([&]() -> asio::awaitable<void> {
        // The flag is passed as a parameter because a coroutine keeps its parameters in its frame,
        // while captures stay in the lambda object and are valid only as long as that lives.
        co_await withTimeout(
            [](std::atomic<bool>& cancelled) -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                try {
                    co_await timer.async_wait(asio::use_awaitable);
                } catch (const boost::system::system_error&) {
                    cancelled = true;
                    throw;
                }
            }(opCancelled),
            5s, clock);
    });
    // The one sleeper is the 5 s limit; the operation waits on an Asio timer, which the clock
    // doesn't count.
    waitForSleepers(1);
    clock->advance(5s);
    task.waitBlocking();
    ASSERT_NE(task.error(), nullptr);
    try {
        std::rethrow_exception(task.error());
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::timed_out);
    }
    // The flag is read once the task has ended, so the operation has to be cancelled and unwound
    // before withTimeout reports the time-out.
    EXPECT_TRUE(opCancelled);
}

TEST_F(WithTimeoutTest, AFailureEndsTheRaceAtOnce) {
    auto task = start([&]() -> asio::awaitable<void> {
        co_await withTimeout(
            []() -> asio::awaitable<int> {
                throw std::runtime_error("connection refused");
                // Never reached, but it makes the lambda a coroutine. Without it the exception
                // would leave the call itself, before withTimeout had an awaitable to race.
                co_return 0;
            }(),
            1h, clock);
    });
    task.waitBlocking();  // no clock movement needed
    ASSERT_NE(task.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(task.error()), std::runtime_error);
}

TEST_F(WithTimeoutTest, CancellingTheCallerCancelsBoth) {
    auto task =
        start([&]() -> asio::awaitable<void> { co_await withTimeout(clock->sleepFor(1h), 2h, clock); });
    // Here the operation sleeps on the manual clock too, so the 1 h sleep and the 2 h limit both
    // count.
    waitForSleepers(2);
    task.cancel();
    task.waitBlocking();
    EXPECT_NE(task.error(), nullptr);
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

}  // namespace
}  // namespace zt
