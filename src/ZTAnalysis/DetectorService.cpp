/*
 * Queues camera pictures for a few workers and hands each caller its detections. A request goes
 * from detect through enqueue, which settles what it displaces, to dispatch, which pairs it with
 * an idle worker, and start posts the pair to the pool. There run calls the worker without a lock,
 * returns the worker's index to available_, dispatches again and resumes the caller. After
 * construction pending_ and available_ change only under mutex_, while completions are resumed and
 * jobs posted once it is released. The load-failure handler is kept to queue_ instead.
 */
#include "ZTAnalysis/DetectorService.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ZTAnalysis/VehicleDetector.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

namespace {

std::string lowercased(std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold, hence the
    // unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A bottom-left-origin box with its origin moved to the top left.
NormalizedRect topLeft(const NormalizedRect& box) {
    // The min, max and abs also accept a box with negative width or height. For y 0.1 and height
    // 0.3 the upper edge is at 0.4 from the bottom, so the result starts at 1 - 0.4 = 0.6 from the
    // top.
    const double minX = std::min(box.x, box.x + box.width);
    const double maxY = std::max(box.y, box.y + box.height);
    return {minX, 1 - maxY, std::abs(box.width), std::abs(box.height)};
}

}  // namespace

// One picture at a time: the service hands a worker its next picture only once the last
// one is done, so its state needs no queue of its own. Its vehicle model is loaded on its
// first vehicle request, once.
class DetectorService::Worker {
  public:
    explicit Worker(const Configuration& configuration)
        : configuration_(configuration),
          signpost_(ZTLog::logger("analysis")),
          log_(ZTLog::logger("analysis.detector")) {}

    // loadFailed is set when this call's model load failed.
    std::vector<SceneDetection> detect(const AnalysisImage& image, const std::set<SceneKind>& kinds,
                                       bool& loadFailed) {
        const ZTLog::Interval interval = signpost_.beginInterval("detect.l2");
        std::vector<SceneDetection> persons, pets;
        const bool wantPersons = kinds.contains(SceneKind::person);
        const bool wantPets = kinds.contains(SceneKind::pet);
        const bool wantVehicles = kinds.contains(SceneKind::vehicle);
        // One run answers every kind when people, pets and vehicles come from the same files.
        const bool shared = wantVehicles && (wantPersons || wantPets) && sharesModel();
        // Set only when the shared run succeeded. A set but empty list means the run found no
        // vehicles, and the model is then not run a second time; an unset one leaves the vehicle
        // part to its own run or to sharedFailure.
        std::optional<std::vector<SceneDetection>> sharedVehicles;
        std::optional<std::string> sharedFailure;
        if ((wantPersons || wantPets) && !configuration_.vision) {
            // Said once per worker, not for every picture.
            if (!visionMissingLogged_)
                log_.error("Vision detection failed: {}",
                           priv(std::string_view("no person and pet detector")));
            visionMissingLogged_ = true;
        } else if (wantPersons || wantPets) {
            try {
                std::vector<SceneDetection> vehicles;
                const VisionBackend::Result found =
                    shared
                        ? configuration_.vision->performWithVehicles(image, wantPersons, wantPets, vehicles)
                        : configuration_.vision->perform(image, wantPersons, wantPets);
                if (shared) sharedVehicles = std::move(vehicles);
                if (wantPersons)
                    for (const auto& human : found.humans)
                        persons.push_back({SceneKind::person, topLeft(human.box), human.confidence});
                if (wantPets)
                    for (const auto& animal : found.animals) {
                        // Only the first label counts: an animal whose first label is neither cat
                        // nor dog is dropped, even if a later label would fit. The pet's
                        // confidence is that label's.
                        if (animal.labels.empty()) continue;
                        const auto& label = animal.labels.front();
                        const std::string id = lowercased(label.identifier);
                        if (id == "cat" || id == "dog")
                            pets.push_back({SceneKind::pet, topLeft(animal.box), label.confidence});
                    }
            } catch (const std::exception& e) {
                // The failure may come after some boxes were converted, so both lists are emptied
                // rather than returned in part. The vehicle part below still runs.
                persons.clear();
                pets.clear();
                log_.error("Vision detection failed: {}", priv(std::string_view(e.what())));
                if (shared) sharedFailure = e.what();
            }
        }
        std::vector<SceneDetection> result = std::move(persons);
        result.insert(result.end(), pets.begin(), pets.end());

        if (wantVehicles) {
            if (!loaded_) {
                // Set before the attempt, so a failed load is not tried again with the next
                // picture and loadFailed is reported at most once per worker.
                loaded_ = true;
                // Without both paths there is nothing to load: vehicle requests then give no
                // vehicles, and this does not count as a load failure.
                if (configuration_.modelURL && configuration_.metadataURL) {
                    try {
                        if (!configuration_.inference)
                            throw InferenceError("no inference runtime is installed");
                        vehicle_ = std::make_unique<VehicleDetector>(
                            *configuration_.modelURL, *configuration_.metadataURL, *configuration_.inference);
                    } catch (const std::exception& e) {
                        log_.error("Vehicle model could not be loaded: {}", priv(std::string_view(e.what())));
                        loadFailed = true;
                    }
                }
            }
            // Vehicles from the shared run are used only when this worker's own vehicle model
            // loaded too, so a reported load failure goes together with no vehicles in the
            // results.
            if (vehicle_ && sharedVehicles) {
                result.insert(result.end(), sharedVehicles->begin(), sharedVehicles->end());
            } else if (vehicle_ && sharedFailure) {
                // The one run failed for both, as two runs of the same model would have.
                log_.error("Vehicle inference failed: {}", priv(std::string_view(*sharedFailure)));
            } else if (vehicle_) {
                try {
                    const auto vehicles = vehicle_->predict(image);
                    result.insert(result.end(), vehicles.begin(), vehicles.end());
                } catch (const std::exception& e) {
                    log_.error("Vehicle inference failed: {}", priv(std::string_view(e.what())));
                }
            }
        }
        return result;
    }

  private:
    // The backend's first answer is kept for the life of the worker; a missing backend or path
    // counts as no.
    bool sharesModel() {
        if (!sharesModel_)
            sharesModel_ = configuration_.vision && configuration_.modelURL && configuration_.metadataURL &&
                           configuration_.vision->runsVehicleModel(*configuration_.modelURL,
                                                                   *configuration_.metadataURL);
        return *sharesModel_;
    }

    // Each worker has its own copy, but the vision and inference pointers in it still lead to the
    // same backends, which can therefore be called by both workers at once.
    Configuration configuration_;
    std::optional<bool> sharesModel_;
    std::unique_ptr<VehicleDetector> vehicle_;
    bool loaded_ = false;
    bool visionMissingLogged_ = false;
    ZTLog::Logger signpost_;
    ZTLog::Logger log_;
};

std::shared_ptr<DetectorService> DetectorService::create(asio::any_io_executor executor,
                                                         asio::any_io_executor workerExecutor,
                                                         Configuration configuration) {
    // The constructor is private, which rules out std::make_shared. The object must be owned by a
    // shared_ptr because start and reportLoadFailure call shared_from_this.
    return std::shared_ptr<DetectorService>(
        new DetectorService(std::move(executor), std::move(workerExecutor), std::move(configuration)));
}

DetectorService::DetectorService(asio::any_io_executor executor, asio::any_io_executor workerExecutor,
                                 Configuration configuration)
    : queue_(std::move(executor), "app.zentaro.detector"), workerExecutor_(std::move(workerExecutor)) {
    // available_ is used as a stack, so the highest index goes first and a worker that has just
    // finished is the next one chosen. While requests do not overlap, one worker serves them all
    // and the other does not load its vehicle model.
    for (std::size_t i = 0; i < workerCount; ++i) {
        workers_.push_back(std::make_unique<Worker>(configuration));
        available_.push_back(i);
    }
    pending_.reserve(maxPending + 1);
}

// Defined here because destroying workers_ needs the complete Worker type, which the header only
// declares.
DetectorService::~DetectorService() = default;

asio::awaitable<std::vector<SceneDetection>> DetectorService::detect(UUID camera, AnalysisImage image,
                                                                     std::set<SceneKind> kinds,
                                                                     int priority) {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::vector<SceneDetection>{};
    std::vector<SceneDetection> result;
    try {
        result = co_await awaitOnce<std::vector<SceneDetection>>(
            [&](OnceCompletion<std::vector<SceneDetection>> done) {
                std::vector<Work> answered;
                std::vector<Started> started;
                {
                    const std::lock_guard lock(mutex_);
                    enqueue(Work{camera, std::move(image), std::move(kinds), priority, std::move(done)},
                            answered, started);
                }
                // Done after the lock's scope has ended: mutex_ is not recursive, so a completion
                // that led straight back into the service would deadlock if it were resumed
                // inside.
                for (const Work& w : answered) w.done.resume({});
                start(std::move(started));
            });
    } catch (const std::exception&) {
        // The caller was cancelled while waiting: its request stays queued until answered.
    }
    co_return result;
}

// The camera's older request is removed before the limit is checked, so with 32 queued a newer
// picture of a queued camera still gets in, while a 33rd camera is turned away. Only queued
// requests are compared: a camera's next picture can wait, or run on the other worker, while its
// previous one is still running.
void DetectorService::enqueue(Work work, std::vector<Work>& answered, std::vector<Started>& started) {
    const auto same = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Work& w) { return w.camera == work.camera; });
    if (same != pending_.end()) {
        answered.push_back(std::move(*same));
        pending_.erase(same);
    }
    if (pending_.size() >= maxPending) {
        answered.push_back(std::move(work));
        return;
    }
    pending_.push_back(std::move(work));
    dispatch(started);
}

void DetectorService::dispatch(std::vector<Started>& started) {
    // On return either pending_ or available_ is empty, so no request waits beside an idle worker.
    // Priorities do not rise with waiting: a low one is passed over as long as higher ones keep
    // coming.
    while (!pending_.empty() && !available_.empty()) {
        const std::size_t index = available_.back();
        available_.pop_back();
        // Largest priority; the first queued among equals.
        auto chosen = pending_.begin();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->priority > chosen->priority) chosen = it;
        // The request is moved out before its slot is erased. The erase keeps the order of the
        // rest, on which first come, first served among equal priorities depends.
        started.push_back({index, std::move(*chosen)});
        pending_.erase(chosen);
    }
}

void DetectorService::start(std::vector<Started> started) {
    // Each posted job holds a shared_ptr to the service, which keeps the service and its workers
    // alive until the job has run.
    for (Started& job : started)
        asio::post(workerExecutor_, [self = shared_from_this(), job = std::move(job)]() mutable {
            self->run(std::move(job));
        });
}

// On the worker pool. A worker that finds its next picture waiting runs it at once,
// without a hop back through the pool.
void DetectorService::run(Started job) {
    for (;;) {
        bool loadFailed = false;
        // No lock is needed for the worker: its index is absent from available_ while it runs, so
        // no other job can be given to it.
        auto result = workers_[job.worker]->detect(job.work.image, job.work.kinds, loadFailed);
        // Comes before the result is resumed, so a caller that sees a list without vehicles after
        // a failed load already finds vehicleModelFailed() true.
        if (loadFailed) reportLoadFailure();
        std::vector<Started> next;
        {
            const std::lock_guard lock(mutex_);
            // The worker is idle again before its result is handed back.
            available_.push_back(job.worker);
            // If dispatch leaves this worker idle, another thread may start it as soon as the lock
            // is released. Below this point the worker may be used only if its index came back in
            // next.
            dispatch(next);
        }
        job.work.done.resume(std::move(result));
        const auto mine =
            std::find_if(next.begin(), next.end(), [&](const Started& s) { return s.worker == job.worker; });
        if (mine == next.end()) {
            start(std::move(next));
            return;
        }
        Started again = std::move(*mine);
        next.erase(mine);
        start(std::move(next));
        job = std::move(again);
    }
}

void DetectorService::reportLoadFailure() {
    // The flag is stored before the handler is posted, so the handler sees it set. Each worker
    // loads its own model, so this can happen once for each of them. A handler installed after the
    // posted call has run is not told of the earlier failure; the flag still shows it.
    vehicleModelFailed_.store(true, std::memory_order_release);
    queue_.post([self = shared_from_this()] {
        if (self->onLoadFailure_) self->onLoadFailure_();
    });
}

void DetectorService::setVehicleModelFailureHandler(std::function<void()> handler) {
    queue_.dispatch([self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->onLoadFailure_ = std::move(handler);
    });
}

asio::awaitable<void> DetectorService::cancel(UUID camera) {
    std::optional<Work> cancelled;
    {
        const std::lock_guard lock(mutex_);
        // One match is enough, as enqueue keeps at most one queued request per camera.
        const auto it =
            std::find_if(pending_.begin(), pending_.end(), [&](const Work& w) { return w.camera == camera; });
        if (it != pending_.end()) {
            cancelled = std::move(*it);
            pending_.erase(it);
        }
    }
    if (cancelled) cancelled->done.resume({});
    co_return;
}

asio::awaitable<bool> DetectorService::isIdle() {
    bool idle = false;
    {
        const std::lock_guard lock(mutex_);
        // A worker counts as busy from the moment dispatch takes its index, even if its job has
        // not yet begun on the pool. The answer is a snapshot and may be outdated when the caller
        // reads it.
        idle = pending_.empty() && available_.size() == workers_.size();
    }
    co_return idle;
}

asio::awaitable<std::size_t> DetectorService::queuedCount() {
    std::size_t count = 0;
    {
        const std::lock_guard lock(mutex_);
        count = pending_.size();
    }
    co_return count;
}

}  // namespace zt
