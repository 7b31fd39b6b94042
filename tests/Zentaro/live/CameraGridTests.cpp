/*
 * Checks the camera grid from its plain state up to the models that QML reads. The state tests
 * work out pages, cells and add tiles from values alone; the grid model tests add an engine double
 * and a manual clock, and turn pages, expand cameras and follow activity. The tile tests cover the
 * banner, menu, clock text, hover and restarts of a single camera. Work started by a model runs on
 * the Qt event loop, so a test settles the loop after acting or moving the clock, and only then
 * looks at the result.
 */
#include "Zentaro/live/CameraGrid.hpp"

#include <gtest/gtest.h>
#include <QFile>
#include <QSignalSpy>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/live/CameraGridState.hpp"
#include "Zentaro/live/CameraTile.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// Names count from 1 while indexes count from 0, so cameras[4] is "Camera 5". The ids are random:
// two calls give lists with no camera in common, even where the names match.
std::vector<CameraSnapshot> makeCameras(int n) {
    std::vector<CameraSnapshot> cameras;
    for (int i = 1; i <= n; ++i) cameras.push_back({UUID::random(), "Camera " + std::to_string(i)});
    return cameras;
}

// Cuts off the seven characters of "Camera ", so "Camera 10" becomes "10". A name shorter than
// that would make substr throw.
std::vector<std::string> names(const std::vector<CameraSnapshot>& cameras) {
    std::vector<std::string> out;
    for (const auto& c : cameras) out.push_back(c.name.substr(7));
    return out;
}

// The defaults describe an ordinary first page: nothing expanded, no spotlight, not on a wall. A
// test names just what differs.
CameraGridState gridState(std::vector<CameraSnapshot> cameras, CameraLayout layout,
                          std::optional<UUID> expanded = {}, std::optional<UUID> spotlight = {}, int page = 0,
                          bool wall = false) {
    CameraGridState state;
    state.cameras = std::move(cameras);
    state.layout = layout;
    state.expanded = expanded;
    state.spotlight = spotlight;
    state.page = page;
    state.wall = wall;
    return state;
}

// Each row gives a state and the readings expected from it. Ten cameras make two pages of nine
// cells or three pages of four; eight in the spotlight layout make two, because a page there holds
// six.
TEST(CameraGridStateTest, PagesCellsAndAddTiles) {
    const auto ten = makeCameras(10);
    const auto eight = makeCameras(8);
    struct Case {
        const char* name;
        CameraGridState state;
        int pageCount, currentPage;
        std::vector<std::string> visible;
        int addTiles;
        bool pagingBar;
    };
    using L = CameraLayout;
    // Add tiles fill the free cells in the 3x3 rows: 9 - 1 = 8 on the second page of ten. The 2x2
    // and spotlight rows expect none, even on a page that is partly empty. A wall hides both the
    // add tiles and the paging bar. An expanded camera hides them too but leaves the page count at
    // 2, and if that camera is gone the view is empty instead of falling back to the page.
    const Case cases[] = {
        {"no cameras, 3x3", gridState({}, L::threeByThree), 1, 0, {}, 9, false},
        {"no cameras, auto", gridState({}, L::automatic), 1, 0, {}, 0, false},
        {"no cameras, spotlight", gridState({}, L::spotlight), 1, 0, {}, 0, false},
        {"ten in 3x3, first page",
         gridState(ten, L::threeByThree),
         2,
         0,
         {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
         0,
         true},
        {"ten in 3x3, second page", gridState(ten, L::threeByThree, {}, {}, 1), 2, 1, {"10"}, 8, true},
        {"ten in 3x3 on a wall", gridState(ten, L::threeByThree, {}, {}, 1, true), 2, 1, {"10"}, 0, false},
        {"page beyond the last is read as the last",
         gridState(ten, L::twoByTwo, {}, {}, 3),
         3,
         2,
         {"9", "10"},
         0,
         true},
        {"auto is one page", gridState(ten, L::automatic, {}, {}, 2), 1, 0, names(ten), 0, false},
        {"spotlight 5 of 8, first page",
         gridState(eight, L::spotlight, {}, eight[4].id),
         2,
         0,
         {"5", "1", "2", "3", "4", "6"},
         0,
         true},
        {"spotlight 5 of 8, second page",
         gridState(eight, L::spotlight, {}, eight[4].id, 1),
         2,
         1,
         {"7", "8"},
         0,
         true},
        {"spotlight matching nothing",
         gridState(eight, L::spotlight, {}, UUID::random()),
         2,
         0,
         {"1", "2", "3", "4", "5", "6"},
         0,
         true},
        {"spotlight only moves in the spotlight layout",
         gridState(eight, L::twoByTwo, {}, eight[4].id),
         2,
         0,
         {"1", "2", "3", "4"},
         0,
         true},
        {"expanded camera alone, no add tiles",
         gridState(ten, L::threeByThree, ten[9].id, {}, 0),
         2,
         0,
         {"10"},
         0,
         false},
        {"expanded camera that is gone", gridState(ten, L::threeByThree, UUID::random()), 2, 0, {}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.pageCount(), c.pageCount) << c.name;
        EXPECT_EQ(c.state.currentPage(), c.currentPage) << c.name;
        EXPECT_EQ(names(c.state.visibleCameras()), c.visible) << c.name;
        EXPECT_EQ(c.state.addTileCount(), c.addTiles) << c.name;
        EXPECT_EQ(c.state.showsPagingBar(), c.pagingBar) << c.name;
        const auto slots = c.state.slots();
        // A camera's slot is its position in the visible order, which already has the spotlight
        // camera first. A visible camera without a slot makes at() throw and fails the test.
        for (std::size_t i = 0; i < c.state.visibleCameras().size(); ++i)
            EXPECT_EQ(slots.at(c.state.visibleCameras()[i].id), static_cast<int>(i)) << c.name;
    }
    // An expanded camera is laid out in the automatic mode whatever layout is chosen, here the
    // spotlight.
    const CameraGridState expanded = gridState(ten, L::spotlight, ten[2].id);
    EXPECT_EQ(expanded.containerMode(), L::automatic);
}

// Holds a grid model with eight cameras, connected to the engine double through a handle on the
// manual clock. The handle is declared after the engine, context and clock it is built from, and
// the grid keeps a pointer to it, so the handle has to outlive the grid.
struct GridFixture {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::FakeEngineClient> engine = std::make_shared<test::FakeEngineClient>();
    ui::EngineHandle handle{engine, context.get_executor(), clock};
    std::vector<CameraSnapshot> cameras = makeCameras(8);
    std::unique_ptr<CameraGridModel> grid = std::make_unique<CameraGridModel>();
    test::CheckedModel checked{grid->cameraModel()};
    BootClock::time_point start = clock->now();

    GridFixture() {
        grid->setCameraList(cameras);
        grid->setEngine(&handle);
    }
    // The grid goes first, so that work it leaves on the event loop can run out while the context,
    // engine and handle are still there.
    ~GridFixture() {
        grid.reset();
        settle();
    }
    // Several rounds, because handling one event can post another that the same check depends on.
    void settle() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    QString id(int index) const { return QString::fromStdString(cameras[index].id.toString()); }
    // The time is absolute, counted from the fixture's start and not from the last call: at(3)
    // followed by at(8) moves the clock by five seconds. Settling afterwards runs what became due.
    void at(double seconds) {
        clock->setNow(
            start + std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(seconds)));
        settle();
    }
};

// Eight cameras make two pages in the 2x2 layout, so page 1 is the last and a further nextPage()
// has no effect.
TEST(CameraGridModelTest, LayoutResetsThePageAndFocusTakesTheSpotlight) {
    GridFixture f;
    f.grid->setLayout("twoByTwo");
    f.grid->nextPage();
    EXPECT_EQ(f.grid->currentPage(), 1);
    EXPECT_EQ(f.grid->pageText(), "2 of 2");
    EXPECT_FALSE(f.grid->canGoForward());
    f.grid->nextPage();  // disabled at the last page
    EXPECT_EQ(f.grid->page(), 1);
    // Expanding keeps the page; changing the layout resets it.
    f.grid->open(f.id(5));
    EXPECT_EQ(f.grid->page(), 1);
    // While a camera is expanded it alone has a cell, slot 0; the others read -1, whichever page
    // they belong to.
    EXPECT_EQ(f.grid->slotOf(f.id(5)), 0);
    EXPECT_EQ(f.grid->slotOf(f.id(0)), -1);
    f.grid->exitCommand();
    EXPECT_EQ(f.grid->expanded(), "");
    f.grid->setLayout("threeByThree");
    EXPECT_EQ(f.grid->page(), 0);
    f.grid->setLayout("Auto");  // not a layout: ignored
    EXPECT_EQ(f.grid->layout(), "threeByThree");

    f.grid->nextPage();
    // Focusing does several things at once: it switches to the spotlight layout, returns to the
    // first page, puts the camera in slot 0 and records it as the selection made now, the time
    // from which following activity measures its hold.
    f.grid->focus(f.id(6));
    EXPECT_EQ(f.grid->layout(), "spotlight");
    EXPECT_EQ(f.grid->page(), 0);
    EXPECT_EQ(f.grid->spotlight(), f.id(6));
    EXPECT_EQ(f.grid->slotOf(f.id(6)), 0);
    EXPECT_EQ(f.grid->activity().camera, f.cameras[6].id);
    EXPECT_EQ(f.grid->activity().selectedAt, f.clock->now());

    // On a wall Escape leaves the expanded camera alone.
    f.grid->setWall(true);
    f.grid->open(f.id(1));
    f.grid->exitCommand();
    EXPECT_EQ(f.grid->expanded(), f.id(1));
    // close() works on a wall where the exit command does not, so the two are not interchangeable.
    f.grid->close();
    EXPECT_EQ(f.grid->expanded(), "");

    // Removing cameras shrinks the pages; the stored page stays, its reading clamps.
    f.grid->setLayout("twoByTwo");
    // Twenty cameras make five pages, so three steps reach page 3. With ten cameras there are
    // three pages, and the stored 3 reads as 2.
    f.grid->setCameraList(makeCameras(20));
    for (int i = 0; i < 3; ++i) f.grid->nextPage();
    EXPECT_EQ(f.grid->page(), 3);
    f.grid->setCameraList(makeCameras(10));
    EXPECT_EQ(f.grid->page(), 3);
    EXPECT_EQ(f.grid->currentPage(), 2);
    // Steps back from the page being shown, not from the stored one: 2 - 1 = 1. Counting from the
    // stored 3 would give 2 and the view would not move.
    f.grid->previousPage();
    EXPECT_EQ(f.grid->currentPage(), 1);
}

// The rows' slot role is each camera's place on the page shown, and a page turn tells
// exactly the rows whose place changed.
TEST(CameraGridModelTest, TheSlotRoleFollowsThePage) {
    GridFixture f;
    QAbstractItemModel* rows = f.grid->cameraModel();
    auto slotAt = [&](int row) { return rows->data(rows->index(row, 0), CameraListModel::slotRole).toInt(); };
    f.grid->setLayout("twoByTwo");
    EXPECT_EQ(rows->roleNames().value(CameraListModel::slotRole), "slot");
    EXPECT_EQ(slotAt(0), 0);
    EXPECT_EQ(slotAt(3), 3);
    EXPECT_EQ(slotAt(4), -1);
    // Created after the layout is set, so it counts the signals of the page turn alone.
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    f.grid->nextPage();
    EXPECT_EQ(slotAt(0), -1);
    // Row 5 is the second camera of the second page: 5 - 4 = 1.
    EXPECT_EQ(slotAt(5), 1);
    // Rows 0 to 3 go from a slot to -1 and rows 4 to 7 from -1 to a slot, with one signal for each
    // row.
    EXPECT_EQ(changed.count(), 8);  // every camera moved on or off the page
    for (const auto& args : changed)
        EXPECT_EQ(args.at(2).value<QList<int>>(), QList<int>{CameraListModel::slotRole});
    changed.clear();
    f.grid->nextPage();  // no next page: nothing moves
    EXPECT_EQ(changed.count(), 0);
}

// A selection holds the large cell for eight seconds, and an event from another camera during that
// time waits for the end of the hold. The hold counts from the selection and not from the event: A
// is selected at 0, so B's event at second 3 takes effect at 8, not at 11.
TEST(CameraGridModelTest, FollowActivityHoldsEachSelectionForEightSeconds) {
    struct Step {
        double second;
        int event;      // camera index with a scene event at that second, -1 for none
        int spotlight;  // the camera expected in the large cell afterwards (-1: none set)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const int A = 0, B = 1, C = 2;
    // A later event replaces the waiting camera without extending the hold, so C at second 6 still
    // moves in at 8. At second 9 the hold is over and B takes the cell directly. An event from A
    // itself at second 5 drops the waiting B, which is why A is still there at 12.
    const Case cases[] = {
        {"B waits for A's eight seconds", {{3, B, A}, {7.9, -1, A}, {8, -1, B}}},
        {"the latest waiting camera wins", {{3, B, A}, {6, C, A}, {7.9, -1, A}, {8, -1, C}, {20, -1, C}}},
        {"after the hold an event moves at once", {{9, B, B}}},
        {"an event on the current camera cancels the wait", {{3, B, A}, {5, A, A}, {8, -1, A}, {12, -1, A}}},
        {"a camera of another wall is ignored", {{3, 100, -1}, {9, -1, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture f;
        f.grid->setLayout("spotlight");
        f.grid->setFollowsActivity(true);
        // The feed is requested by work on the event loop, so it exists only once the loop has
        // run.
        f.settle();
        ASSERT_EQ(f.engine->activityFeeds.size(), 1u);
        // Following starts with the first camera as the held selection although the spotlight
        // itself is still unset. The first event from a camera of the grid makes it visible: B's
        // event at second 3 leaves the spotlight reading A.
        EXPECT_EQ(f.grid->activity().camera, f.cameras[A].id);
        for (const auto& step : c.steps) {
            f.at(step.second);
            if (step.event >= 0) {
                // Leaves the first page so that the check below can tell whether the event brought
                // it back.
                f.grid->nextPage();
                // Index 100 stands for a camera that is not in the grid, so it gets a fresh id.
                const UUID id = step.event < 100 ? f.cameras[step.event].id : UUID::random();
                ASSERT_TRUE(f.engine->yieldActivity(id));
                f.settle();
                // A known camera's event returns to the first page even when that camera still has
                // to wait; an unknown one leaves the page at 1.
                EXPECT_EQ(f.grid->currentPage(), step.event < 100 ? 0 : 1) << step.second;
            }
            // -1: nothing moved the spotlight (following does not set it when it starts).
            EXPECT_EQ(f.grid->spotlight(), step.spotlight < 0 ? QString() : f.id(step.spotlight))
                << "at second " << step.second;
        }
    }
}

// Following needs both the switch and the spotlight layout. Turned on in the 2x2 layout it asks
// the engine for nothing, and changing the layout later is enough to start it.
TEST(CameraGridModelTest, FollowingRunsOnlyInTheSpotlightLayoutAndEndsQuietly) {
    GridFixture f;
    f.grid->setLayout("twoByTwo");
    f.grid->setFollowsActivity(true);
    f.settle();
    EXPECT_EQ(f.engine->activityRequests, 0);
    f.grid->setLayout("spotlight");
    f.settle();
    EXPECT_EQ(f.engine->activityRequests, 1);
    EXPECT_TRUE(f.grid->isFollowing());

    // A waiting camera's commit is cancelled when following stops; activity keeps its values.
    f.at(3);
    ASSERT_TRUE(f.engine->yieldActivity(f.cameras[1].id));
    f.settle();
    EXPECT_EQ(f.grid->activity().pending, f.cameras[1].id);
    f.grid->setFollowsActivity(false);
    f.settle();
    EXPECT_FALSE(f.grid->isFollowing());
    // One second past the end of the hold: had the wait survived, B would have the spotlight by
    // now.
    f.at(9);
    EXPECT_EQ(f.grid->spotlight(), f.id(0));
    EXPECT_EQ(f.grid->activity().pending, f.cameras[1].id);

    // Engine shutdown finishes the stream: the task ends, nothing else happens.
    f.grid->setFollowsActivity(true);
    f.settle();
    // Turning following on again asks for a new feed instead of taking up the earlier one, so the
    // one to finish is the last.
    ASSERT_EQ(f.engine->activityFeeds.size(), 2u);
    f.engine->activityFeeds.back().finish();
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.grid->isFollowing(); }));
    EXPECT_EQ(f.grid->spotlight(), f.id(0));
}

// The raw values are the strings setLayout() takes; the labels are for display and are not
// accepted there, as "Auto" shows in the layout test above.
TEST(CameraGridModelTest, LayoutChoicesNameTheirBundledIcons) {
    CameraLayoutChoices choices;
    test::CheckedModel checked{&choices};
    ASSERT_EQ(choices.rowCount(), 4);
    const QStringList raw{"auto", "twoByTwo", "threeByThree", "spotlight"};
    const QStringList labels{"Auto", "2×2", "3×3", "Spotlight"};
    for (int i = 0; i < 4; ++i) {
        const QModelIndex row = choices.index(i);
        EXPECT_EQ(choices.data(row, CameraLayoutChoices::rawRole).toString(), raw[i]);
        EXPECT_EQ(choices.data(row, CameraLayoutChoices::labelRole).toString(), labels[i]);
        const QString icon = choices.data(row, CameraLayoutChoices::iconRole).toString();
        // Dropping the three characters of "qrc" turns a qrc:/ address into the :/ path that QFile
        // can open.
        EXPECT_TRUE(QFile::exists(icon.mid(3))) << icon.toStdString();
    }
    const auto roles = choices.roleNames();
    EXPECT_EQ(roles.value(CameraLayoutChoices::rawRole), "raw");
    EXPECT_EQ(roles.value(CameraLayoutChoices::labelRole), "label");
    EXPECT_EQ(roles.value(CameraLayoutChoices::iconRole), "iconSource");
}

TEST(CameraListModelTest, KeepsRowsOfCamerasThatStay) {
    CameraListModel model;
    test::CheckedModel checked{&model};
    auto cameras = makeCameras(4);
    model.setCameras(cameras);
    // The spies start after the first list is in place, so they see just the change to the second.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy renamed(&model, &QAbstractItemModel::dataChanged);
    const auto extra = makeCameras(1)[0];
    // Camera 2 is gone, a new one stands third and the old fourth row comes first under another
    // name. The model has to get there by removing, inserting and moving rows, since a reset would
    // make a view build all its tiles again.
    std::vector<CameraSnapshot> next = {cameras[3], cameras[0], extra, cameras[2]};
    next[0].name = "Porch";
    model.setCameras(next);
    EXPECT_EQ(model.cameras(), next);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 1);   // camera 2 left
    EXPECT_EQ(inserted.count(), 1);  // the new one
    // The number of moves depends on how the rows are reordered, so it is left open; one is the
    // least that can bring the last row to the front.
    EXPECT_GE(moved.count(), 1);
    EXPECT_EQ(renamed.count(), 1);
    EXPECT_EQ(model.data(model.index(0), CameraListModel::nameRole).toString(), "Porch");

    QVariantList list{
        QVariantMap{{"id", QString::fromStdString(cameras[0].id.toString())}, {"name", "A"}},
        QVariantMap{{"id", "garbage"}, {"name", "B"}},
        QVariantMap{{"id", QString::fromStdString(cameras[0].id.toString())}, {"name", "again"}}};
    // The entry whose id cannot be parsed is dropped, and of two entries with the same id the
    // first one counts, so the name is "A" and not "again".
    EXPECT_EQ(camerasFromVariant(list), (std::vector<CameraSnapshot>{{cameras[0].id, "A"}}));
}

// The clock speaks the locale's time (12 or 24 hours, its own separator) and ticks seconds.
TEST(CameraTileModelTest, TheClockFollowsTheLocalesTimeFormat) {
    // An hour after noon tells the 12-hour clock from the 24-hour one, and single-digit minutes
    // and seconds show the leading zeros.
    const QDateTime afternoon(QDate(2026, 3, 4), QTime(14, 5, 9));
    struct Case {
        const char* locale;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", "2:05:09\u202fPM"},
        {"en_GB", "14:05:09"},
        {"de_DE", "14:05:09"},
        {"fi_FI", "14.05.09"},
    };
    // The default locale belongs to the whole process, so it is kept here and put back after the
    // loop; later tests would otherwise run in the last locale tried.
    const QLocale before;
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        CameraTileModel tile;
        QString text = tile.clockText(afternoon);
        text.replace(u' ', u'\u202f');  // CLDR versions differ in the space before "PM"
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.locale;
    }
    QLocale::setDefault(before);
}

// Live and connecting tiles show the banner when expanded, with navigation, and a live one
// expanded on a wall shows none. The statuses that report a problem show it on an unexpanded tile
// too, and missing credentials do so even on a wall.
TEST(CameraTileModelTest, BannerFollowsTheStatus) {
    struct Case {
        PreviewStatus status;
        bool expanded, wall, controls;
        bool banner;
        CameraTileModel::BannerFix fix;
        bool navigation;
    };
    using S = PreviewStatus;
    using F = CameraTileModel::BannerFix;
    // Hiding the controls hides the banner but not the reason for it: the last row still reads
    // Trust as its fix. A changed certificate is the one status here that asks for trust instead
    // of a retry.
    const Case cases[] = {
        {S::live, false, false, true, false, F::None, false},
        {S::connecting, false, false, true, false, F::None, false},
        {S::connecting, true, false, true, true, F::None, true},
        {S::live, true, false, true, true, F::None, true},
        {S::live, true, true, true, false, F::None, false},
        {S::liveWithPacketLoss, false, false, true, true, F::None, false},
        {S::credentialsRequired, false, true, true, true, F::Retry, false},
        {S::localNetworkDenied, false, false, true, true, F::Retry, false},
        {S::secureConnectionFailed, false, false, true, true, F::Retry, false},
        {S::unsupportedVideo, false, false, true, true, F::Retry, false},
        {S::connectionFailed, false, false, true, true, F::Retry, false},
        {S::certificateChanged, false, false, true, true, F::Trust, false},
        {S::certificateChanged, false, false, false, false, F::Trust, false},
    };
    for (const auto& c : cases) {
        CameraTileModel tile;
        tile.setStatus(ui::PreviewState::toQml(c.status));
        tile.setExpanded(c.expanded);
        tile.setWall(c.wall);
        tile.setControlsVisible(c.controls);
        const std::string label = std::string(describe(c.status)) + (c.expanded ? " expanded" : "") +
                                  (c.wall ? " wall" : "") + (c.controls ? "" : " no controls");
        EXPECT_EQ(tile.bannerVisible(), c.banner) << label;
        EXPECT_EQ(tile.bannerFix(), c.fix) << label;
        EXPECT_EQ(tile.bannerNavigation(), c.navigation) << label;
        // Packet loss does not count as live, although the picture is still running.
        EXPECT_EQ(tile.live(), c.status == S::live) << label;
    }
    EXPECT_EQ(statusText(S::live), "");
    EXPECT_EQ(statusText(S::connecting), "Connecting…");
    EXPECT_EQ(statusText(S::localNetworkDenied),
              "Allow Zentaro in system settings → Privacy & Security → Local Network.");
    EXPECT_EQ(statusText(S::certificateChanged), "The camera’s certificate has changed.");
    // A new tile reads Connecting, and a number outside the known statuses leaves it so.
    CameraTileModel tile;
    tile.setStatus(static_cast<ui::PreviewState::Status>(42));  // not a status: ignored
    EXPECT_EQ(tile.status(), ui::PreviewState::Status::Connecting);
}

// The menu depends on the place. Off the wall it ends with focus, timeline and remove, and has
// open unless the tile is expanded; on a wall it keeps open or close. Picture in picture appears
// where it is available, except that the expanded wall row has it switched off.
TEST(CameraTileModelTest, MenuAndControlsByPlace) {
    struct Case {
        bool expanded, wall, pip, hovered, controls;
        std::vector<QString> menu;
        bool clock, hoverControls;
    };
    // The clock shows on an expanded tile off the wall. Hover controls need both the pointer and
    // visible controls, and are left out on that same expanded tile.
    const Case cases[] = {
        {false, false, false, false, true, {"open", "focus", "timeline", "remove"}, false, false},
        {false,
         false,
         true,
         true,
         true,
         {"open", "pictureInPicture", "focus", "timeline", "remove"},
         false,
         true},
        {true, false, true, true, true, {"pictureInPicture", "focus", "timeline", "remove"}, true, false},
        {false, true, true, false, true, {"open", "pictureInPicture"}, false, false},
        {true, true, false, true, true, {"close"}, false, true},
        {false, true, false, true, false, {"open"}, false, false},
    };
    for (const auto& c : cases) {
        CameraTileModel tile;
        tile.setExpanded(c.expanded);
        tile.setWall(c.wall);
        tile.setPictureInPicture(c.pip);
        tile.setHovered(c.hovered);
        tile.setControlsVisible(c.controls);
        std::vector<QString> actions;
        for (const QVariant& item : tile.menuItems())
            actions.push_back(item.toMap().value("action").toString());
        EXPECT_EQ(actions, c.menu) << c.expanded << c.wall << c.pip;
        EXPECT_EQ(tile.showsClock(), c.clock) << c.expanded << c.wall;
        EXPECT_EQ(tile.showsHoverControls(), c.hoverControls) << c.expanded << c.wall << c.hovered;
    }
    CameraTileModel tile;
    // The flag is checked apart from the table above, which compares the action names alone.
    EXPECT_TRUE(tile.menuItems().last().toMap().value("destructive").toBool());
}

// Resting on a displayed tile for 300 ms starts its camera once, however long the pointer stays;
// 200 ms is too short, and a tile that is not displayed starts nothing.
TEST(CameraTileModelTest, HoverWarmsTheCameraUpAfterThreeTenthsOfASecond) {
    struct Case {
        const char* name;
        bool displayed;
        std::chrono::milliseconds rest;
        std::size_t starts;
    };
    for (const Case& c : {Case{"passing over", true, 200ms, 0}, Case{"resting", true, 300ms, 1},
                          Case{"resting long", true, 5000ms, 1}, Case{"not displayed", false, 1000ms, 0}}) {
        SCOPED_TRACE(c.name);
        GridFixture f;
        CameraTileModel tile;
        tile.setEngine(&f.handle);
        tile.setCamera(f.id(2));
        tile.setDisplayed(c.displayed);
        tile.setHovered(true);
        // Lets the hover's wait begin before the clock moves; otherwise the rest would not be
        // counted in full.
        f.settle();
        f.clock->advance(c.rest);
        f.settle();
        tile.setHovered(false);
        f.settle();
        // In the first case this brings the time since the pointer arrived to 1.2 s, well past the
        // 300 ms, so a count of 0 shows that leaving cancelled the wait.
        f.clock->advance(1s);
        f.settle();
        EXPECT_EQ(f.engine->started.size(), c.starts);
        if (c.starts) {
            EXPECT_EQ(f.engine->started[0], f.cameras[2].id);
        }
    }
}

// Both fixes restart the same camera and differ in the flag that reaches the engine: false for
// trying again, true for trusting the new certificate. Trusting also closes the confirmation.
TEST(CameraTileModelTest, FixesRestartTheCamera) {
    GridFixture f;
    CameraTileModel tile;
    tile.setEngine(&f.handle);
    tile.setCamera(f.id(0));
    tile.setName("Porch");
    tile.tryAgain();
    tile.setConfirmingCertificate(true);
    tile.trustNewCertificate();
    // The restarts are recorded once the loop has run; the list then has them in the order they
    // were asked for.
    f.settle();
    EXPECT_FALSE(tile.confirmingCertificate());
    EXPECT_EQ(f.engine->restarts,
              (std::vector<std::pair<UUID, bool>>{{f.cameras[0].id, false}, {f.cameras[0].id, true}}));
}

}  // namespace
}  // namespace zt::app
