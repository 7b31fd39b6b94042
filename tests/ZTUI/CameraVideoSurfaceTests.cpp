/*
 * Exercises the camera surface from pure geometry up to the pixels that reach the window. Most
 * surface tests build a SurfaceFixture, whose engine records attachments, detachments and requests
 * and whose clock moves when the test advances it. The surface reacts to property changes in a
 * later turn of the event loop, so tests wait with processEventsUntil for something to happen and
 * call settle before asserting that nothing more did. Pictures enter through the surface's frame
 * target, and the result is read back from its state or from a grabbed window image.
 */
#include "ZTUI/CameraVideoSurface.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <QProcess>

#include "SurfaceTestSupport.hpp"
#include "ZTUI/CameraVideoSurfaceFrames.hpp"
#include "ZTUI/CameraVideoSurfaceGeometry.hpp"

namespace zt::ui {
namespace {

using namespace std::chrono_literals;
using test::SurfaceFixture;

// The boundary belongs to the smaller stream: 960 pixels still give sub and 961 give main. A fixed
// main or sub request ignores the width, as 100 pixels with main and 4000 with sub show.
TEST(CameraVideoSurfaceGeometryTest, QualityByPixelWidth) {
    struct Case {
        std::optional<StreamQuality> requested;
        int pixels;
        StreamQuality::Kind wanted;
    };
    const Case cases[] = {
        {std::nullopt, 960, StreamQuality::Kind::sub},
        {std::nullopt, 961, StreamQuality::Kind::main},
        {std::nullopt, 0, StreamQuality::Kind::sub},
        {StreamQuality::automatic(1920), 480, StreamQuality::Kind::sub},
        {StreamQuality::automatic(100), 1920, StreamQuality::Kind::main},
        {StreamQuality::main(), 100, StreamQuality::Kind::main},
        {StreamQuality::sub(), 4000, StreamQuality::Kind::sub},
    };
    for (const auto& c : cases) EXPECT_EQ(wantedQuality(c.requested, c.pixels).kind, c.wanted) << c.pixels;
    EXPECT_EQ(pixelWidth(480, 2), 960);
    // The width is scaled before it is rounded: 480.5 × 2 is 961, whereas rounding 480.5 first
    // would give an even number and could land on the wrong side of the boundary.
    EXPECT_EQ(pixelWidth(480.5, 2), 961);
    EXPECT_EQ(pixelWidth(480.25, 2), 961);  // 960.5 rounds up
    // Negative and NaN widths become 0 pixels, which the table above maps to sub, so a bad layout
    // value still leads to a defined stream.
    EXPECT_EQ(pixelWidth(-3, 1), 0);
    EXPECT_EQ(pixelWidth(std::numeric_limits<double>::quiet_NaN(), 1), 0);
}

// Box bounds are fractions of the fitted picture, not of the view, so the bars around the picture
// have to be added to each position.
TEST(CameraVideoSurfaceGeometryTest, BoxesFollowTheFittedPicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CameraDetectionOverlay overlay;
    overlay.aspectRatio = 16.0 / 9.0;
    // The second person box has a NaN coordinate and must drop out alone: the person query below
    // expects the first box and nothing else.
    overlay.boxes = {{SceneKind::person, {0, 0, 0.5, 0.5}},
                     {SceneKind::vehicle, {0.5, 0.5, 0.5, 0.5}},
                     {SceneKind::vehicleDeparture, {0, 0, 1, 1}},
                     {SceneKind::person, {nan, 0, 0.1, 0.1}},
                     {SceneKind::pet, {-0.5, 1.2, 0.2, 0.2}}};
    // 16:9 in a 4:3 view: letterboxed to 400 × 225 from y 37.5.
    EXPECT_EQ(overlayRects(overlay, SceneKind::person, 400, 300),
              std::vector<QRectF>{QRectF(0, 37.5, 200, 112.5)});
    // x is 0.5 × 400 = 200, and y is 37.5 + 0.5 × 225 = 150, the bar above the picture plus half
    // the picture's height.
    EXPECT_EQ(overlayRects(overlay, SceneKind::vehicle, 400, 300),
              std::vector<QRectF>{QRectF(200, 150, 200, 112.5)});
    // The bounds of this box are valid and cover the whole picture, so the empty result comes from
    // its kind alone.
    EXPECT_TRUE(overlayRects(overlay, SceneKind::vehicleDeparture, 400, 300).empty());
    // Outside 0…1 is drawn where it falls (the tile clips it), never rejected or clamped.
    EXPECT_EQ(overlayRects(overlay, SceneKind::pet, 400, 300),
              std::vector<QRectF>{QRectF(-200, 307.5, 80, 45)});

    struct Unusable {
        double aspect, width, height;
    };
    // Each row spoils one of aspect, width and height while the boxes stay as they were. A zero or
    // non-finite value must give an empty list, not rectangles with infinite or NaN coordinates.
    for (const Unusable& u : {Unusable{0, 400, 300}, Unusable{-1, 400, 300}, Unusable{nan, 400, 300},
                              Unusable{std::numeric_limits<double>::infinity(), 400, 300},
                              Unusable{16.0 / 9, 0, 300}, Unusable{16.0 / 9, 400, 0}}) {
        overlay.aspectRatio = u.aspect;
        EXPECT_TRUE(overlayRects(overlay, SceneKind::person, u.width, u.height).empty()) << u.aspect;
    }
    // Pillarboxed: 4:3 in a 16:9 view.
    EXPECT_EQ(fittedRect(4.0 / 3, 640, 360), QRectF(80, 0, 480, 360));
    // With the last argument true the picture fills the view regardless of aspect. Without it, the
    // width is 360 × 4/3 = 480, and the remaining 160 split into bars of 80 on each side.
    EXPECT_EQ(fittedRect(4.0 / 3, 640, 360, true), QRectF(0, 0, 640, 360));
}

// Each case removes one condition for being seen and leaves the others true, which proves that any
// one of these alone is enough to detach and that restoring it is enough to attach again.
TEST(CameraVideoSurfaceTest, AttachesWhenSeenAndLetsGoWhenNot) {
    struct Case {
        const char* name;
        std::function<void(SurfaceFixture&)> hide;
        std::function<void(SurfaceFixture&)> unhide;
    };
    const Case cases[] = {
        {"item hidden", [](SurfaceFixture& f) { f.surface->setVisible(false); },
         [](SurfaceFixture& f) { f.surface->setVisible(true); }},
        {"parent hidden", [](SurfaceFixture& f) { f.window->contentItem()->setVisible(false); },
         [](SurfaceFixture& f) { f.window->contentItem()->setVisible(true); }},
        {"not displayed", [](SurfaceFixture& f) { f.surface->setDisplayed(false); },
         [](SurfaceFixture& f) { f.surface->setDisplayed(true); }},
        {"zero width", [](SurfaceFixture& f) { f.surface->setWidth(0); },
         [](SurfaceFixture& f) { f.surface->setWidth(480); }},
        {"window minimised", [](SurfaceFixture& f) { f.window->setWindowState(Qt::WindowMinimized); },
         [](SurfaceFixture& f) { f.window->setWindowState(Qt::WindowNoState); }},
        {"window hidden", [](SurfaceFixture& f) { f.window->hide(); },
         [](SurfaceFixture& f) { f.window->show(); }},
        {"taken out of the window", [](SurfaceFixture& f) { f.surface->setParentItem(nullptr); },
         [](SurfaceFixture& f) { f.surface->setParentItem(f.window->contentItem()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps the recorded counts starting from zero, so the exact
        // numbers below hold for each case.
        SurfaceFixture f;
        f.engine->previews[f.camera] = test::jpegOf(64, 48, Qt::red);
        // Building the surface and giving it a camera must not open a stream; that waits until it
        // is shown.
        EXPECT_EQ(f.attachCount(), 0u);
        ASSERT_TRUE(f.show());
        ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
        EXPECT_TRUE(f.attachedTo("sub"));
        EXPECT_EQ(f.engine->attachments[0].quality, StreamQuality::sub());
        EXPECT_EQ(f.engine->previewRequests.size(), 1u);
        EXPECT_EQ(f.engine->overlayRequests.size(), 1u);
        EXPECT_TRUE(f.surface->isOverlayTaskRunning());

        c.hide(f);
        ASSERT_TRUE(test::processEventsUntil([&] { return f.engine->detachments.size() == 1; }));
        EXPECT_FALSE(f.surface->isAttached());
        // The detachment has to name the display that was attached, as that is how the engine can
        // tell which one to release.
        EXPECT_EQ(f.engine->detachments[0], f.displayId());
        // Settling gives a wrong late attach or a lingering overlay task the chance to show up
        // before the two checks below.
        f.settle();
        EXPECT_FALSE(f.surface->isOverlayTaskRunning());
        EXPECT_EQ(f.attachCount(), 1u);

        c.unhide(f);
        ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 2; }));
        // The same display comes back, and loading starts again.
        EXPECT_EQ(f.engine->attachments[1].display, f.engine->attachments[0].display);
        EXPECT_TRUE(f.attachedTo("sub"));
        // Coming back from hidden asks for a new preview and a new overlay stream, unlike a mere
        // change of quality, which keeps both.
        EXPECT_EQ(f.engine->previewRequests.size(), 2u);
        EXPECT_EQ(f.engine->overlayRequests.size(), 2u);
    }
}

// Starts exactly on the boundary, so a single extra pixel is enough to change the stream while
// preview and overlays carry on.
TEST(CameraVideoSurfaceTest, ResizingAcrossTheSubstreamWidthReattachesWithoutReloading) {
    SurfaceFixture f({960, 540});
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    EXPECT_TRUE(f.attachedTo("sub"));

    f.surface->setWidth(961);
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 2; }));
    EXPECT_TRUE(f.attachedTo("main"));
    EXPECT_EQ(f.engine->attachments[1].display, f.engine->attachments[0].display);
    // Switching quality is a second attach with the same display and no detach in between, so the
    // display is not given up during the change.
    EXPECT_TRUE(f.engine->detachments.empty());

    // Within one side of the boundary nothing is called.
    f.surface->setWidth(1200);
    // Settling after each width gives each its own refresh. Set in one turn, the two would be
    // merged and 1200 would go unchecked.
    f.settle();
    f.surface->setWidth(1000);
    f.settle();
    EXPECT_EQ(f.attachCount(), 2u);

    f.surface->setWidth(700);
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 3; }));
    EXPECT_TRUE(f.attachedTo("sub"));
    // One preview request and one overlay subscription across all of it.
    EXPECT_EQ(f.engine->previewRequests.size(), 1u);
    EXPECT_EQ(f.engine->overlayRequests.size(), 1u);
    EXPECT_EQ(f.surface->overlaySubscriptions(), 1u);
}

// "auto" and an empty string both leave the choice to the width, while "main" and "sub" hold even
// where the width would choose the other.
TEST(CameraVideoSurfaceTest, ExplicitQualityWinsOverSize) {
    struct Case {
        const char* quality;
        qreal width;
        const char* attached;
    };
    for (const Case& c : {Case{"main", 200, "main"}, Case{"sub", 1600, "sub"}, Case{"auto", 1600, "main"},
                          Case{"auto", 480, "sub"}, Case{"", 961, "main"}}) {
        SurfaceFixture f({c.width, 300});
        // The quality is set before the surface is shown, so the first attachment must already
        // carry it.
        f.surface->setQuality(QString::fromLatin1(c.quality));
        ASSERT_TRUE(f.show());
        ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; })) << c.quality;
        EXPECT_TRUE(f.attachedTo(c.attached)) << c.quality << " at " << c.width;
        // The engine must receive a resolved quality: automatic is settled by the surface before
        // it attaches.
        EXPECT_NE(f.engine->attachments[0].quality.kind, StreamQuality::Kind::automatic);
    }
}

// Acting on each setter would attach to main at 1500 and to sub again at 900, making three
// attachments. Since 900 is on the same side as the starting 960, the merged refresh finds nothing
// to change.
TEST(CameraVideoSurfaceTest, ManyTriggersInOneTurnCostOneRefresh) {
    SurfaceFixture f({960, 540});
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    // Across the boundary and back within one turn: the refresh sees only the end state.
    f.surface->setWidth(1500);
    f.surface->setHeight(700);
    f.surface->setQuality("auto");
    f.surface->setWidth(900);
    f.settle();
    EXPECT_EQ(f.attachCount(), 1u);
}

TEST(CameraVideoSurfaceTest, PreviewUntilTheFirstPictureThenFadesIn) {
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "normal");
        SurfaceFixture f;
        f.surface->setReduceMotion(reduceMotion);
        f.engine->previews[f.camera] = test::jpegOf(400, 300, Qt::red);
        std::vector<double> aspects;
        // Connected before the window is shown so that the preview's report is not missed. The
        // preview is 4:3 and the video 16:9, which makes the two reports distinguishable.
        QObject::connect(f.surface, &CameraVideoSurface::presentationChanged,
                         [&](qreal aspect) { aspects.push_back(aspect); });
        ASSERT_TRUE(f.show());
        ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->hasPreview(); }));
        EXPECT_EQ(aspects, std::vector<double>{4.0 / 3.0});
        // A preview counts as a picture to present but not as live video, so the live layer stays
        // fully transparent.
        EXPECT_FALSE(f.surface->readyForDisplay());
        EXPECT_EQ(f.surface->liveOpacity(), 0.0);

        f.feedRealVideo(640, 360, 3);
        ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->readyForDisplay(); }));
        // The live aspect is told once the picture is ready.
        ASSERT_TRUE(test::processEventsUntil([&] { return aspects.size() == 2; }));
        EXPECT_NEAR(aspects.back(), 640.0 / 360.0, 1e-9);
        // With reduced motion the live picture is opaque as soon as it is ready, without any
        // advance of the clock, and there is no fade left to test.
        if (reduceMotion) {
            EXPECT_EQ(f.surface->liveOpacity(), 1.0);
            continue;
        }
        // The clock has not moved since the picture became ready, so the fade is still at its
        // start. It lasts 180 ms: 90 gives one half, 179 is still below full and 180 reaches it.
        EXPECT_EQ(f.surface->liveOpacity(), 0.0);
        f.clock->advance(90ms);
        EXPECT_NEAR(f.surface->liveOpacity(), 0.5, 1e-9);
        f.clock->advance(89ms);
        EXPECT_LT(f.surface->liveOpacity(), 1.0);
        f.clock->advance(1ms);
        EXPECT_EQ(f.surface->liveOpacity(), 1.0);
    }
}

// Covers a preview with no bytes and one whose bytes do not form an image. Neither may count as a
// preview or report an aspect ratio.
TEST(CameraVideoSurfaceTest, PreviewThatCannotBeShownLeavesNothingReported) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x12}}) {
        SurfaceFixture f;
        f.engine->previews[f.camera] = bytes;
        int reports = 0;
        QObject::connect(f.surface, &CameraVideoSurface::presentationChanged, [&](qreal) { ++reports; });
        ASSERT_TRUE(f.show());
        // Waiting for the request first matters: without it the checks below could pass simply
        // because no preview had been asked for yet.
        ASSERT_TRUE(test::processEventsUntil([&] { return f.engine->previewRequests.size() == 1; }));
        f.settle();
        EXPECT_FALSE(f.surface->hasPreview());
        EXPECT_EQ(reports, 0);
    }
}

TEST(CameraVideoSurfaceTest, BoxesExpireOneSecondAfterTheLastOverlayWithBoxes) {
    SurfaceFixture f;
    ASSERT_TRUE(f.show());
    // An overlay can be delivered only after the surface has subscribed, so the test waits for a
    // feed to exist before yielding.
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.engine->overlayFeeds[f.camera].empty(); }));
    CameraDetectionOverlay boxes{{{SceneKind::person, {0.1, 0.1, 0.2, 0.2}}}, 16.0 / 9};
    ASSERT_TRUE(f.engine->yieldOverlay(f.camera, boxes));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->latestOverlay() == boxes; }));
    // The expiry timer must already be sleeping on the clock before time moves; otherwise it would
    // begin its second after the advance and the sums below would be off.
    ASSERT_TRUE(test::processEventsUntil([&] { return f.clock->sleeperCount() == 1; }));
    f.clock->advance(600ms);
    f.settle();
    EXPECT_TRUE(f.surface->latestOverlay());

    // A new overlay with boxes restarts the second.
    boxes.boxes[0].bounds.x = 0.3;
    ASSERT_TRUE(f.engine->yieldOverlay(f.camera, boxes));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->latestOverlay() == boxes; }));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.clock->sleeperCount() == 1; }));
    // This is 1200 ms after the first overlay but 600 ms after the second, so boxes still present
    // prove the restart. The further 400 ms complete the second overlay's 1000 ms.
    f.clock->advance(600ms);
    f.settle();
    EXPECT_TRUE(f.surface->latestOverlay());
    f.clock->advance(400ms);
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.surface->latestOverlay(); }));

    // An overlay without boxes clears at once and starts no timer.
    ASSERT_TRUE(f.engine->yieldOverlay(f.camera, boxes));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->latestOverlay().has_value(); }));
    // An overlay with no boxes is kept as the latest value, unlike expiry, which leaves no overlay
    // at all. The timer started by the previous overlay must be gone too, hence zero sleepers.
    ASSERT_TRUE(f.engine->yieldOverlay(f.camera, CameraDetectionOverlay{{}, 16.0 / 9}));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return f.surface->latestOverlay() && f.surface->latestOverlay()->boxes.empty(); }));
    f.settle();
    EXPECT_EQ(f.clock->sleeperCount(), 0u);

    // Five hundred boxes are drawn like one.
    CameraDetectionOverlay many;
    many.aspectRatio = 4.0 / 3;
    for (int i = 0; i < 500; ++i) many.boxes.push_back({SceneKind::vehicle, {i / 500.0, 0.5, 0.01, 0.01}});
    ASSERT_TRUE(f.engine->yieldOverlay(f.camera, many));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->latestOverlay() == many; }));
    EXPECT_FALSE(f.window->grabWindow().isNull());
}

// Two ways to have no boxes while the video stays attached: the overlay stream ends by itself, or
// editing mode does not subscribe in the first place.
TEST(CameraVideoSurfaceTest, OverlayStreamEndingAtOnceAndEditingModeDrawNoBoxes) {
    {
        SurfaceFixture f;
        f.engine->finishOverlaysAtOnce = true;
        ASSERT_TRUE(f.show());
        ASSERT_TRUE(test::processEventsUntil([&] { return f.engine->overlayRequests.size() == 1; }));
        // The end of the overlay stream finishes its task but must not take the video attachment
        // with it.
        ASSERT_TRUE(test::processEventsUntil([&] { return !f.surface->isOverlayTaskRunning(); }));
        EXPECT_TRUE(f.surface->isAttached());
    }
    {
        SurfaceFixture f;
        f.surface->setStretchesForEditing(true);
        ASSERT_TRUE(f.show());
        ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
        // An absent request can be judged only after the pending work has run, as attaching alone
        // does not show that a subscription will not follow.
        f.settle();
        EXPECT_TRUE(f.engine->overlayRequests.empty());
        EXPECT_FALSE(f.surface->isOverlayTaskRunning());
    }
}

TEST(CameraVideoSurfaceTest, StatusReportsReachTheSurfaceUntilItGoes) {
    SurfaceFixture f;
    f.engine->statusOnAttach[f.camera] = PreviewStatus::connectionFailed;  // a camera that is gone
    std::vector<PreviewState::Status> statuses;
    QObject::connect(f.surface, &CameraVideoSurface::statusUpdated,
                     [&](PreviewState::Status s) { statuses.push_back(s); });
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector{PreviewState::Status::ConnectionFailed});
    // A copy of the callback the surface gave the engine, kept so that it can still be called once
    // the surface is deleted.
    auto update = f.engine->attachments[0].update;
    update(PreviewStatus::live);
    // Checked without running the event loop, so a status reported on this thread has to reach the
    // signal within the call.
    EXPECT_EQ(statuses.back(), PreviewState::Status::Live);

    // Read before the delete, because the surface it belongs to is gone afterwards.
    const UUID display = f.displayId();
    delete f.surface;
    // Clears the fixture's pointer so that it no longer refers to the deleted surface.
    f.surface = nullptr;
    // No events are processed between the delete and this check, so the destructor itself has to
    // detach.
    EXPECT_EQ(f.engine->detachments, std::vector<UUID>{display});
    update(PreviewStatus::reconnecting);  // holds the surface weakly: nothing happens
    // The two are the failure reported on attach and the live status; the update after the delete
    // adds nothing.
    EXPECT_EQ(statuses.size(), 2u);
}

// Changes the camera and the engine while the window is already shown, so both setters must
// trigger a refresh of their own.
TEST(CameraVideoSurfaceTest, NoEngineOrBadCameraAttachesNothing) {
    SurfaceFixture f;
    f.surface->setCamera("not-a-uuid");
    ASSERT_TRUE(f.show());
    f.settle();
    EXPECT_EQ(f.attachCount(), 0u);
    f.surface->setCamera(QString::fromStdString(f.camera.toString()));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    // Taking the engine away must still detach through the old engine, which is where the
    // detachment is recorded.
    f.surface->setEngine(nullptr);
    ASSERT_TRUE(test::processEventsUntil([&] { return f.engine->detachments.size() == 1; }));
}

// Software scene graph: what reaches the window, probed pixel by pixel.
TEST(CameraVideoSurfaceTest, PaintsTheLivePictureLetterboxedInItsColours) {
    SurfaceFixture f({640, 360});
    // Without the fade the picture is drawn at full strength at once; a half-faded one would mix
    // with the black below and miss the expected colours.
    f.surface->setReduceMotion(true);
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    struct Case {
        int width, height;
        std::vector<QColor> bands;
        bool fullRange = false;
    };
    const QColor yellow(191, 191, 0), cyan(0, 191, 191), red(191, 0, 0), blue(0, 0, 191);
    // 4:3 in 16:9 (pillarboxed), an odd size, then a size change mid-stream, and full range.
    for (const Case& c : {Case{640, 480, {yellow, cyan, red, blue}}, Case{641, 361, {red, blue}},
                          Case{320, 180, {cyan, yellow}}, Case{320, 180, {yellow, cyan, red, blue}, true}}) {
        // Pictures of different sizes go to the same target without a new attachment, as when a
        // stream changes size while running.
        f.surface->frameTarget()->show(test::bandedPicture(c.width, c.height, c.bands, c.fullRange));
        ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->readyForDisplay(); }));
        const QRectF picture = fittedRect(double(c.width) / c.height, 640, 360);
        QImage grab;
        // The surface may still be showing the previous picture, so the grab is repeated until the
        // first band has its colour. This works because neighbouring cases start with different
        // colours: yellow, red, cyan, yellow. A new case must keep to that.
        ASSERT_TRUE(test::processEventsUntil([&] {
            grab = f.window->grabWindow();
            return test::colourDistance(f.pixel(grab, {picture.x() + picture.width() / c.bands.size() / 2,
                                                       picture.center().y()}),
                                        c.bands[0]) <= 3;
        })) << c.width;
        // Samples the middle of each band, away from the blended borders. For 640 × 480 the
        // picture starts at x 80 and is 480 wide, so with four bands the first centre is 80 + 480
        // × 0.5 / 4 = 140.
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            const QPointF centre(picture.x() + picture.width() * (i + 0.5) / c.bands.size(),
                                 picture.center().y());
            EXPECT_LE(test::colourDistance(f.pixel(grab, centre), c.bands[i]), 3)
                << c.width << " band " << i << " " << f.pixel(grab, centre).name().toStdString();
        }
        // Skips bars too thin to probe: 641 × 361 is fitted about 639.2 wide, which leaves only
        // 0.4 at the side, while the 4:3 picture has 80.
        if (picture.x() > 2) {
            EXPECT_EQ(f.pixel(grab, {picture.x() / 2, 180}), QColor(Qt::black));
        }
    }

    // Boxes in their colour over the picture.
    f.surface->frameTarget()->show(test::bandedPicture(640, 360, {blue}));
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.engine->overlayFeeds[f.camera].empty(); }));
    ASSERT_TRUE(f.engine->yieldOverlay(
        f.camera,
        {{{SceneKind::person, {0.25, 0.25, 0.5, 0.5}}, {SceneKind::pet, {0.1, 0.1, 0.05, 0.6}}}, 16.0 / 9}));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->latestOverlay().has_value(); }));
    QImage grab;
    // The person box starts at 0.25 × 640 = 160 and runs from y 90 to 270, so this point lies on
    // its left edge at mid-height.
    ASSERT_TRUE(test::processEventsUntil([&] {
        grab = f.window->grabWindow();
        return test::colourDistance(f.pixel(grab, {160, 180}), QColor(255, 159, 10)) <= 3;
    }));
    // The pet box starts at 0.1 × 640 = 64 and spans y 36 to 252, so y 100 is on its left edge and
    // clear of its corners.
    EXPECT_LE(test::colourDistance(f.pixel(grab, {64, 100}), QColor(99, 230, 226)), 3);  // pet's left edge
    EXPECT_LE(test::colourDistance(f.pixel(grab, {320, 180}), blue), 3);                 // inside: no fill

    // Clearing the target hides the live picture: the black below shows again.
    f.surface->frameTarget()->clear();
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.surface->readyForDisplay(); }));
    // The point is inside the picture area and off the edges of both boxes, so it can turn black
    // only when the live picture is no longer drawn.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return f.pixel(f.window->grabWindow(), {320, 100}) == QColor(Qt::black);
    }));
}

TEST(CameraVideoSurfaceTest, SoftwarePathFollowsEachStreamsMatrixAndRange) {
    SurfaceFixture f({640, 360});
    // Set before any picture arrives, so that no fade is mixed into the colours the helper
    // compares.
    f.surface->setReduceMotion(true);
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    test::expectBarsAsFFmpegShowsThem(f, 3);
}

// Sizes with no area, a single pixel or an extreme shape must still let the window render a frame,
// whatever the surface makes of the picture.
TEST(CameraVideoSurfaceTest, UnusablePicturesDrawNothingAndNeverCrash) {
    SurfaceFixture f({320, 180});
    f.surface->setReduceMotion(true);
    ASSERT_TRUE(f.show());
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{0, 0}, Case{0, 100}, Case{16384, 2}, Case{1, 1}, Case{3, 16384}}) {
        Picture picture = Picture::allocate({c.width, c.height});
        // Bands are painted only where there are pixels; the empty sizes go in as allocated.
        if (c.width > 0 && c.height > 0)
            picture = test::bandedPicture(c.width, c.height, {QColor(0, 191, 0)});
        f.surface->frameTarget()->show(picture);
        // Readiness follows from a picture being shown, not from its having any area: the first
        // case is 0 × 0 and still has to become ready.
        ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->readyForDisplay(); }));
        EXPECT_FALSE(f.window->grabWindow().isNull()) << c.width << "x" << c.height;
    }
    PictureToRGB converter;
    EXPECT_TRUE(converter.convert(Picture::allocate({0, 0}), 100, 100).isNull());
    // Fitting 16384 × 4 into a width of 320 gives a height of about 0.08, which is held at 1 so
    // that the image does not become empty.
    EXPECT_EQ(converter.convert(test::bandedPicture(16384, 4, {Qt::red}), 320, 180).size(), QSize(320, 1));
    // A picture smaller than the target keeps its own size, so the conversion reduces but does not
    // enlarge.
    EXPECT_EQ(converter.convert(test::bandedPicture(641, 361, {Qt::red}), 1920, 1080).size(),
              QSize(641, 361));
}

TEST(CameraVideoSurfaceTest, FrameClockGathersRepaintsOfSeveralLiveSurfaces) {
    SurfaceFixture f({320, 180});
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    // The clock is looked up by window, which is what lets surfaces in the same window share their
    // repaints.
    auto* clock = FrameClock::forWindow(f.window.get());
    EXPECT_EQ(clock->liveCount(), 1);
    // A lone tile repaints every picture.
    const auto before = clock->repaints();
    for (int i = 0; i < 3; ++i) {
        f.surface->frameTarget()->show(test::bandedPicture(64, 36, {Qt::red}));
        // Waiting for each repaint before showing the next picture keeps the three apart, so the
        // count must rise by exactly one each time.
        ASSERT_TRUE(test::processEventsUntil([&] { return clock->repaints() == before + i + 1; }));
    }
    // Two more live tiles: pictures of all three within one tick cost one repaint.
    std::vector<std::unique_ptr<CameraVideoSurface>> others;
    for (int i = 0; i < 2; ++i) {
        // The vector owns these surfaces, and the content item is their parent in the scene. Being
        // declared after the fixture, the vector is destroyed first, while the window still
        // exists.
        auto s = std::make_unique<CameraVideoSurface>(f.window->contentItem());
        s->setSize({320, 180});
        s->setY(200 * (i + 1));
        s->setEngine(&f.handle);
        s->setCamera(QString::fromStdString(UUID::random().toString()));
        others.push_back(std::move(s));
    }
    // All three must be counted as live before the pictures are sent; with fewer, the clock could
    // still be repainting for a lone tile.
    ASSERT_TRUE(test::processEventsUntil([&] { return clock->liveCount() == 3; }));
    const auto gathered = clock->repaints();
    f.surface->frameTarget()->show(test::bandedPicture(64, 36, {Qt::red}));
    for (auto& s : others) s->frameTarget()->show(test::bandedPicture(64, 36, {Qt::blue}));
    ASSERT_TRUE(test::processEventsUntil([&] { return clock->repaints() == gathered + 1; }));
    // The wait above ends at the first repaint, so settling and checking again catches a second
    // one that comes later.
    f.settle();
    EXPECT_EQ(clock->repaints(), gathered + 1);
    others.clear();
    // Destroying a surface has to lower the count at once, as no events are processed in between.
    EXPECT_EQ(clock->liveCount(), 1);
}

// The backing scale counts: 480 points on a 2× screen are 960 pixels, 481 are 962.
TEST(CameraVideoSurfaceTest, ScaleFactorTwoDecidesByDevicePixels) {
    // The variable also ends the recursion: the child has it set, skips this branch and runs the
    // real checks.
    if (qgetenv("QT_SCALE_FACTOR") != "2") {
        // The factor is read once at start: run this test again in a child that has it.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_SCALE_FACTOR", "2");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The filter has to match this test's suite and name. After a rename the child would match
        // no test, and GoogleTest by default exits with 0 then, so the parent would pass without
        // checking anything.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=CameraVideoSurfaceTest.ScaleFactorTwoDecidesByDevicePixels"});
        ASSERT_TRUE(child.waitForFinished(120'000));
        // The exit code is meaningful only after a normal exit, so a crash of the child is checked
        // separately from failed expectations.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    struct Case {
        qreal points;
        const char* quality;
    };
    // At scale 1 both widths would choose sub, so main for 481 shows that device pixels decide.
    for (const Case& c : {Case{480, "sub"}, Case{481, "main"}}) {
        SurfaceFixture f({c.points, 270});
        ASSERT_TRUE(f.show());
        // Confirms that the factor took effect; otherwise the results below would say nothing
        // about scaling.
        ASSERT_EQ(f.window->effectiveDevicePixelRatio(), 2.0);
        ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
        EXPECT_TRUE(f.attachedTo(c.quality)) << c.points;
    }
}

}  // namespace
}  // namespace zt::ui
