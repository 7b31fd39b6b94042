/*
 * Runs asio work through the executor of a QtExecutionContext and checks which thread it lands on,
 * in what order, and what becomes of it on cancellation or teardown. The test's own thread is the
 * GUI thread, so posted handlers run when a test pumps events with processEventsUntil, and not
 * before. Handlers record what they saw in locals captured by reference, which the test reads
 * after pumping. Those locals therefore have to outlive the work that writes them.
 */
#include "ZTUI/QtMainQueue.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt/QtTestSupport.hpp"

namespace zt::ui {
namespace {

using namespace std::chrono_literals;

TEST(QtMainQueueTest, PostsFromOtherThreadsRunOnTheGuiThreadInOrder) {
    QtExecutionContext context;
    const MainQueue queue = context.mainQueue();
    EXPECT_TRUE(queue.isCurrent());

    std::vector<int> order;
    // Atomic because a misplaced handler would write it from another thread. The vector needs no
    // lock as long as the handlers all run on the GUI thread, which is what is being checked.
    std::atomic<int> wrongThread{0};
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
            queue.post([&, i] {
                if (!queue.isCurrent()) {
                    ++wrongThread;
                }
                order.push_back(i);
            });
        }
    });
    // While the GUI thread blocks here it runs no handlers, so all 200 are queued before the first
    // one runs.
    producer.join();
    ASSERT_TRUE(test::processEventsUntil([&] { return order.size() == 200; }));
    EXPECT_EQ(wrongThread.load(), 0);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(QtMainQueueTest, DispatchOnTheGuiThreadRunsInlineAndPostNeverDoes) {
    QtExecutionContext context;
    auto executor = context.get_executor();
    bool dispatched = false;
    asio::dispatch(executor, [&] { dispatched = true; });
    EXPECT_TRUE(dispatched);

    bool posted = false;
    asio::post(executor, [&] { posted = true; });
    // The caller is already on the GUI thread, yet post must still wait for the event loop. Code
    // that posts to avoid re-entering itself relies on this.
    EXPECT_FALSE(posted);
    ASSERT_TRUE(test::processEventsUntil([&] { return posted; }));

    // Through the type-erased executor the engine holds, too.
    asio::any_io_executor erased = executor;
    bool erasedDispatch = false;
    asio::dispatch(erased, [&] { erasedDispatch = true; });
    EXPECT_TRUE(erasedDispatch);
}

TEST(QtMainQueueTest, CoroutinesHopBetweenThePoolAndTheGuiThread) {
    QtExecutionContext context;
    const MainQueue queue = context.mainQueue();
    asio::thread_pool pool(2);
    auto strand = asio::make_strand(pool.get_executor());

    std::optional<int> result;
    std::exception_ptr failure;
    // The captures live in the lambda object, not in the coroutine's frame, so the lambda is a
    // named local that outlasts the run.
    auto body = [&]() -> asio::awaitable<int> {
        int total = 0;
        for (int i = 0; i < 50; ++i) {
            auto work = [i]() -> asio::awaitable<int> { co_return i; };
            // The child runs on a pool thread through the strand, then the awaiting coroutine
            // resumes on its own executor, the GUI queue. Fifty rounds give a wrong resume many
            // chances to show.
            total += co_await asio::co_spawn(strand, work(), asio::use_awaitable);
            if (!queue.isCurrent()) {
                // gtest's ASSERT macros use a plain return, which a coroutine doesn't allow, so
                // failures travel as exceptions to the completion handler.
                throw std::runtime_error("resumed off the GUI thread");
            }
        }
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
        if (!queue.isCurrent()) {
            throw std::runtime_error("timer resumed off the GUI thread");
        }
        co_return total;
    };
    asio::co_spawn(queue.executor(), body(), [&](std::exception_ptr e, int value) {
        // The result is set even when the body threw, so the wait below ends at once and the
        // exception is reported instead of a timeout.
        failure = e;
        result = value;
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(failure);
    // The sum of 0 to 49, which is 1225; a lost or repeated round would change it.
    EXPECT_EQ(*result, 49 * 50 / 2);
}

TEST(QtMainQueueTest, CancellingALongWaitCompletesOnTheGuiThread) {
    QtExecutionContext context;
    const MainQueue queue = context.mainQueue();
    auto signal = std::make_shared<asio::cancellation_signal>();
    std::optional<bool> aborted;
    bool onGui = false;
    auto body = []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        co_await timer.async_wait(asio::use_awaitable);
    };
    asio::co_spawn(queue.executor(), body(),
                   asio::bind_cancellation_slot(signal->slot(), [&, signal](std::exception_ptr e) {
                       onGui = queue.isCurrent();
                       // Recorded first, so that a normal finish or another kind of error ends the
                       // wait as "not aborted".
                       aborted = false;
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const boost::system::system_error& error) {
                               aborted = isCancellation(error.code());
                           }
                       }
                   }));
    // Gives the coroutine time to start and reach its timer wait, so that the signal cancels a
    // wait in progress.
    test::processEventsUntil([] { return false; }, 20ms);
    // Coroutines started by co_spawn react by default to terminal cancellation alone; a weaker
    // type would leave the hour-long wait running.
    signal->emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(test::processEventsUntil([&] { return aborted.has_value(); }));
    EXPECT_TRUE(*aborted);
    EXPECT_TRUE(onGui);
}

TEST(QtMainQueueTest, DestroyingTheContextDropsSuspendedWorkWithoutRunningIt) {
    // Both flags are declared outside the context's block, so a handler that ran too late would
    // still write to live memory and be noticed.
    std::atomic<bool> completed{false};
    std::atomic<bool> lateRan{false};
    asio::thread_pool pool(1);
    {
        QtExecutionContext context;
        auto executor = context.get_executor();
        auto body = []() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
            co_await timer.async_wait(asio::use_awaitable);
        };
        asio::co_spawn(executor, body(), [&](std::exception_ptr) { completed = true; });
        asio::post(executor, [&] { lateRan = true; });  // queued, never run
        test::processEventsUntil([] { return false; }, 5ms);
        // Pumping events may have run the first post, so the flag is cleared. The second post is
        // queued after the last pump and decides the check.
        lateRan = false;
        asio::post(executor, [&] { lateRan = true; });
    }
    // Delivers whatever the destroyed context might have left in Qt's event queue; a leftover post
    // would run here and set the flag.
    QCoreApplication::processEvents();
    EXPECT_FALSE(lateRan.load());
    EXPECT_FALSE(completed.load());
}

}  // namespace
}  // namespace zt::ui
