// The sample-buffer video renderer of a video view: takes coded sample buffers,
// decodes them on its own worker and puts each shown picture on a FrameTarget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/Picture.hpp"
#include "ZTMedia/SampleBuffer.hpp"

namespace zt {

// What a display sink needs of a renderer. All members are safe from any thread.
class VideoRenderer {
  public:
    enum class Status { unknown, rendering, failed };

    // Keeps a decode-failure observation alive; destroying it unsubscribes.
    using Observation = std::shared_ptr<void>;

    virtual ~VideoRenderer() = default;

    virtual Status status() const = 0;
    virtual std::optional<MediaError> error() const = 0;
    // True after the renderer lost a picture it needed (a failure, an overflowing queue):
    // nothing decodes again until a flush and a keyframe.
    virtual bool requiresFlushToResumeDecoding() const = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    // Never blocks. Ignored while failed.
    virtual void enqueue(SampleBuffer sample) = 0;
    // Drops queued samples and reference pictures and clears a failure; the picture on screen stays.
    virtual void flush() = 0;
    // flush, and the picture on screen is removed too.
    virtual void flushAndRemoveImage() = 0;
    // The picture on screen (shared, never written again), if any.
    virtual std::optional<Picture> copyDisplayedPixelBuffer() const = 0;
    // The callback runs on the renderer's worker each time a sample fails to decode.
    virtual Observation observeDecodeFailures(std::function<void()> onFailure) = 0;
};

// The renderer backed by libavcodec: a bounded input queue drained by one decode worker.
class DecodingVideoRenderer final : public VideoRenderer,
                                    public std::enable_shared_from_this<DecodingVideoRenderer> {
  public:
    struct Configuration {
        // Samples queued before isReadyForMoreMediaData turns false.
        std::size_t queueCapacity = 8;
        // Decoder threads (slice threading only); 0 picks one per core.
        int decoderThreads = 0;
        // false: no worker thread; the owner calls processQueued() (deterministic tests, tools).
        bool startWorker = true;
        // Samples without displayImmediately are held until their presentation time, measured
        // from the first such sample after a flush; larger gaps than this restart that timeline.
        std::chrono::milliseconds maxPresentationWait{1000};
    };

    static std::shared_ptr<DecodingVideoRenderer> create(std::shared_ptr<FrameTarget> target);
    static std::shared_ptr<DecodingVideoRenderer> create(std::shared_ptr<FrameTarget> target,
                                                         Configuration configuration);
    ~DecodingVideoRenderer() override;

    Status status() const override;
    std::optional<MediaError> error() const override;
    bool requiresFlushToResumeDecoding() const override;
    bool isReadyForMoreMediaData() const override;
    void enqueue(SampleBuffer sample) override;
    void flush() override;
    void flushAndRemoveImage() override;
    std::optional<Picture> copyDisplayedPixelBuffer() const override;
    Observation observeDecodeFailures(std::function<void()> onFailure) override;

    const std::shared_ptr<FrameTarget>& target() const { return target_; }
    // Pictures the decoder produced, shown or hidden.
    std::uint64_t framesDecoded() const;
    std::uint64_t decodersCreated() const;

    // Without a worker: decodes everything queued on the calling thread; returns how many.
    std::size_t processQueued();
    // With a worker: returns once the queue is empty and the worker is idle.
    void waitUntilIdle();

    DecodingVideoRenderer(std::shared_ptr<FrameTarget> target, Configuration configuration);

  private:
    void resetQueue(bool removeImage);

    struct Decoder;
    struct Queued {
        SampleBuffer sample;
        std::uint64_t epoch;
    };

    void run();
    void process(Queued item, std::unique_lock<std::mutex>& lock);
    void fail(const MediaError& error, std::unique_lock<std::mutex>& lock);
    void waitForPresentation(const SampleBuffer& sample, std::uint64_t epoch,
                             std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<FrameTarget> target_;
    const Configuration configuration_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Queued> queue_;
    Status status_ = Status::unknown;
    std::optional<MediaError> error_;
    bool requiresFlush_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    // Bumped by every flush: work from an older epoch is thrown away.
    std::uint64_t epoch_ = 0;
    std::uint64_t framesDecoded_ = 0;
    std::uint64_t decodersCreated_ = 0;
    std::uint64_t nextObserver_ = 0;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> observers_;

    // Touched only by the thread that decodes (the worker, or processQueued's caller).
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t decoderEpoch_ = 0;
    std::optional<std::pair<double, std::chrono::steady_clock::time_point>> timeline_;

    std::thread worker_;
};

}  // namespace zt
