// The last few seconds of a camera's units, kept while it is not recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTMedia/TimedAccessUnit.hpp"

namespace zt {

// Guarantees: the live entries (from `head` on) are in arrival order and, when
// there are any, begin with a keyframe; `byteCount` is the sum of their data
// sizes and never stays above `maxBytes`; the age rule keeps at least `duration`
// of receive time when the stream's keyframes allow it. Dropping from the front
// only moves `head`; dead entries are compacted away in one removal.
// A plain value: no locking, used on its owner's queue only.
struct PreRollBuffer {
    double duration = 5;
    std::int64_t maxBytes = 50'331'648;
    std::vector<TimedAccessUnit> items;
    std::int64_t head = 0;
    std::int64_t byteCount = 0;

    PreRollBuffer(double duration, std::int64_t maxBytes) : duration(duration), maxBytes(maxBytes) {}

    bool isEmpty() const { return head == static_cast<std::int64_t>(items.size()); }
    std::int64_t count() const { return static_cast<std::int64_t>(items.size()) - head; }
    // Receive time from the first live entry to the last, in seconds.
    double timeSpan() const;

    void append(TimedAccessUnit item);
    // Whether `unit` shows that time went backwards or stood still (so everything older goes).
    bool restartsTime(const AccessUnit& unit) const;
    void trim(std::chrono::system_clock::time_point now);
    void advanceHead(std::int64_t index);
    // Empties the buffer, keeping the storage.
    void removeAll();
    // The live entries in order; leaves the buffer empty.
    std::vector<TimedAccessUnit> drain();

    // More dead entries than this (and more than half the storage) are compacted away.
    static constexpr std::int64_t compactionThreshold = 256;
};

}  // namespace zt
