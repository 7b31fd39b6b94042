/*
 * Runs an io_context on its own thread and, on destruction, drains it within a limit before
 * joining.
 */
#include "ZTFoundation/MainQueue.hpp"

namespace zt {

MainQueueThread::MainQueueThread(std::string label, std::chrono::milliseconds drainLimit)
    : drainLimit_(drainLimit), context_(1), work_(asio::make_work_guard(context_)) {
    std::promise<void> ranOut;
    ranOut_ = ranOut.get_future();
    thread_ = std::thread([this, ranOut = std::move(ranOut)]() mutable {
        context_.run();
        ranOut.set_value();
    });
    // Built after the thread starts, because the queue needs its id.
    queue_ = std::make_unique<MainQueue>(context_.get_executor(), thread_.get_id(), std::move(label));
}

MainQueueThread::~MainQueueThread() {
    // Without the guard, run() returns once no work is left.
    work_.reset();
    if (drainLimit_ != untilDone && ranOut_.wait_for(drainLimit_) == std::future_status::timeout) {
        context_.stop();
    }
    thread_.join();
}

}  // namespace zt
