// An engine for view tests: records what the views ask of it, answers from what the
// test scripts and lets the test drive its streams. Everything runs on the GUI thread
// (an add attempt's progress excepted, which comes from a thread of its own).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZTEngine/archive/RecordingPlayback.hpp"
#include "ZTEngine/client/EngineClient.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/Clock.hpp"

namespace zt::test {

// Views call the overrides, which log the call in the public vectors and counters and answer from
// the public fields; the test changes those fields at any point to alter later answers. Streams
// work the other way round: an override keeps the continuation, and the test feeds it through
// yieldOverlay, yieldActivity or the stored handles. Adding a camera joins both, since addCamera
// waits on a private stream that finishAdd fills. Coroutine overrides log once awaited, plain ones
// during the call.
class FakeEngineClient : public EngineClient {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    // How it answers what the test leaves unscripted.
    enum class Unscripted {
        // Displays report at once; discovery, overlay and activity streams stay open
        // for the test to feed; options are the defaults; an add waits for its outcome.
        live,
        // For the whole application: displays report nothing, those streams end at
        // once, options are blank, analysis is active and an add fails.
        inert,
    };

    explicit FakeEngineClient(Unscripted unscripted = Unscripted::live) {
        // The two ends of one stream: finishAdd yields into script_ and addCamera awaits
        // outcomes_. An outcome yielded before any add is running is taken by the next one.
        auto pair = AsyncStream<AddOutcome>::make();
        outcomes_ = std::move(pair.stream);
        script_ = pair.continuation;
        // Changes nothing but the initial answers. The fields stay public, so a test can still
        // switch single ones back afterwards.
        if (unscripted == Unscripted::inert) {
            answerAttach = false;
            finishOverlaysAtOnce = true;
            finishActivityAtOnce = true;
            finishDiscoveryAtOnce = true;
            scriptAdds = false;
            unsetOptions = SceneOptions{};
            reported = CameraAnalysisStatus::active;
        }
    }

    // One attachDisplay call. The status callback is kept with it so that report() can call it
    // long after the attach returned.
    struct Attachment {
        UUID display;
        UUID camera;
        StreamQuality quality;
        DisplaySinkHandle handle;
        StatusUpdate update;
    };
    struct AddCall {
        CameraCandidate candidate;
        std::string name;
        std::string username;
        std::string password;
    };
    // One add attempt's course: progress (sent from another thread, as the engine
    // does), then a snapshot, a problem or another error.
    struct AddOutcome {
        std::vector<DiagnosticUpdate> updates;
        std::optional<CameraSnapshot> snapshot;
        std::optional<DiagnosticProblem> problem;
        // Looked at after `problem`, so an outcome with both set throws the problem.
        bool otherError = false;
        bool keepProgress = false;  // the callback outlives the call

        // The snapshot stays empty, which is fine because addCamera throws on the problem before
        // it reads the snapshot.
        static AddOutcome failing(DiagnosticProblem problem, std::vector<DiagnosticUpdate> updates = {},
                                  bool keepProgress = false) {
            AddOutcome o;
            o.updates = std::move(updates);
            o.problem = problem;
            o.keepProgress = keepProgress;
            return o;
        }
        static AddOutcome succeeding(CameraSnapshot snapshot, std::vector<DiagnosticUpdate> updates = {}) {
            AddOutcome o;
            o.updates = std::move(updates);
            o.snapshot = std::move(snapshot);
            return o;
        }
        static AddOutcome otherFailure() {
            AddOutcome o;
            o.otherError = true;
            return o;
        }
    };

    // What views asked.
    std::vector<Attachment> attachments;
    // Like the other logs, in call order and with repeats kept: detaching a display twice leaves
    // two entries.
    std::vector<UUID> detachments;
    std::vector<UUID> previewRequests;
    std::vector<UUID> overlayRequests;
    std::vector<UUID> started;
    std::vector<std::pair<UUID, bool>> restarts;
    std::vector<UUID> removed;
    std::vector<AddCall> adds;
    std::vector<std::pair<UUID, SceneOptions>> saved;
    int activityRequests = 0;
    int loadCalls = 0;
    int trusts = 0;
    // Goes up when an attempt starts to wait and down however it ends, so a test can see that an
    // add is pending or was abandoned.
    int addsRunning = 0;
    int statusReads = 0;
    int shutdownCalls = 0;
    int noticeStreams = 0;
    int issueStreams = 0;
    // The last callback kept by an outcome with keepProgress, for calling after its attempt has
    // ended.
    Progress keptProgress;

    // What it answers.
    std::vector<CameraSnapshot> cameraList;
    std::deque<bool> loadFails;  // one a camera list call, front first: true = that call throws
    bool removeFails = false;
    std::map<UUID, Bytes> previews;
    std::map<UUID, PreviewStatus> statusOnAttach;  // default connecting
    bool answerAttach = true;
    std::map<UUID, CameraAnalysisStatus> statuses;  // default `reported`
    CameraAnalysisStatus reported = CameraAnalysisStatus::disabled;
    std::vector<std::pair<UUID, SceneOptions>> storedOptions;  // default `unsetOptions`
    SceneOptions unsetOptions = SceneOptions::defaults();
    bool scriptAdds = true;
    // While set, shutdown waits on it (a gate the test opens by advancing the clock
    // past `shutdownTakes`); none: returns at once.
    std::shared_ptr<ManualClock> clock;
    // Has an effect only together with `clock`; with either one missing, shutdown does not wait.
    std::optional<std::chrono::seconds> shutdownTakes;

    // The streams it hands out, for the test to feed and end.
    std::map<UUID, std::vector<AsyncStream<CameraDetectionOverlay>::Continuation>> overlayFeeds;
    std::vector<AsyncStream<UUID>::Continuation> activityFeeds;
    std::vector<AsyncStream<DiscoveryUpdate>::Continuation> discoveries;
    AsyncStream<CameraEventNotice>::Continuation notices;  // the newest stream's
    AsyncStream<std::optional<RecordingIssue>>::Continuation issues;
    bool finishOverlaysAtOnce = false;
    bool finishActivityAtOnce = false;
    bool finishDiscoveryAtOnce = false;

    // The display of each attached handle id now.
    std::map<UUID, UUID> assigned;

    // Searches from the newest entry back. Detaching does not remove entries, so a detached
    // display still has a last attachment.
    std::optional<Attachment> lastAttachment(const UUID& display) const {
        for (auto it = attachments.rbegin(); it != attachments.rend(); ++it)
            if (it->display == display) return *it;
        return std::nullopt;
    }
    // Sends a status to the displays that show this camera now. An attachment is skipped if its
    // display was detached, has moved to another camera, or was last attached in a different
    // quality. For example, after a display attaches to one camera in one quality and then in
    // another, the first callback stays silent and the second is called.
    void report(const UUID& camera, PreviewStatus status) {
        for (const auto& a : attachments)
            if (assigned.count(a.display) && assigned[a.display] == camera &&
                lastAttachment(a.display)->quality == a.quality)
                a.update(status);
    }
    // Returns whether at least one feed's yield returned true. A camera without overlay streams
    // gives false.
    bool yieldOverlay(const UUID& camera, CameraDetectionOverlay overlay) {
        bool any = false;
        // The yield stands left of the ||, so every feed gets the overlay; the other way round,
        // the first success would short-circuit the rest.
        for (const auto& feed : overlayFeeds[camera]) any = feed.yield(overlay) || any;
        return any;
    }
    bool yieldActivity(const UUID& camera) {
        bool any = false;
        // Same order as in yieldOverlay, for the same reason: no feed may be skipped after a
        // success.
        for (const auto& feed : activityFeeds) any = feed.yield(camera) || any;
        return any;
    }
    // Ends the add attempt that waits (or the next one) this way.
    void finishAdd(AddOutcome outcome) { script_.yield(std::move(outcome)); }

    // CameraCatalogReading
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        // Counts failing calls too.
        ++loadCalls;
        bool fail = false;
        // Each call uses up one entry, and an empty queue means success. With {true, false} the
        // first call throws, the second returns the list, and so does each one after it.
        if (!loadFails.empty()) {
            fail = loadFails.front();
            loadFails.pop_front();
        }
        if (fail) throw DiagnosticProblemError(DiagnosticProblem::keychain);
        co_return cameraList;
    }

    // CameraPreviewing
    asio::awaitable<std::optional<Bytes>> previewImage(UUID camera, CameraPreviewSource) override {
        previewRequests.push_back(camera);
        auto it = previews.find(camera);
        // The explicit optional gives both branches a common type, which std::nullopt and Bytes
        // alone do not have.
        co_return it == previews.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }

    // CameraDisplaying
    void attachDisplay(const DisplaySinkHandle& display, UUID camera, StreamQuality quality,
                       StatusUpdate update) override {
        // `update` is copied, not moved, because it is still called below.
        attachments.push_back({display.id, camera, quality, display, update});
        // Set before the callback runs, so a view that reacts to the status by calling back in
        // finds the display already assigned. Attaching an assigned display to another camera
        // simply overwrites the entry.
        assigned[display.id] = camera;
        if (!answerAttach) return;
        auto it = statusOnAttach.find(camera);
        // Runs synchronously: the view gets its first status before attachDisplay returns.
        update(it == statusOnAttach.end() ? PreviewStatus::connecting : it->second);
    }
    void detachDisplay(const DisplaySinkHandle& display) override {
        detachments.push_back(display.id);
        // From here on report() passes this display over, although its attachments stay in the
        // log.
        assigned.erase(display.id);
    }
    AsyncStream<CameraDetectionOverlay> detectionOverlays(UUID camera) override {
        overlayRequests.push_back(camera);
        auto [stream, continuation] =
            AsyncStream<CameraDetectionOverlay>::make(AsyncStreamBuffering::bufferingNewest(1));
        // A stream finished at once is not stored, so yieldOverlay does not reach it and the
        // view's loop simply ends.
        if (finishOverlaysAtOnce)
            continuation.finish();
        else
            overlayFeeds[camera].push_back(continuation);
        // The explicit move is needed: a structured binding is not moved implicitly on return.
        return std::move(stream);
    }

    // CameraManaging
    AsyncStream<DiscoveryUpdate> discoverCameras() override {
        auto [stream, continuation] = AsyncStream<DiscoveryUpdate>::make();
        if (finishDiscoveryAtOnce)
            continuation.finish();
        else
            discoveries.push_back(continuation);
        return std::move(stream);
    }
    asio::awaitable<CameraSnapshot> addCamera(CameraCandidate candidate, std::string name,
                                              std::string username, std::string password,
                                              Progress progress) override {
        // Comes before the logging, so an unscripted add leaves no entry in `adds`.
        if (!scriptAdds) throw std::runtime_error("no add scripted");
        adds.push_back({std::move(candidate), std::move(name), std::move(username), std::move(password)});
        ++addsRunning;
        // Lowers the counter in a destructor so that it also falls when an exception leaves the
        // coroutine or its frame is destroyed while it still waits for an outcome.
        struct Done {
            int& n;
            ~Done() { --n; }
        } done{addsRunning};
        // All attempts draw from this one stream, so each outcome ends a single attempt.
        auto outcome = co_await outcomes_.next();
        // No value means the stream has ended and no outcome can come any more.
        if (!outcome) throw DiagnosticProblemError(DiagnosticProblem::unexpected);
        // Captures by reference, which holds because the thread is joined before `outcome` and
        // `progress` can go away.
        std::thread sender([&] {
            for (const auto& update : outcome->updates) progress(update);
        });
        // Blocks the calling thread until all updates are sent, so progress precedes the result. A
        // progress callback must therefore not wait for work on this thread, or both would hang.
        sender.join();
        // Done before the throws below, so a failed attempt can leave its callback behind as well.
        if (outcome->keepProgress) keptProgress = progress;
        if (outcome->problem) throw DiagnosticProblemError(*outcome->problem);
        if (outcome->otherError) throw std::runtime_error("not a diagnostic problem");
        // Reached without a problem or another error, so the outcome must carry a snapshot; one
        // built with succeeding() does.
        co_return *outcome->snapshot;
    }
    asio::awaitable<void> removeCamera(UUID camera) override {
        // Thrown before logging: a failed removal does not show up in `removed`. A successful one
        // leaves cameraList as it is, so the test takes the camera out itself if the next load
        // should lack it.
        if (removeFails) throw DiagnosticProblemError(DiagnosticProblem::keychain);
        removed.push_back(camera);
        co_return;
    }
    asio::awaitable<void> restartCamera(CameraSnapshot camera, bool forgetCertificate) override {
        restarts.emplace_back(camera.id, forgetCertificate);
        co_return;
    }
    void trustNewCertificate() override { ++trusts; }

    // AnalysisControlling
    SceneOptions options(const UUID& camera) override {
        // The first match wins if a test scripted several entries for one camera.
        for (const auto& [id, o] : storedOptions)
            if (id == camera) return o;
        return unsetOptions;
    }
    asio::awaitable<void> setOptions(SceneOptions o, UUID camera) override {
        saved.push_back({camera, o});
        // Drops every older entry of this camera before adding the new one, since options() would
        // otherwise keep finding the old one first.
        std::erase_if(storedOptions, [&](const auto& entry) { return entry.first == camera; });
        storedOptions.emplace_back(camera, std::move(o));
        co_return;
    }
    CameraAnalysisStatus status(const UUID& camera) override {
        // Counted even for a camera without an entry, so tests can tell how often views ask.
        ++statusReads;
        auto it = statuses.find(camera);
        return it == statuses.end() ? reported : it->second;
    }

    // RecordingControlling
    RecordingPreferences preferences() const override { return {}; }
    // Fixed answer: setRecording does not change it and leaves no trace.
    bool isRecording(const UUID&) const override { return false; }
    asio::awaitable<void> setRecording(bool, UUID) override { co_return; }
    asio::awaitable<void> setFolder(std::optional<std::filesystem::path>) override { co_return; }
    asio::awaitable<void> setRetention(std::int64_t, std::int64_t) override { co_return; }
    void setKeepAwake(bool) override {}
    AsyncStream<std::optional<RecordingIssue>> recordingIssues() override {
        ++issueStreams;
        auto pair =
            AsyncStream<std::optional<RecordingIssue>>::make(AsyncStreamBuffering::bufferingNewest(1));
        // Replaces the handle of the stream before, so shutdown ends the newest one.
        issues = pair.continuation;
        return std::move(pair.stream);
    }
    asio::awaitable<std::shared_ptr<RecordingPlayback>> playback(UUID, TimePoint, TimePoint) override {
        // No recording is available, so a view under test gets a null playback.
        co_return nullptr;
    }
    asio::awaitable<void> shutdown() override {
        ++shutdownCalls;
        // shutdownCalls has already gone up here, so a test can see that shutdown began before it
        // advances the clock.
        if (clock && shutdownTakes) co_await clock->sleepFor(*shutdownTakes);
        // Follows the wait, so both streams stay open for as long as shutdown is held up.
        notices.finish();
        issues.finish();
    }

    // EventQuerying
    asio::awaitable<std::vector<CameraEvent>> events(TimePoint, TimePoint) override {
        co_return std::vector<CameraEvent>{};
    }
    asio::awaitable<AsyncStream<CameraSearchUpdate>> search(std::string, std::vector<CameraSnapshot>,
                                                            std::optional<TimePoint>, std::optional<UUID>,
                                                            std::optional<CameraSearchKind>) override {
        co_return AsyncStream<CameraSearchUpdate>{};
    }

    // PhoneSyncSource
    AsyncStream<SyncSignal> syncSignals() override { return {}; }
    asio::awaitable<std::vector<CameraEvent>> eventPage(TimePoint, std::optional<CameraEvent>) override {
        co_return std::vector<CameraEvent>{};
    }
    std::shared_ptr<RelayFeed> relayFeed(const UUID&) override { return nullptr; }
    asio::awaitable<std::optional<Bytes>> clipData(UUID, TimePoint, TimePoint) override {
        co_return std::nullopt;
    }

    // EngineClient
    AsyncStream<CameraEventNotice> eventNotices() override {
        ++noticeStreams;
        auto pair = AsyncStream<CameraEventNotice>::make(AsyncStreamBuffering::bufferingNewest(16));
        notices = pair.continuation;
        return std::move(pair.stream);
    }
    AsyncStream<UUID> cameraActivity() override {
        ++activityRequests;
        auto [stream, continuation] = AsyncStream<UUID>::make(AsyncStreamBuffering::bufferingNewest(1));
        // As with overlays, a stream that ends at once is not kept for yieldActivity.
        if (finishActivityAtOnce)
            continuation.finish();
        else
            activityFeeds.push_back(continuation);
        return std::move(stream);
    }
    MenuImages menuImages(const std::vector<UUID>&) override { return {}; }
    asio::awaitable<void> refreshMenuImages(std::vector<UUID>) override { co_return; }
    void startCamera(const UUID& camera) override { started.push_back(camera); }

  private:
    AsyncStream<AddOutcome> outcomes_;
    AsyncStream<AddOutcome>::Continuation script_;
};

// A stored camera with a fixed id: the n-th of a test.
inline CameraSnapshot camera(int n, std::string name = {}) {
    UUID::Bytes16 bytes{};
    // Keeps the low eight bits, so ids differ for n from 0 to 255; 257 would give the same id as
    // 1.
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[6] = 0x40;
    // Without a name, camera(3) is called "Camera 3".
    return {UUID(bytes), name.empty() ? "Camera " + std::to_string(n) : std::move(name)};
}

}  // namespace zt::test
