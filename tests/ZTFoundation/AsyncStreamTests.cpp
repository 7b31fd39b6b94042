// Async streams: buffering policies, termination, many producers, cancellation.
#include "ZTFoundation/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using IntStream = AsyncStream<int>;
using Termination = AsyncStreamTermination;

// Gives each test a four-thread pool and one serial queue on it for the consumer. Coroutine bodies
// capture the test's locals by reference and write them without a lock. That holds because the
// test waits for the task before it reads those locals or lets them go out of scope.
class AsyncStreamTest : public ::testing::Test {
  protected:
    // Runs body on the consumer queue to its end; rethrows what it threw.
    template <class F>
    void consume(F body) {
        auto task = Task::spawn(consumer, std::move(body));
        task.waitBlocking();
        // An exception thrown in the coroutine stays stored in the task, so without this rethrow a
        // failed body would look like a normal end.
        if (auto error = task.error()) std::rethrow_exception(error);
    }

    // Borrows the stream, so the caller can still ask for dropped() or call next() again
    // afterwards. It returns only when next() gives nullopt; on a stream that nobody finishes it
    // stays suspended.
    static asio::awaitable<std::vector<int>> drain(const IntStream& stream) {
        std::vector<int> values;
        while (auto value = co_await stream.next()) values.push_back(*value);
        co_return values;
    }

    // Declared before the queue that is made from it, so it is built first and destroyed last.
    ThreadPool pool{4};
    SerialQueue consumer = pool.makeQueue("app.zentaro.consumer");
};

TEST_F(AsyncStreamTest, UnboundedKeepsEveryValueInOrderAndEndsAfterFinish) {
    auto [stream, continuation] = IntStream::make();
    // Nothing reads yet, so all 1000 values have to sit in the buffer at the same time.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(continuation.yield(i));
    continuation.finish();
    // The refused value 1000 must also stay out of the buffer, which the size check below
    // confirms.
    EXPECT_FALSE(continuation.yield(1000));
    std::vector<int> received;
    // The init-capture binds a reference to the stream from the structured binding, so the
    // coroutine reads the test's own stream and dropped() can be checked on it later.
    consume([&, &stream = stream]() -> asio::awaitable<void> {
        received = co_await drain(stream);
        EXPECT_EQ(co_await stream.next(), std::nullopt);  // stays ended
    });
    ASSERT_EQ(received.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(received[i], i);
    EXPECT_EQ(stream.dropped(), 0u);
}

TEST_F(AsyncStreamTest, BufferingKeepsTheNewestOrOldestValues) {
    // Both bounds are inclusive. The newest 8 of 0..99 start at 99 - 8 + 1 = 92, and the oldest 8
    // end at 7.
    struct Case {
        AsyncStreamBuffering buffering;
        int first;  // first value kept of 0..99
        int last;   // last value kept
    };
    const std::vector<Case> cases = {
        {AsyncStreamBuffering::bufferingNewest(1), 99, 99},
        {AsyncStreamBuffering::bufferingNewest(2), 98, 99},
        {AsyncStreamBuffering::bufferingNewest(8), 92, 99},
        {AsyncStreamBuffering::bufferingNewest(16), 84, 99},
        {AsyncStreamBuffering::bufferingOldest(8), 0, 7},
        {AsyncStreamBuffering::unbounded(), 0, 99},
    };
    for (const auto& c : cases) {
        auto [stream, continuation] = IntStream::make(c.buffering);
        // yield() returns true even when the buffer is full and a value is lost. Its result tells
        // whether the stream is still open, not whether the value was kept.
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(continuation.yield(i));
        continuation.finish();
        std::vector<int> received;
        consume([&, &stream = stream]() -> asio::awaitable<void> { received = co_await drain(stream); });
        std::vector<int> expected;
        for (int i = c.first; i <= c.last; ++i) expected.push_back(i);
        EXPECT_EQ(received, expected) << "limit " << c.buffering.limit;
        // The count covers both kinds of loss: old values pushed out under bufferingNewest and new
        // ones turned away under bufferingOldest. With a limit of 8 either way it is 92.
        EXPECT_EQ(stream.dropped(), 100u - expected.size()) << "limit " << c.buffering.limit;
    }
}

TEST_F(AsyncStreamTest, NewestZeroDeliversOnlyToAWaitingConsumer) {
    auto [stream, continuation] = IntStream::make(AsyncStreamBuffering::bufferingNewest(0));
    EXPECT_TRUE(continuation.yield(1));  // nobody waits: dropped
    std::optional<int> received;
    // The coroutine writes received on the consumer queue while the loop below runs, so the loop
    // looks only at isDone() and leaves received alone until the task has ended.
    auto task = Task::spawn(
        consumer, [&, &stream = stream]() -> asio::awaitable<void> { received = co_await stream.next(); });
    // Yield until the consumer has parked and taken one.
    while (!task.isDone()) {
        // One yield could come before the consumer parks and be dropped like the first, so it is
        // repeated until one is taken.
        continuation.yield(2);
        std::this_thread::sleep_for(100us);
    }
    EXPECT_EQ(received, 2);
    // Only the loss of the value 1 is certain. How many 2s are dropped depends on timing, hence a
    // lower bound.
    EXPECT_GE(stream.dropped(), 1u);
}

TEST_F(AsyncStreamTest, TerminationRunsOnceWhenTheProducerFinishes) {
    auto [stream, continuation] = IntStream::make();
    std::vector<Termination> reasons;
    // The handler writes a plain vector that is checked right after finish(), so it has to run
    // before finish() returns.
    continuation.onTermination([&](Termination why) { reasons.push_back(why); });
    continuation.yield(1);
    continuation.finish();
    continuation.finish();
    EXPECT_EQ(reasons, std::vector<Termination>{Termination::finished});
    // Buffered values outlive finish().
    std::vector<int> received;
    consume([&, &stream = stream]() -> asio::awaitable<void> { received = co_await drain(stream); });
    EXPECT_EQ(received, std::vector<int>{1});
    // Draining the stream to its end must not count as a second termination.
    EXPECT_EQ(reasons.size(), 1u);
}

TEST_F(AsyncStreamTest, TerminationRunsOnceWhenTheConsumerDropsTheStream) {
    std::atomic<int> runs{0};
    // Lives outside the block so that a producer handle survives the stream. The end then comes
    // from the consumer's side and not from the last continuation going away.
    IntStream::Continuation continuation;
    {
        auto pair = IntStream::make();
        continuation = pair.continuation;
        continuation.onTermination([&](Termination why) {
            EXPECT_EQ(why, Termination::cancelled);
            ++runs;
        });
        continuation.yield(1);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(continuation.yield(2));
    EXPECT_TRUE(continuation.isTerminated());
    // A finish() after the cancellation must neither run the handler again nor report a second
    // reason.
    continuation.finish();
    EXPECT_EQ(runs, 1);
}

TEST_F(AsyncStreamTest, AHandlerSetAfterTheEndRunsAtOnce) {
    auto [stream, continuation] = IntStream::make();
    continuation.finish();
    int runs = 0;
    // The handler may also take no argument. It runs inside this call, since runs is read on the
    // next line.
    continuation.onTermination([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST_F(AsyncStreamTest, DroppingTheLastContinuationFinishesTheStream) {
    auto pair = IntStream::make();
    auto stream = std::move(pair.stream);
    {
        // Moved and not copied: a continuation left in pair would outlive the block and keep the
        // stream open, and the drain below would wait forever.
        auto continuation = std::move(pair.continuation);
        // Two handles share the stream here. It may end only when both are gone, and the value
        // sent through the copy must still arrive.
        auto copy = continuation;
        copy.yield(7);
    }
    std::vector<int> received;
    consume([&]() -> asio::awaitable<void> { received = co_await drain(stream); });
    EXPECT_EQ(received, std::vector<int>{7});
}

TEST_F(AsyncStreamTest, ManyProducersOneConsumerLoseNothingAndKeepEachProducersOrder) {
    constexpr int producers = 8;
    constexpr int perProducer = 5000;
    auto [stream, continuation] = IntStream::make();
    std::vector<int> received;
    // A plain bool is enough, because only the consumer task writes it and the test reads it after
    // waitBlocking().
    bool alwaysOnConsumer = true;
    auto task = Task::spawn(consumer, [&, &stream = stream]() -> asio::awaitable<void> {
        while (auto value = co_await stream.next()) {
            alwaysOnConsumer = alwaysOnConsumer && consumer.isCurrent();
            received.push_back(*value);
        }
    });
    {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([p, c = continuation] {
                // Each value carries its producer and its position: 12003 is position 2003 of
                // producer 2, as 12003 / 5000 = 2 and 12003 % 5000 = 2003.
                for (int i = 0; i < perProducer; ++i) EXPECT_TRUE(c.yield(p * perProducer + i));
            });
        }
        for (auto& thread : threads) thread.join();
    }
    // The test's own continuation is still alive, so the end of the threads does not end the
    // stream. Finishing before the joins would make late yields return false.
    continuation.finish();
    task.waitBlocking();
    ASSERT_EQ(task.error(), nullptr);
    EXPECT_TRUE(alwaysOnConsumer);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(producers * perProducer));
    // Holds the position expected next from each producer. Values of different producers may
    // interleave freely; only the order within one producer is fixed.
    std::vector<int> nextOf(producers, 0);
    for (int value : received) {
        const int p = value / perProducer;
        EXPECT_EQ(value % perProducer, nextOf[p]) << "producer " << p;
        // Follows the value just seen, so one gap gives one failure and not one for each later
        // value.
        nextOf[p] = value % perProducer + 1;
    }
}

TEST_F(AsyncStreamTest, ManyProducersIntoNewestEightNeverBlockAndEndWithTheNewest) {
    auto [stream, continuation] = IntStream::make(AsyncStreamBuffering::bufferingNewest(8));
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p) {
        threads.emplace_back([c = continuation] {
            for (int i = 0; i < 10000; ++i) c.yield(i);
        });
    }
    for (auto& thread : threads) thread.join();
    continuation.finish();
    std::vector<int> received;
    consume([&, &stream = stream]() -> asio::awaitable<void> { received = co_await drain(stream); });
    // Which eight values survive depends on how the threads interleave, so only the counts are
    // checked. They are exact because nobody reads before all 4 * 10000 yields are done: 39992
    // dropped, 8 kept.
    EXPECT_EQ(received.size(), 8u);
    EXPECT_EQ(stream.dropped(), 40000u - 8u);
}

TEST_F(AsyncStreamTest, CancellingAWaitingConsumerEndsItsWaitAndItsStream) {
    auto [stream, continuation] = IntStream::make();
    std::atomic<int> cancelledRuns{0};
    continuation.onTermination([&](Termination why) {
        if (why == Termination::cancelled) ++cancelledRuns;
    });
    // Atomic because the test thread spins on it while the coroutine sets it. threwAborted is read
    // only after the task has ended and needs no such care.
    std::atomic<bool> waiting{false};
    bool threwAborted = false;
    // The consumer owns its stream, as consumers do: unwinding drops it.
    auto task = Task::spawn(
        consumer, [](IntStream s, std::atomic<bool>& waiting, bool& threwAborted) -> asio::awaitable<void> {
            // Set before the wait begins, so cancel() can arrive just before or just after next()
            // parks. Both must end in operation_aborted.
            waiting = true;
            try {
                co_await s.next();
            } catch (const boost::system::system_error& e) {
                threwAborted = e.code() == asio::error::operation_aborted;
                throw;
            }
        }(std::move(stream), waiting, threwAborted));
    while (!waiting) std::this_thread::yield();
    task.cancel();
    task.waitBlocking();
    EXPECT_TRUE(threwAborted);
    EXPECT_EQ(cancelledRuns, 1);
    EXPECT_FALSE(continuation.yield(1));
    EXPECT_TRUE(continuation.isTerminated());
}

TEST_F(AsyncStreamTest, ACancelledWaitLosesNoValueAndLeavesTheStreamUsable) {
    auto [stream, continuation] = IntStream::make();
    int terminations = 0;
    continuation.onTermination([&] { ++terminations; });
    std::vector<int> received;
    int aborted = 0;
    // Each round: a wait cancelled while values race in from another thread.
    std::thread producer([c = continuation] {
        for (int i = 0; i < 2000; ++i) {
            c.yield(i);
            // Pausing after every 64 values lets the consumer empty the buffer and really park, so
            // that some cancellations hit a waiting consumer.
            if (i % 64 == 0) std::this_thread::sleep_for(50us);
        }
        c.finish();
    });
    consume([&, &stream = stream]() -> asio::awaitable<void> {
        asio::cancellation_signal signal;
        for (;;) {
            // as_tuple hands the abort back as an error code. Thrown as an exception, it would
            // leave the loop at the first cancelled wait.
            auto [ec, value] = co_await stream.asyncNext(
                asio::bind_cancellation_slot(signal.slot(), asio::as_tuple(asio::use_awaitable)));
            if (ec == asio::error::operation_aborted) {
                ++aborted;
                // The same stream is read again after an abort. If a cancelled wait had taken a
                // value with it, the count of 2000 or the order below would fail.
                continue;
            }
            if (!value) break;
            received.push_back(*value);
            if (*value % 7 == 0) {
                // Cancel the next wait from the consumer's own queue shortly after it parks.
                asio::post(co_await asio::this_coro::executor,
                           [&signal] { signal.emit(asio::cancellation_type::terminal); });
            }
        }
    });
    producer.join();
    ASSERT_EQ(received.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(received[i], i);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AsyncStreamTest, CancellingAConsumerWhileProducersYieldEndsTheStreamOnce) {
    for (int round = 0; round < 50; ++round) {
        auto [stream, continuation] = IntStream::make();
        std::atomic<int> terminations{0};
        continuation.onTermination([&] { ++terminations; });
        std::atomic<int> received{0};
        auto task =
            Task::spawn(consumer, [](IntStream s, std::atomic<int>& received) -> asio::awaitable<void> {
                while (auto value = co_await s.next()) ++received;
            }(std::move(stream), received));
        std::thread producer([c = continuation] {
            // Stops early once yield() returns false, which happens when the cancelled task has
            // dropped its stream.
            for (int i = 0; i < 200 && c.yield(i); ++i) {
            }
        });
        // Races with both the producer and the start of the consumer, so received may end anywhere
        // from 0 to 200. Repeated rounds vary the moment.
        task.cancel();
        producer.join();
        task.waitBlocking();
        continuation.finish();
        EXPECT_EQ(terminations, 1) << "round " << round;
        EXPECT_LE(received, 200);
        EXPECT_TRUE(continuation.isTerminated());
    }
}

TEST_F(AsyncStreamTest, ARaceAgainstATimerEndsWhenEitherSideDoes) {
    auto pair = IntStream::make();
    auto& stream = pair.stream;
    auto& continuation = pair.continuation;
    int timeouts = 0;
    std::vector<int> received;
    auto task = Task::spawn(consumer, [&, &stream = stream]() -> asio::awaitable<void> {
        for (;;) {
            // Once a value is buffered the timer must not win: `||` drops the losing side's
            // result even when it completed, so a value that raced a firing timer is lost.
            asio::steady_timer timer(co_await asio::this_coro::executor, timeouts >= 2 ? 10s : 1ms);
            auto result = co_await (timer.async_wait(asio::use_awaitable) ||
                                    stream.asyncNext(asio::as_tuple(asio::use_awaitable)));
            if (result.index() == 0) {
                // Index 0 means the timer won. The second timeout yields 42 while no wait is
                // pending, so the value has to be buffered for round three. That round takes it
                // and finishes the stream, and round four sees the end.
                if (++timeouts == 2) continuation.yield(42);  // from the consumer's own queue
                continue;
            }
            auto [ec, value] = std::get<1>(result);
            if (ec || !value) break;
            received.push_back(*value);
            continuation.finish();
        }
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_EQ(received, std::vector<int>{42});
    EXPECT_GE(timeouts, 2);
}

TEST_F(AsyncStreamTest, ASecondConcurrentConsumerIsRefused) {
    auto [stream, continuation] = IntStream::make();
    // The first consumer is parked once asyncNext returns: no flag to race on.
    std::promise<std::pair<ErrorCode, std::optional<int>>> first;
    // A plain callback keeps the first wait pending without a coroutine of its own.
    stream.asyncNext(asio::bind_executor(consumer.executor(), [&](ErrorCode ec, std::optional<int> value) {
        first.set_value({ec, value});
    }));
    ErrorCode second;
    auto other = pool.makeQueue("app.zentaro.other");
    auto task = Task::spawn(other, [&, &stream = stream]() -> asio::awaitable<void> {
        auto [ec, value] = co_await stream.asyncNext(asio::as_tuple(asio::use_awaitable));
        second = ec;
    });
    task.waitBlocking();
    EXPECT_EQ(second, asio::error::already_started);
    // The refused second wait must leave the first one in place, so this value still reaches it
    // without an error.
    continuation.yield(1);
    auto got = first.get_future().get();
    EXPECT_FALSE(got.first);
    EXPECT_EQ(got.second, 1);
}

TEST_F(AsyncStreamTest, ACallbackConsumerIsCalledOnItsBoundExecutor) {
    auto [stream, continuation] = IntStream::make();
    std::promise<std::pair<int, bool>> got;
    stream.asyncNext(asio::bind_executor(consumer.executor(), [&](ErrorCode ec, std::optional<int> value) {
        // An error becomes -1 and an ended stream -2, so a wrong outcome shows up in the compared
        // number.
        got.set_value({ec ? -1 : value.value_or(-2), consumer.isCurrent()});
    }));
    // Called from the test thread, yet the handler has to run on the queue it was bound to.
    continuation.yield(5);
    EXPECT_EQ(got.get_future().get(), (std::pair<int, bool>{5, true}));
}

TEST_F(AsyncStreamTest, MoveOnlyValuesPassThrough) {
    auto [stream, continuation] = AsyncStream<std::unique_ptr<std::string>>::make();
    continuation.yield(std::make_unique<std::string>("frame"));
    continuation.finish();
    std::string got;
    consume([&, &stream = stream]() -> asio::awaitable<void> {
        auto value = co_await stream.next();
        // The first star opens the optional, the second the unique_ptr. The value was buffered
        // before finish(), so the optional is not empty.
        got = **value;
    });
    EXPECT_EQ(got, "frame");
}

}  // namespace
}  // namespace zt
