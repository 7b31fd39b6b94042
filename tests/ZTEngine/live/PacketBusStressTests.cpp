// One publisher and many subscribers on real threads: what each subscriber receives
// must still be in order, without repeats, with every loss and restart marked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/ThreadPool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Which frames are keyframes and where the source restarts, fixed before the run so
// handlers can read it from any thread.
struct Schedule {
    static constexpr std::int64_t frames = 20'000;
    static constexpr std::int64_t gop = 30;

    std::vector<bool> keyframe;
    std::vector<bool> restartBefore;  // restart() is called just before this frame
    // A restart takes effect at the next keyframe: one before frame 41 marks frame 60. Several
    // restarts within one group collapse into a single mark, and one after the last keyframe
    // (19980) marks nothing.
    std::vector<bool> markedRestart;  // the keyframe the bus marks restarted

    Schedule() : keyframe(frames), restartBefore(frames), markedRestart(frames) {
        // The fixed seed gives the same schedule on every run.
        std::mt19937 random(7);
        bool pending = false;
        for (std::int64_t i = 0; i < frames; ++i) {
            keyframe[i] = i % gop == 0;
            // Now and then the source drops out, sometimes mid-group.
            if (i > 0 && random() % 900 == 0) {
                restartBefore[i] = true;
                pending = true;
            }
            // Tested after the restart draw, so a restart that falls right before a keyframe marks
            // that same keyframe.
            if (keyframe[i] && pending) {
                markedRestart[i] = true;
                pending = false;
            }
        }
    }
};

// Checks every frame one subscription receives; runs on the subscriber's queue.
struct Checker {
    explicit Checker(const Schedule& schedule) : schedule(schedule) {}

    void check(const BusFrame& f) {
        const auto seq = f.unit.ptsTicks;
        const bool restarted = f.isRestarted();
        calls += 1;
        // The churn thread sets this flag while the handler may be running, hence the atomic. The
        // other fields are plain: the subscriber's queue writes them and the test reads them after
        // the pool has joined.
        if (cancelReturned.load()) callsAfterCancel += 1;
        if (last >= 0) {
            expect(seq > last, "out of order or repeated", seq);
            // With last = 41 and seq = 60, the frame must report 18 skipped, frames 42 to 59.
            expect(f.framesSkippedBefore == seq - last - 1, "loss count differs from the gap", seq);
            // The range includes seq itself and everything lost before it. If marked keyframe 60
            // was lost and delivery resumes at 90, frame 90 has to carry the restart mark.
            bool restartInGap = false;
            for (auto i = last + 1; i <= seq && i < Schedule::frames; ++i)
                restartInGap |= schedule.markedRestart[i];
            expect(restarted == restartInGap, "restart mark", seq);
        } else if (schedule.markedRestart[seq]) {
            // Checked in one direction, because the first frame received may also inherit the mark
            // from a restarted keyframe dropped from the queue before it was delivered.
            expect(restarted, "restart mark on the first frame", seq);
        }
        if (f.framesSkippedBefore > 0 || f.discontinuity) {
            expect(f.unit.isKeyframe, "delivery resumed on a non-keyframe", seq);
        }
        // A restart mark takes the place of the dropped mark even when frames were skipped, so the
        // dropped mark is compared only without a restart.
        if (!restarted) {
            if (f.framesSkippedBefore > 0) {
                expect(f.discontinuity == BusFrame::Discontinuity::dropped(f.framesSkippedBefore),
                       "dropped mark", seq);
            } else {
                expect(!f.discontinuity, "mark without a loss", seq);
            }
        }
        last = seq;
    }
    // Failures are stored as text for the test thread to report after the run; the cap of five
    // keeps a broken run from piling up messages.
    void expect(bool ok, const char* what, std::int64_t seq) {
        if (!ok && errors.size() < 5) errors.push_back(std::string(what) + " at " + std::to_string(seq));
    }

    const Schedule& schedule;
    std::int64_t last = -1;
    std::int64_t calls = 0;
    std::int64_t callsAfterCancel = 0;
    std::atomic<bool> cancelReturned{false};
    std::vector<std::string> errors;
};

TEST(PacketBusStressTest, OnePublisherManySubscribersSubscribingAndCancellingWhileFramesFlow) {
    // Checkers hold a reference to the schedule, so it is declared first and destroyed last.
    const Schedule schedule;
    ThreadPool pool(4);
    auto bus = PacketBus::create();

    struct Fixed {
        std::string name;
        DeliveryPolicy policy;
        std::chrono::microseconds work;
        std::shared_ptr<Checker> checker;
        std::shared_ptr<BusSubscription> subscription;
    };
    // Frames are 64 bytes, so the limit of 64 * 4 holds four undelivered frames and a fifth
    // overflows it.
    std::vector<Fixed> fixed = {
        {"recorder", DeliveryPolicy::recording, 0us, nullptr, nullptr},
        {"small lossless, slow", DeliveryPolicy::lossless(64 * 4), 200us, nullptr, nullptr},
        {"live, slow", DeliveryPolicy::live, 50us, nullptr, nullptr},
        {"analysis", DeliveryPolicy::analysis, 0us, nullptr, nullptr},
    };
    for (auto& s : fixed) {
        s.checker = std::make_shared<Checker>(schedule);
        // Subscribing before the first publish makes each of these accountable for every frame
        // from 0. The handler shares ownership of its checker.
        s.subscription = bus->subscribe(s.policy, pool.makeQueue("app.zentaro.test." + s.name), true,
                                        [c = s.checker, work = s.work](const BusFrame& f) {
                                            c->check(f);
                                            if (work > 0us) std::this_thread::sleep_for(work);
                                        });
    }

    std::atomic<bool> publishing{true};
    std::mutex churnedMutex;
    std::vector<std::shared_ptr<Checker>> churned;
    auto churn = [&](unsigned seed) {
        std::mt19937 random(seed);
        const DeliveryPolicy policies[] = {DeliveryPolicy::recording, DeliveryPolicy::live,
                                           DeliveryPolicy::analysis, DeliveryPolicy::lossless(64 * 8)};
        for (int round = 0; publishing.load(); ++round) {
            auto checker = std::make_shared<Checker>(schedule);
            const bool slow = random() % 2 == 0;
            auto handler = [checker, slow](const BusFrame& f) {
                checker->check(f);
                if (slow) std::this_thread::sleep_for(20us);
            };
            auto queue = pool.makeQueue("app.zentaro.test.churn");
            const auto& policy = policies[random() % 4];
            // Every third round, starting with round 0, may get null because no keyframe is
            // cached; its checker is still kept, with no calls.
            auto subscription = round % 3 == 0 ? bus->subscribeIfCached(policy, queue, handler)
                                               : bus->subscribe(policy, queue, true, handler);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (subscription) {
                if (random() % 2 == 0) {
                    subscription->cancel();
                } else {
                    subscription.reset();  // releasing cancels as well
                }
                // Set after cancelling has returned, so calls counted from here on are late ones.
                checker->cancelReturned = true;
            }
            std::lock_guard lock(churnedMutex);
            churned.push_back(checker);
        }
    };
    std::thread churnA(churn, 1);
    std::thread churnB(churn, 2);

    auto camera = pool.makeQueue("app.zentaro.camera");
    std::atomic<bool> published{false};
    camera.post([&] {
        for (std::int64_t i = 0; i < Schedule::frames; ++i) {
            // Must precede the publish, so that a restart due at a keyframe marks that keyframe
            // and not the next one.
            if (schedule.restartBefore[i]) bus->restart();
            AccessUnit unit;
            unit.data = makeShared(Bytes(64, 0));
            unit.ptsTicks = i;
            unit.isKeyframe = schedule.keyframe[i];
            bus->publish(unit, std::chrono::system_clock::now());
            if (i % 100 == 99) std::this_thread::sleep_for(200us);
        }
        published = true;
    });
    while (!published.load()) std::this_thread::sleep_for(1ms);
    // The churn threads use the pool's queues, so they finish before the pool is joined. After
    // that, churned can be read without its mutex.
    publishing = false;
    churnA.join();
    churnB.join();
    pool.join();  // every pending drain has run

    for (const auto& s : fixed) {
        SCOPED_TRACE(s.name);
        const auto stats = s.subscription->statistics();
        EXPECT_TRUE(s.checker->errors.empty()) << s.checker->errors.front();
        EXPECT_EQ(stats.delivered, s.checker->calls);
        // Holds to the last frame because frames skipped while waiting for a keyframe count as
        // dropped straight away.
        EXPECT_EQ(stats.delivered + stats.dropped, Schedule::frames);
    }
    // The recorder keeps up: it loses only what follows a restart up to the next keyframe.
    const auto recorder = fixed[0].subscription->statistics();
    EXPECT_EQ(recorder.overflows, 0);
    EXPECT_GT(fixed[1].subscription->statistics().overflows, 0);
    EXPECT_GT(fixed[2].subscription->statistics().dropped, 0);
    // Each churned subscription was cancelled or released, which leaves the fixed ones.
    EXPECT_EQ(bus->subscriberCount(), fixed.size());

    // Guards against the loop below passing because hardly any subscriber came and went.
    ASSERT_GT(churned.size(), 10u);
    for (const auto& c : churned) {
        EXPECT_TRUE(c->errors.empty()) << c->errors.front();
        // One call is tolerated: a handler already under way when the cancel returned may reach
        // its check afterwards.
        EXPECT_LE(c->callsAfterCancel, 1);
    }
}

}  // namespace
}  // namespace zt
