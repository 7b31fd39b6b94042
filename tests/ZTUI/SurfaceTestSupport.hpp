// Shared by the video surface tests: a surface in a window over the fake engine on
// a manual clock, synthetic NV12 pictures of known colours and real H.264 input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ZTFoundation/Clock.hpp"
#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/CameraVideoSurfaceGeometry.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/media/TestStreams.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::test {

struct YCbCr {
    std::uint8_t y, cb, cr;
};

// BT.709 in video (or full) range: what a camera sends for this colour.
inline YCbCr toBT709(QColor c, bool fullRange = false) {
    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double ys = fullRange ? 255 : 219, cs = fullRange ? 255 : 224, y0 = fullRange ? 0 : 16;
    auto clamp8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp8(y0 + ys * y), clamp8(128 + cs * (b - y) / 1.8556), clamp8(128 + cs * (r - y) / 1.5748)};
}

// A BT.709 picture whose columns take colours from `bands`, left to right, in equal
// widths: "420v", or "420f" in full range.
inline Picture bandedPicture(int width, int height, const std::vector<QColor>& bands,
                             bool fullRange = false) {
    Picture picture = Picture::allocate({width, height});
    picture.matrix = YCbCrMatrix::bt709;
    if (fullRange) picture.pixelFormat = Picture::format420f;
    auto band = [&](int x) {
        return bands[std::min<size_t>(bands.size() - 1, size_t(x) * bands.size() / width)];
    };
    for (int x = 0; x < picture.chromaWidthBytes() / 2; ++x) {
        const YCbCr c = toBT709(band(2 * x), fullRange);
        for (int row = 0; row < picture.chromaHeight(); ++row) {
            picture.chroma[row * picture.chromaStride + 2 * x] = c.cb;
            picture.chroma[row * picture.chromaStride + 2 * x + 1] = c.cr;
        }
    }
    for (int x = 0; x < width; ++x) {
        const YCbCr c = toBT709(band(x), fullRange);
        for (int row = 0; row < height; ++row) picture.luma[row * picture.lumaStride + x] = c.y;
    }
    return picture;
}

inline Bytes jpegOf(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return Bytes(data.begin(), data.end());
}

inline int colourDistance(QColor a, QColor b) {
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

struct SurfaceFixture {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<FakeEngineClient> engine = std::make_shared<FakeEngineClient>();
    ui::EngineHandle handle{engine, context.get_executor(), clock};
    UUID camera = UUID::random();
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    ui::CameraVideoSurface* surface = nullptr;

    explicit SurfaceFixture(QSizeF size = {480, 270}) {
        window->resize(1280, 720);
        window->setColor(Qt::darkGray);
        surface = new ui::CameraVideoSurface(window->contentItem());
        surface->setSize(size);
        surface->setEngine(&handle);
        surface->setCamera(QString::fromStdString(camera.toString()));
    }
    ~SurfaceFixture() {
        delete surface;
        window.reset();
        // Cancelled tasks finish through the GUI executor: let them before it goes.
        settle();
    }

    bool show() {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // Lets queued refreshes and hops run.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    std::size_t attachCount() const { return engine->attachments.size(); }
    UUID displayId() const { return engine->attachments.back().display; }
    bool attachedTo(const char* quality) const {
        return surface->isAttached() && surface->attachedQuality() == QLatin1String(quality) &&
               engine->assigned.count(displayId());
    }
    // Feeds real H.264 through the attached display's sink, as the engine's router does.
    void feedRealVideo(int width = 640, int height = 360, int frames = 3) {
        EncodeOptions options;
        options.width = width;
        options.height = height;
        options.frames = frames;
        feed(toAccessUnits(encodeTestPattern(options)));
    }
    // Hands the units to the display's sink in order, the first as a discontinuity.
    void feed(std::vector<AccessUnit> units) {
        auto sink = engine->attachments.back().handle.router->sink();
        sink->queue().post([sink, units] {
            bool first = true;
            for (const auto& unit : units) {
                sink->enqueue(unit, first, false);
                first = false;
            }
        });
    }
    QColor pixel(const QImage& grab, QPointF itemPoint) const {
        const QPointF p = surface->mapToScene(itemPoint) * window->effectiveDevicePixelRatio();
        return grab.pixelColor(p.toPoint());
    }
};

// Colour bars as cameras tag them (matrix as an AVColorSpace code, range), and the
// matrix the surface must pick when there is no tag.
struct ColourCase {
    const char* name;
    int width, height;
    int matrixCoefficients;
    bool fullRange;
    int untagged;
};

inline const std::vector<ColourCase>& colourCases() {
    // 1 BT.709, 2 unspecified, 5 BT.470BG/BT.601, 6 SMPTE 170M, 9 BT.2020 non-constant.
    static const std::vector<ColourCase> cases = {
        {"untagged 360 rows", 640, 360, 2, false, 5},
        {"untagged 720 rows", 1280, 720, 2, false, 1},
        {"bt709", 640, 360, 1, false, 5},
        {"smpte170m", 640, 360, 6, false, 5},
        {"bt709 again", 640, 360, 1, false, 5},
        {"smpte170m full range", 640, 360, 6, true, 5},
        {"bt709 full range", 640, 360, 1, true, 5},
        {"bt470bg", 640, 360, 5, false, 5},
        {"bt2020 full range", 640, 360, 9, true, 5},
        {"untagged after a tagged stream", 640, 360, 2, false, 5},
    };
    return cases;
}

// Shows each case's bars on the surface in turn through the display's sink (one stream
// following another, as when a tile switches between sub and main stream) and expects
// every bar within `tolerance` of FFmpeg's own RGB of the same picture.
inline void expectBarsAsFFmpegShowsThem(SurfaceFixture& f, int tolerance) {
    const auto& bars = barColours();
    for (const ColourCase& c : colourCases()) {
        SCOPED_TRACE(c.name);
        EncodeOptions options;
        options.width = c.width;
        options.height = c.height;
        options.frames = 2;
        options.colourBars = true;
        options.matrixCoefficients = c.matrixCoefficients;
        options.fullRange = c.fullRange;
        const EncodedStream stream = encodeTestPattern(options);
        const RGBPicture reference = ffmpegRGB(stream, c.untagged);
        auto decoded = [&] {
            const auto s = f.surface->frameTarget()->statistics();
            return s.framesShown + s.framesHidden;
        };
        const auto before = decoded();
        f.feed(toAccessUnits(stream));
        ASSERT_TRUE(processEventsUntil([&] { return decoded() == before + 2; }));

        const QRectF picture =
            ui::fittedRect(double(c.width) / c.height, f.surface->width(), f.surface->height());
        std::vector<QColor> want;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const RGB rgb = reference.at(int((i + 0.5) * c.width / bars.size()), c.height / 2);
            want.emplace_back(rgb.r, rgb.g, rgb.b);
        }
        auto onScreen = [&](const QImage& grab, std::size_t i) {
            return f.pixel(grab,
                           {picture.x() + picture.width() * (i + 0.5) / bars.size(), picture.center().y()});
        };
        // The last picture reaches the screen a little after it was decoded.
        QImage grab;
        processEventsUntil(
            [&] {
                grab = f.window->grabWindow();
                for (std::size_t i = 0; i < bars.size(); ++i)
                    if (colourDistance(onScreen(grab, i), want[i]) > tolerance) return false;
                return true;
            },
            std::chrono::seconds(5));
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const QColor got = onScreen(grab, i);
            EXPECT_LE(colourDistance(got, want[i]), tolerance)
                << "bar " << i << " got (" << got.red() << "," << got.green() << "," << got.blue()
                << ") want (" << want[i].red() << "," << want[i].green() << "," << want[i].blue() << ")";
        }
    }
}

}  // namespace zt::test
