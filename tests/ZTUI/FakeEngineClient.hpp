// An engine for view tests: records what the views ask of it and lets the test
// drive its streams and status reports. Everything runs on the GUI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZTEngine/EngineClient.hpp"
#include "ZTEngine/RecordingPlayback.hpp"

namespace zt::test {

class FakeEngineClient : public EngineClient {
  public:
    struct Attachment {
        UUID display;
        UUID camera;
        StreamQuality quality;
        DisplaySinkHandle handle;
        StatusUpdate update;
    };

    // What views asked.
    std::vector<Attachment> attachments;
    std::vector<UUID> detachments;
    std::vector<UUID> previewRequests;
    std::vector<UUID> overlayRequests;
    std::vector<UUID> started;
    std::vector<std::pair<UUID, bool>> restarts;
    int activityRequests = 0;

    // What it answers.
    std::map<UUID, Bytes> previews;
    std::map<UUID, PreviewStatus> statusOnAttach;  // default connecting
    std::map<UUID, std::vector<AsyncStream<CameraDetectionOverlay>::Continuation>> overlayFeeds;
    std::vector<AsyncStream<UUID>::Continuation> activityFeeds;
    bool finishOverlaysAtOnce = false;

    // The display of each attached handle id now.
    std::map<UUID, UUID> assigned;

    std::optional<Attachment> lastAttachment(const UUID& display) const {
        for (auto it = attachments.rbegin(); it != attachments.rend(); ++it)
            if (it->display == display) return *it;
        return std::nullopt;
    }
    void report(const UUID& camera, PreviewStatus status) {
        for (const auto& a : attachments)
            if (assigned.count(a.display) && assigned[a.display] == camera &&
                lastAttachment(a.display)->quality == a.quality)
                a.update(status);
    }
    bool yieldOverlay(const UUID& camera, CameraDetectionOverlay overlay) {
        bool any = false;
        for (const auto& feed : overlayFeeds[camera]) any = feed.yield(overlay) || any;
        return any;
    }
    bool yieldActivity(const UUID& camera) {
        bool any = false;
        for (const auto& feed : activityFeeds) any = feed.yield(camera) || any;
        return any;
    }

    // CameraDisplaying
    void attachDisplay(const DisplaySinkHandle& display, UUID camera, StreamQuality quality,
                       StatusUpdate update) override {
        attachments.push_back({display.id, camera, quality, display, update});
        assigned[display.id] = camera;
        auto it = statusOnAttach.find(camera);
        update(it == statusOnAttach.end() ? PreviewStatus::connecting : it->second);
    }
    void detachDisplay(const DisplaySinkHandle& display) override {
        detachments.push_back(display.id);
        assigned.erase(display.id);
    }
    AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) override {
        overlayRequests.push_back(camera);
        auto [stream, continuation] =
            AsyncStream<CameraDetectionOverlay>::make(AsyncStreamBuffering::bufferingNewest(1));
        if (finishOverlaysAtOnce)
            continuation.finish();
        else
            overlayFeeds[camera].push_back(continuation);
        return std::move(stream);
    }
    asio::awaitable<std::optional<Bytes>> previewImage(UUID camera, CameraPreviewSource) override {
        previewRequests.push_back(camera);
        auto it = previews.find(camera);
        co_return it == previews.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }

    // EngineClient
    AsyncStream<UUID> cameraActivity() override {
        ++activityRequests;
        auto [stream, continuation] = AsyncStream<UUID>::make(AsyncStreamBuffering::bufferingNewest(1));
        activityFeeds.push_back(continuation);
        return std::move(stream);
    }
    void startCamera(const UUID& camera) override { started.push_back(camera); }
    AsyncStream<CameraEventNotice> eventNotices() override { return {}; }
    MenuImages menuImages(const std::vector<UUID>&) override { return {}; }
    asio::awaitable<void> refreshMenuImages(std::vector<UUID>) override { co_return; }

    // CameraManaging
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        co_return std::vector<CameraSnapshot>{};
    }
    AsyncStream<DiscoveryUpdate> discoverCameras() override { return {}; }
    asio::awaitable<CameraSnapshot> addCamera(CameraCandidate, std::string, std::string, std::string,
                                              Progress) override {
        co_return CameraSnapshot{};
    }
    asio::awaitable<void> removeCamera(UUID) override { co_return; }
    asio::awaitable<void> restartCamera(CameraSnapshot camera, bool forgetCertificate) override {
        restarts.emplace_back(camera.id, forgetCertificate);
        co_return;
    }
    void trustNewCertificate() override {}

    // The rest is not used by the live views.
    RecordingPreferences preferences() const override { return {}; }
    bool isRecording(const UUID&) const override { return false; }
    asio::awaitable<void> setRecording(bool, UUID) override { co_return; }
    asio::awaitable<void> setFolder(std::optional<std::filesystem::path>) override { co_return; }
    asio::awaitable<void> setRetention(std::int64_t, std::int64_t) override { co_return; }
    void setKeepAwake(bool) override {}
    AsyncStream<std::optional<RecordingIssue>> recordingIssues() override { return {}; }
    asio::awaitable<std::shared_ptr<RecordingPlayback>> playback(UUID, RecordingControlling::TimePoint,
                                                                 RecordingControlling::TimePoint) override {
        co_return nullptr;
    }
    asio::awaitable<void> shutdown() override { co_return; }
    SceneOptions options(const UUID&) override { return SceneOptions::defaults(); }
    asio::awaitable<void> setOptions(SceneOptions, UUID) override { co_return; }
    CameraAnalysisStatus status(const UUID&) override { return CameraAnalysisStatus::disabled; }
    asio::awaitable<std::vector<CameraEvent>> events(EventQuerying::TimePoint,
                                                     EventQuerying::TimePoint) override {
        co_return std::vector<CameraEvent>{};
    }
    asio::awaitable<AsyncStream<CameraSearchUpdate>> search(std::string, std::vector<CameraSnapshot>,
                                                            std::optional<EventQuerying::TimePoint>,
                                                            std::optional<UUID>,
                                                            std::optional<CameraSearchKind>) override {
        co_return AsyncStream<CameraSearchUpdate>{};
    }
    AsyncStream<SyncSignal> syncSignals() override { return {}; }
    asio::awaitable<std::vector<CameraEvent>> eventPage(PhoneSyncSource::TimePoint,
                                                        std::optional<CameraEvent>) override {
        co_return std::vector<CameraEvent>{};
    }
    std::shared_ptr<RelayFeed> relayFeed(const UUID&) override { return nullptr; }
    asio::awaitable<std::optional<Bytes>> clipData(UUID, PhoneSyncSource::TimePoint,
                                                   PhoneSyncSource::TimePoint) override {
        co_return std::nullopt;
    }
};

}  // namespace zt::test
