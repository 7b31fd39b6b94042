// The decoding video renderer and its frame target on real streams: shown and
// hidden pictures, failure on damaged data, flushing, back-pressure and pacing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "LiveMediaSupport.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "ZTMedia/VideoRenderer.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace zt {
namespace {

using Configuration = DecodingVideoRenderer::Configuration;

// Fixture run once per codec, with GetParam() choosing what the test pattern is encoded with.
// Tests that pass manual() decode on the test thread inside processQueued(), so their counts are
// exact after each call. The others let the renderer's worker decode and must call waitUntilIdle()
// before they check anything.
class VideoRendererTest : public ::testing::TestWithParam<VideoCodec> {
  protected:
    // The level is global to libavutil, so it stays quiet for whatever runs later in the same
    // process.
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }

    // Tests index the result as one unit per frame, with a keyframe at multiples of gop: 6 frames
    // with gop 3 give keyframes at 0 and 3.
    std::vector<AccessUnit> encode(int width, int height, int frames, int gop) const {
        return test::toAccessUnits(test::encodeTestPattern(
            {.codec = GetParam(), .width = width, .height = height, .frames = frames, .gop = gop}));
    }
    // By default a picture is shown as soon as it is decoded; pass immediately = false to make it
    // wait for its timestamp.
    SampleBuffer wrap(const AccessUnit& unit, bool immediately = true, bool hidden = false) {
        return factory.makeSampleBuffer(unit, immediately, hidden);
    }
    // With no worker, queued units stay put until processQueued(), which lets a test fill the
    // queue to an exact depth.
    static Configuration manual(std::size_t capacity = 64) {
        Configuration c;
        c.queueCapacity = capacity;
        c.startWorker = false;
        return c;
    }
    // A keyframe whose slice data is damaged enough for the decoder to refuse it.
    static AccessUnit corrupted(const AccessUnit& key) {
        // The unit's bytes are shared, so the damage goes into a copy. Written in place, it would
        // also spoil the caller's keyframe, which the flush test enqueues intact later on.
        Bytes data = *key.data;
        data[0] = 0x7F;  // a NAL length far past the end of the unit
        AccessUnit unit = key;
        unit.data = makeShared(std::move(data));
        return unit;
    }
    // Reference pixels for comparison: a fresh decoder takes units 0 to count - 1 in order, so
    // count 6 returns frame 5. The count must be at least 1 and the last unit must yield a
    // picture, because the optional is dereferenced unchecked.
    static Bytes decodedLast(const std::vector<AccessUnit>& units, std::size_t count) {
        FrameDecoder decoder;
        std::optional<Picture> last;
        for (std::size_t i = 0; i < count; ++i) last = decoder.decode(units[i]);
        return last->packed();
    }

    SampleBufferFactory factory;
};

TEST_P(VideoRendererTest, workerShowsEveryDecodedPictureOnTheTarget) {
    const auto units = encode(320, 240, 10, 5);
    auto target = FrameTarget::create();
    std::atomic<int> changes{0};
    // Atomic because the callback runs on the renderer's worker while the test thread owns the
    // counter.
    target->setOnChange([&] { ++changes; });
    auto renderer = DecodingVideoRenderer::create(target);
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::unknown);
    EXPECT_FALSE(renderer->copyDisplayedPixelBuffer());
    // The wait for room matters: a unit enqueued on a full queue is refused and leaves the
    // renderer asking for a flush, which would lose pictures here.
    for (const auto& unit : units) {
        while (!renderer->isReadyForMoreMediaData()) renderer->waitUntilIdle();
        renderer->enqueue(wrap(unit));
    }
    renderer->waitUntilIdle();
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::rendering);
    // The two numbers are pictures shown, then pictures hidden.
    EXPECT_EQ(target->statistics(), (FrameTarget::Statistics{10, 0}));
    EXPECT_EQ(changes.load(), 10);
    EXPECT_EQ(target->size(), (Dimensions{320, 240}));
    const auto shown = renderer->copyDisplayedPixelBuffer();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->packed(), decodedLast(units, 10));
    EXPECT_EQ(renderer->framesDecoded(), 10u);
}

TEST_P(VideoRendererTest, hiddenPicturesAreDecodedButNeverShown) {
    // Eight frames in one gop of 8 leave a single keyframe, so frame 5 comes out right only if the
    // hidden frames before it were really decoded.
    const auto units = encode(320, 240, 8, 8);
    auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), manual());
    // The last argument hides every unit but number 5, hence 1 shown and 7 hidden below.
    for (std::size_t i = 0; i < units.size(); ++i) renderer->enqueue(wrap(units[i], true, i != 5));
    EXPECT_EQ(renderer->processQueued(), 8u);
    EXPECT_EQ(renderer->target()->statistics(), (FrameTarget::Statistics{1, 7}));
    EXPECT_EQ(renderer->framesDecoded(), 8u);
    // The one shown picture is frame 5, decoded on top of the hidden ones.
    EXPECT_EQ(renderer->copyDisplayedPixelBuffer()->packed(), decodedLast(units, 6));
}

TEST_P(VideoRendererTest, damagedDataFailsTheRendererUntilAFlush) {
    const auto units = encode(320, 240, 6, 3);
    auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), manual());
    int failures = 0;
    // The observation lasts as long as the returned token, so it is kept in a local to the end of
    // the test.
    auto observation = renderer->observeDecodeFailures([&] { ++failures; });
    int unobserved = 0;
    renderer->observeDecodeFailures([&] { ++unobserved; });  // token dropped at once

    renderer->enqueue(wrap(units[0]));
    renderer->enqueue(wrap(units[1]));
    renderer->processQueued();
    // Both units are queued before processing starts, so the intact units[2] sits behind the
    // damaged one when the failure strikes. It must be dropped: the decoded count stays at the 2
    // from the first round.
    renderer->enqueue(wrap(corrupted(units[3])));
    renderer->enqueue(wrap(units[2]));
    renderer->processQueued();
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::failed);
    ASSERT_TRUE(renderer->error());
    EXPECT_EQ(renderer->error()->kind(), MediaError::Kind::decode);
    EXPECT_TRUE(renderer->requiresFlushToResumeDecoding());
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(unobserved, 0);
    EXPECT_EQ(renderer->framesDecoded(), 2u) << "the unit queued behind the failure was dropped";

    renderer->enqueue(wrap(units[4]));  // ignored while failed
    EXPECT_EQ(renderer->processQueued(), 0u);

    renderer->flush();
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::unknown);
    EXPECT_FALSE(renderer->requiresFlushToResumeDecoding());
    EXPECT_FALSE(renderer->error());
    EXPECT_TRUE(renderer->copyDisplayedPixelBuffer()) << "a flush keeps the picture on screen";
    // Decoding resumes from the intact keyframe 3, since units[4] builds on it and could not be
    // decoded first.
    renderer->enqueue(wrap(units[3]));
    renderer->enqueue(wrap(units[4]));
    renderer->processQueued();
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::rendering);
    // Two pictures from before the failure and two from after the flush: flush() does not reset
    // the statistics.
    EXPECT_EQ(renderer->target()->statistics().framesShown, 4u);

    // Unlike flush(), this also takes the picture off the target.
    renderer->flushAndRemoveImage();
    EXPECT_FALSE(renderer->copyDisplayedPixelBuffer());
}

TEST_P(VideoRendererTest, aFullQueueRefusesMoreAndAsksForAFlush) {
    const auto units = encode(160, 96, 4, 4);
    auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), manual(2));
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
    renderer->enqueue(wrap(units[0]));
    renderer->enqueue(wrap(units[1]));
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    // A full queue alone does not call for a flush; only the refused third unit does, because
    // later units may depend on the lost one.
    EXPECT_FALSE(renderer->requiresFlushToResumeDecoding());
    renderer->enqueue(wrap(units[2]));
    EXPECT_TRUE(renderer->requiresFlushToResumeDecoding());
    // The two units accepted before the refusal are still decoded, and that frees the queue again.
    EXPECT_EQ(renderer->processQueued(), 2u);
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
}

TEST_P(VideoRendererTest, followsAResolutionChangeWithANewDecoder) {
    // Units 0 and 1 are 320x240, units 2 and 3 are 640x360. With gop 2 each half opens with a
    // keyframe, which the new decoder needs to start.
    auto joined = test::toAccessUnits(test::live::concatenate(
        test::encodeTestPattern({.codec = GetParam(), .width = 320, .height = 240, .frames = 2, .gop = 2}),
        test::encodeTestPattern({.codec = GetParam(), .width = 640, .height = 360, .frames = 2, .gop = 2})));
    auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), manual());
    renderer->enqueue(wrap(joined[0]));
    renderer->enqueue(wrap(joined[1]));
    renderer->processQueued();
    EXPECT_EQ(renderer->target()->size(), (Dimensions{320, 240}));
    renderer->enqueue(wrap(joined[2]));
    renderer->enqueue(wrap(joined[3]));
    renderer->processQueued();
    EXPECT_EQ(renderer->target()->size(), (Dimensions{640, 360}));
    EXPECT_EQ(renderer->decodersCreated(), 2u);
    EXPECT_EQ(renderer->copyDisplayedPixelBuffer()->packed(), decodedLast(joined, 4));
}

TEST_P(VideoRendererTest, picturesWithoutDisplayImmediatelyWaitForTheirTime) {
    auto units = encode(160, 96, 4, 4);
    // Timestamps count in 90 kHz ticks, so 3600 / 90000 s is 40 ms and the four pictures fall at
    // 0, 40, 80 and 120 ms.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i].ptsTicks = static_cast<std::int64_t>(i) * 3600;  // 40 ms apart
    auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), manual());
    for (const auto& unit : units) renderer->enqueue(wrap(unit, false));
    const auto start = std::chrono::steady_clock::now();
    renderer->processQueued();
    // First to last picture spans 3 x 40 = 120 ms; the bound leaves 5 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(115));
    EXPECT_EQ(renderer->target()->statistics().framesShown, 4u);

    // A jump beyond the longest wait restarts the timeline instead of stalling the picture.
    AccessUnit far = units[0];
    // 90,000 x 3600 ticks is one hour. Being a copy of the keyframe, the unit decodes without any
    // other.
    far.ptsTicks = 90'000 * 3600;
    renderer->flush();
    renderer->enqueue(wrap(units[0], false));
    renderer->enqueue(wrap(far, false));
    const auto again = std::chrono::steady_clock::now();
    renderer->processQueued();
    // Honouring the timestamp would take an hour, so even this loose bound tells a restarted
    // timeline from a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(30));
}

TEST_P(VideoRendererTest, aPainterReadsWhileTheWorkerPublishes) {
    auto joined = test::toAccessUnits(test::live::concatenate(
        test::encodeTestPattern({.codec = GetParam(), .width = 320, .height = 240, .frames = 6, .gop = 6}),
        test::encodeTestPattern({.codec = GetParam(), .width = 160, .height = 96, .frames = 6, .gop = 6})));
    auto renderer = DecodingVideoRenderer::create(FrameTarget::create());
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    // Keep ASSERT macros out of the stretch from here to join(): an early return would destroy a
    // joinable thread and terminate the process.
    std::thread painter([&] {
        std::uint64_t seen = 0;
        while (!done) {
            // The generation is read before the picture. If a new one is published in between, the
            // painter takes the newer picture and merely looks again next round; the other order
            // could miss it.
            const std::uint64_t generation = renderer->target()->generation();
            if (generation == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = generation;
            if (auto picture = renderer->target()->current()) {
                const Bytes packed = picture->packed();
                const bool known =
                    picture->size == Dimensions{320, 240} || picture->size == Dimensions{160, 96};
                // Packed 4:2:0 takes width x height x 3 / 2 bytes, so 320x240 gives 115200 and
                // 160x96 gives 23040. Another length would mean the size and the pixels come from
                // different pictures.
                if (!known ||
                    packed.size() != std::size_t(picture->size.width) * picture->size.height * 3 / 2)
                    ++inconsistent;
            }
        }
    });
    for (const auto& unit : joined) {
        while (!renderer->isReadyForMoreMediaData()) renderer->waitUntilIdle();
        renderer->enqueue(wrap(unit));
    }
    renderer->waitUntilIdle();
    // Set only once the renderer is idle, so the painter overlaps with the whole run, including
    // the change of size. The join comes before the counter is read.
    done = true;
    painter.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_EQ(renderer->target()->statistics().framesShown, 12u);
    EXPECT_EQ(renderer->target()->size(), (Dimensions{160, 96}));
}

// A picture shares its decoder's frame, so it must stay whole after the decoder that made it
// is gone: resolution changes and restarts tear decoders down (and hand their frame pools
// back) while a painter still holds what they made, and the renderer itself may go first.
TEST_P(VideoRendererTest, heldPicturesOutliveTheDecodersThatMadeThem) {
    const test::EncodedStream sizes[] = {
        test::encodeTestPattern({.codec = GetParam(), .width = 320, .height = 240, .frames = 3, .gop = 3}),
        test::encodeTestPattern({.codec = GetParam(), .width = 160, .height = 96, .frames = 3, .gop = 3}),
        test::encodeTestPattern({.codec = GetParam(), .width = 192, .height = 108, .frames = 3, .gop = 3}),
    };
    // Each segment needs a new decoder: odd ones restart it at the same size (a stream found
    // to reorder gets a reordering decoder), even ones change the resolution.
    constexpr int segments = 12;
    test::EncodedStream joined = sizes[0];
    // s / 2 gives neighbouring segments the same size: 0 and 1 use sizes[0], 2 and 3 sizes[1], 4
    // and 5 sizes[2], then 6 and 7 sizes[0] again.
    for (int s = 1; s < segments; ++s) joined = test::live::concatenate(joined, sizes[(s / 2) % 3]);
    auto units = test::toAccessUnits(joined);
    // Three units make a segment, so i / 3 is its number: units 3 to 5 get depth 1, units 6 to 8
    // depth 0.
    for (std::size_t i = 0; i < units.size(); ++i) units[i].reorderDepth = (i / 3) % 2 == 1 ? 1 : 0;

    // What each picture holds when it comes out, and the pictures themselves, kept across
    // the session renewals of a frame decoder too.
    std::map<std::int64_t, Bytes> expected;
    std::vector<std::pair<std::int64_t, Picture>> heldFromFrameDecoder;
    {
        FrameDecoder decoder;
        for (const auto& unit : units) {
            auto picture = decoder.decode(unit);
            ASSERT_TRUE(picture);
            // The bytes are copied out at once, before later decoding could disturb the shared
            // frame. Timestamps are the keys, so they must not repeat across the joined segments.
            expected[unit.ptsTicks] = picture->packed();
            heldFromFrameDecoder.emplace_back(unit.ptsTicks, *picture);
        }
        // A bare FrameDecoder renews its session for a new resolution but not for a new reorder
        // depth: 6 sessions for 12 segments, where the renderer below creates 12 decoders.
        EXPECT_EQ(decoder.sessionsCreated(), std::uint64_t{segments} / 2);
    }

    auto target = FrameTarget::create();
    std::mutex heldMutex;
    std::vector<Picture> held;
    // Runs on the worker, so the list is locked. The test reads it without the lock later, after
    // the renderer is gone and the callback removed.
    target->setOnChange([&] {
        if (auto picture = target->current()) {
            std::lock_guard lock(heldMutex);
            held.push_back(*picture);
        }
    });
    auto renderer = DecodingVideoRenderer::create(target);
    for (const auto& unit : units) {
        while (!renderer->isReadyForMoreMediaData()) renderer->waitUntilIdle();
        renderer->enqueue(wrap(unit));
    }
    renderer->waitUntilIdle();
    EXPECT_EQ(renderer->decodersCreated(), std::uint64_t{segments});
    renderer.reset();  // the last decoder goes with it
    // The callback refers to locals of this test, so it is detached before the target changes
    // again. Clearing then drops the target's own picture and leaves the held copies alone.
    target->setOnChange({});
    target->clear();

    // Without a minimum the loop below would pass on an empty list.
    ASSERT_GE(held.size(), std::size_t{segments});
    for (const auto& picture : held) {
        SCOPED_TRACE(picture.presentationTicks);
        // Checked first because operator[] on the map would quietly insert empty bytes for an
        // unknown timestamp.
        ASSERT_TRUE(expected.contains(picture.presentationTicks));
        EXPECT_EQ(picture.packed(), expected[picture.presentationTicks]);
    }
    for (const auto& [ticks, picture] : heldFromFrameDecoder) {
        SCOPED_TRACE(ticks);
        EXPECT_EQ(picture.packed(), expected[ticks]);
    }
}

TEST_P(VideoRendererTest, aCallbackMayReleaseTheLastReferenceOnTheWorker) {
    const auto units = encode(160, 96, 2, 2);
    for (const bool fromFailure : {true, false}) {
        SCOPED_TRACE(fromFailure ? "decode-failure callback" : "frame target change");
        auto target = FrameTarget::create();
        auto renderer = DecodingVideoRenderer::create(target);
        std::shared_ptr<DecodingVideoRenderer> holder = renderer;
        std::promise<void> released;
        auto release = [&] {
            // The callback may fire again, and a second set_value() on the promise would throw.
            if (!holder) return;
            holder.reset();
            released.set_value();
        };
        auto observation = renderer->observeDecodeFailures([&] {
            if (fromFailure) release();
        });
        target->setOnChange([&] {
            if (!fromFailure) release();
        });
        renderer->enqueue(wrap(fromFailure ? corrupted(units[0]) : units[0]));
        // From here the test's only reference is holder, unless release() has already dropped it
        // on the worker.
        renderer.reset();
        ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // The detached worker lets go of the renderer, and with it the target, after the
        // callback returns; a slow machine (sanitizers) may need more than a moment for that.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The target's count stands in for the renderer's lifetime: one reference is this local,
        // another belongs to the renderer. The callbacks capture by reference and add none.
        while (target.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // It touches nothing of the renderer after this; give it time to show it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(target.use_count(), 1) << "the renderer is gone";
        target->setOnChange({});
    }
}

// Test names need a unique suffix per codec. Any value other than hevc is labelled h264, so a
// third codec needs its own name here.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoRendererTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::hevc ? "hevc" : "h264"; });

}  // namespace
}  // namespace zt
