// The Gregorian calendar in one time zone that turns query words into instants.
// Skipped wall times resolve to the next valid time, repeated ones to the first.
// Every result that the calendar cannot give (or that a time point cannot hold)
// is absent, so callers can fall back as they choose.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

class SearchCalendar {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Day {
        int year = 0;  // proleptic: 0 is 1 BC
        int month = 0;
        int day = 0;
        bool operator==(const Day&) const = default;
    };

    // Throws std::invalid_argument for a zone the time-zone data does not know.
    explicit SearchCalendar(std::string_view timeZoneID);

    std::string timeZoneID() const;

    // Lenient: out-of-range fields roll over; callers check the day they get.
    std::optional<TimePoint> date(int year, int month, int day, int hour = 0, int minute = 0,
                                  int second = 0) const;
    std::optional<Day> day(TimePoint time) const;
    std::optional<TimePoint> startOfDay(TimePoint time) const;
    // Same wall time that many calendar days away (sub-millisecond part kept).
    std::optional<TimePoint> addingDays(int days, TimePoint time) const;
    // The date of that wall time on the given day (a skipped time moves forward,
    // possibly into the next day).
    std::optional<TimePoint> dateBySettingTime(int hour, int minute, int second, TimePoint day) const;
    bool isSameDay(TimePoint a, TimePoint b) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zt
