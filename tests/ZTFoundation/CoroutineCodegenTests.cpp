// What the compiler makes of our coroutines. Temporaries built inside a co_await
// expression are destroyed exactly once, in the shapes our coroutine APIs are called
// with: a brace-initialised argument with a non-trivial member, a lambda with owning
// captures run on a queue, an awaited condition followed by another co_await (g++ 12
// destroys the first two twice). A coroutine resumed by another thread reads that
// thread's state (clang 16 keeps a thread_local's address across a co_await in a loop).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "support/CoroutineLoop.hpp"

namespace zt {
namespace {

// Every live instance by address: a destructor that finds its object gone counts a
// second destruction instead of touching freed state.
class Registry {
  public:
    void born(const void* p) {
        std::lock_guard lock(mutex_);
        live_.insert(p);
    }
    void died(const void* p) {
        std::lock_guard lock(mutex_);
        if (live_.erase(p) == 0) ++destroyedTwice_;
    }
    std::size_t live() const {
        std::lock_guard lock(mutex_);
        return live_.size();
    }
    std::size_t destroyedTwice() const {
        std::lock_guard lock(mutex_);
        return destroyedTwice_;
    }

  private:
    mutable std::mutex mutex_;
    std::set<const void*> live_;
    std::size_t destroyedTwice_ = 0;
};

Registry registry;

struct Tracked {
    int value = 0;
    Tracked() { registry.born(this); }
    explicit Tracked(int v) : value(v) { registry.born(this); }
    Tracked(const Tracked& other) : value(other.value) { registry.born(this); }
    Tracked(Tracked&& other) noexcept : value(other.value) { registry.born(this); }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() { registry.died(this); }
};

// The shape of AnalysisImage{picture}: an aggregate around a value with a destructor.
struct Image {
    Tracked pixels;
};

class CoroutineCodegenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        liveBefore = registry.live();
        twiceBefore = registry.destroyedTwice();
    }
    void expectEachDestroyedOnce() {
        // A worker may still be destroying the frame it has just answered from.
        for (int i = 0; i < 10'000 && registry.live() != liveBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(registry.destroyedTwice() - twiceBefore, 0U);
        EXPECT_EQ(registry.live(), liveBefore);
    }

    ThreadPool pool{4};
    SerialQueue queue = pool.makeQueue("app.zentaro.test.worker");
    test::CoroutineLoop loop;
    std::size_t liveBefore = 0;
    std::size_t twiceBefore = 0;
};

// Hops to the worker queue and back before answering, as a service call does.
asio::awaitable<int> measure(SerialQueue worker, std::string camera, Image image, std::set<int> kinds,
                             int priority) {
    co_await asio::post(worker.executor(), asio::use_awaitable);
    co_return image.pixels.value + static_cast<int>(kinds.size()) + priority +
        static_cast<int>(camera.size());
}

asio::awaitable<bool> accepts(Tracked t) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return t.value > 0;
}

TEST_F(CoroutineCodegenTest, BraceInitialisedArgumentsOfACoroutineCall) {
    const int answer = loop.run([&]() -> asio::awaitable<int> {
        const Tracked picture(3);
        const std::string camera = "camera-with-a-long-name";
        const std::set<int> kinds{1, 2};
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            sum += co_await measure(queue, camera, Image{picture}, kinds, i);
        }
        co_return sum;
    }());
    EXPECT_EQ(answer, 4 * (3 + 2 + 23) + 6);
    expectEachDestroyedOnce();
}

TEST_F(CoroutineCodegenTest, LambdaWithOwningCapturesRunOnAQueue) {
    const int answer = loop.run([&]() -> asio::awaitable<int> {
        std::vector<Tracked> held(3, Tracked(2));
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            sum += co_await queue.run([t = Tracked(i), copy = held]() -> asio::awaitable<int> {
                co_return t.value + static_cast<int>(copy.size());
            });
        }
        co_return sum;
    }());
    EXPECT_EQ(answer, (0 + 1 + 2 + 3) + 4 * 3);
    expectEachDestroyedOnce();
}

TEST_F(CoroutineCodegenTest, AwaitedConditionBeforeAnotherAwait) {
    const std::vector<int> reached = loop.run([&]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> out;
        for (int v : {1, 0, 5}) {
            auto step = [&](int value) -> asio::awaitable<void> {
                if (!co_await accepts(Tracked(value))) co_return;
                out.push_back(co_await measure(queue, std::string(1, 'c'), Image{Tracked(value)}, {}, 0));
            };
            co_await step(v);
        }
        co_return out;
    }());
    EXPECT_EQ(reached, (std::vector<int>{2, 6}));
    expectEachDestroyedOnce();
}

// Asio's strand check reads a thread_local of Asio's: after each hop the loop is back on
// its queue, whichever of the pool's threads runs it now.
TEST_F(CoroutineCodegenTest, ALoopResumedByOtherThreadsSeesItsOwnQueue) {
    ThreadPool other{2};
    const int offQueue = loop.run(queue.run([&]() -> asio::awaitable<int> {
        int off = 0;
        for (int i = 0; i < 2000; ++i) {
            co_await asio::post(asio::bind_executor(other.executor(), asio::use_awaitable));
            co_await asio::post(queue.executor(), asio::use_awaitable);
            if (!queue.isCurrent()) ++off;
        }
        co_return off;
    }));
    EXPECT_EQ(offQueue, 0);
}

}  // namespace
}  // namespace zt
