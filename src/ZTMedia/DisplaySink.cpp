/*
 * Decides for each access unit whether it goes to the renderer or is dropped, and keeps the
 * counts. One flag, needsKeyframe_, carries the state between calls: a drop, a renderer failure or
 * a flush sets it, and delta frames are then refused until a keyframe gets through. Renderer
 * failures arrive by callback and are posted to the sink's queue, where the other state changes
 * happen too.
 */
#include "ZTMedia/DisplaySink.hpp"

#include "ZTFoundation/QueueCheck.hpp"

namespace zt {

std::shared_ptr<DisplaySink> DisplaySink::create(DisplayTarget target, SerialQueue queue,
                                                 std::function<void(double)> presentationChanged) {
    return std::make_shared<DisplaySink>(std::move(target), std::move(queue), std::move(presentationChanged));
}

DisplaySink::DisplaySink(DisplayTarget target, SerialQueue queue,
                         std::function<void(double)> presentationChanged)
    : queue_(std::move(queue)),
      renderer_(std::move(target.renderer)),
      presentationChanged_(std::move(presentationChanged)),
      log_(ZTLog::logger("display")) {}

DisplaySink::~DisplaySink() = default;  // dropping the observation unsubscribes

void DisplaySink::observeDecodeFailures() {
    // Called from enqueue() rather than the constructor, because weak_from_this() is empty until a
    // shared_ptr owns the sink.
    if (decodeFailureObserver_) return;
    // The callback holds a weak reference, since the sink owns both renderer and observation and a
    // strong one would form a cycle. It touches no state itself; the posted task does.
    decodeFailureObserver_ = renderer_->observeDecodeFailures([weak = weak_from_this(), queue = queue_] {
        if (weak.expired()) return;
        queue.post([weak] {
            if (auto self = weak.lock()) self->noteDecodeFailure();
        });
    });
}

void DisplaySink::noteDecodeFailure() {
    ++statistics_.decodeFailures;
    needsKeyframe_ = true;
}

bool DisplaySink::enqueue(const AccessUnit& unit, bool discontinuity, bool doNotDisplay) {
    ZT_DCHECK_ON_QUEUE(queue_);
    observeDecodeFailures();

    if (renderer_->status() == VideoRenderer::Status::failed || renderer_->requiresFlushToResumeDecoding()) {
        const std::optional<MediaError> error = renderer_->error();
        log_.error("display renderer failed ({}); flushing",
                   error ? error->description() : std::string("none"));
        renderer_->flush();
        ++statistics_.recoveries;
        // The flush discards the reference pictures. If the current unit is a keyframe, it can
        // still be shown in this same call.
        needsKeyframe_ = true;
    }

    // A keyframe after a gap replaces whatever the renderer holds, but only once it is
    // known to be usable: one that cannot be wrapped leaves the sink and the renderer as
    // they were, so the picture and the frames already queued go on undisturbed.
    const bool replaces = discontinuity && unit.isKeyframe;
    bool drop = (discontinuity || needsKeyframe_) && !unit.isKeyframe;
    // A replacing keyframe skips this test because the flush below may make room; readiness is
    // tested again after it.
    if (!drop && !replaces && !renderer_->isReadyForMoreMediaData()) drop = true;
    if (drop) {
        ++statistics_.framesSkipped;
        // Later delta frames may refer to the dropped one, so a single skip lasts until the next
        // accepted keyframe.
        needsKeyframe_ = true;
        return false;
    }

    auto interval = log_.beginInterval("display.enqueue");
    SampleBuffer sample;
    try {
        sample = factory_.makeSampleBuffer(unit, true, doNotDisplay);
    } catch (const MediaError& error) {
        log_.error("cannot wrap frame for display: {}", error.description());
        ++statistics_.framesSkipped;
        if (!replaces) needsKeyframe_ = true;
        return false;
    }
    if (replaces) renderer_->flush();
    needsKeyframe_ = false;
    if (replaces && !renderer_->isReadyForMoreMediaData()) {
        ++statistics_.framesSkipped;
        // The renderer has just been emptied and this keyframe is not going in, so following
        // deltas would have nothing to refer to.
        needsKeyframe_ = true;
        return false;
    }
    renderer_->enqueue(std::move(sample));
    ++statistics_.framesEnqueued;
    statistics_.lastFrameAt = std::chrono::steady_clock::now();
    statistics_.dimensions = factory_.dimensions();

    if (!doNotDisplay && presentationChanged_) {
        const std::optional<double> aspect = factory_.presentationAspectRatio();
        // Reports the first ratio and then changes only: two 16:9 units followed by a 4:3 one make
        // two calls. Hidden units do not count.
        if (aspect && (!lastPresentedAspect_ || *lastPresentedAspect_ != *aspect)) {
            lastPresentedAspect_ = aspect;
            presentationChanged_(*aspect);
        }
    }
    return true;
}

bool DisplaySink::enqueueRelay(const RelayFrame& frame, bool discontinuity) {
    AccessUnit unit;
    unit.codec = frame.codec;
    unit.data = frame.data;
    unit.ptsTicks = frame.time;
    unit.clockRate = frame.timescale;
    unit.isKeyframe = frame.keyframe;
    unit.formatGeneration = frame.generation;
    unit.parameterSets = frame.parameters;
    return enqueue(unit, discontinuity, false);
}

void DisplaySink::flush() {
    ZT_DCHECK_ON_QUEUE(queue_);
    // lastPresentedAspect_ is kept, so a stream resuming with the same ratio causes no new
    // callback.
    renderer_->flushAndRemoveImage();
    needsKeyframe_ = true;
}

}  // namespace zt
