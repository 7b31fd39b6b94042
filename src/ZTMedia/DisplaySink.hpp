// Feeds one video view's renderer with a camera's access units for live display:
// keyframe-gated, never waiting, hiding catch-up frames, recovering a failed renderer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "ZTFoundation/RelayFrame.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/Picture.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

// The renderer of one video view.
struct DisplayTarget {
    std::shared_ptr<VideoRenderer> renderer;
};

// State confined to its serial queue ("app.zentaro.display"): every member is called there.
class DisplaySink : public std::enable_shared_from_this<DisplaySink> {
  public:
    struct Statistics {
        std::int64_t framesEnqueued = 0;
        std::int64_t framesSkipped = 0;
        std::int64_t recoveries = 0;
        std::int64_t decodeFailures = 0;
        std::optional<Dimensions> dimensions;
        std::optional<std::chrono::steady_clock::time_point> lastFrameAt;
        bool operator==(const Statistics&) const = default;
    };

    static std::shared_ptr<DisplaySink> create(DisplayTarget target, SerialQueue queue,
                                               std::function<void(double)> presentationChanged = {});
    ~DisplaySink();
    DisplaySink(const DisplaySink&) = delete;
    DisplaySink& operator=(const DisplaySink&) = delete;

    // True when the unit was handed to the renderer, false when it was dropped.
    bool enqueue(const AccessUnit& unit, bool discontinuity, bool doNotDisplay);
    bool enqueueRelay(const RelayFrame& frame, bool discontinuity);
    // Flushes the renderer removing the picture on screen; the next unit must be a keyframe.
    void flush();

    // The transform's result on the picture on screen; none (and no call) without one.
    template <class Transform>
    auto withDisplayedPixelBuffer(Transform&& transform)
        -> std::optional<std::invoke_result_t<Transform, const Picture&>> {
        std::optional<Picture> picture = renderer_->copyDisplayedPixelBuffer();
        if (!picture) return std::nullopt;
        return std::forward<Transform>(transform)(static_cast<const Picture&>(*picture));
    }

    // Subscribes once to the renderer's decode failures; later calls do nothing.
    void observeDecodeFailures();

    const Statistics& statistics() const { return statistics_; }
    const SerialQueue& queue() const { return queue_; }

    DisplaySink(DisplayTarget target, SerialQueue queue, std::function<void(double)> presentationChanged);

  private:
    void noteDecodeFailure();

    const SerialQueue queue_;
    const std::shared_ptr<VideoRenderer> renderer_;
    const std::function<void(double)> presentationChanged_;
    std::optional<double> lastPresentedAspect_;
    SampleBufferFactory factory_;
    ZTLog::Logger log_;
    bool needsKeyframe_ = true;
    VideoRenderer::Observation decodeFailureObserver_;
    Statistics statistics_;
};

}  // namespace zt
