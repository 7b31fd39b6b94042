// The display sink against the real decoding renderer: the keyframe gate, dropping
// when the renderer is full, hidden catch-up frames, recovery, aspect-ratio reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "LiveMediaSupport.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/DisplaySink.hpp"
#include "ZTMedia/FrameDecoder.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace zt {
namespace {

// Shared setup: streams are encoded once per suite, while each test builds its own sink and
// renderer and drives the io_context by hand. No thread runs behind a test built with makeSink(),
// so what is queued, decoded or reported at a given line is exact.
class DisplaySinkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_QUIET);
        // Twelve frames in groups of six put the keyframes at units 0 and 6. The tests rely on
        // those two indexes: 1 to 5 need unit 0 decoded first, 7 to 11 need unit 6.
        stream16x9 = new std::vector<AccessUnit>(test::toAccessUnits(
            test::encodeTestPattern({.width = 320, .height = 180, .frames = 12, .gop = 6})));
        stream4x3 = new std::vector<AccessUnit>(test::toAccessUnits(
            test::encodeTestPattern({.width = 320, .height = 240, .frames = 6, .gop = 6})));
    }
    static void TearDownTestSuite() {
        delete stream16x9;
        delete stream4x3;
    }

    // A small capacity lets a test fill the renderer: with 2, a third unit finds it full until
    // settle() has run.
    void makeSink(std::size_t capacity = 64) {
        DecodingVideoRenderer::Configuration configuration;
        configuration.queueCapacity = capacity;
        // Without the worker, accepted units stay queued until processQueued() is called.
        // Otherwise the tests that count on a full or still undecoded queue would race with
        // decoding.
        configuration.startWorker = false;
        renderer = DecodingVideoRenderer::create(FrameTarget::create(), configuration);
        sink = DisplaySink::create({renderer}, queue, [this](double ratio) { reports.push_back(ratio); });
    }
    const std::vector<AccessUnit>& units() const { return *stream16x9; }
    // Runs fn as a job of the sink's queue, where every sink member is called.
    template <class F>
    bool onQueue(F fn) {
        // Empty means the job has not run yet, which a plain bool could not tell apart from fn
        // returning false.
        std::optional<bool> result;
        asio::post(queue.executor(), [&] { result = fn(); });
        // An io_context that ran out of work stays stopped, and run_one() would return 0 at once
        // without this restart.
        context.restart();
        // Handlers run one at a time and the loop ends as soon as fn has run. Work posted earlier,
        // such as a decode failure notice, can run before it; work posted later stays for the next
        // poll.
        while (!result && context.run_one() > 0) {
        }
        context.restart();
        return *result;
    }
    // Runs the decode worker and the sink's queued jobs.
    void settle() {
        // Decoding comes first because it may post notices to the sink's queue, which the poll
        // then delivers. The other way round they would still be pending when the test checks its
        // statistics.
        renderer->processQueued();
        context.poll();
        context.restart();
    }
    // Looks for a substring in the log's recent entries. The log is not tied to one fixture, so
    // tests that use this clear it first, or an entry from an earlier test could match.
    static bool logged(std::string_view text) {
        const auto entries = ZTLog::recentEntries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.message.find(text) != std::string::npos; });
    }

    static inline std::vector<AccessUnit>* stream16x9 = nullptr;
    static inline std::vector<AccessUnit>* stream4x3 = nullptr;
    // Declared before the queue, which takes its executor, and therefore destroyed after the
    // queue, renderer and sink.
    asio::io_context context;
    SerialQueue queue{context.get_executor(), "app.zentaro.display"};
    std::shared_ptr<DecodingVideoRenderer> renderer;
    std::shared_ptr<DisplaySink> sink;
    std::vector<double> reports;
};

TEST_F(DisplaySinkTest, showsPicturesFromTheFirstKeyframeOn) {
    makeSink();
    // Unit 1 is no keyframe, so with nothing before it the sink refuses it and counts it as
    // skipped.
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[1], false, false); }));
    EXPECT_EQ(sink->statistics().framesSkipped, 1);
    settle();
    EXPECT_EQ(renderer->framesDecoded(), 0u) << "nothing reached the renderer";

    // Starts at the second keyframe, not at unit 0, to show that any keyframe opens the gate.
    for (std::size_t i = 6; i < 12; ++i)
        EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[i], false, false); })) << i;
    settle();
    const auto& s = sink->statistics();
    EXPECT_EQ(s.framesEnqueued, 6);
    EXPECT_EQ(s.dimensions, (Dimensions{320, 180}));
    EXPECT_TRUE(s.lastFrameAt);
    EXPECT_EQ(renderer->target()->statistics(), (FrameTarget::Statistics{6, 0}));
    // An independent decoder fed the same six units gives the reference picture. Equal bytes prove
    // that the last unit is on screen and that none before it was lost.
    FrameDecoder decoder;
    std::optional<Picture> expected;
    for (std::size_t i = 6; i < 12; ++i) expected = decoder.decode(units()[i]);
    EXPECT_EQ(sink->withDisplayedPixelBuffer([](const Picture& p) { return p.packed(); }),
              expected->packed());
}

// Skipping a single frame would leave the later ones of its group without their reference, so the
// sink drops up to the next keyframe. Here units 2, 3 and 4 are skipped and 0, 1, 6 and 7
// enqueued.
TEST_F(DisplaySinkTest, aFrameTheRendererCannotTakeCostsTheRestOfItsGroup) {
    makeSink(2);
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[0], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[1], false, false); }));
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[2], false, false); })) << "renderer full";
    // Empties the queue, so the refusals that follow can no longer come from a lack of room.
    settle();
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[3], false, false); }))
        << "ready again, but waiting for a keyframe";
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[4], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[6], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[7], false, false); }));
    settle();
    EXPECT_EQ(sink->statistics().framesSkipped, 3);
    EXPECT_EQ(sink->statistics().framesEnqueued, 4);
    EXPECT_EQ(renderer->target()->statistics().framesShown, 4u);
}

TEST_F(DisplaySinkTest, catchUpFramesAreDecodedButNotShownAndNeverReported) {
    makeSink();
    // A joining view gets the cached group replayed: all but the last are catch-up frames.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[i], false, true); }));
    settle();
    EXPECT_TRUE(reports.empty());
    // Nothing has been shown yet, so the result is empty although five pictures were decoded.
    EXPECT_FALSE(sink->withDisplayedPixelBuffer([](const Picture&) { return 1; }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[5], false, false); }));
    settle();
    // One picture shown and five decoded without being shown.
    EXPECT_EQ(renderer->target()->statistics(), (FrameTarget::Statistics{1, 5}));
    EXPECT_EQ(sink->statistics().framesEnqueued, 6);
    ASSERT_EQ(reports.size(), 1u);
    FrameDecoder decoder;
    std::optional<Picture> expected;
    // Unit 5 builds on the units before it. The picture matches only if the hidden frames really
    // went through the decoder.
    for (std::size_t i = 0; i < 6; ++i) expected = decoder.decode(units()[i]);
    EXPECT_EQ(renderer->copyDisplayedPixelBuffer()->packed(), expected->packed());
}

TEST_F(DisplaySinkTest, aDiscontinuityFlushesAtAKeyframeAndDropsAnythingElse) {
    makeSink();
    for (std::size_t i = 0; i < 3; ++i) onQueue([&] { return sink->enqueue(units()[i], false, false); });
    settle();
    // The gap falls on a unit that is no keyframe: it is dropped and the gate closes, so 4 and 5
    // are dropped too, although they carry no discontinuity themselves.
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[3], true, false); }));
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[4], false, false); }));
    onQueue([&] { return sink->enqueue(units()[5], false, false); });
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[6], true, false); }));
    // Checked before settle(): unit 6 is still undecoded, so the picture seen here is the one from
    // before the gap.
    EXPECT_TRUE(renderer->copyDisplayedPixelBuffer()) << "the flush keeps the picture on screen";
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[7], false, false); }));
    settle();
    EXPECT_EQ(sink->statistics().framesSkipped, 3);
    // Units 0, 1, 2, 6 and 7. The first three were decoded before the flush and so were not lost
    // to it.
    EXPECT_EQ(renderer->target()->statistics().framesShown, 5u);
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::rendering);
}

// The keyframe has to prove usable before the sink flushes or closes its gate. If the flush came
// first, queued units 0 to 2 would be lost; if the gate closed, units 3 to 5 would be refused.
TEST_F(DisplaySinkTest, anUnusableKeyframeAfterAGapDisturbsNothing) {
    makeSink();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[i], false, false); }));
    // Queued, not yet decoded, when a keyframe without parameter sets follows a gap.
    AccessUnit bare = units()[6];
    bare.parameterSets = {};
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(bare, true, false); }));
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[i], false, false); })) << i;
    settle();
    EXPECT_EQ(sink->statistics().framesSkipped, 1);
    EXPECT_EQ(renderer->target()->statistics().framesShown, 6u);
    FrameDecoder decoder;
    std::optional<Picture> expected;
    for (std::size_t i = 0; i < 6; ++i) expected = decoder.decode(units()[i]);
    const auto shown = renderer->copyDisplayedPixelBuffer();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->packed(), expected->packed());
}

// For a keyframe after a gap the flush must come before the check for room. Units 0 and 1 fill the
// queue of two and are discarded undecoded, which leaves 6 and 7 as the two pictures shown.
TEST_F(DisplaySinkTest, aKeyframeAfterAGapIsTakenEvenWhenTheRendererIsFull) {
    makeSink(2);
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[0], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[1], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[6], true, false); })) << "the flush makes room";
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[7], false, false); }));
    settle();
    EXPECT_EQ(sink->statistics().framesSkipped, 0);
    EXPECT_EQ(renderer->target()->statistics().framesShown, 2u) << "only the new group";
}

TEST_F(DisplaySinkTest, recoversAFailedRendererAtTheNextKeyframe) {
    makeSink();
    onQueue([&] { return sink->enqueue(units()[0], false, false); });
    AccessUnit damaged = units()[1];
    // The bytes are copied before one is changed, since the suite's stream shares them with the
    // other tests.
    Bytes data = *damaged.data;
    data[0] = 0x7F;
    damaged.data = makeShared(std::move(data));
    // Accepted, because the sink does not decode: the damage only shows when settle() runs the
    // renderer.
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(damaged, false, false); }));
    settle();
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::failed);
    EXPECT_EQ(sink->statistics().decodeFailures, 1);

    ZTLog::clearRecentEntries();
    // Recovery happens inside this call. The renderer is usable again right after it, yet unit 2
    // is still refused because its references are gone.
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[2], false, false); }));
    EXPECT_EQ(sink->statistics().recoveries, 1);
    EXPECT_TRUE(logged("display renderer failed (decode("));
    EXPECT_NE(renderer->status(), VideoRenderer::Status::failed);
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[3], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[6], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[7], false, false); }));
    settle();
    EXPECT_EQ(sink->statistics().recoveries, 1);
    // Units 0, 6 and 7; the damaged one gave no picture.
    EXPECT_EQ(renderer->target()->statistics().framesShown, 3u);
    EXPECT_EQ(renderer->status(), VideoRenderer::Status::rendering);
}

TEST_F(DisplaySinkTest, aDecodeFailureNoticeMakesTheSinkWaitForAKeyframe) {
    makeSink();
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[0], false, false); }));
    settle();
    AccessUnit truncated = units()[1];
    truncated.data = makeShared(Bytes(truncated.data->begin(), truncated.data->begin() + 2));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(truncated, false, false); }));
    // Called alone, not through settle(), to stop between the decode failure and its delivery. The
    // notice is posted to the context and the sink's count changes only once poll() runs it.
    renderer->processQueued();
    EXPECT_EQ(sink->statistics().decodeFailures, 0) << "counted on the sink's queue";
    context.poll();
    EXPECT_EQ(sink->statistics().decodeFailures, 1);
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[2], false, false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[6], false, false); }));
}

TEST_F(DisplaySinkTest, aKeyframeWithoutParameterSetsIsLoggedAndDropped) {
    makeSink();
    ZTLog::clearRecentEntries();
    AccessUnit bare = units()[0];
    bare.parameterSets = {};
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(bare, false, false); }));
    EXPECT_TRUE(logged("cannot wrap frame for display: missingParameterSets"));
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[1], false, false); }))
        << "waits for the next keyframe";
    // The bare keyframe and unit 1. A keyframe that cannot be wrapped does not open the gate.
    EXPECT_EQ(sink->statistics().framesSkipped, 2);
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(units()[6], false, false); }));
}

TEST_F(DisplaySinkTest, reportsTheAspectRatioOnceForEachChange) {
    makeSink();
    for (std::size_t i = 0; i < 4; ++i) onQueue([&] { return sink->enqueue(units()[i], false, false); });
    // Four frames of one size give one report, and it comes at enqueue time: nothing has been
    // decoded yet.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0], 320.0 / 180.0);
    const auto& other = *stream4x3;
    // The new size arrives with a hidden frame, so its report is held back until the first visible
    // frame, other[1], which is not a keyframe itself.
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(other[0], false, true); }));
    EXPECT_EQ(reports.size(), 1u) << "catch-up frames never report";
    EXPECT_TRUE(onQueue([&] { return sink->enqueue(other[1], false, false); }));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports[1], 320.0 / 240.0);
    settle();
    EXPECT_EQ(renderer->target()->size(), (Dimensions{320, 240}));
    EXPECT_EQ(sink->statistics().dimensions, (Dimensions{320, 240}));
}

TEST_F(DisplaySinkTest, relayFramesGoThroughTheSameGate) {
    makeSink();
    auto relay = [](const AccessUnit& u) {
        return RelayFrame{u.codec, u.data,       u.ptsTicks,     u.clockRate, u.formatGeneration,
                          7,       u.isKeyframe, u.parameterSets};
    };
    EXPECT_FALSE(onQueue([&] { return sink->enqueueRelay(relay(units()[1]), false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueueRelay(relay(units()[0]), false); }));
    EXPECT_TRUE(onQueue([&] { return sink->enqueueRelay(relay(units()[1]), false); }));
    // The flag marks a gap, and unit 2 is no keyframe, so it is dropped as enqueue() would drop
    // it. Units 0 and 1 remain as the two pictures shown.
    EXPECT_FALSE(onQueue([&] { return sink->enqueueRelay(relay(units()[2]), true); }));
    settle();
    EXPECT_EQ(renderer->target()->statistics().framesShown, 2u);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(DisplaySinkTest, flushRemovesThePictureAndWaitsForAKeyframe) {
    makeSink();
    onQueue([&] { return sink->enqueue(units()[0], false, false); });
    settle();
    EXPECT_EQ(sink->withDisplayedPixelBuffer([](const Picture& p) { return p.size; }),
              (Dimensions{320, 180}));
    // flush() runs on the sink's queue like the other calls; the lambda returns true only because
    // onQueue() needs a value to know the job is done.
    onQueue([&] {
        sink->flush();
        return true;
    });
    int calls = 0;
    // With no picture the callable must not run at all; the counter tells that apart from a call
    // whose result is thrown away.
    EXPECT_FALSE(sink->withDisplayedPixelBuffer([&](const Picture&) { return ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(onQueue([&] { return sink->enqueue(units()[1], false, false); }));
}

TEST_F(DisplaySinkTest, endToEndWithTheRenderersOwnWorker) {
    auto threaded = DecodingVideoRenderer::create(FrameTarget::create());
    auto live = DisplaySink::create({threaded}, queue);
    int enqueued = 0;
    for (const auto& unit : units()) {
        enqueued += onQueue([&] { return live->enqueue(unit, false, false); }) ? 1 : 0;
        // Waiting after each unit keeps the queue from filling up, so all twelve must be accepted
        // whatever the speed of the worker.
        threaded->waitUntilIdle();
    }
    EXPECT_EQ(enqueued, 12);
    EXPECT_EQ(threaded->target()->statistics().framesShown, 12u);
    // The sink goes before the renderer it uses, and the final poll runs whatever the two still
    // had posted to the context.
    live.reset();
    threaded.reset();
    context.poll();
}

}  // namespace
}  // namespace zt
