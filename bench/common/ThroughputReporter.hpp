// Console output as usual, and each successful run's bytes per second kept by benchmark
// name, so main() can print ratios between runs of the same program.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zt::bench {

class ThroughputReporter : public benchmark::ConsoleReporter {
  public:
    explicit ThroughputReporter(bool tabular = false) : tabular_(tabular) {}

    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                bytesPerSecond[run.run_name.function_name] = it->second;
        }
        if (tabular_) output_options_ = OO_Tabular;
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    bool tabular_;
};

}  // namespace zt::bench
