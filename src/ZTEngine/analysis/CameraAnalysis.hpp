// The engine's coordinator of scene analysis: every camera's stored options, one stream
// analyser per analysed camera on its held substream, the analysers' changes written to
// the event index and event recording, and the notice, activity and overlay streams.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ZTAnalysis/DetectorService.hpp"
#include "ZTAnalysis/InferenceBackend.hpp"
#include "ZTEngine/analysis/CameraAnalyzing.hpp"
#include "ZTEngine/analysis/StreamAnalyzer.hpp"
#include "ZTEngine/analysis/SystemConditions.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

class RecordingManager;

// Confined to the main queue. Invariants: a camera is in `analyzers_` exactly while its
// analyser runs, in `managed_` exactly while this object holds its substream; an overlay
// observer table that becomes empty is removed. Stored options are always sanitised.
class CameraAnalysis : public CameraAnalyzing, public std::enable_shared_from_this<CameraAnalysis> {
  public:
    static constexpr const char* optionsKey = "CameraAnalysis";
    static constexpr std::size_t noticesKept = 16;
    static constexpr std::size_t maxZonePoints = 64;

    struct Seams {
        MainQueue main;
        std::shared_ptr<UserDefaults> defaults;
        // The detector's models; vehicles count as available when both vehicle files are given.
        DetectorService::Configuration detector;
        std::shared_ptr<SystemConditions> conditions;  // none: the machine's
        std::shared_ptr<Clock> clock;                  // none: the system's
        asio::any_io_executor analysis;                // analysers' queues and detector workers
    };

    static std::shared_ptr<CameraAnalysis> create(std::shared_ptr<RecordingManager> recording, Seams seams);
    // What the engine makes on first use: people and pets from the bundled scene model, vehicles
    // from the state folder's model or the bundled one, on ONNX Runtime, over the analysis pool.
    static CameraAnalysisFactory factory(MainQueue main, std::shared_ptr<UserDefaults> defaults);
    ~CameraAnalysis() override;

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

    // Ranges enforced: sensitivity 0...1 (not finite: 0.5), 2...10 samples a second, zones of
    // 3...64 points inside the unit square (others dropped).
    static SceneOptions sanitised(SceneOptions options);
    // The stored map of every camera's options: empty unless the whole value decodes.
    static std::map<UUID, SceneOptions> decodeStoredOptions(const nlohmann::json& stored);

    // On the main queue (tests, diagnostics).
    const std::shared_ptr<DetectorService>& detector() const { return detector_; }
    bool hasVehicleModel() const { return hasVehicleModel_; }
    std::shared_ptr<StreamAnalyzer> analyzer(const UUID& camera) const;
    bool holds(const UUID& camera) const { return managed_.contains(camera); }
    bool isThermal(const UUID& camera) const { return thermal_.contains(camera); }
    std::size_t observerCount() const;

    // One delivered batch, handled change by change in order.
    asio::awaitable<void> handleSceneChange(std::vector<SceneChange> changes, std::optional<Bytes> cover,
                                            CameraSnapshot camera);

  private:
    CameraAnalysis(std::shared_ptr<RecordingManager> recording, Seams seams);

    void loadOptions();
    void persistOptions();
    void publishOverlay(const CameraDetectionOverlay& overlay, const UUID& camera);
    void updateThermal(bool on, const UUID& camera);
    // Steps shared by removeCamera and stopAll: hold released, analyser stopped, thermal
    // cleared, empty overlay published.
    asio::awaitable<void> detach(UUID camera);
    asio::awaitable<void> handleChange(const SceneChange& change, const std::optional<Bytes>& cover,
                                       const CameraSnapshot& camera);
    template <class T>
    AsyncStream<T> observe(std::size_t newest, std::map<UUID, typename AsyncStream<T>::Continuation>& table,
                           std::optional<UUID> overlayCamera);

    const MainQueue main_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<RecordingManager> recording_;
    const std::shared_ptr<SystemConditions> conditions_;
    const std::shared_ptr<Clock> clock_;
    const asio::any_io_executor analysis_;
    std::shared_ptr<DetectorService> detector_;
    bool hasVehicleModel_ = false;
    std::map<UUID, std::shared_ptr<StreamAnalyzer>> analyzers_;
    std::map<UUID, std::shared_ptr<ManagedCamera>> managed_;
    std::map<UUID, CameraSnapshot> snapshots_;  // the name each camera had when it was added
    std::map<UUID, SceneOptions> optionsByCamera_;
    std::set<UUID> thermal_;
    std::map<UUID, AsyncStream<UUID>::Continuation> activityObservers_;
    std::map<UUID, std::map<UUID, AsyncStream<CameraDetectionOverlay>::Continuation>> overlayObservers_;
    std::map<UUID, AsyncStream<CameraEventNotice>::Continuation> notifications_;
    ZTLog::Logger log_;
    ZTLog::Logger signposter_;
};

}  // namespace zt
