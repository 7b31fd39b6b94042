// The tray panel over the real engine: cameras from the catalog in a private keyring,
// thumbnails decoded by the engine's preview cache from each camera's substream.
#include <gtest/gtest.h>
#include <QTest>

#include "ZTEngine/client/EngineTestSupport.hpp"
#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/desktop/DesktopQtRig.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt::test {
namespace {

// The panel's engine calls against the real engine; the synchronous one runs on the
// engine's main queue, which in this test is a thread of its own.
struct EngineMenuHop : CameraMenuEngine {
    EngineTest& fixture;
    explicit EngineMenuHop(EngineTest& f) : fixture(f) {}
    MenuImages menuImages(const std::vector<UUID>& cameras) override {
        return fixture.onMain([&] { return fixture.engine->menuImages(cameras); });
    }
    asio::awaitable<void> refreshMenuImages(std::vector<UUID> cameras) override {
        co_await fixture.engine->refreshMenuImages(std::move(cameras));
    }
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        co_return co_await fixture.engine->cameras();
    }
};

TEST_F(EngineTest, TheTrayPanelShowsTheSubstreamThumbnailsTheEngineSamples) {
    const auto a = seed("Drive", unreachable("a", "rtsp://127.0.0.1:9/a-sub"));
    const auto b = seed("Garden", unreachable("b", "rtsp://127.0.0.1:9/b-sub"));
    (void)list();
    const auto& unit = testPictures().front();
    ASSERT_TRUE(unit.isKeyframe);
    const auto now = std::chrono::system_clock::now();
    for (const auto& id : {a.id, b.id}) streamOf(id)->subStream()->bus()->publish(unit, now);

    DesktopQtRig rig;
    EngineMenuHop hop(*this);
    CameraMenu menu(*rig.model, hop, *rig.timing, rig.platform, {}, rig.context.get_executor(), rig.clock);
    TrayMenu tray(menu, *rig.timing, &rig.engine);
    rig.timing->beginAtActivation();
    tray.showPanel();  // the model is empty: the panel loads the engine's list first
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.panel()));
    ASSERT_TRUE(processEventsUntil([&] { return !rig.timing->intervalOpen(); }, 30s));
    EXPECT_EQ(rig.model->cameras().size(), 2u);
    const auto records = rig.posts->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "cache_hit=false");  // nothing cached: the first refresh drew them
    for (const auto& tile : menu.tiles()) {
        const QImage image = menu.shownImage(tile.toMap()["id"].toString());
        EXPECT_FALSE(image.isNull());
        EXPECT_GT(image.width(), image.height());
    }
    tray.hidePanel();
    rig.settle();
}

}  // namespace
}  // namespace zt::test
