// The debug-only check that code runs on the queue its state is confined to.
#include "ZTFoundation/QueueCheck.hpp"

#include <gtest/gtest.h>

#include <future>

#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

#ifdef NDEBUG
constexpr bool checksCompiledIn = false;
#else
constexpr bool checksCompiledIn = true;
#endif

// A member confined to its queue, as the actors use the check.
struct Confined {
    SerialQueue queue;
    int touches = 0;
    void touch() {
        ZT_DCHECK_ON_QUEUE(queue);
        ++touches;
    }
};

TEST(QueueCheckTest, PassesOnTheQueueAndAbortsElsewhereNamingTheQueue) {
    if (!checksCompiledIn) GTEST_SKIP() << "checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ThreadPool pool(2);
    Confined confined{pool.makeQueue("app.zentaro.camera")};
    auto other = pool.makeQueue("app.zentaro.other");

    std::promise<int> onQueue;
    confined.queue.post([&] {
        confined.touch();
        onQueue.set_value(confined.touches);
    });
    EXPECT_EQ(onQueue.get_future().get(), 1);

    // Neither the test's own thread nor another queue on the same pool will do.
    EXPECT_DEATH(confined.touch(),
                 "ZT_DCHECK_ON_QUEUE\\(queue\\) failed: not running on queue \"app.zentaro.camera\"");
    EXPECT_DEATH(
        {
            std::promise<void> ran;
            other.post([&] {
                confined.touch();
                ran.set_value();
            });
            ran.get_future().get();
        },
        "touch: ZT_DCHECK_ON_QUEUE\\(queue\\) failed: not running on queue \"app.zentaro.camera\"");
}

TEST(QueueCheckTest, ChecksTheMainQueueByItsThread) {
    if (!checksCompiledIn) GTEST_SKIP() << "checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainQueueThread main;
    std::promise<void> ran;
    main.queue().post([&] {
        ZT_DCHECK_ON_QUEUE(main.queue());
        ran.set_value();
    });
    ran.get_future().get();
    EXPECT_DEATH(ZT_DCHECK_ON_QUEUE(main.queue()), "not running on queue \"app.zentaro.main\"");
}

}  // namespace
}  // namespace zt

// From here on this file is built as a release build would build it.
#ifndef NDEBUG
#define NDEBUG
#define ZT_QUEUECHECK_TEST_SET_NDEBUG
#endif
#include "ZTFoundation/QueueCheck.hpp"

namespace zt {
namespace {

TEST(QueueCheckTest, CompiledOutUnderNDEBUGWithoutEvaluatingItsArgument) {
    ThreadPool pool(1);
    auto queue = pool.makeQueue("app.zentaro.camera");
    int evaluated = 0;
    auto counted = [&]() -> const SerialQueue& {
        ++evaluated;
        return queue;
    };
    ZT_DCHECK_ON_QUEUE(counted());  // off the queue: would abort if compiled in
    EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace zt

#ifdef ZT_QUEUECHECK_TEST_SET_NDEBUG
#undef NDEBUG
#undef ZT_QUEUECHECK_TEST_SET_NDEBUG
#include "ZTFoundation/QueueCheck.hpp"
#endif
