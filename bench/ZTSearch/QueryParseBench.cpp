// The rule-based query parser with 16 cameras, on a short query, on a
// 300-character one in three languages and on 300 characters of hostile text
// (stacked accents, Han runs, near-miss words, dates and times), each against a
// bare scan that looks every table phrase up once in the same padded
// normalised text.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "ZTSearch/QueryRules.hpp"
#include "ZTSearch/QueryText.hpp"
#include "common/Figure.hpp"

namespace {

using namespace zt;

// Times the query parser on three fixed texts and compares the two large ones with a plain
// substring search for the parser's own table phrases. The calendar and the camera list are built
// once and shared by the runs, and the current time is a constant, so relative dates resolve alike
// in each run. The parse benchmarks include whatever the parser does to the raw text, while the
// scan prepares its text before the timed loop. A console reporter keeps the time of each
// benchmark by function name, and the main function turns these into figures and ratios once the
// runs are over.
const SearchCalendar& calendar() {
    static const SearchCalendar c("America/New_York");
    return c;
}

// A fixed instant keeps words such as "yesterday" on the same date in each run, so the work and
// the results do not depend on the day of the measurement.
const SearchTime now = SearchTime(std::chrono::seconds(1749668400));  // 2025-06-11 15:00 EDT

// The ids are random but drawn once, so all parses in a process see the same list. Two names lie
// outside ASCII, one accented and one in Han characters.
const std::vector<SearchCamera>& cameras() {
    static const std::vector<SearchCamera> list = [] {
        std::vector<SearchCamera> out;
        for (const char* name :
             {"Front Door", "Back Yard", "Garage", "Driveway", "Porch", "Patio", "Side Gate", "Kitchen",
              "Living Room", "Nursery", "Office", "Basement", "Pool", "Shed", "Cámara Entrada", "后院"}) {
            out.push_back({UUID::random(), name});
        }
        return out;
    }();
    return list;
}

const std::string shortQuery = "red car at the front door yesterday";
const std::string longQuery =
    "Anyone in a red shirt or a blue jacket with a backpack near the garage or the front door this morning, "
    "un hombre con sombrero y un perro marrón en el patio trasero ayer por la tarde, "
    "昨天晚上车库门口的白色面包车和穿红色上衣的访客, delivery van dropping a package at 2025-06-03 14:30, "
    "una camioneta gris en la calle oscura.";

// 300 characters that keep every stage busy: each Latin letter carries three
// accents, and phrase starts, digits and Han phrases follow one another.
const std::string hostileQuery = [] {
    std::string out;
    // Some pieces complete each other: "2025-06-0" and "1 " join to a full date, "14:3" and "0 "
    // to a time, while "night vis " breaks off inside a word.
    const char* pieces[] = {"r\u0301\u0302\u0303",
                            "e\u0301\u0302\u0303",
                            "d\u0301\u0302\u0303 ",
                            "红衣",
                            "人",
                            "车",
                            "2025-06-0",
                            "1 ",
                            "14:3",
                            "0 ",
                            "cars ",
                            "night vis "};
    // One round of the twelve pieces is 66 bytes, so 2,000 bytes take more than 30 rounds. That is
    // well over 300 characters, even when a letter and its three accents count as one, so the cut
    // below has enough text.
    for (std::size_t i = 0; out.size() < 2000; ++i) out += pieces[i % std::size(pieces)];
    return std::string(zt::detail::prefixCharacters(out, 300));
}();

// Flattens the four phrase tables into one list of views into the tables' own strings. A phrase
// that stands in two tables is listed, and later searched, twice.
std::vector<std::string_view> allPhrases() {
    std::vector<std::string_view> all;
    for (const auto& row : QueryRules::kindSynonyms)
        all.insert(all.end(), row.words.begin(), row.words.end());
    for (const auto& row : QueryRules::timePhrases)
        all.insert(all.end(), row.synonyms.begin(), row.synonyms.end());
    for (const auto& group : QueryRules::cameraGroups) all.insert(all.end(), group.begin(), group.end());
    for (const auto& row : QueryRules::appearancePhrases) {
        all.insert(all.end(), row.synonyms.begin(), row.synonyms.end());
    }
    return all;
}

void BM_ParseShort(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(QueryRules::parse(shortQuery, cameras(), now, calendar()));
}
// The unit is more than display: the reporter stores the time in the benchmark's own unit under a
// map of microseconds, so a benchmark registered with another unit would give wrong figures.
BENCHMARK(BM_ParseShort)->Unit(benchmark::kMicrosecond);

void BM_ParseLong(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(QueryRules::parse(longQuery, cameras(), now, calendar()));
}
BENCHMARK(BM_ParseLong)->Unit(benchmark::kMicrosecond);

void BM_ParseHostile(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(QueryRules::parse(hostileQuery, cameras(), now, calendar()));
}
BENCHMARK(BM_ParseHostile)->Unit(benchmark::kMicrosecond);

// The baseline: one independent search per phrase, with no boundaries checked and no meaning drawn
// from a match.
void phraseScan(benchmark::State& state, const std::string& query) {
    std::string padded(1, ' ');
    // The spaces at both ends let a phrase that carries its own surrounding spaces match at the
    // start or end of the query. "red car" becomes " red car ", for example.
    padded.append(QueryRules::normalize(query)).push_back(' ');
    const std::vector<std::string_view> phrases = allPhrases();
    const std::string_view text = padded;
    for (auto _ : state) {
        std::size_t found = 0;
        // Adds 1 for a phrase that occurs at all, since the search stops at its first match; a
        // phrase that is absent costs a pass over the whole text.
        for (const std::string_view phrase : phrases) found += text.find(phrase) != std::string_view::npos;
        benchmark::DoNotOptimize(found);
    }
}

void BM_PhraseScanLong(benchmark::State& state) {
    phraseScan(state, longQuery);
}
BENCHMARK(BM_PhraseScanLong)->Unit(benchmark::kMicrosecond);

void BM_PhraseScanHostile(benchmark::State& state) {
    phraseScan(state, hostileQuery);
}
BENCHMARK(BM_PhraseScanHostile)->Unit(benchmark::kMicrosecond);

// Prints like the console reporter and also remembers the adjusted real time per iteration. A
// later run under the same name replaces the earlier value.
class TimeReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> microseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Failed runs are left out, so their entry reads as 0 later and the figures that need
            // it are not written.
            if (!run.error_occurred) microseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf(
        "short query: %zu characters; long and hostile queries: %zu and %zu characters; %zu table "
        "phrases\n",
        QueryRules::characterCount(shortQuery), QueryRules::characterCount(longQuery),
        QueryRules::characterCount(hostileQuery), allPhrases().size());
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Looking up a name that did not run, for instance because of a filter on the command line,
    // inserts and returns 0.
    const double shortUs = reporter.microseconds["BM_ParseShort"];
    const double longUs = reporter.microseconds["BM_ParseLong"];
    const double hostileUs = reporter.microseconds["BM_ParseHostile"];
    const double scanUs = reporter.microseconds["BM_PhraseScanLong"];
    const double hostileScanUs = reporter.microseconds["BM_PhraseScanHostile"];
    if (shortUs > 0 && longUs > 0 && scanUs > 0) {
        zt::bench::figure("query_parse_short_us", shortUs, "us");
        zt::bench::figure("query_parse_long_us", longUs, "us");
        // Scan time over parse time, so higher is better: a 20 us scan against a 40 us parse gives
        // 0.5.
        zt::bench::figure("query_parse_vs_phrase_scan", scanUs / longUs, "ratio");
    }
    // Tested apart from the group above, so a filter that runs just the hostile pair still yields
    // its figures.
    if (hostileUs > 0 && hostileScanUs > 0) {
        zt::bench::figure("query_parse_hostile_us", hostileUs, "us");
        zt::bench::figure("query_parse_hostile_vs_phrase_scan", hostileScanUs / hostileUs, "ratio");
    }
    return 0;
}
