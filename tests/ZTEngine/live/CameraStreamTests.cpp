/*
 * Checks how stream states, the packet bus and its subscribers work together, from small to large.
 * Handmade pictures first show which states restart the bus and what a subscriber then receives.
 * Next a real recorder is attached to a bus fed by hand, to see how cached groups, overflows and
 * restarts end up in its segments. Finally a CameraStream reads from a local RTSP server and
 * publishes to displays, recorders and consumers on their own queues. In the live tests
 * subscribers are attached before the stream starts, and callbacks pass what they saw to the test
 * thread under a lock.
 */
#include "ZTEngine/live/CameraStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/archive/RecorderAttachment.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecorderHarness.hpp"
#include "support/recording/RecordingFiles.hpp"
#include "support/rtspserver/Blocking.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using State = RTSPVideoSource::State;
using Reason = SegmentRecorder::CloseReason;

// Turns seconds into a fixed, invented wall-clock time. Published units use their presentation
// time here, so arrival runs exactly in step with the media.
std::chrono::system_clock::time_point at(double seconds) {
    return std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 7)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// 320x240 at 25 fps, a keyframe every `gop` pictures.
const std::vector<AccessUnit>& stream(int frames, int gop) {
    // Each combination of length and keyframe distance is encoded once and then shared. Map
    // references survive later insertions, so tests may keep the returned one.
    static std::map<std::pair<int, int>, std::vector<AccessUnit>> made;
    auto& units = made[{frames, gop}];
    if (units.empty()) units = test::encodeSmallStream(VideoCodec::h264, frames, gop, 200'000);
    return units;
}

// Ten zero bytes are no decodable picture; this serves only where the keyframe flag, the order and
// the count matter.
AccessUnit picture(bool keyframe, std::int64_t pts) {
    AccessUnit unit;
    unit.data = makeShared(Bytes(10, 0));
    unit.isKeyframe = keyframe;
    unit.ptsTicks = pts;
    return unit;
}

TEST(CameraStreamStateTest, StatesThatEndStreamingRestartTheBus) {
    struct Case {
        std::string name;
        State state;
        bool restarts;
    };
    const Case cases[] = {
        {"connecting", State::connecting(2), false},
        {"streaming", State::streaming(VideoCodec::h264), false},
        {"retrying", State::retrying(1s, RTSPClient::Failure::closedByPeer()), true},
        {"failed", State::failed(RTSPClient::Failure::authenticationRejected()), true},
        {"stopped", State::stopped(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        auto bus = PacketBus::create();
        std::vector<BusFrame> frames;
        // The queue belongs to a context that nobody runs until poll(), so deliveries pile up
        // while all three pictures are published. They then run on the test thread, which is why
        // the vector needs no lock.
        auto sub = bus->subscribe(DeliveryPolicy::live, SerialQueue(context.get_executor(), "t"), true,
                                  [&](BusFrame f) { frames.push_back(std::move(f)); });
        bus->publish(picture(true, 0), at(0));
        CameraStream::handleState(*bus, c.state);
        // A restart has to empty the cache, or a later subscriber would begin with a group from
        // before the break.
        EXPECT_EQ(bus->cachedKeyframe().has_value(), !c.restarts);
        // After a restart this picture has no keyframe to build on and is held back; without one
        // it is delivered normally.
        bus->publish(picture(false, 1), at(1));
        bus->publish(picture(true, 2), at(2));
        context.poll();
        // With a restart, pictures 0 and 2 arrive, and the second is marked restarted with one
        // skipped before it. Otherwise all three arrive and none is skipped.
        ASSERT_EQ(frames.size(), c.restarts ? 2u : 3u);
        EXPECT_EQ(frames.back().isRestarted(), c.restarts);
        EXPECT_EQ(frames.back().framesSkippedBefore, c.restarts ? 1 : 0);
    }
}

// The recorder attachment against a real recorder writing real files.
class RecorderAttachmentTest : public ::testing::Test {
  protected:
    // Publishes the units from `from` up to but not including `to`. Settling after each one lets
    // the recorder keep up; without it the pictures stay queued and count against the
    // subscription's budget.
    void publish(const std::vector<AccessUnit>& units, std::size_t from, std::size_t to, bool settleEach) {
        for (auto i = from; i < to; ++i) {
            bus->publish(units[i], at(units[i].presentationSeconds()));
            if (settleEach) h.settle();
        }
    }
    // Reduces each closed segment to why it ended and whether it is complete, in closing order, so
    // a test can compare the whole history at once.
    std::vector<std::pair<Reason, bool>> closed() const {
        std::vector<std::pair<Reason, bool>> out;
        for (const auto& s : h.closedSegments()) out.emplace_back(s.reason, s.complete);
        return out;
    }

    test::RecorderHarness h;
    std::shared_ptr<PacketBus> bus = PacketBus::create();
};

TEST_F(RecorderAttachmentTest, JoiningACachedGroupRecordsItKeyframeFirstThenLiveFrames) {
    const auto& units = stream(60, 30);
    publish(units, 0, 40, false);  // the cache now holds pictures 30..39
    h.start();
    // Attached after 40 pictures were published: with keyframes at 0 and 30, the recorder must
    // begin at 30 from the cache, not at the next live picture.
    auto subscription = attach(h.recorder, *bus);
    h.settle();
    publish(units, 40, 60, true);
    h.stop();
    // The segment is closed by the stop, and the flush has to finish before the segment list and
    // the file are read.
    ASSERT_TRUE(h.flush());

    const auto segments = h.closedSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(segments[0].complete);
    EXPECT_EQ(segments[0].reason, Reason::stopped);
    // 10 cached pictures (30 to 39) and 20 live ones (40 to 59).
    EXPECT_EQ(segments[0].frameCount, 30);
    test::expectPlayableRecording(segments[0].url, std::vector<AccessUnit>(units.begin() + 30, units.end()));
    EXPECT_EQ(subscription->statistics(), (BusSubscription::Statistics{30, 0, 0}));
}

TEST_F(RecorderAttachmentTest, AnOverflowReachesTheRecorderAsADiscontinuity) {
    const auto& units = stream(90, 30);
    std::int64_t budget = 0;
    // The budget is the size of 11 pictures, the keyframe at 60 and the ten after it. The 50
    // unread pictures from 10 to 59 go beyond that, while the settled ones before and after do not
    // build up.
    for (std::size_t i = 60; i <= 70; ++i) budget += static_cast<std::int64_t>(units[i].size());
    h.start();
    auto subscription = attach(h.recorder, *bus, DeliveryPolicy::lossless(budget));
    publish(units, 0, 10, true);
    publish(units, 10, 60, false);  // the recorder's queue does not run: the backlog overflows
    h.settle();
    publish(units, 60, 90, true);
    h.stop();
    ASSERT_TRUE(h.flush());

    // At least one, since the backlog spans the keyframe at 30 and may overflow again after it.
    EXPECT_GE(subscription->statistics().overflows, 1);
    // The gap must not be hidden inside one file: the first segment ends incomplete at the
    // overflow, and a new one runs to the stop.
    EXPECT_EQ(closed(),
              (std::vector<std::pair<Reason, bool>>{{Reason::overflow, false}, {Reason::stopped, true}}));
}

TEST_F(RecorderAttachmentTest, ARestartWithNothingLostIsNoDiscontinuityForTheRecorder) {
    const auto& units = stream(60, 30);
    h.start();
    auto subscription = attach(h.recorder, *bus);
    publish(units, 0, 30, true);
    // All 30 pictures have been settled and the next one is a keyframe, so the restart costs
    // nothing and the recording may go on in the same segment, 60 pictures long.
    bus->restart();
    publish(units, 30, 60, true);  // the keyframe at 30 arrives marked restarted, nothing skipped
    h.stop();
    ASSERT_TRUE(h.flush());

    ASSERT_EQ(closed(), (std::vector<std::pair<Reason, bool>>{{Reason::stopped, true}}));
    EXPECT_EQ(h.closedSegments()[0].frameCount, 60);
}

// A thread-safe log of what one subscriber or the state callback saw.
struct Observed {
    // Guards the three vectors, which are filled on pool threads and read by the test thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BusFrame> frames;
    std::vector<State> states;
    std::vector<SegmentRecorder::Event> events;

    // The predicate runs with the mutex held, so it may read the vectors but must not call add,
    // which would lock again. The result is false if the condition still fails at the timeout.
    template <class P>
    bool waitFor(P pred, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }
    // The vector has to be one of this object's own, because only those are covered by its mutex.
    template <class T>
    void add(std::vector<T>& into, T value) {
        std::lock_guard lock(mutex);
        into.push_back(std::move(value));
        changed.notify_all();
    }
    // Takes no lock itself, so the caller must hold the mutex, as a waitFor predicate does. The
    // same goes for restartedFrames.
    std::size_t count(State::Kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(states.begin(), states.end(), [&](const State& s) { return s.kind == kind; }));
    }
    std::size_t restartedFrames() const {
        return static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(), [](const BusFrame& f) { return f.isRestarted(); }));
    }
};

TEST(CameraStreamLiveTest, ServesADisplayAndARecorderAcrossAServerRestart) {
    test::GstRtspServer server({});
    test::TemporaryFolder folder;
    ThreadPool pool(3);

    RTSPVideoSource::Configuration config;
    // Short timeouts and retry waits let the loss of the server and the reconnect fit well within
    // the 15 s of each waitFor.
    config.rtsp.connectTimeout = 2s;
    config.rtsp.requestTimeout = 3s;
    config.rtsp.dataTimeout = 3s;
    config.backoff = Backoff{100ms, 400ms, 0.2, 0};
    auto bus = PacketBus::create();
    auto stream =
        CameraStream::create(*RTSPURL::parse(server.url()), std::nullopt, config, bus, pool.executor());

    Observed display;
    Observed recorderSide;
    auto displayQueue = pool.makeQueue("app.zentaro.display");
    auto displaySub = bus->subscribe(DeliveryPolicy::live, displayQueue, true, [&](BusFrame f) {
        EXPECT_TRUE(displayQueue.isCurrent());
        display.add(display.frames, std::move(f));
    });

    auto recorderQueue = pool.makeQueue("app.zentaro.recorder");
    auto recorder = SegmentRecorder::create(
        SegmentRecorder::Configuration(folder.path() / "Recordings", "6F1A2B3C-0000-4000-8000-00000000CAFE"),
        recorderQueue, [&](const SegmentRecorder::Event& e) { recorderSide.add(recorderSide.events, e); });
    // The recorder is driven on its own queue, and it is started before it is attached so that it
    // is ready for the first picture.
    test::onQueue(recorderQueue, [&] { recorder->startRecording(); });
    auto recording = attach(recorder, *bus);
    // What a recorder-policy subscription on the recorder's queue is handed.
    auto recorderMarks = bus->attachActor(DeliveryPolicy::recording, recorderQueue, [&](BusFrame f) {
        recorderSide.add(recorderSide.frames, std::move(f));
    });

    // Both sides are subscribed by now, so neither misses the opening keyframe.
    test::runBlocking(stream->queue(),
                      stream->start([&](const State& s) { display.add(display.states, s); }));
    ASSERT_TRUE(display.waitFor([&] { return display.frames.size() >= 25; }));
    server.kill();
    // The restart waits until the loss has been noticed; otherwise the server could be back before
    // the stream ever left its first connection.
    ASSERT_TRUE(display.waitFor([&] { return display.count(State::Kind::retrying) >= 1; }));
    server.restart();
    // Every state is logged, so the second streaming entry is the reconnect.
    ASSERT_TRUE(display.waitFor([&] { return display.count(State::Kind::streaming) == 2; }));
    ASSERT_TRUE(
        display.waitFor([&] { return display.restartedFrames() == 1 && display.frames.size() >= 50; }));
    // The recorder's queue runs independently of the display's, so the display having its
    // restarted picture says nothing about this side.
    ASSERT_TRUE(recorderSide.waitFor([&] {
        return std::any_of(recorderSide.frames.begin(), recorderSide.frames.end(),
                           [](const BusFrame& f) { return f.isRestarted(); });
    }));
    test::runBlocking(stream->queue(), stream->stop());
    EXPECT_FALSE(bus->cachedKeyframe()) << "stopped restarts the bus";

    // Stop first, then wait for the flush, so that the files are finished before they are probed.
    // The subscriptions are cancelled afterwards, as their callbacks refer to this test's local
    // objects.
    test::onQueue(recorderQueue, [&] { recorder->stopRecording(); });
    test::runBlocking(recorderQueue, recorder->flush());
    recording->cancel();
    recorderMarks->cancel();
    displaySub->cancel();

    {
        std::lock_guard lock(display.mutex);
        EXPECT_EQ(display.states.front(), State::connecting(1));
        EXPECT_EQ(display.states.back(), State::stopped());
        EXPECT_TRUE(display.frames.front().unit.isKeyframe);
        // The first picture after the reconnect is a keyframe marked restarted.
        const auto restarted = std::find_if(display.frames.begin(), display.frames.end(),
                                            [](const BusFrame& f) { return f.isRestarted(); });
        ASSERT_NE(restarted, display.frames.end());
        EXPECT_TRUE(restarted->unit.isKeyframe);
    }
    std::lock_guard lock(recorderSide.mutex);
    const auto restarted = std::find_if(recorderSide.frames.begin(), recorderSide.frames.end(),
                                        [](const BusFrame& f) { return f.isRestarted(); });
    ASSERT_NE(restarted, recorderSide.frames.end());
    EXPECT_TRUE(restarted->unit.isKeyframe);
    // Nothing was lost on the recorder's side, so the break is no discontinuity. That is why each
    // closed segment below must be complete.
    EXPECT_EQ(restarted->framesSkippedBefore, 0);

    std::vector<SegmentRecorder::Segment> segments;
    for (const auto& e : recorderSide.events) {
        if (e.kind == SegmentRecorder::Event::Kind::closed) segments.push_back(*e.segment);
    }
    // The number of segments is left open; what counts is that each is whole and that their
    // pictures add up.
    ASSERT_FALSE(segments.empty());
    std::int64_t frames = 0;
    for (const auto& s : segments) {
        SCOPED_TRACE(s.url.string());
        EXPECT_TRUE(s.complete);
        frames += s.frameCount;
        // Reads the finished file back independently: the packets found in it must match the count
        // the recorder reported.
        const auto probed = test::probe(s.url);
        EXPECT_EQ(probed.errors, "");
        EXPECT_EQ(probed.codecName, "h264");
        EXPECT_EQ(probed.width, 640);
        EXPECT_EQ(static_cast<std::int64_t>(probed.packets.size()), s.frameCount);
        EXPECT_EQ(test::decodeErrors(s.url), "");
    }
    EXPECT_GE(frames, 50);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// Consumers on consumerExecutor queues, on the camera's pool and on a pool of their
// own: each gets the pictures in order on its own queue, free to use the bus (no bus
// lock is held), and a consumer of another pool never runs on a camera thread.
TEST(CameraStreamLiveTest, ConsumerQueuesGetEveryPictureOnTheirOwnQueueAndPool) {
    test::GstRtspServer server({});
    ThreadPool pool(3);
    // One thread only, so a single thread id stands for the whole pool.
    ThreadPool elsewhere(1);
    RTSPVideoSource::Configuration config;
    config.rtsp.connectTimeout = 2s;
    config.rtsp.requestTimeout = 3s;
    config.rtsp.dataTimeout = 3s;
    auto bus = PacketBus::create();
    auto stream =
        CameraStream::create(*RTSPURL::parse(server.url()), std::nullopt, config, bus, pool.executor());
    std::promise<std::thread::id> elsewhereThread;
    // Has the pool report its own thread id, and the get() below waits for it, so the id is known
    // before any consumer can compare against it.
    asio::post(elsewhere.executor(), [&] { elsewhereThread.set_value(std::this_thread::get_id()); });
    const auto elsewhereId = elsewhereThread.get_future().get();

    // The counters are atomic because callbacks raise them on pool threads. The mutex and atomics
    // make a Consumer impossible to copy or move, so the array builds each one in place.
    struct Consumer {
        std::string name;
        SerialQueue queue;
        bool ownPool;
        Observed seen;
        std::atomic<int> offQueue{0};
        std::atomic<int> offPool{0};
        std::shared_ptr<BusSubscription> subscription;
    };
    Consumer consumers[] = {
        {"same pool",
         SerialQueue(CameraStream::consumerExecutor(pool.executor()), "a"),
         false,
         {},
         {},
         {},
         {}},
        {"own pool",
         SerialQueue(CameraStream::consumerExecutor(elsewhere.executor()), "b"),
         true,
         {},
         {},
         {},
         {}},
    };
    for (auto& c : consumers) {
        // Captures the address of the array element, which outlives the loop; the array must stay
        // where it is as long as pictures arrive.
        c.subscription = bus->subscribe(DeliveryPolicy::live, c.queue, true, [&, consumer = &c](BusFrame f) {
            if (!consumer->queue.isCurrent()) ++consumer->offQueue;
            // Counts a mismatch in either direction: the own-pool consumer off its thread, or the
            // same-pool consumer on it.
            if (consumer->ownPool != (std::this_thread::get_id() == elsewhereId)) ++consumer->offPool;
            // Takes the bus lock: would never return if the publish still held it.
            if (bus->subscriberCount() == 0) ++consumer->offQueue;
            consumer->seen.add(consumer->seen.frames, std::move(f));
        });
    }
    test::runBlocking(stream->queue(), stream->start([](const State&) {}));
    for (auto& c : consumers) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.seen.waitFor([&] { return c.seen.frames.size() >= 25; }));
    }
    test::runBlocking(stream->queue(), stream->stop());
    for (auto& c : consumers) {
        SCOPED_TRACE(c.name);
        c.subscription->cancel();
        // Also covers the subscriber count check, which raises the same counter if the bus reports
        // no subscribers.
        EXPECT_EQ(c.offQueue, 0);
        EXPECT_EQ(c.offPool, 0);
        std::lock_guard lock(c.seen.mutex);
        EXPECT_TRUE(c.seen.frames.front().unit.isKeyframe);
        // Strictly rising decode order rules out repeats and swaps, though a gap would still pass.
        for (std::size_t i = 1; i < c.seen.frames.size(); ++i)
            EXPECT_GT(c.seen.frames[i].unit.decodeOrder, c.seen.frames[i - 1].unit.decodeOrder) << i;
    }
    // Work handed to a consumer queue from outside any publish is queued, not lost.
    std::promise<bool> ran;
    // The stream is stopped and the test thread is not part of any publish. The get() below waits
    // for the task, which also keeps the captured promise alive until it has run.
    consumers[0].queue.post([&] { ran.set_value(consumers[0].queue.isCurrent()); });
    EXPECT_TRUE(ran.get_future().get());
}

}  // namespace
}  // namespace zt
