// The nine protocols through which views, windows, the menu-bar item, the video
// surface and the phone companion reach the engine, and nothing else.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZTAnalysis/CameraAnalysisStatus.hpp"
#include "ZTAnalysis/CameraEventNotice.hpp"
#include "ZTAnalysis/SceneOptions.hpp"
#include "ZTEngine/archive/RecordingIssue.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTEngine/discovery/CameraCandidate.hpp"
#include "ZTEngine/discovery/DiagnosticUpdate.hpp"
#include "ZTEngine/discovery/DiscoveryUpdate.hpp"
#include "ZTEngine/live/CameraDetectionOverlay.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/PreviewStatus.hpp"
#include "ZTEngine/live/StreamQuality.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/RelayFeed.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTSearch/CameraSearchKind.hpp"
#include "ZTSearch/CameraSearchUpdate.hpp"
#include "ZTStore/CameraEvent.hpp"

namespace zt {

class RecordingPlayback;

// Every requirement runs on the main queue. Synchronous ones are called there and
// return without suspending; coroutines may be awaited from any executor and run
// their engine steps on the main queue. A stream's consumer ends its interest by
// dropping the stream (or cancelling its wait); the engine then lets go of what it
// holds for it. Requirements declared without an exception never throw.
//
// The two roots that several protocols refine are inherited virtually, so the one
// implementation answers each of their requirements once.

class CameraCatalogReading {
  public:
    virtual ~CameraCatalogReading() = default;
    // The first call (and the first after a failed one) loads and starts every stored
    // camera before answering. Throws DiagnosticProblemError(keychain).
    virtual asio::awaitable<std::vector<CameraSnapshot>> cameras() = 0;
};

class CameraPreviewing {
  public:
    virtual ~CameraPreviewing() = default;
    // JPEG bytes; none for a removed camera or when no picture exists.
    virtual asio::awaitable<std::optional<Bytes>> previewImage(UUID camera, CameraPreviewSource source) = 0;
};

class CameraManaging : public virtual CameraCatalogReading {
  public:
    using Progress = std::function<void(const DiagnosticUpdate&)>;

    // One discovery run per call, unbounded; dropping the stream stops the run.
    virtual AsyncStream<DiscoveryUpdate> discoverCameras() = 0;
    // Checks, stores under a new id and starts the camera. progress is called from the
    // diagnostics queue. Throws DiagnosticProblemError (unexpected while another add
    // runs, certificateChanged for a changed RTSPS certificate) or the cancellation
    // error (system_error operation_aborted).
    virtual asio::awaitable<CameraSnapshot> addCamera(CameraCandidate candidate, std::string name,
                                                      std::string username, std::string password,
                                                      Progress progress) = 0;
    // Throws DiagnosticProblemError(keychain), after which nothing else changed.
    virtual asio::awaitable<void> removeCamera(UUID camera) = 0;
    // Failures are silent; a second restart of the same camera while one runs returns at once.
    virtual asio::awaitable<void> restartCamera(CameraSnapshot camera, bool forgetCertificate) = 0;
    virtual void trustNewCertificate() = 0;
};

class CameraDisplaying : public virtual CameraPreviewing {
  public:
    using StatusUpdate = std::function<void(PreviewStatus)>;

    // update is called on the main queue: at once, then on every change.
    virtual void attachDisplay(const DisplaySinkHandle& display, UUID camera, StreamQuality quality,
                               StatusUpdate update) = 0;
    virtual void detachDisplay(const DisplaySinkHandle& display) = 0;
    // Newest 1.
    virtual AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) = 0;
};

class RecordingControlling {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~RecordingControlling() = default;
    virtual RecordingPreferences preferences() const = 0;
    virtual bool isRecording(const UUID& camera) const = 0;
    virtual asio::awaitable<void> setRecording(bool enabled, UUID camera) = 0;
    // None: the application's own folder. Throws when the folder cannot be remembered.
    virtual asio::awaitable<void> setFolder(std::optional<std::filesystem::path> folder) = 0;
    virtual asio::awaitable<void> setRetention(std::int64_t keepDays, std::int64_t quotaGB) = 0;
    virtual void setKeepAwake(bool keepAwake) = 0;
    // Newest 1; the current issue (or none) first.
    virtual AsyncStream<std::optional<RecordingIssue>> recordingIssues() = 0;
    // Null when nothing in the range can be played. Throws the current RecordingIssue
    // while no archive is open.
    virtual asio::awaitable<std::shared_ptr<RecordingPlayback>> playback(UUID camera, TimePoint from,
                                                                         TimePoint to) = 0;
    // Once, at quit: analysis, then recording, then every camera session torn down.
    virtual asio::awaitable<void> shutdown() = 0;
};

class AnalysisControlling {
  public:
    virtual ~AnalysisControlling() = default;
    virtual SceneOptions options(const UUID& camera) = 0;
    virtual asio::awaitable<void> setOptions(SceneOptions options, UUID camera) = 0;
    virtual CameraAnalysisStatus status(const UUID& camera) = 0;
};

class EventQuerying {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~EventQuerying() = default;
    // At most 300, newest first. Throws the index's or the journal's error.
    virtual asio::awaitable<std::vector<CameraEvent>> events(TimePoint from, TimePoint to) = 0;
    // Throws before any stream exists when the event index cannot be opened; the
    // stream (newest 2) ends with the search, and dropping it cancels the search.
    virtual asio::awaitable<AsyncStream<CameraSearchUpdate>> search(std::string text,
                                                                    std::vector<CameraSnapshot> cameras,
                                                                    std::optional<TimePoint> day,
                                                                    std::optional<UUID> camera,
                                                                    std::optional<CameraSearchKind> kind) = 0;
};

class PhoneSyncSource : public virtual CameraCatalogReading, public virtual CameraPreviewing {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Newest 1: one at once, one per finished scene event, one every 25 s.
    virtual AsyncStream<SyncSignal> syncSignals() = 0;
    // At most 12, newest first, after `after`. Throws the index's or the journal's error.
    virtual asio::awaitable<std::vector<CameraEvent>> eventPage(TimePoint since,
                                                                std::optional<CameraEvent> after) = 0;
    // Null for a camera that is not running or whose substream does not run.
    virtual std::shared_ptr<RelayFeed> relayFeed(const UUID& camera) = 0;
    // Passthrough MPEG-4; none when nothing is recorded or the clip is outside the
    // allowed length or size. Throws the current RecordingIssue without an archive.
    virtual asio::awaitable<std::optional<Bytes>> clipData(UUID camera, TimePoint from, TimePoint to) = 0;
};

class EngineClient : public AnalysisControlling,
                     public CameraDisplaying,
                     public CameraManaging,
                     public EventQuerying,
                     public PhoneSyncSource,
                     public RecordingControlling {
  public:
    using MenuImages = std::unordered_map<UUID, std::shared_ptr<const MenuImage>>;

    // Newest 16.
    virtual AsyncStream<CameraEventNotice> eventNotices() = 0;
    // Newest 1.
    virtual AsyncStream<UUID> cameraActivity() = 0;
    // Never waits.
    virtual MenuImages menuImages(const std::vector<UUID>& cameras) = 0;
    // At most one new thumbnail per camera every 2 s; stops early when the caller is cancelled.
    virtual asio::awaitable<void> refreshMenuImages(std::vector<UUID> cameras) = 0;
    virtual void startCamera(const UUID& camera) = 0;
};

}  // namespace zt
