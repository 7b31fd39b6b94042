// An engine double for the shell's tests: scripted camera list and removal,
// streams the test feeds, shutdowns that finish when the test says so.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ZTEngine/DiagnosticProblem.hpp"
#include "ZTEngine/EngineClient.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/Clock.hpp"

namespace zt::test {

class FakeEngine final : public EngineClient {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Camera list answers, one per call; when empty, `cameraList`.
    std::vector<CameraSnapshot> cameraList;
    std::deque<bool> loadFails;  // front: true = that call throws
    int loadCalls = 0;
    std::vector<UUID> removed;
    bool removeFails = false;
    std::map<UUID, CameraAnalysisStatus> statuses;
    int shutdownCalls = 0;
    // While set, shutdown waits on it (a gate the test opens by advancing the clock
    // past `shutdownTakes`); none: returns at once.
    std::shared_ptr<ManualClock> clock;
    std::optional<std::chrono::seconds> shutdownTakes;

    AsyncStream<CameraEventNotice>::Continuation notices;
    AsyncStream<std::optional<RecordingIssue>>::Continuation issues;
    int noticeStreams = 0;
    int issueStreams = 0;

    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        ++loadCalls;
        bool fail = false;
        if (!loadFails.empty()) {
            fail = loadFails.front();
            loadFails.pop_front();
        }
        if (fail) throw DiagnosticProblemError(DiagnosticProblem::keychain);
        co_return cameraList;
    }
    asio::awaitable<std::optional<Bytes>> previewImage(UUID, CameraPreviewSource) override {
        co_return std::nullopt;
    }
    AsyncStream<DiscoveryUpdate> discoverCameras() override {
        return AsyncStream<DiscoveryUpdate>::make().stream;
    }
    asio::awaitable<CameraSnapshot> addCamera(CameraCandidate, std::string, std::string, std::string,
                                              Progress) override {
        throw std::runtime_error("not in these tests");
        co_return CameraSnapshot{};
    }
    asio::awaitable<void> removeCamera(UUID camera) override {
        if (removeFails) throw DiagnosticProblemError(DiagnosticProblem::keychain);
        removed.push_back(camera);
        co_return;
    }
    asio::awaitable<void> restartCamera(CameraSnapshot, bool) override { co_return; }
    void trustNewCertificate() override {}
    void attachDisplay(const DisplaySinkHandle&, UUID, StreamQuality, StatusUpdate) override {}
    void detachDisplay(const DisplaySinkHandle&) override {}
    AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID) override {
        return AsyncStream<CameraDetectionOverlay>::make().stream;
    }
    RecordingPreferences preferences() const override { return {}; }
    bool isRecording(const UUID&) const override { return false; }
    asio::awaitable<void> setRecording(bool, UUID) override { co_return; }
    asio::awaitable<void> setFolder(std::optional<std::filesystem::path>) override { co_return; }
    asio::awaitable<void> setRetention(std::int64_t, std::int64_t) override { co_return; }
    void setKeepAwake(bool) override {}
    AsyncStream<std::optional<RecordingIssue>> recordingIssues() override {
        ++issueStreams;
        auto pair =
            AsyncStream<std::optional<RecordingIssue>>::make(AsyncStreamBuffering::bufferingNewest(1));
        issues = pair.continuation;
        return std::move(pair.stream);
    }
    asio::awaitable<std::shared_ptr<RecordingPlayback>> playback(UUID, TimePoint, TimePoint) override {
        co_return nullptr;
    }
    asio::awaitable<void> shutdown() override {
        ++shutdownCalls;
        if (clock && shutdownTakes) co_await clock->sleepFor(*shutdownTakes);
        notices.finish();
        issues.finish();
    }
    SceneOptions options(const UUID&) override { return {}; }
    asio::awaitable<void> setOptions(SceneOptions, UUID) override { co_return; }
    CameraAnalysisStatus status(const UUID& camera) override {
        auto it = statuses.find(camera);
        return it == statuses.end() ? CameraAnalysisStatus::active : it->second;
    }
    asio::awaitable<std::vector<CameraEvent>> events(TimePoint, TimePoint) override {
        co_return std::vector<CameraEvent>{};
    }
    asio::awaitable<AsyncStream<CameraSearchUpdate>> search(std::string, std::vector<CameraSnapshot>,
                                                            std::optional<TimePoint>, std::optional<UUID>,
                                                            std::optional<CameraSearchKind>) override {
        co_return AsyncStream<CameraSearchUpdate>::make().stream;
    }
    AsyncStream<SyncSignal> syncSignals() override { return AsyncStream<SyncSignal>::make().stream; }
    asio::awaitable<std::vector<CameraEvent>> eventPage(TimePoint, std::optional<CameraEvent>) override {
        co_return std::vector<CameraEvent>{};
    }
    std::shared_ptr<RelayFeed> relayFeed(const UUID&) override { return nullptr; }
    asio::awaitable<std::optional<Bytes>> clipData(UUID, TimePoint, TimePoint) override {
        co_return std::nullopt;
    }
    AsyncStream<CameraEventNotice> eventNotices() override {
        ++noticeStreams;
        auto pair = AsyncStream<CameraEventNotice>::make(AsyncStreamBuffering::bufferingNewest(16));
        notices = pair.continuation;
        return std::move(pair.stream);
    }
    AsyncStream<UUID> cameraActivity() override { return AsyncStream<UUID>::make().stream; }
    MenuImages menuImages(const std::vector<UUID>&) override { return {}; }
    asio::awaitable<void> refreshMenuImages(std::vector<UUID>) override { co_return; }
    void startCamera(const UUID&) override {}
};

inline CameraSnapshot camera(int n, std::string name = {}) {
    UUID::Bytes16 bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[6] = 0x40;
    return {UUID(bytes), name.empty() ? "Camera " + std::to_string(n) : std::move(name)};
}

}  // namespace zt::test
