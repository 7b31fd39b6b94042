#include "ZTAnalysis/DetectorService.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ZTAnalysis/VehicleDetector.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A bottom-left-origin box with its origin moved to the top left.
SceneRect topLeft(const SceneRect& box) {
    const double minX = std::min(box.x, box.x + box.width);
    const double maxY = std::max(box.y, box.y + box.height);
    return {minX, 1 - maxY, std::abs(box.width), std::abs(box.height)};
}

}  // namespace

// One picture at a time, on its own queue; its vehicle model is loaded on its first
// vehicle request, once.
class DetectorService::Worker {
  public:
    Worker(asio::any_io_executor executor, std::size_t index, const Configuration& configuration)
        : queue_(std::move(executor), "app.zentaro.detector." + std::to_string(index)),
          configuration_(configuration),
          signpost_(ZTLog::logger("analysis")),
          log_(ZTLog::logger("analysis.detector")) {}

    const SerialQueue& queue() const { return queue_; }

    // Runs on queue(). loadFailed is set when this call's model load failed.
    std::vector<SceneDetection> detect(const AnalysisImage& image, const std::set<SceneKind>& kinds,
                                       bool& loadFailed) {
        const ZTLog::Interval interval = signpost_.beginInterval("detect.l2");
        std::vector<SceneDetection> persons, pets;
        const bool wantPersons = kinds.contains(SceneKind::person);
        const bool wantPets = kinds.contains(SceneKind::pet);
        if ((wantPersons || wantPets) && !configuration_.vision) {
            // Said once per worker, not for every picture.
            if (!visionMissingLogged_)
                log_.error("Vision detection failed: {}",
                           priv(std::string_view("no person and pet detector")));
            visionMissingLogged_ = true;
        } else if (wantPersons || wantPets) {
            try {
                const VisionBackend::Result found =
                    configuration_.vision->perform(image, wantPersons, wantPets);
                if (wantPersons)
                    for (const auto& human : found.humans)
                        persons.push_back({SceneKind::person, topLeft(human.box), human.confidence});
                if (wantPets)
                    for (const auto& animal : found.animals) {
                        if (animal.labels.empty()) continue;
                        const auto& label = animal.labels.front();
                        const std::string id = lowercased(label.identifier);
                        if (id == "cat" || id == "dog")
                            pets.push_back({SceneKind::pet, topLeft(animal.box), label.confidence});
                    }
            } catch (const std::exception& e) {
                persons.clear();
                pets.clear();
                log_.error("Vision detection failed: {}", priv(std::string_view(e.what())));
            }
        }
        std::vector<SceneDetection> result = std::move(persons);
        result.insert(result.end(), pets.begin(), pets.end());

        if (kinds.contains(SceneKind::vehicle)) {
            if (!loaded_) {
                loaded_ = true;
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
            if (vehicle_) {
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
    SerialQueue queue_;
    Configuration configuration_;
    std::unique_ptr<VehicleDetector> vehicle_;
    bool loaded_ = false;
    bool visionMissingLogged_ = false;
    ZTLog::Logger signpost_;
    ZTLog::Logger log_;
};

std::shared_ptr<DetectorService> DetectorService::create(asio::any_io_executor executor,
                                                         asio::any_io_executor workerExecutor,
                                                         Configuration configuration) {
    return std::shared_ptr<DetectorService>(
        new DetectorService(std::move(executor), std::move(workerExecutor), std::move(configuration)));
}

DetectorService::DetectorService(asio::any_io_executor executor, asio::any_io_executor workerExecutor,
                                 Configuration configuration)
    : queue_(std::move(executor), "app.zentaro.detector") {
    for (std::size_t i = 0; i < workerCount; ++i) {
        workers_.push_back(std::make_unique<Worker>(workerExecutor, i, configuration));
        available_.push_back(i);
    }
}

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
                queue_.dispatch([self = shared_from_this(),
                                 work = Work{camera, std::move(image), std::move(kinds), priority,
                                             std::move(done)}]() mutable { self->enqueue(std::move(work)); });
            });
    } catch (const std::exception&) {
        // The caller was cancelled while waiting: its request stays queued until answered.
    }
    co_return result;
}

void DetectorService::enqueue(Work work) {
    const auto same = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Work& w) { return w.camera == work.camera; });
    if (same != pending_.end()) {
        const auto displaced = same->done;
        pending_.erase(same);
        displaced.resume({});
    }
    if (pending_.size() >= maxPending) {
        work.done.resume({});
        return;
    }
    pending_.push_back(std::move(work));
    dispatch();
}

void DetectorService::dispatch() {
    while (!pending_.empty() && !available_.empty()) {
        const std::size_t index = available_.back();
        available_.pop_back();
        // Largest priority; the first queued among equals.
        auto chosen = pending_.begin();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->priority > chosen->priority) chosen = it;
        Work work = std::move(*chosen);
        pending_.erase(chosen);
        Worker& worker = *workers_[index];
        worker.queue().post([self = shared_from_this(), &worker, index, work = std::move(work)]() mutable {
            bool loadFailed = false;
            auto result = worker.detect(work.image, work.kinds, loadFailed);
            self->queue_.post(
                [self, index, loadFailed, work = std::move(work), result = std::move(result)]() mutable {
                    if (loadFailed) self->reportLoadFailure();
                    self->workerFinished(index, std::move(work), std::move(result));
                });
        });
    }
}

void DetectorService::workerFinished(std::size_t index, Work work, std::vector<SceneDetection> result) {
    work.done.resume(std::move(result));
    available_.push_back(index);
    dispatch();
}

void DetectorService::reportLoadFailure() {
    vehicleModelFailed_.store(true, std::memory_order_release);
    if (onLoadFailure_) onLoadFailure_();
}

void DetectorService::setVehicleModelFailureHandler(std::function<void()> handler) {
    queue_.dispatch([self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->onLoadFailure_ = std::move(handler);
    });
}

// The bodies take the service as a parameter, so their coroutine frames own it.
asio::awaitable<void> DetectorService::cancel(UUID camera) {
    co_await queue_.run([](std::shared_ptr<DetectorService> self, UUID camera) -> asio::awaitable<void> {
        const auto it = std::find_if(self->pending_.begin(), self->pending_.end(),
                                     [&](const Work& w) { return w.camera == camera; });
        if (it == self->pending_.end()) co_return;
        const auto done = it->done;
        self->pending_.erase(it);
        done.resume({});
    }(shared_from_this(), camera));
}

asio::awaitable<bool> DetectorService::isIdle() {
    const bool idle = co_await queue_.run([](std::shared_ptr<DetectorService> self) -> asio::awaitable<bool> {
        co_return self->pending_.empty() && self->available_.size() == self->workers_.size();
    }(shared_from_this()));
    co_return idle;
}

asio::awaitable<std::size_t> DetectorService::queuedCount() {
    const std::size_t count =
        co_await queue_.run([](std::shared_ptr<DetectorService> self) -> asio::awaitable<std::size_t> {
            co_return self->pending_.size();
        }(shared_from_this()));
    co_return count;
}

}  // namespace zt
