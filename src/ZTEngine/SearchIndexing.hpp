// What the recording manager asks of the event search: embedding work over the index.
#pragma once

#include <memory>

#include "ZTStore/RecordingIndex.hpp"

namespace zt {

// Implemented by the event search. Both calls come on the main queue and return at once.
class SearchIndexing {
  public:
    virtual ~SearchIndexing() = default;
    // Asks for indexing of what is still unindexed; starts the work unless it runs.
    virtual void startIndexing(std::shared_ptr<RecordingIndex> index) = 0;
    // Clears the request and cancels running work (at shutdown).
    virtual void stopIndexing() = 0;
};

}  // namespace zt
