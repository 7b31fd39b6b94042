/*
 * Routes the engine's requests to the catalog, the recording manager, the picture cache, the
 * analysis and the running cameras. Public coroutines run their work as a body on the main queue,
 * and the maps of cameras and displays are used there without locks. The first camera listing
 * loads the catalog and starts the cameras it can read; adding and restarting end in the same
 * start step. Displays are remembered apart from cameras, so one attached early is connected when
 * its camera starts. Shutdown bars further starts before it stops analysis, recording and
 * sessions.
 */
#include "ZTEngine/client/LocalEngineClient.hpp"

#include <algorithm>
#include <utility>

#include "ZTEngine/analysis/CameraAnalysis.hpp"
#include "ZTEngine/archive/RecordingFolder.hpp"
#include "ZTEngine/archive/RecordingPlayback.hpp"
#include "ZTEngine/catalog/ChangedCameraCertificate.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTEngine/discovery/DiscoveredCamera.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "ZTONVIF/DeviceFinder.hpp"

namespace zt {

namespace {

asio::awaitable<void> throwIfCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

// Joins one after another, yet takes only as long as the slowest, because the tasks already run:
// stops of 1, 3 and 2 seconds are joined after 3. The list is taken by value so that the coroutine
// frame owns it across the waits.
asio::awaitable<void> joinAll(std::vector<Task> tasks) {
    for (const auto& task : tasks) co_await task.join();
}

}  // namespace

std::shared_ptr<EngineClient> LocalEngineClient::makeDefault(MainQueue main) {
    auto catalog = CameraCatalog::create(std::string(bundleIdentifier) + ".camera");
    RecordingManager::Dependencies recordingDependencies;
    recordingDependencies.blocking = EnginePools::blocking().executor();
    auto recording = RecordingManager::create(main, UserDefaults::standard(), std::nullopt,
                                              std::move(recordingDependencies));
    auto snapshots = CameraPreviewCache::create(RecordingFolder::stateFolder() / "Previews",
                                                EnginePools::blocking().makeQueue("app.zentaro.previews"));
    Environment environment{main,
                            ManagedCamera::Environment{main, EnginePools::live().executor()},
                            {},
                            CameraAnalysis::factory(main, UserDefaults::standard()),
                            {}};
    // No pin suite is named, so certificate pins go to the standard preferences.
    return create(std::nullopt, std::move(catalog), std::move(recording), std::move(snapshots),
                  std::move(environment));
}

std::shared_ptr<LocalEngineClient> LocalEngineClient::create(std::optional<std::string> pinSuite,
                                                             std::shared_ptr<CameraCatalog> catalog,
                                                             std::shared_ptr<RecordingManager> recording,
                                                             std::shared_ptr<CameraPreviewCache> snapshots,
                                                             Environment environment) {
    // A shared owner must exist before any other call: the coroutines take shared_from_this() to
    // stay alive across their waits, and that throws for an object without one.
    return std::shared_ptr<LocalEngineClient>(
        new LocalEngineClient(std::move(pinSuite), std::move(catalog), std::move(recording),
                              std::move(snapshots), std::move(environment)));
}

LocalEngineClient::LocalEngineClient(std::optional<std::string> pinSuite,
                                     std::shared_ptr<CameraCatalog> catalog,
                                     std::shared_ptr<RecordingManager> recording,
                                     std::shared_ptr<CameraPreviewCache> snapshots, Environment environment)
    : env_(std::move(environment)),
      log_(ZTLog::logger("engine")),
      pins_{std::move(pinSuite)},
      catalog_(std::move(catalog)),
      recording_(std::move(recording)),
      snapshots_(std::move(snapshots)) {}

// Built on first use. Without a factory, or when the factory gives null, the inactive analysis
// takes its place, so callers here use the result without a null check.
const std::shared_ptr<CameraAnalyzing>& LocalEngineClient::analysis() {
    if (!analysis_) {
        analysis_ = env_.makeAnalysis ? env_.makeAnalysis(recording_) : nullptr;
        if (!analysis_) analysis_ = InactiveCameraAnalysis::create(env_.main);
    }
    return analysis_;
}

// Null for a camera that is not started. The result shares ownership, so a camera taken out of the
// map during a wait stays valid for whoever is still using it.
std::shared_ptr<ManagedCamera> LocalEngineClient::running(const UUID& camera) const {
    auto it = streams_.find(camera);
    return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<ManagedCamera> LocalEngineClient::stream(const UUID& camera) const {
    return running(camera);
}

std::shared_ptr<PacketBus> LocalEngineClient::substreamBus(const UUID& camera) const {
    auto managed = running(camera);
    if (!managed || !managed->subStream()) return nullptr;
    return managed->subStream()->bus();
}

// MARK: Camera list and the one-time load

asio::awaitable<std::vector<CameraSnapshot>> LocalEngineClient::cameras() {
    auto self = shared_from_this();
    // Named: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto body = [self]() -> asio::awaitable<std::vector<CameraSnapshot>> {
        if (!self->loaded_) {
            // Later callers join this task instead of loading again. It holds the engine weakly,
            // so a load under way does not keep the engine alive, and the catalog strongly, so its
            // reads can still finish.
            self->loaded_ = SharedTask<>::spawn(
                self->env_.main, [engine = std::weak_ptr<LocalEngineClient>(self), catalog = self->catalog_] {
                    return loadCameras(engine, catalog);
                });
        }
        // A local copy, since another caller may replace loaded_ during the wait. After a failure
        // the comparison then clears only the load that failed, not a newer one.
        auto load = self->loaded_;
        // Has to be read before the wait, as a load that was waited for successfully is done by
        // definition. A caller that finds the load already done asks the keyring for a fresh list.
        const bool waited = !load.isDone();
        try {
            co_await load.value();
        } catch (...) {
            // Only a failed load is forgotten; a cancelled waiter leaves it running.
            if (load.failed() && self->loaded_ == load) self->loaded_ = {};
            throw;
        }
        // A caller that waited for the load gets the list the load just read, unless this
        // engine changed the catalog since: listing the keyring again costs as much as
        // reading a third of the records.
        if (waited && self->loadedList_ && self->loadedListEdits_ == self->catalogEdits_)
            co_return *self->loadedList_;
        co_return co_await self->catalog_->cameras();
    };
    co_return co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::loadCameras(std::weak_ptr<LocalEngineClient> engine,
                                                     std::shared_ptr<CameraCatalog> catalog) {
    auto strong = engine.lock();
    // The edit count is taken before the list is read. If it is 0 here and an add raises it to 1
    // during the listing, the two differ, and cameras() reads the keyring again instead of
    // answering with the older list.
    const std::uint64_t edits = strong ? strong->catalogEdits_ : 0;
    // Given up before the first wait; otherwise the load would hold the engine for as long as the
    // keyring takes.
    strong.reset();
    const auto list = co_await catalog->cameras();
    if (auto self = engine.lock()) {
        self->loadedList_ = list;
        self->loadedListEdits_ = edits;
    }
    // Every record is asked for at once: the catalog reads them back to back while the
    // cameras before them start here. Each camera still starts in list order.
    const auto executor = co_await asio::this_coro::executor;
    std::vector<SharedTask<StoredCamera>> reads;
    reads.reserve(list.size());
    for (const auto& snapshot : list)
        reads.push_back(SharedTask<StoredCamera>::spawn(
            executor, [catalog, id = snapshot.id] { return catalog->storedCamera(id); }));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& snapshot = list[i];
        std::optional<StoredCamera> stored;
        // A keyring problem with one record costs only that camera: with three cameras and a
        // damaged second record, the first and third start. Any other exception fails the whole
        // load, which cameras() then forgets so that the next call tries again.
        try {
            stored = co_await reads[i].value();
        } catch (const DiagnosticProblemError&) {
            continue;  // listed, never started
        }
        // Locked anew for each camera, because the engine may have gone during the read; the
        // remaining cameras are then not started.
        auto self = engine.lock();
        if (!self) co_return;
        self->startStoredCamera(snapshot, *stored);
    }
}

// The common last step of the load, an add and a restart. It has to run on the main queue and does
// not suspend, so no other main-queue work sees a camera that is only half set up.
void LocalEngineClient::startStoredCamera(const CameraSnapshot& snapshot, const StoredCamera& stored) {
    const UUID id = snapshot.id;
    // A load, add or restart that ends during the quit would open a session nobody closes.
    if (shutDown_) return;
    // Recorded before the address is parsed, so enroll() also counts a camera whose address cannot
    // be used as configured.
    configurations_[id] = stored;
    auto managed = ManagedCamera::create(stored, pins_.suiteName, substreamReleaseDelay, env_.cameras);
    if (!managed) {
        log_.notice("Camera {} has a main address that does not parse; not started", id.toString());
        return;
    }
    // Has to precede start(): forwardStatus() drops updates from a camera that is not the one in
    // this map.
    streams_[id] = managed;

    // Runs on its own so that the start does not wait for the picture. It captures only the cache
    // and the id, and so keeps neither the engine nor the camera alive.
    Task::spawn(env_.main, [snapshots = snapshots_, id]() -> asio::awaitable<void> {
        co_await snapshots->loadMenuImage(id);
    });
    // The camera owns this callback, so a strong pointer to itself in the capture would form a
    // cycle and the camera would never be freed.
    managed->refreshSnapshots = [camera = std::weak_ptr<ManagedCamera>(managed), snapshots = snapshots_,
                                 id]() -> asio::awaitable<void> {
        std::shared_ptr<PacketBus> mainBus;
        std::shared_ptr<PacketBus> subBus;
        {
            // The camera is held only while its buses are fetched. The block ends before the
            // refresh is awaited, so a long refresh does not keep a removed camera alive.
            auto strong = camera.lock();
            if (!strong) co_return;
            mainBus = strong->mainStream()->bus();
            if (strong->subStream()) subBus = strong->subStream()->bus();
        }
        co_await snapshots->refresh(id, std::move(mainBus), std::move(subBus));
    };
    // Both pointers are weak for the same reason: the engine owns the camera, and the camera owns
    // this callback. An update that arrives after either has gone is ignored.
    managed->statusChanged = [engine = weak_from_this(), camera = std::weak_ptr<ManagedCamera>(managed),
                              id](PreviewStatus status) {
        auto self = engine.lock();
        auto strong = camera.lock();
        if (!self || !strong) return;
        self->forwardStatus(strong, id, status);
    };
    // The recorder gets the bus and the callbacks are in place before start(), so nothing that
    // start() sets off can come too early for them.
    recording_->registerBus(id, managed->mainStream()->bus());
    managed->start();
    analysis()->addCamera(snapshot, managed);

    // Connects displays that were assigned while the camera was not running, either because the
    // load had not reached it yet or because a restart took it down. attachDisplay() reported
    // those without a camera as failed, so they now get the actual status.
    for (auto& [displayID, assignment] : displays_) {
        if (assignment.camera != id) continue;
        managed->attachDisplay(assignment.display, assignment.quality);
        if (assignment.update) assignment.update(managed->status());
    }
}

// Reaches only cameras in the map. One whose record could not be read, or whose address did not
// parse, is not tried again here.
void LocalEngineClient::startCamera(const UUID& camera) {
    if (auto managed = running(camera)) managed->start();
}

// MARK: Discovery

AsyncStream<DiscoveryUpdate> LocalEngineClient::discoverCameras() {
    auto pair = AsyncStream<DiscoveryUpdate>::make(AsyncStreamBuffering::unbounded());
    auto search = env_.findDevices ? env_.findDevices : [](std::function<void()> denied) {
        return DeviceFinder{}.cameras(std::move(denied));
    };
    // The task captures the search function and the continuation but not the engine, so a
    // discovery run does not extend the engine's life.
    Task task = Task::spawn(env_.main, [out = pair.continuation, search]() -> asio::awaitable<void> {
        auto found = search([out] { out.yield(DiscoveryUpdate::localNetworkDenied()); });
        while (auto camera = co_await found.next()) {
            // Found devices that cannot be turned into a discovered camera are passed over without
            // an update.
            if (auto discovered = DiscoveredCamera::from(*camera))
                out.yield(DiscoveryUpdate::camera(*discovered));
        }
        out.finish();
    });
    // Without this handler a dropped stream would leave the search running until the finder ended
    // by itself.
    pair.continuation.onTermination([task] { task.cancel(); });
    return std::move(pair.stream);
}

// MARK: Adding, removing, restarting

asio::awaitable<CameraSnapshot> LocalEngineClient::addCamera(CameraCandidate candidate, std::string name,
                                                             std::string username, std::string password,
                                                             Progress progress) {
    auto self = shared_from_this();
    auto body = [self, candidate = std::move(candidate), name = std::move(name),
                 username = std::move(username), password = std::move(password),
                 progress = std::move(progress)]() mutable -> asio::awaitable<CameraSnapshot> {
        // The flag is tested and set without a wait in between, so on the main queue two adds
        // cannot both get past it. The second fails at once instead of queueing behind the first.
        if (self->enrolling_) throw DiagnosticProblemError(DiagnosticProblem::unexpected);
        self->enrolling_ = true;
        // Forgets the endpoint of an earlier add, so that trustNewCertificate() can only act on
        // the latest one.
        self->enrollmentCertificate_.reset();
        try {
            auto snapshot = co_await self->enroll(std::move(candidate), std::move(name), std::move(username),
                                                  std::move(password), std::move(progress));
            self->enrolling_ = false;
            co_return snapshot;
        } catch (...) {
            // Cleared on failure and cancellation as well as on success; a flag left set would
            // make every later add fail as unexpected.
            self->enrolling_ = false;
            throw;
        }
    };
    co_return co_await env_.main.run(std::move(body));
}

asio::awaitable<CameraSnapshot> LocalEngineClient::enroll(CameraCandidate candidate, std::string name,
                                                          std::string username, std::string password,
                                                          Progress progress) {
    auto self = shared_from_this();
    (void)co_await cameras();
    // The load awaited just before has filled configurations_. Cameras whose record could not be
    // read are missing from this set, so their addresses are not handed to the check.
    std::set<std::string> configured;
    for (const auto& [id, stored] : configurations_) configured.insert(stored.main);

    auto diagnostics = CameraDiagnostics::create(pins_, env_.diagnostics);
    std::optional<StoredCamera> stored;
    try {
        stored = co_await diagnostics->check(std::move(candidate), std::move(username), std::move(password),
                                             std::move(configured), std::move(progress));
    } catch (const ChangedCameraCertificate& changed) {
        // Kept for trustNewCertificate(), which takes no argument and so relies on the engine to
        // know whose pin to drop.
        enrollmentCertificate_ = changed.endpoint;
        throw DiagnosticProblemError(DiagnosticProblem::certificateChanged);
    }
    // The last look at cancellation before anything is stored: an add cancelled during the check
    // leaves no keyring item and starts no camera.
    co_await throwIfCancelled();

    CameraSnapshot snapshot{UUID::random(), std::move(name)};
    // Raised before the write, so a listing that overlaps it is not taken for current. If the
    // write then fails, the only cost is one more keyring listing.
    ++catalogEdits_;
    // Stored first, started second: when the keyring refuses the item, the exception leaves here
    // and no camera runs without a record.
    co_await catalog_->add(snapshot, *stored);
    startStoredCamera(snapshot, *stored);
    co_return snapshot;
}

asio::awaitable<void> LocalEngineClient::removeCamera(UUID camera) {
    auto self = shared_from_this();
    auto body = [self, camera]() -> asio::awaitable<void> {
        (void)co_await self->cameras();
        // The load has been awaited by now, so it cannot start this camera after its removal. The
        // count goes up before the keyring changes, as in enroll().
        ++self->catalogEdits_;
        // The keyring comes first because its failure is reported to the caller: an exception here
        // leaves the running camera, its displays and its recordings untouched.
        co_await self->catalog_->remove(camera);
        self->configurations_.erase(camera);
        co_await self->analysis()->removeCamera(camera, true);
        co_await self->snapshots_->remove(camera);
        co_await self->recording_->removeCamera(camera, true);
        // Looked up only after the waits above, since a restart may have put another instance in
        // the map meanwhile.
        auto managed = self->running(camera);
        for (auto it = self->displays_.begin(); it != self->displays_.end();) {
            if (it->second.camera != camera) {
                ++it;
                continue;
            }
            if (managed) managed->detachDisplay(it->second.display.id);
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // advances by itself only past entries it keeps.
            it = self->displays_.erase(it);
        }
        if (managed) {
            // Taken out of the map before stop() suspends. Status updates sent while it stops no
            // longer match running() and are dropped, and new display requests do not reach it.
            self->streams_.erase(camera);
            co_await managed->stop();
        }
    };
    co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::restartCamera(CameraSnapshot camera, bool forgetCertificate) {
    auto self = shared_from_this();
    auto body = [self, camera = std::move(camera), forgetCertificate]() -> asio::awaitable<void> {
        // insert() reports false when the id is already in the set. The second caller returns
        // without waiting for the first restart to finish.
        if (!self->restarting_.insert(camera.id).second) co_return;
        try {
            co_await self->restart(camera, forgetCertificate);
        } catch (const std::exception& e) {
            // The failure ends in the log, not with the caller, and control goes on to the erase
            // below; an id left in the set would block later restarts of this camera.
            self->log_.notice("Restart of camera {} failed: {}", camera.id.toString(), e.what());
        }
        self->restarting_.erase(camera.id);
    };
    co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::restart(CameraSnapshot camera, bool forgetCertificate) {
    auto self = shared_from_this();
    const UUID id = camera.id;
    // Read before anything is taken down, so a keyring failure leaves the old camera running.
    const StoredCamera stored = co_await catalog_->storedCamera(id);
    // The analysis and the recorder let go of the camera before it stops. Both get false here,
    // where removeCamera() passes true.
    co_await analysis()->removeCamera(id, false);
    co_await recording_->removeCamera(id, false);
    if (auto managed = running(id)) {
        streams_.erase(id);
        co_await managed->stop();
    }
    // The caller's snapshot supplies only the id. The list is read again for the current name and
    // to learn whether the camera still exists.
    const auto list = co_await catalog_->cameras();
    // Points into list, which therefore has to live until the camera is started below.
    const CameraSnapshot* snapshot = nullptr;
    for (const auto& s : list) {
        if (s.id == id) snapshot = &s;
    }
    // The waits above leave room for other work: a camera removed meanwhile is not brought back,
    // and one that has been started meanwhile is not replaced.
    if (!snapshot || streams_.contains(id)) co_return;
    // The pin goes after the old session has stopped and before the new one starts, so the new one
    // finds no pin for this endpoint. Addresses that do not parse or are not secure are left
    // alone.
    if (forgetCertificate) {
        if (auto url = RTSPURL::parse(stored.main); url && url->isSecure) pins_.remove(*url);
    }
    // displays_ was not touched by the restart, so the start step connects the same displays to
    // the new instance.
    startStoredCamera(*snapshot, stored);
}

// Drops only the old pin. It neither stores a new one nor repeats the add, which the caller has to
// start again. Clearing the endpoint makes a second call do nothing.
void LocalEngineClient::trustNewCertificate() {
    if (!enrollmentCertificate_) return;
    pins_.remove(*enrollmentCertificate_);
    enrollmentCertificate_.reset();
}

// MARK: Displays

void LocalEngineClient::attachDisplay(const DisplaySinkHandle& display, UUID camera, StreamQuality quality,
                                      StatusUpdate update) {
    // The earlier camera's id is copied out because the assignment below overwrites the entry that
    // holds it.
    std::optional<UUID> previous;
    if (auto it = displays_.find(display.id); it != displays_.end()) previous = it->second.camera;
    // Recorded whether or not the camera runs, since startStoredCamera() looks here for displays
    // that are waiting for it.
    displays_[display.id] = DisplayAssignment{display, camera, quality, update};
    if (previous && *previous != camera) {
        if (auto old = running(*previous)) old->detachDisplay(display.id);
    }
    if (auto managed = running(camera)) {
        managed->attachDisplay(display, quality);
        // Moving a display from camera A to camera B detaches it from A and reports B's status at
        // once. Attaching it to the same camera again, say with another quality, does neither.
        if (previous != camera && update) update(managed->status());
    } else if (update) {
        // The camera may just not be loaded yet; if it starts later, the start step reports its
        // real status through the same callback.
        update(PreviewStatus::connectionFailed);
    }
}

void LocalEngineClient::detachDisplay(const DisplaySinkHandle& display) {
    auto it = displays_.find(display.id);
    if (it == displays_.end()) return;
    // Copied because erasing the entry on the next line ends the life of the assignment it comes
    // from.
    const UUID camera = it->second.camera;
    displays_.erase(it);
    if (auto managed = running(camera)) managed->detachDisplay(display.id);
}

void LocalEngineClient::forwardStatus(const std::shared_ptr<ManagedCamera>& camera, const UUID& id,
                                      PreviewStatus status) {
    // A stopped camera never overwrites the status of its successor.
    if (running(id) != camera) return;
    // An update may attach or detach displays: call the callbacks from a copy.
    std::vector<CameraDisplaying::StatusUpdate> updates;
    // Only callbacks of displays assigned to this camera are collected. Displays without one are
    // skipped, as calling an empty std::function would throw.
    for (const auto& [displayID, assignment] : displays_) {
        if (assignment.camera == id && assignment.update) updates.push_back(assignment.update);
    }
    for (const auto& update : updates) update(status);
}

AsyncStream<CameraDetectionOverlay> LocalEngineClient::detectionOverlays(UUID camera) {
    return analysis()->detectionOverlays(camera);
}

// MARK: Previews

asio::awaitable<std::optional<Bytes>> LocalEngineClient::previewImage(UUID camera,
                                                                      CameraPreviewSource source) {
    auto self = shared_from_this();
    auto body = [self, camera, source]() -> asio::awaitable<std::optional<Bytes>> {
        // Null when the camera is not running or has no substream. The cache is asked all the same
        // and gets the null bus.
        auto bus = self->substreamBus(camera);
        co_return co_await self->snapshots_->image(camera, source, std::move(bus));
    };
    co_return co_await env_.main.run(std::move(body));
}

EngineClient::MenuImages LocalEngineClient::menuImages(const std::vector<UUID>& cameras) {
    return snapshots_->menuImages(cameras);
}

asio::awaitable<void> LocalEngineClient::refreshMenuImages(std::vector<UUID> cameras) {
    // A caller cancelled before the hop stays cancelled here; the main-queue body sees only later ones.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return;
    auto self = shared_from_this();
    auto body = [self, cameras = std::move(cameras)]() -> asio::awaitable<void> {
        // Cameras are sampled one at a time, so a cancellation takes effect between two of them,
        // and those without a running substream are passed over.
        for (const auto& camera : cameras) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return;
            auto bus = self->substreamBus(camera);
            if (!bus) continue;
            co_await self->snapshots_->sample(camera, CameraPreviewCache::Source::sub, std::move(bus),
                                              menuImageInterval);
        }
    };
    co_await env_.main.run(std::move(body));
}

// MARK: Recording

RecordingPreferences LocalEngineClient::preferences() const {
    return recording_->preferences();
}

bool LocalEngineClient::isRecording(const UUID& camera) const {
    return recording_->isRecording(camera);
}

asio::awaitable<void> LocalEngineClient::setRecording(bool enabled, UUID camera) {
    // The body captures the recording manager instead of the engine, so a pending call does not
    // keep the engine alive. The other calls that only forward to the recorder do the same.
    auto recording = recording_;
    auto body = [recording, enabled, camera]() -> asio::awaitable<void> {
        co_await recording->setRecording(enabled, camera);
    };
    co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::setFolder(std::optional<std::filesystem::path> folder) {
    auto recording = recording_;
    auto body = [recording, folder = std::move(folder)]() -> asio::awaitable<void> {
        co_await recording->setFolder(folder);
    };
    co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::setRetention(std::int64_t keepDays, std::int64_t quotaGB) {
    auto recording = recording_;
    auto body = [recording, keepDays, quotaGB]() -> asio::awaitable<void> {
        co_await recording->setRetention(keepDays, quotaGB);
    };
    co_await env_.main.run(std::move(body));
}

void LocalEngineClient::setKeepAwake(bool keepAwake) {
    recording_->setKeepAwake(keepAwake);
}

AsyncStream<std::optional<RecordingIssue>> LocalEngineClient::recordingIssues() {
    return recording_->recordingIssues();
}

asio::awaitable<std::shared_ptr<RecordingPlayback>> LocalEngineClient::playback(UUID camera, TimePoint from,
                                                                                TimePoint to) {
    auto recording = recording_;
    auto body = [recording, camera, from, to]() -> asio::awaitable<std::shared_ptr<RecordingPlayback>> {
        co_return co_await recording->playback(camera, from, to);
    };
    co_return co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::shutdown() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> {
        // Set before the first wait: a load, add or restart that resumes while the steps below are
        // waiting then finds it and opens no session.
        self->shutDown_ = true;
        // Analysis and recording both draw on the cameras, so they stop while their sources still
        // exist. The steps run in turn, and an exception from one skips those after it.
        co_await self->analysis()->stopAll();
        co_await self->recording_->stop();
        co_await self->stopCameras();
    };
    co_await env_.main.run(std::move(body));
}

asio::awaitable<void> LocalEngineClient::stopCameras() {
    auto self = shared_from_this();
    // Cameras that limit their sessions keep an abandoned one until it times out, and
    // refuse the next start meanwhile: every session is torn down, not just dropped.
    const auto cameras = std::exchange(streams_, {});
    // The map is already empty here, so running() finds nothing and late status updates are
    // dropped. The local map keeps the cameras alive while they stop.
    std::vector<Task> stops;
    stops.reserve(cameras.size());
    for (const auto& [id, camera] : cameras) {
        // Each stop is a task of its own, so they run side by side and one camera that does not
        // answer does not hold up the others.
        stops.push_back(Task::spawn(
            env_.main, [camera = camera]() -> asio::awaitable<void> { co_await camera->stop(); }));
    }
    try {
        // joinAll() gets a copy of the list because the original is still needed after a timeout
        // to count the stops that have not finished.
        auto all = withTimeout(joinAll(stops), sessionCloseLimit, env_.cameras.clock);
        co_await std::move(all);
    } catch (const boost::system::system_error& error) {
        // Only the time limit is treated as an acceptable end of the wait; any other error goes on
        // to the caller of shutdown().
        if (error.code() != asio::error::timed_out) throw;
        // With five cameras of which two have not finished, the notice reads 2 of 5.
        const auto open =
            std::count_if(stops.begin(), stops.end(), [](const Task& t) { return !t.isDone(); });
        log_.notice("Quit: {} of {} cameras did not close their sessions within {} s", open, stops.size(),
                    sessionCloseLimit.count());
        co_return;
    }
    log_.info("Quit: the sessions of {} cameras are closed", stops.size());
}

// MARK: Analysis

SceneOptions LocalEngineClient::options(const UUID& camera) {
    return analysis()->options(camera);
}

asio::awaitable<void> LocalEngineClient::setOptions(SceneOptions options, UUID camera) {
    auto self = shared_from_this();
    auto body = [self, options = std::move(options), camera]() mutable -> asio::awaitable<void> {
        // The camera pointer may be null, so options can also be handed over for a camera that is
        // not running.
        co_await self->analysis()->apply(std::move(options), camera, self->running(camera));
    };
    co_await env_.main.run(std::move(body));
}

CameraAnalysisStatus LocalEngineClient::status(const UUID& camera) {
    return analysis()->status(camera, running(camera));
}

AsyncStream<CameraEventNotice> LocalEngineClient::eventNotices() {
    return analysis()->eventNotices();
}

AsyncStream<UUID> LocalEngineClient::cameraActivity() {
    return analysis()->cameraActivity();
}

// MARK: Events and search

asio::awaitable<std::vector<CameraEvent>> LocalEngineClient::events(TimePoint from, TimePoint to) {
    auto recording = recording_;
    auto body = [recording, from, to]() -> asio::awaitable<std::vector<CameraEvent>> {
        co_return co_await recording->events(from, to);
    };
    co_return co_await env_.main.run(std::move(body));
}

asio::awaitable<std::vector<CameraEvent>> LocalEngineClient::eventPage(TimePoint since,
                                                                       std::optional<CameraEvent> after) {
    auto recording = recording_;
    auto body = [recording, since, after = std::move(after)]() -> asio::awaitable<std::vector<CameraEvent>> {
        co_return co_await recording->eventPage(since, after);
    };
    co_return co_await env_.main.run(std::move(body));
}

AsyncStream<SyncSignal> LocalEngineClient::syncSignals() {
    return recording_->syncSignals(RecordingManager::syncInterval);
}

asio::awaitable<AsyncStream<CameraSearchUpdate>> LocalEngineClient::search(
    std::string text, std::vector<CameraSnapshot> cameras, std::optional<TimePoint> day,
    std::optional<UUID> camera, std::optional<CameraSearchKind> kind) {
    auto self = shared_from_this();
    auto body = [self, text = std::move(text), cameras = std::move(cameras), day, camera,
                 kind]() mutable -> asio::awaitable<AsyncStream<CameraSearchUpdate>> {
        auto searcher = self->recording_->search();
        auto journal = self->recording_->journal();
        // Awaited before the stream is made, so a failure to open the index reaches the caller as
        // an exception and not as a stream that ends early.
        auto index = co_await journal->open();
        self->recording_->startBackfill(index);

        // A consumer that falls behind finds only the two newest updates; older ones are discarded
        // and do not hold up the search.
        auto pair = AsyncStream<CameraSearchUpdate>::make(AsyncStreamBuffering::bufferingNewest(2));
        // The search goes on in its own task after the stream has been returned. The text and the
        // camera list are moved in, and the index is captured for as long as it runs.
        Task task = Task::spawn(
            self->env_.main,
            [searcher, out = pair.continuation, text = std::move(text), cameras = std::move(cameras), day,
             camera, kind, index]() mutable -> asio::awaitable<void> {
                if (searcher) {
                    co_await searcher->search(std::move(text), std::move(cameras), day, camera, kind, out,
                                              index);
                } else {
                    // Without a searcher the stream is still handed out, and the failure is
                    // reported through it.
                    co_await SearchIndexing::failedSearch(out);
                }
            });
        pair.continuation.onTermination([task] { task.cancel(); });
        co_return std::move(pair.stream);
    };
    co_return co_await env_.main.run(std::move(body));
}

// MARK: Phone companion

std::shared_ptr<RelayFeed> LocalEngineClient::relayFeed(const UUID& camera) {
    auto managed = running(camera);
    return managed ? managed->relayFeed() : nullptr;
}

asio::awaitable<std::optional<Bytes>> LocalEngineClient::clipData(UUID camera, TimePoint from, TimePoint to) {
    auto recording = recording_;
    auto body = [recording, camera, from, to]() -> asio::awaitable<std::optional<Bytes>> {
        auto playback = co_await recording->playback(camera, from, to);
        // No playback for the range is an ordinary answer, not an error, while an exception from
        // playback() passes through to the caller.
        if (!playback) co_return std::nullopt;
        // The playback is a local of this coroutine, so it stays alive until the export has
        // finished.
        co_return co_await playback->exportClip();
    };
    co_return co_await env_.main.run(std::move(body));
}

}  // namespace zt
