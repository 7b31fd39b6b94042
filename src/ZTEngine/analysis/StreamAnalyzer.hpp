// One camera's analysis pipeline: decodes its substream, samples a few pictures a second,
// asks the shared detector about them while something moves, tracks what it finds into
// scene events with covers, and hands the changes on in order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ZTAnalysis/AnalysisImage.hpp"
#include "ZTAnalysis/DetectorService.hpp"
#include "ZTAnalysis/EventCoverEncoder.hpp"
#include "ZTAnalysis/EventTracker.hpp"
#include "ZTAnalysis/MotionDetector.hpp"
#include "ZTAnalysis/SceneOptions.hpp"
#include "ZTEngine/analysis/SystemConditions.hpp"
#include "ZTEngine/live/CameraDetectionOverlay.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FrameDecoder.hpp"

namespace zt {

// Hands an analyser's change batches to their consumer on the main queue one at a time:
// each batch starts only once the one before it has been handled completely.
class EventDelivery {
  public:
    using Output = std::function<asio::awaitable<void>(std::vector<SceneChange>, std::optional<Bytes>)>;

    EventDelivery(MainQueue main, Output output) : main_(std::move(main)), output_(std::move(output)) {}

    // The new delivery task; it waits for the one enqueued before it.
    Task enqueue(std::vector<SceneChange> changes, std::optional<Bytes> cover);
    const Task& pending() const { return pending_; }

  private:
    MainQueue main_;
    Output output_;
    Task pending_;
};

// Confined to its queue: the bus delivers frames there and `process` runs them without a
// hop, in bus order. Guarantees: at most one detection request in flight, sent the newest
// waiting sample; batches reach the output in the tracker's order, each with at most one
// cover (of its first started or cover change); at most ten overlays a second of at most
// 64 boxes; `stop` returns after the last batch, its own ended changes included, was handled.
class StreamAnalyzer : public std::enable_shared_from_this<StreamAnalyzer> {
  public:
    using Date = std::chrono::system_clock::time_point;
    static constexpr std::size_t maxOverlayBoxes = 64;
    static constexpr std::chrono::milliseconds overlayInterval{100};
    static constexpr std::chrono::seconds motionWindow{2};
    static constexpr std::chrono::milliseconds samplingSlack{2};
    static constexpr std::chrono::seconds tickInterval{1};

    struct Configuration {
        UUID camera;
        std::shared_ptr<DetectorService> service;
        MainQueue main;
        SerialQueue queue;  // "app.zentaro.analysis", on the analysis pool
        std::function<void(CameraDetectionOverlay)> overlayUpdate;  // on the main queue
        std::function<void(bool)> thermalUpdate;                    // on the main queue
        EventDelivery::Output output;                               // on the main queue
        SceneOptions options;
        std::shared_ptr<Clock> clock;                  // none: the system's
        std::shared_ptr<SystemConditions> conditions;  // none: the system's
    };

    static std::shared_ptr<StreamAnalyzer> create(Configuration configuration);
    StreamAnalyzer(const StreamAnalyzer&) = delete;
    StreamAnalyzer& operator=(const StreamAnalyzer&) = delete;

    // Each hops to the queue. start does nothing once running or stopped.
    asio::awaitable<void> start(std::shared_ptr<PacketBus> bus);
    asio::awaitable<void> stop();
    // Takes effect with the next frame.
    asio::awaitable<void> setOptions(SceneOptions options);

    // On the queue.
    void process(const BusFrame& frame);
    asio::awaitable<void> tick();

    // The sampling rate at a setting: 2...10 a second, halved when reduced.
    static std::int64_t samplingRate(std::int64_t samplesPerSecond, bool reduced);

    const SerialQueue& queue() const { return queue_; }
    const UUID& camera() const { return camera_; }
    // On the queue (tests).
    bool isRunning() const { return subscription_ != nullptr; }
    bool isStopped() const { return stopped_; }
    bool isRequesting() const { return requesting_; }
    bool needsKeyframe() const { return needsKeyframe_; }
    bool isCritical() const { return critical_; }
    bool isReduced() const { return reduced_; }
    bool isDelivering() const { return delivery_.pending() && !delivery_.pending().isDone(); }
    std::uint64_t samplesTaken() const { return samples_; }
    const MotionDetector& motion() const { return motion_; }
    const EventTracker& tracker() const { return tracker_; }

  private:
    struct Sample {
        AnalysisImage image;
        Date date;
    };

    explicit StreamAnalyzer(Configuration configuration);

    void scheduleDetection();
    asio::awaitable<void> runDetection(Sample sample, std::set<SceneKind> kinds, int priority);
    asio::awaitable<void> handleDetections(std::vector<SceneDetection> detections, const Sample& sample);
    void cancelInference();
    std::optional<Task> deliver(std::vector<SceneChange> changes, const AnalysisImage& image);
    void startTicker();
    static asio::awaitable<void> runTicker(std::weak_ptr<StreamAnalyzer> weak, std::shared_ptr<Clock> clock);

    const SerialQueue queue_;
    const UUID camera_;
    const std::shared_ptr<DetectorService> service_;
    const MainQueue main_;
    const std::function<void(CameraDetectionOverlay)> overlayUpdate_;
    const std::function<void(bool)> thermalUpdate_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<SystemConditions> conditions_;
    BootClock::time_point lastOverlay_;
    ZTLog::Logger signpost_;
    SceneOptions options_;
    std::unique_ptr<FrameDecoder> decoder_;
    bool needsKeyframe_ = true;
    MotionDetector motion_;
    EventTracker tracker_;
    std::optional<EventCoverEncoder> encoder_;
    std::shared_ptr<BusSubscription> subscription_;
    EventDelivery delivery_;
    Task ticker_;
    // The request in flight: requesting_ says whether there is one (the task handle only
    // cancels it, as the task may end before its handle is stored).
    Task inference_;
    bool requesting_ = false;
    bool inferenceCancelled_ = false;
    std::optional<Sample> latest_;
    std::optional<Date> sampleAt_;     // none: the distant past
    std::optional<Date> motionUntil_;  // none: the distant past
    bool critical_ = false;
    bool reduced_ = false;
    bool stopped_ = false;
    std::uint64_t samples_ = 0;
};

}  // namespace zt
