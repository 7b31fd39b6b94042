#include "ZTFoundation/Clock.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZTFoundation/AsioWaiter.hpp"

namespace zt {

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

class SystemClock final : public Clock {
  public:
    BootClock::time_point now() const override { return BootClock::now(); }
    std::chrono::system_clock::time_point date() const override { return std::chrono::system_clock::now(); }
    asio::awaitable<void> sleepUntil(BootClock::time_point deadline) const override {
        BootTimer timer(co_await asio::this_coro::executor, deadline);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

struct ManualClock::Inner {
    struct Sleeper {
        std::uint64_t id;
        BootClock::time_point deadline;
        detail::Waiter<ErrorCode> waiter;
    };

    std::mutex mutex;
    BootClock::time_point now;
    std::chrono::system_clock::time_point date;
    std::uint64_t nextID = 0;
    std::vector<Sleeper> sleepers;

    // Called with the lock held; completes outside it.
    void wakeDue(std::unique_lock<std::mutex>& lock) {
        std::vector<Sleeper> due;
        auto split = std::stable_partition(sleepers.begin(), sleepers.end(),
                                           [&](const Sleeper& s) { return s.deadline > now; });
        std::move(split, sleepers.end(), std::back_inserter(due));
        sleepers.erase(split, sleepers.end());
        lock.unlock();
        std::stable_sort(due.begin(), due.end(),
                         [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
        for (auto& sleeper : due) sleeper.waiter.complete({});
    }

    void cancel(std::uint64_t id) {
        detail::Waiter<ErrorCode> cancelled;
        {
            std::lock_guard lock(mutex);
            auto it =
                std::find_if(sleepers.begin(), sleepers.end(), [id](const Sleeper& s) { return s.id == id; });
            if (it == sleepers.end()) return;
            cancelled = std::move(it->waiter);
            sleepers.erase(it);
        }
        cancelled.complete(asio::error::operation_aborted);
    }
};

ManualClock::ManualClock()
    : ManualClock(BootClock::time_point(std::chrono::hours(1)),
                  std::chrono::system_clock::time_point(
                      std::chrono::sys_days(std::chrono::year(2025) / std::chrono::January / 1))) {}

ManualClock::ManualClock(BootClock::time_point now, std::chrono::system_clock::time_point date)
    : inner_(std::make_shared<Inner>()) {
    inner_->now = now;
    inner_->date = date;
}

BootClock::time_point ManualClock::now() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->now;
}

std::chrono::system_clock::time_point ManualClock::date() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->date;
}

asio::awaitable<void> ManualClock::sleepUntil(BootClock::time_point deadline) const {
    auto inner = inner_;
    auto initiate = [inner, deadline](auto handler) {
        detail::Waiter<ErrorCode> waiter(std::move(handler));
        std::unique_lock lock(inner->mutex);
        if (deadline <= inner->now) {
            lock.unlock();
            waiter.complete({});
            return;
        }
        const auto id = ++inner->nextID;
        waiter.onCancel([weak = std::weak_ptr<Inner>(inner), id](asio::cancellation_type_t type) {
            if (type == asio::cancellation_type::none) return;
            if (auto s = weak.lock()) s->cancel(id);
        });
        inner->sleepers.push_back({id, deadline, std::move(waiter)});
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(ErrorCode)>(initiate,
                                                                                  asio::use_awaitable);
}

void ManualClock::advance(BootClock::duration d) {
    std::unique_lock lock(inner_->mutex);
    inner_->now += d;
    inner_->date += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    inner_->wakeDue(lock);
}

void ManualClock::setNow(BootClock::time_point now) {
    std::unique_lock lock(inner_->mutex);
    inner_->now = now;
    inner_->wakeDue(lock);
}

void ManualClock::setDate(std::chrono::system_clock::time_point date) {
    std::lock_guard lock(inner_->mutex);
    inner_->date = date;
}

std::size_t ManualClock::sleeperCount() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->sleepers.size();
}

}  // namespace zt
