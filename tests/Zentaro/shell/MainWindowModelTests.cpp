/*
 * Drives a MainWindowModel directly, without QML, over a fake engine, a manual clock and the
 * DesktopWindowsHolder that owns the shared camera list. Tests build a Window fixture, script the
 * engine or fill the desktop's list, call the model, and read the outcome back from both the model
 * and the desktop. Loading and removal run as tasks, so a test has to pump Qt's event loop until
 * the task is done before it checks a result. The clock moves only when a test or the fixture's
 * destructor advances it, so the thermal polling never waits on real time.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/shell/MainWindowModel.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using test::camera;
using test::processEventsUntil;

// Declaration order matters: the model takes the queue, clock, engine and desktop, so they stand
// above it and are built first. The model is created last, in the constructor's body, and is
// dropped first.
struct Window {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::FakeEngineClient> engine =
        std::make_shared<test::FakeEngineClient>(test::FakeEngineClient::Unscripted::inert);
    DesktopWindowsHolder desktop;
    // Counts how often the model's open-the-main-window callback ran. The callback does nothing
    // else, so whatever else changes in a test doesn't come from a window opening.
    int mainOpened = 0;
    std::unique_ptr<MainWindowModel> model;

    // Without screens the desktop has none, which is enough for the tests that open no wall.
    explicit Window(std::vector<DesktopScreen> screens = {}) : desktop(std::move(screens)) {
        // The callback captures this, so the fixture must keep its address. The unique_ptr member
        // and the declared destructor already rule out copying and moving it.
        model = std::make_unique<MainWindowModel>(context.mainQueue(), clock, engine, desktop,
                                                  [this] { ++mainOpened; });
    }
    // The order counts: the model goes first, then the clock jumps an hour so that sleepers due
    // within it wake, and then a few event passes let what they queued run while the context,
    // engine and desktop are still alive.
    ~Window() {
        model.reset();
        clock->advance(std::chrono::hours(1));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Plays the window's first appearance and waits for the load to end, whether it succeeded or
    // failed. An ASSERT in a helper returns only from the helper: a timeout is recorded, but the
    // calling test goes on.
    void show() {
        model->appeared();
        ASSERT_TRUE(processEventsUntil([&] { return model->loadTask().isDone(); }));
    }
    // Belongs after confirmRemoval(), which starts the task waited for here.
    void waitRemoval() {
        ASSERT_TRUE(processEventsUntil([&] { return model->removalTask().isDone(); }));
    }
};

// A failed load keeps what the desktop already had, here camera 9. A load that works replaces the
// whole list, so camera 9 is gone and not merged with 1 and 2.
TEST(MainWindowModelTest, LoadFillsTheSharedListOrKeepsItAndOffersARetry) {
    Window w;
    w.desktop.setCameras({camera(9)});
    w.engine->cameraList = {camera(1), camera(2)};
    // One entry for each load: the first fails, the retry succeeds.
    w.engine->loadFails = {true, false};
    w.show();
    EXPECT_TRUE(w.model->catalogFailed());
    EXPECT_EQ(w.desktop.cameras(), std::vector{camera(9)});

    w.model->retryLoad();
    // Cleared as soon as the retry starts, before its result is known, so the failure isn't
    // reported while a new attempt is under way.
    EXPECT_FALSE(w.model->catalogFailed());
    ASSERT_TRUE(processEventsUntil([&] { return w.model->loadTask().isDone(); }));
    EXPECT_FALSE(w.model->catalogFailed());
    EXPECT_EQ(w.desktop.cameras(), (std::vector{camera(1), camera(2)}));
    EXPECT_EQ(w.engine->loadCalls, 2);

    w.model->appeared();  // a second showing of the same content loads nothing more
    QCoreApplication::processEvents();
    EXPECT_EQ(w.engine->loadCalls, 2);
}

// The id decides: an unknown one goes to the end, a known one with other content replaces its
// entry at the same position, and an identical snapshot does nothing.
TEST(MainWindowModelTest, AnAddedCameraJoinsTheListOnceByItsId) {
    struct Case {
        const char* name;
        std::vector<CameraSnapshot> before;
        CameraSnapshot added;
        std::vector<CameraSnapshot> after;
        // True expects exactly one camerasChanged and one more distribution; false expects
        // neither.
        bool notified;
    };
    const Case cases[] = {
        {"a new camera is appended", {camera(1)}, camera(2), {camera(1), camera(2)}, true},
        {"the same snapshot again changes nothing",
         {camera(1), camera(2)},
         camera(1),
         {camera(1), camera(2)},
         false},
        {"a known id with a new name replaces that entry in place",
         {camera(1), camera(2), camera(3)},
         camera(2, "Garage"),
         {camera(1), camera(2, "Garage"), camera(3)},
         true},
        {"into an empty list", {}, camera(5), {camera(5)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.desktop.setCameras(c.before);
        // The spy and the count start after the list is filled, so only the effect of
        // cameraAdded() is measured.
        QSignalSpy changed(&w.desktop, &DesktopWindowsPort::camerasChanged);
        const int dealt = w.desktop.distributions();
        w.model->cameraAdded(c.added);
        EXPECT_EQ(w.desktop.cameras(), c.after);
        EXPECT_EQ(changed.count(), c.notified ? 1 : 0);
        EXPECT_EQ(w.desktop.distributions(), dealt + (c.notified ? 1 : 0));
    }
}

// Each case removes camera 2 of three. What varies is which camera is expanded and whether the
// engine refuses.
TEST(MainWindowModelTest, RemovalUpdatesTheListAndTheExpandedCameraOnlyOnSuccess) {
    struct Case {
        const char* name;
        int expanded;  // camera number, 0 = none
        bool fails;
        std::vector<CameraSnapshot> after;
        // Here too 0 means none; the comparison below turns it into nullopt.
        int expandedAfter;
        bool alert;
    };
    const Case cases[] = {
        {"removing the expanded camera clears it", 2, false, {camera(1), camera(3)}, 0, false},
        {"removing another camera leaves it", 3, false, {camera(1), camera(3)}, 3, false},
        {"a failed removal keeps the camera listed and expanded",
         2,
         true,
         {camera(1), camera(2), camera(3)},
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.engine->cameraList = {camera(1), camera(2), camera(3)};
        w.engine->removeFails = c.fails;
        w.show();
        w.model->showLive(camera(c.expanded).id);
        w.model->askRemoval(QString::fromStdString(camera(2).id.toString()));
        ASSERT_TRUE(w.model->confirmingRemoval());
        // The model finds the name by the id it was given; a camera made without a name is called
        // after its number.
        EXPECT_EQ(w.model->removingName(), "Camera 2");
        w.model->confirmRemoval();
        // The question closes at once, before the engine has answered. A refusal shows up later,
        // through removalFailed().
        EXPECT_FALSE(w.model->confirmingRemoval());
        w.waitRemoval();
        EXPECT_EQ(w.desktop.cameras(), c.after);
        EXPECT_EQ(w.model->expanded(),
                  c.expandedAfter ? std::optional(camera(c.expandedAfter).id) : std::nullopt);
        EXPECT_EQ(w.model->removalFailed(), c.alert);
    }
}

// Dismissing has to forget the pending camera and not just hide the question, or the late confirm
// would still remove it.
TEST(MainWindowModelTest, CancellingTheConfirmationRemovesNothing) {
    Window w;
    w.engine->cameraList = {camera(1)};
    w.show();
    w.model->askRemoval(QString::fromStdString(camera(1).id.toString()));
    w.model->dismissRemoval();
    w.model->confirmRemoval();  // a stale confirm after the dialog went
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.engine->removed.empty());
    EXPECT_EQ(w.desktop.cameras(), std::vector{camera(1)});
}

// The request is kept by the desktop, not by the model. One made before the window shows is
// honoured by the time the load is done; one made while it is shown takes effect within the call,
// with no event pass between.
TEST(MainWindowModelTest, ARequestedCameraIsShownLargeAndTheRequestCleared) {
    struct Case {
        const char* name;
        bool beforeShown;
    };
    for (const Case c :
         {Case{"requested before the window shows", true}, Case{"requested while shown", false}}) {
        SCOPED_TRACE(c.name);
        Window w;
        w.engine->cameraList = {camera(1), camera(2)};
        // Starting away from live makes the switch to it visible.
        w.model->setDestination(Destination::events);
        if (c.beforeShown) w.desktop.setRequestedCamera(camera(2).id);
        w.show();
        if (!c.beforeShown) {
            // Loading alone must not move the destination.
            EXPECT_EQ(w.model->destination(), Destination::events);
            w.desktop.setRequestedCamera(camera(2).id);
        }
        EXPECT_EQ(w.model->expanded(), camera(2).id);
        EXPECT_EQ(w.model->destination(), Destination::live);
        // The request is used up. One left standing could pull a later showing back to this
        // camera.
        EXPECT_EQ(w.desktop.requestedCamera(), std::nullopt);
    }
}

TEST(MainWindowModelTest, OpenInTheMainWindowRequestsTheCameraAndBringsTheWindowForward) {
    Window w;
    w.engine->cameraList = {camera(1)};
    w.show();
    w.desktop.closeWalls();  // nothing visible: the accessory policy
    EXPECT_FALSE(w.desktop.isRegular());
    w.model->pictureInPicture(QString::fromStdString(camera(1).id.toString()));
    ASSERT_TRUE(w.desktop.hasPicture());
    w.model->setDestination(Destination::settings);
    // The camera comes from the open picture, and settings was selected just before, so both the
    // expanded camera and the return to live are the result of this call.
    w.desktop.openPictureInMain();
    EXPECT_TRUE(w.desktop.isRegular());
    EXPECT_EQ(w.mainOpened, 1);
    EXPECT_EQ(w.model->expanded(), camera(1).id);
    EXPECT_EQ(w.model->destination(), Destination::live);
}

// Matching is exact: other case, a trailing space or an empty string gives nullopt. The automatic
// layout's raw value is "auto", so its enumerator's name is refused.
TEST(MainWindowModelTest, DestinationsAndLayoutsReadOnlyTheirRawValues) {
    for (const char* raw : {"live", "events", "zones", "add", "settings"}) {
        EXPECT_EQ(rawValue(*destinationFromRaw(raw)), raw);
    }
    for (const char* raw : {"Live", "", "live ", "timeline"})
        EXPECT_EQ(destinationFromRaw(raw), std::nullopt) << raw;
    for (const char* raw : {"auto", "twoByTwo", "threeByThree", "spotlight"}) {
        EXPECT_EQ(rawValue(*cameraLayoutFromRawValue(raw)), raw);
    }
    EXPECT_EQ(cameraLayoutFromRawValue("automatic"), std::nullopt);

    Window w;
    // No destination is a state of its own that presents itself as live: title and live controls
    // are the same, while destination() stays empty.
    w.model->setDestination(std::nullopt);
    EXPECT_EQ(w.model->title(), "Live");
    EXPECT_TRUE(w.model->liveControlsVisible());
    w.model->selectDestination("bogus");
    // An unknown name selects nothing; it doesn't fall back to live.
    EXPECT_EQ(w.model->destination(), std::nullopt);
    for (auto d : {Destination::events, Destination::zones, Destination::add, Destination::settings}) {
        w.model->setDestination(d);
        EXPECT_FALSE(w.model->liveControlsVisible());
    }
    w.model->goToAdd();
    EXPECT_EQ(w.model->destination(), Destination::add);
    QAbstractItemModel* layouts = w.model->layouts();
    ASSERT_EQ(layouts->rowCount(), 4);
    // Row 1 is two by two, and its label uses the multiplication sign, not the letter x.
    EXPECT_EQ(layouts->data(layouts->index(1, 0), CameraLayoutChoices::labelRole).toString(),
              QString::fromUtf8("2\u00D72"));
}

TEST(MainWindowModelTest, LayoutChangesClearTheExpandedCameraButKeepFollowing) {
    Window w;
    w.engine->cameraList = {camera(1)};
    w.show();
    w.model->setLayout(CameraLayout::spotlight);
    EXPECT_TRUE(w.model->followToggleVisible());
    w.model->setFollowsActivity(true);
    w.model->showLive(camera(1).id);
    w.model->setLayout(CameraLayout::spotlight);  // not a change
    EXPECT_EQ(w.model->expanded(), camera(1).id);
    w.model->setLayout(CameraLayout::twoByTwo);
    EXPECT_EQ(w.model->expanded(), std::nullopt);
    // The switch goes away with spotlight, but the choice made with it stays.
    EXPECT_FALSE(w.model->followToggleVisible());
    EXPECT_TRUE(w.model->followsActivity());
}

// Without cameras the three by three layout still shows its grid, while automatic and spotlight
// show none.
TEST(MainWindowModelTest, TheGridShowsWithCamerasOrTheThreeByThreeLayout) {
    struct Case {
        bool cameras;
        CameraLayout layout;
        bool grid;
    };
    const Case cases[] = {{false, CameraLayout::automatic, false},
                          {false, CameraLayout::threeByThree, true},
                          {false, CameraLayout::spotlight, false},
                          {true, CameraLayout::automatic, true}};
    for (const auto& c : cases) {
        // No show() is needed: the model reads the desktop's list, so filling that is enough.
        Window w;
        if (c.cameras) w.desktop.setCameras({camera(1)});
        w.model->setLayout(c.layout);
        EXPECT_EQ(w.model->showsGrid(), c.grid) << rawValue(c.layout) << " cameras " << c.cameras;
    }
}

TEST(MainWindowModelTest, WallMenuOffersEachScreenAndAllOfThemFromTwo) {
    const DesktopScreen a{"A", "Left", {0, 0, 1920, 1080}}, b{"B", "Right", {1920, 0, 1920, 1080}};
    struct Case {
        const char* name;
        std::vector<DesktopScreen> screens;
        bool cameras;
        QStringList titles;
        bool enabled;
    };
    const Case cases[] = {
        {"one screen", {a}, true, {"Left"}, true},
        {"two screens", {a, b}, true, {"Left", "Right", "All displays"}, true},
        {"no cameras", {a, b}, false, {"Left", "Right", "All displays"}, false},
        {"no screens", {}, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.screens);
        if (c.cameras) w.desktop.setCameras({camera(1), camera(2)});
        QStringList titles;
        for (const auto& item : w.model->wallMenu()) titles << item.toMap()["title"].toString();
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(w.model->wallMenuEnabled(), c.enabled);
        // Opens the last entry. With one screen that is index 0 and gives one wall; with two it is
        // index 2, all displays, and gives two. Without cameras index 2 must open nothing, and
        // without screens the index is -1 and must be ignored.
        w.model->openWall(static_cast<int>(titles.size()) - 1);
        const std::size_t expected = !c.enabled ? 0 : (c.screens.size() >= 2 ? 2 : 1);
        EXPECT_EQ(w.desktop.wallScreens().size(), expected);
    }
}

TEST(MainWindowModelTest, ThermalStripFollowsTheCamerasWithinASecond) {
    Window w;
    w.engine->cameraList = {camera(1), camera(2)};
    w.show();
    EXPECT_FALSE(w.model->thermalVisible());
    // Visibility runs true, true, true, false over the four steps, so the signal may fire only on
    // the first and the last.
    QSignalSpy changes(w.model.get(), &MainWindowModel::thermalChanged);
    struct Step {
        std::map<UUID, CameraAnalysisStatus> statuses;
        bool visible;
    };
    const Step steps[] = {
        {{{camera(1).id, CameraAnalysisStatus::thermal}}, true},
        {{{camera(1).id, CameraAnalysisStatus::thermal}, {camera(2).id, CameraAnalysisStatus::thermal}},
         true},
        {{{camera(2).id, CameraAnalysisStatus::thermal}}, true},
        {{{camera(2).id, CameraAnalysisStatus::noSubstream}}, false},
    };
    for (const auto& s : steps) {
        w.engine->statuses = s.statuses;
        // The model has to be asleep on the clock before time moves. An advance with no sleeper
        // wakes nothing, and the wait below would then run out.
        ASSERT_TRUE(processEventsUntil([&] { return w.clock->sleeperCount() == 1; }));
        w.clock->advance(MainWindowModel::thermalInterval);
        ASSERT_TRUE(processEventsUntil([&] { return w.model->thermalVisible() == s.visible; }));
    }
    EXPECT_EQ(changes.count(), 2);  // shown once, however many are hot; then gone
}

}  // namespace
}  // namespace zt::app
