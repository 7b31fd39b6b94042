/*
 * Converts between calendar fields and instants with one ICU calendar per time zone. Public
 * methods take the mutex, then let the Impl helpers load the shared calendar and read the result
 * back. Time points are cut to whole milliseconds on the way in and range-checked on the way out.
 * Copies of a SearchCalendar share one Impl, and so its lock and calendar. The mutex is not
 * recursive, so public methods combine the helpers and do not call one another.
 */
#include "ZTSearch/SearchCalendar.hpp"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace zt {

namespace {

using Milliseconds = std::chrono::milliseconds;

// Time points count nanoseconds in 64 bits: about ±292 years around 1970.
constexpr double maxRepresentableMilliseconds = 9.2e12;

std::optional<SearchCalendar::TimePoint> timePointOf(UDate ms) {
    // The test must come before llround, which has no defined result for NaN or huge values.
    // 9.2e12 ms is 9.2e18 ns, just under the 64-bit limit of about 9.22e18.
    if (!std::isfinite(ms) || std::fabs(ms) > maxRepresentableMilliseconds) return std::nullopt;
    return SearchCalendar::TimePoint(
        std::chrono::duration_cast<SearchCalendar::TimePoint::duration>(Milliseconds(std::llround(ms))));
}

struct Split {
    UDate ms;
    SearchCalendar::TimePoint::duration remainder;
};

// Whole milliseconds (rounded down) and the rest; std::chrono::floor would
// overflow on the earliest time points.
Split split(SearchCalendar::TimePoint time) {
    const auto since = time.time_since_epoch();
    auto ms = std::chrono::duration_cast<Milliseconds>(since);  // toward zero
    auto remainder = since - ms;
    // Makes the remainder non-negative before 1970: -1.5 ms first splits into -1 and -0.5, then
    // becomes -2 and +0.5. Without it, an instant just before midnight could land on the next day.
    if (remainder < remainder.zero()) {
        ms -= Milliseconds(1);
        remainder += Milliseconds(1);
    }
    return {static_cast<UDate>(ms.count()), remainder};
}

}  // namespace

struct SearchCalendar::Impl {
    std::mutex mutex;  // icu::Calendar is stateful
    std::unique_ptr<icu::Calendar> calendar;

    // Needs the mutex held, and leaves the calendar set to ms. ICU counts months from 0, hence the
    // + 1.
    std::optional<Day> dayLocked(UDate ms) {
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(ms, status);
        const Day d{calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
                    calendar->get(UCAL_DATE, status)};
        if (U_FAILURE(status)) return std::nullopt;
        return d;
    }

    std::optional<UDate> dateLocked(int year, int month, int day, int hour, int minute, int second) {
        UErrorCode status = U_ZERO_ERROR;
        // Fields left by an earlier call would otherwise take part in resolving the new date.
        calendar->clear();
        calendar->set(UCAL_EXTENDED_YEAR, year);
        calendar->set(UCAL_MONTH, month - 1);
        calendar->set(UCAL_DATE, day);
        calendar->set(UCAL_HOUR_OF_DAY, hour);
        calendar->set(UCAL_MINUTE, minute);
        calendar->set(UCAL_SECOND, second);
        calendar->set(UCAL_MILLISECOND, 0);
        // The fields are resolved only here, so this is where rollover takes effect: 30 February
        // becomes 1 or 2 March.
        const UDate ms = calendar->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return ms;
    }
};

SearchCalendar::SearchCalendar(std::string_view timeZoneID) : impl_(std::make_shared<Impl>()) {
    const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneID.data(), timeZoneID.size()));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    icu::UnicodeString resolved;
    // For an unknown id ICU returns a placeholder zone rather than null, so the id of the result
    // has to be compared.
    if (!zone || zone->getID(resolved) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
        throw std::invalid_argument("unknown time zone");
    }
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the released zone.
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) throw std::invalid_argument("no calendar for the time zone");
    calendar->setLenient(true);
    // If clocks jump from 02:00 to 03:00, 02:30 becomes 03:00. ICU applies this option only to a
    // lenient calendar.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    impl_->calendar = std::move(calendar);
}

std::string SearchCalendar::timeZoneID() const {
    std::lock_guard lock(impl_->mutex);
    icu::UnicodeString id;
    impl_->calendar->getTimeZone().getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::optional<SearchCalendar::TimePoint> SearchCalendar::date(int year, int month, int day, int hour,
                                                              int minute, int second) const {
    std::lock_guard lock(impl_->mutex);
    const auto ms = impl_->dateLocked(year, month, day, hour, minute, second);
    if (!ms) return std::nullopt;
    return timePointOf(*ms);
}

std::optional<SearchCalendar::Day> SearchCalendar::day(TimePoint time) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dayLocked(split(time).ms);
}

// Where a clock change skips midnight, the result is the first valid time of that day.
std::optional<SearchCalendar::TimePoint> SearchCalendar::startOfDay(TimePoint time) const {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->dayLocked(split(time).ms);
    if (!d) return std::nullopt;
    const auto ms = impl_->dateLocked(d->year, d->month, d->day, 0, 0, 0);
    if (!ms) return std::nullopt;
    return timePointOf(*ms);
}

std::optional<SearchCalendar::TimePoint> SearchCalendar::addingDays(int days, TimePoint time) const {
    const Split parts = split(time);
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar->setTime(parts.ms, status);
    // Adding on the date field keeps the wall time across days of 23 or 25 hours, which adding
    // multiples of 24 hours would not.
    impl_->calendar->add(UCAL_DATE, days, status);
    const UDate ms = impl_->calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto result = timePointOf(ms);
    if (!result) return std::nullopt;
    // The remainder is below a millisecond and never negative, so this cannot overflow.
    if (*result > TimePoint::max() - parts.remainder) return std::nullopt;
    return *result + parts.remainder;
}

// Only the calendar date of the given instant is used; its own time of day is dropped.
std::optional<SearchCalendar::TimePoint> SearchCalendar::dateBySettingTime(int hour, int minute, int second,
                                                                           TimePoint day) const {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->dayLocked(split(day).ms);
    if (!d) return std::nullopt;
    const auto ms = impl_->dateLocked(d->year, d->month, d->day, hour, minute, second);
    if (!ms) return std::nullopt;
    return timePointOf(*ms);
}

// Days are compared in this calendar's zone; if either cannot be computed, the answer is false.
bool SearchCalendar::isSameDay(TimePoint a, TimePoint b) const {
    std::lock_guard lock(impl_->mutex);
    const auto da = impl_->dayLocked(split(a).ms);
    const auto db = impl_->dayLocked(split(b).ms);
    return da && db && *da == *db;
}

}  // namespace zt
