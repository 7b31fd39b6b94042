/*
 * Shows one camera in a Qt Quick item: a still preview first, then the live picture faded in over
 * it, with detection boxes on top. Property setters and window, visibility and size events all
 * post one refresh, which compares what is wanted with what is attached and then attaches,
 * switches quality or detaches. Decoded pictures arrive through the bridge, which triggers a
 * repaint, and updatePaintNode turns the current state into scene graph nodes. Asynchronous work
 * captures taskGeneration_, so results that belong to an earlier camera or engine are dropped.
 */
#include "ZTUI/CameraVideoSurface.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QTimer>

#include "ZTUI/CameraVideoSurfaceFrames.hpp"
#include "ZTUI/CameraVideoSurfaceGeometry.hpp"
#include "ZTUI/CameraVideoSurfaceNV12.hpp"

namespace zt::ui {

namespace {

// Matching is exact; other text gives no quality, and wantedQuality receives that empty value.
std::optional<StreamQuality> parseQuality(const QString& text) {
    if (text == QLatin1String("main")) return StreamQuality::main();
    if (text == QLatin1String("sub")) return StreamQuality::sub();
    if (text == QLatin1String("auto")) return StreamQuality::automatic(0);
    return std::nullopt;
}

// The system colours the boxes are stroked in (the dark variants: boxes sit on video).
QColor boxColour(SceneKind kind) {
    switch (kind) {
        case SceneKind::person:
            return QColor(255, 159, 10);
        case SceneKind::vehicle:
            return QColor(100, 210, 255);
        case SceneKind::pet:
            return QColor(99, 230, 226);
        // Departures have no stroke colour of their own and fall through to transparent.
        case SceneKind::vehicleDeparture:
            break;
    }
    return Qt::transparent;
}

// The children of the surface's node, rebuilt in z order on every pass.
struct SurfaceNode : QSGNode {
    std::unique_ptr<QSGRectangleNode> background;
    std::unique_ptr<QSGImageNode> preview;
    std::unique_ptr<QSGOpacityNode> fade;
    std::unique_ptr<QSGImageNode> liveImage;
    std::unique_ptr<NV12VideoNode> liveNV12;
    std::unique_ptr<QSGImageNode> boxes;
    // The largest value stands for "nothing uploaded yet", so the first picture's generation
    // differs from it.
    std::uint64_t liveGeneration = ~std::uint64_t(0);
    bool hasLive = false;
    QSize liveSize;

    ~SurfaceNode() override { removeAllChildNodes(); }
    template <class N>
    static N* owned(std::unique_ptr<N>& slot, N* node) {
        // Without this Qt would delete the node together with its parent, and the slot would then
        // free it a second time. Storing the node also destroys whatever the slot held before.
        node->setFlag(QSGNode::OwnedByParent, false);
        slot.reset(node);
        return node;
    }
};

}  // namespace

CameraVideoSurface::CameraVideoSurface(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    target_ = FrameTarget::create();
    bridge_ = FrameBridge::create(target_);
    // The bridge keeps a raw this, so the destructor has to close the bridge before the members
    // go.
    bridge_->setOnChange([this] { pictureChanged(); });
    // Made with a parent, the item was put in its scene before this class existed.
    trackWindow(window());
    scheduleRefresh();
}

CameraVideoSurface::~CameraVideoSurface() {
    // Cleared first: from here on no refresh is posted, detach emits no signal, and a late picture
    // or aspect report is ignored.
    mounted_ = false;
    stopTasks();
    detach();
    if (fadeTimer_) fadeTimer_->stop();
    bridge_->close();
    // Done while frameClock_ is still set; trackWindow(nullptr) forgets it.
    if (frameClock_) frameClock_->setLive(this, false);
    trackWindow(nullptr);
}

void CameraVideoSurface::setEngine(EngineHandle* engine) {
    if (engine_ == engine) return;
    // Another engine needs another display: let go of the old one first.
    stopTasks();
    // Must run before engine_ changes, because detach talks to the client of the engine that holds
    // the attachment.
    detach();
    display_.reset();
    engine_ = engine;
    Q_EMIT engineChanged();
    scheduleRefresh();
}

void CameraVideoSurface::setCamera(const QString& camera) {
    if (camera == cameraText_) return;
    stopTasks();
    detach();
    cameraText_ = camera;
    // Text that is not a UUID leaves camera_ empty, and the refresh then stays detached.
    camera_ = UUID::parse(camera.toStdString());
    Q_EMIT cameraChanged();
    scheduleRefresh();
}

void CameraVideoSurface::setDisplayed(bool displayed) {
    if (displayed == displayed_) return;
    displayed_ = displayed;
    Q_EMIT displayedChanged();
    scheduleRefresh();
}

void CameraVideoSurface::setStretchesForEditing(bool stretches) {
    if (stretches == stretches_) return;
    stretches_ = stretches;
    overlayDirty_ = true;
    // Boxes are not drawn while stretched, so the last overlay is dropped at once.
    if (stretches_) setOverlay(std::nullopt);
    Q_EMIT stretchesForEditingChanged();
    update();
}

void CameraVideoSurface::setQuality(const QString& quality) {
    if (quality == qualityText_) return;
    qualityText_ = quality;
    quality_ = parseQuality(quality);
    Q_EMIT qualityChanged();
    // No detach here: refresh sees that the wanted quality differs and attaches again, so preview
    // and overlay tasks keep running.
    scheduleRefresh();
}

void CameraVideoSurface::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    // Read when the next fade starts; a fade already under way runs to its end.
    reduceMotion_ = reduce;
    Q_EMIT reduceMotionChanged();
}

QString CameraVideoSurface::attachedQuality() const {
    if (!attachedQuality_) return {};
    // Any kind other than main reads as "sub", and empty text means nothing is attached.
    return attachedQuality_->kind == StreamQuality::Kind::main ? QStringLiteral("main")
                                                               : QStringLiteral("sub");
}

// Many triggers in one turn of the event loop cost one refresh. A posted call rather
// than polish(): a hidden or minimised window runs no polish pass, and that is
// exactly when the surface must let go.
void CameraVideoSurface::scheduleRefresh() {
    if (!mounted_ || refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a change made during it can post another one. Qt
            // drops the posted call if the item is destroyed first.
            refreshPending_ = false;
            if (mounted_) refresh();
        },
        Qt::QueuedConnection);
}

bool CameraVideoSurface::isEffectivelyVisible() const {
    if (!displayed_ || !isVisible() || !window_) return false;
    const QWindow::Visibility visibility = window_->visibility();
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized) return false;
    if (window_->windowStates() & Qt::WindowMinimized) return false;
    // Occlusion by other windows is not reported on X11 or Wayland: a covered but
    // exposed window keeps its attachment.
    if (!window_->isExposed()) return false;
    // An item that has not been laid out yet has no width to choose a quality by; geometryChange
    // schedules another try.
    return width() > 0;
}

int CameraVideoSurface::currentPixelWidth() const {
    return pixelWidth(width(), window_ ? window_->effectiveDevicePixelRatio() : 1.0);
}

// Brings the attachment in line with the current state, and is harmless to run when nothing
// changed. Loading starts only on the step from detached to attached; a mere change of quality
// goes straight to attach.
void CameraVideoSurface::refresh() {
    if (window() != window_) trackWindow(window());
    if (!engine_ || !camera_ || !isEffectivelyVisible()) {
        // Detaching also runs when the surface is just hidden, so a surface nobody can see holds
        // no stream.
        if (attachedQuality_) detach();
        stopTasks();
        return;
    }
    const StreamQuality wanted = wantedQuality(quality_, currentPixelWidth());
    if (!attachedQuality_) {
        startLoading();
    } else if (*attachedQuality_ == wanted) {
        return;
    }
    attach(wanted);
}

// The display is made on the first attach and kept across detaches. Only a change of engine drops
// it, since it was built with that engine's executor.
void CameraVideoSurface::ensureDisplay() {
    if (display_ || !engine_) return;
    renderer_ = DecodingVideoRenderer::create(target_);
    // The sink reports aspects on its own queue; hop to the GUI thread, weakly.
    std::weak_ptr<FrameBridge> weakBridge = bridge_;
    QPointer<CameraVideoSurface> self(this);
    auto presentation = [self, weakBridge](double aspect) {
        if (weakBridge.expired()) return;
        // Posted to the application object, which outlives the surface. The QPointer is looked at
        // only once the call runs on the GUI thread, where the surface is also destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, aspect] {
                if (self) self->liveAspectReported(aspect);
            },
            Qt::QueuedConnection);
    };
    display_ = DisplaySinkHandle::make(DisplayTarget{renderer_}, engine_->displayExecutor(), presentation);
}

void CameraVideoSurface::attach(StreamQuality quality) {
    ensureDisplay();
    // ensureDisplay makes nothing without an engine, so attachedQuality_ must not be set before
    // this check.
    if (!display_) return;
    attachedQuality_ = quality;
    QPointer<CameraVideoSurface> self(this);
    engine_->client()->attachDisplay(*display_, *camera_, quality, [self](PreviewStatus status) {
        // The engine may still hold this callback after the surface is gone; the QPointer turns it
        // into a no-op.
        if (self) Q_EMIT self->statusUpdated(PreviewState::toQml(status));
    });
    // live_ remembers that the clock was told, so attaching again for another quality does not
    // register the surface twice.
    if (frameClock_ && !live_) {
        live_ = true;
        frameClock_->setLive(this, true);
    }
    Q_EMIT attachmentChanged();
}

void CameraVideoSurface::detach() {
    // The clock is released before the early return, so it is let go even if no quality is
    // attached.
    if (live_ && frameClock_) frameClock_->setLive(this, false);
    live_ = false;
    if (!attachedQuality_) return;
    // Reset before the signal, so a handler that reads attachedQuality already sees the empty
    // text.
    attachedQuality_.reset();
    if (engine_ && display_) engine_->client()->detachDisplay(*display_);
    if (mounted_) Q_EMIT attachmentChanged();
}

// Fetches the startup picture and follows the detection overlays side by side. Both tasks run on
// the UI executor and hold only a QPointer to the surface, so neither keeps it alive.
void CameraVideoSurface::startLoading() {
    readyChanged();
    stopTasks();
    // Taken after stopTasks, which raises the counter. If this is 7 and the camera then changes,
    // the counter becomes 8 and a picture still on its way is discarded.
    const std::uint64_t generation = taskGeneration_;
    auto engine = engine_->client();
    const UUID camera = *camera_;
    QPointer<CameraVideoSurface> self(this);
    ++previewLoads_;
    previewTask_ =
        Task::spawn(engine_->uiExecutor(), [self, engine, camera, generation]() -> asio::awaitable<void> {
            std::optional<Bytes> bytes;
            try {
                bytes = co_await engine->previewImage(camera, CameraPreviewSource::startup);
            } catch (...) {
                co_return;  // cancelled, or no picture: the surface stays black
            }
            // The surface may have gone while the task waited, so self is tested before anything
            // is read through it. Once a live picture is ready the still is no longer wanted.
            if (!self || self->taskGeneration_ != generation || !bytes || self->ready_) co_return;
            QImage image;
            if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                    static_cast<int>(bytes->size())) ||
                image.isNull() || image.width() <= 0 || image.height() <= 0)
                co_return;
            self->preview_ = image.convertToFormat(QImage::Format_RGB32);
            self->previewDirty_ = true;
            Q_EMIT self->previewChanged();
            // Gives the layout a shape before live video arrives: a 1920 by 1080 still reports
            // about 1.78.
            Q_EMIT self->presentationChanged(double(image.width()) / image.height());
            self->update();
        });
    // While stretched for editing no boxes are drawn, so no overlays are subscribed to.
    if (stretches_) return;
    ++overlaySubscriptions_;
    auto overlays = engine->detectionOverlays(camera);
    overlayTask_ = Task::spawn(engine_->uiExecutor(),
                               [self, generation, overlays = std::move(overlays)]() -> asio::awaitable<void> {
                                   for (;;) {
                                       std::optional<CameraDetectionOverlay> overlay;
                                       try {
                                           overlay = co_await overlays.next();
                                       } catch (...) {
                                           co_return;
                                       }
                                       // An empty result means the stream has ended, so the loop
                                       // stops instead of asking again.
                                       if (!self || self->taskGeneration_ != generation || !overlay)
                                           co_return;
                                       self->receiveOverlay(std::move(*overlay));
                                   }
                               });
}

// Shows the overlay and restarts the countdown that removes it after boxLifetime, so boxes do not
// linger when detections stop coming. An overlay without boxes clears the picture by itself and
// needs no countdown.
void CameraVideoSurface::receiveOverlay(CameraDetectionOverlay overlay) {
    const bool hasBoxes = !overlay.boxes.empty();
    setOverlay(std::move(overlay));
    expiryTask_.cancel();
    expiryTask_ = Task();
    if (!hasBoxes || !engine_) return;
    const std::uint64_t generation = taskGeneration_;
    auto clock = engine_->clock();
    QPointer<CameraVideoSurface> self(this);
    expiryTask_ = Task::spawn(engine_->uiExecutor(), [self, clock, generation]() -> asio::awaitable<void> {
        const auto started = clock->now();
        try {
            co_await clock->sleepUntil(started + boxLifetime);
        } catch (...) {
            co_return;
        }
        if (!self || self->taskGeneration_ != generation) co_return;
        // A newer overlay restarted the timer; this one is stale.
        if (self->expiryTask_.isCancelled()) co_return;
        self->setOverlay(std::nullopt);
    });
}

void CameraVideoSurface::setOverlay(std::optional<CameraDetectionOverlay> overlay) {
    latestOverlay_ = std::move(overlay);
    overlayDirty_ = true;
    // Drawing happens later, in updatePaintNode; overlayDirty_ tells it to repaint the boxes'
    // image.
    update();
}

void CameraVideoSurface::stopTasks() {
    // Raised first, so a task that is already due to resume finds a different generation and
    // leaves, even if the cancel comes too late for it.
    ++taskGeneration_;
    previewTask_.cancel();
    overlayTask_.cancel();
    expiryTask_.cancel();
    previewTask_ = Task();
    overlayTask_ = Task();
    expiryTask_ = Task();
    if (latestOverlay_) setOverlay(std::nullopt);
}

void CameraVideoSurface::pictureChanged() {
    if (!mounted_) return;
    // Ready means the target holds a picture. It turns false again when the target is emptied,
    // which fades back to the preview.
    const bool ready = target_->current().has_value();
    if (ready != ready_) {
        ready_ = ready;
        Q_EMIT readyForDisplayChanged();
        readyChanged();
    }
    // With a clock the repaint is left to it; a surface without a window has no clock and asks for
    // its own update.
    if (frameClock_)
        frameClock_->pictureArrived(this);
    else
        update();
}

// Also called from startLoading, so a surface that is attached again restates its aspect and fade
// target even when ready_ did not change.
void CameraVideoSurface::readyChanged() {
    if (ready_ && liveAspect_) Q_EMIT presentationChanged(*liveAspect_);
    animateFade(ready_ ? 1.0 : 0.0);
}

void CameraVideoSurface::liveAspectReported(double aspect) {
    // Zero, negative, infinite and NaN aspects would break the layout. The last test is written as
    // !(aspect > 0).
    if (!mounted_ || !std::isfinite(aspect) || !(aspect > 0)) return;
    liveAspect_ = aspect;
    // An aspect that comes before the first picture is only stored; readyChanged announces it
    // later.
    if (ready_) Q_EMIT presentationChanged(aspect);
}

// Computes the opacity from the clock on every call, so the timer only decides how often it is
// looked at. Halfway through a fade from 0 to 1 it gives 0.5, and a late tick is clamped to the
// end value.
qreal CameraVideoSurface::liveOpacity() const {
    if (!fadeStart_ || !engine_) return fadeTo_;
    const auto elapsed = engine_->clock()->now() - *fadeStart_;
    const double t = std::clamp(
        std::chrono::duration<double>(elapsed).count() / std::chrono::duration<double>(fadeDuration).count(),
        0.0, 1.0);
    return fadeFrom_ + (fadeTo_ - fadeFrom_) * t;
}

void CameraVideoSurface::animateFade(double target) {
    // Read before fadeTo_ changes, as the old target is part of the result. A fade reversed at 0.4
    // then starts from 0.4 without a jump.
    const double current = liveOpacity();
    fadeTo_ = target;
    // Without motion, without a clock or with nothing to change, the value jumps straight to the
    // target.
    if (reduceMotion_ || !engine_ || current == target) {
        fadeStart_.reset();
        fadeFrom_ = target;
    } else {
        fadeFrom_ = current;
        fadeStart_ = engine_->clock()->now();
        if (!fadeTimer_) {
            fadeTimer_ = new QTimer(this);
            // In milliseconds, roughly one tick per frame at 60 Hz.
            fadeTimer_->setInterval(16);
            connect(fadeTimer_, &QTimer::timeout, this, &CameraVideoSurface::fadeTick);
        }
        fadeTimer_->start();
    }
    // Applied at once, so a jump is announced without waiting for the timer.
    fadeTick();
}

void CameraVideoSurface::fadeTick() {
    const double opacity = liveOpacity();
    // The clamp makes the opacity meet the target exactly at the end, so plain equality is enough
    // to finish the fade and stop the timer.
    if (fadeStart_ && opacity == fadeTo_) {
        fadeStart_.reset();
        fadeFrom_ = fadeTo_;
    }
    if (!fadeStart_ && fadeTimer_) fadeTimer_->stop();
    if (opacity != lastOpacity_) {
        lastOpacity_ = opacity;
        Q_EMIT liveOpacityChanged();
        update();
    }
}

void CameraVideoSurface::trackWindow(QQuickWindow* window) {
    if (window_ == window) return;
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, nullptr, this, nullptr);
    }
    // The clock belongs to a window: a live surface signs off from the old one before the pointer
    // is replaced, and signs on to the new one after.
    if (live_ && frameClock_) frameClock_->setLive(this, false);
    window_ = window;
    frameClock_ = window ? FrameClock::forWindow(window) : nullptr;
    if (live_ && frameClock_) frameClock_->setLive(this, true);
    if (!window) return;
    window->installEventFilter(this);
    connect(window, &QWindow::visibilityChanged, this, &CameraVideoSurface::scheduleRefresh);
    connect(window, &QWindow::windowStateChanged, this, &CameraVideoSurface::scheduleRefresh);
    // Another screen may have another pixel ratio, which changes both the converted size and the
    // quality wanted.
    connect(window, &QWindow::screenChanged, this, [this] {
        updatePixelSize();
        scheduleRefresh();
    });
    updatePixelSize();
}

bool CameraVideoSurface::eventFilter(QObject* watched, QEvent* event) {
    // QWindow has no signal for exposure, so these events are watched directly. They are passed
    // on, never consumed.
    if (watched == window_ && (event->type() == QEvent::Expose || event->type() == QEvent::Show ||
                               event->type() == QEvent::Hide || event->type() == QEvent::WindowStateChange))
        scheduleRefresh();
    return QQuickItem::eventFilter(watched, event);
}

void CameraVideoSurface::updatePixelSize() {
    const double ratio = window_ ? window_->effectiveDevicePixelRatio() : 1.0;
    // Kept at 1 or more, so the bridge is never asked for an empty picture.
    bridge_->setPixelSize(std::max(1, pixelWidth(width(), ratio)), std::max(1, pixelWidth(height(), ratio)));
}

void CameraVideoSurface::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    switch (change) {
        case ItemSceneChange:
            // The window is null when the item leaves its scene; the refresh that follows then
            // detaches.
            trackWindow(value.window);
            scheduleRefresh();
            break;
        case ItemVisibleHasChanged:
        case ItemDevicePixelRatioHasChanged:
            updatePixelSize();
            scheduleRefresh();
            break;
        default:
            break;
    }
}

void CameraVideoSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone changes neither the pixels nor the quality wanted.
    if (newGeometry.size() != oldGeometry.size()) {
        overlayDirty_ = true;
        updatePixelSize();
        scheduleRefresh();
        update();
    }
}

void CameraVideoSurface::releaseResources() {
    // Marks the preview and the boxes for a rebuild, since their textures belong to a scene graph
    // that may be going away.
    previewDirty_ = true;
    overlayDirty_ = true;
}

// Runs on the render thread in Qt's threaded loop, with the GUI thread blocked, which is why it
// may read the item's members without a lock. Scene graph nodes are created and changed only here.
QSGNode* CameraVideoSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<SurfaceNode*>(old);
    QQuickWindow* win = window();
    if (!node) {
        node = new SurfaceNode;
        SurfaceNode::owned(node->background, win->createRectangleNode())->setColor(Qt::black);
        SurfaceNode::owned(node->fade, new QSGOpacityNode);
        previewDirty_ = true;
        overlayDirty_ = true;
    }
    const std::array<const void*, 5> before = {node->preview.get(), node->liveImage.get(),
                                               node->liveNV12.get(), node->boxes.get(),
                                               node->hasLive ? node : nullptr};
    const bool fresh = node->childCount() == 0;
    const bool software = win->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    // The software renderer cannot run shaders, so the bridge is told which form of picture this
    // window needs.
    bridge_->setPath(software ? FrameBridge::Path::software : FrameBridge::Path::shader);
    const QRectF bounds = boundingRect();
    const double ratio = win->effectiveDevicePixelRatio();
    node->background->setRect(bounds);

    // The preview image, fitted (or stretched for editing).
    if (previewDirty_) {
        previewDirty_ = false;
        node->preview.reset();
        if (!preview_.isNull()) {
            auto* image = SurfaceNode::owned(node->preview, win->createImageNode());
            image->setTexture(win->createTextureFromImage(preview_));
            // The node now deletes the texture, so nothing else has to free it.
            image->setOwnsTexture(true);
            image->setFiltering(QSGTexture::Linear);
        }
    }
    if (node->preview)
        node->preview->setRect(fittedRect(double(preview_.width()) / preview_.height(), bounds.width(),
                                          bounds.height(), stretches_));

    // The live picture: RGB converted on the decode worker, or NV12 sampled by a shader.
    node->hasLive = false;
    if (software) {
        node->liveNV12.reset();
        const FrameBridge::Converted converted = bridge_->converted();
        if (converted.image.isNull()) {
            node->liveImage.reset();
            // Forgets the last upload, so the next converted picture counts as new.
            node->liveGeneration = ~std::uint64_t(0);
        } else if (converted.generation != node->liveGeneration || !node->liveImage) {
            auto* image = node->liveImage ? node->liveImage.get()
                                          : SurfaceNode::owned(node->liveImage, win->createImageNode());
            image->setTexture(win->createTextureFromImage(converted.image));
            image->setOwnsTexture(true);
            image->setFiltering(QSGTexture::Linear);
            node->liveGeneration = converted.generation;
            paintedPictures_.fetch_add(1, std::memory_order_relaxed);
        }
        if (node->liveImage) {
            const QSize size = converted.image.size();
            // The camera picture's own size is preferred to that of the converted image, which
            // serves only when the target has no size.
            const double aspect = target_->size() ? double(target_->size()->width) / target_->size()->height
                                                  : double(size.width()) / size.height();
            node->liveImage->setRect(fittedRect(aspect, bounds.width(), bounds.height(), stretches_));
            node->hasLive = true;
        }
    } else {
        node->liveImage.reset();
        const std::optional<Picture> picture = target_->current();
        // Rejecting empty sizes here also keeps the division for the aspect below from dividing by
        // zero.
        if (!picture || picture->size.width <= 0 || picture->size.height <= 0) {
            node->liveNV12.reset();
        } else {
            if (!node->liveNV12) SurfaceNode::owned(node->liveNV12, new NV12VideoNode);
            const std::uint64_t generation = target_->generation();
            if (generation != node->liveGeneration) {
                node->liveNV12->setPicture(*picture);
                node->liveGeneration = generation;
                paintedPictures_.fetch_add(1, std::memory_order_relaxed);
            }
            const double aspect = double(picture->size.width) / picture->size.height;
            node->liveNV12->setRect(fittedRect(aspect, bounds.width(), bounds.height(), stretches_));
            node->hasLive = true;
        }
    }
    node->fade->setOpacity(liveOpacity());

    // The boxes, drawn into an image of the item's pixel size when they change.
    if (overlayDirty_) {
        overlayDirty_ = false;
        node->boxes.reset();
        // The canvas is sized in device pixels so that the boxes stay sharp on dense screens.
        const int pw = pixelWidth(bounds.width(), ratio);
        const int ph = pixelWidth(bounds.height(), ratio);
        if (latestOverlay_ && !stretches_ && pw > 0 && ph > 0 && !latestOverlay_->boxes.empty()) {
            QImage canvas(pw, ph, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            {
                // Lives in its own scope, because painting must have ended before the canvas
                // becomes a texture.
                QPainter painter(&canvas);
                painter.setRenderHint(QPainter::Antialiasing);
                // Lets boxes and pen be given in item units: at a ratio of 2, the pen of width 2
                // covers 4 pixels.
                painter.scale(ratio, ratio);
                for (SceneKind kind : drawnKinds) {
                    QPainterPath path;
                    for (const QRectF& rect :
                         overlayRects(*latestOverlay_, kind, bounds.width(), bounds.height()))
                        path.addRoundedRect(rect, 3, 3);
                    // Skips kinds with no box in this overlay.
                    if (path.isEmpty()) continue;
                    painter.setPen(QPen(boxColour(kind), 2));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawPath(path);
                }
            }
            auto* image = SurfaceNode::owned(node->boxes, win->createImageNode());
            image->setTexture(win->createTextureFromImage(canvas));
            image->setOwnsTexture(true);
            image->setFiltering(QSGTexture::Linear);
        }
    }
    // Set on every pass, also when the image was kept.
    if (node->boxes) node->boxes->setRect(bounds);

    const std::array<const void*, 5> after = {node->preview.get(), node->liveImage.get(),
                                              node->liveNV12.get(), node->boxes.get(),
                                              node->hasLive ? node : nullptr};
    if (!fresh && before == after) return node;
    // Bottom to top: black, preview, live picture (faded), boxes.
    node->removeAllChildNodes();
    // The live node hangs under the fade node, so it must be released there too: Qt requires a
    // node to have no parent when it is appended.
    node->fade->removeAllChildNodes();
    node->appendChildNode(node->background.get());
    if (node->preview) node->appendChildNode(node->preview.get());
    // Without a live picture the fade node stays out of the tree, and its slot keeps it for later.
    if (node->hasLive) {
        if (node->liveImage) node->fade->appendChildNode(node->liveImage.get());
        if (node->liveNV12) node->fade->appendChildNode(node->liveNV12.get());
        node->appendChildNode(node->fade.get());
    }
    if (node->boxes) node->appendChildNode(node->boxes.get());
    return node;
}

}  // namespace zt::ui
