// The one owner of the event index file: opens it on first use, closes the events a
// previous run left open, and hands the same index to every later caller.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {

// Guarantees: an index is handed out only once the events left open by an earlier run
// are finished; every open after the first returns that same index; a failed open keeps
// nothing, so the next call tries again. Confined to its queue
// ("app.zentaro.event-journal", a strand of the blocking pool it is given).
class EventJournal : public std::enable_shared_from_this<EventJournal> {
  public:
    static constexpr const char* fileName = "Recordings.sqlite";

    // Touches no file. clock: the date that finishes left-open events.
    static std::shared_ptr<EventJournal> create(std::filesystem::path root, asio::any_io_executor blocking,
                                                std::shared_ptr<Clock> clock = Clock::system());

    const std::filesystem::path& root() const { return root_; }
    const SerialQueue& queue() const { return queue_; }

    // On the journal's queue: the index, opened when needed, then `then` on it in the same
    // step (the event writes). Throws the file system's error (filesystem_error) or the
    // index's (DatabaseError); a failure of `then` is thrown after the index is kept.
    asio::awaitable<std::shared_ptr<RecordingIndex>> open(std::function<void(RecordingIndex&)> then);
    asio::awaitable<std::shared_ptr<RecordingIndex>> open() { return open(nullptr); }
    // The same, for code already on the queue.
    std::shared_ptr<RecordingIndex> openNow();
    bool isOpen() const;  // on the queue

  private:
    EventJournal(std::filesystem::path root, asio::any_io_executor blocking, std::shared_ptr<Clock> clock);

    std::filesystem::path root_;
    SerialQueue queue_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RecordingIndex> index_;
};

}  // namespace zt
