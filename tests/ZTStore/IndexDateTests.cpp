#include "ZTStore/IndexDate.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ZTStore/DatabaseError.hpp"

namespace zt {
namespace {

using namespace std::chrono;
using TimePoint = system_clock::time_point;

TimePoint fromMilliseconds(std::int64_t ms) {
    return TimePoint{milliseconds{ms}};
}

TEST(IndexDateTest, FormatsAndParsesKnownInstants) {
    struct Case {
        TimePoint date;
        const char* text;
    };
    const Case cases[] = {
        {fromMilliseconds(0), "1970-01-01 00:00:00.000"},
        {fromMilliseconds(1), "1970-01-01 00:00:00.001"},
        {fromMilliseconds(-1), "1969-12-31 23:59:59.999"},
        {fromMilliseconds(951'782'400'000), "2000-02-29 00:00:00.000"},
        {fromMilliseconds(1'798'761'599'999), "2026-12-31 23:59:59.999"},
        {fromMilliseconds(1'772'366'400'123), "2026-03-01 12:00:00.123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndexDate::format(c.date), c.text);
        EXPECT_EQ(IndexDate::parse(c.text), c.date) << c.text;
    }
}

TEST(IndexDateTest, SubMillisecondFractionsTruncateTowardThePastAndRebindExactly) {
    const TimePoint cases[] = {
        fromMilliseconds(1'772'366'400'123) + microseconds(999),
        fromMilliseconds(-1) + nanoseconds(1),  // just before the epoch
        fromMilliseconds(5) + nanoseconds(999'999),
    };
    for (const auto& date : cases) {
        const std::string text = IndexDate::format(date);
        const auto back = IndexDate::parse(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, floor<milliseconds>(date));
        EXPECT_LE(*back, date);
        EXPECT_EQ(IndexDate::format(*back), text);
    }
}

TEST(IndexDateTest, TextOrderIsTimeOrder) {
    const TimePoint a = fromMilliseconds(-86'400'000LL * 365 * 100);
    const TimePoint b = fromMilliseconds(999);
    const TimePoint c = fromMilliseconds(1'000);
    const TimePoint d = fromMilliseconds(86'400'000LL * 365 * 200);
    EXPECT_LT(IndexDate::format(a), IndexDate::format(b));
    EXPECT_LT(IndexDate::format(b), IndexDate::format(c));
    EXPECT_LT(IndexDate::format(c), IndexDate::format(d));
}

TEST(IndexDateTest, ExtremesOfTheClockRoundTrip) {
    for (const TimePoint date : {TimePoint::min(), TimePoint::max()}) {
        const std::string text = IndexDate::format(date);
        ASSERT_EQ(text.size(), 23u) << text;
        const auto back = IndexDate::parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(IndexDate::format(*back), text);
    }
}

TEST(IndexDateTest, RejectsMalformedAndOutOfRangeText) {
    const char* bad[] = {
        "",
        "2026-01-01",
        "2026-01-01 00:00:00",
        "2026-01-01 00:00:00.0000",
        "2026-01-01T00:00:00.000",
        "2026-13-01 00:00:00.000",
        "2026-02-29 00:00:00.000",
        "2026-01-32 00:00:00.000",
        "2026-01-01 24:00:00.000",
        "2026-01-01 00:60:00.000",
        "2026-01-01 00:00:60.000",
        "2026-01-01 00:00:00.-01",
        "+026-01-01 00:00:00.000",
        "2026-01-01 00:00:00.00a",
        "9999-12-31 23:59:59.999",  // beyond what the clock can hold
        "0001-01-01 00:00:00.000",
    };
    for (const char* text : bad) EXPECT_FALSE(IndexDate::parse(text)) << text;
    EXPECT_FALSE(IndexDate::parse(std::string_view("2026-01-01\0000:00:00.000", 23)));
}

TEST(IndexDateTest, ShiftingPastTheClockRangeIsATypedError) {
    EXPECT_EQ(IndexDate::shifted(fromMilliseconds(10'000), -seconds(5)), fromMilliseconds(5'000));
    try {
        IndexDate::shifted(TimePoint::min(), -seconds(5));
        FAIL() << "expected a range error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), 25);  // SQLITE_RANGE
    }
    EXPECT_THROW(IndexDate::shifted(TimePoint::max(), seconds(5)), DatabaseError);
}

}  // namespace
}  // namespace zt
