// Serial queues on the pool, and the main queue.
#include "ZTFoundation/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Covers the queues that confine state to one handler at a time: serial queues sharing a thread
// pool, and the main queue with a thread of its own. Handlers are posted from outside, record what
// they see in locals captured by reference, and signal a promise or end a task. The test thread
// waits for that signal before it reads the results or leaves the scope, which keeps the captured
// locals alive. The last tests cover teardown of the main queue while handlers, work guards or
// coroutines are still pending.
TEST(SerialQueueTest, HandlersFromManyThreadsNeverOverlapAndKeepEachPostersOrder) {
    ThreadPool pool(4);
    auto queue = pool.makeQueue("app.zentaro.camera");
    EXPECT_EQ(queue.label(), "app.zentaro.camera");
    constexpr int posters = 6;
    constexpr int perPoster = 2000;
    int inside = 0;  // touched only on the queue: TSan and the checks catch overlap
    bool overlapped = false;
    // Starting at -1 lets each poster's first handler pass the same check as the rest: for i = 0
    // the expected previous value is -1.
    std::vector<int> lastSeen(posters, -1);
    bool inOrder = true;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i) {
                queue.post([&, p, i] {
                    if (++inside != 1) overlapped = true;
                    inOrder = inOrder && lastSeen[p] == i - 1;
                    lastSeen[p] = i;
                    --inside;
                    // Atomic, unlike the other counters, because the test thread polls it from off
                    // the queue until it reaches 6 * 2000 = 12000.
                    ++done;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    while (done < posters * perPoster) std::this_thread::yield();
    std::promise<void> drained;
    // The flags are plain bools written on the queue, so they are read there too, behind the
    // handlers already run.
    queue.post([&] {
        EXPECT_FALSE(overlapped);
        EXPECT_TRUE(inOrder);
        drained.set_value();
    });
    drained.get_future().get();
}

TEST(SerialQueueTest, DispatchRunsInlineOnTheQueueAndPostNever) {
    ThreadPool pool(2);
    auto queue = pool.makeQueue("app.zentaro.test");
    EXPECT_FALSE(queue.isCurrent());
    std::promise<std::vector<int>> result;
    queue.post([&] {
        std::vector<int> steps;
        EXPECT_TRUE(queue.isCurrent());
        // Runs before dispatch returns, so steps already holds 1 when the next lambda copies it.
        queue.dispatch([&] { steps.push_back(1); });
        // The copy is taken here, while steps is {1}. The 2 pushed below goes to the outer vector
        // alone, so the result is {1, 3}.
        queue.post([&, steps]() mutable {
            steps.push_back(3);
            result.set_value(steps);
        });
        steps.push_back(2);
    });
    EXPECT_EQ(result.get_future().get(), (std::vector<int>{1, 3}));
}

TEST(SerialQueueTest, CopiesShareTheStrandAndQueuesAreDistinct) {
    ThreadPool pool(2);
    auto a = pool.makeQueue("a");
    auto copy = a;
    auto b = pool.makeQueue("b");
    EXPECT_TRUE(a == copy);
    EXPECT_FALSE(a == b);
    std::promise<bool> seen;
    // Asks the copy, not the original, whether it is current, which shows that both stand for the
    // same strand.
    a.post([&] { seen.set_value(copy.isCurrent() && !b.isCurrent()); });
    EXPECT_TRUE(seen.get_future().get());
}

TEST(SerialQueueTest, RunHopsToTheQueueAndBackWithTheResult) {
    ThreadPool pool(4);
    auto caller = pool.makeQueue("app.zentaro.caller");
    auto actor = pool.makeQueue("app.zentaro.actor");
    int value = 0;
    bool ranOnActor = false;
    bool backOnCaller = false;
    auto task = Task::spawn(caller, [&]() -> asio::awaitable<void> {
        // The lambda is called on the spot and its coroutine refers to the lambda object for its
        // captures. That temporary lives until the whole co_await expression ends, so the captures
        // stay valid throughout.
        value = co_await actor.run([&]() -> asio::awaitable<int> {
            ranOnActor = actor.isCurrent();
            co_return 42;
        }());
        backOnCaller = caller.isCurrent();
        // A function object keeps its captures alive for the body. (Named first: g++ 12
        // destroys a lambda temporary with non-trivial captures twice inside co_await.)
        auto body = [box = std::make_shared<int>(100)]() -> asio::awaitable<int> {
            // The wait makes the body suspend, so box is read after a resume and must have been
            // kept alive until then.
            asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
            co_await timer.async_wait(asio::use_awaitable);
            co_return *box;
        };
        // Adds 100 to the 42 from the first hop, giving the 142 checked at the end.
        value += co_await actor.run(std::move(body));
        // Exceptions travel back too.
        bool threw = false;
        try {
            co_await actor.run([]() -> asio::awaitable<void> {
                throw std::runtime_error("no");
                // Not reached, but its presence makes the lambda a coroutine, so the exception is
                // raised when the body is awaited rather than when the lambda is called.
                co_return;
            }());
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_EQ(value, 142);
    EXPECT_TRUE(ranOnActor);
    EXPECT_TRUE(backOnCaller);
}

TEST(ThreadPoolTest, TheSharedPoolRunsWorkOnSeveralThreads) {
    auto& pool = ThreadPool::shared();
    EXPECT_EQ(&pool, &ThreadPool::shared());
    EXPECT_GE(pool.threadCount(), 2u);
    std::promise<std::thread::id> where;
    // Posts straight to the pool without a queue; the handler must land on a thread other than the
    // one waiting for it.
    asio::post(pool.executor(), [&] { where.set_value(std::this_thread::get_id()); });
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

TEST(MainQueueTest, RunsHandlersOnItsOneThreadInOrder) {
    MainQueueThread main;
    const MainQueue& queue = main.queue();
    EXPECT_EQ(queue.label(), "app.zentaro.main");
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;
    std::promise<void> done;
    // Written by handler 0 and read by the later ones. They share one thread, so no lock is
    // needed.
    std::thread::id first;
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            if (i == 0) first = std::this_thread::get_id();
            EXPECT_TRUE(queue.isCurrent());
            EXPECT_EQ(std::this_thread::get_id(), first);
            order.push_back(i);
            // Handlers run in posting order, so when the last one signals, the other 99 have
            // finished and order can be read from the test thread.
            if (i == 99) done.set_value();
        });
    }
    done.get_future().get();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueueTest, PoolWorkResumesOnTheMainQueue) {
    MainQueueThread main;
    ThreadPool pool(2);
    auto worker = pool.makeQueue("app.zentaro.worker");
    bool onMainAfter = false;
    bool onWorker = false;
    auto task = Task::spawn(main.queue(), [&]() -> asio::awaitable<void> {
        co_await worker.run([&]() -> asio::awaitable<void> {
            onWorker = worker.isCurrent();
            co_return;
        }());
        onMainAfter = main.queue().isCurrent();
        bool inline_ = false;
        // The coroutine is back on the main queue here, so dispatch runs the lambda inline and the
        // flag is set by the next line.
        main.queue().dispatch([&] { inline_ = true; });
        EXPECT_TRUE(inline_);
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(onMainAfter);
}

TEST(MainQueueTest, WhatTheThreadLeavesPendingGoesBeforeItsQueue) {
    // A handler left pending when the thread goes is destroyed with the context, and what it
    // holds may still use the queue it was meant to run on.
    struct UsesTheQueueOnDestruction {
        const MainQueue& queue;
        std::string& seen;
        ~UsesTheQueueOnDestruction() { seen = queue.label(); }
    };
    // Declared outside the block because the destructor that writes it runs while the main queue
    // thread is being torn down.
    std::string seen;
    {
        MainQueueThread main("app.zentaro.main-test");
        std::promise<void> armed;
        main.queue().post([&] {
            auto timer = std::make_shared<asio::steady_timer>(main.context(), std::chrono::hours(1));
            auto user =
                std::make_shared<UsesTheQueueOnDestruction>(UsesTheQueueOnDestruction{main.queue(), seen});
            // The handler holds both the timer and the user, so they live as long as the wait is
            // pending. With an hour to go, it is still pending when the block ends.
            timer->async_wait([timer, user](const ErrorCode&) {});
            armed.set_value();
        });
        // Without this wait the block could end before the handler had armed the timer, leaving
        // nothing pending to destroy.
        armed.get_future().get();
    }
    EXPECT_EQ(seen, "app.zentaro.main-test");
}

TEST(MainQueueTest, DestructionWaitsForWorkAnotherThreadStillHolds) {
    // As a pool thread does for a moment after handing a result back to the main queue (Asio's
    // co_spawn work guard): the context must not go while that thread still holds work on it.
    // No drain limit: the holder may be slow to wake on a busy machine.
    std::thread holder;
    {
        MainQueueThread main("app.zentaro.main", MainQueueThread::untilDone);
        std::promise<void> holding;
        // The guard is made on the test thread as the lambda is built, so the context already has
        // outstanding work before the new thread runs.
        holder = std::thread([work = asio::make_work_guard(main.context()), &holding]() mutable {
            holding.set_value();
            std::this_thread::sleep_for(10ms);
            work.reset();
        });
        holding.get_future().get();
    }
    // The thread is joined outside the block, so the main queue's destructor runs first, while the
    // holder may still be asleep with its guard.
    holder.join();
}

TEST(MainQueueTest, DestroyingTheThreadWithASuspendedCoroutineIsClean) {
    // Outlives the main queue thread so that its state can still be asked for afterwards.
    Task task;
    {
        MainQueueThread main;
        task = Task::spawn(main.queue(), []() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await timer.async_wait(asio::use_awaitable);
        });
        // Gives the coroutine a chance to start and suspend in its wait before the thread goes.
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(task.isDone());  // destroyed with its context, never completed
}

}  // namespace
}  // namespace zt
