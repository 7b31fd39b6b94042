// Relay feeds: stop and release both cancel; frames share their bytes.
#include "ZTFoundation/RelayFeed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

// Drives a relay feed from both ends: the continuation puts frames in, while the feed owns the
// stream they come out of and a cancel callback. The tests watch how often and when that callback
// runs, and which frames a late reader still finds. This helper spaces frames 3000 ticks apart at
// 90000 ticks a second, so sequence 3 is stamped 9000, a tenth of a second.
RelayFrame frame(std::uint64_t sequence, SharedBytes data) {
    return RelayFrame{
        VideoCodec::h264, std::move(data), static_cast<std::int64_t>(sequence * 3000),       90000, 1,
        sequence,         sequence == 0,   ParameterSets({}, {{0x67, 0x42}}, {{0x68, 0xce}})};
}

TEST(RelayFeedTest, StopCancelsAndReleasingAStoppedFeedCancelsAgain) {
    std::atomic<int> cancels{0};
    auto [frames, continuation] = RelayFeed::makeFrames();
    auto feed = RelayFeed::create(std::move(frames), [&] { ++cancels; });
    feed->stop();
    EXPECT_EQ(cancels, 1);
    // The callback runs once for the stop and once more for the release, so whatever is passed as
    // cancel must bear being called twice.
    feed.reset();
    EXPECT_EQ(cancels, 2);
}

TEST(RelayFeedTest, ReleaseRunsCancelBeforeTheFramesAreReleased) {
    std::vector<std::string> order;
    auto [frames, continuation] = RelayFeed::makeFrames();
    continuation.onTermination([&] { order.push_back("frames released"); });
    auto feed = RelayFeed::create(std::move(frames), [&] { order.push_back("cancel"); });
    feed.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"cancel", "frames released"}));
    // The stream went with the feed, so a late yield is refused and returns false.
    EXPECT_FALSE(continuation.yield(frame(0, makeShared({1}))));
}

TEST(RelayFeedTest, ASlowRelayGetsTheNewestEightFramesWithoutCopies) {
    ThreadPool pool(2);
    auto [frames, continuation] = RelayFeed::makeFrames();
    auto feed = RelayFeed::create(std::move(frames), [] {});
    const auto bytes = makeShared({0, 0, 0, 2, 0x65, 0x88});
    // All 20 frames go in before a reader exists. Eight fit, so 0 to 11 are dropped and 12 to 19
    // remain.
    for (std::uint64_t i = 0; i < 20; ++i) continuation.yield(frame(i, bytes));
    // Ends the reader's loop once the buffered frames are taken; without it next() would go on
    // waiting and waitBlocking would not return.
    continuation.finish();
    std::vector<std::uint64_t> sequences;
    bool shared = true;
    auto task = Task::spawn(pool.makeQueue("app.zentaro.relay"), [&]() -> asio::awaitable<void> {
        while (auto f = co_await feed->frames().next()) {
            sequences.push_back(f->sequence);
            shared = shared && f->data == bytes && f->timescale == 90000 && f->parameters.sps.size() == 1;
        }
    });
    task.waitBlocking();
    EXPECT_EQ(task.error(), nullptr);
    EXPECT_EQ(sequences, (std::vector<std::uint64_t>{12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_TRUE(shared);
    EXPECT_EQ(feed->frames().dropped(), 12u);
}

}  // namespace
}  // namespace zt
