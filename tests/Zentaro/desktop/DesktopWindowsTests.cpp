/*
 * Checks the window model's rules with recording doubles, so no window is shown and time moves
 * only when a test says so. Most tests build a DesktopRig, edit its fake screens or platform, call
 * the model, then compare what the doubles recorded with what the model reports. Wall mode ties
 * the parts together: opening deals the cameras, saves the presentation options and makes the
 * application regular, while a screen change or a closing deals again or puts things back. Later
 * tests also take parts alone: a wall's countdown and keys, its controls, and the picture panel's
 * geometry.
 */
#include "Zentaro/desktop/DesktopWindows.hpp"

#include <set>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "Zentaro/desktop/DesktopTestDoubles.hpp"
#include "Zentaro/desktop/PictureInPictureGeometry.hpp"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// ---- dealing the cameras over the walls

struct DealCase {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* label;
    int screens;
    int cameras;
    std::vector<Names> shares;  // per opened wall, in opening order
};

class DealingTest : public ::testing::TestWithParam<DealCase> {};

// Camera i goes to wall i modulo the number of walls, so with five cameras on two walls the first
// gets 0, 2, 4 and the second 1, 3.
TEST_P(DealingTest, RoundRobinOverTheWallsInOpeningOrder) {
    const auto& c = GetParam();
    std::vector<ScreenInfo> list;
    for (int i = 0; i < c.screens; ++i) list.push_back(screenAt("S" + std::to_string(i), i * 1920));
    DesktopRig rig(list);
    rig.model->setCameras(cameraList(c.cameras));
    rig.model->openWall(nullptr, rig.model->screens());
    ASSERT_EQ(rig.model->wallOrder().size(), c.shares.size());
    for (std::size_t i = 0; i < c.shares.size(); ++i) {
        auto* wall = rig.model->wall(rig.model->wallOrder()[i]);
        ASSERT_NE(wall, nullptr);
        EXPECT_EQ(names(wall->controls().cameras()), c.shares[i]) << "wall " << i;
    }
}

// Two cameras on three screens open two walls: a wall that would get no camera is not opened.
INSTANTIATE_TEST_SUITE_P(
    Shares, DealingTest,
    ::testing::Values(DealCase{"two_walls_five_cameras", 2, 5, {{"c0", "c2", "c4"}, {"c1", "c3"}}},
                      DealCase{"three_screens_two_cameras", 3, 2, {{"c0"}, {"c1"}}},
                      DealCase{"one_wall_all", 1, 3, {{"c0", "c1", "c2"}}},
                      DealCase{"equal_counts", 3, 3, {{"c0"}, {"c1"}, {"c2"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DesktopWindowsDealingTest, EveryChangeOfTheListDealsAgain) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(4));
    rig.model->openWall(nullptr, rig.model->screens());
    // These pointers are used across the changes below: dealing again refills the open walls and
    // does not replace them.
    auto* a = rig.model->wall("LEFT");
    auto* b = rig.model->wall("RIGHT");
    ASSERT_TRUE(a && b);

    rig.model->appendCamera({UUID::random(), "c4"});
    EXPECT_EQ(names(a->controls().cameras()), (Names{"c0", "c2", "c4"}));
    EXPECT_EQ(names(b->controls().cameras()), (Names{"c1", "c3"}));

    rig.model->removeCamera(rig.model->cameras()[1].id);  // c1 goes; c2 moves to position 1
    EXPECT_EQ(names(a->controls().cameras()), (Names{"c0", "c3"}));
    EXPECT_EQ(names(b->controls().cameras()), (Names{"c2", "c4"}));

    // An equal list tells no observer but is still dealt.
    QSignalSpy changed(rig.model.get(), &DesktopWindows::camerasChanged);
    // Empties LEFT's share behind the model's back, so only a fresh deal can bring c0 and c3 back.
    a->controls().setCameras({});
    rig.model->setCameras(rig.model->cameras());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(names(a->controls().cameras()), (Names{"c0", "c3"}));
}

TEST(DesktopWindowsDealingTest, NoCameraIsDealtTwice) {
    DesktopRig rig({screenAt("A", 0), screenAt("B", 1920), screenAt("C", 3840)});
    auto cameras = cameraList(4);
    cameras.push_back(cameras[0]);                     // the same snapshot again
    cameras.push_back({cameras[2].id, "renamed c2"});  // the same id under another name
    rig.model->setCameras(cameras);
    rig.model->openWall(nullptr, rig.model->screens());
    // A multiset, because a set would hide a camera dealt to two walls.
    std::multiset<UUID> shown;
    for (const auto& key : rig.model->wallOrder()) {
        for (const auto& c : rig.model->wall(key)->controls().cameras()) shown.insert(c.id);
    }
    // Six entries hold four distinct ids. Duplicates are recognised by id, so a changed name does
    // not make a new camera.
    EXPECT_EQ(shown.size(), 4u);
    for (const auto& c : cameras) EXPECT_EQ(shown.count(c.id), 1u) << c.name;
}

// ---- opening and leaving wall mode

TEST(DesktopWindowsWallModeTest, NothingHappensWithoutCamerasOrScreens) {
    for (bool noCameras : {true, false}) {
        SCOPED_TRACE(noCameras ? "no cameras" : "no screens");
        DesktopRig rig;
        if (!noCameras) rig.model->setCameras(cameraList(2));
        rig.platform.options = PresentationOption::autoHideDock;
        // In the second run the rig still has two screens; it is the empty selection that stops
        // the opening.
        rig.model->openWall(nullptr, noCameras ? rig.model->screens() : std::vector<ScreenInfo>{});
        EXPECT_TRUE(rig.walls.empty());
        EXPECT_EQ(rig.platform.policy, ActivationPolicy::accessory);
        EXPECT_EQ(rig.platform.activations, 0);
        // The log is checked rather than the value, since writing the same options back would
        // leave the value equal.
        EXPECT_TRUE(rig.platform.optionWrites.empty());
        EXPECT_FALSE(rig.model->savedPresentation());
    }
}

TEST(DesktopWindowsWallModeTest, HidesDockAndMenuBarAndPutsTheFirstOptionsBack) {
    struct Case {
        std::uint32_t old;
        std::uint32_t during;
    };
    // Each pair fits (old & ~0x5) | 0xA: 0x71 loses 0x1, keeps 0x70 and gains 0xA, giving 0x7A.
    // Bits outside those two masks must pass through untouched.
    for (const Case& c : {Case{0x1, 0xA}, Case{0x0, 0xA}, Case{0x5, 0xA}, Case{0x71, 0x7A}}) {
        SCOPED_TRACE(c.old);
        DesktopRig rig;
        rig.model->setCameras(cameraList(2));
        rig.platform.options = c.old;
        rig.model->openWall(nullptr, rig.model->screens());
        EXPECT_EQ(rig.platform.options, c.during);
        EXPECT_EQ(rig.platform.policy, ActivationPolicy::regular);
        EXPECT_EQ(rig.platform.activations, 1);
        // Reopening while on saves the options from before the first opening, not its own.
        rig.model->openWall(nullptr, {rig.model->screens()[1]});
        EXPECT_EQ(rig.platform.options, c.during);
        EXPECT_EQ(rig.model->savedPresentation(), c.old);
        rig.model->closeWalls();
        EXPECT_EQ(rig.platform.options, c.old);
        EXPECT_FALSE(rig.model->savedPresentation());
    }
}

TEST(DesktopWindowsWallModeTest, ThePickedScreensWallBecomesKeyAndClosingReachesEveryWall) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(3));
    QWindow main;
    rig.platform.visible[&main] = true;
    rig.model->setMainWindow(&main);
    rig.model->openWall(nullptr, {rig.model->screens()[1]});
    ASSERT_EQ(rig.walls.size(), 1u);
    EXPECT_EQ(rig.walls[0]->screen, "RIGHT");
    EXPECT_EQ(rig.walls[0]->keys, 1);
    EXPECT_EQ(rig.walls[0]->fronts, 1);

    rig.model->openWall(nullptr, rig.model->screens());
    EXPECT_EQ(rig.walls[0]->closes, 1);  // the old wall closed first
    // One wall from the first opening and two from the second: walls[0] is the closed one, and
    // wallOn("RIGHT") finds the newer.
    ASSERT_EQ(rig.walls.size(), 3u);
    // The wall on the first screen of the selection becomes key.
    EXPECT_EQ(rig.wallOn("LEFT")->keys, 1);
    EXPECT_EQ(rig.wallOn("RIGHT")->keys, 0);

    // Escape on one wall runs the action that ends wall mode on all screens.
    rig.model->wall("RIGHT")->keyPress(Qt::Key_Escape, {}, "\x1b", false);
    EXPECT_TRUE(rig.model->wallOrder().empty());
    EXPECT_EQ(rig.wallOn("LEFT")->closes, 1);
    EXPECT_EQ(rig.wallOn("RIGHT")->closes, 1);
    EXPECT_EQ(rig.platform.madeKey.size(), 2u);  // the main window, after each closing
    EXPECT_EQ(rig.platform.madeKey.back(), &main);
}

TEST(DesktopWindowsWallModeTest, ClosingWithNoWallRestoresNothingButStillWeighsThePolicy) {
    DesktopRig rig;
    QWindow main;
    rig.platform.visible[&main] = true;
    rig.model->setMainWindow(&main);
    rig.platform.policy = ActivationPolicy::regular;
    rig.model->closeWalls();
    EXPECT_TRUE(rig.platform.optionWrites.empty());
    EXPECT_TRUE(rig.platform.madeKey.empty());
    // The policy goes by windows(), whose list is empty here; the visible entry for main plays no
    // part in it.
    EXPECT_EQ(rig.platform.policy, ActivationPolicy::accessory);
}

TEST(DesktopWindowsWallModeTest, ScreensWithoutAUsableKeyGetNoWall) {
    // An empty key, a key met a second time, and a screen covering nothing.
    DesktopRig rig({screenAt("", 0), screenAt("LEFT", 0), screenAt("LEFT", 1920), screenAt("Z", 0, 0, 0),
                    screenAt("RIGHT", 3840)});
    // Five cameras for five listed screens, so a shortage of cameras cannot explain the missing
    // walls.
    rig.model->setCameras(cameraList(5));
    rig.model->openWall(nullptr, rig.model->screens());
    EXPECT_EQ(rig.model->wallOrder(), (std::vector<std::string>{"LEFT", "RIGHT"}));
    // The final dealing runs over the walls really opened.
    EXPECT_EQ(names(rig.model->wall("LEFT")->controls().cameras()), (Names{"c0", "c2", "c4"}));
}

TEST(DesktopWindowsWallModeTest, ClosingActionsOutliveTheModelHarmlessly) {
    auto rig = std::make_unique<DesktopRig>();
    rig->model->setCameras(cameraList(2));
    rig->model->openWall(nullptr, rig->model->screens());
    // Copied out first, because the action has to be called after the model has gone.
    auto close = rig->walls[0]->close;
    rig->model.reset();
    close();  // the model is gone: nothing to do, nothing to crash
    // The one closing came from the model's own end; the late action added none.
    EXPECT_EQ(rig->walls[0]->closes, 1);
}

// ---- following the screens

TEST(DesktopWindowsScreensTest, RemovingAWallsScreenDealsAgainAndReattachingOpensNothing) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(3));
    rig.model->openWall(nullptr, rig.model->screens());
    const auto right = rig.screens.list[1];

    rig.screens.list = {rig.screens.list[0]};
    rig.model->screensChanged();
    EXPECT_EQ(rig.wallOn("RIGHT")->closes, 1);
    EXPECT_EQ(rig.model->wallOrder(), (std::vector<std::string>{"LEFT"}));
    EXPECT_EQ(names(rig.model->wall("LEFT")->controls().cameras()), (Names{"c0", "c1", "c2"}));
    EXPECT_EQ(rig.platform.options, 0xAu);

    rig.screens.list.push_back(right);
    rig.model->screensChanged();
    EXPECT_EQ(rig.model->wallOrder(), (std::vector<std::string>{"LEFT"}));
    // The count of walls ever made shows that the returning screen got none, not even one closed
    // right away.
    EXPECT_EQ(rig.walls.size(), 2u);

    // The last wall's screen goes: the dock and menu bar come back, the policy stays.
    rig.screens.list = {right};
    // RIGHT is back and LEFT is gone: the remaining screen has no wall, so wall mode ends although
    // a screen is left.
    rig.model->screensChanged();
    EXPECT_TRUE(rig.model->wallOrder().empty());
    EXPECT_EQ(rig.platform.options, 0u);
    // windows() is empty, so weighing the policy here would have given accessory; losing a screen
    // does not trigger that.
    EXPECT_EQ(rig.platform.policy, ActivationPolicy::regular);
}

TEST(DesktopWindowsScreensTest, AMovedScreenMovesItsWall) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(2));
    rig.model->openWall(nullptr, rig.model->screens());
    rig.screens.list[1] = screenAt("RIGHT", 1920, 2560, 1440);
    rig.model->screensChanged();
    // The wall follows the full geometry, not the available area that starts at y 25.
    EXPECT_EQ(rig.wallOn("RIGHT")->frame, QRect(1920, 0, 2560, 1440));
    EXPECT_EQ(rig.model->wallOrder(), (std::vector<std::string>{"LEFT", "RIGHT"}));
}

TEST(DesktopWindowsScreensTest, FiftyChangesInARowLeaveAConsistentState) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(4));
    rig.model->openWall(nullptr, rig.model->screens());
    const auto all = rig.screens.list;
    for (int i = 0; i < 50; ++i) {
        // Even rounds unplug RIGHT and odd ones plug it in again. Round 49 is odd, so the loop
        // ends with both screens.
        rig.screens.list = i % 2 == 0 ? std::vector<ScreenInfo>{all[0]} : all;
        rig.model->screensChanged();
    }
    EXPECT_EQ(rig.model->screens(), all);
    EXPECT_EQ(rig.model->wallOrder(), (std::vector<std::string>{"LEFT"}));
    EXPECT_EQ(rig.model->wall("LEFT")->controls().cameras().size(), 4u);
    // Only the two walls of the opening were ever made: 25 returns of RIGHT added none.
    EXPECT_EQ(rig.walls.size(), 2u);
}

// ---- whether the walls leave any screen for the main window

TEST(DesktopWindowsCoverageTest, CoveredOnlyWhileEveryScreenHasAWall) {
    DesktopRig rig({screenAt("LEFT", 0), screenAt("RIGHT", 1920), screenAt("Z", 0, 0, 0)});
    QSignalSpy told(rig.model.get(), &DesktopWindows::wallCoverageChanged);
    rig.model->setCameras(cameraList(3));
    EXPECT_FALSE(rig.model->wallsCoverEveryScreen());

    // One of two screens: the other still shows the main window. A screen covering
    // nothing needs no wall.
    rig.model->openWall(nullptr, {rig.screens.list[0]});
    EXPECT_FALSE(rig.model->wallsCoverEveryScreen());
    rig.model->openWall(nullptr, rig.model->screens());
    EXPECT_TRUE(rig.model->wallsCoverEveryScreen());
    // Announced once, when the answer turns true. The partial opening left it false, and replacing
    // LEFT's wall during the second opening announced nothing in between.
    EXPECT_EQ(told.count(), 1);

    // A screen plugged in while the walls stay open is uncovered; unplugged, covered again.
    const auto all = rig.screens.list;
    rig.screens.list.push_back(screenAt("THIRD", 3840));
    rig.model->screensChanged();
    EXPECT_FALSE(rig.model->wallsCoverEveryScreen());
    rig.screens.list = all;
    rig.model->screensChanged();
    EXPECT_TRUE(rig.model->wallsCoverEveryScreen());

    // Losing a wall's screen leaves the other wall covering what remains.
    rig.screens.list = {all[0], all[2]};
    rig.model->screensChanged();
    EXPECT_EQ(rig.model->wallOrder(), (std::vector<std::string>{"LEFT"}));
    EXPECT_TRUE(rig.model->wallsCoverEveryScreen());

    // walls[0] is LEFT's wall from the partial opening, so walls[1] is LEFT's current one.
    rig.walls[1]->close();  // the wall's Exit leaves wall mode
    EXPECT_FALSE(rig.model->wallsCoverEveryScreen());
    // The four are: covered, THIRD plugged in, THIRD unplugged, wall mode left. Losing RIGHT kept
    // the answer true and announced nothing.
    EXPECT_EQ(told.count(), 4);
}

TEST(DesktopWindowsCoverageTest, FewerCamerasThanScreensLeaveAScreenUncovered) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(1));
    rig.model->openWall(nullptr, rig.model->screens());
    EXPECT_EQ(rig.model->wallOrder().size(), 1u);
    EXPECT_FALSE(rig.model->wallsCoverEveryScreen());
}

// ---- activation policy

TEST(DesktopWindowsPolicyTest, AccessoryOnlyWhenNothingNeedsTheRegularPolicy) {
    struct Case {
        const char* label;
        bool wallOpen;
        std::vector<DesktopWindowInfo> windows;
        ActivationPolicy expected;
    };
    // A window counts only when its first two flags are true and the third false; an open wall is
    // enough without any window.
    const std::vector<Case> cases = {
        {"nothing", false, {}, ActivationPolicy::accessory},
        {"main window visible", false, {{true, true, false}}, ActivationPolicy::regular},
        {"main window hidden", false, {{false, true, false}}, ActivationPolicy::accessory},
        {"only the picture panel", false, {{true, true, true}}, ActivationPolicy::accessory},
        {"a frameless window", false, {{true, false, false}}, ActivationPolicy::accessory},
        {"a wall open", true, {}, ActivationPolicy::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DesktopRig rig;
        rig.model->setCameras(cameraList(1));
        if (c.wallOpen) rig.model->openWall(nullptr, rig.model->screens());
        // Set after the opening, so each case starts from regular, and accessory must come from
        // the update.
        rig.platform.policy = ActivationPolicy::regular;
        rig.platform.windowList = c.windows;
        rig.model->updateActivationPolicy();
        EXPECT_EQ(rig.platform.policy, c.expected);
    }
}

// ---- the idle timer and the keys of a wall

TEST(WallIdleTest, ControlsHideAfterTwoAndAHalfQuietSeconds) {
    DesktopRig rig;
    rig.model->setCameras(cameraList(2));
    rig.model->openWall(nullptr, rig.model->screens());
    auto* wall = rig.model->wall("LEFT");
    auto* surface = rig.wallOn("LEFT");
    surface->inside = true;
    EXPECT_TRUE(wall->controls().shown());
    // Five moves span 5 s, twice the idle delay, so the controls stay up only if each move
    // restarts the countdown.
    for (int i = 0; i < 5; ++i) {  // a move every second keeps them up
        rig.advance(1s);
        wall->pointerActivity();
    }
    EXPECT_TRUE(wall->controls().shown());
    // 2499 ms after the last move is still inside the delay, and one more millisecond reaches
    // 2500.
    rig.advance(2499ms);
    EXPECT_TRUE(wall->controls().shown());
    rig.advance(1ms);
    EXPECT_FALSE(wall->controls().shown());
    EXPECT_EQ(surface->cursorHidden, std::vector<bool>{true});
    // RIGHT got no moves, so its countdown ran out while LEFT was kept awake.
    EXPECT_FALSE(rig.model->wall("RIGHT")->controls().shown());
    EXPECT_TRUE(rig.wallOn("RIGHT")->cursorHidden.empty());  // the pointer is not over it

    wall->pointerActivity();
    EXPECT_TRUE(wall->controls().shown());
    rig.model->closeWalls();  // closing over a hidden pointer shows it again
    EXPECT_EQ(surface->cursorHidden, (std::vector<bool>{true, false}));
    rig.advance(10s);  // the cancelled countdowns touch nothing
}

TEST(WallIdleTest, ThePointerHidesOnlyOverTheWallOfTheActiveApplication) {
    struct Case {
        bool inside;
        bool active;
        bool hidden;
    };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        // Declared before the wall, so the wall goes first and the loop's destructor can still run
        // its cancelled countdown.
        TestLoop loop;
        auto& io = loop.io;
        auto clock = ManualClock::create();
        auto surface = std::make_shared<FakeWall>();
        surface->inside = c.inside;
        surface->active = c.active;
        WallWindowCore wall(io.get_executor(), clock);
        wall.setSurface(surface);
        wall.showControls();
        io.poll();
        clock->advance(WallWindowCore::idleDelay);
        io.poll();
        // The controls hide in all three cases; the pointer's place and the active application
        // decide only about the cursor.
        EXPECT_FALSE(wall.controls().shown());
        EXPECT_EQ(!surface->cursorHidden.empty(), c.hidden) << c.inside << c.active;
    }
}

TEST(WallKeyTest, RoutesEscapeDigitsAndEverythingElse) {
    struct Case {
        const char* label;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        WallKey action;
        int index;
    };
    // A digit is taken from the text, read as a number from 1 to 9, and its index is one less:
    // "+4" gives 3 although the key is Plus. "12", "0", "-1" and a lone "+" are passed on.
    // Control, Alt and Meta block digits, while Shift and the keypad do not; Escape closes even
    // with Control held.
    const std::vector<Case> cases = {
        {"escape", Qt::Key_Escape, {}, "\x1b", WallKey::closeWall, -1},
        {"escape with control", Qt::Key_Escape, Qt::ControlModifier, "", WallKey::closeWall, -1},
        {"one", Qt::Key_1, {}, "1", WallKey::select, 0},
        {"nine", Qt::Key_9, {}, "9", WallKey::select, 8},
        {"keypad two", Qt::Key_2, Qt::KeypadModifier, "2", WallKey::select, 1},
        {"shift is not a blocking modifier", Qt::Key_3, Qt::ShiftModifier, "3", WallKey::select, 2},
        {"zero", Qt::Key_0, {}, "0", WallKey::passOn, -1},
        {"control one", Qt::Key_1, Qt::ControlModifier, "1", WallKey::passOn, -1},
        {"alt one", Qt::Key_1, Qt::AltModifier, "1", WallKey::passOn, -1},
        {"meta one", Qt::Key_1, Qt::MetaModifier, "1", WallKey::passOn, -1},
        {"letter", Qt::Key_A, {}, "a", WallKey::passOn, -1},
        {"no text", Qt::Key_F1, {}, "", WallKey::passOn, -1},
        {"signed", Qt::Key_Plus, {}, "+4", WallKey::select, 3},
        {"negative", Qt::Key_Minus, {}, "-1", WallKey::passOn, -1},
        {"two digits", Qt::Key_1, {}, "12", WallKey::passOn, -1},
        {"sign alone", Qt::Key_Plus, {}, "+", WallKey::passOn, -1},
    };
    for (const auto& c : cases) {
        const auto routing = routeWallKey(c.key, c.modifiers, c.text);
        EXPECT_EQ(routing.action, c.action) << c.label;
        if (c.action == WallKey::select) {
            EXPECT_EQ(routing.index, c.index) << c.label;
        }
    }
}

TEST(WallKeyTest, DigitsToggleTheEnlargedCameraAndAreSwallowedBeyondTheList) {
    TestLoop loop;
    auto& io = loop.io;
    auto clock = ManualClock::create();
    WallWindowCore wall(io.get_executor(), clock);
    wall.setSurface(std::make_shared<FakeWall>());
    const auto cameras = cameraList(3);
    wall.setCameras(cameras);

    // True means the wall took the key; false, as for 0 and Control+1 below, leaves it to others.
    EXPECT_TRUE(wall.keyPress(Qt::Key_2, {}, "2", false));
    EXPECT_EQ(wall.controls().expanded(), cameras[1].id);
    EXPECT_TRUE(wall.keyPress(Qt::Key_2, {}, "2", true));  // held down: no flicker
    EXPECT_EQ(wall.controls().expanded(), cameras[1].id);
    EXPECT_TRUE(wall.keyPress(Qt::Key_2, {}, "2", false));
    EXPECT_EQ(wall.controls().expanded(), std::nullopt);

    clock->advance(3s);
    io.poll();
    // A context that ran out of work is stopped, and without the restart the loop's last poll on
    // destruction would then run nothing.
    io.restart();
    ASSERT_FALSE(wall.controls().shown());
    EXPECT_TRUE(wall.keyPress(Qt::Key_7, {}, "7", false));  // beyond the list: only the controls
    EXPECT_TRUE(wall.controls().shown());
    EXPECT_EQ(wall.controls().expanded(), std::nullopt);

    EXPECT_FALSE(wall.keyPress(Qt::Key_0, {}, "0", false));
    EXPECT_FALSE(wall.keyPress(Qt::Key_1, Qt::ControlModifier, "1", false));
    EXPECT_EQ(wall.controls().expanded(), std::nullopt);
    EXPECT_TRUE(wall.keyPress(Qt::Key_Escape, {}, "\x1b", false));  // no close action: swallowed
}

TEST(WallControlsTest, ANewShareKeepsTheEnlargementOnlyWhileItHoldsTheCamera) {
    TestLoop loop;
    auto& io = loop.io;
    WallWindowCore wall(io.get_executor(), ManualClock::create());
    const auto cameras = cameraList(3);
    wall.setCameras(cameras);
    wall.controls().selectCamera(2);
    // c2 moves from index 2 to index 0. The enlargement is held by id, so it follows the camera;
    // the next share lacks c2 and drops it.
    wall.setCameras({cameras[2], cameras[0]});
    EXPECT_EQ(wall.controls().expanded(), cameras[2].id);
    wall.setCameras({cameras[0], cameras[1]});
    EXPECT_EQ(wall.controls().expanded(), std::nullopt);
}

TEST(WallControlsTest, FollowingActivityPicksTheLayoutAndClearsTheEnlargement) {
    WallControls controls;
    const auto cameras = cameraList(2);
    controls.setCameras(cameras);
    controls.selectCamera(0);
    // Attached after the setup, so it counts only the changes of layout below.
    QSignalSpy layout(&controls, &WallControls::layoutChanged);
    controls.setFollowing(true);
    EXPECT_EQ(controls.layout(), WallControls::spotlightLayout);
    EXPECT_EQ(controls.expanded(), std::nullopt);
    // A camera can still be enlarged while following is on, which lets the next call show that
    // repeating the setting clears nothing.
    controls.selectCamera(1);
    controls.setFollowing(true);  // no change: the enlargement stays
    EXPECT_EQ(controls.expanded(), cameras[1].id);
    controls.setFollowing(false);
    EXPECT_EQ(controls.layout(), WallControls::autoLayout);
    EXPECT_EQ(layout.count(), 2);
}

// ---- the picture-in-picture panel

TEST(PicturePanelGeometryTest, OpensTwentyFourInFromTheBottomRight) {
    struct Case {
        std::optional<QRect> reference;
        QRect expected;
    };
    // (0, 25, 1440, 875) in bottom-left terms is a 1440 x 875 area starting at y 25.
    for (const Case& c : {Case{QRect(0, 25, 1440, 875), QRect(1096, 696, 320, 180)},
                          Case{std::nullopt, QRect(456, 396, 320, 180)},
                          Case{QRect(1920, 0, 1920, 1050), QRect(3496, 846, 320, 180)}}) {
        // The panel's right and bottom edges sit 24 inside the area: x = 0 + 1440 - 320 - 24 =
        // 1096 and y = 25 + 875 - 180 - 24 = 696. Without an area the result equals that of an 800
        // x 600 one at the origin.
        EXPECT_EQ(picturePanelRect(c.reference), c.expected);
    }
}

TEST(PicturePanelGeometryTest, SizesStaySixteenByNineWithinTheirBounds) {
    struct Case {
        QSize requested;
        std::optional<QSize> bound;
        QSize expected;
    };
    // The side that asks for more decides: 640 wide needs 360 high, while 400 high needs 711 wide
    // against the 300 asked. Then the limits apply: never under 224 x 126, and a request too large
    // for its bound becomes the largest 16:9 size inside it, so 1440 x 875 gives 1440 x 810.
    const std::vector<Case> cases = {
        {{320, 180}, std::nullopt, {320, 180}},
        {{1, 1}, std::nullopt, {224, 126}},
        {{0, 0}, std::nullopt, {224, 126}},
        {{640, 200}, std::nullopt, {640, 360}},
        {{300, 400}, std::nullopt, {711, 400}},
        {{20000, 20000}, QSize(1920, 1080), {1920, 1080}},
        {{20000, 300}, QSize(1440, 875), {1440, 810}},
        {{-5, 20000}, QSize(1920, 1080), {1920, 1080}},
    };
    for (const auto& c : cases) {
        const QSize out = fitPictureSize(c.requested, c.bound);
        EXPECT_EQ(out, c.expected) << c.requested.width() << "x" << c.requested.height();
        // Whole pixels cannot always be exactly 16:9: 711 * 9 is 6399 and 400 * 16 is 6400. One
        // pixel of height changes the difference by 16, the tolerance here.
        EXPECT_LE(std::abs(out.width() * 9 - out.height() * 16), 16);
    }
}

TEST(PicturePanelTest, OpensOnTheMainWindowsScreenElseThePrimaryOne) {
    DesktopRig rig;
    QWindow main;
    rig.model->setMainWindow(&main);
    rig.platform.screenOf[&main] = "RIGHT";
    // The cast holds because the rig's factory makes nothing but FakePanel. 344 is the width 320
    // plus the margin 24, taken from RIGHT's right edge at 3840.
    EXPECT_EQ(static_cast<FakePanel*>(rig.model->makePicturePanel().get())->rect,
              QRect(3840 - 344, 1080 - 24 - 180, 320, 180));
    // With no known screen for the main window, the first one in the list serves.
    rig.platform.screenOf.clear();
    EXPECT_EQ(static_cast<FakePanel*>(rig.model->makePicturePanel().get())->rect,
              QRect(1920 - 344, 1080 - 24 - 180, 320, 180));
    EXPECT_EQ(rig.model->picture(), nullptr);  // making a panel stores nothing

    DesktopRig bare(std::vector<ScreenInfo>{});
    EXPECT_EQ(static_cast<FakePanel*>(bare.model->makePicturePanel().get())->rect, QRect(456, 396, 320, 180));
}

TEST(PicturePanelTest, ReusesTheOpenPanelAndDismissalMakesTheAppTrayOnly) {
    DesktopRig rig;
    rig.platform.policy = ActivationPolicy::regular;
    const auto cameras = cameraList(2);
    std::vector<std::string> opened;
    auto openMain = [&](const CameraSnapshot& c) { opened.push_back(c.name); };
    rig.model->showPicture(nullptr, cameras[0], openMain);
    rig.model->showPicture(nullptr, cameras[1], openMain);
    ASSERT_EQ(rig.panels.size(), 1u);
    auto panel = rig.panels[0];
    EXPECT_EQ(panel->contents, 2);
    EXPECT_EQ(panel->fronts, 2);
    EXPECT_EQ(panel->camera, cameras[1]);
    EXPECT_EQ(rig.platform.activations, 0);  // showing never activates

    // The second showPicture() replaced the content, so the action reports c1, the camera now in
    // the panel; opening the main window leaves the panel up.
    panel->openMain();
    EXPECT_EQ(opened, Names{"c1"});
    EXPECT_EQ(rig.model->picture(), panel.get());

    panel->dismissPicture();  // Escape or the close command
    EXPECT_EQ(rig.model->picture(), nullptr);
    EXPECT_EQ(panel->closes, 1);
    // Dismissal weighs the policy anew, and windows() is empty here.
    EXPECT_EQ(rig.platform.policy, ActivationPolicy::accessory);

    rig.model->showPicture(nullptr, cameras[0], openMain);
    EXPECT_EQ(rig.panels.size(), 2u);  // a new panel at the default place
    rig.panels[1]->close();            // the panel's own close button
    EXPECT_EQ(rig.model->picture(), nullptr);
    // The action is called a second time, after both its panel and the model are gone, and must do
    // nothing.
    auto lateClose = rig.panels[1]->close;
    rig.model.reset();
    lateClose();
}

}  // namespace
}  // namespace zt::test
