// The rule-based parser on real queries in three languages and several zones,
// across daylight-saving changes, and on hostile text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unicode/basictz.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

#include "SearchTimes.hpp"
#include "ZTSearch/QueryRules.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::wall;

// A local date and time without a zone. It becomes an instant only when a test combines it with a
// UTC offset, which lets one table serve many zones.
struct Wall {
    int year, month, day, hour, minute;
};

// One query and the filters it must give. Rows are filled by position, so a new field has to go at
// the end or into each row.
struct QueryCase {
    const char* text;
    // Names may repeat: with two cameras called "Garage", the query "garage" selects both.
    std::vector<const char*> cameraNames;
    std::vector<std::size_t> selected;  // indices into cameraNames
    // Each kind appears once, and not in the order of the text: a query that names a car before a
    // person still lists the person first.
    std::vector<SearchKind> kinds;
    // Start of the window in local time. Parts of the day begin at 06:00 (morning), 12:00
    // (afternoon) and 18:00 (evening, night).
    Wall start;
    // The first moment after the window, so a whole day ends at 00:00 of the next. "last night" is
    // the one evening phrase that runs on to 06:00.
    Wall end;
    // What remains to be matched by appearance, in English whatever the query's language. "red
    // car" leaves "red" because the kind covers the car, and "dog" leaves nothing, yet "white dog"
    // keeps both words. Terms do not follow the text's order: "rayas en la nieve" gives "snow
    // striped".
    const char* visual;
};

// Thirty days before now at the same wall time: 11 days back from June 11 is May 31, and 19 more
// is May 12. Together with nowWall it is the window of a query that states no usable time.
constexpr Wall monthAgo{2025, 5, 12, 15, 0};
constexpr Wall nowWall{2025, 6, 11, 15, 0};

using K = SearchKind;

// now = Wednesday 2025-06-11 15:00 local.
const std::vector<QueryCase>& realQueries() {
    // Built on the first call and shared by all later ones. The time rows show which rule wins. A
    // written date beats "yesterday". Two different dates make a range, in either order, and
    // ignore a part of the day, but the same date twice counts as one day and accepts it. A
    // written time beats a part of the day and, with two dates, belongs to the first one written:
    // "2025-06-03 2025-06-01 14:30" is 14:30 on June 3.
    static const std::vector<QueryCase> cases = {
        {"", {}, {}, {}, monthAgo, nowWall, ""},
        {"person at the front door", {"Front Door"}, {0}, {K::person}, monthAgo, nowWall, ""},
        {"entrada principal", {"Front Door"}, {0}, {}, monthAgo, nowWall, ""},
        {"entrada principal", {"Front Door Cam"}, {}, {}, monthAgo, nowWall, ""},
        {"garage", {"Garage", "Garage"}, {0, 1}, {}, monthAgo, nowWall, ""},
        {"garaje", {"Back Door", "Garage"}, {1}, {}, monthAgo, nowWall, ""},
        {"car port", {"Car Port"}, {0}, {}, monthAgo, nowWall, ""},
        {"night cam", {"Night Cam"}, {0}, {}, monthAgo, nowWall, ""},
        {"red car yesterday", {}, {}, {K::vehicle}, {2025, 6, 10, 0, 0}, {2025, 6, 11, 0, 0}, "red"},
        {"yesterday evening", {}, {}, {}, {2025, 6, 10, 18, 0}, {2025, 6, 11, 0, 0}, ""},
        {"last night", {}, {}, {}, {2025, 6, 10, 18, 0}, {2025, 6, 11, 6, 0}, ""},
        {"tonight", {}, {}, {}, {2025, 6, 11, 18, 0}, {2025, 6, 12, 0, 0}, ""},
        {"this morning", {}, {}, {}, {2025, 6, 11, 6, 0}, {2025, 6, 11, 12, 0}, ""},
        {"this afternoon", {}, {}, {}, {2025, 6, 11, 12, 0}, {2025, 6, 11, 18, 0}, ""},
        {"esta semana", {}, {}, {}, {2025, 6, 4, 15, 0}, nowWall, ""},
        {"night vision", {}, {}, {}, monthAgo, nowWall, "night vision"},
        {"night", {}, {}, {}, {2025, 6, 11, 18, 0}, {2025, 6, 12, 0, 0}, ""},
        {"2025-06-01 2025-06-03 morning", {}, {}, {}, {2025, 6, 1, 0, 0}, {2025, 6, 4, 0, 0}, ""},
        {"2025-06-03 2025-06-01", {}, {}, {}, {2025, 6, 1, 0, 0}, {2025, 6, 4, 0, 0}, ""},
        {"2025-06-03 evening", {}, {}, {}, {2025, 6, 3, 18, 0}, {2025, 6, 4, 0, 0}, ""},
        {"2025-02-30", {}, {}, {}, monthAgo, nowWall, ""},
        {"14:30", {}, {}, {}, {2025, 6, 11, 14, 30}, {2025, 6, 11, 14, 31}, ""},
        {"2025-06-01 at 9:05 evening", {}, {}, {}, {2025, 6, 1, 9, 5}, {2025, 6, 1, 9, 6}, ""},
        {"25:00", {}, {}, {}, monthAgo, nowWall, ""},
        {"10:3", {}, {}, {}, monthAgo, nowWall, ""},
        {"2025-06-03 2025-06-01 14:30", {}, {}, {}, {2025, 6, 3, 14, 30}, {2025, 6, 3, 14, 31}, ""},
        {"yesterday 14:30", {}, {}, {}, {2025, 6, 10, 14, 30}, {2025, 6, 10, 14, 31}, ""},
        {"ayer 9:15", {}, {}, {}, {2025, 6, 10, 9, 15}, {2025, 6, 10, 9, 16}, ""},
        // Only the first written time counts; "25:00" holds none, not even "5:00".
        {"25:00 14:30", {}, {}, {}, {2025, 6, 11, 14, 30}, {2025, 6, 11, 14, 31}, ""},
        {"9:05 14:30", {}, {}, {}, {2025, 6, 11, 9, 5}, {2025, 6, 11, 9, 6}, ""},
        {"0:00", {}, {}, {}, {2025, 6, 11, 0, 0}, {2025, 6, 11, 0, 1}, ""},
        {"23:59", {}, {}, {}, {2025, 6, 11, 23, 59}, {2025, 6, 12, 0, 0}, ""},
        {"12:30pm", {}, {}, {}, monthAgo, nowWall, ""},
        // Rules of the time window, in their order of precedence.
        {"2025-06-03 2025-06-03 morning", {}, {}, {}, {2025, 6, 3, 6, 0}, {2025, 6, 3, 12, 0}, ""},
        {"2025-06-03 last night", {}, {}, {}, {2025, 6, 3, 18, 0}, {2025, 6, 4, 0, 0}, ""},
        {"anoche 2025-06-03", {}, {}, {}, {2025, 6, 3, 0, 0}, {2025, 6, 4, 0, 0}, ""},
        {"昨天晚上", {}, {}, {}, {2025, 6, 10, 18, 0}, {2025, 6, 11, 6, 0}, ""},
        {"2025-06-03 yesterday", {}, {}, {}, {2025, 6, 3, 0, 0}, {2025, 6, 4, 0, 0}, ""},
        {"today this week", {}, {}, {}, {2025, 6, 11, 0, 0}, {2025, 6, 12, 0, 0}, ""},
        {"morning or afternoon", {}, {}, {}, {2025, 6, 11, 6, 0}, {2025, 6, 11, 12, 0}, ""},
        {"afternoon evening", {}, {}, {}, {2025, 6, 11, 12, 0}, {2025, 6, 11, 18, 0}, ""},
        {"yesterday morning", {}, {}, {}, {2025, 6, 10, 6, 0}, {2025, 6, 10, 12, 0}, ""},
        {"ayer por la tarde", {}, {}, {}, {2025, 6, 10, 12, 0}, {2025, 6, 10, 18, 0}, ""},
        {"hoy", {}, {}, {}, {2025, 6, 11, 0, 0}, {2025, 6, 12, 0, 0}, ""},
        {"last week", {}, {}, {}, {2025, 6, 4, 15, 0}, nowWall, ""},
        {"今日", {}, {}, {}, {2025, 6, 11, 0, 0}, {2025, 6, 12, 0, 0}, ""},
        {"man in red shirt", {}, {}, {K::person}, monthAgo, nowWall, "red shirt"},
        {"white dog", {}, {}, {K::pet}, monthAgo, nowWall, "white dog"},
        {"dog", {}, {}, {K::pet}, monthAgo, nowWall, ""},
        {"cats and dogs", {}, {}, {K::pet}, monthAgo, nowWall, ""},
        {"camión rojo", {}, {}, {K::vehicle}, monthAgo, nowWall, "red truck"},
        {"fire", {}, {}, {}, monthAgo, nowWall, ""},
        {"flames", {}, {}, {}, monthAgo, nowWall, "fire"},
        {"fire truck", {}, {}, {K::vehicle}, monthAgo, nowWall, "fire truck"},
        // A synonym of a row already listed is still removed, so "roja" is not red again.
        {"camisa roja y camiseta roja", {}, {}, {}, monthAgo, nowWall, "red shirt"},
        {"fire engine fire truck", {}, {}, {K::vehicle}, monthAgo, nowWall, "fire truck"},
        {"fire engine behind a truck", {}, {}, {K::vehicle}, monthAgo, nowWall, "fire truck truck"},
        {"policia con uniforme a rayas en la nieve",
         {},
         {},
         {},
         monthAgo,
         nowWall,
         "police uniform snow striped"},
        {"perro blanco y gato", {}, {}, {K::pet}, monthAgo, nowWall, "white dog cat"},
        {"红衣人", {}, {}, {K::person}, monthAgo, nowWall, "red shirt"},
        {"ＰＥＲＳＯＮ ｔｏｄａｙ", {}, {}, {K::person}, {2025, 6, 11, 0, 0}, {2025, 6, 12, 0, 0}, ""},
        {"delivery person with a package today",
         {},
         {},
         {K::person, K::package},
         {2025, 6, 11, 0, 0},
         {2025, 6, 12, 0, 0},
         ""},
        {"Perros en el patio trasero ayer",
         {"Backyard"},
         {0},
         {K::pet},
         {2025, 6, 10, 0, 0},
         {2025, 6, 11, 0, 0},
         ""},
        {"un hombre con chaqueta negra en la puerta principal esta mañana",
         {"Front Door", "Garage"},
         {0},
         {K::person},
         {2025, 6, 11, 6, 0},
         {2025, 6, 11, 12, 0},
         "black jacket"},
        {"camioneta blanca en la entrada de autos",
         {"Driveway"},
         {0},
         {K::vehicle},
         monthAgo,
         nowWall,
         "white truck"},
        {"gato naranja anoche", {}, {}, {K::pet}, {2025, 6, 10, 18, 0}, {2025, 6, 11, 6, 0}, "orange cat"},
        {"昨天下午门廊有快递", {"Porch"}, {0}, {K::package}, {2025, 6, 10, 12, 0}, {2025, 6, 10, 18, 0}, ""},
        {"白色汽车 2025-06-09", {}, {}, {K::vehicle}, {2025, 6, 9, 0, 0}, {2025, 6, 10, 0, 0}, "white"},
        {"蓝色上衣的访客 上午", {}, {}, {K::person}, {2025, 6, 11, 6, 0}, {2025, 6, 11, 12, 0}, "blue shirt"},
        {"最近一周 车库 的车", {"Garage"}, {0}, {K::vehicle}, {2025, 6, 4, 15, 0}, nowWall, ""},
        // ICU's word boundaries: no date before a Han character, no time after one.
        {"2025-06-01的包裹", {}, {}, {K::package}, monthAgo, nowWall, ""},
        {"下午3:30的快递", {}, {}, {K::package}, {2025, 6, 11, 12, 0}, {2025, 6, 11, 18, 0}, ""},
        // A written time is on the 24-hour clock, whatever word stands before it.
        {"下午 3:30 的快递", {}, {}, {K::package}, {2025, 6, 11, 3, 30}, {2025, 6, 11, 3, 31}, ""},
    };
    return cases;
}

// Checks every case of the table in one zone whose UTC offset (minutes) holds
// from 2025-05-11 to 2025-06-13.
void expectRealQueries(const char* zoneID, int offsetMinutes) {
    // One calendar serves the whole table; the offset is used only to compute the expected
    // instants, so the two are independent.
    const SearchCalendar calendar(zoneID);
    const auto at = [&](Wall w) {
        // Local time minus the offset is UTC: 15:00 at -240 minutes becomes 19:00. This holds only
        // while the offset stays the same over the whole table, which the caller must ensure.
        return wall(w.year, w.month, w.day, w.hour, w.minute) - std::chrono::minutes(offsetMinutes);
    };
    const SearchTime now = at(nowWall);
    for (const QueryCase& c : realQueries()) {
        std::vector<SearchCamera> cameras;
        // Fresh random ids tell cameras of the same name apart, so the expected ids are looked up
        // by index.
        for (const char* name : c.cameraNames) cameras.push_back({UUID::random(), name});
        std::vector<UUID> expectedCameras;
        for (const std::size_t i : c.selected) expectedCameras.push_back(cameras[i].id);

        const EventQuery query = QueryRules::parse(c.text, cameras, now, calendar);
        // Adds the query and the zone to each failure below; it lasts until the end of this loop
        // pass.
        SCOPED_TRACE(std::string("\"") + c.text + "\" in " + zoneID);
        EXPECT_EQ(query.kinds, c.kinds);
        EXPECT_EQ(query.cameras, expectedCameras);
        // Both sides go through describe, so a mismatch prints its text and not a raw time point.
        EXPECT_EQ(describe(query.start), describe(at(c.start)));
        EXPECT_EQ(describe(query.end), describe(at(c.end)));
        EXPECT_EQ(query.visual, c.visual);
    }
}

// The offset counts minutes east of UTC, so zones west of it are negative.
struct Zone {
    const char* id;
    int offsetMinutes;  // from 2025-05-11 to 2025-06-13
};

class RealQueriesTest : public ::testing::TestWithParam<Zone> {};

TEST_P(RealQueriesTest, GiveTheirFilters) {
    expectRealQueries(GetParam().id, GetParam().offsetMinutes);
}

// The offsets include half and quarter hours and both ends of the range. In Pago Pago, 15:00 on
// June 11 is 02:00 UTC on June 12, so a day taken from the UTC date would be one off.
INSTANTIATE_TEST_SUITE_P(Zones, RealQueriesTest,
                         ::testing::Values(Zone{"America/New_York", -240}, Zone{"Europe/Madrid", 120},
                                           Zone{"Asia/Shanghai", 480}, Zone{"UTC", 0},
                                           Zone{"Asia/Kolkata", 330}, Zone{"Asia/Kathmandu", 345},
                                           Zone{"America/St_Johns", -150}, Zone{"Australia/Sydney", 600},
                                           Zone{"Pacific/Kiritimati", 840}, Zone{"Pacific/Pago_Pago", -660}),
                         [](const auto& info) {
                             std::string name = info.param.id;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // parameter name, so "America/New_York" becomes
                                 // "America_New_York". Names must stay unique after this
                                 // replacement.
                                 if (c == '/') c = '_';
                             }
                             return name;
                         });

// The same table in every zone of the time-zone data whose offset does not
// change around the month the table spans (the offsets come from ICU's zone
// rules, not from the calendar under test).
TEST(RealQueriesEverywhereTest, EveryZoneWithASteadyOffset) {
    // ICU calls return at once when the status passed in already holds a failure, so it must start
    // as zero error.
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns the enumeration. This zone type leaves out aliases and zones without a
    // place, such as UTC, so a zone is not tested again under an old name.
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createTimeZoneIDEnumeration(
        UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU dates are milliseconds since 1970 in UTC. The table spans May 12 15:00 to June 12 00:00
    // local time, and a day or so on each side leaves room for any zone's offset.
    const UDate from = 1746921600000.0;  // 2025-05-11 00:00 UTC
    const UDate to = 1749772800000.0;    // 2025-06-13 00:00 UTC
    int zones = 0;
    while (const char* id = ids->next(nullptr, status)) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
        // The query for the next transition is declared in BasicTimeZone, not in TimeZone, hence
        // the cast; a zone of another class is skipped.
        const auto* rules = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
        if (!rules) continue;
        icu::TimeZoneTransition next;
        // A change exactly at the start does not count, because the offset read below already
        // includes it. A zone whose next change comes on or after June 13, or that has none, is
        // kept.
        if (rules->getNextTransition(from, false, next) && next.getTime() < to) continue;
        int32_t raw = 0;
        int32_t dst = 0;
        // The false says that the date is UTC and not local time. The offset and the daylight
        // saving come back separately in milliseconds: New York gives -18,000,000 and 3,600,000,
        // together -240 minutes.
        zone->getOffset(from, false, raw, dst, status);
        ASSERT_TRUE(U_SUCCESS(status)) << id;
        expectRealQueries(id, (raw + dst) / 60000);
        ++zones;
    }
    // Keeps the test from passing on an enumeration that ended early or on a filter that skipped
    // nearly everything.
    EXPECT_GT(zones, 300);
}

// Start and end are instants here, not wall times, because a local time in these cases may be
// skipped or occur twice and would not name one moment.
struct DSTCase {
    const char* zone;
    SearchTime now;
    const char* text;
    SearchTime start;
    SearchTime end;
};

// Instants in UTC: New York is UTC-5 in winter and UTC-4 in summer; Havana
// moves from UTC-5 to UTC-4 at 00:00 on 2025-03-09, so that day starts at 01:00.
TEST(QueryParserDSTTest, DaysOf23And25HoursSkippedAndRepeatedTimes) {
    const SearchTime springNow = wall(2025, 3, 9, 19);  // 15:00 EDT
    const SearchTime fallNow = wall(2025, 11, 2, 20);   // 15:00 EST
    const SearchTime havanaNow = wall(2025, 3, 9, 19);  // 15:00 CDT
    // 12:00 local on the day after the change, so "yesterday" is the day that began at 01:00.
    const SearchTime havanaNextDay = wall(2025, 3, 10, 16);
    // Three and a half hours before that evening's change, so the windows for today and tonight
    // have to look ahead to it.
    const SearchTime pyongyangNow = wall(2018, 5, 4, 11, 30);  // 20:00 local
    const SearchTime dhakaNow = wall(2009, 6, 20, 5);          // 12:00 local
    const SearchTime apiaNow = wall(2011, 12, 30, 22);         // 2011-12-31 12:00 local
    // On March 9 New York has no 2:30, so it resolves to the first moment after the gap, 07:00
    // UTC, the same as 3:00. That day runs from 05:00 to 04:00 UTC, 23 hours; November 2 runs from
    // 04:00 to 05:00, 25 hours. 1:30 occurs twice there and the first is taken, 05:30 UTC. Default
    // windows keep the wall time: 30 days before 15:00 EDT is 15:00 EST, 20:00 UTC on February 7.
    const DSTCase cases[] = {
        {"America/New_York", springNow, "today", wall(2025, 3, 9, 5), wall(2025, 3, 10, 4)},
        {"America/New_York", springNow, "yesterday", wall(2025, 3, 8, 5), wall(2025, 3, 9, 5)},
        {"America/New_York", springNow, "2:30", wall(2025, 3, 9, 7), wall(2025, 3, 9, 7, 1)},
        {"America/New_York", springNow, "3:00", wall(2025, 3, 9, 7), wall(2025, 3, 9, 7, 1)},
        {"America/New_York", springNow, "1:59", wall(2025, 3, 9, 6, 59), wall(2025, 3, 9, 7)},
        {"America/New_York", springNow, "last night", wall(2025, 3, 8, 23), wall(2025, 3, 9, 10)},
        {"America/New_York", springNow, "this morning", wall(2025, 3, 9, 10), wall(2025, 3, 9, 16)},
        {"America/New_York", springNow, "this week", wall(2025, 3, 2, 20), springNow},
        {"America/New_York", springNow, "", wall(2025, 2, 7, 20), springNow},
        {"America/New_York", fallNow, "today", wall(2025, 11, 2, 4), wall(2025, 11, 3, 5)},
        {"America/New_York", fallNow, "1:30", wall(2025, 11, 2, 5, 30), wall(2025, 11, 2, 5, 31)},
        {"America/New_York", fallNow, "last night", wall(2025, 11, 1, 22), wall(2025, 11, 2, 11)},
        {"America/New_York", fallNow, "tonight", wall(2025, 11, 2, 23), wall(2025, 11, 3, 5)},
        {"America/New_York", fallNow, "", wall(2025, 10, 3, 19), fallNow},
        {"America/New_York", wall(2025, 11, 3, 17), "last night", wall(2025, 11, 2, 23),
         wall(2025, 11, 3, 11)},
        {"America/New_York", wall(2025, 3, 10, 16), "yesterday", wall(2025, 3, 9, 5), wall(2025, 3, 10, 4)},
        {"America/New_York", fallNow, "2025-11-01 2025-11-02", wall(2025, 11, 1, 4), wall(2025, 11, 3, 5)},
        // Havana: windows that run to the end of a day end at the next day's start.
        {"America/Havana", havanaNow, "today", wall(2025, 3, 9, 5), wall(2025, 3, 10, 4)},
        {"America/Havana", havanaNow, "tonight", wall(2025, 3, 9, 22), wall(2025, 3, 10, 4)},
        {"America/Havana", havanaNow, "0:30", wall(2025, 3, 9, 5), wall(2025, 3, 9, 5, 1)},
        {"America/Havana", havanaNow, "2025-03-08", wall(2025, 3, 8, 5), wall(2025, 3, 9, 5)},
        {"America/Havana", havanaNow, "2025-03-09", wall(2025, 3, 9, 5), wall(2025, 3, 10, 4)},
        {"America/Havana", havanaNow, "2025-03-08 2025-03-09", wall(2025, 3, 8, 5), wall(2025, 3, 10, 4)},
        {"America/Havana", havanaNextDay, "yesterday", wall(2025, 3, 9, 5), wall(2025, 3, 10, 4)},
        {"America/Havana", havanaNextDay, "yesterday evening", wall(2025, 3, 9, 22), wall(2025, 3, 10, 4)},
        {"America/Havana", havanaNextDay, "last night", wall(2025, 3, 9, 22), wall(2025, 3, 10, 10)},
        // Pyongyang went from UTC+8:30 to UTC+9 at 23:30 on 2018-05-04: a time that
        // the change moves into the next day is no time, and that day ends at 23:30.
        {"Asia/Pyongyang", pyongyangNow, "23:45", wall(2018, 4, 4, 11, 30), pyongyangNow},
        {"Asia/Pyongyang", pyongyangNow, "23:29", wall(2018, 5, 4, 14, 59), wall(2018, 5, 4, 15)},
        {"Asia/Pyongyang", pyongyangNow, "today", wall(2018, 5, 3, 15, 30), wall(2018, 5, 4, 15)},
        {"Asia/Pyongyang", pyongyangNow, "tonight", wall(2018, 5, 4, 9, 30), wall(2018, 5, 4, 15)},
        // Dhaka skipped 23:00 to 24:00 on 2009-06-19: without its time the date is the whole day.
        {"Asia/Dhaka", dhakaNow, "2009-06-19 23:30", wall(2009, 6, 18, 18), wall(2009, 6, 19, 17)},
        {"Asia/Dhaka", dhakaNow, "yesterday 23:30", wall(2009, 6, 18, 18), wall(2009, 6, 19, 17)},
        {"Asia/Dhaka", dhakaNow, "yesterday 22:59", wall(2009, 6, 19, 16, 59), wall(2009, 6, 19, 17)},
        // Apia skipped 2011-12-30 altogether (UTC-10 to UTC+14).
        {"Pacific/Apia", apiaNow, "today", wall(2011, 12, 30, 10), wall(2011, 12, 31, 10)},
        {"Pacific/Apia", apiaNow, "2011-12-29 2011-12-31", wall(2011, 12, 29, 10), wall(2011, 12, 31, 10)},
        {"Pacific/Apia", apiaNow, "2011-12-29", wall(2011, 12, 29, 10), wall(2011, 12, 30, 10)},
    };
    for (const DSTCase& c : cases) {
        const SearchCalendar calendar(c.zone);
        // These cases are about time alone, so no cameras are passed.
        const EventQuery query = QueryRules::parse(c.text, {}, c.now, calendar);
        SCOPED_TRACE(std::string("\"") + c.text + "\" in " + c.zone + " at " + describe(c.now));
        EXPECT_EQ(describe(query.start), describe(c.start));
        EXPECT_EQ(describe(query.end), describe(c.end));
    }
}

TEST(SearchCalendarTest, ResolvesSkippedAndRepeatedWallTimes) {
    const SearchCalendar newYork("America/New_York");
    // A skipped time moves to the end of the gap, 03:00 EDT, and is not shifted by an hour to
    // 3:30.
    EXPECT_EQ(describe(*newYork.date(2025, 3, 9, 2, 30)), describe(wall(2025, 3, 9, 7)));
    // Of two equal wall times the earlier counts: 1:30 EDT is 05:30 UTC, and 1:30 EST would be
    // 06:30.
    EXPECT_EQ(describe(*newYork.date(2025, 11, 2, 1, 30)), describe(wall(2025, 11, 2, 5, 30)));
    EXPECT_EQ(describe(*newYork.startOfDay(wall(2025, 3, 9, 23))), describe(wall(2025, 3, 9, 5)));
    // Calendar days keep the wall time, and what is below a millisecond.
    const SearchTime precise = wall(2025, 3, 9, 19) + 123456789ns;
    // 15:00 EDT becomes 15:00 EST a week earlier, 20:00 UTC, so the step is 167 hours and not 168.
    // The extra nanoseconds would be cut to 123 milliseconds by a result rounded to whole ones.
    EXPECT_EQ(*newYork.addingDays(-7, precise), wall(2025, 3, 2, 20) + 123456789ns);
    const SearchCalendar havana("America/Havana");
    // Midnight does not exist on this day in Havana, so the day starts at 01:00 local, which is
    // 05:00 UTC.
    EXPECT_EQ(describe(*havana.startOfDay(wall(2025, 3, 9, 19))), describe(wall(2025, 3, 9, 5)));
    EXPECT_EQ(havana.timeZoneID(), "America/Havana");
    // An unknown zone fails in the constructor, so no calendar with a replacement zone comes into
    // being.
    EXPECT_THROW(SearchCalendar("Mars/Olympus_Mons"), std::invalid_argument);
}

// Time points hold about 292 years either side of 1970; the calendar gives no
// date beyond them, and every window then falls back without running backwards.
TEST(QueryParserRangeTest, WindowsAtTheEndsOfTheTimeRange) {
    // These instants lie close to the ends of what the calendar accepts: on this day 06:00 still
    // resolves, but 12:00 does not.
    const SearchTime late = wall(2261, 7, 15, 11);
    const SearchTime early = wall(1678, 6, 19, 5);
    // A bound that has no date falls back to one that has. At the late end "this morning" keeps
    // its 06:00 start and gets it as its end too, an empty window, and "14:30" is dropped for the
    // default window. At the early end 30 days back has no date, so the default starts at now. A
    // written date out of range is skipped, which turns the pair from 1678 into the single day
    // June 20.
    const DSTCase cases[] = {
        {"UTC", late, "", wall(2261, 6, 15, 11), late},
        {"UTC", late, "yesterday", wall(2261, 7, 14), wall(2261, 7, 15)},
        {"UTC", late, "this morning", wall(2261, 7, 15, 6), wall(2261, 7, 15, 6)},
        {"UTC", late, "tonight", wall(2261, 7, 15), wall(2261, 7, 15)},
        {"UTC", late, "14:30", wall(2261, 6, 15, 11), late},
        {"UTC", late, "yesterday 14:30", wall(2261, 7, 14, 14, 30), wall(2261, 7, 14, 14, 31)},
        {"UTC", late, "2261-07-14 2261-07-15", wall(2261, 7, 14), wall(2261, 7, 15)},
        {"UTC", early, "last night", wall(1678, 6, 19, 18), wall(1678, 6, 19, 18)},
        {"UTC", early, "", early, early},
        {"UTC", early, "1678-06-18 1678-06-20", wall(1678, 6, 20), wall(1678, 6, 21)},
    };
    for (const DSTCase& c : cases) {
        const SearchCalendar calendar(c.zone);
        const EventQuery query = QueryRules::parse(c.text, {}, c.now, calendar);
        SCOPED_TRACE(std::string("\"") + c.text + "\" at " + describe(c.now));
        EXPECT_EQ(describe(query.start), describe(c.start));
        EXPECT_EQ(describe(query.end), describe(c.end));
    }
    // The zones lie up to 25 hours apart, so the limit falls at different local hours and on
    // different local days.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        const SearchCalendar calendar(zone);
        for (const SearchTime now : {late, wall(2261, 7, 15, 2), wall(2261, 7, 14, 20), wall(1678, 6, 18, 20),
                                     early, wall(1678, 7, 10, 5)}) {
            for (const char* text :
                 {"", "today", "tonight", "last night", "yesterday", "this morning", "this afternoon",
                  "this week", "yesterday evening", "2261-07-15 evening", "1678-06-18 1678-06-20 morning"}) {
                const EventQuery query = QueryRules::parse(text, {}, now, calendar);
                // Only the order is checked here; the exact bounds are in the table above. Equal
                // bounds are allowed, since an empty window is the agreed fallback.
                EXPECT_LE(query.start, query.end) << text << " in " << zone << " at " << describe(now);
            }
        }
    }
    // At the very ends of the type not even the day of now can be worked out, so both bounds
    // become now itself.
    for (const SearchTime now : {SearchTime::min(), SearchTime::max()}) {
        const SearchCalendar calendar("Asia/Shanghai");
        for (const char* text : {"", "today", "last night", "this week", "14:30", "yesterday 14:30"}) {
            const EventQuery query = QueryRules::parse(text, {}, now, calendar);
            EXPECT_EQ(query.start, now) << text;
            EXPECT_EQ(query.end, now) << text;
        }
    }
    const SearchCalendar utc("UTC");
    // The result would fall on June 17, before the first date accepted. No value comes back, where
    // plain arithmetic on time points near the limit could overflow.
    EXPECT_FALSE(utc.addingDays(-1, wall(1678, 6, 18, 20)));
    EXPECT_FALSE(utc.addingDays(1, wall(2261, 7, 15, 0)));
    // 11:00 on this day can be held, but the midnight before it is out of reach.
    EXPECT_FALSE(utc.startOfDay(wall(1678, 6, 18, 11)));
}

TEST(QueryParserDatesTest, InvalidAndFarDatesAreSkipped) {
    const SearchCalendar calendar("Europe/Madrid");
    // The last argument agrees with Madrid's offset from UTC in hours: 2 in June, and 1 for the
    // February date further down.
    const SearchTime now = wall(2025, 6, 11, 15, 0, 2);
    // A date that is skipped must leave the same window as an empty query, so that window is the
    // reference for each text.
    const EventQuery defaults = QueryRules::parse("", {}, now, calendar);
    // Three reasons to skip a date are mixed here: a day or month that does not exist, a real date
    // beyond the range of time points (1066, 9999), and a wrong form. "12025-06-01" must not be
    // read as the 2025 date inside it, nor "2025-06-011" as June 1.
    for (const char* text :
         {"9999-99-99", "0000-01-01", "2025-13-01", "2025-00-10", "2025-06-31", "2025-06-00", "9999-12-31",
          "1066-10-14", "12025-06-01", "2025-06-011", "2025-6-1", "2025/06/01"}) {
        const EventQuery query = QueryRules::parse(text, {}, now, calendar);
        EXPECT_EQ(query.start, defaults.start) << text;
        EXPECT_EQ(query.end, defaults.end) << text;
    }
    // The leap day of 2024 and January 2 count. 2025 has no February 29, and the x directly before
    // a date leaves no word boundary there.
    EXPECT_EQ(QueryRules::explicitDates("2024-02-29 2025-02-29 x2025-01-01 2025-01-02", calendar).size(), 2u);
    EXPECT_EQ(QueryRules::calendarDay(2024, 2, 29, calendar), wall(2024, 2, 29, 0, 0, 1));
    // A day that does not exist gives no value and does not roll over to March 1.
    EXPECT_FALSE(QueryRules::calendarDay(2025, 2, 29, calendar));
    EXPECT_EQ(QueryRules::atHour(18, wall(2025, 6, 1, 0, 0, 2), calendar), wall(2025, 6, 1, 18, 0, 2));
}

// What a user may paste or a broken keyboard may send: a result, quickly.
TEST(QueryParserBadInputTest, HugeBrokenAndHostileText) {
    const SearchCalendar calendar("America/New_York");
    const SearchTime now = wall(2025, 6, 11, 19);
    // What the parser gives when it recognises nothing; the inputs below that hold no known word
    // must equal it in full.
    const EventQuery defaults = QueryRules::parse("", {}, now, calendar);

    std::string pasted;
    const std::string chunk = "red car yesterday 2025-06-01 前门 有人 14:30 night vision ";
    while (pasted.size() < 10'000'000) pasted += chunk;
    const EventQuery huge =
        QueryRules::parse(pasted, std::vector<SearchCamera>{{UUID::random(), "Front Door"}}, now, calendar);
    // Every repeat names both kinds and the camera, yet each is listed once.
    EXPECT_EQ(huge.kinds, (std::vector<SearchKind>{SearchKind::person, SearchKind::vehicle}));
    EXPECT_EQ(huge.cameras.size(), 1u);
    // The same date over and over counts as a single day, so the written time applies to it: 14:30
    // EDT is 18:30 UTC.
    EXPECT_EQ(describe(huge.start), describe(wall(2025, 6, 1, 18, 30)));
    // "night vision" is read as a phrase for appearance, so its "night" sets no time.
    EXPECT_EQ(huge.visual, "night vision red");

    std::string marks;
    for (int g = 0; g < 300; ++g) {
        marks += "a";
        for (int m = 0; m < 1000; ++m) marks += "\u0301";
    }
    // Normalizing removes the combining marks and leaves the 300 letters; characterCount sees the
    // same 300 in the raw text because it counts a letter with its marks as one.
    EXPECT_EQ(QueryRules::normalize(marks), std::string(300, 'a'));
    EXPECT_EQ(QueryRules::characterCount(marks), 300u);
    EXPECT_EQ(QueryRules::parse(marks, {}, now, calendar), defaults);
    // An accent on each letter does not hide the word "car".
    EXPECT_EQ(QueryRules::parse("c\u0301a\u0301r\u0301", {}, now, calendar).kinds,
              std::vector<SearchKind>{SearchKind::vehicle});

    // The explicit length of 13 keeps the zero byte, where a plain C string would end after
    // "person". The zero byte separates the two words, and the ill-formed bytes at the end do not
    // spoil "car".
    EXPECT_EQ(QueryRules::parse(std::string("person\0car\xff\xfe\xc3", 13), {}, now, calendar).kinds,
              (std::vector<SearchKind>{SearchKind::person, SearchKind::vehicle}));
    // Invisible direction controls touch both words and must not keep them from matching. Dog and
    // cat are the same kind, which is listed once.
    EXPECT_EQ(QueryRules::parse("\u202Edog\u202C \u2067cat\u2069 \u200E", {}, now, calendar).kinds,
              std::vector<SearchKind>{SearchKind::pet});
    EXPECT_EQ(QueryRules::parse(std::string(1000, '\0'), {}, now, calendar), defaults);

    std::string dates;
    // The month runs from 1 to 6 and the day from 10 to 19, so the texts go from 2025-01-10 (i =
    // 0) to 2025-06-19 (i = 29).
    for (int i = 0; i < 300; ++i)
        dates += "2025-0" + std::to_string(1 + i % 6) + "-1" + std::to_string(i % 10) + " ";
    const EventQuery range = QueryRules::parse(dates, {}, now, calendar);
    // The window spans the earliest and the latest of all the dates, not the first two. It starts
    // at midnight EST, 05:00 UTC, and ends at midnight EDT after June 19, 04:00 UTC on June 20.
    EXPECT_EQ(describe(range.start), describe(wall(2025, 1, 10, 5)));
    EXPECT_EQ(describe(range.end), describe(wall(2025, 6, 20, 4)));

    std::vector<SearchCamera> same(500, SearchCamera{UUID(), "Garage"});
    // The vector was filled with copies of one camera, so each needs an id of its own before the
    // order can be checked.
    for (auto& camera : same) camera.id = UUID::random();
    const EventQuery all = QueryRules::parse("garage", same, now, calendar);
    // Must hold before the loop below indexes the result. No limit applies to the number of
    // cameras, and they come back in the order given.
    ASSERT_EQ(all.cameras.size(), 500u);
    for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(all.cameras[i], same[i].id);
}

}  // namespace
}  // namespace zt
