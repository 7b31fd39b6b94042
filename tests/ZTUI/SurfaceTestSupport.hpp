// Shared by the video surface tests: a surface in a window over the fake engine on
// a manual clock, synthetic NV12 pictures of known colours and real H.264 input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ZTFoundation/Clock.hpp"
#include "ZTUI/CameraVideoSurface.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/media/TestStreams.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::test {

struct YCbCr {
    std::uint8_t y, cb, cr;
};

// BT.709, limited range: what a camera sends for this colour.
inline YCbCr toBT709(QColor c) {
    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp8(16 + 219 * y), clamp8(128 + 224 * (b - y) / 1.8556), clamp8(128 + 224 * (r - y) / 1.5748)};
}

// A picture whose columns take colours from `bands`, left to right, in equal widths.
inline Picture bandedPicture(int width, int height, const std::vector<QColor>& bands) {
    Picture picture = Picture::allocate({width, height});
    for (int x = 0; x < picture.chromaWidthBytes() / 2; ++x) {
        const YCbCr c =
            toBT709(bands[std::min<size_t>(bands.size() - 1, size_t(2 * x) * bands.size() / width)]);
        for (int row = 0; row < picture.chromaHeight(); ++row) {
            picture.chroma[row * picture.chromaStride + 2 * x] = c.cb;
            picture.chroma[row * picture.chromaStride + 2 * x + 1] = c.cr;
        }
    }
    for (int x = 0; x < width; ++x) {
        const YCbCr c = toBT709(bands[std::min<size_t>(bands.size() - 1, size_t(x) * bands.size() / width)]);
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
        auto units = toAccessUnits(encodeTestPattern(options));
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

}  // namespace zt::test
