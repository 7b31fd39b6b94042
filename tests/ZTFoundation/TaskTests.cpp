// Spawned coroutines: cancellation reaching timers, sockets and nested coroutines; joins.
#include "ZTFoundation/Task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Exercises spawned coroutines from the outside: start one on a queue, cancel or join it from
// another thread or queue, then block until it ends and inspect the error it kept. Long timers
// stand in for work that would not end by itself in time, and atomic flags tell the test thread
// how far a body has come. Cancellation shows up as a system_error carrying operation_aborted,
// which this helper looks for. It returns false for a task without an error, while an exception of
// another type passes through and fails the test.
bool endedByCancellation(const Task& task) {
    try {
        if (auto error = task.error()) std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    }
    return false;
}

class TaskTest : public ::testing::Test {
  protected:
    // Must stay above queue: members are built in this order, so the pool exists when the queue is
    // made from it and is destroyed after it.
    ThreadPool pool{4};
    SerialQueue queue = pool.makeQueue("app.zentaro.test");
};

TEST_F(TaskTest, RunsToCompletionAndReportsNoError) {
    std::atomic<bool> ran{false};
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(queue.isCurrent());
        ran = true;
        co_return;
    });
    task.waitBlocking();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(task.isCancelled());
    EXPECT_EQ(task.error(), nullptr);
}

TEST_F(TaskTest, KeepsTheBodysException) {
    auto task = Task::spawn(queue, []() -> asio::awaitable<void> {
        throw std::runtime_error("camera went away");
        // Makes the lambda a coroutine although it is not reached; otherwise the throw would
        // happen in the plain call and not inside the task's body.
        co_return;
    });
    task.waitBlocking();
    ASSERT_NE(task.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(task.error()), std::runtime_error);
}

TEST_F(TaskTest, CancelEndsAWaitOnALongTimerAtOnce) {
    std::atomic<bool> started{false};
    const auto begin = std::chrono::steady_clock::now();
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        // Set just before the wait, so the cancel may arrive either before or during it. Both must
        // end the task.
        started = true;
        co_await timer.async_wait(asio::use_awaitable);
    });
    while (!started) std::this_thread::yield();
    task.cancel();
    task.waitBlocking();
    // Half the timer's 10 seconds: low enough to tell a cancel from an expiry, with room for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(endedByCancellation(task));
}

TEST_F(TaskTest, CancelRightAfterSpawningEndsTheTask) {
    // Where the cancel lands varies from run to run: before the body starts, between its steps or
    // in the wait. Repeating it gives the different timings a chance to occur.
    for (int i = 0; i < 200; ++i) {
        auto task = Task::spawn(queue, []() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
            co_await timer.async_wait(asio::use_awaitable);
        });
        task.cancel();
        task.waitBlocking();
        EXPECT_TRUE(endedByCancellation(task)) << "iteration " << i;
    }
}

TEST_F(TaskTest, CancelReachesASocketRead) {
    // Port 0 lets the system pick a free port, which the client then reads from local_endpoint().
    asio::ip::tcp::acceptor acceptor(pool.executor(), {asio::ip::address_v4::loopback(), 0});
    // Stays open until the test ends; closing it earlier would end the client's read with an end
    // of file instead of the cancellation.
    asio::ip::tcp::socket server(pool.executor());
    std::atomic<bool> reading{false};
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket client(co_await asio::this_coro::executor);
        co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        std::array<char, 16> buffer{};
        reading = true;
        co_await client.async_read_some(asio::buffer(buffer), asio::use_awaitable);  // the peer never writes
    });
    // Blocks until the client's connection is there. The listening socket queues it, so it does
    // not matter which side gets there first.
    acceptor.accept(server);
    while (!reading) std::this_thread::yield();
    task.cancel();
    task.waitBlocking();
    EXPECT_TRUE(endedByCancellation(task));
}

TEST_F(TaskTest, CancelReachesACoroutineRunningOnAnotherQueue) {
    auto other = pool.makeQueue("app.zentaro.other");
    std::atomic<bool> childStarted{false};
    std::atomic<bool> childCancelled{false};
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        co_await other.run([&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
            childStarted = true;
            try {
                co_await timer.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                childCancelled = true;
                // Passes the cancellation on to the outer coroutine. Swallowing it would let the
                // child return normally, and the outer task could end without the error checked
                // below.
                throw;
            }
        }());
    });
    while (!childStarted) std::this_thread::yield();
    task.cancel();
    task.waitBlocking();
    EXPECT_TRUE(childCancelled);
    EXPECT_TRUE(endedByCancellation(task));
}

// The shape that freed a cancellation signal in use under Boost 1.81: a race of a
// timer against a coroutine on another strand, many times over, with the timer
// winning about half of the time.
TEST_F(TaskTest, RacesOfTimersAgainstCoroutinesOnOtherQueuesStaySound) {
    auto other = pool.makeQueue("app.zentaro.child");
    std::atomic<int> timerWins{0};
    std::atomic<int> childWins{0};
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2000; ++i) {
            // Gives delays of 0, 20 and 40 microseconds in turn against the child's fixed 20, so i
            // = 3 favours the timer, i = 4 is close and i = 5 favours the child.
            asio::steady_timer timeout(co_await asio::this_coro::executor,
                                       std::chrono::microseconds(i % 3 * 20));
            // The first side to succeed wins and the other is cancelled. The operator resumes once
            // both have ended, so no child is left over for the next round. Index 0 of the result
            // means the timer won.
            auto result = co_await (timeout.async_wait(asio::use_awaitable) ||
                                    asio::co_spawn(
                                        other.executor(),
                                        []() -> asio::awaitable<void> {
                                            asio::steady_timer t(co_await asio::this_coro::executor,
                                                                 std::chrono::microseconds(20));
                                            co_await t.async_wait(asio::use_awaitable);
                                        },
                                        asio::use_awaitable));
            (result.index() == 0 ? timerWins : childWins)++;
        }
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    // Each round adds one to exactly one counter, so the sum shows that all 2000 rounds finished,
    // whatever the split.
    EXPECT_EQ(timerWins + childWins, 2000);
}

TEST_F(TaskTest, CancelFromManyThreadsAtOnceIsHarmless) {
    auto task = Task::spawn(queue, []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        co_await timer.async_wait(asio::use_awaitable);
    });
    std::vector<std::thread> threads;
    // Each thread gets its own copy of the handle, and all eight refer to the same task.
    for (int i = 0; i < 8; ++i) threads.emplace_back([task] { task.cancel(); });
    for (auto& thread : threads) thread.join();
    task.waitBlocking();
    EXPECT_TRUE(endedByCancellation(task));
    task.cancel();  // after the end: nothing happens
}

TEST_F(TaskTest, JoinResumesTheWaiterOnItsOwnQueueAfterTheTaskEnds) {
    auto other = pool.makeQueue("app.zentaro.joiner");
    std::atomic<bool> bodyEnded{false};
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        // The short delay makes it likely that the joiner is already waiting when the body ends,
        // so the join has to resume it.
        asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
        co_await timer.async_wait(asio::use_awaitable);
        bodyEnded = true;
    });
    bool sawEnd = false;
    bool onOwnQueue = false;
    auto joiner = Task::spawn(other, [&]() -> asio::awaitable<void> {
        co_await task.join();
        // Copied right after the join, so it records whether the body had ended by the time the
        // waiter resumed.
        sawEnd = bodyEnded.load();
        onOwnQueue = other.isCurrent();
        co_await task.join();  // a finished task joins at once
    });
    joiner.waitBlocking();
    EXPECT_EQ(joiner.error(), nullptr);
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(onOwnQueue);
}

TEST_F(TaskTest, CancellingAJoinerLeavesTheJoinedTaskRunning) {
    auto other = pool.makeQueue("app.zentaro.joiner");
    auto sleeper = Task::spawn(queue, []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        co_await timer.async_wait(asio::use_awaitable);
    });
    std::atomic<bool> joining{false};
    auto joiner = Task::spawn(other, [&]() -> asio::awaitable<void> {
        joining = true;
        co_await sleeper.join();
    });
    while (!joining) std::this_thread::yield();
    // The flag is set before join() is called, so this pause gives the joiner time to suspend in
    // it.
    std::this_thread::sleep_for(1ms);
    joiner.cancel();
    joiner.waitBlocking();
    EXPECT_TRUE(endedByCancellation(joiner));
    // The sleeper still has most of its 10 seconds left, so being done here would mean the cancel
    // had travelled through the join.
    EXPECT_FALSE(sleeper.isDone());
    // Ends the sleeper now, so the test need not sit out the timer.
    sleeper.cancel();
    sleeper.waitBlocking();
    EXPECT_TRUE(endedByCancellation(sleeper));
}

TEST_F(TaskTest, AnEmptyHandleIsDone) {
    Task task;
    EXPECT_FALSE(task);
    EXPECT_TRUE(task.isDone());
    // With no task behind the handle, cancel does nothing and waitBlocking returns at once instead
    // of hanging.
    task.cancel();
    task.waitBlocking();
}

TEST(TaskOnMainQueueTest, RunsOnTheMainThreadAndCancels) {
    MainQueueThread main;
    std::atomic<bool> onMain{false};
    auto task = Task::spawn(main.queue(), [&]() -> asio::awaitable<void> {
        onMain = main.queue().isCurrent();
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        co_await timer.async_wait(asio::use_awaitable);
    });
    task.cancel();
    task.waitBlocking();
    // The cancel may come before the body starts, yet the body is expected to have run as far as
    // its first statement on the main queue.
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(endedByCancellation(task));
}

}  // namespace
}  // namespace zt
