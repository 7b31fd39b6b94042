// The service's own cost: request to result with a backend that finds nothing at no
// cost, pictures of 64 cameras asked one after another from a coroutine on the
// service's thread, as an analyser does. A bare hop to the worker pool and back is
// the reference.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "ZTAnalysis/DetectorService.hpp"
#include "common/Figure.hpp"
#include "common/RealTimes.hpp"

namespace {

using namespace zt;

constexpr int cameras = 64;

struct NothingFound : VisionBackend {
    Result perform(const AnalysisImage&, bool, bool) override { return {}; }
};

struct Rig {
    asio::thread_pool workers{2};
    asio::io_context loop;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(loop);
    std::thread thread{[this] { loop.run(); }};
    std::shared_ptr<DetectorService> service;
    std::vector<UUID> ids;
    AnalysisImage image{Picture::allocate({64, 36})};

    Rig() {
        DetectorService::Configuration configuration;
        configuration.vision = std::make_shared<NothingFound>();
        service =
            DetectorService::create(loop.get_executor(), workers.get_executor(), std::move(configuration));
        for (int i = 0; i < cameras; ++i) ids.push_back(UUID::random());
    }
    ~Rig() {
        service.reset();
        guard.reset();
        thread.join();
        workers.join();
    }
};

void BM_DetectorDispatch(benchmark::State& state) {
    Rig rig;
    const std::set<SceneKind> people{SceneKind::person};
    for (auto _ : state) {
        auto done = asio::co_spawn(
            rig.loop.get_executor(),
            [&]() -> asio::awaitable<std::size_t> {
                std::size_t found = 0;
                for (int i = 0; i < cameras; ++i)
                    found += (co_await rig.service->detect(rig.ids[i], rig.image, people, 1)).size();
                co_return found;
            },
            asio::use_future);
        benchmark::DoNotOptimize(done.get());
    }
    state.SetItemsProcessed(state.iterations() * cameras);
}

// A full queue at once: 32 of the cameras (half of them each time) ask together, so
// the two workers never wait for the next picture.
void BM_DetectorDispatchFullQueue(benchmark::State& state) {
    Rig rig;
    const std::set<SceneKind> people{SceneKind::person};
    constexpr int batch = static_cast<int>(DetectorService::maxPending);
    int first = 0;
    for (auto _ : state) {
        std::promise<void> allDone;
        auto left = std::make_shared<std::atomic<int>>(batch);
        for (int i = 0; i < batch; ++i)
            asio::co_spawn(rig.loop.get_executor(),
                           rig.service->detect(rig.ids[(first + i) % cameras], rig.image, people, 1),
                           [&allDone, left](std::exception_ptr, std::vector<SceneDetection>) {
                               if (left->fetch_sub(1) == 1) allDone.set_value();
                           });
        allDone.get_future().wait();
        first = (first + batch) % cameras;
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// The same number of round trips to the worker pool and back, with nothing else.
void BM_BareRoundTrip(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        auto done = asio::co_spawn(
            rig.loop.get_executor(),
            [&]() -> asio::awaitable<int> {
                int n = 0;
                for (int i = 0; i < cameras; ++i) {
                    co_await asio::post(rig.workers.get_executor(), asio::use_awaitable);
                    co_await asio::post(rig.loop.get_executor(), asio::use_awaitable);
                    ++n;
                }
                co_return n;
            },
            asio::use_future);
        benchmark::DoNotOptimize(done.get());
    }
    state.SetItemsProcessed(state.iterations() * cameras);
}

}  // namespace

// Repeated, and compared by their medians: thread wake-ups on a busy machine swing
// single runs widely.
BENCHMARK(BM_DetectorDispatch)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectorDispatchFullQueue)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto us = zt::bench::runForRealTimes(1e6);
    const double ours = us["BM_DetectorDispatch/repeats:5/real_time_median"],
                 bare = us["BM_BareRoundTrip/repeats:5/real_time_median"];
    if (ours > 0) zt::bench::figure("detector_dispatch_us", ours / cameras, "us");
    if (bare > 0) zt::bench::figure("detector_bare_round_trip_us", bare / cameras, "us");
    if (ours > 0 && bare > 0) zt::bench::figure("detector_dispatch_vs_bare_round_trip", bare / ours, "ratio");
    const double full = us["BM_DetectorDispatchFullQueue/repeats:5/real_time_median"];
    if (full > 0)
        zt::bench::figure("detector_dispatch_full_queue_us",
                          full / static_cast<double>(DetectorService::maxPending), "us");
    benchmark::Shutdown();
}
