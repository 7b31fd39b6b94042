// Runs the selected benchmarks with the usual console table and keeps each run's real
// time per iteration by benchmark name, so main() can print figures from them.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zt::bench {

// Real times in seconds times `perSecond` (1e6 gives microseconds), whatever unit each
// benchmark reports in; aggregates under their own names ("…/repeats:5_median").
inline std::map<std::string, double> runForRealTimes(double perSecond) {
    struct Collect : benchmark::ConsoleReporter {
        std::map<std::string, double> times;
        double perSecond;
        explicit Collect(double scale) : ConsoleReporter(OO_Tabular), perSecond(scale) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs)
                times[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * perSecond;
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter(perSecond);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return std::move(reporter.times);
}

}  // namespace zt::bench
