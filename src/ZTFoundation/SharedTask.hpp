// A spawned coroutine whose one result any number of callers await.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt {

// The body runs once, on a serial executor, whether or not anybody waits. Every
// value() call resumes with the body's result or rethrows the exception it ended
// with (each caller gets the same exception object). Cancelling one waiter ends
// only that wait (operation_aborted); cancel() ends the body itself. Copies share
// the task; an empty handle is done with a default value.
template <class T = void>
class SharedTask {
    struct Result {
        std::optional<T> value;
    };
    struct NoResult {};
    using Storage = std::conditional_t<std::is_void_v<T>, NoResult, Result>;

  public:
    SharedTask() = default;

    template <class F>
    static SharedTask spawn(asio::any_io_executor executor, F&& fn) {
        auto storage = std::make_shared<Storage>();
        Task task = Task::spawn(std::move(executor),
                                [storage, fn = std::forward<F>(fn)]() mutable -> asio::awaitable<void> {
                                    if constexpr (std::is_void_v<T>) {
                                        co_await fn();
                                    } else {
                                        storage->value.emplace(co_await fn());
                                    }
                                });
        return SharedTask(std::move(task), std::move(storage));
    }
    template <class F>
    static SharedTask spawn(const MainQueue& queue, F&& fn) {
        return spawn(queue.executor(), std::forward<F>(fn));
    }
    template <class F>
    static SharedTask spawn(const SerialQueue& queue, F&& fn) {
        return spawn(asio::any_io_executor(queue.executor()), std::forward<F>(fn));
    }

    asio::awaitable<T> value() const {
        auto task = task_;
        auto storage = storage_;
        co_await task.join();
        if (auto error = task.error()) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) {
            if (!storage || !storage->value) co_return T{};
            co_return *storage->value;
        }
    }

    void cancel() const { task_.cancel(); }
    bool isDone() const { return task_.isDone(); }
    bool failed() const { return task_.isDone() && task_.error() != nullptr; }
    std::exception_ptr error() const { return task_.error(); }
    explicit operator bool() const { return static_cast<bool>(task_); }
    // The same task (copies of one spawn).
    friend bool operator==(const SharedTask& a, const SharedTask& b) { return a.storage_ == b.storage_; }

  private:
    SharedTask(Task task, std::shared_ptr<Storage> storage)
        : task_(std::move(task)), storage_(std::move(storage)) {}

    Task task_;
    std::shared_ptr<Storage> storage_;
};

}  // namespace zt
