/*
 * Opens the index once, on demand, and shares it. open() runs a coroutine on queue_ that calls
 * openNow and then the caller's step. index_ has no lock, so openNow and isOpen rely on being
 * called on that queue.
 */
#include "ZTStore/EventJournal.hpp"

#include <utility>

#include "ZTFoundation/PrivateFiles.hpp"

namespace zt {

std::shared_ptr<EventJournal> EventJournal::create(std::filesystem::path root, asio::any_io_executor blocking,
                                                   std::shared_ptr<Clock> clock) {
    return std::shared_ptr<EventJournal>(
        new EventJournal(std::move(root), std::move(blocking), std::move(clock)));
}

EventJournal::EventJournal(std::filesystem::path root, asio::any_io_executor blocking,
                           std::shared_ptr<Clock> clock)
    : root_(std::move(root)),
      queue_(std::move(blocking), "app.zentaro.event-journal"),
      clock_(clock ? std::move(clock) : Clock::system()) {}

std::shared_ptr<RecordingIndex> EventJournal::openNow() {
    if (index_) return index_;
    createPrivateDirectories(root_);
    auto index = RecordingIndex::create(root_ / fileName);
    // Dropped unless the left-open events could be finished.
    index->finishOpenEvents(clock_->date());
    // Assigned last, so a throw above leaves index_ empty and the next call starts over.
    index_ = std::move(index);
    return index_;
}

bool EventJournal::isOpen() const {
    return static_cast<bool>(index_);
}

asio::awaitable<std::shared_ptr<RecordingIndex>> EventJournal::open(
    std::function<void(RecordingIndex&)> then) {
    auto self = shared_from_this();
    // The lambda captures nothing: its arguments live in the coroutine frame, which keeps the
    // journal and the step alive after the lambda object is gone.
    auto body =
        [](std::shared_ptr<EventJournal> journal,
           std::function<void(RecordingIndex&)> step) -> asio::awaitable<std::shared_ptr<RecordingIndex>> {
        auto index = journal->openNow();
        if (step) step(*index);
        co_return index;
    }(std::move(self), std::move(then));
    co_return co_await queue_.run(std::move(body));
}

}  // namespace zt
