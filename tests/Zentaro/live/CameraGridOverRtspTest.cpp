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

TEST(CameraGridOverRtspTest, TileWidthPicksTheStreamAndHidingClosesTheSubstream) {
    ManualEngine fixture;
    fixture.SetUp();
    GstRtspServer mainServer(liveStream("/main", 1280, 720));
    GstRtspServer subServer(liveStream("/sub", 640, 360));
    const auto camera = fixture.seed("Porch", StoredCamera{mainServer.url(), subServer.url(), {}, {}});
    ASSERT_EQ(fixture.list().size(), 1u);
    auto managed = fixture.streamOf(camera.id);
    ASSERT_TRUE(managed);

    ui::QtExecutionContext context;
    auto engine = std::make_shared<EngineOnItsQueue>(fixture.engine, fixture.recording.main.queue());
    ui::EngineHandle handle(engine, context.get_executor(), ManualClock::create());
    QQmlEngine qml;
    QQmlComponent component(
        &qml, ui::qmlModuleFile(QStringLiteral("Zentaro.Live"), QStringLiteral("CameraGrid.qml")));
    const QVariantList cameras{
        QVariantMap{{"id", QString::fromStdString(camera.id.toString())}, {"name", "Porch"}}};
    std::unique_ptr<QQuickItem> grid(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{"engine", QVariant::fromValue(&handle)}, {"cameras", cameras}, {"layout", "auto"}})));
    ASSERT_TRUE(grid) << component.errorString().toStdString();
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
    const UUID display = engine->attachments.back().display;
    ASSERT_TRUE(processEventsUntil([&] { return pictureWidth() == 640; }, std::chrono::seconds(30)));
    EXPECT_TRUE(fixture.onMain(
        [&] { return managed->isSubstreamStarted() && managed->isDisplayOnSubstream(display); }));

    // 1280 pixels wide: the same display moves to the main stream.
    window->resize(1280 + 36, 800);
    ASSERT_TRUE(processEventsUntil([&] { return surface->attachedQuality() == "main"; }));
    ASSERT_TRUE(processEventsUntil([&] { return pictureWidth() == 1280; }, std::chrono::seconds(30)));
    EXPECT_EQ(engine->attachments.back().display, display);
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

}  // namespace
}  // namespace zt::test
