// What the engine asks of scene analysis: per-camera options and status, the cameras
// under analysis, and the streams of event notices, activity and detection overlays.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "ZTAnalysis/CameraAnalysisStatus.hpp"
#include "ZTAnalysis/CameraEventNotice.hpp"
#include "ZTAnalysis/SceneOptions.hpp"
#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTEngine/live/CameraDetectionOverlay.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

class ManagedCamera;
class RecordingManager;

// Implemented by the analysis coordinator. Confined to the main queue: every call comes
// there, and the synchronous ones return without suspending. Streams keep the newest 16
// notices, the newest activity and the newest overlay per consumer; stopAll finishes them.
class CameraAnalyzing {
  public:
    virtual ~CameraAnalyzing() = default;

    // The stored options, or SceneOptions::defaults().
    virtual SceneOptions options(const UUID& camera) const = 0;
    // Validates, stores and applies; the managed camera is null when it is not running.
    virtual asio::awaitable<void> apply(SceneOptions options, UUID camera,
                                        std::shared_ptr<ManagedCamera> managed) = 0;
    virtual void addCamera(const CameraSnapshot& camera, std::shared_ptr<ManagedCamera> managed) = 0;
    virtual asio::awaitable<void> removeCamera(UUID camera, bool forget) = 0;
    virtual CameraAnalysisStatus status(const UUID& camera,
                                        const std::shared_ptr<ManagedCamera>& managed) const = 0;
    virtual asio::awaitable<void> stopAll() = 0;
    virtual AsyncStream<CameraEventNotice> eventNotices() = 0;
    virtual AsyncStream<UUID> cameraActivity() = 0;
    virtual AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) = 0;
};

// Makes the engine's analysis on first use, over its recording manager.
using CameraAnalysisFactory =
    std::function<std::shared_ptr<CameraAnalyzing>(std::shared_ptr<RecordingManager>)>;

// What runs while no analyser is built in: every camera answers as one without stored
// options (defaults, disabled), apply keeps nothing, and the streams stay silent until
// stopAll finishes them (a stream asked for after stopAll ends at once).
class InactiveCameraAnalysis : public CameraAnalyzing,
                               public std::enable_shared_from_this<InactiveCameraAnalysis> {
  public:
    static std::shared_ptr<InactiveCameraAnalysis> create(MainQueue main) {
        return std::shared_ptr<InactiveCameraAnalysis>(new InactiveCameraAnalysis(std::move(main)));
    }

    SceneOptions options(const UUID& camera) const override;
    asio::awaitable<void> apply(SceneOptions options, UUID camera,
                                std::shared_ptr<ManagedCamera> managed) override;
    void addCamera(const CameraSnapshot& camera, std::shared_ptr<ManagedCamera> managed) override;
    asio::awaitable<void> removeCamera(UUID camera, bool forget) override;
    CameraAnalysisStatus status(const UUID& camera,
                                const std::shared_ptr<ManagedCamera>& managed) const override;
    asio::awaitable<void> stopAll() override;
    AsyncStream<CameraEventNotice> eventNotices() override;
    AsyncStream<UUID> cameraActivity() override;
    AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) override;

    std::size_t openStreams() const;

  private:
    explicit InactiveCameraAnalysis(MainQueue main) : main_(std::move(main)) {}

    template <class T>
    AsyncStream<T> silent(std::size_t newest, std::map<UUID, typename AsyncStream<T>::Continuation>& table);

    const MainQueue main_;
    bool stopped_ = false;
    std::map<UUID, AsyncStream<CameraEventNotice>::Continuation> notices_;
    std::map<UUID, AsyncStream<UUID>::Continuation> activity_;
    std::map<UUID, AsyncStream<CameraDetectionOverlay>::Continuation> overlays_;
};

}  // namespace zt
