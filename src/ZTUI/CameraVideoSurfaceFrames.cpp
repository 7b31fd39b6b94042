/*
 * Carries a changed picture from its FrameTarget towards the screen. FrameBridge::targetChanged
 * runs on the thread that made the change, converts through PictureToRGB unless the shader path is
 * set, and queues deliver, which runs the owner's callback on the GUI thread. FrameClock
 * separately decides when a surface that reports a picture is repainted. Path, size bound and
 * posted flag are atomics, while the converter and its result have a mutex each, taken in that
 * order.
 */
#include "ZTUI/CameraVideoSurfaceFrames.hpp"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QMetaObject>

#include "ZTUI/CameraVideoSurface.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zt::ui {

PictureToRGB::~PictureToRGB() {
    sws_freeContext(context_);
}

// A 1920×1080 picture in a 640×640 bound scales by min(1, 0.333, 0.593) and comes out as 640×360.
// A bound of zero, as before the first setPixelSize, gives a null image.
QImage PictureToRGB::convert(const Picture& picture, int maxWidth, int maxHeight) {
    const int sw = picture.size.width;
    const int sh = picture.size.height;
    if (!picture || !picture.chroma || sw <= 0 || sh <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    // Fit the picture into the bound, keeping its aspect; never scale up.
    const double scale = std::min({1.0, double(maxWidth) / sw, double(maxHeight) / sh});
    // A very thin picture could round to zero on one side, which swscale and QImage reject.
    const int dw = std::max(1, static_cast<int>(std::lround(sw * scale)));
    const int dh = std::max(1, static_cast<int>(std::lround(sh * scale)));
    // Reuses the context while sizes and formats stay the same, otherwise frees it and returns a
    // new one, so the result must replace context_.
    context_ = sws_getCachedContext(context_, sw, sh, AV_PIX_FMT_NV12, dw, dh, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
    if (!context_) return {};
    // swscale assumes BT.601 and video range unless told the picture's own.
    sws_setColorspaceDetails(context_, sws_getCoefficients(swscaleColorspace(displayMatrix(picture))),
                             picture.isFullRange() ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    QImage image(dw, dh, QImage::Format_RGB32);
    if (image.isNull()) return {};
    const std::uint8_t* source[4] = {picture.luma, picture.chroma, nullptr, nullptr};
    const int sourceStride[4] = {picture.lumaStride, picture.chromaStride, 0, 0};
    std::uint8_t* dest[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int destStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(context_, source, sourceStride, 0, sh, dest, destStride) <= 0) return {};
    return image;
}

std::shared_ptr<FrameBridge> FrameBridge::create(std::shared_ptr<FrameTarget> target) {
    auto bridge = std::make_shared<FrameBridge>(std::move(target));
    // The target stores this callback and the bridge owns the target, so a strong capture would be
    // a cycle that keeps both alive.
    bridge->target_->setOnChange([weak = std::weak_ptr<FrameBridge>(bridge)] {
        if (auto self = weak.lock()) self->targetChanged();
    });
    return bridge;
}

void FrameBridge::close() {
    target_->setOnChange({});
    onChange_ = nullptr;
}

void FrameBridge::setPath(Path path) {
    // Only a change to the shader path goes on to drop the image; repeating a path costs no lock.
    if (path_.exchange(path, std::memory_order_relaxed) == path || path != Path::shader) return;
    std::lock_guard lock(mutex_);
    converted_.image = QImage();
}

void FrameBridge::setPixelSize(int width, int height) {
    maxWidth_.store(width, std::memory_order_relaxed);
    maxHeight_.store(height, std::memory_order_relaxed);
}

FrameBridge::Converted FrameBridge::converted() const {
    std::lock_guard lock(mutex_);
    return converted_;
}

void FrameBridge::targetChanged() {
    // An unknown path converts too, so an RGB image is there if the software path turns out to be
    // used.
    if (path() != Path::shader) {
        // The software scene graph only uploads RGB: convert here, on the decode
        // worker, so the render pass (with the GUI thread blocked) only uploads.
        std::lock_guard convertLock(convertMutex_);
        // Read before the picture, so a change in between labels a newer image with the older
        // generation, not an old image with a newer one.
        const std::uint64_t generation = target_->generation();
        const std::optional<Picture> picture = target_->current();
        QImage image;
        if (picture) image = converter_.convert(*picture, maxWidth_.load(), maxHeight_.load());
        // Taken only for the swap, so converted() does not wait for swscale. A cleared target
        // stores a null image here.
        std::lock_guard lock(mutex_);
        if (generation >= converted_.generation) converted_ = {std::move(image), generation};
    }
    // Three changes before the GUI thread gets round to it lead to one delivery.
    if (posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->deliver();
        },
        Qt::QueuedConnection);
}

void FrameBridge::deliver() {
    // Reset before the callback, so a change that arrives while it runs queues another delivery
    // instead of being lost.
    posted_.store(false);
    if (onChange_) onChange_();
}

FrameClock* FrameClock::forWindow(QObject* window) {
    if (!window) return nullptr;
    if (auto* clock = window->findChild<FrameClock*>(QString(), Qt::FindDirectChildrenOnly)) return clock;
    // The window owns the clock as its child, which is also how the next call finds it.
    return new FrameClock(window);
}

FrameClock::FrameClock(QObject* window) : QObject(window) {
    timer_.setSingleShot(true);
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameClock::tick);
}

void FrameClock::setLive(CameraVideoSurface* surface, bool live) {
    if (live) {
        live_.insert(surface);
    } else {
        live_.erase(surface);
        // The sets hold raw pointers, so a surface must be set not live before it is destroyed, or
        // tick would call into it.
        pending_.erase(surface);
    }
}

void FrameClock::pictureArrived(CameraVideoSurface* surface) {
    if (live_.size() <= 1) {
        ++repaints_;
        surface->update();
        return;
    }
    pending_.insert(surface);
    // A running timer is not restarted: pictures at 0, 10 and 20 ms are all painted by the tick at
    // about 33 ms, counted as one repaint.
    if (!timer_.isActive()) timer_.start();
}

void FrameClock::tick() {
    // The last waiting surface may have stopped being live after the timer started.
    if (pending_.empty()) return;
    ++repaints_;
    const auto due = std::move(pending_);
    pending_.clear();
    for (CameraVideoSurface* surface : due) surface->update();
}

}  // namespace zt::ui
