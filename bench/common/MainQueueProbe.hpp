// The longest stall of a main queue: a probe posts a stamped no-op every millisecond and
// keeps the largest delay between posting and running. A handler that holds the queue
// for N ms shows as a delay of about N ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "ZTFoundation/MainQueue.hpp"

namespace zt::bench {

class MainQueueProbe {
  public:
    explicit MainQueueProbe(MainQueue main) : main_(std::move(main)), thread_([this] { run(); }) {}
    ~MainQueueProbe() {
        state_->stop = true;
        thread_.join();
    }
    MainQueueProbe(const MainQueueProbe&) = delete;
    MainQueueProbe& operator=(const MainQueueProbe&) = delete;

    // Starts a new window; returns the longest delay of the one before, in ms.
    double reset() { return static_cast<double>(state_->maxMicros.exchange(0)) / 1000.0; }
    double maxMs() const { return static_cast<double>(state_->maxMicros.load()) / 1000.0; }

  private:
    struct State {
        std::atomic<bool> stop{false};
        std::atomic<bool> inFlight{false};
        std::atomic<std::int64_t> maxMicros{0};
    };

    void run() {
        while (!state_->stop) {
            // One probe at a time: a stalled queue is not flooded, and its stall is measured once.
            if (!state_->inFlight.exchange(true)) {
                const auto posted = std::chrono::steady_clock::now();
                main_.post([state = state_, posted] {
                    const std::int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::steady_clock::now() - posted)
                                                    .count();
                    std::int64_t seen = state->maxMicros.load();
                    while (waited > seen && !state->maxMicros.compare_exchange_weak(seen, waited)) {
                    }
                    state->inFlight = false;
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    MainQueue main_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

}  // namespace zt::bench
