// The one object that decides what is recorded: preferences, one recorder session per
// started camera, the archive of the open recordings root, event recording, the published
// recording issue, keeping this computer awake, and the event reads for views and phone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZTEngine/archive/RecordingArchive.hpp"
#include "ZTEngine/archive/RecordingFolder.hpp"
#include "ZTEngine/archive/RecordingIssue.hpp"
#include "ZTEngine/archive/SleepInhibitor.hpp"
#include "ZTEngine/archive/VolumeWatcher.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTEngine/search/SearchIndexing.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "ZTStore/CameraEvent.hpp"
#include "ZTStore/EventJournal.hpp"
#include "ZTStore/IndexedSceneEvent.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {

class RecordingPlayback;

// What the settings view shows.
struct RecordingPreferences {
    std::optional<std::string> folderPath;  // the open archive's root; none while none is open
    bool usesCustomFolder = false;
    std::int64_t keepDays = 30;
    std::int64_t quotaGB = 100;
    bool keepAwake = true;
    bool operator==(const RecordingPreferences&) const = default;
};

// One wake-up of the phone companion's sync.
struct SyncSignal {
    bool operator==(const SyncSignal&) const = default;
};

// An event start whose row does not describe the event it is reported for.
class InvalidSceneEvent : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Guarantees: reconcile passes run one after another in the order requested, never two at
// once; every camera with a bus has a recorder session while an archive is open, and
// records exactly while it is recorded continuously, has an open event in event mode, or
// is within the post-roll after its last event; closing sessions (a folder switch, a lost
// volume, stop) finishes every open file before the next root is used; the keep-awake lock
// is held exactly while a camera with a session records; after stop the issue is frozen
// and passes only close sessions.
// Confined to the main queue: call every member there and await the coroutines from it.
// Recorder events run on each recorder's own queue and reach the manager only through
// tasks posted to the main queue.
class RecordingManager : public std::enable_shared_from_this<RecordingManager> {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    using PlaybackMaker = std::function<asio::awaitable<std::shared_ptr<RecordingPlayback>>(
        std::shared_ptr<RecordingArchive>, UUID, TimePoint, TimePoint)>;
    using VolumeWatch = std::function<std::unique_ptr<VolumeNotices>(std::function<void()> onChange)>;

    // Seams; empty members take the platform's.
    struct Dependencies {
        asio::any_io_executor blocking;                 // recorders, journal, archive, reads
        std::shared_ptr<Clock> clock;                   // monitor, ticker, post-roll; wall-clock dates
        std::shared_ptr<SearchIndexing> search;         // none: indexing calls are skipped
        std::shared_ptr<SleepInhibitor> keepAwake;      // logind
        VolumeWatch watchVolumes;                       // the mount table
        RecordingArchive::CapacityReader readCapacity;  // statvfs
        SegmentRecorder::Dependencies recorder;         // clock and blocking runner default to ours
        PlaybackMaker makePlayback;                     // none: nothing can be played
    };

    static constexpr const char* camerasKey = "RecordingCameras";
    static constexpr const char* bookmarkKey = "RecordingBookmark";
    static constexpr const char* keepDaysKey = "RecordingKeepDays";
    static constexpr const char* quotaKey = "RecordingQuotaGB";
    static constexpr const char* keepAwakeKey = "RecordingKeepAwake";
    static constexpr std::int64_t defaultKeepDays = 30;
    static constexpr std::int64_t defaultQuotaGB = 100;
    static constexpr std::int64_t maxKeepDays = 365;
    static constexpr std::int64_t maxQuotaGB = 100'000;
    static constexpr const char* keepAwakeName = "Zentaro";
    static constexpr std::chrono::seconds monitorInterval{30};
    static constexpr std::chrono::seconds postRollDuration{5};
    static constexpr std::chrono::seconds syncInterval{25};
    static constexpr std::chrono::seconds minimumSyncInterval{1};
    static constexpr std::int64_t eventsLimit = 300;
    static constexpr std::int64_t syncPageLimit = 12;

    // stateRoot: the state folder (index, default recordings folder); none gives
    // $XDG_DATA_HOME/Zentaro. Opens nothing and starts nothing.
    static std::shared_ptr<RecordingManager> create(
        MainQueue main, std::shared_ptr<UserDefaults> defaults,
        std::optional<std::filesystem::path> stateRoot = std::nullopt, Dependencies dependencies = {});
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    // Settings.
    RecordingPreferences preferences() const;
    bool isRecording(const UUID& camera) const;  // the continuous setting
    asio::awaitable<void> setRecording(bool enabled, UUID camera);
    // Throws the bookmark's failure; nothing changes then. None: the default root.
    asio::awaitable<void> setFolder(std::optional<std::filesystem::path> folder);
    asio::awaitable<void> setRetention(std::int64_t keepDays, std::int64_t quotaGB);
    // Stored values read afresh, clamped to their ranges; other types give the default.
    std::int64_t keepDays() const;
    std::int64_t quotaGB() const;
    bool keepAwake() const;

    // Cameras.
    void registerBus(UUID camera, std::shared_ptr<PacketBus> bus);
    asio::awaitable<void> removeCamera(UUID camera, bool forget);
    // Throws the standing issue (else storageUnavailable) while no archive is open.
    asio::awaitable<std::shared_ptr<RecordingPlayback>> playback(UUID camera, TimePoint from, TimePoint to);

    // Reconciling.
    Task reconcile();
    asio::awaitable<void> reconcilePass();
    asio::awaitable<void> closeAllSessions();
    // Throws RecordingIssueError(storageUnavailable) for any failure.
    std::shared_ptr<const RecordingFolder> openArchiveFolder();
    void startSession(const UUID& camera, const std::shared_ptr<PacketBus>& bus,
                      const std::shared_ptr<RecordingArchive>& archive);

    // The outcome of a session's last recorder event.
    struct IssueCell {
        std::mutex mutex;
        std::optional<RecordingIssue> value;
    };
    // On the recorder's queue.
    static void handleRecorderEvent(const std::weak_ptr<RecordingManager>& manager, const MainQueue& main,
                                    const SegmentRecorder::Event& event,
                                    const std::shared_ptr<RecordingArchive>& archive, const UUID& camera,
                                    IssueCell& cell);

    // Issues, keep-awake, monitoring.
    // Newest 1; the standing issue (or none) first.
    AsyncStream<std::optional<RecordingIssue>> recordingIssues();
    void publishIssue(std::optional<RecordingIssue> issue);
    void applyKeepAwake();
    void setKeepAwake(bool on);
    void startMonitoring();
    asio::awaitable<void> stop();

    // Event recording.
    void setEventRecording(bool enabled, UUID camera);
    // Throws the journal's or the index's failure (then the event starts no recording), and
    // InvalidSceneEvent for a row whose id, camera or kind is not the event's.
    asio::awaitable<void> eventStarted(IndexedSceneEvent row, UUID event, UUID camera);
    asio::awaitable<void> eventFinished(UUID event, UUID camera, TimePoint finished);

    // Event reads.
    // Started between from and to (both included), newest first, at most 300.
    asio::awaitable<std::vector<CameraEvent>> events(TimePoint from, TimePoint to);
    // Finished at or after since, strictly after `after` in (finish, id) descending order;
    // at most 12. Unreadable rows are passed over: the page is filled from the rows after
    // them, so a page shorter than 12 is the last one.
    asio::awaitable<std::vector<CameraEvent>> eventPage(TimePoint since, std::optional<CameraEvent> after);
    // Newest 1: one signal at once, then one per interval (at least 1 s) and one per finished event.
    AsyncStream<SyncSignal> syncSignals(BootClock::duration interval = syncInterval);
    // On a strand of `pool`: the read, then the rows as events (unreadable rows skipped).
    // A cancelled caller ends with operation_aborted before or after the read.
    static asio::awaitable<std::vector<CameraEvent>> readEvents(
        asio::any_io_executor pool, std::shared_ptr<RecordingIndex> index,
        std::function<std::vector<IndexedSceneEvent>(const RecordingIndex&)> read);

    // The backfill rule (also for the engine's search request): the first opened index of
    // a run, unless stopped, starts the search's indexing.
    void startBackfill(const std::shared_ptr<RecordingIndex>& index);

    // For tests and diagnostics, on the main queue.
    bool hasSession(const UUID& camera) const { return sessions_.count(camera) != 0; }
    std::shared_ptr<SegmentRecorder> recorder(const UUID& camera) const;
    const std::shared_ptr<RecordingArchive>& archive() const { return archive_; }
    std::optional<RecordingIssue> lastIssue() const { return lastIssue_; }
    bool holdsKeepAwake() const { return static_cast<bool>(assertion_); }
    bool isPostRolling(const UUID& camera) const { return postRoll_.count(camera) != 0; }
    bool hasActiveEvent(const UUID& camera) const { return activeEvents_.count(camera) != 0; }
    const std::shared_ptr<EventJournal>& journal() const { return journal_; }
    const std::shared_ptr<SearchIndexing>& search() const { return search_; }
    const std::filesystem::path& stateRoot() const { return stateRoot_; }
    bool isStopped() const { return stopped_; }

  private:
    struct RecorderSession {
        std::shared_ptr<SegmentRecorder> recorder;
        std::shared_ptr<BusSubscription> subscription;
        std::shared_ptr<IssueCell> issue;
    };
    struct PostRoll {
        Task task;
        std::uint64_t generation = 0;
    };

    RecordingManager(MainQueue main, std::shared_ptr<UserDefaults> defaults, std::filesystem::path stateRoot,
                     Dependencies dependencies);

    static asio::awaitable<void> passAfter(std::weak_ptr<RecordingManager> manager, Task previous);
    static asio::awaitable<void> closeSession(const RecorderSession& session);
    void writeCameras();
    // Older versions left the state folder and roots 0755/0644: each is made owner-only
    // once a run, off the main queue, before anything in it is opened.
    asio::awaitable<void> makeOwnerOnlyOnce(std::filesystem::path tree);
    bool wantsRecording(const UUID& camera) const;
    Task startPostRoll(const UUID& camera, TimePoint finished, std::uint64_t generation);

    const MainQueue main_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::filesystem::path stateRoot_;
    const asio::any_io_executor blocking_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<SearchIndexing> search_;
    const std::shared_ptr<EventJournal> journal_;
    const std::shared_ptr<SleepInhibitor> inhibitor_;
    const VolumeWatch watchVolumes_;
    const RecordingArchive::CapacityReader readCapacity_;
    SegmentRecorder::Dependencies recorderDependencies_;
    const PlaybackMaker makePlayback_;
    ZTLog::Logger log_;

    bool startedBackfill_ = false;
    std::set<std::filesystem::path> ownerOnlyTrees_;
    std::shared_ptr<RecordingArchive> archive_;
    std::map<UUID, RecorderSession> sessions_;
    std::map<UUID, std::shared_ptr<PacketBus>> buses_;
    std::set<UUID> enabled_;
    std::set<UUID> eventMode_;
    std::map<UUID, std::set<UUID>> activeEvents_;
    std::map<UUID, PostRoll> postRoll_;
    std::uint64_t postRollGeneration_ = 0;
    std::optional<RecordingBookmark> bookmark_;
    Task work_;
    Task monitor_;
    std::unique_ptr<VolumeNotices> volumeObservers_;
    std::map<UUID, AsyncStream<std::optional<RecordingIssue>>::Continuation> listeners_;
    std::map<UUID, AsyncStream<SyncSignal>::Continuation> syncListeners_;
    std::optional<RecordingIssue> lastIssue_;
    std::unique_ptr<SleepInhibition> assertion_;
    bool stopped_ = false;
};

}  // namespace zt
