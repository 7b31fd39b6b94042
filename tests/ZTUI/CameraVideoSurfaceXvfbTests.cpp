// The surface on a GL scene graph (llvmpipe under Xvfb): the NV12 shader path.
#include <gtest/gtest.h>
#include <QSGRendererInterface>

#include "SurfaceTestSupport.hpp"
#include "ZTUI/CameraVideoSurfaceGeometry.hpp"
#include "support/qt/MesaLeaks.hpp"

namespace zt::ui {
namespace {

using test::SurfaceFixture;

// Each case shows a banded picture and samples the middle of each band in a grab of the window.
// The 640x480 case is fitted as 480x360 at x = 80, so its first of six bands is read at 80 + 480 *
// 0.5 / 6 = 120. The 641x361 case covers odd sizes, the fourth case full range.
TEST(CameraVideoSurfaceXvfbTest, ShaderPaintsTheNV12PictureInItsColours) {
    SurfaceFixture f({640, 360});
    // Nothing here advances the manual clock, so a fade timed by it would never finish and the
    // colours would stay blended.
    f.surface->setReduceMotion(true);
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    // On Qt's software renderer the colours could match without the shader having drawn them.
    ASSERT_NE(f.window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);

    // Channels stop at 191 so that a wrong matrix or range can push them up as well as down
    // without being hidden by clipping at 255.
    const QColor yellow(191, 191, 0), cyan(0, 191, 191), green(0, 191, 0), magenta(191, 0, 191),
        red(191, 0, 0), blue(0, 0, 191);
    struct Case {
        int width, height;
        std::vector<QColor> bands;
        bool fullRange = false;
    };
    for (const Case& c : {Case{640, 480, {yellow, cyan, green, magenta, red, blue}},
                          Case{641, 361, {red, blue}}, Case{1280, 720, {cyan, yellow, blue}},
                          Case{640, 360, {yellow, cyan, green, magenta, red, blue}, true},
                          Case{640, 360, {magenta, green}}}) {
        f.surface->frameTarget()->show(test::bandedPicture(c.width, c.height, c.bands, c.fullRange));
        ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->readyForDisplay(); }));
        const QRectF picture = fittedRect(double(c.width) / c.height, 640, 360);
        auto centre = [&](std::size_t i) {
            return QPointF(picture.x() + picture.width() * (i + 0.5) / c.bands.size(), picture.center().y());
        };
        QImage grab;
        // The surface may still count as ready from the previous case, so the grab is repeated
        // until the new picture is seen. That works because each case starts with another colour
        // than the old picture has at that point.
        ASSERT_TRUE(test::processEventsUntil([&] {
            grab = f.window->grabWindow();
            return test::colourDistance(f.pixel(grab, centre(0)), c.bands[0]) <= 3;
        })) << c.width
            << " got " << f.pixel(grab, centre(0)).name().toStdString();
        for (std::size_t i = 0; i < c.bands.size(); ++i)
            EXPECT_LE(test::colourDistance(f.pixel(grab, centre(i)), c.bands[i]), 3)
                << c.width << " band " << i << " " << f.pixel(grab, centre(i)).name().toStdString();
        // Just the 4:3 case leaves bars wide enough to sample: x = 80, read at 40. The bar must be
        // black, not the window's dark grey.
        if (picture.x() > 2) {
            EXPECT_EQ(f.pixel(grab, {picture.x() / 2, 180}), QColor(Qt::black));
        }
    }

    // Boxes over the shader's picture.
    ASSERT_TRUE(test::processEventsUntil([&] { return !f.engine->overlayFeeds[f.camera].empty(); }));
    // The last picture fills the surface, so the box's left edge lies at 0.25 * 640 = 160, from y
    // = 90 down. The sample at (160, 180) hits that edge, where the picture beneath is magenta and
    // can't match by chance.
    ASSERT_TRUE(f.engine->yieldOverlay(f.camera, {{{SceneKind::vehicle, {0.25, 0.25, 0.5, 0.5}}}, 16.0 / 9}));
    QImage grab;
    ASSERT_TRUE(test::processEventsUntil([&] {
        grab = f.window->grabWindow();
        return test::colourDistance(f.pixel(grab, {160, 180}), QColor(100, 210, 255)) <= 3;
    }));
}

TEST(CameraVideoSurfaceXvfbTest, ShaderFollowsEachStreamsMatrixAndRange) {
    SurfaceFixture f({640, 360});
    f.surface->setReduceMotion(true);
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 1; }));
    ASSERT_NE(f.window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    // The streams follow one another on one surface, so a matrix or range kept from the stream
    // before shows up as wrong bars. Untagged streams go by size: 360 rows must match BT.601, 720
    // rows BT.709.
    test::expectBarsAsFFmpegShowsThem(f, 3);
}

TEST(CameraVideoSurfaceXvfbTest, FadesInOverThePreviewAndLetsGoWhenTheWindowHides) {
    SurfaceFixture f({640, 360});
    // Set before the window shows, so the preview is there when the surface asks for it.
    f.engine->previews[f.camera] = test::jpegOf(640, 360, QColor(200, 40, 40));
    ASSERT_TRUE(f.show());
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->hasPreview(); }));
    QImage grab;
    ASSERT_TRUE(test::processEventsUntil([&] {
        grab = f.window->grabWindow();
        // The tolerance is wider than for the shader's colours because the preview went through
        // lossy JPEG.
        return test::colourDistance(f.pixel(grab, {320, 180}), QColor(200, 40, 40)) <= 6;
    }));

    f.feedRealVideo(640, 360, 3);
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->readyForDisplay(); }));
    // Halfway through the fade the preview still shows through.
    f.clock->advance(std::chrono::milliseconds(90));
    // Half after 90 ms means a linear fade of 180 ms. The near-exact check holds because time
    // moves only when the test advances the clock.
    EXPECT_NEAR(f.surface->liveOpacity(), 0.5, 1e-9);
    f.clock->advance(std::chrono::milliseconds(90));
    ASSERT_TRUE(test::processEventsUntil([&] { return f.surface->liveOpacity() == 1.0; }));

    f.window->hide();
    // Hiding must give up the display, and showing again must attach afresh: the fake keeps each
    // attachment, so the count goes from 1 to 2.
    ASSERT_TRUE(test::processEventsUntil([&] { return f.engine->detachments.size() == 1; }));
    f.window->show();
    ASSERT_TRUE(test::processEventsUntil([&] { return f.attachCount() == 2; }));
}

}  // namespace
}  // namespace zt::ui
