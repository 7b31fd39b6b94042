/*
 * Drives the camera menu on a manual clock and checks its camera list, refresh schedule, opening
 * actions, timing record and image conversion. The rig joins a desktop model, a fake engine that
 * records the catalog loads and refreshes asked of it, and counters for the menu's two actions.
 * Tests usually fill the model, call contentShown() to start a presentation, then advance the
 * clock or settle the executor before they read the results. Work runs on the rig's executor, so a
 * result is not there until one of those two calls has been made.
 */
#include "Zentaro/desktop/CameraMenu.hpp"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "Zentaro/desktop/DesktopTestDoubles.hpp"

namespace zt::test {
namespace {

using namespace std::chrono_literals;

// Member order matters: the menu is built from references to the model, engine, timing and
// platform, so these are declared before it and outlive it.
struct MenuRig {
    DesktopRig desktop;
    FakeMenuEngine engine;
    std::shared_ptr<RecordingSignposter> posts = std::make_shared<RecordingSignposter>(desktop.clock);
    MenuPresentationTiming timing{posts, desktop.io.get_executor(), desktop.clock};
    int mainOpened = 0;
    int quits = 0;
    std::unique_ptr<CameraMenu> menu;

    MenuRig() {
        // The fake engine shares the clock, so its sampling delay passes with the same advance()
        // calls as the menu's waits.
        engine.clock = desktop.clock;
        menu =
            std::make_unique<CameraMenu>(*desktop.model, engine, timing, desktop.platform,
                                         CameraMenu::Actions{[this] { ++mainOpened; }, [this] { ++quits; }},
                                         desktop.io.get_executor(), desktop.clock);
    }
    // The menu goes first, then the executor runs what it left pending while the engine and timing
    // still exist.
    ~MenuRig() {
        menu.reset();
        desktop.settle();
    }
    void advance(std::chrono::milliseconds d) { desktop.advance(d); }
};

// With seven cameras the count stays 7 while the tiles stop at c5, so the limit cuts the view and
// not the total.
TEST(CameraMenuTest, ListsTheFirstSixCamerasAndCountsThemAll) {
    MenuRig rig;
    const auto cameras = cameraList(7);
    rig.desktop.model->setCameras(cameras);
    EXPECT_EQ(rig.menu->cameraCount(), 7);
    EXPECT_EQ(names(rig.menu->visibleCameras()),
              (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5"}));
    const auto tiles = rig.menu->tiles();
    ASSERT_EQ(tiles.size(), 6);
    EXPECT_EQ(tiles[5].toMap()["name"].toString(), "c5");
    EXPECT_FALSE(tiles[0].toMap()["hasImage"].toBool());  // nothing cached: a black tile
    EXPECT_TRUE(rig.menu->shownImage(tiles[0].toMap()["id"].toString()).isNull());

    rig.desktop.model->setCameras(cameraList(2));
    EXPECT_EQ(rig.menu->visibleCameras().size(), 2u);
}

// With an empty cache, refreshes start at 0, 2 and 4 s, giving counts of 1, 2 and 3. With a cached
// image the first one waits, so the same moments give 0, 1 and 2. One cached camera out of three
// is enough to delay it.
TEST(CameraMenuTest, RefreshesAtOnceWithoutCacheAndAfterTwoSecondsWithOne) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "empty cache");
        MenuRig rig;
        const auto cameras = cameraList(3);
        rig.desktop.model->setCameras(cameras);
        if (cached) rig.engine.cache[cameras[1].id] = solidImage(32, 18);
        rig.menu->contentShown();
        rig.desktop.settle();
        EXPECT_EQ(rig.engine.refreshes.size(), cached ? 0u : 1u);
        // Stopping at 1999 ms and then adding 1 ms pins the boundary: a refresh that came early
        // would show here.
        rig.advance(1999ms);
        EXPECT_EQ(rig.engine.refreshes.size(), cached ? 0u : 1u);
        rig.advance(1ms);
        EXPECT_EQ(rig.engine.refreshes.size(), cached ? 1u : 2u);
        rig.advance(2s);
        EXPECT_EQ(rig.engine.refreshes.size(), cached ? 2u : 3u);
        ASSERT_TRUE(rig.menu->refresh());
        EXPECT_EQ(rig.menu->refresh()->size(), 3u);
        // The refresh asks for all three cameras, including the one that already has an image.
        EXPECT_EQ(rig.engine.refreshes.back().size(), 3u);
    }
}

// Sampling takes 500 ms and the menu closes after 100 ms, so the refresh is cut off midway.
TEST(CameraMenuTest, ClosingDuringARefreshWritesNothingAndReopeningStartsFresh) {
    MenuRig rig;
    rig.engine.sampling = 500ms;
    rig.desktop.model->setCameras(cameraList(2));
    rig.menu->contentShown();
    const auto first = rig.menu->presentation();
    rig.advance(100ms);
    ASSERT_EQ(rig.engine.refreshes.size(), 1u);
    rig.menu->contentRemoved();
    // Goes well past the moment the sampling would have ended, so a late write would have shown
    // up.
    rig.advance(1s);
    EXPECT_FALSE(rig.menu->refresh());
    EXPECT_FALSE(rig.menu->presentation());

    rig.menu->contentShown();  // the cache now holds what the cut-off refresh sampled
    EXPECT_NE(rig.menu->presentation(), first);
    EXPECT_FALSE(rig.menu->refresh());
    // The cached images delay the refresh by 2 s; the next 500 ms cover its sampling.
    rig.advance(2s);
    rig.advance(500ms);
    EXPECT_TRUE(rig.menu->refresh());
}

// Five seconds pass with a single load, so a failed catalog is not asked again while the panel
// stays open. Closing and showing it again allows one more load, which brings the count to 2.
TEST(CameraMenuTest, AnEmptyListIsLoadedOncePerPresentation) {
    MenuRig rig;
    rig.menu->contentShown();  // the catalog fails: the panel stays empty
    rig.advance(5s);
    EXPECT_EQ(rig.engine.catalogLoads, 1);
    EXPECT_EQ(rig.menu->cameraCount(), 0);
    rig.menu->contentRemoved();

    rig.engine.catalog = cameraList(3);
    rig.menu->contentShown();
    rig.desktop.settle();
    EXPECT_EQ(rig.engine.catalogLoads, 2);
    EXPECT_EQ(rig.menu->cameraCount(), 3);
    ASSERT_FALSE(rig.engine.refreshes.empty());
    EXPECT_EQ(rig.engine.refreshes.back().size(), 3u);
}

TEST(CameraMenuTest, OpeningTheMainWindowRequestsTheCameraAndMakesTheAppRegular) {
    MenuRig rig;
    const auto cameras = cameraList(2);
    rig.desktop.model->setCameras(cameras);
    rig.desktop.platform.policy = ActivationPolicy::accessory;
    rig.menu->openCamera(QString::fromStdString(cameras[1].id.toString()));
    EXPECT_EQ(rig.desktop.model->requestedCamera(), cameras[1].id);
    EXPECT_EQ(rig.desktop.platform.policy, ActivationPolicy::regular);
    EXPECT_EQ(rig.desktop.platform.activations, 1);
    EXPECT_EQ(rig.mainOpened, 1);

    rig.menu->openZentaro();
    // Opening without a camera also clears the request left by openCamera above.
    EXPECT_EQ(rig.desktop.model->requestedCamera(), std::nullopt);
    EXPECT_EQ(rig.mainOpened, 2);
    // An id that does not parse opens nothing, so the count stays at 2.
    rig.menu->openCamera("not an id");
    EXPECT_EQ(rig.mainOpened, 2);
    rig.menu->quitZentaro();
    EXPECT_EQ(rig.quits, 1);
}

TEST(CameraMenuTest, TheOpeningIntervalEndsWhenTheRefreshedThumbnailsAreDrawn) {
    MenuRig rig;
    const auto cameras = cameraList(2);
    rig.desktop.model->setCameras(cameras);
    rig.timing.beginAtActivation();
    rig.menu->contentShown();
    // Each drawn report carries this text, which ties it to the presentation it was drawn for.
    const QString p = rig.menu->presentationText();
    // No time needs to pass: with an empty cache the refresh starts at once.
    rig.desktop.settle();
    ASSERT_TRUE(rig.menu->refresh());
    for (const auto& tile : rig.menu->tiles()) {
        EXPECT_TRUE(tile.toMap()["hasImage"].toBool());
        EXPECT_FALSE(rig.menu->shownImage(tile.toMap()["id"].toString()).isNull());
        rig.menu->thumbnailDrawn(tile.toMap()["id"].toString(), p);
    }
    EXPECT_FALSE(rig.timing.intervalOpen());
    const auto records = rig.posts->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "cache_hit=false");
}

// Equal cache keys mean that both calls returned the same shared pixel data, not a second
// conversion. Replacing the engine's image must change the key, or a view comparing keys would
// keep the old picture.
TEST(CameraMenuTest, AnUnchangedEngineImageStaysTheSameQImage) {
    MenuRig rig;
    const auto cameras = cameraList(1);
    rig.desktop.model->setCameras(cameras);
    rig.engine.cache[cameras[0].id] = solidImage(64, 36, 10);
    const QString id = QString::fromStdString(cameras[0].id.toString());
    const auto first = rig.menu->shownImage(id);
    const auto again = rig.menu->shownImage(id);
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    EXPECT_EQ(first.size(), QSize(64, 36));
    EXPECT_EQ(qRed(first.pixel(3, 3)), 10);
    rig.engine.cache[cameras[0].id] = solidImage(64, 36, 20);
    EXPECT_NE(rig.menu->shownImage(id).cacheKey(), first.cacheKey());
    EXPECT_TRUE(rig.menu->shownImage("not an id").isNull());
}

TEST(CameraMenuImageTest, MalformedMenuImagesBecomeNoImage) {
    auto shortPixels = std::make_shared<MenuImage>(*solidImage(8, 8));
    // An 8 by 8 RGBA picture needs 8 * 8 * 4 = 256 bytes; with only 10, a conversion that trusted
    // the size would read past the end.
    shortPixels->rgba.resize(10);
    auto zero = std::make_shared<MenuImage>();
    // The three cases are too few pixels, a default-made image and a null pointer.
    for (const auto& image : {std::shared_ptr<const MenuImage>(shortPixels),
                              std::shared_ptr<const MenuImage>(zero), std::shared_ptr<const MenuImage>()}) {
        EXPECT_TRUE(menuQImage(image).isNull());
    }
}

}  // namespace
}  // namespace zt::test
