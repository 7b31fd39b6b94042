// Tracker updates: eight people walking (the usual load), and the worst case the
// limits allow, 64 detections against 128 tracks, against a bare association loop.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <random>

#include "ZTAnalysis/EventTracker.hpp"
#include "common/CounterRecorder.hpp"
#include "common/Figure.hpp"

namespace {

using namespace zt;
using std::chrono::milliseconds;

// A fixed moment instead of the clock, so the tracker sees the same times in each run.
const SceneTime start = SceneTime{} + std::chrono::hours(480'000);

// Eight walkers crossing at different speeds and heights, 5 pictures a second.
void BM_TrackerEightWalkers(benchmark::State& state) {
    EventTracker tracker;
    const SceneOptions options = SceneOptions::defaults();
    std::vector<SceneDetection> detections(8);
    std::int64_t step = 0;
    for (auto _ : state) {
        // The walk starts over every 400 steps, which is 80 seconds of picture time. Walker 0
        // moves from 0.05 to about 0.45 before it jumps back.
        const double phase = static_cast<double>(step % 400);
        // The rows are 0.11 apart and the boxes 0.1 high, so walkers never overlap: the first
        // covers 0.05 to 0.15, the second 0.16 to 0.26. Confidence cycles between 0.70 and 0.82.
        for (int i = 0; i < 8; ++i)
            detections[i] = {SceneKind::person,
                             {0.05 + (phase * (0.001 + 0.0002 * i)), 0.05 + 0.11 * i, 0.06, 0.1},
                             0.7f + 0.02f * static_cast<float>((step + i) % 7)};
        // The time comes from step, not from phase, so it keeps rising when the walkers jump back.
        benchmark::DoNotOptimize(tracker.update(detections, start + milliseconds(200 * step), options));
        ++step;
    }
    // Counted in detections, eight to an update, which is why main reports this one per detection.
    state.SetItemsProcessed(state.iterations() * 8);
}

// 128 tracks made first, then every update brings 64 new detections that match none
// by overlap, so each is compared with every track.
void BM_TrackerWorstCase(benchmark::State& state) {
    const SceneOptions options = [] {
        SceneOptions o = SceneOptions::defaults();
        o.sensitivity = 1;
        return o;
    }();
    std::mt19937 random(5);
    // Corners stay below 0.9 so that boxes of 0.05 by 0.08 remain inside the picture.
    std::uniform_real_distribution<double> unit(0, 0.9);
    std::vector<std::vector<SceneDetection>> rounds(16);
    for (auto& round : rounds)
        for (int i = 0; i < 64; ++i)
            round.push_back({SceneKind::person, {unit(random), unit(random), 0.05, 0.08}, 0.9f});
    for (auto _ : state) {
        // Each iteration needs a fresh tracker filled by two rounds of 64, which makes the 128
        // tracks. That setup is kept out of the timing.
        state.PauseTiming();
        EventTracker tracker;
        std::int64_t t = 0;
        (void)tracker.update(rounds[0], start + milliseconds(t += 100), options);
        (void)tracker.update(rounds[1], start + milliseconds(t += 100), options);
        state.ResumeTiming();
        // The 14 remaining rounds are timed, with t going on from 200 ms to 300 and finally 1600.
        for (std::size_t r = 2; r < rounds.size(); ++r)
            benchmark::DoNotOptimize(tracker.update(rounds[r], start + milliseconds(t += 100), options));
    }
    // An item here is a whole update, 14 to an iteration, not a detection as in the walkers'
    // benchmark.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rounds.size() - 2));
}

// The reference: a bare 64 x 128 association, each detection to its nearest track centre.
void BM_BareAssociation(benchmark::State& state) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 0.9);
    std::vector<std::array<double, 2>> tracks(128), detections(64);
    for (auto& t : tracks) t = {unit(random), unit(random)};
    for (auto& d : detections) d = {unit(random), unit(random)};
    std::vector<int> nearest(detections.size());
    for (auto _ : state) {
        for (std::size_t d = 0; d < detections.size(); ++d) {
            // Larger than any distance between two points below 0.9 (about 1.27 at most), so the
            // first track is always taken and index never stays at -1.
            double best = 1e9;
            int index = -1;
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                const double distance =
                    std::hypot(detections[d][0] - tracks[t][0], detections[d][1] - tracks[t][1]);
                if (distance < best) best = distance, index = static_cast<int>(t);
            }
            nearest[d] = index;
        }
        benchmark::DoNotOptimize(nearest.data());
        benchmark::ClobberMemory();
    }
    // One item is the full 64 x 128 pass, 8192 distances, to set against one worst-case update.
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TrackerEightWalkers);
BENCHMARK(BM_TrackerWorstCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareAssociation)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zt::bench::CounterRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // Turns a rate back into time per item: 2,000,000 items a second become 500 ns. A rate of zero
    // gives 0 instead of a division by zero.
    const auto perItemNs = [&](const char* name) {
        const double rate = recorder.get(name, "items_per_second");
        return rate > 0 ? 1e9 / rate : 0;
    };
    const double walkNsPerDetection = perItemNs("BM_TrackerEightWalkers");
    const double worstUs = perItemNs("BM_TrackerWorstCase") / 1000,
                 bareUs = perItemNs("BM_BareAssociation") / 1000;
    zt::bench::figure("tracker_ns_per_detection", walkNsPerDetection, "ns");
    zt::bench::figure("tracker_worst_update_us", worstUs, "us");
    // Bare time over tracker time, so the figure falls as the tracker gets slower: 20 us against
    // 100 us gives 0.2.
    if (worstUs > 0 && bareUs > 0)
        zt::bench::figure("tracker_worst_vs_bare_association", bareUs / worstUs, "ratio");
    benchmark::Shutdown();
}
