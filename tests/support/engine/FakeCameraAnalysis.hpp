// A scene analysis that records what the engine asks of it and whose streams the
// test feeds. Confined to the main queue like the real one.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ZTEngine/analysis/CameraAnalyzing.hpp"
#include "ZTFoundation/MainQueue.hpp"

namespace zt::test {

// apply, addCamera and removeCamera append to a log before they change the maps, so a test can
// check both the order of requests and the state they leave. The coroutines record when they are
// awaited, not when they are called, because an asio::awaitable starts suspended.
class FakeCameraAnalysis final : public CameraAnalyzing {
  public:
    // Comparable, so a test can check the whole `removed` list against the expected one.
    struct Removal {
        UUID camera;
        bool forget = false;
        bool operator==(const Removal&) const = default;
    };
    struct Application {
        SceneOptions options;
        UUID camera;
        // Notes whether a managed camera came along, without keeping a reference to it.
        bool withCamera = false;
    };

    SceneOptions options(const UUID& camera) const override {
        auto it = stored.find(camera);
        // A camera without an entry gets the defaults, and the lookup adds nothing to the map.
        return it == stored.end() ? SceneOptions::defaults() : it->second;
    }
    asio::awaitable<void> apply(SceneOptions o, UUID camera,
                                std::shared_ptr<ManagedCamera> managed) override {
        // The log takes a copy here because the next line moves the options away.
        applied.push_back({o, camera, managed != nullptr});
        stored[camera] = std::move(o);
        co_return;
    }
    void addCamera(const CameraSnapshot& camera, std::shared_ptr<ManagedCamera> managed) override {
        added.push_back(camera);
        // A second add under the same id replaces the pointer here but leaves two entries in
        // `added`.
        cameras[camera.id] = std::move(managed);
    }
    asio::awaitable<void> removeCamera(UUID camera, bool forget) override {
        removed.push_back({camera, forget});
        cameras.erase(camera);
        // Without forget the options survive the removal, so options() still returns them if the
        // camera comes back.
        if (forget) stored.erase(camera);
        co_return;
    }
    CameraAnalysisStatus status(const UUID& camera,
                                const std::shared_ptr<ManagedCamera>& managed) const override {
        statusAsked.push_back({camera, managed != nullptr});
        return reported;
    }
    asio::awaitable<void> stopAll() override {
        ++stops;
        // Ends the streams but keeps the continuations, so the lists still show how many were
        // handed out.
        for (auto& c : notices) c.finish();
        for (auto& c : activity) c.finish();
        for (auto& [id, c] : overlays) c.finish();
        co_return;
    }
    AsyncStream<CameraEventNotice> eventNotices() override {
        auto pair = AsyncStream<CameraEventNotice>::make(AsyncStreamBuffering::bufferingNewest(16));
        notices.push_back(pair.continuation);
        return std::move(pair.stream);
    }
    AsyncStream<UUID> cameraActivity() override {
        auto pair = AsyncStream<UUID>::make(AsyncStreamBuffering::bufferingNewest(1));
        activity.push_back(pair.continuation);
        return std::move(pair.stream);
    }
    AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) override {
        auto pair = AsyncStream<CameraDetectionOverlay>::make(AsyncStreamBuffering::bufferingNewest(1));
        overlays.emplace(camera, pair.continuation);
        return std::move(pair.stream);
    }

    CameraAnalysisStatus reported = CameraAnalysisStatus::active;
    std::map<UUID, SceneOptions> stored;
    std::map<UUID, std::shared_ptr<ManagedCamera>> cameras;
    std::vector<CameraSnapshot> added;
    std::vector<Removal> removed;
    std::vector<Application> applied;
    // Mutable because status() is const yet logs each question.
    mutable std::vector<std::pair<UUID, bool>> statusAsked;
    int stops = 0;
    std::vector<AsyncStream<CameraEventNotice>::Continuation> notices;
    std::vector<AsyncStream<UUID>::Continuation> activity;
    // A multimap, so several overlay streams of one camera stay reachable side by side.
    std::multimap<UUID, AsyncStream<CameraDetectionOverlay>::Continuation> overlays;
};

}  // namespace zt::test
