/*
 * Runs a coroutine whose end can be awaited, blocked on or cancelled from other threads. The
 * handles, the completion handler and pending joins share one State, whose mutex guards the done
 * flag, the error and the list of joiners. finished() publishes the result and then wakes
 * everyone. An empty handle counts as done, without error.
 */
#include "ZTFoundation/Task.hpp"

#include <algorithm>

namespace zt {

std::shared_ptr<Task::State> Task::makeState(asio::any_io_executor executor) {
    return std::make_shared<State>(std::move(executor));
}

Task Task::spawn(asio::any_io_executor executor, asio::awaitable<void> body) {
    auto state = makeState(executor);
    asio::co_spawn(executor, std::move(body),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                       finished(state, std::move(error));
                   }));
    return Task(std::move(state));
}

// Runs on the task's executor, as the body's completion.
void Task::finished(const std::shared_ptr<State>& state, std::exception_ptr error) {
    std::vector<std::pair<std::uint64_t, detail::Waiter<ErrorCode>>> joiners;
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->error = std::move(error);
        // Taking the list under the lock gives each joiner one owner: a cancellation arriving
        // later no longer finds its id and does nothing. The waiters are completed after the lock
        // is released.
        joiners.swap(state->joiners);
    }
    state->doneChanged.notify_all();
    for (auto& [id, waiter] : joiners) waiter.complete({});
}

void Task::cancel() const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        // Only the first request before the end posts a signal; later calls change nothing.
        if (state_->done || state_->cancelRequested) return;
        state_->cancelRequested = true;
    }
    // The signal belongs to the executor's thread: emit there, never here.
    asio::post(state_->executor, [state = state_] {
        {
            std::lock_guard lock(state->mutex);
            // The body may have ended between the post and this run.
            if (state->done) return;
        }
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool Task::isCancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelRequested;
}

bool Task::isDone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

std::exception_ptr Task::error() const {
    if (!state_) return nullptr;
    std::lock_guard lock(state_->mutex);
    // Null both while the body runs and after a clean end; isDone() tells the two apart.
    return state_->error;
}

asio::awaitable<void> Task::join() const {
    if (!state_) co_return;
    // A local copy keeps the state alive if this handle is destroyed during the wait.
    auto state = state_;
    auto initiate = [state](auto handler) {
        detail::Waiter<ErrorCode> waiter(std::move(handler));
        // Held from the done check until the waiter is listed, so finished() cannot run in between
        // and leave this joiner asleep.
        std::unique_lock lock(state->mutex);
        if (state->done) {
            lock.unlock();
            waiter.complete({});
            return;
        }
        const auto id = ++state->nextJoinerID;
        // The weak pointer keeps this callback from prolonging the state's life. The id stays
        // valid when others leave: after joiner 1 is erased, joiner 2 moves forward but is still
        // found as 2.
        waiter.onCancel([weak = std::weak_ptr<State>(state), id](asio::cancellation_type_t type) {
            if (type == asio::cancellation_type::none) return;
            auto s = weak.lock();
            if (!s) return;
            detail::Waiter<ErrorCode> cancelled;
            {
                std::lock_guard lock(s->mutex);
                auto it = std::find_if(s->joiners.begin(), s->joiners.end(),
                                       [id](const auto& joiner) { return joiner.first == id; });
                if (it == s->joiners.end()) return;
                cancelled = std::move(it->second);
                s->joiners.erase(it);
            }
            cancelled.complete(asio::error::operation_aborted);
        });
        state->joiners.emplace_back(id, std::move(waiter));
    };
    // Resumes normally even when the body failed; callers read error() for that. Cancelling the
    // wait throws operation_aborted here and leaves the body running.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(ErrorCode)>(initiate,
                                                                                  asio::use_awaitable);
}

void Task::waitBlocking() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    // The predicate covers a task already done and spurious wakeups. Never call this on the only
    // thread serving the task's executor: finished() could not run there.
    state_->doneChanged.wait(lock, [&] { return state_->done; });
}

}  // namespace zt
