/*
 * Feeds PreRollBuffer synthetic access units and checks which ones it still holds. Units enter
 * through append, which also drops old ones by age, by total bytes or because time went back;
 * drain and removeAll empty it. Live entries start at head, and dead ones before it stay in items
 * until they are compacted, so the tests read head, items and byteCount directly. The rule behind
 * most cases is that a non-empty buffer starts at a keyframe.
 */
#include "ZTMedia/PreRollBuffer.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A fixed start keeps the results independent of the real clock.
const Clock::time_point t0 = Clock::time_point(std::chrono::seconds(1'800'000'000));

// A unit received `at` seconds after t0, with pts in step with it at 90 kHz.
TimedAccessUnit unit(double at, bool key, std::size_t bytes = 10) {
    AccessUnit u;
    u.data = makeShared(Bytes(bytes, 0xAB));
    u.ptsTicks = static_cast<std::int64_t>(at * 90'000);
    u.isKeyframe = key;
    return {u, t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at))};
}

// Adds the sizes up afresh from head on, as a check on the running total in byteCount.
std::int64_t sumOfLive(const PreRollBuffer& b) {
    std::int64_t sum = 0;
    for (auto i = static_cast<std::size_t>(b.head); i < b.items.size(); ++i) sum += b.items[i].unit.size();
    return sum;
}

// The range of head is asserted first, since the checks after it index items with head. A failed
// ASSERT leaves only this helper, not the calling test.
void expectInvariants(const PreRollBuffer& b) {
    ASSERT_GE(b.head, 0);
    ASSERT_LE(b.head, static_cast<std::int64_t>(b.items.size()));
    if (!b.isEmpty()) {
        EXPECT_TRUE(b.items[static_cast<std::size_t>(b.head)].unit.isKeyframe);
    }
    EXPECT_EQ(b.byteCount, sumOfLive(b));
    EXPECT_LE(b.byteCount, b.maxBytes);
}

// Needs a non-empty buffer, as it reads the entry at head.
double firstLiveAt(const PreRollBuffer& b) {
    return std::chrono::duration<double>(b.items[static_cast<std::size_t>(b.head)].receivedAt - t0).count();
}

TEST(PreRollBufferTest, StartsAtAKeyframe) {
    PreRollBuffer b(5, 1000);
    b.append(unit(0, false));
    EXPECT_TRUE(b.isEmpty());
    b.append(unit(0.1, true));
    b.append(unit(0.2, false));
    EXPECT_EQ(b.count(), 2);
    EXPECT_EQ(b.byteCount, 20);
    EXPECT_NEAR(b.timeSpan(), 0.1, 1e-9);
    expectInvariants(b);
}

TEST(PreRollBufferTest, TimeThatStandsStillOrGoesBackEmptiesTheBuffer) {
    struct Case {
        const char* name;
        TimedAccessUnit next;
        std::int64_t countAfter;
    };
    // The last entry before it has pts 90,000. A unit that doesn't advance empties the buffer; a
    // keyframe then starts it again (count 1), while a delta unit can't (count 0).
    auto same = [](bool key) {
        auto u = unit(1, key);
        u.unit.ptsTicks = 90'000;  // equal to the last entry's
        return u;
    };
    auto earlier = unit(5, true);
    earlier.unit.ptsTicks = 10;
    for (const auto& c : {Case{"same pts, keyframe", same(true), 1}, Case{"same pts, delta", same(false), 0},
                          Case{"earlier pts, keyframe", earlier, 1}}) {
        PreRollBuffer b(5, 1000);
        b.append(unit(0, true));
        b.append(unit(1, false));
        b.append(c.next);
        EXPECT_EQ(b.count(), c.countAfter) << c.name;
        expectInvariants(b);
    }
    // Raw ticks are compared whatever the clock rates: 1000 ticks at 1 kHz (1 s) after 90'000 at 90 kHz.
    PreRollBuffer b(5, 1000);
    b.append(unit(0, true));
    b.append(unit(1, false));
    auto other = unit(2, true);
    other.unit.clockRate = 1000;
    // 2000 ticks at 1 kHz are 2 s, later than the 1 s of the last entry, but 2000 is less than
    // 90,000, so the buffer starts over with this keyframe.
    other.unit.ptsTicks = 2000;
    b.append(other);
    EXPECT_EQ(b.count(), 1);
}

TEST(PreRollBufferTest, AgeRuleKeepsTheNewestKeyframeThatIsOldEnough) {
    PreRollBuffer b(5, 1'000'000);
    for (double at : {0.0, 2.0, 4.0, 6.0}) {
        b.append(unit(at, true));
        b.append(unit(at + 0.5, false));
    }
    // The newest unit is at 6.5 s, so the keyframe at 2 s is only 4.5 s old and everything since 0
    // has to stay.
    EXPECT_DOUBLE_EQ(firstLiveAt(b), 0);
    b.append(unit(7, false));  // keyframe of 2 s is exactly 5 s old: old enough
    EXPECT_DOUBLE_EQ(firstLiveAt(b), 2);
    EXPECT_EQ(b.count(), 7);
    expectInvariants(b);
}

// Keyframes come at 0 and 10 s. At 14 s the second is 4 s old, so cutting there would leave less
// than the 5 s asked for; at 15 s it is exactly old enough and the span drops from 15 to 5.
TEST(PreRollBufferTest, SparseKeyframesKeepMoreThanTheDuration) {
    PreRollBuffer b(5, 1'000'000);
    for (int s = 0; s <= 14; ++s) b.append(unit(s, s % 10 == 0));
    EXPECT_DOUBLE_EQ(b.timeSpan(), 14);
    b.append(unit(15, false));
    EXPECT_DOUBLE_EQ(b.timeSpan(), 5);
    EXPECT_DOUBLE_EQ(firstLiveAt(b), 10);
    expectInvariants(b);
}

TEST(PreRollBufferTest, ByteRuleDropsWholeGroupsAndEmptiesOnOneHugeGroup) {
    PreRollBuffer b(100, 100);
    b.append(unit(0, true, 40));
    b.append(unit(1, false, 20));
    b.append(unit(2, true, 30));
    b.append(unit(3, false, 20));  // 110 bytes: the oldest group goes
    EXPECT_DOUBLE_EQ(firstLiveAt(b), 2);
    EXPECT_EQ(b.byteCount, 50);
    expectInvariants(b);

    // 120 bytes in one group: there is no later keyframe to cut at, so everything goes.
    PreRollBuffer single(100, 100);
    single.append(unit(0, true, 60));
    single.append(unit(1, false, 60));
    EXPECT_TRUE(single.isEmpty());
    EXPECT_EQ(single.byteCount, 0);
    single.append(unit(2, false));
    EXPECT_TRUE(single.isEmpty()) << "after emptying, the next unit must be a keyframe again";
}

TEST(PreRollBufferTest, DrainHandsOverTheLiveEntriesInOrder) {
    PreRollBuffer b(5, 1'000'000);
    EXPECT_TRUE(b.drain().empty());
    for (int i = 0; i < 12; ++i) b.append(unit(i, i % 3 == 0));
    // Taken before the drain, which leaves nothing to ask. At 11 s the keyframe at 6 s is 5 s old,
    // so units 6 to 11 are live.
    const auto expectedFirst = firstLiveAt(b);
    const auto count = b.count();
    auto live = b.drain();
    ASSERT_EQ(static_cast<std::int64_t>(live.size()), count);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(live.front().receivedAt - t0).count(), expectedFirst);
    EXPECT_TRUE(live.front().unit.isKeyframe);
    for (std::size_t i = 1; i < live.size(); ++i) EXPECT_GT(live[i].unit.ptsTicks, live[i - 1].unit.ptsTicks);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.timeSpan(), 0);
    EXPECT_EQ(b.byteCount, 0);
}

// Dead entries are removed once more than 256 of them make up more than half the storage.
TEST(PreRollBufferTest, CompactsOnlyWhenDeadEntriesAreTheMajority) {
    // 300 dead entries are more than half of 500 and of 599, but exactly half of 600, which is not
    // enough.
    for (auto [total, compacted] : {std::pair{500, true}, std::pair{599, true}, std::pair{600, false}}) {
        PreRollBuffer b(1e9, 1'000'000'000);
        // Filling items directly bypasses append, so byteCount has to be set by hand, at 10 bytes
        // per unit. All are keyframes, so head may land on any of them.
        for (int i = 0; i < total - 1; ++i) b.items.push_back(unit(i, true));
        b.byteCount = 10 * (total - 1);
        b.advanceHead(300);
        b.append(unit(total, false));  // trim runs with nothing old enough
        EXPECT_EQ(b.head == 0, compacted) << total;
        EXPECT_EQ(b.count(), total - 300);
        expectInvariants(b);
    }
}

TEST(PreRollBufferTest, RemoveAllKeepsTheStorage) {
    PreRollBuffer b(5, 1'000'000);
    for (int i = 0; i < 100; ++i) b.append(unit(i * 0.01, true));
    // An unchanged capacity means the next recording period can fill the buffer without allocating
    // again up to that size.
    const auto capacity = b.items.capacity();
    b.removeAll();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.items.capacity(), capacity);
}

// A long run of a realistic stream: 25 fps, keyframe every 2 s, random sizes.
TEST(PreRollBufferTest, LongRunKeepsItsBounds) {
    // The large limit leaves the work to the age rule; 400,000 bytes is about one group of this
    // stream, so there the byte rule acts.
    for (const std::int64_t limit : {std::int64_t{100'000'000}, std::int64_t{400'000}}) {
        PreRollBuffer b(5, limit);
        std::uint32_t seed = 12345;
        for (int i = 0; i < 25 * 600; ++i) {
            // A fixed seed and wrapping unsigned arithmetic give the same sizes on every run.
            seed = seed * 1664525u + 1013904223u;
            const bool key = i % 50 == 0;
            b.append(unit(i / 25.0, key, key ? 60'000 + seed % 20'000 : 2'000 + seed % 8'000));
            // Summing the live entries each time would be slow. As 97 and 50 share no factor, the
            // checks fall on every position within a group.
            if (i % 97 == 0) expectInvariants(b);
            // The first 10 s are left out while the buffer fills, and the small limit may hold
            // less than 5 s.
            if (i > 25 * 10 && limit > 1'000'000) {
                EXPECT_GE(b.timeSpan(), 5.0 - 1e-9);
            }
            // Up to 5 s plus one keyframe interval of 2 s: the older keyframe stays until the next
            // one is old enough.
            EXPECT_LE(b.timeSpan(), 7.0 + 1e-9);
        }
        // Dead entries number at most 256 or at most as many as the live ones, so storage stays
        // bounded however long the stream runs.
        EXPECT_LT(b.items.size(), 2 * (static_cast<std::size_t>(b.count()) + 257));
    }
}

}  // namespace
}  // namespace zt
