// Worker threads that run the program's queues.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/SerialQueue.hpp"

namespace zt {

// An io_context run by a fixed set of threads. Its executor is multi-threaded:
// run cancellable coroutines on a queue made by makeQueue(), not on executor().
class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();  // stops and joins; pending handlers are destroyed
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Process-wide pool with one thread per hardware thread (at least two).
    static ThreadPool& shared();

    asio::any_io_executor executor() { return context_.get_executor(); }
    asio::io_context& context() { return context_; }
    SerialQueue makeQueue(std::string label) { return SerialQueue(executor(), std::move(label)); }
    std::size_t threadCount() const { return threads_.size(); }

    // Lets the threads finish queued work and exit once nothing is left; then joins.
    void join();
    // Stops the threads as soon as possible and joins them.
    void stop();

  private:
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

}  // namespace zt
