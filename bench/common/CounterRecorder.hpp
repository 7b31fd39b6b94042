// Console output as usual, and the counters of every successful run kept, so main() can
// print figures from them.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zt::bench {

class CounterRecorder : public benchmark::ConsoleReporter {
  public:
    // No colour codes: they would run into the figure lines.
    CounterRecorder() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            for (const auto& [name, counter] : run.counters) {
                byBenchmark_[run.benchmark_name()][name] = counter;
                latest_[name] = counter;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // `counter` of the first benchmark, in name order, whose name starts with `prefix`
    // and that has it; 0 when none has.
    double get(const std::string& prefix, const std::string& counter) const {
        for (const auto& [name, values] : byBenchmark_) {
            if (name.rfind(prefix, 0) != 0) continue;
            if (auto it = values.find(counter); it != values.end()) return it->second;
        }
        return 0;
    }

    // The value of `counter` in the last run that had it; 0 when none had.
    double latest(const std::string& counter) const {
        auto it = latest_.find(counter);
        return it == latest_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, std::map<std::string, double>> byBenchmark_;
    std::map<std::string, double> latest_;
};

}  // namespace zt::bench
