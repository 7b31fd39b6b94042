// The one object detector of the engine: queues the pictures of every camera (at most
// 32, one per camera, by priority then first come) and runs them on two workers, each
// finding people and pets through the vision backend and vehicles through its own
// vehicle model. Every request is answered exactly once, never with an error: a
// displaced, rejected or cancelled request gets an empty list.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ZTAnalysis/AnalysisImage.hpp"
#include "ZTAnalysis/InferenceBackend.hpp"
#include "ZTAnalysis/SceneEvent.hpp"
#include "ZTAnalysis/VisionBackend.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/OnceCompletion.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

class DetectorService : public std::enable_shared_from_this<DetectorService> {
  public:
    static constexpr std::size_t workerCount = 2;
    static constexpr std::size_t maxPending = 32;

    struct Configuration {
        std::optional<std::filesystem::path> modelURL;     // the vehicle model
        std::optional<std::filesystem::path> metadataURL;  // its contract file
        std::shared_ptr<VisionBackend> vision;             // none: no people or pets
        std::shared_ptr<InferenceBackend> inference;       // runs the vehicle model
    };

    // The service runs on a queue over `executor`; each worker on its own queue over
    // `workerExecutor` (a thread pool, so the two workers run in parallel).
    static std::shared_ptr<DetectorService> create(asio::any_io_executor executor,
                                                   asio::any_io_executor workerExecutor,
                                                   Configuration configuration);
    ~DetectorService();

    // People, then pets, then vehicles in the picture. Never throws; empty when the
    // calling coroutine is already cancelled (nothing is queued then), or when the
    // request is displaced by a newer picture of the camera, finds the queue full, or
    // is cancelled.
    asio::awaitable<std::vector<SceneDetection>> detect(UUID camera, AnalysisImage image,
                                                        std::set<SceneKind> kinds, int priority);
    // Answers the camera's queued request with an empty list; a running one finishes.
    asio::awaitable<void> cancel(UUID camera);
    // Nothing queued and both workers idle.
    asio::awaitable<bool> isIdle();
    asio::awaitable<std::size_t> queuedCount();

    // True once a worker found the vehicle model's files but could not load them, so
    // the camera status can say vehicles are unavailable. Any thread.
    bool vehicleModelFailed() const { return vehicleModelFailed_.load(std::memory_order_acquire); }
    // Called (on the service's queue) when a worker's vehicle model load fails.
    void setVehicleModelFailureHandler(std::function<void()> handler);

  private:
    class Worker;
    struct Work {
        UUID camera;
        AnalysisImage image;
        std::set<SceneKind> kinds;
        int priority = 0;
        OnceCompletion<std::vector<SceneDetection>> done;
    };

    DetectorService(asio::any_io_executor executor, asio::any_io_executor workerExecutor,
                    Configuration configuration);
    void enqueue(Work work);
    void dispatch();
    void workerFinished(std::size_t index, Work work, std::vector<SceneDetection> result);
    void reportLoadFailure();

    SerialQueue queue_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::size_t> available_;
    std::vector<Work> pending_;
    std::function<void()> onLoadFailure_;
    std::atomic<bool> vehicleModelFailed_{false};
};

}  // namespace zt
