// The spotlight's hold rule on a manual clock, and the overlay value that clears a drawing.
#include <gtest/gtest.h>

#include "ZTEngine/live/ActivityFocus.hpp"
#include "ZTEngine/live/CameraDetectionOverlay.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// The clock moves only when a test advances it, so the waits below are exact and nothing sleeps.
// Each test starts from a default-built focus: no camera shown, none waiting.
class ActivityFocusTest : public ::testing::Test {
  protected:
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    ActivityFocus focus;
    const UUID a = UUID::random();
    const UUID b = UUID::random();
    const UUID c = UUID::random();
};

TEST_F(ActivityFocusTest, FirstActivityTakesTheEmptySpotlightAtOnce) {
    const auto t = clock->now();
    focus.noteActivity(a, t);
    EXPECT_EQ(focus.camera, a);
    EXPECT_EQ(focus.selectedAt, t);
    EXPECT_FALSE(focus.pending);
    // An empty delay means that no camera waits, which is different from a delay of zero, where
    // one could be committed now.
    EXPECT_FALSE(focus.pendingDelay(*clock));
}

TEST_F(ActivityFocusTest, AnotherCameraWaitsForTheHoldThenTakesItsOwnHold) {
    const auto t0 = clock->now();
    focus.noteActivity(a, t0);
    clock->advance(3s);
    focus.noteActivity(b, clock->now());
    EXPECT_EQ(focus.camera, a);
    EXPECT_EQ(focus.pending, b);
    // The hold lasts 8 s from a's selection; 3 s have passed, so 5 s remain.
    EXPECT_EQ(focus.pendingDelay(*clock), ActivityFocus::Duration(5s));

    // Committing early changes nothing.
    clock->advance(4s);
    // Now at 3 + 4 = 7 s, one second short of the hold, so b has to stay pending.
    focus.commitPending(clock->now());
    EXPECT_EQ(focus.camera, a);
    EXPECT_EQ(focus.pendingDelay(*clock), ActivityFocus::Duration(1s));

    clock->advance(1s);
    focus.commitPending(clock->now());
    EXPECT_EQ(focus.camera, b);
    // The new hold counts from the commit at 3 + 4 + 1 = 8 s, not from b's activity at 3 s.
    EXPECT_EQ(focus.selectedAt, t0 + 8s);
    EXPECT_FALSE(focus.pending);

    // B's own hold runs from its selection: C waits the full 8 s.
    focus.noteActivity(c, clock->now());
    EXPECT_EQ(focus.camera, b);
    EXPECT_EQ(focus.pendingDelay(*clock), ActivityFocus::Duration(8s));
}

TEST_F(ActivityFocusTest, WaitingCameraIsReplacedByANewerOneAndDroppedByTheShownOne) {
    focus.noteActivity(a, clock->now());
    clock->advance(1s);
    focus.noteActivity(b, clock->now());
    // There is one waiting place, so c overwrites b instead of queueing behind it.
    focus.noteActivity(c, clock->now());
    EXPECT_EQ(focus.pending, c);
    focus.noteActivity(a, clock->now());
    EXPECT_EQ(focus.camera, a);
    EXPECT_FALSE(focus.pending);
    EXPECT_FALSE(focus.pendingDelay(*clock));
}

TEST_F(ActivityFocusTest, ActivityAfterTheHoldSwitchesAtOnce) {
    focus.noteActivity(a, clock->now());
    clock->advance(10s);
    // A pending camera past the hold has no wait left.
    focus.pending = b;
    // 10 s exceed the 8 s hold; the result stops at zero and does not become -2 s.
    EXPECT_EQ(focus.remainingHold(clock->now()), ActivityFocus::Duration::zero());
    focus.commitPending(clock->now());
    EXPECT_EQ(focus.camera, b);
    EXPECT_EQ(focus.selectedAt, clock->now());

    // Exactly 8 s after b's selection: the end of the hold already counts as over, so c never
    // becomes pending.
    clock->advance(8s);
    focus.noteActivity(c, clock->now());
    EXPECT_EQ(focus.camera, c);
    EXPECT_FALSE(focus.pending);
}

TEST_F(ActivityFocusTest, SelectingNoneClearsEverythingAndTheNextActivityShowsAtOnce) {
    focus.select(a, clock->now());
    clock->advance(1s);
    focus.noteActivity(b, clock->now());
    ASSERT_EQ(focus.pending, b);
    focus.select(std::nullopt, clock->now());
    EXPECT_EQ(focus, ActivityFocus{});
    // Without a camera shown there is no hold to wait for.
    focus.pending = c;
    // No value, as opposed to zero, and commitPending has to accept it as ready to switch.
    EXPECT_FALSE(focus.remainingHold(clock->now()));
    focus.commitPending(clock->now());
    EXPECT_EQ(focus.camera, c);

    focus.select(std::nullopt, clock->now());
    focus.noteActivity(b, clock->now());
    EXPECT_EQ(focus.camera, b);
    EXPECT_EQ(focus.selectedAt, clock->now());

    // Selecting a camera by hand starts its hold and drops a waiting one.
    focus.noteActivity(a, clock->now());
    ASSERT_EQ(focus.pending, a);
    clock->advance(2s);
    // b is only 2 s into its hold here, so a manual selection does not wait for it.
    focus.select(c, clock->now());
    EXPECT_EQ(focus.camera, c);
    EXPECT_EQ(focus.selectedAt, clock->now());
    EXPECT_FALSE(focus.pending);
}

TEST(CameraDetectionOverlayTest, AnOverlayWithoutBoxesIsTheClearingValue) {
    const CameraDetectionOverlay cleared;
    EXPECT_TRUE(cleared.boxes.empty());
    EXPECT_EQ(cleared.aspectRatio, 1.0);
    CameraDetectionOverlay seen{{{SceneKind::vehicle, {0.1, 0.2, 0.3, 0.4}}}, 16.0 / 9.0};
    EXPECT_NE(seen, cleared);
    seen.boxes.clear();
    // Emptying the boxes leaves the ratio at 16/9, so it goes back to the default 1 before the two
    // are compared.
    seen.aspectRatio = 1;
    EXPECT_EQ(seen, cleared);
}

}  // namespace
}  // namespace zt
