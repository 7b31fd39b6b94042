#include "ZTFoundation/ThreadPool.hpp"

#include <algorithm>

namespace zt {

ThreadPool::ThreadPool(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))), work_(asio::make_work_guard(context_)) {
    threads_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

ThreadPool::~ThreadPool() {
    stop();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

void ThreadPool::join() {
    work_.reset();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void ThreadPool::stop() {
    work_.reset();
    context_.stop();
    join();
}

}  // namespace zt
