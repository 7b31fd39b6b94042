/*
 * Turns a camera's packets into scene changes: frames are decoded, pictures are sampled at a
 * limited rate, motion opens a window in which samples go to the detector, and the tracker turns
 * detections into changes delivered on the main queue. Frames, detection, ticks and stop all run
 * on the analyser's own queue, which guards its state. At most one detection request is in flight,
 * and only the newest waiting sample is kept behind it. A ticker follows the thermal state and
 * expires events without needing frames. After stop, an analyser cannot be started again.
 */
#include "ZTEngine/analysis/StreamAnalyzer.hpp"

#include <algorithm>

#include "ZTMedia/FormatDescription.hpp"

namespace zt {

Task EventDelivery::enqueue(std::vector<SceneChange> changes, std::optional<Bytes> cover) {
    // Each delivery first joins the one queued before it, so batches reach the output one at a
    // time in the order they were enqueued, even when the output suspends.
    Task previous = pending_;
    pending_ = Task::spawn(main_,
                           [previous, output = output_, changes = std::move(changes),
                            cover = std::move(cover)]() mutable -> asio::awaitable<void> {
                               if (previous) co_await previous.join();
                               if (output) co_await output(std::move(changes), std::move(cover));
                           });
    return pending_;
}

std::shared_ptr<StreamAnalyzer> StreamAnalyzer::create(Configuration configuration) {
    return std::shared_ptr<StreamAnalyzer>(new StreamAnalyzer(std::move(configuration)));
}

StreamAnalyzer::StreamAnalyzer(Configuration c)
    : queue_(std::move(c.queue)),
      camera_(c.camera),
      service_(std::move(c.service)),
      main_(c.main),
      overlayUpdate_(std::move(c.overlayUpdate)),
      thermalUpdate_(std::move(c.thermalUpdate)),
      clock_(c.clock ? std::move(c.clock) : Clock::system()),
      conditions_(c.conditions ? std::move(c.conditions) : SystemConditions::system()),
      lastOverlay_(clock_->now()),
      signpost_(ZTLog::logger("analysis")),
      options_(std::move(c.options)),
      decoder_(std::make_unique<FrameDecoder>(Picture::format420v)),
      delivery_(c.main, std::move(c.output)) {}

std::int64_t StreamAnalyzer::samplingRate(std::int64_t samplesPerSecond, bool reduced) {
    // A stored 15 is clamped to 10 and becomes 5 when reduced; 3 becomes 1 because the shift
    // rounds down. The lower clamp of 2 keeps the reduced rate at 1 or more, so the division by
    // the rate in process never meets zero.
    const std::int64_t rate = std::clamp<std::int64_t>(samplesPerSecond, 2, 10);
    return reduced ? rate >> 1 : rate;
}

asio::awaitable<void> StreamAnalyzer::start(std::shared_ptr<PacketBus> bus) {
    co_await queue_.run([self = shared_from_this(), bus = std::move(bus)]() -> asio::awaitable<void> {
        if (self->subscription_ || self->stopped_ || !bus) co_return;
        std::weak_ptr<StreamAnalyzer> weak = self;
        // The drain of the cached pictures is posted to this queue, so it runs after
        // the subscription is stored.
        self->subscription_ =
            bus->attachActor(DeliveryPolicy::analysis, self->queue_, [weak](BusFrame frame) {
                if (auto analyzer = weak.lock()) analyzer->process(frame);
            });
        self->startTicker();
        co_return;
    });
}

asio::awaitable<void> StreamAnalyzer::setOptions(SceneOptions options) {
    co_await queue_.run(
        [self = shared_from_this(), options = std::move(options)]() mutable -> asio::awaitable<void> {
            // Read from the next frame on. A request already in flight keeps the kinds it was
            // started with, while its answer is tracked with the new options.
            self->options_ = std::move(options);
            co_return;
        });
}

void StreamAnalyzer::cancelInference() {
    if (!requesting_) return;
    // The flag matters even if the detector has already answered: handleDetections checks it and
    // drops the result. It is cleared at the end of runDetection or when the next request is
    // scheduled.
    inferenceCancelled_ = true;
    inference_.cancel();
}

void StreamAnalyzer::process(const BusFrame& frame) {
    if (!subscription_) return;
    if (frame.discontinuity) {
        // Skipped or restarted: nothing of the old picture sequence is trusted.
        decoder_ = std::make_unique<FrameDecoder>(Picture::format420v);
        needsKeyframe_ = true;
        motion_.reset();
        motionUntil_.reset();
        sampleAt_.reset();
        latest_.reset();
        cancelInference();
    }
    if (needsKeyframe_ && !frame.unit.isKeyframe) return;
    std::optional<Picture> picture;
    bool failed = false;
    {
        const ZTLog::Interval interval = signpost_.beginInterval("decode.sub");
        try {
            picture = decoder_->decode(frame.unit);
        } catch (const std::exception&) {
            failed = true;  // damaged or foreign data
        }
    }
    if (failed) {
        // The decoder stays in place here, but units that are not keyframes are skipped until one
        // arrives, since they may build on a picture that was never decoded.
        needsKeyframe_ = true;
        return;
    }
    // Taken without error: a unit without a picture is one the decoder holds back for a
    // B-frame stream's declared reorder depth (it comes out with a later unit), not a gap,
    // so it costs no wait for the next keyframe.
    needsKeyframe_ = false;
    if (!picture || !*picture) return;
    // Catch-up frames are decoded so that later units have their reference pictures, but they are
    // neither sampled nor checked for motion.
    if (frame.isCatchUp) return;

    const std::int64_t rate = samplingRate(options_.samplesPerSecond, reduced_);
    // At 5 samples a second the gap is 200 ms less the slack, so a frame arriving slightly early
    // still counts instead of leaving the sample to the next one. After a discontinuity sampleAt_
    // is empty and the first picture is taken at once.
    const auto due = std::chrono::nanoseconds(std::chrono::seconds(1)) / rate - samplingSlack;
    if (sampleAt_ && frame.receivedAt - *sampleAt_ < due) return;
    sampleAt_ = frame.receivedAt;
    ++samples_;

    // Motion is checked on each sample, even in the critical state, and a hit restarts the window
    // from that frame. Samples inside the window go on to detection even when they show no motion
    // themselves.
    if (motion_.detect(*picture, options_)) motionUntil_ = frame.receivedAt + motionWindow;
    if (critical_) return;
    if (motionUntil_ && frame.receivedAt <= *motionUntil_) {
        // Overwrites a sample still waiting, so a slow detector skips pictures instead of building
        // a backlog.
        latest_ = Sample{AnalysisImage{std::move(*picture)}, frame.receivedAt};
        scheduleDetection();
    }
}

void StreamAnalyzer::scheduleDetection() {
    if (requesting_ || !latest_ || !subscription_) return;
    Sample sample = std::move(*latest_);
    latest_.reset();
    const int priority = tracker_.hasOpenEvents() ? 2 : 1;
    requesting_ = true;
    inferenceCancelled_ = false;
    inference_ = Task::spawn(queue_,
                             [self = shared_from_this(), sample = std::move(sample), kinds = options_.kinds,
                              priority]() mutable -> asio::awaitable<void> {
                                 co_await self->runDetection(std::move(sample), std::move(kinds), priority);
                             });
}

asio::awaitable<void> StreamAnalyzer::runDetection(Sample sample, std::set<SceneKind> kinds, int priority) {
    // A cancelled request still ends here, so the next one can start.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::vector<SceneDetection> detections;
    try {
        detections = co_await service_->detect(camera_, sample.image, std::move(kinds), priority);
    } catch (const std::exception&) {
        // A failed request is treated as a cancelled one, so its empty list does not reach the
        // tracker as a picture with nothing in it.
        inferenceCancelled_ = true;
    }
    try {
        co_await handleDetections(std::move(detections), sample);
    } catch (const std::exception&) {
        // Cancelled while its delivery was awaited: the delivery still runs in its turn.
    }
    // Released before scheduling, which returns at once while a request is marked as running. A
    // sample stored during this request is then picked up here.
    requesting_ = false;
    inferenceCancelled_ = false;
    scheduleDetection();
}

asio::awaitable<void> StreamAnalyzer::handleDetections(std::vector<SceneDetection> detections,
                                                       const Sample& sample) {
    if (inferenceCancelled_ || critical_ || !subscription_) co_return;
    // Dated when the picture arrived, not when its answer came back.
    std::vector<SceneChange> changes = tracker_.update(detections, sample.date, options_);
    std::optional<Task> delivered = deliver(std::move(changes), sample.image);

    const BootClock::time_point now = clock_->now();
    if (now - lastOverlay_ >= overlayInterval) {
        lastOverlay_ = now;
        CameraDetectionOverlay overlay;
        const std::size_t count = std::min(detections.size(), maxOverlayBoxes);
        overlay.boxes.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            overlay.boxes.push_back({detections[i].kind, detections[i].box});
        overlay.aspectRatio = VideoFormat::aspectRatio(sample.image.pixels);
        main_.post([update = overlayUpdate_, overlay = std::move(overlay)] {
            if (update) update(overlay);
        });
    }
    // Delivery back-pressure slows detection, never decoding.
    if (delivered) co_await delivered->join();
}

std::optional<Task> StreamAnalyzer::deliver(std::vector<SceneChange> changes, const AnalysisImage& image) {
    if (changes.empty()) return std::nullopt;
    std::optional<Bytes> cover;
    const bool wantsCover = std::any_of(changes.begin(), changes.end(), [](const SceneChange& c) {
        return c.kind() == SceneChange::Kind::started || c.kind() == SceneChange::Kind::cover;
    });
    if (wantsCover) {
        if (!encoder_) encoder_.emplace();
        cover = encoder_->encode(image.pixels);
    }
    return delivery_.enqueue(std::move(changes), std::move(cover));
}

void StreamAnalyzer::startTicker() {
    ticker_ = Task::spawn(queue_, runTicker(weak_from_this(), clock_));
}

asio::awaitable<void> StreamAnalyzer::runTicker(std::weak_ptr<StreamAnalyzer> weak,
                                                std::shared_ptr<Clock> clock) {
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        {
            // The strong reference lasts only for the tick, so the sleeping ticker does not keep
            // the analyser alive; once the analyser is gone, the loop ends at its next wake.
            const auto self = weak.lock();
            if (!self) co_return;
            co_await self->tick();
        }
        const BootClock::time_point began = clock->now();
        co_await clock->sleepUntil(began + tickInterval);
    }
}

asio::awaitable<void> StreamAnalyzer::tick() {
    if (!subscription_) co_return;
    const ThermalState thermal = conditions_->thermalState();
    const bool critical = thermal == ThermalState::critical;
    reduced_ = thermal == ThermalState::serious || critical || conditions_->isLowPowerModeEnabled();
    if (critical != critical_) {
        critical_ = critical;
        if (critical) latest_.reset();
        main_.post([update = thermalUpdate_, critical] {
            if (update) update(critical);
        });
    }
    if (stopped_) co_return;
    // With no detections coming in (critical), this ends events about 5 s after last seen.
    std::vector<SceneChange> changes = tracker_.expire(clock_->date());
    if (!changes.empty()) co_await delivery_.enqueue(std::move(changes), std::nullopt).join();
}

asio::awaitable<void> StreamAnalyzer::stop() {
    co_await queue_.run([self = shared_from_this()]() -> asio::awaitable<void> {
        self->stopped_ = true;
        // Dropped before the events are finished: without a subscription, frames and late
        // detection results are ignored, so nothing can open a new event after finishAll.
        if (self->subscription_) {
            self->subscription_->cancel();
            self->subscription_.reset();
        }
        self->ticker_.cancel();
        self->ticker_ = Task{};
        self->latest_.reset();
        self->cancelInference();
        co_await self->service_->cancel(self->camera_);
        std::vector<SceneChange> changes = self->tracker_.finishAll(self->clock_->date());
        if (!changes.empty()) self->delivery_.enqueue(std::move(changes), std::nullopt);
        // Joined even when finishAll gave no changes, because earlier batches may still be
        // running; the last task waits for those before it.
        if (self->delivery_.pending()) co_await self->delivery_.pending().join();
    });
}

}  // namespace zt
