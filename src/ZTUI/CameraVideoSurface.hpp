// The one item that paints a camera's live video: it binds a renderer to the
// engine's display path while it can be seen, shows the camera's last preview
// until the first live picture, fades the live picture in, draws the detection
// boxes and asks for the main stream or the substream by its pixel width.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include "ZTEngine/live/CameraDetectionOverlay.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/PreviewStatus.hpp"
#include "ZTEngine/live/StreamQuality.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/PreviewState.hpp"

namespace zt::ui {

class FrameBridge;
class FrameClock;

class CameraVideoSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zt::ui::EngineHandle* engine READ engine WRITE setEngine NOTIFY engineChanged)
    // The camera's UUID as text.
    Q_PROPERTY(QString camera READ camera WRITE setCamera NOTIFY cameraChanged)
    Q_PROPERTY(bool displayed READ displayed WRITE setDisplayed NOTIFY displayedChanged)
    Q_PROPERTY(bool stretchesForEditing READ stretchesForEditing WRITE setStretchesForEditing NOTIFY
                   stretchesForEditingChanged)
    // "" (choose by size), "auto", "main" or "sub".
    Q_PROPERTY(QString quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // What the surface shows now, for the views above it and for tests.
    Q_PROPERTY(QString attachedQuality READ attachedQuality NOTIFY attachmentChanged)
    Q_PROPERTY(bool readyForDisplay READ readyForDisplay NOTIFY readyForDisplayChanged)
    Q_PROPERTY(qreal liveOpacity READ liveOpacity NOTIFY liveOpacityChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)

  public:
    static constexpr std::chrono::milliseconds fadeDuration{180};
    static constexpr std::chrono::seconds boxLifetime{1};

    explicit CameraVideoSurface(QQuickItem* parent = nullptr);
    ~CameraVideoSurface() override;

    EngineHandle* engine() const { return engine_; }
    void setEngine(EngineHandle* engine);
    QString camera() const { return cameraText_; }
    void setCamera(const QString& camera);
    bool displayed() const { return displayed_; }
    void setDisplayed(bool displayed);
    bool stretchesForEditing() const { return stretches_; }
    void setStretchesForEditing(bool stretches);
    QString quality() const { return qualityText_; }
    void setQuality(const QString& quality);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);

    QString attachedQuality() const;
    bool readyForDisplay() const { return ready_; }
    qreal liveOpacity() const;
    bool hasPreview() const { return !preview_.isNull(); }

    // For tests and the bench: the target the renderer paints into (made with the
    // display handle), the boxes now drawn and the state of the surface's tasks.
    std::shared_ptr<FrameTarget> frameTarget() const { return target_; }
    const std::optional<CameraDetectionOverlay>& latestOverlay() const { return latestOverlay_; }
    bool isAttached() const { return attachedQuality_.has_value(); }
    bool isOverlayTaskRunning() const { return overlayTask_ && !overlayTask_.isDone(); }
    std::uint64_t previewLoads() const { return previewLoads_; }
    std::uint64_t overlaySubscriptions() const { return overlaySubscriptions_; }
    // New live pictures the scene graph took (counted on the render thread).
    std::uint64_t paintedPictures() const { return paintedPictures_.load(std::memory_order_relaxed); }

  Q_SIGNALS:
    void engineChanged();
    void cameraChanged();
    void displayedChanged();
    void stretchesForEditingChanged();
    void qualityChanged();
    void reduceMotionChanged();
    void attachmentChanged();
    void readyForDisplayChanged();
    void liveOpacityChanged();
    void previewChanged();
    // The width-to-height ratio of what is shown: the preview's while it shows,
    // the live picture's once live video shows.
    void presentationChanged(qreal aspect);
    // The camera's live state for this display.
    void statusUpdated(zt::ui::PreviewState::Status status);

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void releaseResources() override;

  private:
    void scheduleRefresh();
    void refresh();
    bool isEffectivelyVisible() const;
    int currentPixelWidth() const;
    void attach(StreamQuality quality);
    void detach();
    void startLoading();
    void stopTasks();
    void ensureDisplay();
    void pictureChanged();
    void readyChanged();
    void liveAspectReported(double aspect);
    void receiveOverlay(CameraDetectionOverlay overlay);
    void setOverlay(std::optional<CameraDetectionOverlay> overlay);
    void trackWindow(QQuickWindow* window);
    void updatePixelSize();
    void animateFade(double target);
    void fadeTick();
    std::optional<UUID> cameraId() const { return camera_; }

    QPointer<EngineHandle> engine_;
    QString cameraText_;
    std::optional<UUID> camera_;
    bool displayed_ = true;
    bool stretches_ = false;
    QString qualityText_;
    std::optional<StreamQuality> quality_;
    bool reduceMotion_ = false;

    bool mounted_ = true;
    bool refreshPending_ = false;
    std::optional<StreamQuality> attachedQuality_;
    std::optional<DisplaySinkHandle> display_;
    std::shared_ptr<FrameTarget> target_;
    std::shared_ptr<DecodingVideoRenderer> renderer_;
    std::shared_ptr<FrameBridge> bridge_;
    QPointer<QQuickWindow> window_;
    QPointer<FrameClock> frameClock_;
    bool live_ = false;  // counted by the frame clock

    // Tasks, each tied to the generation it was started in; stopping bumps it.
    std::uint64_t taskGeneration_ = 0;
    Task previewTask_;
    Task overlayTask_;
    Task expiryTask_;
    std::uint64_t previewLoads_ = 0;
    std::uint64_t overlaySubscriptions_ = 0;
    std::atomic<std::uint64_t> paintedPictures_{0};

    QImage preview_;
    bool previewDirty_ = false;
    std::optional<CameraDetectionOverlay> latestOverlay_;
    bool overlayDirty_ = true;
    std::optional<double> liveAspect_;
    bool ready_ = false;

    // The live picture's fade, on the engine's clock.
    double fadeFrom_ = 0;
    double fadeTo_ = 0;
    std::optional<BootClock::time_point> fadeStart_;
    QTimer* fadeTimer_ = nullptr;
    double lastOpacity_ = 0;
};

}  // namespace zt::ui
