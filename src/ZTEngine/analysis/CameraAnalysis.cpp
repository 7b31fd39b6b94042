/*
 * Runs scene analysis for the cameras: stores each camera's options, starts or stops an analyser
 * to match them, and hands the changes it reports to the recording manager. One detector service
 * is shared by the analysers, which call back through weak pointers. A started event is saved
 * first and only then announced to the activity and notice streams; overlays go straight to the
 * observers of their camera. The tables of analysers, holds and observers carry no lock and belong
 * to the main queue. Taking a camera away always runs through the same detaching step, which waits
 * for the analyser's last changes.
 */
#include "ZTEngine/analysis/CameraAnalysis.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt {

namespace {

bool insideUnitSquare(const ScenePoint& p) {
    return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;  // NaN fails every comparison
}

// Builds the index row with a box of non-negative size, whichever corner the event's box starts
// from. For x 0.6 and width -0.2 the row gets x 0.4 and width 0.2.
IndexedSceneEvent rowFor(const SceneEvent& event, const UUID& camera, const std::optional<Bytes>& cover) {
    IndexedSceneEvent row;
    row.id = event.id.toString();
    row.camera = camera.toString();
    row.kind = std::string(rawValue(event.kind));
    row.started = event.started;
    row.x = std::min(event.box.x, event.box.x + event.box.width);
    row.y = std::min(event.box.y, event.box.y + event.box.height);
    row.width = std::abs(event.box.width);
    row.height = std::abs(event.box.height);
    row.confidence = event.confidence;
    row.cover = cover;
    return row;
}

}  // namespace

std::shared_ptr<CameraAnalysis> CameraAnalysis::create(std::shared_ptr<RecordingManager> recording,
                                                       Seams seams) {
    return std::shared_ptr<CameraAnalysis>(new CameraAnalysis(std::move(recording), std::move(seams)));
}

CameraAnalysisFactory CameraAnalysis::factory(MainQueue main, std::shared_ptr<UserDefaults> defaults) {
    return [main, defaults](std::shared_ptr<RecordingManager> recording) -> std::shared_ptr<CameraAnalyzing> {
        Seams seams{main, defaults, {}, nullptr, nullptr, EnginePools::analysis().executor()};
        // One inference backend serves both the vehicle detector and the vision backend. The
        // vision backend is given a plain reference, while the detector seams hold the shared
        // pointer.
        auto inference = std::make_shared<OnnxRuntimeBackend>(2);
        seams.detector.inference = inference;
        if (const auto vehicle = SceneModelFiles::vehicle(recording->stateRoot())) {
            seams.detector.modelURL = vehicle->model;
            seams.detector.metadataURL = vehicle->contract;
        }
        // A failure here leaves the vision seam empty but does not stop the creation, so vehicles
        // can still be analysed.
        if (const auto bundled = SceneModelFiles::bundled()) {
            try {
                seams.detector.vision =
                    std::make_shared<ModelVisionBackend>(bundled->model, bundled->contract, *inference);
            } catch (const std::exception& e) {
                // The detector logs the missing people and pets once per worker.
                ZTLog::logger("analysis.detector")
                    .error("Scene model could not be loaded: {}", priv(std::string_view(e.what())));
            }
        }
        return create(std::move(recording), std::move(seams));
    };
}

CameraAnalysis::CameraAnalysis(std::shared_ptr<RecordingManager> recording, Seams seams)
    : main_(seams.main),
      defaults_(std::move(seams.defaults)),
      recording_(std::move(recording)),
      conditions_(seams.conditions ? std::move(seams.conditions) : SystemConditions::system()),
      clock_(seams.clock ? std::move(seams.clock) : Clock::system()),
      analysis_(seams.analysis),
      log_(ZTLog::logger("analysis.events")),
      signposter_(ZTLog::logger("analysis")) {
    // Taken before the detector seams are moved away on the next line. A model without its
    // contract counts as no model.
    hasVehicleModel_ = seams.detector.modelURL.has_value() && seams.detector.metadataURL.has_value();
    detector_ = DetectorService::create(analysis_, analysis_, std::move(seams.detector));
    if (recording_ && recording_->search()) {
        // The search gets only a weak pointer, so its callback does not keep the detector alive. A
        // detector that is gone counts as idle, so work waiting for idleness is not held up by it.
        recording_->search()->setDetectorIdle(
            [weak = std::weak_ptr<DetectorService>(detector_)]() -> asio::awaitable<bool> {
                const auto detector = weak.lock();
                if (!detector) co_return true;
                co_return co_await detector->isIdle();
            });
    }
    loadOptions();
}

CameraAnalysis::~CameraAnalysis() = default;

// MARK: Options

SceneOptions CameraAnalysis::sanitised(SceneOptions o) {
    // Clamping alone would let NaN through, because its comparisons are all false. NaN and
    // infinities therefore become 0.5, while a finite 1.7 becomes 1.0.
    o.sensitivity = std::isfinite(o.sensitivity) ? std::clamp(o.sensitivity, 0.0, 1.0) : 0.5;
    // A rate of 0 becomes 2 and a rate of 30 becomes 10.
    o.samplesPerSecond = std::clamp<std::int64_t>(o.samplesPerSecond, 2, 10);
    // A zone is dropped whole, not repaired: fewer than three points enclose no area, and a single
    // point outside the unit square is enough to remove it. Points on the edges count as inside.
    std::erase_if(o.zones, [](const SceneZone& zone) {
        return zone.points.size() < 3 || zone.points.size() > maxZonePoints ||
               !std::all_of(zone.points.begin(), zone.points.end(), insideUnitSquare);
    });
    return o;
}

// All or nothing: one key that is not a UUID, or one value that does not decode, gives an empty
// map instead of a partial one. If two keys parse to the same UUID, the first one met is kept.
std::map<UUID, SceneOptions> CameraAnalysis::decodeStoredOptions(const nlohmann::json& stored) {
    if (!stored.is_object()) return {};
    std::map<UUID, SceneOptions> decoded;
    try {
        for (const auto& [key, value] : stored.items()) {
            const auto camera = UUID::parse(key);
            if (!camera) return {};
            decoded.emplace(*camera, SceneOptions::fromJSON(value));
        }
    } catch (const std::exception&) {
        return {};  // a map that does not decode counts as none
    }
    return decoded;
}

void CameraAnalysis::loadOptions() {
    optionsByCamera_.clear();
    if (!defaults_) return;
    if (const auto stored = defaults_->value(optionsKey)) optionsByCamera_ = decodeStoredOptions(*stored);
}

// Writes the options of all cameras as one object keyed by UUID text. The object is complete
// before it is stored, so an exception on the way leaves the earlier value untouched. Without
// defaults the options live in memory only.
void CameraAnalysis::persistOptions() {
    if (!defaults_) return;
    nlohmann::json map = nlohmann::json::object();
    try {
        for (const auto& [camera, options] : optionsByCamera_) map[camera.toString()] = options.toJSON();
    } catch (const std::exception& e) {
        // Sanitised options are always finite; keep what is stored rather than half a map.
        log_.error("Could not store analysis options: {}", priv(std::string_view(e.what())));
        return;
    }
    defaults_->setValue(optionsKey, std::move(map));
}

// An unknown camera gets the defaults without an entry being made, so merely asking does not add
// it to what is stored later.
SceneOptions CameraAnalysis::options(const UUID& camera) const {
    const auto it = optionsByCamera_.find(camera);
    return it == optionsByCamera_.end() ? SceneOptions::defaults() : it->second;
}

asio::awaitable<void> CameraAnalysis::apply(SceneOptions options, UUID camera,
                                            std::shared_ptr<ManagedCamera> managed) {
    const SceneOptions clean = sanitised(std::move(options));
    // Stored before the first await and before addCamera, which reads the options back from this
    // table instead of taking them as an argument.
    optionsByCamera_[camera] = clean;
    persistOptions();
    if (recording_) recording_->setEventRecording(clean.enabled && clean.eventRecording, camera);
    // Disabling stops the analyser but keeps the options and the snapshot, so the camera can be
    // enabled again with them.
    if (!clean.enabled) {
        co_await removeCamera(camera, false);
        co_return;
    }
    // A running analyser takes the new options in place, with no new hold on the substream.
    if (const auto running = analyzer(camera)) {
        co_await running->setOptions(clean);
        co_return;
    }
    if (managed) {
        const auto known = snapshots_.find(camera);
        // A camera not added before gets a snapshot holding just its id. The conditional makes a
        // copy, so addCamera does not assign the table's element to itself.
        addCamera(known != snapshots_.end() ? known->second : CameraSnapshot{camera, {}}, std::move(managed));
    }
}

// MARK: Cameras

std::shared_ptr<StreamAnalyzer> CameraAnalysis::analyzer(const UUID& camera) const {
    const auto it = analyzers_.find(camera);
    return it == analyzers_.end() ? nullptr : it->second;
}

void CameraAnalysis::addCamera(const CameraSnapshot& camera, std::shared_ptr<ManagedCamera> managed) {
    // The snapshot and the recording flag are updated even if no analyser starts below, for
    // instance for a disabled camera or one already analysed.
    snapshots_[camera.id] = camera;
    const SceneOptions current = options(camera.id);
    if (recording_) recording_->setEventRecording(current.enabled && current.eventRecording, camera.id);
    if (!current.enabled || analyzers_.contains(camera.id) || !managed || !managed->hasSubstream()) return;
    // The hold is asked for after the other checks, so a camera turned away by them has nothing to
    // release. Each hold obtained is noted in managed_, where detach finds it.
    if (!managed->holdSubstreamForAnalysis()) return;
    managed_[camera.id] = managed;

    // This object owns the analyser, and the analyser owns the callbacks. A strong pointer in them
    // would form a cycle and neither would be freed.
    const std::weak_ptr<CameraAnalysis> weak = weak_from_this();
    const UUID id = camera.id;
    StreamAnalyzer::Configuration c{id,
                                    detector_,
                                    main_,
                                    SerialQueue(analysis_, "app.zentaro.analysis"),
                                    [weak, id](CameraDetectionOverlay overlay) {
                                        if (const auto self = weak.lock()) self->publishOverlay(overlay, id);
                                    },
                                    [weak, id](bool on) {
                                        if (const auto self = weak.lock()) self->updateThermal(on, id);
                                    },
                                    [weak, camera](std::vector<SceneChange> changes,
                                                   std::optional<Bytes> cover) -> asio::awaitable<void> {
                                        const auto self = weak.lock();
                                        if (!self) co_return;
                                        co_await self->handleSceneChange(std::move(changes), std::move(cover),
                                                                         camera);
                                    },
                                    current,
                                    clock_,
                                    conditions_};
    auto analyzer = StreamAnalyzer::create(std::move(c));
    // Entered before the start is spawned, so a second call for the same camera sees it and detach
    // can already stop it. The task holds the analyser and the bus itself.
    analyzers_[id] = analyzer;
    Task::spawn(main_, [analyzer, bus = managed->subStream()->bus()]() -> asio::awaitable<void> {
        co_await analyzer->start(bus);
    });
}

asio::awaitable<void> CameraAnalysis::detach(UUID camera) {
    // Both entries leave their tables before the await. A second detach that comes in during the
    // stop finds neither, so the hold is released once and the analyser is stopped once.
    if (const auto it = managed_.find(camera); it != managed_.end()) {
        const auto managed = it->second;
        managed_.erase(it);
        managed->releaseAnalysisHold();
    }
    if (const auto it = analyzers_.find(camera); it != analyzers_.end()) {
        const auto analyzer = it->second;
        analyzers_.erase(it);
        // Returns once its last changes, the ends of its open events, were handled here.
        co_await analyzer->stop();
    }
    // Done after the stop, so that a thermal report or an overlay delivered while it ran does not
    // linger. The overlay without boxes clears the drawing.
    thermal_.erase(camera);
    publishOverlay(CameraDetectionOverlay{{}, 1.0}, camera);
}

asio::awaitable<void> CameraAnalysis::removeCamera(UUID camera, bool forget) {
    // Keeps this object alive until the coroutine ends, even if its owner lets go during the
    // await.
    const auto self = shared_from_this();
    co_await detach(camera);
    if (!forget) co_return;
    // Options are forgotten only after the detach: changes handled during the stop still read
    // them, and would otherwise fall back to the defaults when deciding about notices.
    optionsByCamera_.erase(camera);
    snapshots_.erase(camera);
    persistOptions();
    if (recording_) recording_->setEventRecording(false, camera);
}

asio::awaitable<void> CameraAnalysis::stopAll() {
    const auto self = shared_from_this();
    // The ids are copied because detach erases from analyzers_, which would invalidate the
    // iterator of a loop over it. The streams are finished after the last detach, so notices and
    // empty overlays produced on the way still reach their observers.
    std::vector<UUID> cameras;
    for (const auto& [id, analyzer] : analyzers_) cameras.push_back(id);
    for (const UUID& id : cameras) co_await detach(id);
    // Finishing runs termination handlers, which erase registrations: move the tables out first.
    auto notices = std::move(notifications_);
    // A moved-from map is valid but its content is unspecified; clearing makes it surely empty.
    notifications_.clear();
    for (auto& [id, c] : notices) c.finish();
    auto activity = std::move(activityObservers_);
    activityObservers_.clear();
    for (auto& [id, c] : activity) c.finish();
    auto overlays = std::move(overlayObservers_);
    overlayObservers_.clear();
    for (auto& [camera, table] : overlays)
        for (auto& [id, c] : table) c.finish();
}

CameraAnalysisStatus CameraAnalysis::status(const UUID& camera,
                                            const std::shared_ptr<ManagedCamera>& managed) const {
    // The first matching reason wins: a disabled camera without a substream reports disabled, and
    // a camera held back by heat reports that before a missing vehicle model.
    const SceneOptions current = options(camera);
    if (!current.enabled) return CameraAnalysisStatus::disabled;
    if (!managed || !managed->hasSubstream()) return CameraAnalysisStatus::noSubstream;
    if (thermal_.contains(camera)) return CameraAnalysisStatus::thermal;
    // Found is not enough: a model that failed to load finds no vehicles either.
    if (hasVehicleModel_ && !detector_->vehicleModelFailed()) return CameraAnalysisStatus::active;
    // The missing model matters only to a camera that looks for vehicles; one set to people alone
    // stays active.
    if (current.kinds.contains(SceneKind::vehicle)) return CameraAnalysisStatus::vehicleModelUnavailable;
    return CameraAnalysisStatus::active;
}

void CameraAnalysis::updateThermal(bool on, const UUID& camera) {
    // A report that crossed the analyser's stop names a camera no longer analysed.
    if (on && analyzers_.contains(camera)) {
        thermal_.insert(camera);
    } else {
        thermal_.erase(camera);
    }
}

// MARK: Changes

asio::awaitable<void> CameraAnalysis::handleSceneChange(std::vector<SceneChange> changes,
                                                        std::optional<Bytes> cover, CameraSnapshot camera) {
    const auto self = shared_from_this();
    // Each change has its own handler for exceptions, so a start that cannot be saved does not
    // lose the changes after it. All changes of one call share the same cover. The references
    // passed on stay valid because this frame owns the values and awaits each call.
    for (const SceneChange& change : changes) {
        try {
            co_await handleChange(change, cover, camera);
        } catch (const std::exception& e) {
            log_.error("Could not save camera event: {}", priv(std::string_view(e.what())));
        }
    }
}

asio::awaitable<void> CameraAnalysis::handleChange(const SceneChange& change,
                                                   const std::optional<Bytes>& cover,
                                                   const CameraSnapshot& camera) {
    if (!recording_) co_return;
    switch (change.kind()) {
        case SceneChange::Kind::started: {
            const SceneEvent event = *change.event();
            // An exception from the save leaves this function before the lines below, so observers
            // do not hear of an event whose save failed.
            co_await recording_->eventStarted(rowFor(event, camera.id, cover), event.id, camera.id);
            signposter_.event("event.emit");
            for (const auto& [id, c] : activityObservers_) c.yield(camera.id);
            // Read after the save: the options may have changed while it ran.
            if (options(camera.id).notifications) {
                const CameraEventNotice notice{camera.id, camera.name, event.kind, event.id, cover};
                for (const auto& [id, c] : notifications_) c.yield(notice);
            }
            break;
        }
        case SceneChange::Kind::cover: {
            const IndexedSceneEvent row = rowFor(*change.event(), camera.id, cover);
            // The row is captured by value, so the closure does not depend on this frame.
            co_await recording_->journal()->open([row](RecordingIndex& index) { index.updateCover(row); });
            break;
        }
        case SceneChange::Kind::ended:
            // An end needs only the event's id and its time; no row is built for it.
            co_await recording_->eventFinished(change.eventId(), camera.id, change.time());
            break;
    }
}

// MARK: Streams

void CameraAnalysis::publishOverlay(const CameraDetectionOverlay& overlay, const UUID& camera) {
    const auto it = overlayObservers_.find(camera);
    // An overlay nobody watches is dropped, not kept: an observer that joins later sees nothing
    // until the next one.
    if (it == overlayObservers_.end()) return;
    for (const auto& [id, c] : it->second) c.yield(overlay);
}

// Opens a stream and enters its continuation in the table under a fresh id, which the termination
// handler uses to take it out again. The entry is made directly while the removal is posted to the
// main queue, so callers must already be on that queue.
template <class T>
AsyncStream<T> CameraAnalysis::observe(std::size_t newest,
                                       std::map<UUID, typename AsyncStream<T>::Continuation>& table,
                                       std::optional<UUID> overlayCamera) {
    auto pair = AsyncStream<T>::make(AsyncStreamBuffering::bufferingNewest(newest));
    const UUID id = UUID::random();
    // The consumer may stop on any thread; the tables belong to the main queue.
    pair.continuation.onTermination([weak = weak_from_this(), main = main_, &table, id, overlayCamera] {
        main.post([weak, &table, id, overlayCamera] {
            const auto self = weak.lock();
            if (!self) return;
            // Without a camera the table is a direct member, so the captured reference is valid
            // for as long as self is. An overlay table sits inside another map and may be gone, so
            // its reference is not used here.
            if (!overlayCamera) {
                table.erase(id);
                return;
            }
            // The overlay table may have been replaced meanwhile: look it up again.
            const auto it = self->overlayObservers_.find(*overlayCamera);
            if (it == self->overlayObservers_.end()) return;
            it->second.erase(id);
            // Dropping the empty table keeps the map from growing with every camera ever watched.
            if (it->second.empty()) self->overlayObservers_.erase(it);
        });
    });
    table.emplace(id, pair.continuation);
    return std::move(pair.stream);
}

AsyncStream<CameraEventNotice> CameraAnalysis::eventNotices() {
    return observe<CameraEventNotice>(noticesKept, notifications_, std::nullopt);
}

AsyncStream<UUID> CameraAnalysis::cameraActivity() {
    // With room for one, a slow reader finds just the camera of the latest event.
    return observe<UUID>(1, activityObservers_, std::nullopt);
}

AsyncStream<CameraDetectionOverlay> CameraAnalysis::detectionOverlays(UUID camera) {
    // The subscript creates the camera's table for its first observer, and observe fills it at
    // once. An overlay replaces the one before, so keeping only the newest loses nothing a view
    // would still draw.
    return observe<CameraDetectionOverlay>(1, overlayObservers_[camera], camera);
}

// A consumer that has stopped still counts until its posted removal has run on the main queue.
std::size_t CameraAnalysis::observerCount() const {
    std::size_t count = notifications_.size() + activityObservers_.size();
    for (const auto& [camera, table] : overlayObservers_) count += table.size();
    return count;
}

}  // namespace zt
