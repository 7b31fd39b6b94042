// The zones view over the application's engine on a private X server, with a real
// camera (GStreamer's RTSP server) added through the engine and a scene-analysis
// double behind it that records what the engine applies: a zone drawn by clicks
// and saved arrives as exactly the options on screen; the fills show mint and
// orange at 0.22 over the picture; the status line follows the analysis.
#include <gtest/gtest.h>

#include "ZTEngine/archive/RecordingFolder.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/setup/CameraZonesModel.hpp"
#include "Zentaro/setup/SetupViewTestSupport.hpp"
#include "Zentaro/setup/ZoneCanvas.hpp"
#include "support/engine/FakeCameraAnalysis.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using test::SetupView;

// Answers without suspending, so a save with notifications on goes straight through. The first
// flag is the one that grants: CameraZonesViewTests.cpp answers with it false and sees the switch
// turned off.
class AllowAll final : public NotificationAuthorizer {
  public:
    asio::awaitable<Answer> requestAuthorization() override { co_return Answer{true, false}; }
};

// Joins a real LocalEngineClient to the zones view and swaps in the analysis double at one place
// only, the makeAnalysis factory. A save in the view therefore travels through the editor model
// and the engine before the double records it.
class ZonesOverEngineTest : public ::testing::Test {
  protected:
    ZonesOverEngineTest() {
        RecordingManager::Dependencies dependencies;
        dependencies.blocking = EnginePools::blocking().executor();
        auto recording = RecordingManager::create(main, UserDefaults::standard(), std::nullopt, dependencies);
        auto previews = CameraPreviewCache::create(RecordingFolder::stateFolder() / "Previews",
                                                   EnginePools::blocking().makeQueue("test.previews"));
        LocalEngineClient::Environment environment{
            main, ManagedCamera::Environment{main, EnginePools::live().executor()}, {}, {}, {}};
        // The lambda keeps its own shared_ptr copy, so the engine applies options to the same
        // object the test reads through the analysis member. The RecordingManager it is handed is
        // not needed.
        environment.makeAnalysis = [analysis = analysis](std::shared_ptr<RecordingManager>) {
            return std::static_pointer_cast<CameraAnalyzing>(analysis);
        };
        engine = LocalEngineClient::create(std::nullopt, CameraCatalog::create("app.zentaro.camera"),
                                           std::move(recording), std::move(previews), std::move(environment));
    }
    // The order matters. The view goes first because its QML holds a plain pointer to zones. The
    // camera list is emptied next because editors hold a shared_ptr to the engine, and only then
    // is the engine shut down on a main queue that still exists.
    ~ZonesOverEngineTest() override {
        view.reset();
        zones.setCameras({});
        test::shutDownEngine(main, engine);
    }

    template <class T>
    T run(asio::awaitable<T> call) {
        return test::runOnMain(main, std::move(call));
    }
    bool run(asio::awaitable<void> call) { return test::runOnMain(main, std::move(call)); }
    // Takes fractions from 0 to 1 and reads the canvas size at each tap, so the tests don't depend
    // on the pixel size the layout gives it.
    void tapCanvas(double fx, double fy) {
        auto* canvas = view->item("zoneCanvas");
        view->clickAt(canvas, QPointF(fx * canvas->width(), fy * canvas->height()));
    }

    ui::QtExecutionContext context;
    MainQueue main = context.mainQueue();
    std::shared_ptr<test::FakeCameraAnalysis> analysis = std::make_shared<test::FakeCameraAnalysis>();
    std::shared_ptr<LocalEngineClient> engine;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    // Built before the constructor body fills engine. That works because the lambda captures this
    // and reads engine only when an editor is made.
    CameraZonesModel zones{[this](const CameraSnapshot& c) {
        return std::make_unique<ZoneEditorModel>(engine, c.id, main, clock, std::make_shared<AllowAll>());
    }};
    std::unique_ptr<SetupView> view;
};

TEST_F(ZonesOverEngineTest, ADrawnZoneIsAppliedExactlyAsShownAndTheStatusLineFollowsTheAnalysis) {
    test::GstRtspServer server(test::GstRtspServer::Options{});
    CameraManaging::Progress progress = [](const DiagnosticUpdate&) {};
    const auto camera = run(engine->addCamera(CameraCandidate::manual(server.url(), std::string()), "Drive",
                                              "", "", std::move(progress)));
    // The engine must have announced the camera to the analysis before any zone exists, and
    // exactly once.
    ASSERT_EQ(analysis->added, std::vector<CameraSnapshot>{camera});
    zones.setCameras(run(engine->cameras()));
    view = std::make_unique<SetupView>("CameraZonesView.qml",
                                       QVariantMap{{"zones", QVariant::fromValue(&zones)}}, QSize(1100, 800));
    // The picture under the canvas: black, until the video surface takes the slot.
    QQmlComponent component(qmlEngine(view->root()));
    component.setData("import QtQuick\nRectangle { anchors.fill: parent; color: 'black' }", QUrl());
    // create() hands ownership to the caller, and setParentItem below sets only the visual parent,
    // so this pointer stays responsible for deleting the item.
    std::unique_ptr<QQuickItem> still(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(still);
    still->setParentItem(view->item("liveVideo"));

    // A detection zone in the top-left quarter and an ignore area in the bottom right, by clicks.
    view->click(view->item("drawZone"));
    // Only the first element names std::pair; the braced ones after it take its type. The corners
    // span 0.05 to 0.45, which puts the centre at 0.25, the point probed below.
    for (const auto& [x, y] : {std::pair{0.05, 0.05}, {0.45, 0.05}, {0.45, 0.45}, {0.05, 0.45}})
        tapCanvas(x, y);
    view->click(view->item("finishPolygon"));
    view->click(view->item("drawIgnoreArea"));
    for (const auto& [x, y] : {std::pair{0.55, 0.55}, {0.95, 0.55}, {0.95, 0.95}, {0.55, 0.95}})
        tapCanvas(x, y);
    view->click(view->item("finishPolygon"));
    view->click(view->item("analysisEnabled"));
    // This click turns pets off: the kinds expected after the save are person and vehicle only.
    view->click(view->item("kind-pet"));
    view->click(view->item("notifications"));
    ZoneEditorModel* editor = zones.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->options().zones.size(), 2u);

    const QImage shot = view->window()->grabWindow();
    auto* canvas = view->item("zoneCanvas");
    // Scene coordinates index the image directly, which holds while one scene unit is one pixel of
    // the grab.
    const auto probe = [&](double fx, double fy) {
        return QColor(
            shot.pixel(canvas->mapToScene(QPointF(fx * canvas->width(), fy * canvas->height())).toPoint()));
    };
    // Over black the blend is just the colour times 0.22: a channel of 200 must read about 44, and
    // 40 to 48 passes.
    for (const auto& [at, colour] : {std::pair{QPointF(0.25, 0.25), ZoneColors::detectionZone},
                                     std::pair{QPointF(0.75, 0.75), ZoneColors::ignoreArea}}) {
        const QColor seen = probe(at.x(), at.y());
        EXPECT_NEAR(seen.red(), colour.red() * 0.22, 4) << at.x();
        EXPECT_NEAR(seen.green(), colour.green() * 0.22, 4) << at.x();
        EXPECT_NEAR(seen.blue(), colour.blue() * 0.22, 4) << at.x();
    }
    // The top-right quarter lies in neither polygon, so it must be exactly black, with no
    // tolerance.
    EXPECT_EQ(probe(0.75, 0.25), QColor(Qt::black));

    view->click(view->item("saveZones"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !editor->saving(); }));
    // One entry also proves that drawing and switching applied nothing before Save was clicked.
    ASSERT_EQ(analysis->applied.size(), 1u);
    const auto& applied = analysis->applied[0];
    EXPECT_EQ(applied.camera, camera.id);
    EXPECT_TRUE(applied.withCamera);
    // Equality with the editor alone would pass if both were wrong, so the checks below pin the
    // values themselves.
    EXPECT_EQ(applied.options, editor->options());
    EXPECT_TRUE(applied.options.enabled);
    EXPECT_TRUE(applied.options.notifications);
    EXPECT_EQ(applied.options.kinds, (std::set<SceneKind>{SceneKind::person, SceneKind::vehicle}));
    ASSERT_EQ(applied.options.zones.size(), 2u);
    // Zones keep the order they were drawn in: detection first, ignore area second.
    EXPECT_FALSE(applied.options.zones[0].ignores);
    EXPECT_TRUE(applied.options.zones[1].ignores);
    for (const auto& zone : applied.options.zones) {
        EXPECT_EQ(zone.points.size(), 4u);
        for (const auto& p : zone.points) EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1);
    }

    // The status line reads the engine once a second.
    auto* status = view->item("analysisStatus");
    for (const auto& [reported, text] :
         {std::pair{CameraAnalysisStatus::noSubstream, "A camera substream is required for analysis."},
          {CameraAnalysisStatus::thermal,
           "Detection paused because this computer is too hot. Motion analysis is still running."},
          {CameraAnalysisStatus::vehicleModelUnavailable, "The vehicle detection model is unavailable."},
          {CameraAnalysisStatus::active, ""}}) {
        // The new status is set before the clock moves, so the read that this second triggers
        // finds it. The last case, active, has no text and must hide the line again.
        analysis->reported = reported;
        clock->advance(1s);
        ASSERT_TRUE(test::processEventsUntil([&] { return editor->statusText() == text; })) << text;
        view->settle();
        EXPECT_EQ(SetupView::shown(status), std::string(text) != "");
        // text is a const char*, so it is wrapped in std::string to compare characters and not
        // addresses.
        if (std::string(text) != "") {
            EXPECT_TRUE(SetupView::text(status).endsWith(text));
        }
    }
    // Takes the picture out of the scene while the view, which the fixture destroys later, is
    // still there.
    still.reset();
}

}  // namespace
}  // namespace zt::app
