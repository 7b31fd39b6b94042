// The engine's main queue on the Qt GUI thread: an Asio executor whose handlers
// arrive as posted events, so coroutines, timers and streams resume between
// Qt's own events without a polling loop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/MainQueue.hpp"

namespace zt::ui {

// Construct and destroy on the GUI thread, after the QCoreApplication and before
// it ends. Destruction drops every handler still queued or posted later: a
// coroutine suspended at that moment is destroyed, never resumed.
class QtExecutionContext : public asio::execution_context {
  public:
    class executor_type;

    QtExecutionContext();
    ~QtExecutionContext();
    QtExecutionContext(const QtExecutionContext&) = delete;
    QtExecutionContext& operator=(const QtExecutionContext&) = delete;

    executor_type get_executor() noexcept;

    // The MainQueue the engine and the view models take.
    MainQueue mainQueue(std::string label = "app.zentaro.main");

  private:
    struct Event : QEvent {
        Event() : QEvent(eventType()) {}
        virtual void run() = 0;
    };
    template <class F>
    struct FunctionEvent final : Event {
        template <class G>
        explicit FunctionEvent(G&& g) : fn(std::forward<G>(g)) {}
        void run() override { std::move(fn)(); }
        F fn;
    };
    class Receiver;

    static QEvent::Type eventType();
    void postEvent(std::unique_ptr<Event> event);
    bool isGuiThread() const noexcept { return QThread::currentThread() == thread_; }

    Receiver* receiver_;
    QThread* thread_;
    std::thread::id threadID_;
    std::mutex postMutex_;  // a post never races the receiver's deletion
    std::atomic<bool> stopped_{false};
};

class QtExecutionContext::executor_type {
  public:
    executor_type(QtExecutionContext& context, bool possiblyBlocking) noexcept
        : context_(&context), possibly_(possiblyBlocking) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.possibly;
    }
    executor_type require(asio::execution::blocking_t::never_t) const noexcept { return {*context_, false}; }
    executor_type require(asio::execution::blocking_t::possibly_t) const noexcept {
        return {*context_, true};
    }

    bool running_in_this_thread() const noexcept { return context_->isGuiThread(); }

    // Like io_context: runs inline when already on the GUI thread unless asked
    // never to block (post), else queues behind the events already posted.
    template <class F>
    void execute(F&& f) const {
        if (possibly_ && context_->isGuiThread()) {
            std::forward<F>(f)();
            return;
        }
        if (context_->stopped_.load(std::memory_order_acquire)) {
            return;  // shutting down: the handler is destroyed here, never run
        }
        context_->postEvent(std::make_unique<FunctionEvent<std::decay_t<F>>>(std::forward<F>(f)));
    }

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
        return a.context_ == b.context_ && a.possibly_ == b.possibly_;
    }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return !(a == b); }

  private:
    QtExecutionContext* context_;
    bool possibly_;
};

}  // namespace zt::ui
