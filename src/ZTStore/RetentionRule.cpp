/*
 * Decides whether one segment goes, from its end, its protection, the archive total and the clock;
 * protection is checked before quota, so a full archive still keeps protected segments.
 */
#include "ZTStore/RetentionRule.hpp"

namespace zt {

bool RetentionRule::shouldDelete(const IndexedSegment& segment, std::chrono::system_clock::time_point now,
                                 std::int64_t totalBytes) const {
    using std::chrono::duration;
    if (!segment.end) return false;
    if (segment.eventProtected) return false;
    if (quotaBytes < totalBytes) return true;
    // Exact integer difference where it fits, so "exactly maximumAge old" stays not-older.
    std::chrono::system_clock::rep difference = 0;
    double age = 0;
    if (!__builtin_sub_overflow(now.time_since_epoch().count(), segment.end->time_since_epoch().count(),
                                &difference)) {
        age = duration<double>(std::chrono::system_clock::duration{difference}).count();
    } else {
        // Converting each side to seconds before subtracting cannot overflow; it only costs
        // precision, on gaps this large.
        age = duration<double>(now.time_since_epoch()).count() -
              duration<double>(segment.end->time_since_epoch()).count();
    }
    return maximumAge < age;
}

}  // namespace zt
