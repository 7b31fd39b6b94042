// What the recording manager and the engine ask of the event search: embedding work over
// the index, and one search at a time into an update stream.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTSearch/CameraSearchKind.hpp"
#include "ZTSearch/CameraSearchUpdate.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {

// Implemented by the event search. Every call comes on the main queue; the indexing
// calls return at once.
class SearchIndexing {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Updates = AsyncStream<CameraSearchUpdate>::Continuation;

    virtual ~SearchIndexing() = default;
    // Asks for indexing of what is still unindexed; starts the work unless it runs.
    virtual void startIndexing(std::shared_ptr<RecordingIndex> index) = 0;
    // Clears the request and cancels running work (at shutdown).
    virtual void stopIndexing() = 0;
    // The live detector's idle test, so embedding work waits while detection has work.
    // Ignored by a build without the search.
    virtual void setDetectorIdle(std::function<asio::awaitable<bool>()> idle) { (void)idle; }

    // Yields the search's updates into out and finishes it, also when cancelled. The
    // default, for a build without the search, yields one failed update.
    virtual asio::awaitable<void> search(std::string text, std::vector<CameraSnapshot> cameras,
                                         std::optional<TimePoint> day, std::optional<UUID> camera,
                                         std::optional<CameraSearchKind> kind, Updates out,
                                         std::shared_ptr<RecordingIndex> index) {
        (void)text, (void)cameras, (void)day, (void)camera, (void)kind, (void)index;
        co_await failedSearch(std::move(out));
    }

    static asio::awaitable<void> failedSearch(Updates out) {
        CameraSearchUpdate failed;
        failed.failed = true;
        out.yield(std::move(failed));
        out.finish();
        co_return;
    }
};

}  // namespace zt
