// One step of a running event search, as the event browser shows it.
#pragma once

#include <vector>

#include "ZTSearch/EventQuery.hpp"
#include "ZTStore/CameraEvent.hpp"

namespace zt {

struct CameraSearchUpdate {
    std::vector<CameraEvent> events;  // in result order
    DateInterval range;               // of the query that produced them
    bool interpreting = false;        // a refined update follows
    bool appearanceSearchAvailable = false;
    // The search failed; events holds what was shown before (possibly nothing).
    bool failed = false;

    bool operator==(const CameraSearchUpdate&) const = default;
};

}  // namespace zt
