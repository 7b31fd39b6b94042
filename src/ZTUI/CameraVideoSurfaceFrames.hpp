// How pictures reach the video surface: the bridge from the renderer's decode
// worker to the GUI thread, the RGB conversion done on that worker for the
// software scene graph, and the per-window frame clock that coalesces repaints.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ZTMedia/FrameTarget.hpp"

struct SwsContext;

namespace zt::ui {

// NV12 (in the picture's matrix and range) to RGB32 with swscale, at most maxWidth ×
// maxHeight device pixels and never larger than the picture. A null image for a picture that
// cannot be converted (no planes, no size). One converter per decode worker.
class PictureToRGB {
  public:
    PictureToRGB() = default;
    ~PictureToRGB();
    PictureToRGB(const PictureToRGB&) = delete;
    PictureToRGB& operator=(const PictureToRGB&) = delete;

    QImage convert(const Picture& picture, int maxWidth, int maxHeight);

  private:
    SwsContext* context_ = nullptr;
};

// Shared by a surface and its FrameTarget's change callback, which runs on the
// decode worker (or the display queue, for a clear). Outlives either side.
class FrameBridge : public std::enable_shared_from_this<FrameBridge> {
  public:
    enum class Path { unknown, software, shader };

    static std::shared_ptr<FrameBridge> create(std::shared_ptr<FrameTarget> target);
    // Cuts the target loose; later changes reach nobody.
    void close();

    const std::shared_ptr<FrameTarget>& target() const { return target_; }
    // Once the shader paints the planes, no RGB copy is kept.
    void setPath(Path path);
    Path path() const { return path_.load(std::memory_order_relaxed); }
    // The surface's size in device pixels, the bound of the conversion.
    void setPixelSize(int width, int height);

    // GUI thread: called (queued, coalesced) after the target changed.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The newest converted picture and the generation of the target it came from.
    struct Converted {
        QImage image;
        std::uint64_t generation = 0;
    };
    Converted converted() const;

    explicit FrameBridge(std::shared_ptr<FrameTarget> target) : target_(std::move(target)) {}

  private:
    void targetChanged();
    void deliver();

    const std::shared_ptr<FrameTarget> target_;
    std::atomic<Path> path_{Path::unknown};
    std::atomic<int> maxWidth_{0};
    std::atomic<int> maxHeight_{0};
    std::atomic<bool> posted_{false};
    std::function<void()> onChange_;  // GUI thread only

    std::mutex convertMutex_;  // one conversion at a time (a clear may race a show)
    PictureToRGB converter_;
    mutable std::mutex mutex_;
    Converted converted_;
};

class CameraVideoSurface;

// One per window: a lone live surface repaints on every picture; with more than one,
// repaints are gathered onto one tick of at most 30 Hz so staggered cameras cost
// one render per tick rather than one per picture.
class FrameClock : public QObject {
    Q_OBJECT
  public:
    static constexpr int intervalMs = 33;

    static FrameClock* forWindow(QObject* window);

    void setLive(CameraVideoSurface* surface, bool live);
    void pictureArrived(CameraVideoSurface* surface);
    int liveCount() const { return static_cast<int>(live_.size()); }
    // Repaints asked of the scene (for tests and the bench).
    std::uint64_t repaints() const { return repaints_; }

  private:
    explicit FrameClock(QObject* window);
    void tick();

    std::set<CameraVideoSurface*> live_;
    std::set<CameraVideoSurface*> pending_;  // a surface leaves both sets before it dies
    QTimer timer_;
    std::uint64_t repaints_ = 0;
};

}  // namespace zt::ui
