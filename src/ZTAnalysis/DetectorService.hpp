// The one object detector of the engine: queues the pictures of every camera (at most
// 32, one per camera, by priority then first come) and runs them on two workers, each
// finding people and pets through the vision backend and vehicles through its own
// vehicle model, in one run of the model when the backend runs the vehicle model's own
// files. Every request is answered exactly once, never with an error: a
// displaced, rejected or cancelled request gets an empty list.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

    // Pictures run on `workerExecutor` (a thread pool, so the two workers run in
    // parallel), one at a time per worker; `executor` runs the load-failure handler.
    // Results go from the worker straight to the caller's executor.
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

    struct Started {
        std::size_t worker;
        Work work;
    };

    DetectorService(asio::any_io_executor executor, asio::any_io_executor workerExecutor,
                    Configuration configuration);
    // These three run with mutex_ held; displaced and rejected requests are collected in
    // `answered`, to be answered once it is released.
    void enqueue(Work work, std::vector<Work>& answered, std::vector<Started>& started);
    void dispatch(std::vector<Started>& started);
    void start(std::vector<Started> started);
    void run(Started job);
    void reportLoadFailure();

    // The service's state is small and every step on it is short, so a lock serialises it:
    // a request or a result then costs no hop to another thread.
    std::mutex mutex_;
    SerialQueue queue_;
    asio::any_io_executor workerExecutor_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::size_t> available_;
    std::vector<Work> pending_;
    std::function<void()> onLoadFailure_;  // used on queue_ only
    std::atomic<bool> vehicleModelFailed_{false};
};

}  // namespace zt
