/*
 * Brings handlers to the GUI thread as Qt events: postEvent() queues each one for a receiver that
 * lives on the constructing thread, and its event() runs it.
 */
#include "ZTUI/QtMainQueue.hpp"

#include <thread>

namespace zt::ui {

class QtExecutionContext::Receiver final : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != QtExecutionContext::eventType()) {
            return QObject::event(e);
        }
        static_cast<QtExecutionContext::Event*>(e)->run();
        return true;
    }
};

QEvent::Type QtExecutionContext::eventType() {
    // The static registers the number once, so every event carries the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QtExecutionContext::QtExecutionContext()
    : receiver_(new Receiver), thread_(QThread::currentThread()), threadID_(std::this_thread::get_id()) {}

QtExecutionContext::~QtExecutionContext() {
    {
        // Once this lock is released, a post has either reached the queue, where the next step
        // removes it, or will see stopped_.
        std::lock_guard lock(postMutex_);
        stopped_.store(true, std::memory_order_release);
    }
    // Destroying a suspended coroutine posts its unwinding again; stopped_ drops those.
    QCoreApplication::removePostedEvents(receiver_, eventType());
    delete receiver_;
    // Called here rather than left to the base destructor, because handlers destroyed now may
    // still post and need postMutex_ and stopped_ alive.
    shutdown();
    destroy();
}

QtExecutionContext::executor_type QtExecutionContext::get_executor() noexcept {
    return executor_type(*this, true);
}

MainQueue QtExecutionContext::mainQueue(std::string label) {
    return MainQueue(asio::any_io_executor(get_executor()), threadID_, std::move(label));
}

void QtExecutionContext::postEvent(std::unique_ptr<Event> event) {
    std::unique_lock lock(postMutex_);
    if (stopped_.load(std::memory_order_relaxed)) {
        lock.unlock();
        return;  // event (and the handler it owns) dies outside the lock
    }
    // Qt owns the event from here.
    QCoreApplication::postEvent(receiver_, event.release());
}

}  // namespace zt::ui
