/*
 * Answers every analysis call with a neutral result: default options, the disabled status, and
 * coroutines that finish without storing anything. The real state is three tables of stream
 * continuations, filled by one shared template and emptied either when a consumer stops or by
 * stopAll. Both paths change the tables on the main queue, so they need no lock.
 */
#include "ZTEngine/analysis/CameraAnalyzing.hpp"

namespace zt {

SceneOptions InactiveCameraAnalysis::options(const UUID&) const {
    return SceneOptions::defaults();
}

asio::awaitable<void> InactiveCameraAnalysis::apply(SceneOptions, UUID, std::shared_ptr<ManagedCamera>) {
    co_return;
}

void InactiveCameraAnalysis::addCamera(const CameraSnapshot&, std::shared_ptr<ManagedCamera>) {}

asio::awaitable<void> InactiveCameraAnalysis::removeCamera(UUID, bool) {
    co_return;
}

CameraAnalysisStatus InactiveCameraAnalysis::status(const UUID&,
                                                    const std::shared_ptr<ManagedCamera>&) const {
    return CameraAnalysisStatus::disabled;
}

asio::awaitable<void> InactiveCameraAnalysis::stopAll() {
    // Set before the tables are emptied, so a stream requested from here on is finished at once in
    // silent and never enters a table that stopAll has already dealt with.
    stopped_ = true;
    // Finishing runs the termination handlers, which erase from the tables: move them out first.
    auto notices = std::move(notices_);
    auto activity = std::move(activity_);
    auto overlays = std::move(overlays_);
    for (auto& [id, c] : notices) c.finish();
    for (auto& [id, c] : activity) c.finish();
    for (auto& [id, c] : overlays) c.finish();
    co_return;
}

template <class T>
AsyncStream<T> InactiveCameraAnalysis::silent(std::size_t newest,
                                              std::map<UUID, typename AsyncStream<T>::Continuation>& table) {
    auto pair = AsyncStream<T>::make(AsyncStreamBuffering::bufferingNewest(newest));
    if (stopped_) {
        pair.continuation.finish();
        return std::move(pair.stream);
    }
    const UUID id = UUID::random();
    // The consumer may stop on any thread; the tables belong to the main queue.
    pair.continuation.onTermination([weak = weak_from_this(), main = main_, &table, id] {
        // The table reference is touched only after the lock succeeds, because the table is a
        // member of this object. After stopAll the id is already gone and the erase finds nothing.
        main.post([weak, &table, id] {
            if (auto self = weak.lock()) table.erase(id);
        });
    });
    table.emplace(id, pair.continuation);
    return std::move(pair.stream);
}

AsyncStream<CameraEventNotice> InactiveCameraAnalysis::eventNotices() {
    return silent<CameraEventNotice>(16, notices_);
}

AsyncStream<UUID> InactiveCameraAnalysis::cameraActivity() {
    return silent<UUID>(1, activity_);
}

AsyncStream<CameraDetectionOverlay> InactiveCameraAnalysis::detectionOverlays(UUID) {
    return silent<CameraDetectionOverlay>(1, overlays_);
}

std::size_t InactiveCameraAnalysis::openStreams() const {
    return notices_.size() + activity_.size() + overlays_.size();
}

}  // namespace zt
