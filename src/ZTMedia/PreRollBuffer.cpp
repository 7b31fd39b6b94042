/*
 * Holds a run of recent access units that starts at a keyframe, and drops old units a whole
 * keyframe group at a time. append() decides whether a unit continues the run, stores it and calls
 * trim(), which moves head to a later keyframe, first by age and then by size. Entries before head
 * are dead but stay in the vector, so live indexes start at head until compaction or removeAll()
 * sets it back to 0.
 */
#include "ZTMedia/PreRollBuffer.hpp"

#include <iterator>

namespace zt {

namespace {
double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
}  // namespace

double PreRollBuffer::timeSpan() const {
    if (isEmpty()) return 0;
    return secondsBetween(items[static_cast<std::size_t>(head)].receivedAt, items.back().receivedAt);
}

bool PreRollBuffer::restartsTime(const AccessUnit& unit) const {
    const AccessUnit& last = items.back().unit;
    if (unit.reorderDepth == 0) return last.ptsTicks >= unit.ptsTicks;
    // Pictures of a reordered stream fall back in presentation time by design; time restarts
    // when decode order does not rise or a picture is not after the newest keyframe.
    if (unit.decodeOrder <= last.decodeOrder) return true;
    // The range stops head entries short of rend(), so a dead keyframe is not compared.
    for (auto it = items.rbegin(); it != items.rend() - head; ++it) {
        if (it->unit.isKeyframe) return unit.ptsTicks <= it->unit.ptsTicks;
    }
    return false;
}

void PreRollBuffer::append(TimedAccessUnit item) {
    // Raw ticks on purpose: time that went backwards or stood still discards everything older.
    if (!isEmpty() && restartsTime(item.unit)) removeAll();
    if (isEmpty() && !item.unit.isKeyframe) return;
    // Read before the move below, which gives the item away.
    const auto now = item.receivedAt;
    byteCount += static_cast<std::int64_t>(item.unit.size());
    items.push_back(std::move(item));
    trim(now);
}

void PreRollBuffer::trim(std::chrono::system_clock::time_point now) {
    const auto size = static_cast<std::int64_t>(items.size());
    std::int64_t candidate = head;
    // The newest keyframe that is at least duration old wins. With duration 5 and keyframes
    // received 12, 8 and 4 seconds ago, the run starts at the one 8 seconds old.
    for (std::int64_t i = head + 1; i < size; ++i) {
        const auto& entry = items[static_cast<std::size_t>(i)];
        if (entry.unit.isKeyframe && secondsBetween(entry.receivedAt, now) >= duration) candidate = i;
    }
    advanceHead(candidate);

    while (byteCount > maxBytes) {
        std::int64_t next = -1;
        for (std::int64_t i = head + 1; i < size; ++i) {
            if (items[static_cast<std::size_t>(i)].unit.isKeyframe) {
                next = i;
                break;
            }
        }
        // The last group alone exceeds the limit. Cutting into it would leave units without their
        // keyframe, so all of it goes, the unit just appended included.
        if (next < 0) {
            removeAll();
            return;
        }
        advanceHead(next);
    }

    // With head at 300 this runs once fewer than 600 entries are stored, so the erase shifts fewer
    // entries than it removes.
    if (head > compactionThreshold && static_cast<std::int64_t>(items.size()) < 2 * head) {
        items.erase(items.begin(), items.begin() + head);
        head = 0;
    }
}

void PreRollBuffer::advanceHead(std::int64_t index) {
    if (index <= head) return;
    for (std::int64_t i = head; i < index; ++i) {
        byteCount -= static_cast<std::int64_t>(items[static_cast<std::size_t>(i)].unit.size());
    }
    head = index;
}

void PreRollBuffer::removeAll() {
    items.clear();
    head = 0;
    byteCount = 0;
}

std::vector<TimedAccessUnit> PreRollBuffer::drain() {
    std::vector<TimedAccessUnit> live(std::make_move_iterator(items.begin() + head),
                                      std::make_move_iterator(items.end()));
    removeAll();
    return live;
}

}  // namespace zt
