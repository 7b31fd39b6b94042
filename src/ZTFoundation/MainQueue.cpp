#include "ZTFoundation/MainQueue.hpp"

namespace zt {

MainQueueThread::MainQueueThread(std::string label)
    : context_(1), work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {
    queue_ = std::make_unique<MainQueue>(context_.get_executor(), thread_.get_id(), std::move(label));
}

MainQueueThread::~MainQueueThread() {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace zt
