#include "ZTMedia/FragmentSyncer.hpp"

#include <time.h>

#include <algorithm>

#include "ZTFoundation/ThreadPool.hpp"

namespace zt {

namespace {

std::chrono::nanoseconds threadCPU() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::shared_ptr<FragmentSyncer> FragmentSyncer::create(asio::any_io_executor executor,
                                                       std::shared_ptr<Clock> clock) {
    return std::shared_ptr<FragmentSyncer>(new FragmentSyncer(std::move(executor), std::move(clock)));
}

const std::shared_ptr<FragmentSyncer>& FragmentSyncer::shared() {
    // Never destroyed: a pass still running at exit must not be joined by a static destructor.
    static ThreadPool* const thread = new ThreadPool(1);
    static const auto* const syncer =
        new std::shared_ptr<FragmentSyncer>(create(thread->executor(), Clock::system()));
    return *syncer;
}

FragmentSyncer::~FragmentSyncer() {
    wake_.cancel();
}

void FragmentSyncer::schedule(std::shared_ptr<Target> target, BootClock::duration delay, bool entry,
                              std::function<void()> then) {
    if (!target) return;
    const auto deadline = clock_->now() + std::max(delay, BootClock::duration::zero());
    bool earlier = false;
    {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = waiting_.try_emplace(target.get());
        Waiting& w = it->second;
        if (fresh) {
            w.target = std::move(target);
            w.deadline = deadline;
        } else {
            w.deadline = std::min(w.deadline, deadline);
        }
        w.entry = w.entry || entry;
        if (then) w.then.push_back(std::move(then));
        if (!armRequested_ || w.deadline < *armRequested_) {
            armRequested_ = w.deadline;
            earlier = true;
        }
    }
    if (earlier) {
        asio::post(queue_.executor(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->arm();
        });
    }
}

void FragmentSyncer::arm() {
    std::optional<BootClock::time_point> earliest;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, w] : waiting_) {
            if (!earliest || w.deadline < *earliest) earliest = w.deadline;
        }
        armRequested_ = earliest;
    }
    if (!earliest || (wakeAt_ && *wakeAt_ <= *earliest)) return;
    wake_.cancel();
    wakeAt_ = earliest;
    wake_ = Task::spawn(queue_, wakeAt(weak_from_this(), *earliest, clock_, ++wakeGeneration_));
}

asio::awaitable<void> FragmentSyncer::wakeAt(std::weak_ptr<FragmentSyncer> syncer,
                                             BootClock::time_point deadline, std::shared_ptr<Clock> clock,
                                             std::uint64_t generation) {
    // Never inline in arm(): the wake-up starts after it returns.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await clock->sleepUntil(deadline);
    auto self = syncer.lock();
    if (!self) co_return;
    // A wake-up replaced by an earlier one that finished first leaves the newer one alone.
    if (self->wakeGeneration_ != generation) co_return;
    self->wakeAt_.reset();
    bool due = false;
    {
        std::lock_guard lock(self->mutex_);
        const auto now = self->clock_->now();
        for (const auto& [key, w] : self->waiting_) due = due || w.deadline <= now;
    }
    if (due) self->pass();
    self->arm();
}

void FragmentSyncer::pass() {
    // Everything waiting goes now, due or not: one pass serves every file that has data.
    std::map<const Target*, Waiting> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(waiting_);
    }
    if (batch.empty()) return;
    const auto started = threadCPU();
    // Write-back of all files first, so the disk works on them together while the
    // syncs below wait one by one, and one journal commit can cover many of them.
    for (auto& [key, w] : batch) w.target->startWriteBack();
    for (auto& [key, w] : batch) {
        w.target->syncWritten(w.entry);
        for (auto& then : w.then) then();
    }
    const auto spent = threadCPU() - started;
    std::lock_guard lock(mutex_);
    ++statistics_.passes;
    statistics_.syncs += static_cast<std::int64_t>(batch.size());
    passTime_ += spent;
}

FragmentSyncer::Statistics FragmentSyncer::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

std::chrono::nanoseconds FragmentSyncer::passTime() const {
    std::lock_guard lock(mutex_);
    return passTime_;
}

std::size_t FragmentSyncer::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace zt
