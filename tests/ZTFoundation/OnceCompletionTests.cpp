// Once-only completions bridging callbacks into coroutines.
#include "ZTFoundation/OnceCompletion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

class OnceCompletionTest : public ::testing::Test {
  protected:
    // Blocks until the coroutine has ended, so a body may capture the test's locals by reference.
    // The finished task is returned with its error still inside, for the test to inspect. A test
    // that has to act while the coroutine is suspended must spawn it directly.
    template <class F>
    Task run(F body) {
        auto task = Task::spawn(queue, std::move(body));
        task.waitBlocking();
        return task;
    }

    ThreadPool pool{4};
    SerialQueue queue = pool.makeQueue("app.zentaro.test");
};

TEST_F(OnceCompletionTest, TheFirstOfManyRacingResumesWinsAndTheCallerResumesOnItsQueue) {
    // The outcome of a race varies from run to run, so it is repeated with fresh state.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> winners{0};
        int value = -1;
        bool onQueue = false;
        std::vector<std::thread> threads;
        auto task = run([&]() -> asio::awaitable<void> {
            value = co_await awaitOnce<int>([&](OnceCompletion<int> completion) {
                for (int i = 0; i < 8; ++i) {
                    // Each thread holds its own copy of the completion, and all copies share one
                    // result: resume gives true to a single caller.
                    threads.emplace_back([completion, i, &winners] {
                        if (completion.resume(i)) ++winners;
                    });
                }
            });
            onQueue = queue.isCurrent();
        });
        // Losing threads may still be inside resume when the coroutine has ended, so winners is
        // final only after the joins.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(task.error(), nullptr);
        EXPECT_EQ(winners, 1);
        // Any of the eight threads may win, so only the range of the value is known.
        EXPECT_GE(value, 0);
        EXPECT_LT(value, 8);
        EXPECT_TRUE(onQueue);
    }
}

TEST_F(OnceCompletionTest, ResumingAtOnceInsideStartWorks) {
    // Starts as true, so the check at the end also fails if start never ran.
    bool resumedAgain = true;
    auto task = run([&]() -> asio::awaitable<void> {
        // The result arrives while start is still running and has to be kept for the caller that
        // awaits it.
        co_await awaitOnce<void>([&](OnceCompletion<> completion) {
            EXPECT_TRUE(completion.resume());
            resumedAgain = completion.resume();
            EXPECT_TRUE(completion.isResumed());
        });
    });
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_FALSE(resumedAgain);
}

TEST_F(OnceCompletionTest, FailRethrowsInTheCallerAndLaterResultsAreIgnored) {
    auto task = run([&]() -> asio::awaitable<void> {
        co_await awaitOnce<int>([](OnceCompletion<int> completion) {
            // A failure uses up the one result just as a value does, so the resume after it is
            // refused.
            EXPECT_TRUE(completion.fail(std::runtime_error("refused")));
            EXPECT_FALSE(completion.resume(1));
        });
    });
    ASSERT_NE(task.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(task.error()), std::runtime_error);
}

TEST_F(OnceCompletionTest, AThrowingStartFailsTheAwait) {
    auto task = run([&]() -> asio::awaitable<void> {
        // An exception that leaves start reaches the awaiting caller with its own type.
        co_await awaitOnce<int>([](OnceCompletion<int>) { throw std::invalid_argument("no socket"); });
    });
    ASSERT_NE(task.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(task.error()), std::invalid_argument);
}

TEST_F(OnceCompletionTest, ALostCallbackFailsWithBrokenPromiseInsteadOfHanging) {
    auto task = run([&]() -> asio::awaitable<void> {
        co_await awaitOnce<int>([](OnceCompletion<int> completion) {
            // Start's copy goes when it returns and the thread's copy when the thread ends. Once
            // the last one is gone no result can come, which ends the await with an error. The
            // thread uses nothing else of the test, so it can be detached.
            std::thread([completion] { (void)completion; }).detach();  // drops its copy, never resumes
        });
    });
    ASSERT_NE(task.error(), nullptr);
    try {
        std::rethrow_exception(task.error());
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST_F(OnceCompletionTest, CancellingTheCallerRunsTheCancelHandlerAndIgnoresTheLateResult) {
    std::atomic<int> cancelHandlerRuns{0};
    std::promise<OnceCompletion<int>> handedOut;
    // Spawned directly, because run would block until the end and leave no chance to cancel.
    auto task = Task::spawn(queue, [&]() -> asio::awaitable<void> {
        co_await awaitOnce<int>([&](OnceCompletion<int> completion) {
            // Registered before the completion is handed out, so the handler is in place by the
            // time the test can cancel.
            completion.onCancel([&] { ++cancelHandlerRuns; });
            handedOut.set_value(completion);
        });
    });
    auto completion = handedOut.get_future().get();
    task.cancel();
    task.waitBlocking();
    EXPECT_EQ(cancelHandlerRuns, 1);
    // The test still holds a copy, so the await ended through the cancellation and not through a
    // lost completion.
    EXPECT_FALSE(completion.resume(5));
    ASSERT_NE(task.error(), nullptr);
    try {
        std::rethrow_exception(task.error());
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

TEST_F(OnceCompletionTest, BridgesATimerCallback) {
    int value = 0;
    auto task = run([&]() -> asio::awaitable<void> {
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, 1ms);
        // Named first: g++ 12 destroys a temporary with non-trivial captures twice
        // when it is built inside a co_await expression.
        auto start = [timer](OnceCompletion<int> completion) {
            // The handler keeps a copy of the timer, as destroying a timer cancels its pending
            // wait. An aborted wait would give -1, so 42 shows that the timer really expired.
            timer->async_wait([completion, timer](ErrorCode ec) { completion.resume(ec ? -1 : 42); });
        };
        value = co_await awaitOnce<int>(std::move(start));
    });
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_EQ(value, 42);
}

TEST(OnceCallbackTest, RunsOnlyTheFirstCallAmongRacingThreads) {
    std::atomic<int> runs{0};
    std::atomic<int> winnerValue{-1};
    OnceCallback<int> answer([&](int v) {
        ++runs;
        winnerValue = v;
    });
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The copies of the callback share one use, so runs counts the calls that got through and
        // accepted the callers that were told so. Both must come to 1.
        threads.emplace_back([answer, i, &accepted] {
            if (answer(i)) ++accepted;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(accepted, 1);
    EXPECT_TRUE(answer.wasCalled());
    // The racing threads pass 0 to 7, so 99 could only come from this late call.
    EXPECT_FALSE(answer(99));
    EXPECT_NE(winnerValue, 99);
}

}  // namespace
}  // namespace zt
