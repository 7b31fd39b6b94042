// Instants for the search tests, computed without the calendar under test.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "ZTSearch/EventQuery.hpp"

namespace zt::test {

// Wall time at a fixed UTC offset (hours); offset 0 is UTC.
inline SearchTime wall(int year, int month, int day, int hour = 0, int minute = 0, int offsetHours = 0) {
    using namespace std::chrono;
    const sys_days date{std::chrono::year(year) / month / day};
    return SearchTime(date) + hours(hour - offsetHours) + minutes(minute);
}

inline std::string describe(SearchTime t) {
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(t);
    const year_month_day ymd{days};
    const hh_mm_ss hms{floor<seconds>(t - days)};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return buffer;
}

}  // namespace zt::test
