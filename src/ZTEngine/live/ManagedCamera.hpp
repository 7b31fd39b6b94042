// One started camera: its main stream and substream, the holders that keep the
// substream open, its displays and its live status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ZTEngine/catalog/StoredCamera.hpp"
#include "ZTEngine/live/CameraStream.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/PacketLossAdvice.hpp"
#include "ZTEngine/live/PreviewStatus.hpp"
#include "ZTEngine/live/StreamQuality.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/RelayFeed.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"

namespace zt {

// Confined to the main queue: every member except handleSourceState and the static
// functions is called there. The main stream runs from start to stop; the substream
// runs only while a display routed to it, the analyser or a relay feed holds it (a
// feed keeps it open but never opens it) and closes subReleaseDelay after the last
// holder lets go. Frames never pass through the main queue.
class ManagedCamera : public std::enable_shared_from_this<ManagedCamera> {
  public:
    using Duration = std::chrono::nanoseconds;
    using State = RTSPVideoSource::State;

    static constexpr Duration lossSampleInterval = std::chrono::seconds(5);
    static constexpr Duration stopPollInterval = std::chrono::milliseconds(10);

    struct Environment {
        MainQueue main;
        // Where the camera and relay queues run (the live pool).
        asio::any_io_executor live;
        std::shared_ptr<Clock> clock = Clock::system();
    };

    // Null when the main address does not parse. The substream exists only when its
    // address is present, differs from the main address letter for letter and parses.
    static std::shared_ptr<ManagedCamera> create(const StoredCamera& stored,
                                                 std::optional<std::string> pinSuite,
                                                 Duration subReleaseDelay, Environment environment);
    ManagedCamera(const ManagedCamera&) = delete;
    ManagedCamera& operator=(const ManagedCamera&) = delete;

    // The source settings of one stream address, with its pin for RTSPS.
    static RTSPVideoSource::Configuration sourceConfiguration(const RTSPURL& url,
                                                              const std::optional<std::string>& pinSuite);

    // Starts the loss loop and the main stream, once for the camera's life.
    void start();
    // Releases every holder and display and stops both streams. Final.
    asio::awaitable<void> stop();

    void attachDisplay(const DisplaySinkHandle& display, StreamQuality quality);
    void detachDisplay(const UUID& id);

    void startSubstream();
    void releaseSubstreamIfUnused();
    // Stops the substream, or waits for a stop already under way.
    asio::awaitable<void> stopSubstream();

    // The scene analyser's hold: false (and no hold) without a substream.
    bool holdSubstreamForAnalysis();
    void releaseAnalysisHold();

    // A phone relay feed on the running substream; none when the substream is not
    // started, is being stopped or does not exist.
    std::shared_ptr<RelayFeed> relayFeed();

    // The main source's state callback, from its camera queue.
    void handleSourceState(const State& state);
    // What a main source state makes of the status.
    static std::optional<PreviewStatus> statusFor(const State& state);

    // Installed before start: awaited after every loss sample, and told of every
    // status change.
    std::function<asio::awaitable<void>()> refreshSnapshots;
    std::function<void(PreviewStatus)> statusChanged;

    PreviewStatus status() const { return status_; }
    const std::shared_ptr<CameraStream>& mainStream() const { return main_; }
    const std::shared_ptr<CameraStream>& subStream() const { return sub_; }
    bool hasSubstream() const { return sub_ != nullptr; }
    bool isSubstreamStarted() const { return static_cast<bool>(subStart_); }
    bool isSubstreamStopping() const { return subBusy_; }
    bool isSubstreamHeld() const;
    bool isReleasePending() const { return static_cast<bool>(subRelease_); }
    bool analysisHeld() const { return analysisHeld_; }
    std::int64_t relayHolds() const { return relayHolds_; }
    std::size_t displayCount() const { return displays_.size(); }
    bool isDisplayOnSubstream(const UUID& id) const { return subDisplays_.contains(id); }

  private:
    ManagedCamera(Duration subReleaseDelay, Environment environment)
        : subReleaseDelay_(subReleaseDelay), env_(std::move(environment)) {}

    void applySourceState(const State& state);
    void setStatus(PreviewStatus status);
    asio::awaitable<void> sampleLoss();
    static asio::awaitable<std::int64_t> lossCounter(const std::shared_ptr<CameraStream>& stream);
    void cancelRelease();
    void releaseRelayHold();

    const Duration subReleaseDelay_;
    const Environment env_;
    std::shared_ptr<CameraStream> main_;
    std::shared_ptr<CameraStream> sub_;
    Task mainStart_;
    Task subStart_;
    Task subRelease_;
    std::uint64_t releaseGeneration_ = 0;
    Task lossTask_;
    PacketLossAdvice mainLoss_;
    PacketLossAdvice subLoss_;
    PreviewStatus status_ = PreviewStatus::connecting;
    std::unordered_map<UUID, DisplaySinkHandle> displays_;
    std::unordered_set<UUID> subDisplays_;
    bool analysisHeld_ = false;
    std::int64_t relayHolds_ = 0;
    bool subBusy_ = false;
};

}  // namespace zt
