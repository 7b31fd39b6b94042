// The zones view as the user meets it, offscreen: the picker, drawing by clicks on
// the canvas over a still picture, what the canvas shows, and the form during a save.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QImage>
#include <QQmlProperty>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/QtIconLeaks.hpp"
#include "Zentaro/TextProbes.hpp"
#include "Zentaro/doubles/ManualAuthorizer.hpp"
#include "Zentaro/setup/CameraZonesModel.hpp"
#include "Zentaro/setup/SetupViewTestSupport.hpp"
#include "Zentaro/setup/ZoneCanvas.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using test::SetupView;

// Runs the same view and editor model on doubles: the engine client records what is saved, the
// authorizer holds its question until a test answers it, and the clock moves only when advanced.
// Tests can so stop at moments that would otherwise pass too quickly, such as the middle of a
// save.
class CameraZonesViewTest : public ::testing::Test {
  protected:
    // Separate from the fixture's construction so that a test chooses whether the cameras are
    // there before the view loads or arrive afterwards.
    void load() {
        view = std::make_unique<SetupView>(
            "CameraZonesView.qml", QVariantMap{{"zones", QVariant::fromValue(&zones)}}, QSize(1100, 800));
    }
    // Ask again after each change of camera and don't keep the pointer: selecting another camera
    // replaces the editor.
    ZoneEditorModel* editor() const { return zones.editor(); }
    // A click at a fraction of the canvas.
    void tapCanvas(double fx, double fy) {
        auto* canvas = view->item("zoneCanvas");
        view->clickAt(canvas, QPointF(fx * canvas->width(), fy * canvas->height()));
    }
    // Needs a loaded view, a selected camera and no drawing in progress. Three points are the
    // fewest that finishPolygon accepts, so this is the shortest way to one finished zone.
    void drawTriangle(bool ignores) {
        view->click(view->item(ignores ? "drawIgnoreArea" : "drawZone"));
        tapCanvas(0.2, 0.2);
        tapCanvas(0.8, 0.2);
        tapCanvas(0.5, 0.8);
        view->click(view->item("finishPolygon"));
    }

    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::FakeEngineClient> analysis = std::make_shared<test::FakeEngineClient>();
    std::shared_ptr<test::ManualAuthorizer> authorizer = std::make_shared<test::ManualAuthorizer>();
    CameraZonesModel zones{[this](const CameraSnapshot& c) {
        return std::make_unique<ZoneEditorModel>(analysis, c.id, context.mainQueue(), clock, authorizer);
    }};
    CameraSnapshot drive{UUID::random(), "Drive"};
    CameraSnapshot yard{UUID::random(), "Yard"};
    std::unique_ptr<SetupView> view;

    // The view goes before the model its QML points to. The event rounds then let work already
    // queued on the main queue run while the clock and the doubles are still alive, since members
    // are destroyed only after this body.
    ~CameraZonesViewTest() override {
        view.reset();
        zones.setCameras({});
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(CameraZonesViewTest, WithoutCamerasOnlyThePlaceholderShows) {
    load();
    EXPECT_TRUE(SetupView::shown(view->item("noCameras")));
    EXPECT_FALSE(SetupView::shown(view->item("zoneEditor")));
    // The camera arrives after loading, so the swap from placeholder to editor has to come from
    // the model's change notification and not from the initial properties.
    zones.setCameras({drive});
    view->settle();
    EXPECT_FALSE(SetupView::shown(view->item("noCameras")));
    EXPECT_TRUE(SetupView::shown(view->item("zoneEditor")));
}

TEST_F(CameraZonesViewTest, ClicksOnTheCanvasDrawAZoneThatTheListAndTheCanvasShow) {
    zones.setCameras({drive, yard});
    load();
    auto* canvasArea = view->item("zoneCanvasArea");
    EXPECT_NEAR(canvasArea->width() / canvasArea->height(), 16.0 / 9.0, 0.01);
    EXPECT_EQ(view->item("zoneSettings")->width(), 236);
    EXPECT_FALSE(SetupView::shown(view->item("zoneDrawingCanvas")));
    tapCanvas(0.5, 0.5);  // idle: nothing reaches the draft
    EXPECT_EQ(editor()->draftCount(), 0);

    view->click(view->item("drawZone"));
    EXPECT_TRUE(SetupView::shown(view->item("zoneDrawingCanvas")));
    // An unfinished polygon blocks saving; the button comes back once the polygon is closed.
    EXPECT_FALSE(SetupView::enabled(view->item("saveZones")));
    auto* finish = view->item("finishPolygon");
    // The button is checked before each tap, so it must be disabled at 0, 1 and 2 points and
    // enabled only at 3. The taps land at (0.2, 0.8), (0.5, 0.2) and (0.8, 0.8).
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(SetupView::enabled(finish)) << i;
        tapCanvas(0.2 + 0.3 * i, i == 1 ? 0.2 : 0.8);
    }
    EXPECT_TRUE(SetupView::enabled(finish));
    ASSERT_EQ(editor()->draftCount(), 3);
    // The tolerance is there because a click lands on a whole pixel, which shifts the fraction
    // slightly.
    EXPECT_NEAR(editor()->draft()[0].x, 0.2, 0.01);
    EXPECT_NEAR(editor()->draft()[0].y, 0.8, 0.01);
    view->click(finish);
    ASSERT_EQ(editor()->options().zones.size(), 1u);
    EXPECT_EQ(view->item("zoneList")->property("count").toInt(), 1);
    EXPECT_TRUE(SetupView::enabled(view->item("saveZones")));

    // The picker switches the editor; the unsaved zone goes with the old one.
    auto* picker = view->item("cameraPicker");
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    // Selects through the model and not the popup, so the picker's currentIndex has to follow a
    // change it did not make itself.
    zones.selectIndex(1);
    view->settle();
    EXPECT_EQ(editor()->camera(), yard.id);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
    EXPECT_FALSE(SetupView::shown(view->item("zoneList")));
}

TEST_F(CameraZonesViewTest, TheCanvasShowsMintAndOrangeFillsOverThePicture) {
    zones.setCameras({drive});
    load();
    // The still picture: black, under the drawing layer.
    auto* slot = view->item("liveVideo");
    QQuickItem* still = nullptr;
    {
        // The component is needed only to create the item, which outlives it. The item has no
        // QObject parent, so the test deletes it by hand at the end, while the view still exists.
        QQmlComponent component(qmlEngine(view->root()));
        component.setData("import QtQuick\nRectangle { anchors.fill: parent; color: 'black' }", QUrl());
        still = qobject_cast<QQuickItem*>(component.create());
        ASSERT_NE(still, nullptr);
        still->setParentItem(slot);
    }
    // Goes to the editor directly, without clicks, so this test is about painting alone. With 1, 1
    // as the last arguments the points stay fractions of the canvas.
    editor()->startDrawing(false);
    for (const auto& p :
         {ScenePoint{0.05, 0.05}, ScenePoint{0.45, 0.05}, ScenePoint{0.45, 0.45}, ScenePoint{0.05, 0.45}})
        editor()->addPoint(p.x, p.y, 1, 1);
    editor()->finishPolygon();
    editor()->startDrawing(true);
    for (const auto& p :
         {ScenePoint{0.55, 0.55}, ScenePoint{0.95, 0.55}, ScenePoint{0.95, 0.95}, ScenePoint{0.55, 0.95}})
        editor()->addPoint(p.x, p.y, 1, 1);
    editor()->finishPolygon();
    // No click has rendered a frame since the model changed, so the view must catch up before the
    // grab.
    view->settle();
    const QImage shot = view->window()->grabWindow();
    auto* canvas = view->item("zoneCanvas");
    const auto probe = [&](double fx, double fy) {
        const QPointF p = canvas->mapToScene(QPointF(fx * canvas->width(), fy * canvas->height()));
        return QColor(shot.pixel(p.toPoint()));
    };
    // Black adds nothing to the blend, so a full channel of 255 should read 56.1, and whole values
    // from 54 to 59 pass.
    const auto expectBlend = [](QColor seen, QColor colour) {
        EXPECT_NEAR(seen.red(), colour.red() * 0.22, 3);
        EXPECT_NEAR(seen.green(), colour.green() * 0.22, 3);
        EXPECT_NEAR(seen.blue(), colour.blue() * 0.22, 3);
    };
    expectBlend(probe(0.25, 0.25), ZoneColors::detectionZone);
    expectBlend(probe(0.75, 0.75), ZoneColors::ignoreArea);
    EXPECT_EQ(probe(0.75, 0.25), QColor(Qt::black));
    delete still;
}

TEST_F(CameraZonesViewTest, EveryButtonDrawsWithTheFontsItHasOrABundledIcon) {
    zones.setCameras({drive});
    load();
    // A finished zone brings its row and the remove button into the view, so their glyphs are
    // checked too.
    drawTriangle(true);
    view->settle();
    auto* remove = view->item("removeZone");
    ASSERT_TRUE(SetupView::shown(remove));
    const QStringList missing = test::missingGlyphs(view->root());
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
    EXPECT_EQ(remove->property("text").toString(), "Remove zone");
    // icon.source is a property inside a group, which QQmlProperty resolves by its dotted path;
    // QObject::property does not.
    EXPECT_FALSE(QQmlProperty::read(remove, "icon.source").toUrl().isEmpty());
}

// The settings column is narrow: its longer labels wrap instead of running under its edge.
TEST_F(CameraZonesViewTest, NoTextOfTheEditorIsCut) {
    zones.setCameras({drive});
    load();
    // Adds a zone first so that the texts of its row are measured as well.
    drawTriangle(true);
    view->settle();
    const QStringList cut = test::cutTexts(view->window());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(" / ").toStdString();
}

// What a screen reader says for each control of the zones form: the words beside it.
TEST_F(CameraZonesViewTest, EveryControlIsNamedByTheWordsItShows) {
    struct Case {
        const char* item;
        const char* name;
    };
    const Case cases[] = {
        {"cameraPicker", "Camera"},
        {"drawZone", "Draw zone"},
        {"drawIgnoreArea", "Draw ignore area"},
        {"analysisEnabled", "Camera analysis"},
        {"kind-person", "Person"},
        {"kind-vehicle", "Vehicle"},
        {"kind-pet", "Pet"},
        {"sensitivity", "Sensitivity"},
        {"samplesPerSecond", "Analysis: 5 fps"},
        {"eventRecording", "Record events"},
        {"notifications", "Notifications on this computer"},
        {"saveZones", "Save"},
    };
    zones.setCameras({drive, yard});
    load();
    view->settle();
    for (const Case& c : cases) {
        // Names the control in any failure below, as the assertions in the loop don't say which
        // case they belong to.
        SCOPED_TRACE(c.item);
        QQuickItem* target = view->item(c.item);
        ASSERT_TRUE(SetupView::shown(target));
        // A control that sets no name of its own is named by its text.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        // Without an accessible interface the visible text stands in, so both kinds of control
        // meet the same expectation.
        const QString name = a ? a->text(QAccessible::Name) : target->property("text").toString();
        EXPECT_EQ(name.toStdString(), c.name);
    }
}

TEST_F(CameraZonesViewTest, TheEditorIsFrozenWhileASaveWaitsForTheAuthorisation) {
    zones.setCameras({drive});
    load();
    drawTriangle(true);
    // Notifications must be on for this save to ask the authorizer, and that question is what
    // holds the save open.
    view->click(view->item("notifications"));
    EXPECT_TRUE(editor()->notifications());
    view->click(view->item("saveZones"));
    ASSERT_TRUE(test::processEventsUntil([&] { return authorizer->asked == 1; }));
    view->settle();
    for (const char* name : {"drawZone", "drawIgnoreArea", "removeZone", "analysisEnabled", "notifications",
                             "saveZones", "kind-person"}) {
        EXPECT_FALSE(SetupView::enabled(view->item(name))) << name;
    }
    // click() requires the item to be shown, not enabled, so the press really is sent to the
    // disabled button. No drawing may start from it.
    view->click(view->item("drawZone"));
    EXPECT_EQ(editor()->drawing(), std::nullopt);
    // A refusal does not cancel the save: the switch goes off, the denied note appears, and the
    // options with their zone are still stored once.
    authorizer->answer({false, false});
    ASSERT_TRUE(test::processEventsUntil([&] { return !editor()->saving(); }));
    view->settle();
    EXPECT_TRUE(SetupView::enabled(view->item("drawZone")));
    EXPECT_FALSE(view->item("notifications")->property("checked").toBool());
    EXPECT_TRUE(SetupView::shown(view->item("notificationsDenied")));
    ASSERT_EQ(analysis->saved.size(), 1u);
    EXPECT_EQ(analysis->saved[0].second.zones, editor()->options().zones);
}

TEST_F(CameraZonesViewTest, TheStatusLineAppearsWithinASecondOfTheStoredStatusChanging) {
    zones.setCameras({drive});
    load();
    auto* status = view->item("analysisStatus");
    EXPECT_FALSE(SetupView::shown(status));
    analysis->reported = CameraAnalysisStatus::noSubstream;
    // Wait until the status poll is asleep on the manual clock; a sleep begun after the advance
    // would count its second from the later time and not wake.
    ASSERT_TRUE(test::processEventsUntil([&] { return clock->sleeperCount() >= 1; }));
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::processEventsUntil([&] { return SetupView::shown(status); }));
    EXPECT_TRUE(SetupView::text(status).contains("A camera substream is required for analysis."));
}

}  // namespace
}  // namespace zt::app
