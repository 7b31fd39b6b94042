// Live view: what the camera queue pays to publish pictures that routed displays
// receive, against publishing to a bus nobody reads (the reference, same run). The
// routers and sinks work on their own display queues; the camera thread only publishes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/DisplayRouter.hpp"
#include "ZTEngine/PacketBus.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "common/Figure.hpp"

namespace zt {
namespace {

constexpr int gopLength = 30;

// One group of pictures of a 1080p-like stream (bytes the sinks need not decode).
std::vector<AccessUnit> makeGroup() {
    std::vector<AccessUnit> units;
    for (int i = 0; i < gopLength; ++i) {
        AccessUnit unit;
        unit.isKeyframe = i == 0;
        // Only the first unit is a large keyframe, so a group holds 100,000 + 29 x 16,000 =
        // 564,000 bytes. The buffers are made here, before any timing.
        unit.data = makeShared(Bytes(unit.isKeyframe ? 100'000 : 16'000, 0x42));
        unit.ptsTicks = i * 3600;
        units.push_back(std::move(unit));
    }
    return units;
}

void BM_PublishToDisplays(benchmark::State& state) {
    ZTLog::setLevel(ZTLog::Level::fault);
    // The argument is the number of displays; with 0 the loops over displays do nothing and the
    // bus has no reader.
    const auto displayCount = static_cast<std::size_t>(state.range(0));
    ThreadPool pool(4);
    auto bus = PacketBus::create();
    std::vector<DisplaySinkHandle> displays;
    for (std::size_t i = 0; i < displayCount; ++i) {
        DecodingVideoRenderer::Configuration configuration;
        configuration.startWorker = false;
        auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), configuration);
        displays.push_back(DisplaySinkHandle::make(DisplayTarget{renderer}, pool.executor()));
        // The subscription may appear only after this call returns, so the loop below waits until
        // the bus counts every display. Otherwise the first pictures would be published to too few
        // readers.
        displays.back().router->route(bus, bus);
    }
    while (bus->subscriberCount() < displayCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto group = makeGroup();
    // Read once and reused, so that the clock's cost stays out of the publishing time.
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        for (const auto& unit : group) bus->publish(unit, now);
    }
    // Counts pictures published, not deliveries: 30 an iteration whether 0 or 16 displays listen,
    // which makes the rates comparable.
    state.SetItemsProcessed(state.iterations() * gopLength);
    // The routers were given the pool's executor, so they are detached while its threads still
    // run, and only then is the pool joined.
    for (auto& display : displays) display.router->detach();
    pool.join();
}
BENCHMARK(BM_PublishToDisplays)->Arg(0)->Arg(4)->Arg(16)->MinTime(0.5);

// Prints the usual console table and also keeps each run's item rate, so main can work out its
// figures afterwards.
class Recorder : public benchmark::ConsoleReporter {
  public:
    Recorder() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // The counter exists only for benchmarks that call SetItemsProcessed; others are
            // printed but not kept.
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
                rates[run.benchmark_name()] = it->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Matches by prefix because MinTime adds its own suffix to the name. The first match in name
    // order wins, so "/1" would find the run with 16 displays. No match gives 0.
    double get(const std::string& prefix) const {
        for (const auto& [name, rate] : rates) {
            if (name.rfind(prefix, 0) == 0) return rate;
        }
        return 0;
    }
};

}  // namespace
}  // namespace zt

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zt::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    using zt::bench::figure;
    const double empty = recorder.get("BM_PublishToDisplays/0");
    for (const char* n : {"4", "16"}) {
        const double rate = recorder.get(std::string("BM_PublishToDisplays/") + n);
        figure(std::string("live_publish_frames_per_s_") + n + "_displays", rate, "frames/s");
        // Empty-bus rate over this rate, so higher means dearer: 3,000,000 against 1,000,000
        // pictures a second gives 3. A missing or zero rate prints no ratio.
        if (rate > 0)
            figure(std::string("live_publish_cost_vs_empty_bus_") + n + "_displays", empty / rate, "ratio");
    }
    return 0;
}
