// The grid over the real engine and GStreamer's RTSP server: one camera with a
// main stream (/main, 1280×720) and a substream (/sub, 640×360). The tile's surface
// picks the stream by its pixel width, and letting go of it closes the substream.
#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ZTEngine/client/EngineTestSupport.hpp"
#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/QmlModules.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/EngineOnItsQueue.hpp"
#include "Zentaro/live/CameraGrid.hpp"
#include "support/qt/QtTestSupport.hpp"

#include "Zentaro/QtIconLeaks.hpp"

namespace zt::test {
namespace {

// The grid view over the fixture's engine, as the main window shows it, with its
// display clock on a manual clock.
struct GridOverEngine {
    ui::QtExecutionContext context;
    std::shared_ptr<EngineOnItsQueue> engine;
    ui::EngineHandle handle;
    CheckedQmlEngine qml;
    std::unique_ptr<QQuickItem> grid;

    GridOverEngine(ManualEngine& fixture, const std::vector<CameraSnapshot>& cameras)
        : engine(std::make_shared<EngineOnItsQueue>(fixture.engine, fixture.recording.main.queue())),
          handle(engine, context.get_executor(), ManualClock::create()) {
        QQmlComponent component(
            &qml, ui::qmlModuleFile(QStringLiteral("Zentaro.Live"), QStringLiteral("CameraGrid.qml")));
        QVariantList list;
        for (const auto& camera : cameras)
            list.append(QVariantMap{{"id", QString::fromStdString(camera.id.toString())},
                                    {"name", QString::fromStdString(camera.name)}});
        grid.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"engine", QVariant::fromValue(&handle)}, {"cameras", list}, {"layout", "auto"}})));
        if (!grid) ADD_FAILURE() << component.errorString().toStdString();
    }
};

TEST(CameraGridOverRtspTest, TileWidthPicksTheStreamAndHidingClosesTheSubstream) {
    ManualEngine fixture;
    fixture.SetUp();
    GstRtspServer mainServer(liveStream("/main", 1280, 720));
    GstRtspServer subServer(liveStream("/sub", 640, 360));
    const auto camera = fixture.seed("Porch", StoredCamera{mainServer.url(), subServer.url(), {}, {}});
    ASSERT_EQ(fixture.list().size(), 1u);
    auto managed = fixture.streamOf(camera.id);
    ASSERT_TRUE(managed);

    GridOverEngine view(fixture, {camera});
    auto& grid = view.grid;
    ASSERT_TRUE(grid);
    auto window = std::make_unique<QQuickWindow>();
    window->resize(480 + 36, 400);  // the grid insets its tiles by 18 points each side
    grid->setParentItem(window->contentItem());
    grid->setSize(window->size());
    QObject::connect(window.get(), &QWindow::widthChanged, grid.get(), [&](int w) { grid->setWidth(w); });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    auto* tile = findItem(window->contentItem(), "tile-" + QString::fromStdString(camera.id.toString()));
    ASSERT_TRUE(tile);
    auto* surface = qobject_cast<ui::CameraVideoSurface*>(findItem(tile, "surface"));
    ASSERT_TRUE(surface);
    auto pictureWidth = [&] {
        auto size = surface->frameTarget()->size();
        return size ? size->width : 0;
    };

    // 480 pixels wide: the substream feeds the tile.
    ASSERT_TRUE(processEventsUntil([&] { return surface->attachedQuality() == "sub"; }));
    const UUID display = view.engine->attachments.back().display;
    ASSERT_TRUE(processEventsUntil([&] { return pictureWidth() == 640; }, std::chrono::seconds(30)));
    EXPECT_TRUE(fixture.onMain(
        [&] { return managed->isSubstreamStarted() && managed->isDisplayOnSubstream(display); }));

    // 1280 pixels wide: the same display moves to the main stream.
    window->resize(1280 + 36, 800);
    ASSERT_TRUE(processEventsUntil([&] { return surface->attachedQuality() == "main"; }));
    ASSERT_TRUE(processEventsUntil([&] { return pictureWidth() == 1280; }, std::chrono::seconds(30)));
    EXPECT_EQ(view.engine->attachments.back().display, display);
    EXPECT_FALSE(fixture.onMain([&] { return managed->isDisplayOnSubstream(display); }));

    // Back to the substream, then hidden: the substream closes 5 s after the last holder.
    window->resize(480 + 36, 400);
    ASSERT_TRUE(processEventsUntil([&] { return pictureWidth() == 640; }, std::chrono::seconds(30)));
    window->hide();
    ASSERT_TRUE(processEventsUntil([&] { return !surface->isAttached(); }));
    ASSERT_TRUE(
        processEventsUntil([&] { return fixture.onMain([&] { return managed->isReleasePending(); }); }));
    EXPECT_TRUE(fixture.onMain([&] { return managed->isSubstreamStarted(); }));
    fixture.cameraClock->advance(std::chrono::seconds(4));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(fixture.onMain([&] { return managed->isSubstreamStarted(); }));
    fixture.cameraClock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(
        processEventsUntil([&] { return fixture.onMain([&] { return !managed->isSubstreamStarted(); }); }));

    grid.reset();
    window.reset();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixture.TearDown();
}

// Three cameras in two columns on a window one row high: the third camera's tile
// (main stream and substream from one server) starts out of view. Scrolled away, it
// lets go as a hidden window does: the substream closes 5 s later, not before, and
// scrolling back within that time takes the open substream again.
TEST(CameraGridOverRtspTest, ScrollingATileOutOfViewClosesItsSubstreamFiveSecondsLater) {
    ManualEngine fixture;
    fixture.SetUp();
    GstRtspServer first(liveStream("/main", 320, 180, 200));
    GstRtspServer second(liveStream("/main", 320, 180, 200));
    GstRtspServer::Options both = liveStream("/main", 1280, 720);
    both.morePaths = {"/sub"};
    both.width = 640;
    both.height = 360;
    both.eventsFile = (fixture.recording.folder.path() / "third.events").string();
    GstRtspServer third(both);
    const std::string sub = "rtsp://127.0.0.1:" + std::to_string(third.port()) + "/sub";
    const std::vector<CameraSnapshot> cameras{fixture.seed("Porch", StoredCamera{first.url(), {}, {}, {}}),
                                              fixture.seed("Yard", StoredCamera{second.url(), {}, {}, {}}),
                                              fixture.seed("Gate", StoredCamera{third.url(), sub, {}, {}})};
    ASSERT_EQ(fixture.list().size(), 3u);
    auto managed = fixture.streamOf(cameras[2].id);
    ASSERT_TRUE(managed);

    GridOverEngine view(fixture, cameras);
    auto& grid = view.grid;
    ASSERT_TRUE(grid);
    // 236 × 133 tiles in rows 141 points apart; 120 points of view show one row.
    auto window = std::make_unique<QQuickWindow>();
    window->resize(480 + 36, 120);
    grid->setParentItem(window->contentItem());
    grid->setSize(window->size());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* flickable = findItem(window->contentItem(), "gridFlickable");
    ASSERT_TRUE(flickable);
    auto surfaceOf = [&](const CameraSnapshot& camera) {
        auto* tile = findItem(window->contentItem(), "tile-" + QString::fromStdString(camera.id.toString()));
        return tile ? qobject_cast<ui::CameraVideoSurface*>(findItem(tile, "surface")) : nullptr;
    };
    auto* gate = surfaceOf(cameras[2]);
    ASSERT_TRUE(gate && surfaceOf(cameras[0]));
    const auto toBottom = [&] {
        flickable->setProperty("contentY",
                               flickable->property("contentHeight").toReal() - flickable->height());
    };
    const auto settle = [] { processEventsUntil([] { return false; }, std::chrono::milliseconds(200)); };
    const auto substreamStarted = [&] {
        return fixture.onMain([&] { return managed->isSubstreamStarted(); });
    };

    ASSERT_TRUE(processEventsUntil([&] { return surfaceOf(cameras[0])->isAttached(); }));
    settle();
    EXPECT_FALSE(gate->isAttached());
    EXPECT_FALSE(substreamStarted());

    // Scrolled into view: the substream feeds it; the first row lets go.
    toBottom();
    ASSERT_TRUE(processEventsUntil([&] { return gate->attachedQuality() == "sub"; }));
    ASSERT_TRUE(processEventsUntil([&] { return gate->readyForDisplay(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(surfaceOf(cameras[0])->isAttached());
    EXPECT_TRUE(processEventsUntil([&] { return third.count("PLAY /sub") == 1; }));

    // Out of view for 4 s and back: the substream was kept, no new connection.
    flickable->setProperty("contentY", 0);
    ASSERT_TRUE(processEventsUntil([&] { return !gate->isAttached(); }));
    ASSERT_TRUE(
        processEventsUntil([&] { return fixture.onMain([&] { return managed->isReleasePending(); }); }));
    settle();  // the release's sleep is on the clock
    fixture.cameraClock->advance(std::chrono::seconds(4));
    settle();
    EXPECT_TRUE(substreamStarted());
    toBottom();
    ASSERT_TRUE(processEventsUntil([&] { return gate->isAttached(); }));
    ASSERT_TRUE(
        processEventsUntil([&] { return fixture.onMain([&] { return !managed->isReleasePending(); }); }));
    fixture.cameraClock->advance(std::chrono::seconds(2));
    settle();
    EXPECT_TRUE(substreamStarted());
    EXPECT_EQ(third.count("PLAY /sub"), 1u);

    // Out of view for good: open at 4.9 s, closed at 5 s.
    flickable->setProperty("contentY", 0);
    ASSERT_TRUE(processEventsUntil([&] { return !gate->isAttached(); }));
    ASSERT_TRUE(
        processEventsUntil([&] { return fixture.onMain([&] { return managed->isReleasePending(); }); }));
    settle();
    fixture.cameraClock->advance(std::chrono::milliseconds(4900));
    settle();
    EXPECT_TRUE(substreamStarted());
    fixture.cameraClock->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(processEventsUntil([&] { return !substreamStarted(); }));
    EXPECT_TRUE(processEventsUntil([&] { return third.count("TEARDOWN /sub") == 1; }));

    grid.reset();
    window.reset();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixture.TearDown();
}

}  // namespace
}  // namespace zt::test
