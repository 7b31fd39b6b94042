// The engine facade: the one implementation of every engine protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZTEngine/analysis/CameraAnalyzing.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTEngine/catalog/StoredCamera.hpp"
#include "ZTEngine/client/EngineClient.hpp"
#include "ZTEngine/discovery/CameraDiagnostics.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/SharedTask.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTONVIF/FoundCamera.hpp"
#include "ZTRTSP/RTSPURL.hpp"

namespace zt {

// Coordinates only: every slow step runs in the actor it calls (catalog, diagnostics,
// preview cache, recording manager, the cameras' sources). Confined to the main queue;
// other engine calls may run while one of its coroutines waits, so tables are looked up
// again after each wait. Invariants: a camera enters `streams` only after its record
// entered `configurations`; `enrolling` holds exactly while an add runs; an id is in
// `restarting` exactly while its restart runs.
class LocalEngineClient : public EngineClient, public std::enable_shared_from_this<LocalEngineClient> {
  public:
    // The keyring service is this followed by ".camera".
    static constexpr std::string_view bundleIdentifier = "app.zentaro";
    static constexpr ManagedCamera::Duration substreamReleaseDelay = std::chrono::seconds(5);
    static constexpr CameraPreviewCache::Seconds menuImageInterval{2.0};
    // How long the shutdown waits for the cameras' TEARDOWNs to go out, well inside the
    // application's quit bound; a camera that stops reading is given up on after it.
    static constexpr std::chrono::seconds sessionCloseLimit{3};

    using TimePoint = std::chrono::system_clock::time_point;
    using DeviceSearch = std::function<AsyncStream<FoundCamera>(std::function<void()> onLocalNetworkDenied)>;

    // One attached display.
    struct DisplayAssignment {
        DisplaySinkHandle display;
        UUID camera;
        StreamQuality quality;
        CameraDisplaying::StatusUpdate update;
    };

    // What the engine is built over; the defaults are the platform's.
    struct Environment {
        MainQueue main;
        ManagedCamera::Environment cameras;      // the live pool, the clock
        CameraDiagnostics::Options diagnostics;  // executors, clock, reach prober
        CameraAnalysisFactory makeAnalysis;      // none: InactiveCameraAnalysis
        DeviceSearch findDevices;                // none: DeviceFinder with its defaults
    };

    // The engine of the application: the keyring catalog of "app.zentaro.camera", the
    // standard preferences for pins, recording and analysis, previews in the data folder's
    // "Zentaro/Previews", scene analysis on the bundled model. Starts nothing.
    static std::shared_ptr<EngineClient> makeDefault(MainQueue main);

    static std::shared_ptr<LocalEngineClient> create(std::optional<std::string> pinSuite,
                                                     std::shared_ptr<CameraCatalog> catalog,
                                                     std::shared_ptr<RecordingManager> recording,
                                                     std::shared_ptr<CameraPreviewCache> snapshots,
                                                     Environment environment);
    LocalEngineClient(const LocalEngineClient&) = delete;
    LocalEngineClient& operator=(const LocalEngineClient&) = delete;

    // CameraCatalogReading
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override;
    // CameraPreviewing
    asio::awaitable<std::optional<Bytes>> previewImage(UUID camera, CameraPreviewSource source) override;
    // CameraManaging
    AsyncStream<DiscoveryUpdate> discoverCameras() override;
    asio::awaitable<CameraSnapshot> addCamera(CameraCandidate candidate, std::string name,
                                              std::string username, std::string password,
                                              Progress progress) override;
    asio::awaitable<void> removeCamera(UUID camera) override;
    asio::awaitable<void> restartCamera(CameraSnapshot camera, bool forgetCertificate) override;
    void trustNewCertificate() override;
    // CameraDisplaying
    void attachDisplay(const DisplaySinkHandle& display, UUID camera, StreamQuality quality,
                       StatusUpdate update) override;
    void detachDisplay(const DisplaySinkHandle& display) override;
    AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) override;
    // RecordingControlling
    RecordingPreferences preferences() const override;
    bool isRecording(const UUID& camera) const override;
    asio::awaitable<void> setRecording(bool enabled, UUID camera) override;
    asio::awaitable<void> setFolder(std::optional<std::filesystem::path> folder) override;
    asio::awaitable<void> setRetention(std::int64_t keepDays, std::int64_t quotaGB) override;
    void setKeepAwake(bool keepAwake) override;
    AsyncStream<std::optional<RecordingIssue>> recordingIssues() override;
    asio::awaitable<std::shared_ptr<RecordingPlayback>> playback(UUID camera, TimePoint from,
                                                                 TimePoint to) override;
    // Stops all analysis, then the recording manager (a last reconcile closes every
    // recorder session), then every camera: each stream's session is torn down and its
    // TEARDOWN written before the connection closes, all cameras at once, for at most
    // sessionCloseLimit on the cameras' clock. No camera starts after it.
    asio::awaitable<void> shutdown() override;
    // AnalysisControlling
    SceneOptions options(const UUID& camera) override;
    asio::awaitable<void> setOptions(SceneOptions options, UUID camera) override;
    CameraAnalysisStatus status(const UUID& camera) override;
    // EventQuerying
    asio::awaitable<std::vector<CameraEvent>> events(TimePoint from, TimePoint to) override;
    asio::awaitable<AsyncStream<CameraSearchUpdate>> search(std::string text,
                                                            std::vector<CameraSnapshot> cameras,
                                                            std::optional<TimePoint> day,
                                                            std::optional<UUID> camera,
                                                            std::optional<CameraSearchKind> kind) override;
    // PhoneSyncSource
    AsyncStream<SyncSignal> syncSignals() override;
    asio::awaitable<std::vector<CameraEvent>> eventPage(TimePoint since,
                                                        std::optional<CameraEvent> after) override;
    std::shared_ptr<RelayFeed> relayFeed(const UUID& camera) override;
    asio::awaitable<std::optional<Bytes>> clipData(UUID camera, TimePoint from, TimePoint to) override;
    // EngineClient
    AsyncStream<CameraEventNotice> eventNotices() override;
    AsyncStream<UUID> cameraActivity() override;
    MenuImages menuImages(const std::vector<UUID>& cameras) override;
    asio::awaitable<void> refreshMenuImages(std::vector<UUID> cameras) override;
    void startCamera(const UUID& camera) override;

    // Starts one camera from its stored record; used by the load, the add and the restart.
    void startStoredCamera(const CameraSnapshot& snapshot, const StoredCamera& stored);
    // Made on first use.
    const std::shared_ptr<CameraAnalyzing>& analysis();

    // Read on the main queue (tests, diagnostics).
    const CertificatePins& pins() const { return pins_; }
    const std::shared_ptr<CameraCatalog>& catalog() const { return catalog_; }
    const std::shared_ptr<RecordingManager>& recording() const { return recording_; }
    const std::shared_ptr<CameraPreviewCache>& snapshots() const { return snapshots_; }
    bool hasAnalysis() const { return analysis_ != nullptr; }
    std::shared_ptr<ManagedCamera> stream(const UUID& camera) const;
    bool isConfigured(const UUID& camera) const { return configurations_.contains(camera); }
    bool isEnrolling() const { return enrolling_; }
    bool isRestarting(const UUID& camera) const { return restarting_.contains(camera); }
    const std::optional<RTSPURL>& enrollmentCertificate() const { return enrollmentCertificate_; }
    std::size_t displayCount() const { return displays_.size(); }
    std::size_t streamCount() const { return streams_.size(); }
    const std::map<UUID, std::shared_ptr<ManagedCamera>>& streams() const { return streams_; }

  private:
    LocalEngineClient(std::optional<std::string> pinSuite, std::shared_ptr<CameraCatalog> catalog,
                      std::shared_ptr<RecordingManager> recording,
                      std::shared_ptr<CameraPreviewCache> snapshots, Environment environment);

    static asio::awaitable<void> loadCameras(std::weak_ptr<LocalEngineClient> engine,
                                             std::shared_ptr<CameraCatalog> catalog);
    asio::awaitable<CameraSnapshot> enroll(CameraCandidate candidate, std::string name, std::string username,
                                           std::string password, Progress progress);
    asio::awaitable<void> restart(CameraSnapshot camera, bool forgetCertificate);
    void forwardStatus(const std::shared_ptr<ManagedCamera>& camera, const UUID& id, PreviewStatus status);
    std::shared_ptr<PacketBus> substreamBus(const UUID& camera) const;
    std::shared_ptr<ManagedCamera> running(const UUID& camera) const;
    asio::awaitable<void> stopCameras();

    const Environment env_;
    ZTLog::Logger log_;

    CertificatePins pins_;
    std::shared_ptr<CameraCatalog> catalog_;
    std::shared_ptr<RecordingManager> recording_;
    std::shared_ptr<CameraPreviewCache> snapshots_;
    std::shared_ptr<CameraAnalyzing> analysis_;
    SharedTask<> loaded_;
    // The list the load read, and the count of this engine's catalog edits when it did.
    std::optional<std::vector<CameraSnapshot>> loadedList_;
    std::uint64_t loadedListEdits_ = 0;
    std::uint64_t catalogEdits_ = 0;
    std::map<UUID, StoredCamera> configurations_;
    std::map<UUID, std::shared_ptr<ManagedCamera>> streams_;
    std::map<UUID, DisplayAssignment> displays_;
    bool enrolling_ = false;
    std::optional<RTSPURL> enrollmentCertificate_;
    std::set<UUID> restarting_;
    bool shutDown_ = false;
};

}  // namespace zt
