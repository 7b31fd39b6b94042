// The zone editor's rules against a recording analysis double: drafting limits,
// tap clamping, the status line on a manual clock, saving with the notification
// authorisation, the camera picker, and what the canvas paints.
#include "Zentaro/setup/ZoneEditorModel.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/doubles/ManualAuthorizer.hpp"
#include "Zentaro/setup/CameraZonesModel.hpp"
#include "Zentaro/setup/ZoneCanvas.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using Answer = NotificationAuthorizer::Answer;

// Runs twenty passes of the event loop, so work that posts more work from one pass to the next can
// settle. It waits for no particular result, which suits checks that something did not happen; a
// result that must arrive is awaited with processEventsUntil.
void drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Gives each test a fresh editor on a manual clock, a fake engine and an authorizer that answers
// when told. Members are built in declaration order and the editor's initializer calls makeEditor,
// which reads analysis, main, clock and authorizer, so the editor has to stay declared after them.
class ZoneEditorTest : public ::testing::Test {
  protected:
    // Cancelled tasks finish on the GUI thread before the executor goes.
    ~ZoneEditorTest() override {
        // Members are destroyed after this body, so context, declared first and destroyed last,
        // still exists while drain unwinds the editor's tasks.
        editor.reset();
        drain();
    }

    // Editors made here share the fixture's doubles: a second one for the same camera reads what
    // the fake engine has stored, while unsaved edits go with the first.
    std::unique_ptr<ZoneEditorModel> makeEditor(UUID camera) {
        return std::make_unique<ZoneEditorModel>(analysis, camera, main, clock, authorizer);
    }
    // The canvas is taken as 160 by 90, so tap(16, 9) is the scene point (0.1, 0.1) and tap(144,
    // 81) is (0.9, 0.9).
    void tap(double x, double y) { editor->addPoint(x, y, 160, 90); }
    // Goes through the public drawing calls and leaves one finished four-cornered zone in the
    // editor's options, with no drawing in progress and nothing saved.
    void drawSquare(bool ignores) {
        editor->startDrawing(ignores);
        tap(16, 9);
        tap(144, 9);
        tap(144, 81);
        tap(16, 81);
        editor->finishPolygon();
    }
    // ASSERT_TRUE returns from this helper alone, so after a timeout the calling test goes on with
    // the failure already recorded.
    void saveEnds() {
        ASSERT_TRUE(test::processEventsUntil([&] { return !editor->saving(); }));
    }

    ui::QtExecutionContext context;
    MainQueue main = context.mainQueue();
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::FakeEngineClient> analysis = std::make_shared<test::FakeEngineClient>();
    std::shared_ptr<test::ManualAuthorizer> authorizer = std::make_shared<test::ManualAuthorizer>();
    UUID camera = UUID::random();
    std::unique_ptr<ZoneEditorModel> editor = makeEditor(camera);
};

TEST_F(ZoneEditorTest, APolygonNeedsThreePointsAndStopsAtSixtyFour) {
    tap(10, 10);  // idle: no tap reaches the editor's draft
    EXPECT_EQ(editor->draftCount(), 0);
    editor->startDrawing(false);
    // Each pass checks with 0, 1 and then 2 points before it adds the next. A refused
    // finishPolygon must keep both the draft and the drawing, or the three points would not be
    // there after the loop.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(editor->canFinishPolygon()) << i << " points";
        editor->finishPolygon();
        EXPECT_TRUE(editor->options().zones.empty());
        // These three points lie on one line, y = 10, and still allow a finish: the count is
        // enough.
        tap(10 + i, 10);
    }
    EXPECT_TRUE(editor->canFinishPolygon());
    // i runs from 3 to 64, which is 62 taps on top of the 3 above, so exactly one goes over the
    // limit.
    for (int i = 3; i < 65; ++i) tap(i, 20);
    EXPECT_EQ(editor->draftCount(), 64);  // the 65th tap is ignored
    editor->finishPolygon();
    ASSERT_EQ(editor->options().zones.size(), 1u);
    EXPECT_EQ(editor->options().zones[0].points.size(), 64u);
    EXPECT_FALSE(editor->options().zones[0].ignores);
    EXPECT_EQ(editor->drawing(), std::nullopt);
    EXPECT_TRUE(editor->draft().empty());
}

TEST_F(ZoneEditorTest, TapsAreKeptInsideThePictureAndUnusableOnesAreDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y, w, h;
        std::optional<ScenePoint> expected;
    };
    // The expected point is the tap divided by the canvas size and held to 0…1: -500 / 160 ends at
    // 0, and 9000 / 90 = 100 ends at 1. An infinite x is expected to be dropped, not pulled to the
    // edge, and so is a tap on a canvas side that is NaN, zero or negative.
    const Case cases[] = {
        {80, 45, 160, 90, ScenePoint{0.5, 0.5}},  {160, 90, 160, 90, ScenePoint{1, 1}},
        {160.4, -0.3, 160, 90, ScenePoint{1, 0}},  // an edge tap a hair outside
        {-500, 9000, 160, 90, ScenePoint{0, 1}},   // far outside the canvas
        {10, 10, nan, 90, std::nullopt},          {10, 10, 160, 0, std::nullopt},
        {10, 10, -160, 90, std::nullopt},         {nan, 10, 160, 90, std::nullopt},
        {inf, 10, 160, 90, std::nullopt},
    };
    editor->startDrawing(true);
    // One drawing runs through the whole table. Its four usable taps add up to more than the three
    // points finishPolygon needs below.
    for (const auto& c : cases) {
        const auto before = editor->draft().size();
        editor->addPoint(c.x, c.y, c.w, c.h);
        if (!c.expected) {
            // A dropped tap must leave the points collected so far alone, hence the comparison
            // with the size before it.
            EXPECT_EQ(editor->draft().size(), before) << c.x << "," << c.y << " on " << c.w << "x" << c.h;
            continue;
        }
        ASSERT_EQ(editor->draft().size(), before + 1);
        // Exact comparison works here because 0, 0.5 and 1 have exact double values.
        EXPECT_EQ(editor->draft().back(), *c.expected) << c.x << "," << c.y;
    }
    // Such a zone is saved whole: the engine drops zones with points outside 0…1.
    editor->finishPolygon();
    editor->save();
    saveEnds();
    ASSERT_EQ(analysis->saved.size(), 1u);
    ASSERT_EQ(analysis->saved[0].second.zones.size(), 1u);
    for (const auto& p : analysis->saved[0].second.zones[0].points) {
        // NaN fails these comparisons as well, so a point that slipped through as NaN would be
        // caught too.
        EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1);
    }
}

TEST_F(ZoneEditorTest, CancelDropsTheDraftAndRemoveOnlyChangesTheEditor) {
    drawSquare(false);
    drawSquare(true);
    // A third polygon is begun after two finished ones, so that cancelling has both a draft to
    // drop and zones it must leave alone.
    editor->startDrawing(false);
    tap(1, 1);
    tap(2, 2);
    editor->cancelDrawing();
    EXPECT_EQ(editor->drawing(), std::nullopt);
    EXPECT_TRUE(editor->draft().empty());
    ASSERT_EQ(editor->options().zones.size(), 2u);
    // Copied before the removal, because the zone at index 1 moves to index 0 once the first one
    // is gone.
    const auto kept = editor->options().zones[1];
    editor->removeZone(QString::fromStdString(editor->options().zones[0].id.toString()));
    // Text that does not parse as a UUID matches no zone, and the list stays as it is.
    editor->removeZone("not-a-uuid");
    ASSERT_EQ(editor->options().zones.size(), 1u);
    EXPECT_EQ(editor->options().zones[0], kept);
    const auto rows = editor->zoneRows();
    ASSERT_EQ(rows.size(), 1);
    // The survivor is the second square, drawn with ignores set to true.
    EXPECT_EQ(rows[0].toMap()["label"].toString(), "Ignore area");
    // Gives a save that should not have been started the time to reach the fake engine, so the
    // empty list below means something.
    drain();
    EXPECT_TRUE(analysis->saved.empty());
    // A new editor for the camera reads the stored options: the edits are gone.
    editor = makeEditor(camera);
    EXPECT_TRUE(editor->options().zones.empty());
}

TEST_F(ZoneEditorTest, TheFormEditsOnlyItsOwnFieldsAndKeepsThemInRange) {
    analysis->storedOptions.emplace_back(
        camera,
        SceneOptions{true, 0.3, 4, {SceneKind::vehicle, SceneKind::vehicleDeparture}, {}, false, true});
    // The fixture's editor was built before these options were stored, so a new one is needed to
    // load them.
    editor = makeEditor(camera);
    EXPECT_TRUE(editor->hasKind("vehicle"));
    editor->setKind("vehicle", false);
    editor->setKind("person", true);
    editor->setKind("vehicleDeparture", false);  // no toggle for it: left as loaded
    // vehicle is out and person is in, while the stored vehicleDeparture is still there although
    // the call above asked to switch it off.
    EXPECT_EQ(editor->options().kinds, (std::set<SceneKind>{SceneKind::person, SceneKind::vehicleDeparture}));
    // The rate is held to 2…10: 11 becomes 10, and 1 becomes 2 further down.
    editor->setSamplesPerSecond(11);
    EXPECT_EQ(editor->samplesPerSecond(), 10);
    EXPECT_EQ(editor->samplesLabel(), "Analysis: 10 fps");
    editor->setSamplesPerSecond(1);
    EXPECT_EQ(editor->samplesPerSecond(), 2);
    // NaN compares false with any bound, so a plain clamp would let it through. The loaded value,
    // 0.3, has to stay.
    editor->setSensitivity(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(editor->sensitivity(), 0.3);
    editor->setSensitivity(0.75);
    EXPECT_EQ(editor->sensitivity(), 0.75);
}

TEST_F(ZoneEditorTest, TheStatusLineIsReadOnceASecondFromTheStoredOptions) {
    struct Step {
        CameraAnalysisStatus status;
        const char* text;
    };
    // Neighbouring steps have different texts, so the wait for a step's text cannot be met by the
    // line left over from the step before.
    const Step steps[] = {
        {CameraAnalysisStatus::noSubstream, "A camera substream is required for analysis."},
        {CameraAnalysisStatus::active, ""},
        {CameraAnalysisStatus::thermal,
         "Detection paused because this computer is too hot. Motion analysis is still running."},
        {CameraAnalysisStatus::vehicleModelUnavailable, "The vehicle detection model is unavailable."},
        {CameraAnalysisStatus::disabled, ""},
    };
    EXPECT_EQ(editor->statusText(), "");
    // The status task has to be asleep on the clock before time moves; time that passed earlier
    // would not count towards its interval.
    ASSERT_TRUE(test::processEventsUntil([&] { return clock->sleeperCount() == 1; }));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        const QString before = editor->statusText();
        analysis->reported = step.status;
        // 999 ms and then 1 ms bracket the interval: the old text must still stand just before the
        // second is up. The drain gives a read that came too early the chance to show itself.
        clock->advance(999ms);
        drain();
        EXPECT_EQ(editor->statusText(), before);
        clock->advance(1ms);
        ASSERT_TRUE(test::processEventsUntil([&] { return editor->statusText() == step.text; }));
        // The free function must give the same wording as the editor's line.
        EXPECT_EQ(analysisStatusText(step.status), step.text);
    }
}

TEST_F(ZoneEditorTest, SavingWithNotificationsOffNeverAsksAndSavesExactlyTheEdits) {
    editor->setAnalysisEnabled(true);
    drawSquare(true);
    editor->save();
    saveEnds();
    EXPECT_EQ(authorizer->asked, 0);
    ASSERT_EQ(analysis->saved.size(), 1u);
    EXPECT_EQ(analysis->saved[0].first, camera);
    // Compared as a whole, so a field that the save changed or left out shows up here. The check
    // of enabled below makes sure that the edit itself is in what was compared.
    EXPECT_EQ(analysis->saved[0].second, editor->options());
    EXPECT_TRUE(analysis->saved[0].second.enabled);
    EXPECT_FALSE(editor->notificationPermissionDenied());
}

TEST_F(ZoneEditorTest, TheAuthorisationDecidesWhetherNotificationsAreSaved) {
    struct Case {
        const char* what;
        Answer answer;
        bool saved;
        bool denied;
    };
    // A request that failed is treated like a refusal: notifications are saved as off and the
    // denied note is shown.
    const Case cases[] = {
        {"granted", {true, false}, true, false},
        {"refused", {false, false}, false, true},
        {"failed", {false, true}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new editor for each case, so that the denied note read below cannot come from the case
        // before.
        editor = makeEditor(camera);
        editor->setNotifications(true);
        editor->save();
        // The answer can be given once the question has been put, which may take some turns of the
        // event loop after save().
        ASSERT_TRUE(test::processEventsUntil([&] { return authorizer->asked > 0; }));
        authorizer->answer(c.answer);
        saveEnds();
        // Saves pile up in the fake engine across the cases, so the latest one is the one to look
        // at.
        EXPECT_EQ(analysis->saved.back().second.notifications, c.saved);
        EXPECT_EQ(editor->notifications(), c.saved);  // a refusal turns the toggle off
        EXPECT_EQ(editor->notificationPermissionDenied(), c.denied);
        // Without this reset the next case's wait for asked > 0 would be met before its own
        // question was put.
        authorizer->asked = 0;
    }
    // Saving again with the toggle off keeps the note and asks nothing.
    editor->save();
    saveEnds();
    EXPECT_EQ(authorizer->asked, 0);
    EXPECT_TRUE(editor->notificationPermissionDenied());
}

TEST_F(ZoneEditorTest, AZoneDrawnWhileTheAuthorisationIsPendingSurvivesTheSave) {
    editor->setNotifications(true);
    editor->save();
    ASSERT_TRUE(test::processEventsUntil([&] { return authorizer->asked == 1; }));
    // The save works on the options as they were when it began. This square is therefore not
    // written by it, and must not be lost when the save hands its result back to the editor.
    drawSquare(false);
    authorizer->answer({false, false});
    saveEnds();
    ASSERT_EQ(analysis->saved.size(), 1u);
    EXPECT_TRUE(analysis->saved[0].second.zones.empty());
    // The toggle was on when the save began; the answer that arrives midway still decides what is
    // written.
    EXPECT_FALSE(analysis->saved[0].second.notifications);
    // Still there, unsaved; the refusal reached the toggle too.
    ASSERT_EQ(editor->options().zones.size(), 1u);
    EXPECT_FALSE(editor->notifications());
    // The toggle is off by now, so this save has no question to wait for and takes the square
    // along.
    editor->save();
    saveEnds();
    EXPECT_EQ(analysis->saved.back().second.zones, editor->options().zones);
}

TEST_F(ZoneEditorTest, SaveIsRefusedWhileDrawing) {
    editor->startDrawing(false);
    EXPECT_FALSE(editor->canSave());
    // save() has to refuse by itself and not rely on its caller having looked at canSave first.
    editor->save();
    EXPECT_FALSE(editor->saving());
    drain();
    EXPECT_TRUE(analysis->saved.empty());
}

TEST_F(ZoneEditorTest, ASaveStillReachesTheEngineWhenTheEditorGoesAway) {
    editor->setNotifications(true);
    drawSquare(false);
    // A copy, because the editor is gone by the time the saved zones are compared.
    const auto zones = editor->options().zones;
    editor->save();
    ASSERT_TRUE(test::processEventsUntil([&] { return authorizer->asked == 1; }));
    // The save is waiting for the authorisation at this point. It has to carry the options with
    // it, since the editor that started it no longer exists when the answer comes.
    editor.reset();
    authorizer->answer({true, false});
    ASSERT_TRUE(test::processEventsUntil([&] { return analysis->saved.size() == 1; }));
    EXPECT_EQ(analysis->saved[0].second.zones, zones);
}

// MARK: The camera picker

class CameraZonesTest : public ZoneEditorTest {
  protected:
    // The picker calls this factory for the camera to be edited, so its editors share the
    // fixture's doubles. As a member of the derived class it is destroyed before the base
    // destructor's body, whose drain then unwinds its editors' tasks too.
    CameraZonesModel zones{[this](const CameraSnapshot& c) { return makeEditor(c.id); }};
    CameraSnapshot a{UUID::random(), "Drive"};
    CameraSnapshot b{UUID::random(), "Yard"};
    CameraSnapshot c{UUID::random(), "Gate"};
};

TEST_F(CameraZonesTest, WithoutCamerasThereIsNoEditor) {
    zones.setCameras({});
    EXPECT_FALSE(zones.hasCameras());
    EXPECT_EQ(zones.editor(), nullptr);
    EXPECT_EQ(zones.selection(), std::nullopt);
}

TEST_F(CameraZonesTest, TheSelectionFollowsTheListAndANewCameraDropsUnsavedEdits) {
    analysis->storedOptions.emplace_back(c.id,
                                         SceneOptions{true, 0.9, 3, {SceneKind::pet}, {}, false, false});
    // With nothing selected before, the first camera of the list is taken and gets an editor at
    // once.
    zones.setCameras({a, b, c});
    EXPECT_EQ(zones.selection(), a.id);
    ASSERT_NE(zones.editor(), nullptr);
    EXPECT_EQ(zones.editor()->camera(), a.id);

    zones.selectIndex(1);
    EXPECT_EQ(zones.editor()->camera(), b.id);
    zones.editor()->setAnalysisEnabled(true);
    // Leaving the camera and coming back is enough to lose an edit that was not saved.
    zones.selectIndex(0);
    zones.selectIndex(1);
    EXPECT_FALSE(zones.editor()->analysisEnabled());  // rebuilt from the stored options

    // The selected camera disappears: the first remaining one is edited, with its options.
    zones.setCameras({c, a});
    // b was selected and is gone. c is taken because it comes first in the new list, although a
    // came first in the old one.
    EXPECT_EQ(zones.selection(), c.id);
    EXPECT_EQ(zones.editor()->camera(), c.id);
    EXPECT_EQ(zones.editor()->sensitivity(), 0.9);
    // Compared by address: as long as the selected camera stays in the list, the editor object
    // must not be rebuilt.
    const auto* kept = zones.editor();
    zones.setCameras({c, a, b});  // still there: same editor, edits kept
    EXPECT_EQ(zones.editor(), kept);
    zones.setCameras({});
    EXPECT_EQ(zones.editor(), nullptr);
    EXPECT_EQ(zones.selection(), std::nullopt);
}

// MARK: Painting

QColor at(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.pixel(x, y));
}

// Paints on a transparent 320 by 180 image, so an alpha above 0 means that paintZones touched the
// pixel.
QImage paint(const std::vector<SceneZone>& zones, const std::vector<ScenePoint>& draft,
             std::optional<bool> drawing) {
    QImage image(320, 180, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintZones(painter, QSizeF(320, 180), zones, draft, drawing);
    // Painting has to end before the image is handed out; a painter must not still be active on
    // it.
    painter.end();
    return image;
}

// On the 320 by 180 image the corners fall at (80, 45), (240, 45), (240, 135) and (80, 135). The
// pixel positions below follow from these.
const std::vector<ScenePoint> square{{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};

TEST(ZoneCanvasPaintTest, ZonesAreFilledAtTheirColourAndOutlinedSolidOrDashed) {
    struct Case {
        bool ignores;
        QColor colour;
    };
    for (const auto& c : {Case{false, ZoneColors::detectionZone}, Case{true, ZoneColors::ignoreArea}}) {
        SCOPED_TRACE(c.ignores);
        const auto image = paint({SceneZone{UUID::random(), square, c.ignores}}, {}, std::nullopt);
        const QColor inside = at(image, 160, 90);
        // The tolerances here and on the colours allow for rounding: 0.22 of 255 is about 56, and
        // a colour stored at so low an alpha can be off by a step or two.
        EXPECT_NEAR(inside.alphaF(), 0.22, 0.01);
        EXPECT_NEAR(inside.red(), c.colour.red(), 2);
        EXPECT_NEAR(inside.green(), c.colour.green(), 2);
        EXPECT_NEAR(inside.blue(), c.colour.blue(), 2);
        EXPECT_EQ(at(image, 20, 20).alpha(), 0);  // outside the zone
        // The vertex dot is the full colour.
        EXPECT_EQ(at(image, 80, 45).rgb(), c.colour.rgb());
        // Along the top edge (y = 45, line width 2), away from the dots: runs of
        // 5 on and 3 off for an ignore area, unbroken for a detection zone.
        int gaps = 0;
        int longestRun = 0;
        int run = 0;
        // Starts 10 pixels after the dot at x = 80 and stops 10 before the one at x = 240. The 140
        // pixels hold about 17 periods of 5 + 3, so 15 gaps and a longest run of 6 leave some room
        // for smoothed edges.
        for (int x = 90; x < 230; ++x) {
            // The fill's alpha of about 56 lies below this limit, so fill that shows through a gap
            // counts as off.
            const bool on = at(image, x, 45).alpha() > 128;
            // A gap is counted where a run ends, so off pixels before the first dash do not add
            // one.
            if (!on && run > 0) ++gaps;
            run = on ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
        }
        if (c.ignores) {
            EXPECT_GE(gaps, 15);
            EXPECT_LE(longestRun, 6);
        } else {
            EXPECT_EQ(gaps, 0);
        }
    }
}

TEST(ZoneCanvasPaintTest, ADraftIsOpenAndUnfilled) {
    // One point: one dot, no line.
    auto image = paint({}, {{0.5, 0.5}}, false);
    EXPECT_EQ(at(image, 160, 90).rgb(), ZoneColors::detectionZone.rgb());
    EXPECT_EQ(at(image, 170, 90).alpha(), 0);
    // Three points of an ignore area: the two drawn sides, no closing side, no fill.
    image = paint({}, {square[0], square[1], square[2]}, true);
    EXPECT_GT(at(image, 160 + 0, 45).alpha(), 0);  // top side (dash or gap: check a run)
    int topOn = 0;
    for (int x = 90; x < 230; ++x) topOn += at(image, x, 45).alpha() > 128;
    // Dashes of 5 in 8 cover about 87 of the 140 pixels, so 40 proves that the side is drawn
    // wherever the pattern starts.
    EXPECT_GT(topOn, 40);
    int closingOn = 0;  // the diagonal back from the last point to the first
    // Walks from (96, 54) to (224, 126) and leaves out a tenth at either end, where the dots and
    // the drawn sides are near.
    for (int i = 10; i <= 90; ++i)
        closingOn += at(image, 80 + 160 * i / 100, 45 + 90 * i / 100).alpha() > 128;
    EXPECT_EQ(closingOn, 0);
    // At x = 200 the triangle reaches from y = 45 down to about 112, so this point lies well
    // within it.
    EXPECT_EQ(at(image, 200, 60).alpha(), 0);  // inside the triangle: not filled
    // A zone with no points paints nothing; a canvas with no size paints nothing.
    image = paint({SceneZone{UUID::random(), {}, false}}, {}, std::nullopt);
    EXPECT_EQ(at(image, 160, 90).alpha(), 0);
    QImage empty(10, 10, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled, so the check below would otherwise
    // read chance values.
    empty.fill(Qt::transparent);
    QPainter painter(&empty);
    // The zone itself is valid here; the size alone has to stop the painting.
    paintZones(painter, QSizeF(std::numeric_limits<double>::quiet_NaN(), 0),
               {SceneZone{UUID::random(), square, false}}, {}, std::nullopt);
    painter.end();
    EXPECT_EQ(QColor::fromRgba(empty.pixel(5, 5)).alpha(), 0);
}

}  // namespace
}  // namespace zt::app
