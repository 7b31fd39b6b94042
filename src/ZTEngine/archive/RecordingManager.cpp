/*
 * Keeps one recorder per registered camera in step with the settings, the recordings folder and
 * running scene events. Setters and event calls change the maps and the stored defaults, then
 * queue a pass with reconcile(); passes run one after another and open the folder and index, start
 * or close sessions, steer the recorders and enforce the storage limits. Recorder events go
 * straight to the archive, and an issue they raise is posted to the main queue. The maps have no
 * lock and are used by main-queue tasks, so callers must be on that queue as well. After stop() a
 * pass only closes what is open.
 */
#include "ZTEngine/archive/RecordingManager.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "ZTEngine/archive/BeneathRoot.hpp"
#include "ZTEngine/archive/RecorderAttachment.hpp"
#include "ZTEngine/archive/RecordingPlayback.hpp"
#include "ZTEngine/archive/RecordingThumbnailWriter.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTFoundation/PrivateFiles.hpp"
#include "ZTStore/DatabaseError.hpp"

namespace zt {
namespace {

constexpr const char* keepAwakeReason = "Cameras are recording";

// The failure rule of opening a root: a recording issue as it is, anything else the index's.
RecordingIssue issueFor(const std::exception_ptr& failure) {
    // An exception_ptr can be told apart only by throwing it again; it must not be null, which
    // holds because callers pass one only after a catch.
    try {
        std::rethrow_exception(failure);
    } catch (const RecordingIssueError& error) {
        return error.issue();
    } catch (...) {
        return RecordingIssue::indexUnavailable;
    }
}

// Logs `what` with the failure's reason: a system error, and the index's own (SQLite
// quotes no values), in the clear; paths and any other text (a folder the user picked,
// a camera's) private.
void logFailure(const ZTLog::Logger& log, std::string_view what, const std::exception_ptr& caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const DatabaseError& error) {
        log.error("{}: {}", what, error.what());
    } catch (const std::exception& error) {
        log.error("{}: {}", what, failure(error));
    } catch (...) {
        log.error("{}: unknown failure", what);
    }
}

// A stored number clamped to [low, high]; absent or of another type: none. Doubles keep
// their whole part, so 1e30 cannot overflow.
std::optional<std::int64_t> storedNumber(const UserDefaults& defaults, const char* key, std::int64_t low,
                                         std::int64_t high) {
    // The integer reading comes first, so a whole number is not rounded through a double. With a
    // low bound of 1, a stored 0 gives 1.
    if (const auto whole = defaults.integer(key)) return std::clamp(*whole, low, high);
    if (const auto number = defaults.number(key)) {
        // std::clamp would hand a NaN back unchanged, and converting that to an integer is
        // undefined; treated as absent, it lets the caller's default apply.
        if (std::isnan(*number)) return std::nullopt;
        const double clamped = std::clamp(*number, static_cast<double>(low), static_cast<double>(high));
        // Clamped before the cast, which drops the fraction: with a low bound of 1, 2.7 becomes 2
        // and 0.4 becomes 1.
        return static_cast<std::int64_t>(clamped);
    }
    return std::nullopt;
}

// Starts or stops a recorder on its queue.
asio::awaitable<void> steer(std::shared_ptr<SegmentRecorder> recorder, bool record) {
    auto step = [recorder, record] {
        if (record) {
            recorder->startRecording();
        } else {
            recorder->stopRecording();
        }
    };
    co_await detail::callOnQueue(recorder->queue(), std::move(step));
}

// Waits on the recorder's queue until the files it is closing are finished.
asio::awaitable<void> flush(std::shared_ptr<SegmentRecorder> recorder) {
    // The recorder is a parameter and not a capture: a coroutine's frame keeps its parameters,
    // while captures would die with this temporary lambda before the body has finished.
    auto body = [](std::shared_ptr<SegmentRecorder> r) -> asio::awaitable<void> {
        co_await r->flush();
    }(recorder);
    co_await recorder->queue().run(std::move(body));
}

// Counts a request of whatever cancellation type. The tasks below ask this after each sleep, so a
// cancelled one does no more work even if its sleep ended normally.
bool isCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// Puts the object into a shared_ptr at once, because shared_from_this() and weak_from_this(), used
// by most of the work below, need such an owner.
std::shared_ptr<RecordingManager> RecordingManager::create(MainQueue main,
                                                           std::shared_ptr<UserDefaults> defaults,
                                                           std::optional<std::filesystem::path> stateRoot,
                                                           Dependencies dependencies) {
    auto root = stateRoot ? std::move(*stateRoot) : RecordingFolder::stateFolder();
    return std::shared_ptr<RecordingManager>(
        new RecordingManager(std::move(main), std::move(defaults), std::move(root), std::move(dependencies)));
}

// Each dependency left unset gets its standard implementation. Members are initialized in the
// order the class declares them, so stateRoot_, blocking_ and clock_ must be declared ahead of
// journal_, which is built from them. No pass is queued here, since weak_from_this() is still
// empty during construction.
RecordingManager::RecordingManager(MainQueue main, std::shared_ptr<UserDefaults> defaults,
                                   std::filesystem::path stateRoot, Dependencies dependencies)
    : main_(std::move(main)),
      defaults_(std::move(defaults)),
      stateRoot_(std::move(stateRoot)),
      blocking_(dependencies.blocking ? dependencies.blocking : EnginePools::blocking().executor()),
      clock_(dependencies.clock ? dependencies.clock : Clock::system()),
      search_(std::move(dependencies.search)),
      journal_(EventJournal::create(stateRoot_, blocking_, clock_)),
      inhibitor_(dependencies.keepAwake ? dependencies.keepAwake : std::make_shared<LogindSleepInhibitor>()),
      watchVolumes_(dependencies.watchVolumes ? std::move(dependencies.watchVolumes)
                                              : VolumeWatch([](std::function<void()> onChange) {
                                                    return std::unique_ptr<VolumeNotices>(
                                                        MountTableWatcher::start(std::move(onChange)));
                                                })),
      readCapacity_(dependencies.readCapacity ? std::move(dependencies.readCapacity)
                                              : RecordingArchive::CapacityReader(&VolumeCapacity::read)),
      recorderDependencies_(std::move(dependencies.recorder)),
      makePlayback_(dependencies.makePlayback ? std::move(dependencies.makePlayback)
                                              : PlaybackMaker(&RecordingPlayback::make)),
      log_(ZTLog::logger("recording")) {
    // Recorders without a clock of their own share the manager's, so the dates they use and the
    // age limit of the storage check come from the same source.
    if (!recorderDependencies_.clock) recorderDependencies_.clock = clock_;
    if (!recorderDependencies_.runBlocking) {
        recorderDependencies_.runBlocking = [pool = blocking_](std::function<void()> job) {
            asio::post(pool, std::move(job));
        };
    }
    // Entries that are no text or no UUID are skipped one by one, so a damaged entry does not cost
    // the other cameras their setting. The stored list itself changes only with the next
    // writeCameras().
    if (const auto stored = defaults_->array(camerasKey)) {
        for (const auto& item : *stored) {
            if (!item.is_string()) continue;
            if (const auto id = UUID::parse(item.get<std::string>())) enabled_.insert(*id);
        }
    }
    // Data that does not parse leaves bookmark_ empty, so the default root is used; the stored
    // bytes stay until setFolder() replaces or removes them.
    if (const auto data = defaults_->bytes(bookmarkKey)) {
        bookmark_ = RecordingBookmark::fromJSON(std::string(data->begin(), data->end()));
    }
}

// Settings.

std::int64_t RecordingManager::keepDays() const {
    // Clamped on reading as well as in setRetention(), because the defaults may hold a number that
    // was not written there.
    return storedNumber(*defaults_, keepDaysKey, 1, maxKeepDays).value_or(defaultKeepDays);
}

std::int64_t RecordingManager::quotaGB() const {
    return storedNumber(*defaults_, quotaKey, 1, maxQuotaGB).value_or(defaultQuotaGB);
}

bool RecordingManager::keepAwake() const {
    return defaults_->boolean(keepAwakeKey).value_or(true);
}

RecordingPreferences RecordingManager::preferences() const {
    RecordingPreferences out;
    // The path is filled in only while an archive is open, so not before the first pass or after a
    // failed one. usesCustomFolder can be true even then, as it only tells that a bookmark is
    // held.
    if (archive_) out.folderPath = archive_->folder().root.string();
    out.usesCustomFolder = bookmark_.has_value();
    out.keepDays = keepDays();
    out.quotaGB = quotaGB();
    out.keepAwake = keepAwake();
    return out;
}

// Reports the user's switch, not whether a file is being written: recording caused by an event
// does not count, and an enabled camera may have no bus yet.
bool RecordingManager::isRecording(const UUID& camera) const {
    return enabled_.count(camera) != 0;
}

void RecordingManager::writeCameras() {
    auto list = nlohmann::json::array();
    for (const auto& id : enabled_) list.push_back(id.toString());
    defaults_->setValue(camerasKey, std::move(list));
}

// Completes once the pass it queued has run. A failure inside that pass is logged or published and
// not thrown here, because passAfter() catches it.
asio::awaitable<void> RecordingManager::setRecording(bool enabled, UUID camera) {
    // Keeps the manager alive while this coroutine is suspended; the other coroutine members hold
    // such a reference for the same reason.
    auto self = shared_from_this();
    if (enabled) {
        enabled_.insert(camera);
    } else {
        enabled_.erase(camera);
    }
    writeCameras();
    const auto pass = reconcile();
    co_await pass.join();
}

asio::awaitable<void> RecordingManager::setFolder(std::optional<std::filesystem::path> folder) {
    auto self = shared_from_this();
    std::optional<RecordingBookmark> made;
    std::optional<std::string> data;
    if (folder) {
        // Made before anything is changed: if the picked folder is refused, the exception leaves
        // the old bookmark and the stored data as they were. Without a folder both are removed,
        // which brings back the default root.
        made = RecordingBookmark::make(*folder);
        data = made->toJSON();
    }
    bookmark_ = std::move(made);
    if (data) {
        defaults_->setBytes(bookmarkKey,
                            ByteView(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
    } else {
        defaults_->remove(bookmarkKey);
    }
    // Starts the watch even when no camera is registered yet, so a picked folder whose volume
    // comes or goes still leads to a pass.
    startMonitoring();
    const auto pass = reconcile();
    co_await pass.join();
}

asio::awaitable<void> RecordingManager::setRetention(std::int64_t keepDays, std::int64_t quotaGB) {
    auto self = shared_from_this();
    defaults_->setInteger(keepDaysKey, std::clamp<std::int64_t>(keepDays, 1, maxKeepDays));
    defaults_->setInteger(quotaKey, std::clamp<std::int64_t>(quotaGB, 1, maxQuotaGB));
    // The pass ends with the storage check, so when an archive can be opened the new limits have
    // been applied by the time this call completes.
    const auto pass = reconcile();
    co_await pass.join();
}

// Cameras.

void RecordingManager::registerBus(UUID camera, std::shared_ptr<PacketBus> bus) {
    if (!bus) return;
    buses_[camera] = std::move(bus);
    startMonitoring();
    // Not awaited: the session is started later, when the pass gets its turn on the main queue.
    reconcile();
}

// Without `forget` only the bus goes, so the camera stays enabled and records again once a bus is
// registered. With it the stored switch and the event mode go too. The pass then finds a session
// without a bus and closes it.
asio::awaitable<void> RecordingManager::removeCamera(UUID camera, bool forget) {
    auto self = shared_from_this();
    buses_.erase(camera);
    if (forget) {
        enabled_.erase(camera);
        setEventRecording(false, camera);
        writeCameras();
    }
    const auto pass = reconcile();
    co_await pass.join();
}

asio::awaitable<std::shared_ptr<RecordingPlayback>> RecordingManager::playback(UUID camera, TimePoint from,
                                                                               TimePoint to) {
    auto self = shared_from_this();
    // The pass opens the archive if it can, so a playback asked for right after the start does not
    // depend on an earlier pass having finished.
    const auto pass = reconcile();
    co_await pass.join();
    // There may be no issue to report, for example when no camera or bookmark exists and the pass
    // returned early, or after stop(); storageUnavailable is thrown then.
    if (!archive_) throw RecordingIssueError(lastIssue_.value_or(RecordingIssue::storageUnavailable));
    if (!makePlayback_) co_return nullptr;
    auto made = makePlayback_(archive_, camera, from, to);
    co_return co_await std::move(made);
}

std::shared_ptr<SegmentRecorder> RecordingManager::recorder(const UUID& camera) const {
    const auto it = sessions_.find(camera);
    return it == sessions_.end() ? nullptr : it->second.recorder;
}

// Reconciling.

Task RecordingManager::reconcile() {
    // Each pass first joins the one queued before it, which forms a chain: with A running, two
    // more calls give A, then B, then C. Passes therefore never interleave at their awaits, which
    // the session and archive handling relies on. The weak pointer lets a waiting pass end quietly
    // when the manager is gone.
    auto previous = work_;
    work_ = Task::spawn(main_, passAfter(weak_from_this(), std::move(previous)));
    return work_;
}

asio::awaitable<void> RecordingManager::passAfter(std::weak_ptr<RecordingManager> manager, Task previous) {
    co_await previous.join();
    // Lets go of the finished task, so the chain does not keep earlier passes in memory.
    previous = Task();
    auto self = manager.lock();
    if (!self) co_return;
    std::exception_ptr failure;
    // Nothing is rethrown, so a failed pass neither reaches those who join it nor keeps the next
    // one from running.
    try {
        co_await self->reconcilePass();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logFailure(self->log_, "Recording pass failed", failure);
}

// One of three reasons is enough: the user's switch, a running event or a post-roll. Only presence
// in the maps is tested, so an entry whose last event has ended must be erased and not left empty.
bool RecordingManager::wantsRecording(const UUID& camera) const {
    return enabled_.count(camera) != 0 || activeEvents_.count(camera) != 0 || postRoll_.count(camera) != 0;
}

asio::awaitable<void> RecordingManager::reconcilePass() {
    auto self = shared_from_this();
    // stop() sets the flag before it queues its own pass, so passes that were already waiting take
    // this branch too.
    if (stopped_) {
        co_await closeAllSessions();
        archive_.reset();
        co_return;
    }
    // With no camera, bookmark, open archive or published issue there is nothing to keep in step,
    // and the default folder is not created for nothing.
    if (buses_.empty() && !bookmark_ && !archive_ && !lastIssue_) co_return;

    std::shared_ptr<const RecordingFolder> folder;
    std::exception_ptr failure;
    try {
        folder = openArchiveFolder();
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled after the catch block because co_await is not allowed inside a handler; the same
    // pattern with `failure` is used further down.
    if (failure) {
        co_await closeAllSessions();
        archive_.reset();
        publishIssue(issueFor(failure));
        co_return;
    }

    // Both must match: the same identity at another path, or another identity at the same path,
    // means a new archive and new sessions.
    const bool keep =
        archive_ && archive_->folder().id == folder->id && archive_->folder().root == folder->root;
    if (!keep) {
        // Recorders keep the root they were created with, so all of them must end before an
        // archive for another root takes over.
        co_await closeAllSessions();
        archive_.reset();
        // The state folder goes first, so that a default root inside it is covered by the same
        // walk. Both are done before the index is opened and new sessions start.
        co_await makeOwnerOnlyOnce(stateRoot_);
        co_await makeOwnerOnlyOnce(folder->root);
        std::shared_ptr<RecordingIndex> index;
        try {
            index = co_await journal_->open();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logFailure(log_, "The recording index could not be opened", failure);
            co_await closeAllSessions();
            publishIssue(issueFor(failure));
            co_return;
        }
        startBackfill(index);
        // Becomes archive_ only after recovery has succeeded, so no session starts on an archive
        // whose unfinished segments are still unsettled.
        auto candidate = RecordingArchive::create(folder, index, blocking_, readCapacity_);
        try {
            co_await candidate->recoverUnfinishedSegments();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logFailure(log_, "Unfinished recordings could not be recovered", failure);
            co_await closeAllSessions();
            archive_.reset();
            publishIssue(issueFor(failure));
            co_return;
        }
        archive_ = std::move(candidate);
    }
    // An archive is open at this point, which disproves these three issues. lowSpace is left to
    // the storage check at the end, and writeFailed is not cleared by an open folder.
    if (lastIssue_ == RecordingIssue::storageUnavailable || lastIssue_ == RecordingIssue::indexUnavailable ||
        lastIssue_ == RecordingIssue::folderNotPrivate) {
        publishIssue(std::nullopt);
    }
    const auto archive = archive_;

    // Collected first because closing suspends, and sessions_ must not be walked while it is being
    // changed. For the same reason each camera is looked up again before it is closed.
    std::vector<UUID> orphans;
    for (const auto& [camera, session] : sessions_) {
        if (buses_.count(camera) == 0) orphans.push_back(camera);
    }
    for (const auto& camera : orphans) {
        const auto it = sessions_.find(camera);
        if (it == sessions_.end() || buses_.count(camera) != 0) continue;
        auto session = std::move(it->second);
        // Erased before the await, so nothing finds a session that is already being closed.
        sessions_.erase(it);
        co_await closeSession(session);
    }

    // Walks a copy: registerBus() or removeCamera() may run at each await in the loop and would
    // invalidate iterators into buses_.
    const auto buses = buses_;
    for (const auto& [camera, bus] : buses) {
        // Looked up again: the maps may have changed while the previous camera was handled.
        const auto current = buses_.find(camera);
        if (current == buses_.end() || current->second != bus) continue;
        if (sessions_.count(camera) == 0) startSession(camera, bus, archive);
        // Present for certain, because startSession() does not suspend and has just entered the
        // camera if it was missing.
        const auto recorder = sessions_.at(camera).recorder;
        if (wantsRecording(camera)) {
            co_await steer(recorder, true);
        } else {
            // The session stays attached to its bus and only the file is closed. The flush makes
            // the pass wait for that, so setRecording(false) returns after the file is finished.
            co_await steer(recorder, false);
            co_await flush(recorder);
        }
    }

    applyKeepAwake();

    // stop() may have run during the awaits above; the pass it queued does the closing, so this
    // one leaves the storage alone.
    if (archive_ != archive || stopped_) co_return;
    // Gigabytes are decimal, so a quota of 5 means 5'000'000'000 bytes; the age is in seconds, so
    // 7 days give 604'800.
    const std::int64_t quota = quotaGB() * 1'000'000'000;
    const double maximumAge = static_cast<double>(keepDays()) * 86'400.0;
    bool low = false;
    try {
        low = co_await archive->enforceStorage(quota, clock_->date(), maximumAge);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(log_, "The storage pass failed", failure);
        publishIssue(RecordingIssue::indexUnavailable);
    } else if (low) {
        // Raised and withdrawn by the result of this check alone, so the issue follows the latest
        // pass and a different issue is not cleared by accident.
        publishIssue(RecordingIssue::lowSpace);
    } else if (lastIssue_ == RecordingIssue::lowSpace) {
        publishIssue(std::nullopt);
    }
}

asio::awaitable<void> RecordingManager::makeOwnerOnlyOnce(std::filesystem::path tree) {
    // For the default root against the state folder the relative path is "Recordings", for the
    // same path it is ".", and for a folder elsewhere it begins with "..". An empty result means
    // that the two cannot be related, so the tree counts as not walked.
    const bool walked = std::any_of(ownerOnlyTrees_.begin(), ownerOnlyTrees_.end(), [&](const auto& done) {
        const auto rel = tree.lexically_relative(done);
        return !rel.empty() && *rel.begin() != "..";
    });
    if (walked) co_return;  // within a tree already walked (the default root in the state folder)
    // Entered before the walk, so each tree is walked at most once per manager. The walk itself
    // runs on the blocking pool, because going through a large tree would hold up the main queue.
    ownerOnlyTrees_.insert(tree);
    auto walk = [tree] { return makeTreeOwnerOnly(tree); };
    const auto changed =
        co_await detail::callOnQueue(SerialQueue(blocking_, "app.zentaro.recording"), std::move(walk));
    if (changed > 0)
        log_.info("Made {} files and folders private to this user in {}", changed, priv(tree.string()));
}

// Makes every std::exception leave as a RecordingIssueError: folderNotPrivate unchanged, the rest
// as storageUnavailable with the cause as detail. Without this, issueFor() would blame the index
// for a missing folder.
std::shared_ptr<const RecordingFolder> RecordingManager::openArchiveFolder() {
    try {
        // makeDefault() creates and checks the state folder itself; the two steps below do that
        // for a picked folder, whose root lies elsewhere.
        if (!bookmark_) return RecordingFolder::makeDefault(stateRoot_);
        // The index lives in the state folder whichever root records.
        createPrivateDirectories(stateRoot_);
        RecordingFolder::requirePrivate(stateRoot_);
        auto [folder, refreshed] = RecordingFolder::resolve(*bookmark_);
        if (refreshed) {
            const auto text = refreshed->toJSON();
            defaults_->setBytes(bookmarkKey,
                                ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            bookmark_ = std::move(refreshed);
        }
        return folder;
    } catch (const std::exception& error) {
        log_.error("The recordings folder cannot be opened: {}", failure(error));
        log_.error("The recordings folder cannot be opened: {}", error.what());
        const auto* issue = dynamic_cast<const RecordingIssueError*>(&error);
        if (issue && issue->issue() == RecordingIssue::folderNotPrivate) throw;
        throw RecordingIssueError(RecordingIssue::storageUnavailable, error.what());
    }
}

// Attaches the recorder to the bus last, when its callbacks and issue cell are in place, so the
// first packet already finds everything ready. Whether it records is decided by the caller, which
// steers it afterwards.
void RecordingManager::startSession(const UUID& camera, const std::shared_ptr<PacketBus>& bus,
                                    const std::shared_ptr<RecordingArchive>& archive) {
    auto thumbnails = RecordingThumbnailWriter::create(archive, blocking_);
    auto cell = std::make_shared<IssueCell>();
    SegmentRecorder::Configuration config(archive->folder().root, camera.toString());
    config.segmentDuration = 60;
    config.fragmentInterval = 2;
    config.preRoll = 5;
    config.maxGap = 5;
    // 32 × 1024 × 1024 bytes.
    config.maxPendingBytes = 33'554'432;
    // A serial queue for each recorder over the shared pool: the steps of one recorder keep their
    // order, while cameras need not wait for each other's queue.
    SerialQueue queue(blocking_, "app.zentaro.recorder");
    // The manager is captured weakly, because it owns the session and so the recorder; a strong
    // capture would keep both alive for good. The archive is captured strongly, so that events of
    // a file that closes late still reach the index they belong to.
    auto recorder = SegmentRecorder::create(
        std::move(config), std::move(queue),
        [manager = weak_from_this(), main = main_, archive, camera,
         cell](const SegmentRecorder::Event& event) {
            handleRecorderEvent(manager, main, event, archive, camera, *cell);
        },
        [thumbnails](const AccessUnit& keyframe, const std::filesystem::path& segment, TimePoint date) {
            thumbnails->write(keyframe, segment, date);
        },
        recorderDependencies_);
    auto subscription = attach(recorder, *bus, DeliveryPolicy::recording);
    sessions_[camera] = RecorderSession{std::move(recorder), std::move(subscription), std::move(cell)};
}

// Takes the session by reference, so the caller must keep it alive until this completes; both
// callers move it into a local variable first.
asio::awaitable<void> RecordingManager::closeSession(const RecorderSession& session) {
    const auto recorder = session.recorder;
    // Stopped before the subscription goes, so the file closes with what was delivered.
    co_await steer(recorder, false);
    session.subscription->cancel();
    co_await flush(recorder);
}

asio::awaitable<void> RecordingManager::closeAllSessions() {
    auto self = shared_from_this();
    std::vector<UUID> cameras;
    for (const auto& [camera, session] : sessions_) cameras.push_back(camera);
    for (const auto& camera : cameras) {
        const auto it = sessions_.find(camera);
        if (it == sessions_.end()) continue;
        auto session = std::move(it->second);
        sessions_.erase(it);
        co_await closeSession(session);
    }
    // With no sessions left nothing counts as recording, so this releases the keep-awake
    // assertion.
    applyKeepAwake();
}

// Uses only its arguments and touches the manager solely in the job posted to the main queue,
// because the recorder's callback is not bound to that queue.
void RecordingManager::handleRecorderEvent(const std::weak_ptr<RecordingManager>& manager,
                                           const MainQueue& main, const SegmentRecorder::Event& event,
                                           const std::shared_ptr<RecordingArchive>& archive,
                                           const UUID& camera, IssueCell& cell) {
    std::optional<RecordingIssue> outcome;
    try {
        // Recorded before the kind is looked at, so a problem event that cannot be written is
        // reported as indexUnavailable and not as writeFailed.
        archive->record(event, camera);
        if (event.kind == SegmentRecorder::Event::Kind::problem) outcome = RecordingIssue::writeFailed;
    } catch (...) {
        static const ZTLog::Logger log = ZTLog::logger("recording");
        logFailure(log, "A recorder event could not be written to the index", std::current_exception());
        outcome = RecordingIssue::indexUnavailable;
    }
    std::optional<RecordingIssue> previous;
    {
        // Replaced even by an empty outcome, so a success lets the same issue be reported again:
        // two write problems, a good event and another problem post twice, not three times. The
        // lock ends before the post.
        std::lock_guard lock(cell.mutex);
        previous = cell.value;
        cell.value = outcome;
    }
    if (!outcome || outcome == previous) return;
    main.post([manager, archive, issue = *outcome] {
        const auto self = manager.lock();
        // An event of a replaced archive publishes nothing.
        if (self && self->archive_ == archive) self->publishIssue(issue);
    });
}

// Issues, keep-awake, monitoring.

AsyncStream<std::optional<RecordingIssue>> RecordingManager::recordingIssues() {
    // Only the newest value is buffered, so a slow reader gets the present state and not a
    // backlog. The first value is the current issue, or none, and comes at once; after stop() the
    // stream ends without a value.
    auto [stream, continuation] =
        AsyncStream<std::optional<RecordingIssue>>::make(AsyncStreamBuffering::bufferingNewest(1));
    if (stopped_) {
        continuation.finish();
        return std::move(stream);
    }
    const auto id = UUID::random();
    listeners_.emplace(id, continuation);
    continuation.yield(lastIssue_);
    // The removal is posted because listeners_ belongs to the main queue and the stream may be
    // ended from elsewhere.
    continuation.onTermination([manager = weak_from_this(), main = main_, id] {
        main.post([manager, id] {
            if (const auto self = manager.lock()) self->listeners_.erase(id);
        });
    });
    return std::move(stream);
}

void RecordingManager::publishIssue(std::optional<RecordingIssue> issue) {
    // Listeners see changes only: a repeated issue is dropped, and so is everything after stop().
    if (stopped_ || issue == lastIssue_) return;
    lastIssue_ = issue;
    if (issue) {
        log_.notice("Recording issue: {}", rawValue(*issue));
    } else {
        log_.info("Recording issue cleared");
    }
    // Yields over a copy, so a change to listeners_ meanwhile cannot disturb the loop.
    const auto listeners = listeners_;
    for (const auto& [id, continuation] : listeners) continuation.yield(issue);
}

// May be called at any time and as often as wanted: it compares the present state with the one
// assertion held. A camera counts only if it has a session, so an enabled camera without a bus
// does not keep the machine awake.
void RecordingManager::applyKeepAwake() {
    bool recording = false;
    for (const auto& [camera, session] : sessions_) {
        if (wantsRecording(camera)) {
            recording = true;
            break;
        }
    }
    if (!stopped_ && keepAwake() && recording) {
        if (!assertion_) assertion_ = inhibitor_->inhibit(keepAwakeName, keepAwakeReason);
    } else {
        assertion_.reset();
    }
}

// Needs no pass, because the recorders are not affected and only the assertion is weighed again.
void RecordingManager::setKeepAwake(bool on) {
    defaults_->setBoolean(keepAwakeKey, on);
    applyKeepAwake();
}

void RecordingManager::startMonitoring() {
    // The first call, from registerBus() or setFolder(), starts both the volume watch and the
    // timer; later calls find monitor_ set and return.
    if (monitor_ || stopped_) return;
    volumeObservers_ = watchVolumes_([manager = weak_from_this(), main = main_] {
        main.post([manager] {
            if (const auto self = manager.lock(); self && !self->stopped_) self->reconcile();
        });
    });
    // The regular pass applies the age and size limits as recordings grow, and tries the folder
    // again even when no volume notice arrives.
    monitor_ = Task::spawn(main_, [manager = weak_from_this(), clock = clock_]() -> asio::awaitable<void> {
        for (;;) {
            co_await clock->sleepFor(monitorInterval);
            if (isCancelled(co_await asio::this_coro::cancellation_state)) co_return;
            // The strong reference lives only inside this statement, so the timer does not keep
            // the manager alive while it sleeps.
            if (const auto self = manager.lock(); self && !self->stopped_) self->reconcile();
        }
    });
}

asio::awaitable<void> RecordingManager::stop() {
    auto self = shared_from_this();
    if (search_) search_->stopIndexing();
    // Set before the first await, so that nothing new is started while the closing pass waits for
    // its turn. Sync streams end right away, issue streams only after the sessions are closed.
    stopped_ = true;
    auto syncListeners = std::move(syncListeners_);
    // A moved-from map is valid but of unspecified content, so it is cleared explicitly; the same
    // goes for the maps below.
    syncListeners_.clear();
    for (const auto& [id, continuation] : syncListeners) continuation.finish();
    auto postRoll = std::move(postRoll_);
    postRoll_.clear();
    for (const auto& [camera, entry] : postRoll) entry.task.cancel();
    activeEvents_.clear();
    monitor_.cancel();
    volumeObservers_.reset();
    const auto pass = reconcile();
    co_await pass.join();
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (const auto& [id, continuation] : listeners) continuation.finish();
}

// Event recording.

void RecordingManager::setEventRecording(bool enabled, UUID camera) {
    // Switching on only marks the camera; recording begins with its next eventStarted(). Switching
    // off also drops its running events and post-roll, and the pass then stops the recorder unless
    // the user's switch is on.
    if (enabled) {
        eventMode_.insert(camera);
        return;
    }
    if (eventMode_.erase(camera) == 0) return;
    activeEvents_.erase(camera);
    if (const auto it = postRoll_.find(camera); it != postRoll_.end()) {
        it->second.task.cancel();
        postRoll_.erase(it);
    }
    reconcile();
}

void RecordingManager::startBackfill(const std::shared_ptr<RecordingIndex>& index) {
    // Called wherever the index has been opened, but hands it to the search only the first time.
    if (startedBackfill_ || stopped_) return;
    startedBackfill_ = true;
    if (search_) search_->startIndexing(index);
}

asio::awaitable<void> RecordingManager::eventStarted(IndexedSceneEvent row, UUID event, UUID camera) {
    auto self = shared_from_this();
    // Text that does not parse gives an empty optional, which equals no UUID, so a malformed id is
    // refused here too, before anything is stored.
    if (UUID::parse(row.id) != event || UUID::parse(row.camera) != camera) {
        throw InvalidSceneEvent("the event row names another event or camera");
    }
    if (!sceneKindFromRawValue(row.kind)) throw InvalidSceneEvent("the event row has an unknown kind");
    // Stored in the standard text form, which readers and the sync cursor compare.
    row.id = event.toString();
    row.camera = camera.toString();
    // Refers to the local `row`, which is valid because this coroutine awaits the insertion before
    // it goes on.
    std::function<void(RecordingIndex&)> insert = [&row](RecordingIndex& i) { i.insertSceneEvent(row); };
    auto index = co_await journal_->open(std::move(insert));
    startBackfill(index);
    // The event is stored in every mode, but only event mode makes the camera record. The flags
    // are read after the await because stop() or setEventRecording() may have run meanwhile.
    if (!stopped_ && eventMode_.count(camera) != 0) {
        activeEvents_[camera].insert(event);
        reconcile();
    }
}

Task RecordingManager::startPostRoll(const UUID& camera, TimePoint finished, std::uint64_t generation) {
    return Task::spawn(main_,
                       [manager = weak_from_this(), clock = clock_, camera, finished,
                        generation]() -> asio::awaitable<void> {
                           // Counted from the end of the event, not from now: for a finish 3
                           // seconds ago the sleep is 3 seconds shorter than postRollDuration, and
                           // zero if that time has already passed.
                           const auto delay = std::max(finished + postRollDuration - clock->date(),
                                                       TimePoint::duration::zero());
                           co_await clock->sleepFor(std::chrono::duration_cast<BootClock::duration>(delay));
                           if (isCancelled(co_await asio::this_coro::cancellation_state)) co_return;
                           const auto self = manager.lock();
                           if (!self) co_return;
                           // A later finish owns the post-roll now (its cancel may still be on its way).
                           const auto it = self->postRoll_.find(camera);
                           if (it == self->postRoll_.end() || it->second.generation != generation) co_return;
                           // Erased before the pass is queued, because wantsRecording() would
                           // otherwise still count this post-roll as a reason to record.
                           self->postRoll_.erase(it);
                           self->reconcile();
                       });
}

asio::awaitable<void> RecordingManager::eventFinished(UUID event, UUID camera, TimePoint finished) {
    auto self = shared_from_this();
    bool wasActive = false;
    // Only an event that was tracked as active starts a post-roll; the end of others, for example
    // outside event mode, is still stored below.
    if (const auto it = activeEvents_.find(camera); it != activeEvents_.end()) {
        wasActive = it->second.erase(event) != 0;
        if (wasActive && it->second.empty()) activeEvents_.erase(it);
    }
    if (wasActive) {
        if (const auto it = postRoll_.find(camera); it != postRoll_.end()) {
            it->second.task.cancel();
            postRoll_.erase(it);
        }
        // A cancelled timer may still wake up: if it carries 1 and the entry now holds 2, it sees
        // the difference and leaves the newer post-roll alone.
        const auto generation = ++postRollGeneration_;
        // No await lies between the removal of the event and this entry, so no pass can find the
        // camera without a reason to record and close its file in between.
        postRoll_[camera] = PostRoll{startPostRoll(camera, finished, generation), generation};
    }
    std::function<void(RecordingIndex&)> finish = [event, finished](RecordingIndex& i) {
        i.finishEvent(event, finished);
    };
    auto index = co_await journal_->open(std::move(finish));
    // After stop() the event's end is still stored, but neither the sync listeners nor the search
    // are told.
    if (stopped_) co_return;
    const auto listeners = syncListeners_;
    for (const auto& [id, continuation] : listeners) continuation.yield(SyncSignal{});
    // Done for each finished event, unlike startBackfill(), which acts once.
    if (search_) search_->startIndexing(index);
}

// Event reads.

asio::awaitable<std::vector<CameraEvent>> RecordingManager::readEvents(
    asio::any_io_executor pool, std::shared_ptr<RecordingIndex> index,
    std::function<std::vector<IndexedSceneEvent>(const RecordingIndex&)> read) {
    // Asked before and again after the read, so a caller that cancelled gets operation_aborted and
    // not rows it no longer wants.
    if (isCancelled(co_await asio::this_coro::cancellation_state)) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    SerialQueue queue(std::move(pool), "app.zentaro.event-read");
    auto body = [index = std::move(index), read = std::move(read)] {
        const auto rows = read(*index);
        std::vector<CameraEvent> out;
        out.reserve(rows.size());
        for (const auto& row : rows) {
            // A row that does not map to a CameraEvent is left out, so the result can be shorter
            // than what the index returned.
            if (auto event = CameraEvent::fromRow(row)) out.push_back(std::move(*event));
        }
        return out;
    };
    auto events = co_await detail::callOnQueue(std::move(queue), std::move(body));
    if (isCancelled(co_await asio::this_coro::cancellation_state)) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return events;
}

asio::awaitable<std::vector<CameraEvent>> RecordingManager::events(TimePoint from, TimePoint to) {
    auto self = shared_from_this();
    auto index = co_await journal_->open();
    startBackfill(index);
    // Rows that do not map use up part of eventsLimit, since they are dropped only after the read;
    // eventPage() fills such gaps.
    std::function<std::vector<IndexedSceneEvent>(const RecordingIndex&)> read =
        [from, to](const RecordingIndex& i) { return i.events(from, to, eventsLimit); };
    co_return co_await readEvents(blocking_, std::move(index), std::move(read));
}

asio::awaitable<std::vector<CameraEvent>> RecordingManager::eventPage(TimePoint since,
                                                                      std::optional<CameraEvent> after) {
    auto self = shared_from_this();
    auto index = co_await journal_->open();
    startBackfill(index);
    std::optional<TimePoint> cursorFinished;
    std::optional<std::string> cursorID;
    // An event that has not finished has no place in an order by finish time, so the walk then
    // starts without a cursor.
    if (after && after->finished) {
        cursorFinished = after->finished;
        cursorID = after->id.toString();
    }
    std::function<std::vector<IndexedSceneEvent>(const RecordingIndex&)> read =
        [since, cursorFinished, cursorID](const RecordingIndex& i) {
            // Rows that do not map are passed over, and the page is filled from the rows after
            // them: a run of unreadable rows must not end the walk with an empty page.
            std::vector<IndexedSceneEvent> page;
            auto finishedAt = cursorFinished;
            auto id = cursorID;
            while (static_cast<std::int64_t>(page.size()) < syncPageLimit) {
                // If the limit were 100 and the first read gave 97 rows that map, the second would
                // ask for 3 more after the last row seen.
                const auto wanted = syncPageLimit - static_cast<std::int64_t>(page.size());
                auto rows = i.syncPageAfterText(since, finishedAt, id, wanted);
                for (auto& row : rows) {
                    // The cursor moves past each row whether it maps or not, and before the push,
                    // which moves the row's content away.
                    finishedAt = row.finished;
                    id = row.id;
                    if (CameraEvent::fromRow(row)) page.push_back(std::move(row));
                }
                // Fewer rows than asked for means the index has no more; without this the loop
                // would never end on a short last page.
                if (static_cast<std::int64_t>(rows.size()) < wanted) break;
            }
            return page;
        };
    co_return co_await readEvents(blocking_, std::move(index), std::move(read));
}

AsyncStream<SyncSignal> RecordingManager::syncSignals(BootClock::duration interval) {
    // A zero or negative interval would spin the ticker on the main queue.
    interval = std::max<BootClock::duration>(interval, minimumSyncInterval);
    // One buffered signal is enough, as it carries no data: several finishes before the reader
    // looks merge into one.
    auto [stream, continuation] = AsyncStream<SyncSignal>::make(AsyncStreamBuffering::bufferingNewest(1));
    if (stopped_) {
        continuation.finish();
        return std::move(stream);
    }
    const auto id = UUID::random();
    syncListeners_.emplace(id, continuation);
    // Sent at once, so a new listener need not wait for a finished event or the first interval.
    continuation.yield(SyncSignal{});
    auto ticker = Task::spawn(
        main_, [continuation = continuation, interval, clock = clock_]() -> asio::awaitable<void> {
            for (;;) {
                co_await clock->sleepFor(interval);
                if (isCancelled(co_await asio::this_coro::cancellation_state)) co_return;
                // A refused signal ends the ticker. It holds the continuation but not the manager,
                // so it does not prolong the manager's life.
                if (!continuation.yield(SyncSignal{})) co_return;
            }
        });
    // The end of the stream stops its ticker directly, while the map entry is removed on the main
    // queue, where syncListeners_ is used.
    continuation.onTermination([ticker, manager = weak_from_this(), main = main_, id] {
        ticker.cancel();
        main.post([manager, id] {
            if (const auto self = manager.lock()) self->syncListeners_.erase(id);
        });
    });
    return std::move(stream);
}

}  // namespace zt
