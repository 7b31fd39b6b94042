// Dates as the index stores them: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, millisecond
// precision. The fixed width makes text comparison order dates in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

struct IndexDate {
    using TimePoint = std::chrono::system_clock::time_point;

    // Truncates toward the past to whole milliseconds, so a date read back and
    // bound again matches its stored text exactly.
    static std::string format(TimePoint date);
    // Strict: exactly the stored form with a valid calendar date and time of day,
    // within the range a TimePoint can hold.
    static std::optional<TimePoint> parse(std::string_view text);
    // date + offset; throws DatabaseError (SQLITE_RANGE) when the result leaves the TimePoint range.
    static TimePoint shifted(TimePoint date, std::chrono::milliseconds offset);
};

}  // namespace zt
