// The wall and the picture-in-picture panel over the real engine, its cameras in a
// private keyring and streaming from GStreamer's RTSP server, on a private X server:
// decoded, moving video in every tile of the wall; the panel on the substream only.
#include <gtest/gtest.h>
#include <QTest>

#include <cstdlib>

#include "ZTEngine/client/EngineTestSupport.hpp"
#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "Zentaro/EngineOnItsQueue.hpp"
#include "Zentaro/desktop/DesktopQtRig.hpp"
#include "support/qt/MesaLeaks.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt::test {
namespace {

std::optional<Dimensions> pictureSize(const ui::CameraVideoSurface& surface) {
    return surface.frameTarget() ? surface.frameTarget()->size() : std::nullopt;
}

// The part of a window's grab an item covers, in device pixels.
QRect pixelRect(const QQuickItem& item, const QImage& grab, const QQuickWindow& window) {
    const qreal scale = grab.width() / qreal(window.width());
    const QRectF scene = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    return QRect(qRound(scene.x() * scale), qRound(scene.y() * scale), qRound(scene.width() * scale),
                 qRound(scene.height() * scale))
        .intersected(grab.rect());
}

// The test pattern is a bright ball moving over black: pixels of the ball, and pixels
// that differ between two grabs, inside one rectangle.
struct Probe {
    int bright = 0;
    int changed = 0;
};
Probe probe(const QImage& before, const QImage& after, const QRect& area) {
    Probe out;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = before.pixel(x, y);
            const QRgb b = after.pixel(x, y);
            if (qGray(b) > 160) ++out.bright;
            if (std::abs(qGray(a) - qGray(b)) > 60) ++out.changed;
        }
    }
    return out;
}

// The engine fixture with the desktop windows over it: the views reach the engine
// through the application's engine handle, as they do in the application.
class DesktopEngineXvfbTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        client = std::make_shared<EngineOnItsQueue>(engine, recording.main.queue());
        rig = std::make_unique<DesktopQtRig>();
        handle = std::make_unique<ui::EngineHandle>(client, rig->context.get_executor(), rig->clock);
        ui::EngineAccess::of(rig->engine).setHandle(handle.get());
    }
    void TearDown() override {
        // The windows let go of their displays while the engine still runs.
        if (rig) {
            rig->model->closeWalls();
            rig->model->dismissPicture();
            rig->settle();
            rig.reset();
        }
        handle.reset();
        client.reset();  // the engine goes on its own queue
        EngineTest::TearDown();
    }

    // Waits for pictures to reach the screen, lets the fade in end, then grabs twice
    // with new pictures painted between the grabs.
    std::pair<QImage, QImage> grabsOfMovingVideo(QQuickWindow& window,
                                                 const std::vector<ui::CameraVideoSurface*>& surfaces) {
        for (auto* surface : surfaces) {
            EXPECT_TRUE(processEventsUntil([&] { return surface->readyForDisplay(); }, 30s));
        }
        rig->advance(ui::CameraVideoSurface::fadeDuration * 2);
        std::vector<std::uint64_t> painted;
        for (auto* surface : surfaces) {
            EXPECT_TRUE(processEventsUntil([&] { return surface->liveOpacity() == 1.0; }));
            painted.push_back(surface->paintedPictures());
        }
        QImage before = window.grabWindow();
        for (std::size_t i = 0; i < surfaces.size(); ++i) {
            EXPECT_TRUE(
                processEventsUntil([&] { return surfaces[i]->paintedPictures() >= painted[i] + 5; }, 30s))
                << "surface " << i << " painted " << surfaces[i]->paintedPictures() - painted[i];
        }
        return {std::move(before), window.grabWindow()};
    }

    std::shared_ptr<EngineOnItsQueue> client;
    std::unique_ptr<DesktopQtRig> rig;
    std::unique_ptr<ui::EngineHandle> handle;
};

TEST_F(DesktopEngineXvfbTest, AWallOfFourCamerasShowsMovingVideoInEveryTile) {
    std::vector<std::unique_ptr<GstRtspServer>> servers;
    std::vector<CameraSnapshot> cameras;
    for (int i = 0; i < 4; ++i) {
        servers.push_back(std::make_unique<GstRtspServer>(liveStream("/main", 320, 180, 300)));
        cameras.push_back(
            seed("Camera " + std::to_string(i + 1), StoredCamera{servers.back()->url(), {}, {}, {}}));
    }
    ASSERT_EQ(list().size(), 4u);

    rig->model->setCameras(cameras);
    ASSERT_EQ(rig->model->screens().size(), 1u);
    rig->model->openWall(client.get(), rig->model->screens());
    WallWindow* wall = rig->wallWindow(rig->model->wallOrder().at(0));
    ASSERT_NE(wall, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wall));
    EXPECT_EQ(wall->geometry(), QRect(0, 0, 1920, 1080));

    std::vector<ui::CameraVideoSurface*> surfaces;
    for (const auto& camera : cameras) {
        const QString name = "tile-" + QString::fromStdString(camera.id.toString());
        QQuickItem* tile = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (tile = findItem(wall, name.toUtf8().constData())); }));
        QList<QQuickItem*> found;
        collectItems(tile, "surface", found);
        ASSERT_EQ(found.size(), 1);
        auto* surface = qobject_cast<ui::CameraVideoSurface*>(found.first());
        ASSERT_NE(surface, nullptr);
        surfaces.push_back(surface);
    }
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        ASSERT_TRUE(processEventsUntil([&] { return pictureSize(*surfaces[i]).has_value(); }, 30s)) << i;
        EXPECT_EQ(pictureSize(*surfaces[i])->width, 320) << i;
        EXPECT_EQ(surfaces[i]->camera(), QString::fromStdString(cameras[i].id.toString()));
    }
    // Every display the wall made reached the engine's camera it names.
    ASSERT_GE(client->attachments.size(), 4u);
    for (const auto& [display, camera] : client->assigned) {
        const auto managed = streamOf(camera);
        ASSERT_TRUE(managed);
        EXPECT_TRUE(onMain([&] { return managed->displayCount() >= 1; }));
    }

    const auto [before, after] = grabsOfMovingVideo(*wall, surfaces);
    ASSERT_FALSE(after.isNull());
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const QRect area = pixelRect(*surfaces[i], after, *wall);
        ASSERT_GT(area.width() * area.height(), 100 * 100) << i;
        const Probe p = probe(before, after, area);
        EXPECT_GT(p.bright, 200) << "tile " << i << " shows no picture";
        EXPECT_GT(p.changed, 50) << "tile " << i << " shows a still picture";
    }
    if (HasFailure()) after.save("/tmp/zt-desktop-engine-wall.png");
}

TEST_F(DesktopEngineXvfbTest, ThePanelAsksForTheSubstreamOnlyAndShowsItsVideo) {
    GstRtspServer mainServer(liveStream("/main", 640, 360, 300));
    GstRtspServer subServer(liveStream("/sub", 320, 180, 300));
    const auto camera = seed("Porch", StoredCamera{mainServer.url(), subServer.url(), {}, {}});
    ASSERT_EQ(list().size(), 1u);
    const auto managed = streamOf(camera.id);
    ASSERT_TRUE(managed);

    rig->model->showPicture(client.get(), camera, {});
    PicturePanel* panel = rig->picturePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    auto* surface = qobject_cast<ui::CameraVideoSurface*>(findItem(panel, "panelVideo"));
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return surface->isAttached(); }));
    EXPECT_EQ(surface->attachedQuality(), "sub");
    // Until the substream's first keyframe the running main stream stands in.
    auto onSubstream = [&] {
        const auto size = pictureSize(*surface);
        return size && size->width == 320 && size->height == 180;
    };
    ASSERT_TRUE(processEventsUntil(onSubstream, 30s));
    const UUID display = client->attachments.back().display;
    EXPECT_TRUE(
        onMain([&] { return managed->isSubstreamStarted() && managed->isDisplayOnSubstream(display); }));

    const auto [before, after] = grabsOfMovingVideo(*panel, {surface});
    const QRect area = pixelRect(*surface, after, *panel);
    const Probe p = probe(before, after, area);
    EXPECT_GT(p.bright, 100) << "the panel shows no picture";
    EXPECT_GT(p.changed, 20) << "the panel shows a still picture";
    if (HasFailure()) after.save("/tmp/zt-desktop-engine-panel.png");

    // Wider than the main stream: a grid tile would move to it, the panel stays on the substream.
    panel->resize(1280, 720);
    ASSERT_TRUE(processEventsUntil([&] { return surface->width() >= 1280; }));
    const auto painted = surface->paintedPictures();
    bool leftTheSubstream = false;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            leftTheSubstream = leftTheSubstream || !onSubstream();
            return surface->paintedPictures() >= painted + 5;
        },
        30s));
    EXPECT_FALSE(leftTheSubstream);
    ASSERT_FALSE(client->attachments.empty());
    for (const auto& attachment : client->attachments) {
        EXPECT_EQ(attachment.camera, camera.id);
        EXPECT_EQ(attachment.quality, StreamQuality::sub()) << static_cast<int>(attachment.quality.kind);
    }
    EXPECT_TRUE(
        onMain([&] { return managed->isDisplayOnSubstream(display) && managed->displayCount() == 1; }));
}

}  // namespace
}  // namespace zt::test
