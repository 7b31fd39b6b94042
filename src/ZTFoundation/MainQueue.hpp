// The one serial executor the engine treats as its UI thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "ZTFoundation/Asio.hpp"

namespace zt {

// A handle on the main executor: serial and bound to one thread. The application
// builds it over the Qt GUI thread's executor; tests and tools use MainQueueThread.
// Copies share the executor.
class MainQueue {
  public:
    // executor must run its handlers one at a time on thread `thread`.
    MainQueue(asio::any_io_executor executor, std::thread::id thread, std::string label = "app.zentaro.main")
        : executor_(std::move(executor)),
          thread_(thread),
          label_(std::make_shared<const std::string>(std::move(label))) {}

    const asio::any_io_executor& executor() const { return executor_; }
    const std::string& label() const { return *label_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_; }

    template <class F>
    void post(F&& fn) const {
        asio::post(executor_, std::forward<F>(fn));
    }
    template <class F>
    void dispatch(F&& fn) const {
        if (isCurrent()) {
            std::forward<F>(fn)();
        } else {
            asio::post(executor_, std::forward<F>(fn));
        }
    }
    // Runs body on the main queue and resumes the caller on its own executor.
    template <class T>
    asio::awaitable<T> run(asio::awaitable<T> body) const {
        return asio::co_spawn(executor_, std::move(body), asio::use_awaitable);
    }
    // fn() makes the body; fn and its captures live until the body ends.
    template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
    auto run(F&& fn) const {
        return asio::co_spawn(executor_, std::forward<F>(fn), asio::use_awaitable);
    }

  private:
    asio::any_io_executor executor_;
    std::thread::id thread_;
    std::shared_ptr<const std::string> label_;
};

// Owns an io_context and the one thread that runs it, standing in for the GUI
// thread in tests and tools. Destruction first lets the thread run out of work by
// itself: what is queued runs there, and another thread that still holds work on the
// queue (as a pool thread does for a moment after handing a result back) lets go of it
// before the context goes. What is still pending after drainLimit (an operation that
// never completes) is abandoned: the thread stops, then the context destroys it while
// the queue still exists.
class MainQueueThread {
  public:
    static constexpr std::chrono::milliseconds defaultDrainLimit{250};
    // Destruction waits until the thread has run out of work, however long that takes.
    static constexpr std::chrono::milliseconds untilDone = std::chrono::milliseconds::max();

    explicit MainQueueThread(std::string label = "app.zentaro.main",
                             std::chrono::milliseconds drainLimit = defaultDrainLimit);
    ~MainQueueThread();
    MainQueueThread(const MainQueueThread&) = delete;
    MainQueueThread& operator=(const MainQueueThread&) = delete;

    const MainQueue& queue() const { return *queue_; }
    asio::io_context& context() { return context_; }

  private:
    std::chrono::milliseconds drainLimit_;
    // Declared before the context, so it outlives what the context destroys.
    std::unique_ptr<MainQueue> queue_;
    std::future<void> ranOut_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace zt
