// A task awaited by several callers: one run, one result or one error for all.
#include "ZTFoundation/SharedTask.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "ZTFoundation/AsyncStream.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Runs shared tasks on a main queue and awaits them from several coroutines, each turned into a
// future the test thread can block on. Most bodies wait on a stream used as a gate, so the test
// decides when the task may finish by yielding a value. This separates what happens to one waiter
// from what happens to the shared run.
class SharedTaskTest : public ::testing::Test {
  protected:
    MainQueueThread main;

    // Call this from the test thread only: get() blocks, and on the main queue it would hold up
    // the one thread that has to run the body. An exception from the body is rethrown here.
    template <class T>
    T run(asio::awaitable<T> body) {
        return asio::co_spawn(main.queue().executor(), std::move(body), asio::use_future).get();
    }
};

TEST_F(SharedTaskTest, ManyWaitersShareOneRunAndItsResult) {
    std::atomic<int> runs{0};
    auto gate = AsyncStream<int>::make();
    auto task = SharedTask<std::string>::spawn(
        main.queue(),
        [&runs, stream = std::make_shared<AsyncStream<int>>(
                    std::move(gate.stream))]() mutable -> asio::awaitable<std::string> {
            ++runs;
            auto v = co_await stream->next();
            co_return "cameras " + std::to_string(v.value_or(-1));
        });
    auto first = asio::co_spawn(main.queue().executor(), task.value(), asio::use_future);
    auto second = asio::co_spawn(main.queue().executor(), task.value(), asio::use_future);
    // Nothing has been yielded yet, so the body cannot have passed the gate, however the threads
    // are scheduled.
    EXPECT_FALSE(task.isDone());
    gate.continuation.yield(3);
    EXPECT_EQ(first.get(), "cameras 3");
    EXPECT_EQ(second.get(), "cameras 3");
    // A late waiter gets the kept result without a second run.
    EXPECT_EQ(run(task.value()), "cameras 3");
    EXPECT_EQ(runs, 1);
}

TEST_F(SharedTaskTest, EveryWaiterGetsTheFailure) {
    auto task = SharedTask<>::spawn(main.queue(), []() -> asio::awaitable<void> {
        throw std::runtime_error("keyring locked");
        co_return;
    });
    auto first = asio::co_spawn(main.queue().executor(), task.value(), asio::use_future);
    auto second = asio::co_spawn(main.queue().executor(), task.value(), asio::use_future);
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_THROW(second.get(), std::runtime_error);
    EXPECT_TRUE(task.failed());
}

TEST_F(SharedTaskTest, ACancelledWaiterLeavesTheTaskRunning) {
    auto gate = AsyncStream<int>::make();
    auto task = SharedTask<int>::spawn(
        main.queue(),
        [stream = std::make_shared<AsyncStream<int>>(std::move(gate.stream))]() -> asio::awaitable<int> {
            co_return (co_await stream->next()).value_or(-1);
        });
    // Captures the handle by value, so the waiter has its own handle on the same run.
    Task waiter =
        Task::spawn(main.queue(), [task]() -> asio::awaitable<void> { (void)co_await task.value(); });
    // Cancels the waiter's own task, not the shared one, so the error must show up on the waiter
    // alone.
    waiter.cancel();
    waiter.waitBlocking();
    ASSERT_NE(waiter.error(), nullptr);
    EXPECT_FALSE(task.isDone());
    // The body is still waiting at the gate and now ends with 7, which shows the cancellation did
    // not reach it.
    gate.continuation.yield(7);
    EXPECT_EQ(run(task.value()), 7);
}

TEST_F(SharedTaskTest, CancelEndsTheBodyForEveryWaiter) {
    auto gate = AsyncStream<int>::make();
    auto task = SharedTask<>::spawn(
        main.queue(),
        [stream = std::make_shared<AsyncStream<int>>(std::move(gate.stream))]() -> asio::awaitable<void> {
            (void)co_await stream->next();
        });
    auto waiting = asio::co_spawn(main.queue().executor(), task.value(), asio::use_future);
    // Cancelling through the shared handle ends the body itself, so the wait must fail although
    // the gate stays shut.
    task.cancel();
    try {
        waiting.get();
        ADD_FAILURE() << "the wait ended without the cancellation";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

TEST_F(SharedTaskTest, AnEmptyHandleIsDone) {
    SharedTask<int> task;
    EXPECT_FALSE(task);
    EXPECT_TRUE(task.isDone());
    // With no run behind the handle, value() completes with a default int instead of waiting.
    EXPECT_EQ(run(task.value()), 0);
}

}  // namespace
}  // namespace zt
