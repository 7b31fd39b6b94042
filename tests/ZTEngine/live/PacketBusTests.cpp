#include "ZTEngine/live/PacketBus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using Discontinuity = BusFrame::Discontinuity;

// A picture whose pts is its publishing sequence number and whose size is `bytes`.
AccessUnit unitOf(std::int64_t sequence, bool keyframe, std::size_t bytes = 100) {
    AccessUnit unit;
    unit.data = makeShared(Bytes(bytes, static_cast<std::uint8_t>(sequence)));
    unit.ptsTicks = sequence;
    unit.isKeyframe = keyframe;
    unit.parameterSets = ParameterSets({}, {{0x67, 0x42}}, {{0x68, 0xce}});
    return unit;
}

std::string describe(const std::optional<Discontinuity>& d) {
    return d ? d->description() : std::string("none");
}

// One bus, driven from the test thread: drains run only when the test polls, so a
// test decides exactly what is queued when.
class BusTest : public ::testing::Test {
  protected:
    struct Received {
        std::vector<BusFrame> frames;
        std::vector<std::int64_t> sequences() const {
            std::vector<std::int64_t> out;
            for (const auto& f : frames) out.push_back(f.unit.ptsTicks);
            return out;
        }
    };

    std::shared_ptr<BusSubscription> subscribe(DeliveryPolicy policy, Received& into, bool catchUp = true) {
        return bus->subscribe(policy, queue, catchUp,
                              [&into](BusFrame f) { into.frames.push_back(std::move(f)); });
    }

    // Publishes `pattern` ('K' keyframe, 'P' other), numbering from next_.
    void publish(std::string_view pattern, std::size_t bytes = 100) {
        for (char c : pattern) {
            auto unit = unitOf(next_++, c == 'K', bytes);
            published.push_back(unit.data);
            bus->publish(unit, clock->date());
        }
    }
    void drain() {
        context.poll();
        context.restart();
    }

    asio::io_context context;
    SerialQueue queue{context.get_executor(), "app.zentaro.test"};
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<PacketBus> bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
    std::vector<SharedBytes> published;
    std::int64_t next_ = 0;
};

TEST_F(BusTest, CatchUpDeliversTheCachedGroupFirstThenLiveFramesWithoutGapOrRepeat) {
    publish("PKPPP");  // the leading non-keyframe is never cached
    Received r;
    auto sub = subscribe(DeliveryPolicy::live, r);
    publish("PPKP");
    drain();

    EXPECT_EQ(r.sequences(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    const std::vector<bool> catchUp{true, true, true, false, false, false, false, false};
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const auto& f = r.frames[i];
        EXPECT_EQ(f.isCatchUp, catchUp[i]) << "frame " << i;
        EXPECT_FALSE(f.discontinuity) << "frame " << i;
        EXPECT_EQ(f.framesSkippedBefore, 0);
        // The picture bytes are the publisher's own buffer, not a copy.
        EXPECT_EQ(f.unit.data.get(), published[static_cast<std::size_t>(f.unit.ptsTicks)].get());
    }
    EXPECT_EQ(sub->statistics(), (BusSubscription::Statistics{8, 0, 0}));
    ASSERT_TRUE(bus->cachedKeyframe());
    EXPECT_EQ(bus->cachedKeyframe()->unit.ptsTicks, 7);
}

TEST_F(BusTest, HandlersRunOnTheSubscriberQueueNeverOnThePublisher) {
    asio::io_context other;
    SerialQueue otherQueue{other.get_executor(), "app.zentaro.other"};
    std::vector<bool> onQueue;
    auto sub = bus->subscribe(DeliveryPolicy::live, otherQueue, true,
                              [&](const BusFrame&) { onQueue.push_back(otherQueue.isCurrent()); });
    publish("KPP");
    drain();  // the test's own queue: nothing for this subscriber runs here
    EXPECT_TRUE(onQueue.empty());
    other.poll();
    EXPECT_EQ(onQueue, (std::vector<bool>{true, true, true}));
}

// A subscriber that joins an empty cache waits for the next keyframe and learns
// how many frames it missed.
TEST_F(BusTest, JoiningWithoutACacheStartsAtTheNextKeyframeWithTheLossCount) {
    struct Case {
        std::string_view before;  // published after joining, before the keyframe
        std::optional<Discontinuity> mark;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"P", Discontinuity::dropped(1)},
        {"PPPPP", Discontinuity::dropped(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before));
        bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
        EXPECT_EQ(bus->subscribeIfCached(DeliveryPolicy::live, queue, [](BusFrame) {}), nullptr);
        EXPECT_EQ(bus->subscriberCount(), 0u);

        Received r;
        auto sub = subscribe(DeliveryPolicy::live, r);
        EXPECT_EQ(bus->subscriberCount(), 1u);
        publish(c.before);
        publish("KP");
        drain();
        ASSERT_EQ(r.frames.size(), 2u);
        EXPECT_TRUE(r.frames[0].unit.isKeyframe);
        EXPECT_EQ(describe(r.frames[0].discontinuity), describe(c.mark));
        EXPECT_EQ(r.frames[0].framesSkippedBefore, static_cast<std::int64_t>(c.before.size()));
        EXPECT_FALSE(r.frames[1].discontinuity);
        EXPECT_EQ(sub->statistics().dropped, static_cast<std::int64_t>(c.before.size()));
        EXPECT_EQ(sub->statistics().delivered, 2);
    }
}

TEST_F(BusTest, SubscribeIfCachedJoinsAtTheCachedKeyframe) {
    publish("KPP");
    Received r;
    auto sub = bus->subscribeIfCached(DeliveryPolicy::live, queue,
                                      [&](BusFrame f) { r.frames.push_back(std::move(f)); });
    ASSERT_NE(sub, nullptr);
    drain();
    EXPECT_EQ(r.sequences(), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(bus->subscriberCount(), 1u);
}

TEST_F(BusTest, GroupOfPicturesCacheKeepsATotalEqualToTheLimitAndDropsPastIt) {
    struct Case {
        std::int64_t limit;
        std::size_t cachedAfterGroup;  // frames cached after K + 2 P of 100 bytes
    };
    const Case cases[] = {{300, 3}, {299, 0}, {100, 0}, {99, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        bus = PacketBus::create(c.limit, clock);
        publish("KPP");
        Received r;
        auto sub = subscribe(DeliveryPolicy::recording, r);
        drain();
        EXPECT_EQ(r.frames.size(), c.cachedAfterGroup);
        EXPECT_EQ(bus->cachedKeyframe().has_value(), c.cachedAfterGroup > 0);

        // One byte more empties a full cache; once empty, nothing is cached again
        // until the next keyframe.
        publish("P", 1);
        publish("P");
        EXPECT_FALSE(bus->cachedKeyframe());
        Received late;
        auto lateSub = subscribe(DeliveryPolicy::recording, late);
        drain();
        EXPECT_TRUE(late.frames.empty());

        publish("K", 50);
        ASSERT_TRUE(bus->cachedKeyframe());
        EXPECT_EQ(bus->cachedKeyframe()->unit.ptsTicks, next_ - 1);
    }
}

TEST_F(BusTest, RestartResynchronisesEverySubscriberAtTheNextKeyframe) {
    publish("KP");
    Received r;
    auto sub = subscribe(DeliveryPolicy::live, r);
    publish("P");
    bus->restart();
    EXPECT_FALSE(bus->cachedKeyframe());
    publish("PPP");
    EXPECT_FALSE(bus->cachedKeyframe());
    publish("KP");
    drain();

    // Frames queued before the restart arrive unchanged; then the restarted keyframe.
    EXPECT_EQ(r.sequences(), (std::vector<std::int64_t>{0, 1, 2, 6, 7}));
    EXPECT_FALSE(r.frames[2].discontinuity);
    EXPECT_EQ(describe(r.frames[3].discontinuity), "restarted");
    EXPECT_EQ(r.frames[3].framesSkippedBefore, 3);
    EXPECT_FALSE(r.frames[4].discontinuity);
    EXPECT_EQ(sub->statistics().dropped, 3);

    // The keyframe opens the new cache still marked restarted.
    ASSERT_TRUE(bus->cachedKeyframe());
    EXPECT_TRUE(bus->cachedKeyframe()->isRestarted());
    Received late;
    auto lateSub = subscribe(DeliveryPolicy::live, late);
    drain();
    ASSERT_EQ(late.frames.size(), 2u);
    EXPECT_EQ(describe(late.frames[0].discontinuity), "restarted");
    EXPECT_EQ(late.frames[0].framesSkippedBefore, 0);
}

TEST_F(BusTest, RestartMarksTheFirstKeyframeHoweverLate) {
    Received r;
    auto sub = subscribe(DeliveryPolicy::recording, r);
    bus->restart();
    bus->restart();
    publish("PP");
    publish("K");
    publish("K");
    drain();
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(describe(r.frames[0].discontinuity), "restarted");
    EXPECT_EQ(r.frames[0].framesSkippedBefore, 2);
    EXPECT_FALSE(r.frames[1].discontinuity);
}

// The skip-to-keyframe limits of the live policy (60 frames, 0.2 s).
TEST_F(BusTest, LivePolicyDropsAFullOrStaleQueue) {
    struct Case {
        std::string name;
        std::size_t queuedFrames;  // live frames queued (and not drained) before the probe
        std::chrono::nanoseconds age;
        bool probeIsKeyframe;
        bool dropsQueue;
    };
    const Case cases[] = {
        {"59 frames, young", 59, 0ns, false, false},
        {"60 frames, probe P", 60, 0ns, false, true},
        {"60 frames, probe K", 60, 0ns, true, true},
        {"age exactly 0.2 s", 10, 200ms, false, false},
        {"age just over 0.2 s", 10, 200ms + 1ns, false, true},
        {"age just over 0.2 s, probe K", 10, 200ms + 1ns, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
        Received r;
        auto sub = subscribe(DeliveryPolicy::live, r);
        publish("K");
        publish(std::string(c.queuedFrames - 1, 'P'));
        clock->advance(c.age);
        publish(c.probeIsKeyframe ? "K" : "P");
        drain();

        const auto queued = static_cast<std::int64_t>(c.queuedFrames);
        if (!c.dropsQueue) {
            EXPECT_EQ(r.frames.size(), c.queuedFrames + 1);
            EXPECT_EQ(sub->statistics().dropped, 0);
        } else if (c.probeIsKeyframe) {
            ASSERT_EQ(r.frames.size(), 1u);
            EXPECT_EQ(describe(r.frames[0].discontinuity), describe(Discontinuity::dropped(queued)));
            EXPECT_EQ(r.frames[0].framesSkippedBefore, queued);
            EXPECT_EQ(sub->statistics().dropped, queued);
        } else {
            EXPECT_TRUE(r.frames.empty());
            EXPECT_EQ(sub->statistics().dropped, queued + 1);
            publish("K");
            drain();
            ASSERT_EQ(r.frames.size(), 1u);
            EXPECT_EQ(r.frames[0].framesSkippedBefore, queued + 1);
        }
        EXPECT_EQ(sub->statistics().overflows, 0);
    }
}

TEST_F(BusTest, CatchUpFramesCountNeitherTowardsTheFrameLimitNorTheAge) {
    publish("K" + std::string(99, 'P'));
    Received r;
    auto sub = subscribe(DeliveryPolicy::live, r);
    clock->advance(5s);
    publish("P");  // 100 cached frames queued for 5 s: the queue is kept
    clock->advance(200ms);
    publish("P");  // the oldest live frame is exactly 0.2 s old
    drain();
    EXPECT_EQ(r.frames.size(), 102u);
    EXPECT_EQ(sub->statistics().dropped, 0);
}

TEST_F(BusTest, LosslessQueueOverflowsOnlyPastItsLimitCatchUpBytesIncluded) {
    const auto policy = DeliveryPolicy::lossless(1000);
    publish("KP", 300);  // 600 bytes of catch-up
    Received r;
    auto sub = subscribe(policy, r);
    publish("P", 400);  // exactly 1000 queued: kept
    drain();
    EXPECT_EQ(r.frames.size(), 3u);
    EXPECT_EQ(sub->statistics().overflows, 0);

    publish("PP", 500);  // 1000 queued: kept
    publish("P", 1);     // one byte more: the queue goes
    EXPECT_EQ(sub->statistics().overflows, 1);
    EXPECT_EQ(sub->statistics().dropped, 3);  // two thrown away, then this one skipped
    publish("P");
    publish("K");
    drain();
    ASSERT_EQ(r.frames.size(), 4u);
    const auto& resumed = r.frames[3];
    EXPECT_TRUE(resumed.unit.isKeyframe);
    EXPECT_EQ(describe(resumed.discontinuity), describe(Discontinuity::dropped(4)));
    EXPECT_EQ(resumed.framesSkippedBefore, 4);
    EXPECT_EQ(sub->statistics(), (BusSubscription::Statistics{4, 4, 1}));
}

TEST_F(BusTest, ADroppedQueueHoldingARestartedFrameMakesTheNextKeyframeRestarted) {
    Received r;
    auto sub = subscribe(DeliveryPolicy::lossless(250), r);
    publish("K");
    bus->restart();
    publish("KP");  // the restarted keyframe is queued behind the first one
    publish("P");   // 400 bytes: the queue (with the restarted keyframe) goes
    publish("K");
    drain();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].unit.ptsTicks, 4);
    EXPECT_EQ(describe(r.frames[0].discontinuity), "restarted");
    EXPECT_EQ(r.frames[0].framesSkippedBefore, 4);
}

TEST_F(BusTest, LossCarriedByADroppedFrameAddsToTheNextCount) {
    Received r;
    auto sub = subscribe(DeliveryPolicy::lossless(250), r);
    publish("PP");  // skipped waiting: the keyframe below carries dropped(2)
    publish("KP");
    publish("P");  // overflow: the queue of 2 goes
    publish("K");
    drain();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].framesSkippedBefore, 5);
    EXPECT_EQ(describe(r.frames[0].discontinuity), describe(Discontinuity::dropped(5)));
}

TEST_F(BusTest, CancellingInsideTheHandlerStopsTheRestOfTheBatchAndLaterFrames) {
    std::shared_ptr<BusSubscription> sub;
    std::vector<std::int64_t> seen;
    sub = bus->subscribe(DeliveryPolicy::recording, queue, true, [&](const BusFrame& f) {
        seen.push_back(f.unit.ptsTicks);
        if (f.unit.ptsTicks == 2) sub->cancel();
    });
    publish("KPPPP");
    drain();
    publish("KP");
    drain();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(bus->subscriberCount(), 0u);
    EXPECT_EQ(sub->statistics().delivered, 5);  // the whole batch was taken
    sub->cancel();                              // idempotent
}

// Runs what it is given at once, on the calling thread: the strand over it runs a
// drain inside the submit, as a consumer executor does right after a publish.
class InlineExecutor {
  public:
    explicit InlineExecutor(asio::io_context& context) : context_(&context) {}
    template <class F>
    void execute(F&& f) const {
        std::forward<F>(f)();
    }
    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    InlineExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
    friend bool operator==(const InlineExecutor& a, const InlineExecutor& b) noexcept {
        return a.context_ == b.context_;
    }

  private:
    asio::io_context* context_;
};

// A drain that runs at once runs with no bus lock held: its handler may read the bus
// and publish onward on another bus from the same thread, and every frame arrives
// once, in order, at both ends.
TEST_F(BusTest, ADrainRunAtOnceMayUseTheBusAndPublishOnward) {
    const SerialQueue inlineQueue{asio::any_io_executor(InlineExecutor(context)), "app.zentaro.inline"};
    auto onward = PacketBus::create(PacketBus::defaultGOPCacheLimit, clock);
    std::vector<std::int64_t> relayed;
    std::vector<std::size_t> counts;
    std::vector<std::int64_t> received;
    auto end = onward->subscribe(DeliveryPolicy::recording, inlineQueue, true,
                                 [&](const BusFrame& f) { received.push_back(f.unit.ptsTicks); });
    auto relay = bus->subscribe(DeliveryPolicy::recording, inlineQueue, true, [&](const BusFrame& f) {
        counts.push_back(bus->subscriberCount());
        relayed.push_back(f.unit.ptsTicks);
        onward->publish(f.unit, f.receivedAt);
    });
    publish("KPP");
    // Both subscribers share one strand: the onward frame waits for the relay's
    // handler to return, then runs in the same submit.
    EXPECT_EQ(relayed, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(received, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1}));
    publish("P");
    EXPECT_EQ(received, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(relay->statistics(), (BusSubscription::Statistics{4, 0, 0}));
    EXPECT_EQ(end->statistics(), (BusSubscription::Statistics{4, 0, 0}));
}

TEST_F(BusTest, AHandlerThatThrowsDoesNotStallItsSubscription) {
    std::vector<std::int64_t> seen;
    auto sub = bus->subscribe(DeliveryPolicy::recording, queue, true, [&](const BusFrame& f) {
        seen.push_back(f.unit.ptsTicks);
        if (f.unit.ptsTicks == 1) throw std::runtime_error("consumer fault");
    });
    publish("KPP");
    drain();
    publish("P");
    drain();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST_F(BusTest, ReleasingTheSubscriptionCancelsItAndAPendingDrainCallsNothing) {
    Received r;
    auto sub = subscribe(DeliveryPolicy::live, r);
    publish("KP");
    std::weak_ptr<Subscriber> subscriber = sub->subscriber();
    sub.reset();
    EXPECT_EQ(bus->subscriberCount(), 0u);
    drain();
    EXPECT_TRUE(r.frames.empty());
    EXPECT_TRUE(subscriber.expired());  // nothing holds it once the drain is gone
}

TEST_F(BusTest, ReleasingTheBusFirstLeavesCancelWorking) {
    Received r;
    auto sub = subscribe(DeliveryPolicy::live, r);
    publish("KP");
    bus.reset();
    sub->cancel();
    drain();
    EXPECT_TRUE(r.frames.empty());
}

TEST_F(BusTest, ASlowSkippingSubscriberDoesNotChangeWhatALosslessOneReceives) {
    asio::io_context slowContext;
    SerialQueue slowQueue{slowContext.get_executor(), "app.zentaro.slow"};
    Received lossless;
    Received slow;
    auto a = subscribe(DeliveryPolicy::recording, lossless);
    auto b = bus->subscribe(DeliveryPolicy::live, slowQueue, true,
                            [&](BusFrame f) { slow.frames.push_back(std::move(f)); });
    for (int gop = 0; gop < 10; ++gop) {
        publish("K" + std::string(29, 'P'));
        drain();  // the lossless subscriber keeps up; the slow one never drains
    }
    slowContext.poll();
    EXPECT_EQ(lossless.frames.size(), 300u);
    for (std::size_t i = 0; i < lossless.frames.size(); ++i) {
        ASSERT_EQ(lossless.frames[i].unit.ptsTicks, static_cast<std::int64_t>(i));
        ASSERT_FALSE(lossless.frames[i].discontinuity);
    }
    EXPECT_GT(b->statistics().dropped, 0);
    EXPECT_EQ(b->statistics().delivered + b->statistics().dropped, 300);
    ASSERT_FALSE(slow.frames.empty());
    EXPECT_TRUE(slow.frames.front().unit.isKeyframe);
}

TEST(DeliveryPolicyTest, FixedPoliciesHoldTheSystemLimits) {
    EXPECT_EQ(DeliveryPolicy::recording, DeliveryPolicy::lossless(67'108'864));
    EXPECT_EQ(DeliveryPolicy::live, DeliveryPolicy::skipToKeyframe(200ms, 60));
    EXPECT_EQ(DeliveryPolicy::analysis, DeliveryPolicy::skipToKeyframe(1s, 120));
    EXPECT_NE(DeliveryPolicy::live, DeliveryPolicy::analysis);
}

}  // namespace
}  // namespace zt
