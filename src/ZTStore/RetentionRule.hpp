// The archive's retention limits and the decision that applies them to one segment.
#pragma once

#include <chrono>
#include <cstdint>

#include "ZTStore/IndexedSegment.hpp"

namespace zt {

struct RetentionRule {
    double maximumAge = 0;  // seconds
    std::int64_t quotaBytes = 0;

    bool operator==(const RetentionRule&) const = default;

    // Open and protected segments are never deleted; otherwise over quota, or older than maximumAge
    // (strictly), means delete.
    bool shouldDelete(const IndexedSegment& segment, std::chrono::system_clock::time_point now,
                      std::int64_t totalBytes) const;
};

}  // namespace zt
