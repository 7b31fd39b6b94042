/*
 * Drives a display router by hand to check which packet bus a display plays and when it changes
 * over. Numbered test pictures are published into a main and a substream bus, route() binds the
 * display to one of them, and the test then runs the display's queue and the decoder itself before
 * it reads bindings and counters. Because nothing moves between those steps, shown, hidden and
 * enqueued counts are exact and can be traced from the published index ranges. Picture size tells
 * which stream reached the screen.
 */
#include "ZTEngine/live/DisplayRouter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ZTEngine/live/PacketBus.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "support/media/TestStreams.hpp"

namespace zt {
namespace {

// Main and substream told apart on screen by their sizes; a keyframe every 10 pictures.
const std::vector<AccessUnit>& mainUnits() {
    // Encoded on the first call and then shared by the tests, so a test that alters a unit has to
    // work on a copy. With a group of 10, the keyframes sit at indices 0, 10, 20 and 30.
    static const auto units = test::toAccessUnits(test::encodeTestPattern(
        {.codec = VideoCodec::h264, .width = 640, .height = 360, .frames = 40, .fps = 25, .gop = 10}));
    return units;
}
const std::vector<AccessUnit>& subUnits() {
    static const auto units = test::toAccessUnits(test::encodeTestPattern(
        {.codec = VideoCodec::h264, .width = 320, .height = 180, .frames = 40, .fps = 25, .gop = 10}));
    return units;
}
const Dimensions mainSize{640, 360};
const Dimensions subSize{320, 180};

// One display on a queue the test runs by hand, with a renderer that decodes only when
// told (so its input queue can be made to refuse more).
struct Display {
    // Declared first and so destroyed last: the handle's queue runs on this context's executor.
    asio::io_context context;
    std::shared_ptr<FrameTarget> target = FrameTarget::create();
    std::shared_ptr<DecodingVideoRenderer> renderer;
    DisplaySinkHandle handle;

    explicit Display(std::size_t rendererCapacity = 64) {
        DecodingVideoRenderer::Configuration configuration;
        // Without a worker, decoding happens inside processQueued() alone, which makes the frame
        // counters repeatable.
        configuration.startWorker = false;
        configuration.decoderThreads = 1;
        configuration.queueCapacity = rendererCapacity;
        renderer = DecodingVideoRenderer::create(target, configuration);
        handle = DisplaySinkHandle::make(DisplayTarget{renderer}, context.get_executor());
    }
    DisplayRouter& router() { return *handle.router; }
    // Runs the display queue dry, then decodes what reached the renderer.
    void settle(bool decode = true) {
        // poll() leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing more. Without restart(), the second settle() of a test would do nothing.
        context.restart();
        context.poll();
        if (decode) renderer->processQueued();
    }
    DisplayRouter::Bindings bindings() {
        // Routing work may still be queued, so it is run before the bindings are read. Decoding is
        // left out so that looking at the bindings doesn't change the shown and hidden counts.
        settle(false);
        return router().bindings();
    }
    // Counts what the sink passed on to the renderer, whether the picture was later shown or
    // hidden.
    std::int64_t enqueued() const { return handle.router->sink()->statistics().framesEnqueued; }
};

void publish(PacketBus& bus, const std::vector<AccessUnit>& units, std::size_t from, std::size_t to) {
    // The range is half open: 0, 5 publishes indices 0 to 4. Indices are positions in the encoded
    // pattern, so a range that doesn't begin at a multiple of 10 starts in the middle of a group.
    for (auto i = from; i < to; ++i) bus.publish(units.at(i), std::chrono::system_clock::now());
}

TEST(DisplayRouterTest, FirstRouteGoesStraightToATargetThatHoldsPictures) {
    auto mainBus = PacketBus::create();
    auto subBus = PacketBus::create();
    publish(*mainBus, mainUnits(), 0, 5);
    publish(*subBus, subUnits(), 0, 4);  // keyframe and three more cached

    Display display;
    display.router().route(mainBus, subBus);
    display.settle();

    const auto b = display.bindings();
    EXPECT_EQ(b.current, subBus);
    EXPECT_EQ(b.pending, nullptr);
    EXPECT_FALSE(b.resetCurrent);
    EXPECT_EQ(b.generation, 1u);
    EXPECT_EQ(mainBus->subscriberCount(), 0u);
    // The cached group decodes; only its newest picture is shown.
    EXPECT_EQ(display.target->statistics().framesShown, 1u);
    // Four cached pictures were decoded: three had to be decoded for the newest one but are
    // hidden, giving 1 shown and 3 hidden.
    EXPECT_EQ(display.target->statistics().framesHidden, 3u);
    EXPECT_EQ(display.target->size(), subSize);
}

TEST(DisplayRouterTest, EmptyTargetPlaysTheFallbackUntilTheTargetsFirstKeyframe) {
    auto mainBus = PacketBus::create();
    auto subBus = PacketBus::create();
    publish(*mainBus, mainUnits(), 0, 3);

    Display display;
    display.router().route(mainBus, subBus);
    display.settle();
    auto b = display.bindings();
    EXPECT_EQ(b.current, mainBus);
    // The target stays pending beside the playing fallback, so the display has something to show
    // while it waits.
    EXPECT_EQ(b.pending, subBus);
    // The failed direct try used an id too: ids are never reused.
    EXPECT_EQ(b.generation, 3u);
    EXPECT_EQ(display.target->size(), mainSize);

    // The substream joins mid-group: nothing until its keyframe; the main stream plays on.
    publish(*subBus, subUnits(), 5, 8);
    publish(*mainBus, mainUnits(), 3, 6);
    display.settle();
    EXPECT_EQ(display.bindings().current, mainBus);
    // One picture from the cached group of three, then the live main pictures 3, 4 and 5: 1 + 3 =
    // 4. Substream pictures 5 to 7 add nothing.
    EXPECT_EQ(display.target->statistics().framesShown, 4u);

    // Index 10 is a keyframe, so the switch happens there and 10, 11 and 12 are all shown: 4 + 3 =
    // 7.
    publish(*subBus, subUnits(), 10, 13);
    display.settle();
    b = display.bindings();
    EXPECT_EQ(b.current, subBus);
    EXPECT_EQ(b.pending, nullptr);
    EXPECT_EQ(mainBus->subscriberCount(), 0u) << "the old binding is released at the switch";
    EXPECT_EQ(display.target->size(), subSize);
    EXPECT_EQ(display.target->statistics().framesShown, 7u);

    // The main bus has lost its subscriber, so its further pictures must leave the count at 7.
    publish(*mainBus, mainUnits(), 6, 9);
    display.settle();
    EXPECT_EQ(display.target->statistics().framesShown, 7u);
}

TEST(DisplayRouterTest, RefusedKeyframePostponesTheSwitch) {
    auto mainBus = PacketBus::create();
    auto subBus = PacketBus::create();
    Display display;
    // Both buses are still empty, so main becomes current and the pictures published later arrive
    // live, not as a cached group.
    display.router().route(mainBus, subBus);
    display.settle();
    publish(*mainBus, mainUnits(), 0, 2);
    display.settle();
    ASSERT_EQ(display.target->statistics().framesShown, 2u);

    // A keyframe the sink cannot wrap (its parameter sets are missing) is refused.
    auto unusable = subUnits().at(0);
    // The unit is a copy, so the shared encoded pattern keeps its parameter sets for the other
    // tests.
    unusable.parameterSets = {};
    subBus->publish(unusable, std::chrono::system_clock::now());
    publish(*subBus, subUnits(), 1, 3);
    display.settle();
    auto b = display.bindings();
    EXPECT_EQ(b.current, mainBus);
    EXPECT_EQ(b.pending, subBus);
    EXPECT_EQ(display.target->size(), mainSize);
    // The current binding plays on without losing a picture.
    publish(*mainBus, mainUnits(), 2, 12);
    display.settle();
    // Main pictures 0 and 1 came before the refusal and 2 to 11 after it: 2 + 10 = 12. A refused
    // switch must not cost the current stream a picture.
    EXPECT_EQ(display.target->statistics().framesShown, 12u);
    EXPECT_EQ(display.target->size(), mainSize);

    // The next keyframe of the pending bus tries again.
    publish(*subBus, subUnits(), 3, 11);
    display.settle();
    EXPECT_EQ(display.bindings().current, subBus);
    EXPECT_EQ(display.target->size(), subSize);
}

TEST(DisplayRouterTest, RoutesAgainstTheCurrentAndPendingBindings) {
    auto mainBus = PacketBus::create();
    auto subBus = PacketBus::create();
    // Main has a cached keyframe while the substream bus stays empty until the last block. The
    // blocks in between rely on that, as it keeps their switch pending.
    publish(*mainBus, mainUnits(), 0, 2);

    {
        SCOPED_TRACE("main only: no pending binding");
        Display display;
        display.router().route(mainBus, mainBus);
        const auto b = display.bindings();
        EXPECT_EQ(b.current, mainBus);
        EXPECT_EQ(b.pending, nullptr);
        EXPECT_EQ(b.generation, 1u);
    }
    {
        SCOPED_TRACE("the same switch twice keeps one pending binding");
        Display display;
        display.router().route(mainBus, subBus);
        display.router().route(mainBus, subBus);
        const auto b = display.bindings();
        EXPECT_EQ(b.pending, subBus);
        // The direct try, the fallback and the pending binding took ids 1 to 3. The repeated route
        // takes no further id.
        EXPECT_EQ(b.generation, 3u);
        EXPECT_EQ(subBus->subscriberCount(), 1u);
    }
    EXPECT_EQ(subBus->subscriberCount(), 0u) << "a dropped router releases its bindings";
    {
        SCOPED_TRACE("back to main cancels a pending switch");
        Display display;
        display.router().route(mainBus, subBus);
        display.router().route(mainBus, mainBus);
        const auto b = display.bindings();
        EXPECT_EQ(b.current, mainBus);
        EXPECT_EQ(b.pending, nullptr);
        EXPECT_EQ(subBus->subscriberCount(), 0u);
    }
    {
        SCOPED_TRACE("main only while on the substream: switched at once from main's cache");
        // From here the substream bus has a keyframe too, so the first route goes straight to it
        // and the second has to come back.
        publish(*subBus, subUnits(), 0, 2);
        Display display;
        display.router().route(mainBus, subBus);
        display.settle();
        ASSERT_EQ(display.bindings().current, subBus);
        display.router().route(mainBus, mainBus);
        display.settle();
        const auto b = display.bindings();
        EXPECT_EQ(b.current, mainBus);
        EXPECT_EQ(b.pending, nullptr);
        EXPECT_EQ(display.target->size(), mainSize);
        EXPECT_EQ(subBus->subscriberCount(), 0u);
    }
}

TEST(DisplayRouterTest, DetachKeepsThePictureAndTheNextRouteStartsAtAKeyframe) {
    auto mainBus = PacketBus::create();
    publish(*mainBus, mainUnits(), 0, 4);
    Display display;
    display.router().route(mainBus, mainBus);
    display.settle();
    ASSERT_EQ(display.target->statistics().framesShown, 1u);

    display.router().detach();
    display.settle();
    auto b = display.bindings();
    EXPECT_EQ(b.current, nullptr);
    // The flag records that the next binding must begin afresh; the following route clears it.
    EXPECT_TRUE(b.resetCurrent);
    EXPECT_EQ(mainBus->subscriberCount(), 0u);
    EXPECT_TRUE(display.target->current()) << "the last picture stays on screen";

    publish(*mainBus, mainUnits(), 4, 6);
    display.settle();
    EXPECT_EQ(display.enqueued(), 4) << "nothing reaches a detached display";

    display.router().route(mainBus, mainBus);
    display.settle();
    b = display.bindings();
    EXPECT_EQ(b.current, mainBus);
    EXPECT_FALSE(b.resetCurrent);
    // The cached group again, from its keyframe, as a fresh start.
    EXPECT_EQ(display.enqueued(), 10);
    EXPECT_EQ(display.target->statistics().framesShown, 2u);
    EXPECT_EQ(display.target->statistics().framesHidden, 8u);
}

// A display on a bus that restarts picks up at the first keyframe of the new run it can
// use; the pictures before it depend on what the display never had.
struct RestartCase {
    const char* name;
    std::size_t from, to;                // pictures published after the restart
    std::optional<std::size_t> refused;  // a keyframe among them sent without parameter sets
    std::int64_t enqueued;
    std::uint64_t shown;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayRouterRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(DisplayRouterRestartTest, ResumesTheDisplayAtTheNextUsableKeyframe) {
    const RestartCase& c = GetParam();
    auto mainBus = PacketBus::create();
    Display display;
    display.router().route(mainBus, mainBus);
    display.settle();
    publish(*mainBus, mainUnits(), 0, 4);
    display.settle();
    // The display isn't routed again: its existing binding has to survive the restart of the bus.
    mainBus->restart();
    for (auto i = c.from; i < c.to; ++i) {
        auto unit = mainUnits().at(i);
        // An empty optional compares unequal to every index, so a case without a refused keyframe
        // sends its units unchanged.
        if (i == c.refused) unit.parameterSets = {};
        mainBus->publish(unit, std::chrono::system_clock::now());
    }
    display.settle();
    EXPECT_EQ(display.enqueued(), c.enqueued);
    EXPECT_EQ(display.target->statistics().framesShown, c.shown);
    // Pictures whose keyframe the display lacks must be held back ahead of the decoder; had they
    // been passed on, they could show up here as failures.
    EXPECT_EQ(display.handle.router->sink()->statistics().decodeFailures, 0);
    EXPECT_EQ(display.renderer->status(), VideoRenderer::Status::rendering);
}

INSTANTIATE_TEST_SUITE_P(Restarts, DisplayRouterRestartTest,
                         ::testing::Values(
                             // Pictures 4-9 wait for the keyframe at 10.
                             RestartCase{"MidGroup", 4, 12, std::nullopt, 6, 6},
                             // Pictures 11-19 depend on the refused keyframe; 20 starts a usable group.
                             RestartCase{"UnusableKeyframe", 10, 25, 10, 4 + 5, 9}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // no spaces or punctuation.
                             return std::string(info.param.name);
                         });

TEST(DisplayRouterTest, HandleGivesEveryDisplayItsOwnIdAndQueue) {
    // Both handles share one executor, so distinct queues must come from make() itself.
    asio::io_context context;
    auto a = DisplaySinkHandle::make(DisplayTarget{DecodingVideoRenderer::create(FrameTarget::create())},
                                     context.get_executor());
    auto b = DisplaySinkHandle::make(DisplayTarget{DecodingVideoRenderer::create(FrameTarget::create())},
                                     context.get_executor());
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.router->queue() == b.router->queue());
    EXPECT_EQ(a.router->queue().label(), "app.zentaro.display");
    // Router and sink work on the same queue, so their steps for one display are serialised with
    // each other.
    EXPECT_TRUE(a.router->queue() == a.router->sink()->queue());
}

}  // namespace
}  // namespace zt
