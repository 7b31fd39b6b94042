// Makes the fragments of the open recording files durable, many files at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt {

// Guarantees: a file scheduled with delay d is synced (its data, and its entry in its
// folder when asked) no later than d after it was scheduled, plus the time the syncs
// themselves take; everything waiting is synced in the same pass, write-back of every
// file started before the first of them is waited for, so the files share the disk's
// work and its journal commits; a file waiting is synced once per pass however often it
// is scheduled; a file is kept alive until it is synced. Passes run one at a time on the
// syncer's executor and block it (a thread of its own in the program); schedule() is
// thread-safe and never blocks.
class FragmentSyncer : public std::enable_shared_from_this<FragmentSyncer> {
  public:
    // What the syncer does to one file.
    class Target {
      public:
        virtual ~Target() = default;
        // Starts writing out what was written so far; does not wait for the disk.
        virtual void startWriteBack() = 0;
        // Makes what was written so far durable; with `entry`, the file's name in its folder too.
        // Failures are the target's to keep.
        virtual void syncWritten(bool entry) = 0;
    };

    struct Statistics {
        std::int64_t passes = 0;
        std::int64_t syncs = 0;
        bool operator==(const Statistics&) const = default;
    };

    // Passes run on `executor`, timed by `clock`.
    static std::shared_ptr<FragmentSyncer> create(asio::any_io_executor executor,
                                                  std::shared_ptr<Clock> clock);
    // The program's syncer: a thread of its own ("app.zentaro.fragment-sync"), the system clock.
    static const std::shared_ptr<FragmentSyncer>& shared();
    // A wake-up still asleep is cancelled (it ends once the executor runs it).
    ~FragmentSyncer();
    FragmentSyncer(const FragmentSyncer&) = delete;
    FragmentSyncer& operator=(const FragmentSyncer&) = delete;

    // Syncs `target` within `delay`; `then` runs after that sync, on the syncer's executor.
    // Scheduling a target that is waiting keeps the earlier deadline, adds `entry` and keeps
    // both callbacks.
    void schedule(std::shared_ptr<Target> target, BootClock::duration delay, bool entry,
                  std::function<void()> then = {});

    Statistics statistics() const;
    // The CPU time the passes took on their thread: what making fragments durable costs.
    std::chrono::nanoseconds passTime() const;
    // Targets waiting for a pass.
    std::size_t waiting() const;

  private:
    struct Waiting {
        std::shared_ptr<Target> target;
        BootClock::time_point deadline;
        bool entry = false;
        std::vector<std::function<void()>> then;
    };

    FragmentSyncer(asio::any_io_executor executor, std::shared_ptr<Clock> clock)
        : queue_(std::move(executor), "app.zentaro.fragment-sync"), clock_(std::move(clock)) {}

    // On the queue: one wake-up, at the earliest deadline waiting.
    void arm();
    static asio::awaitable<void> wakeAt(std::weak_ptr<FragmentSyncer> syncer, BootClock::time_point deadline,
                                        std::shared_ptr<Clock> clock, std::uint64_t generation);
    void pass();

    const SerialQueue queue_;
    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::map<const Target*, Waiting> waiting_;
    // The earliest deadline an arm() was asked for since the last wake-up.
    std::optional<BootClock::time_point> armRequested_;
    Statistics statistics_;
    std::chrono::nanoseconds passTime_{0};
    // On the queue only.
    Task wake_;
    std::optional<BootClock::time_point> wakeAt_;
    std::uint64_t wakeGeneration_ = 0;
};

}  // namespace zt
