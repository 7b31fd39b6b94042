/*
 * Coded samples enter a bounded queue on the caller's thread, and the decoding thread takes them
 * out one at a time, decodes them without holding the mutex, then puts the pictures on the target
 * with the mutex held. One mutex guards the queue, status, counters and observers, while the
 * decoder and the timeline belong to the decoding thread alone. A flush never touches the decoder
 * directly: it raises an epoch number, and the decoding thread compares epochs to drop stale
 * results and to reset the decoder before the next newer sample. Failures stop intake until a
 * flush.
 */
#include "ZTMedia/VideoRenderer.hpp"

#include <atomic>
#include <vector>

#include "ZTMedia/DecoderSession.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace zt {

// The class holds this type through a unique_ptr, which needs the complete type when destroyed, so
// the renderer's destructor has to be defined after it in this file.
struct DecodingVideoRenderer::Decoder {
    // Bounds the sent list, since entries whose pictures never come out would otherwise pile up.
    static constexpr std::size_t maxSent = 64;
    std::unique_ptr<detail::DecoderSession> session;
    detail::PictureConverter converter;
    // Presentation times and flags of samples whose pictures may still come out.
    std::deque<std::pair<std::int64_t, SampleAttachments>> sent;
};

namespace {
// Falls back to libavcodec's own estimate when the frame carries no presentation time.
std::int64_t frameTimestamp(const AVFrame& frame) {
    return frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
}
}  // namespace

std::shared_ptr<DecodingVideoRenderer> DecodingVideoRenderer::create(std::shared_ptr<FrameTarget> target) {
    return create(std::move(target), Configuration{});
}

std::shared_ptr<DecodingVideoRenderer> DecodingVideoRenderer::create(std::shared_ptr<FrameTarget> target,
                                                                     Configuration configuration) {
    auto renderer = std::make_shared<DecodingVideoRenderer>(std::move(target), configuration);
    // The thread starts only once make_shared has returned, because run() depends on
    // weak_from_this(). It captures a raw pointer, so the worker itself does not keep the renderer
    // alive.
    if (configuration.startWorker) renderer->worker_ = std::thread([r = renderer.get()] { r->run(); });
    return renderer;
}

// A null target is replaced by a newly created one, so the rest of the class uses target_ without
// checking it.
DecodingVideoRenderer::DecodingVideoRenderer(std::shared_ptr<FrameTarget> target, Configuration configuration)
    : target_(target ? std::move(target) : FrameTarget::create()),
      configuration_(configuration),
      decoder_(std::make_unique<Decoder>()) {
    if (configuration_.queueCapacity == 0) const_cast<Configuration&>(configuration_).queueCapacity = 1;
}

DecodingVideoRenderer::~DecodingVideoRenderer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its wait condition
        // and going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        // A thread cannot join itself, so the case where the destructor runs on the worker has to
        // be told apart.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();  // the worker released the last reference; run() returns at once
        else
            worker_.join();
    }
}

VideoRenderer::Status DecodingVideoRenderer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<MediaError> DecodingVideoRenderer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool DecodingVideoRenderer::requiresFlushToResumeDecoding() const {
    std::lock_guard lock(mutex_);
    return requiresFlush_;
}

bool DecodingVideoRenderer::isReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    return queue_.size() < configuration_.queueCapacity;
}

void DecodingVideoRenderer::enqueue(SampleBuffer sample) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::failed || stopping_) return;
        // With a capacity of 8 and 8 samples waiting, the ninth is dropped; the 8 already queued
        // stay and the status does not change.
        if (queue_.size() >= configuration_.queueCapacity) {
            // Dropping a picture breaks the chain of references behind it.
            requiresFlush_ = true;
            return;
        }
        // The epoch stamp lets process() tell whether a flush came after this sample was queued.
        queue_.push_back({std::move(sample), epoch_});
        status_ = Status::rendering;
    }
    wake_.notify_all();
}

void DecodingVideoRenderer::flush() {
    resetQueue(false);
}

void DecodingVideoRenderer::flushAndRemoveImage() {
    resetQueue(true);
}

// Clearing the queue handles waiting samples; raising the epoch handles the one that may be
// decoding right now, whose result process() then discards. Only a failed status goes back to
// unknown, so a rendering one stays as it is.
void DecodingVideoRenderer::resetQueue(bool removeImage) {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        ++epoch_;
        if (status_ == Status::failed) status_ = Status::unknown;
        error_.reset();
        requiresFlush_ = false;
        // Under our lock, so a picture decoded before the flush cannot reappear.
        if (removeImage) target_->clear();
    }
    // Also ends a wait in waitForPresentation() early, because the epoch it watches has changed.
    wake_.notify_all();
    idle_.notify_all();
}

std::optional<Picture> DecodingVideoRenderer::copyDisplayedPixelBuffer() const {
    return target_->current();
}

// Callbacks are stored behind shared pointers so that fail() can call them without the mutex, even
// if one is unsubscribed meanwhile. A callback that fail() has already collected may therefore
// still run once after its token is gone.
VideoRenderer::Observation DecodingVideoRenderer::observeDecodeFailures(std::function<void()> onFailure) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextObserver_++;
    observers_[id] = std::make_shared<const std::function<void()>>(std::move(onFailure));
    // The token may outlive the renderer, so it holds it weakly.
    return std::shared_ptr<void>(nullptr, [weak = weak_from_this(), id](void*) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->observers_.erase(id);
        }
    });
}

std::uint64_t DecodingVideoRenderer::framesDecoded() const {
    std::lock_guard lock(mutex_);
    return framesDecoded_;
}

std::uint64_t DecodingVideoRenderer::decodersCreated() const {
    std::lock_guard lock(mutex_);
    return decodersCreated_;
}

// process() releases the mutex while decoding, so samples queued meanwhile are handled and counted
// in the same call. Samples that fail to decode count too, and the failure empties the queue,
// which ends the loop unless more are queued after a flush.
std::size_t DecodingVideoRenderer::processQueued() {
    std::unique_lock lock(mutex_);
    std::size_t count = 0;
    while (!queue_.empty()) {
        Queued item = std::move(queue_.front());
        queue_.pop_front();
        process(std::move(item), lock);
        ++count;
    }
    return count;
}

void DecodingVideoRenderer::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return (queue_.empty() && !busy_) || stopping_; });
}

void DecodingVideoRenderer::run() {
    for (;;) {
        // Held while a picture is processed: a callback that drops the last reference then
        // destroys the renderer here, on the worker, after it is done with its members.
        std::shared_ptr<DecodingVideoRenderer> self;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            self = weak_from_this().lock();
            if (!self) return;  // being destroyed on another thread, which joins us
            Queued item = std::move(queue_.front());
            queue_.pop_front();
            process(std::move(item), lock);
        }
        const std::weak_ptr<DecodingVideoRenderer> alive = self;
        // Must come after the block above has released the mutex, since the destructor may run
        // here and locks it. From then on only the local weak pointer may be read until it shows
        // that the object still exists.
        self.reset();
        if (alive.expired()) return;  // destroyed just now (detached) or being destroyed (joining us)
    }
}

// Expects the lock held and returns with it held, but releases it for the decoding in between.
// That keeps enqueue() and flush() from waiting on the decoder, and it is why the epoch is checked
// again afterwards.
void DecodingVideoRenderer::process(Queued item, std::unique_lock<std::mutex>& lock) {
    busy_ = true;
    lock.unlock();
    std::optional<MediaError> failure;
    // What the decoder handed out for this sample, in output order: a picture to show, or
    // none for a catch-up picture that is only counted.
    struct Output {
        std::optional<Picture> picture;
        SampleAttachments attachments;
    };
    std::vector<Output> outputs;
    std::size_t decoded = 0;
    bool created = false;
    const SampleBuffer& sample = item.sample;
    try {
        // First sample since a flush: old reference pictures, pending flags and the presentation
        // timeline must not carry over. Both epochs start at 0, so the very first sample skips
        // this.
        if (decoderEpoch_ != item.epoch) {
            if (decoder_->session) decoder_->session->flush();
            decoder_->sent.clear();
            decoderEpoch_ = item.epoch;
            timeline_.reset();
        }
        const FormatDescriptionRef& description = sample.formatDescription;
        if (!description) throw MediaError::decode(AVERROR_INVALIDDATA);
        auto& session = decoder_->session;
        // A stream found to reorder its pictures gets a reordering decoder at its next keyframe.
        const bool reorderChanged = session && session->reorders() != sample.reordered && sample.isKeyframe();
        if (!session || reorderChanged ||
            (session->description() != description && !session->canAccept(*description))) {
            // The old session goes first, so if creating the new one throws, none is left and the
            // next sample tries again.
            session.reset();
            decoder_->sent.clear();
            session = std::make_unique<detail::DecoderSession>(
                description,
                detail::DecoderSession::Options{configuration_.decoderThreads, sample.reordered});
            created = true;
        } else {
            session->adopt(description);
        }
        // A reordering decoder hands pictures out later: each keeps its own sample's flags.
        auto& sent = decoder_->sent;
        if (sent.size() >= Decoder::maxSent) sent.pop_front();
        // Recorded before decoding, because the picture may come out of this very call.
        sent.push_back({sample.presentationTime.value, sample.attachments});
        std::vector<detail::FramePtr> frames;
        session->decode(sample, frames);
        // Counted before conversion, so pictures still count if converting one of them throws.
        decoded = frames.size();
        for (auto& frame : frames) {
            // The current sample's flags serve as fallback when no recorded time matches the
            // picture's.
            Output output{std::nullopt, sample.attachments};
            const std::int64_t pts = frameTimestamp(*frame);
            for (auto it = sent.begin(); it != sent.end(); ++it) {
                if (it->first == pts) {
                    output.attachments = it->second;
                    sent.erase(it);
                    break;
                }
            }
            // Catch-up pictures are decoded for their references only: no conversion, no copy.
            if (!output.attachments.doNotDisplay) {
                output.picture = decoder_->converter.convert(std::move(frame));
                output.picture->presentationTicks = pts;
            }
            outputs.push_back(std::move(output));
        }
    } catch (const MediaError& error) {
        failure = error;
    } catch (const std::bad_alloc&) {
        failure = MediaError::decode(AVERROR(ENOMEM));
    }
    lock.lock();
    if (created) ++decodersCreated_;
    framesDecoded_ += decoded;
    // A flush during decoding makes the result stale, so neither its pictures nor its failure are
    // reported; the counters above still include it.
    if (item.epoch == epoch_ && !stopping_) {
        if (failure) {
            fail(*failure, lock);
        } else {
            for (auto& output : outputs) {
                // Checked for each picture because waitForPresentation() releases the mutex, so a
                // flush may arrive between two of them.
                if (item.epoch != epoch_ || stopping_) break;
                if (!output.picture) {
                    target_->noteHidden();
                    continue;
                }
                if (!output.attachments.displayImmediately) {
                    SampleBuffer timing;
                    // The time comes from the picture, not from the sample just decoded, which may
                    // belong to a different picture in a reordered stream.
                    timing.presentationTime = {output.picture->presentationTicks,
                                               sample.presentationTime.timescale};
                    waitForPresentation(timing, item.epoch, lock);
                }
                if (item.epoch == epoch_ && !stopping_) target_->show(std::move(*output.picture));
            }
        }
    }
    busy_ = false;
    idle_.notify_all();
}

// Callbacks run without the mutex, so they may call back into the renderer, for example to flush.
// The state is therefore set completely before unlocking and not written again afterwards.
void DecodingVideoRenderer::fail(const MediaError& error, std::unique_lock<std::mutex>& lock) {
    status_ = Status::failed;
    error_ = error;
    requiresFlush_ = true;
    queue_.clear();
    std::vector<std::shared_ptr<const std::function<void()>>> callbacks;
    for (const auto& [id, callback] : observers_) callbacks.push_back(callback);
    lock.unlock();
    for (const auto& callback : callbacks) (*callback)();
    lock.lock();
}

// The first picture ties its time to the clock and later ones are due relative to it: if 10.00 s
// was anchored at T, 10.04 s is due at T + 40 ms. A time before the anchor, or one due further
// ahead than maxPresentationWait, becomes the new anchor and is shown at once.
void DecodingVideoRenderer::waitForPresentation(const SampleBuffer& sample, std::uint64_t epoch,
                                                std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const double pts = sample.presentationTime.seconds();
    const Clock::time_point now = Clock::now();
    if (!timeline_ || pts < timeline_->first) {
        timeline_.emplace(pts, now);
        return;
    }
    const auto offset =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pts - timeline_->first));
    const Clock::time_point due = timeline_->second + offset;
    if (due - now > configuration_.maxPresentationWait) {
        timeline_.emplace(pts, now);
        return;
    }
    // A late picture has a due time in the past, so this returns immediately and the anchor stays.
    // The mutex is released while waiting.
    wake_.wait_until(lock, due, [&] { return stopping_ || epoch_ != epoch; });
}

}  // namespace zt
