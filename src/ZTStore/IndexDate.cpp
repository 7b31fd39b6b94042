/*
 * Converts between time points and fixed-width UTC text, and shifts time points by an offset.
 * format and parse both work on whole milliseconds since the epoch, split into a day count and a
 * time of day. Bad text gives an empty result, while a shift that overflows throws.
 */
#include "ZTStore/IndexDate.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <limits>

#include "ZTStore/DatabaseError.hpp"

namespace zt {

namespace {

using namespace std::chrono;

// Takes plain digits only, so signs and spaces fail. The caller must have checked that the range
// lies inside text.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Fills from the right and pads with zeros: 7 with a count of 3 becomes 007.
void writeDigits(char* out, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

std::string IndexDate::format(TimePoint date) {
    // floor, not duration_cast, which rounds toward zero: 1 ms before the epoch is day -1 plus
    // 86,399,999 ms, written as 1969-12-31 23:59:59.999.
    const auto ms = floor<milliseconds>(date.time_since_epoch());
    const auto day = floor<days>(ms);
    const year_month_day ymd{sys_days{day}};
    const auto timeOfDay = ms - day;
    const auto h = duration_cast<hours>(timeOfDay);
    const auto m = duration_cast<minutes>(timeOfDay - h);
    const auto s = duration_cast<seconds>(timeOfDay - h - m);
    const auto f = timeOfDay - h - m - s;

    std::string text = "0000-00-00 00:00:00.000";
    writeDigits(text.data(), static_cast<int>(ymd.year()), 4);
    writeDigits(text.data() + 5, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
    writeDigits(text.data() + 8, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
    writeDigits(text.data() + 11, static_cast<int>(h.count()), 2);
    writeDigits(text.data() + 14, static_cast<int>(m.count()), 2);
    writeDigits(text.data() + 17, static_cast<int>(s.count()), 2);
    writeDigits(text.data() + 20, static_cast<int>(f.count()), 3);
    return text;
}

std::optional<IndexDate::TimePoint> IndexDate::parse(std::string_view text) {
    // The length is tested first, which makes every index used below valid.
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.') {
        return std::nullopt;
    }
    int y, mo, d, h, mi, s, f;
    if (!readDigits(text, 0, 4, y) || !readDigits(text, 5, 2, mo) || !readDigits(text, 8, 2, d) ||
        !readDigits(text, 11, 2, h) || !readDigits(text, 14, 2, mi) || !readDigits(text, 17, 2, s) ||
        !readDigits(text, 20, 3, f)) {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses dates missing from the calendar, such as 2023-02-29. A leap second (60) is
    // refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

    const std::int64_t dayCount = sys_days{ymd}.time_since_epoch().count();
    // For 1970-01-02 00:00:01.500 this is 1 * 86,400,000 + 1,500 = 86,401,500.
    const std::int64_t msCount = dayCount * 86'400'000 + h * 3'600'000LL + mi * 60'000LL + s * 1000LL + f;
    // The TimePoint's own range, in whole milliseconds; the earliest one (what the
    // earliest TimePoint is stored as) reads back as that TimePoint.
    const auto lowest = floor<milliseconds>(TimePoint::min().time_since_epoch()).count();
    const auto highest = floor<milliseconds>(TimePoint::max().time_since_epoch()).count();
    if (msCount < lowest || msCount > highest) return std::nullopt;
    // lowest was rounded down, so it can lie before TimePoint::min(), and converting it to the
    // clock's finer ticks could overflow.
    if (msCount == lowest) return TimePoint::min();
    return TimePoint{duration_cast<TimePoint::duration>(milliseconds{msCount})};
}

IndexDate::TimePoint IndexDate::shifted(TimePoint date, milliseconds offset) {
    // Works in the clock's own ticks, so digits of date below a millisecond survive.
    const auto delta = duration_cast<TimePoint::duration>(offset).count();
    TimePoint::rep result = 0;
    if (__builtin_add_overflow(date.time_since_epoch().count(), delta, &result)) {
        throw DatabaseError(SQLITE_RANGE, "Date out of range");
    }
    return TimePoint{TimePoint::duration{result}};
}

}  // namespace zt
