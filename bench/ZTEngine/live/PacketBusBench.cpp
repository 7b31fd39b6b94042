// Packet bus fan-out: publish -> drain -> handler, on one core and across many buses.
// Reference in the same run: fanning the same pictures out by copying their bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "common/CounterRecorder.hpp"
#include "common/Figure.hpp"

// Counts heap bytes while `counting` is set on the thread, to show what a frame costs.
namespace {
// Publishes one 30-picture group over and over and turns the runs into figures for speed, heap use
// and copying. Three timed cases share makeGroup: one bus on a single thread, a plain memcpy
// fan-out, and 64 buses on a pool. In the single-threaded case, subscribeLive ties each Sink to a
// queue on an io_context, and the handlers run when that context is polled. main runs the timed
// cases first, reads their counters back from the recorder, and only then calls measureFootprint,
// which alone switches on the counting in operator new.
thread_local bool counting = false;
// Only grows while counting is set: frees are not subtracted, so this is the sum of bytes
// requested, not the bytes held at the end.
thread_local std::int64_t countedBytes = 0;
}  // namespace

// Out of line, so the compiler does not pair the malloc inside with deletes elsewhere.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (counting) countedBytes += static_cast<std::int64_t>(size);
    // malloc(0) may return null, which would look like exhausted memory here, so a request for 0
    // bytes asks for 1.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form must be replaced along with the plain one, since the compiler may call either for
// memory that came from the malloc above.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zt {
namespace {

// With one keyframe and 29 other pictures, a group carries 100,000 + 29 * 16,000 = 564,000 picture
// bytes.
constexpr std::size_t keyframeBytes = 100'000;
constexpr std::size_t pictureBytes = 16'000;
constexpr int gopLength = 30;

// One group of pictures of a 1080p-like stream: a keyframe and 29 pictures.
std::vector<AccessUnit> makeGroup() {
    std::vector<AccessUnit> units;
    for (int i = 0; i < gopLength; ++i) {
        AccessUnit unit;
        unit.isKeyframe = i == 0;
        unit.data = makeShared(Bytes(unit.isKeyframe ? keyframeBytes : pictureBytes, 0x42));
        // The tick doubles as the picture's position in the group: Sink::take divides by the same
        // 3600 to find the original, so the two must change together.
        unit.ptsTicks = i * 3600;
        unit.parameterSets = ParameterSets({}, {Bytes(24, 0x67)}, {Bytes(5, 0x68)});
        units.push_back(std::move(unit));
    }
    return units;
}

// Handler side: counts frames and checks by pointer identity that no picture was copied.
struct Sink {
    std::int64_t frames = 0;
    std::int64_t copiedBytes = 0;
    // Not owned: the group must outlive every delivery to this sink.
    const std::vector<AccessUnit>* group = nullptr;

    void take(const BusFrame& f) {
        // Maps a frame back to the unit it was published from: tick 7200 gives index 2. The ticks
        // repeat with each published group, so the lookup holds in every round.
        const auto& original = (*group)[static_cast<std::size_t>(f.unit.ptsTicks / 3600)];
        // A shared buffer keeps its address, so a different pointer means the picture now lives in
        // other memory, and its whole size is counted as copied.
        if (f.unit.data.get() != original.data.get()) copiedBytes += static_cast<std::int64_t>(f.unit.size());
        frames += 1;
    }
};

// Every sink subscribed live, its handler on a serial queue of `context`.
std::vector<std::shared_ptr<BusSubscription>> subscribeLive(PacketBus& bus, std::vector<Sink>& sinks,
                                                            const std::vector<AccessUnit>& group,
                                                            asio::io_context& context) {
    std::vector<std::shared_ptr<BusSubscription>> subscriptions;
    for (auto& sink : sinks) {
        sink.group = &group;
        // The handler keeps a reference to its element of sinks, so the vector must not grow or go
        // away while deliveries can still run. Callers size it up front and declare it before the
        // subscriptions, which are therefore destroyed first.
        subscriptions.push_back(bus.subscribe(DeliveryPolicy::live,
                                              SerialQueue(context.get_executor(), "bench"), true,
                                              [&sink](const BusFrame& f) { sink.take(f); }));
    }
    return subscriptions;
}

// One bus, its subscribers and the publisher all on one thread: publish a group,
// then let the drains run.
void BM_BusFanOut(benchmark::State& state) {
    const auto subscribers = static_cast<int>(state.range(0));
    const auto group = makeGroup();
    asio::io_context context(1);
    auto bus = PacketBus::create();
    std::vector<Sink> sinks(static_cast<std::size_t>(subscribers));
    const auto subscriptions = subscribeLive(*bus, sinks, group, context);
    const auto now = std::chrono::system_clock::now();
    std::int64_t published = 0;
    for (auto _ : state) {
        // The whole group is published before any handler gets a turn, so each subscriber has up
        // to 30 frames waiting when poll starts.
        for (const auto& unit : group) bus->publish(unit, now);
        context.poll();
        // Once poll runs out of work the context counts as stopped, and later polls would return
        // at once without running handlers. restart clears that state for the next group.
        context.restart();
        published += gopLength;
    }
    std::int64_t delivered = 0;
    std::int64_t copied = 0;
    for (const auto& sink : sinks) {
        delivered += sink.frames;
        copied += sink.copiedBytes;
    }
    for (const auto& s : subscriptions) {
        // Dropped frames would cost less work than delivered ones and flatter the timing, so a run
        // with any is reported as an error.
        if (s->statistics().dropped != 0) state.SkipWithError("frames were dropped");
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
    state.counters["deliveries_per_s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    // kIsRate with kInvert yields elapsed seconds per delivery, despite the counter's name; main
    // multiplies by 1e9 to get nanoseconds. One group to 4 subscribers is 30 * 4 = 120 deliveries.
    state.counters["ns_per_frame_per_subscriber"] = benchmark::Counter(
        static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["picture_bytes_copied"] = static_cast<double>(copied);
}
BENCHMARK(BM_BusFanOut)->Arg(1)->Arg(4)->Arg(16)->MinTime(0.5);

// The reference: the same fan-out done by copying each picture into a consumer's buffer.
void BM_CopyFanOut(benchmark::State& state) {
    const auto subscribers = static_cast<int>(state.range(0));
    const auto group = makeGroup();
    // Each buffer has the size of a keyframe, the largest picture in the group, so every memcpy
    // below fits and nothing is allocated during the timing.
    std::vector<Bytes> buffers(static_cast<std::size_t>(subscribers), Bytes(keyframeBytes));
    std::int64_t published = 0;
    for (auto _ : state) {
        for (const auto& unit : group) {
            for (auto& buffer : buffers) {
                std::memcpy(buffer.data(), unit.data->data(), unit.size());
                // Nothing reads the buffers, so without this and ClobberMemory the compiler could
                // remove the copies being timed.
                benchmark::DoNotOptimize(buffer.data());
            }
        }
        benchmark::ClobberMemory();
        published += gopLength;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
}
// Runs with 4 subscribers only, the count that main compares with BM_BusFanOut/4.
BENCHMARK(BM_CopyFanOut)->Arg(4)->MinTime(0.5);

// 64 buses with 4 subscribers each, publishers and drains spread over a pool of 4 threads.
void BM_ManyBuses(benchmark::State& state) {
    constexpr int buses = 64;
    constexpr int subscribersPerBus = 4;
    constexpr int groupsPerRound = 20;
    const auto group = makeGroup();
    ThreadPool pool(4);
    struct Lane {
        std::shared_ptr<PacketBus> bus;
        SerialQueue camera;
        std::vector<std::shared_ptr<BusSubscription>> subscriptions;
    };
    // One counter per subscriber, each on its own cache line: the bench adds no contention.
    struct alignas(64) Count {
        std::atomic<std::int64_t> frames{0};
    };
    // Sized once and never resized: atomics cannot be moved, and the handlers hold references to
    // the elements. Bus 2, subscriber 3 uses index 2 * 4 + 3 = 11.
    std::vector<Count> counts(buses * subscribersPerBus);
    auto delivered = [&counts] {
        std::int64_t total = 0;
        // Relaxed order is enough, as the total only tells how many deliveries were counted and no
        // other data is read on the strength of it.
        for (const auto& c : counts) total += c.frames.load(std::memory_order_relaxed);
        return total;
    };
    std::vector<Lane> lanes;
    for (int b = 0; b < buses; ++b) {
        Lane lane{PacketBus::create(), pool.makeQueue("app.zentaro.camera"), {}};
        for (int s = 0; s < subscribersPerBus; ++s) {
            auto& count = counts[static_cast<std::size_t>(b * subscribersPerBus + s)];
            lane.subscriptions.push_back(
                lane.bus->subscribe(DeliveryPolicy::recording, pool.makeQueue("bench.subscriber"), true,
                                    [&count](const BusFrame& f) {
                                        benchmark::DoNotOptimize(f.unit.data.get());
                                        count.frames.fetch_add(1, std::memory_order_relaxed);
                                    }));
        }
        lanes.push_back(std::move(lane));
    }
    std::int64_t published = 0;
    for (auto _ : state) {
        // One round adds 64 * 4 * 20 * 30 = 153,600 deliveries to the count so far. The previous
        // round was waited for in full, so none of its frames can count towards this target.
        const auto target =
            delivered() + std::int64_t{buses} * subscribersPerBus * groupsPerRound * gopLength;
        for (auto& lane : lanes) {
            // Publishing runs on the lane's own serial queue, so one bus has one publisher at a
            // time while different buses run in parallel. lanes has stopped growing by now, so the
            // captured reference does not move.
            lane.camera.post([&lane, &group] {
                const auto now = std::chrono::system_clock::now();
                for (int g = 0; g < groupsPerRound; ++g)
                    for (const auto& unit : group) lane.bus->publish(unit, now);
            });
        }
        while (delivered() < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
        published += std::int64_t{buses} * groupsPerRound * gopLength;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
    // Multiplying is exact here, because the loop above has already waited for each published
    // frame to reach all 4 subscribers.
    state.counters["deliveries_per_s"] =
        benchmark::Counter(static_cast<double>(published * subscribersPerBus), benchmark::Counter::kIsRate);
    lanes.clear();
    pool.join();
}
// The work happens on pool threads while the benchmark thread mostly sleeps, so rates must be
// taken over wall time, not over this thread's CPU time.
BENCHMARK(BM_ManyBuses)->UseRealTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

// Heap bytes and picture bytes copied per frame and subscriber, counted outside the timing.
struct Footprint {
    double heapBytesPerFrameSubscriber = 0;
    double pictureBytesCopied = 0;
};
// Publishes and polls on the calling thread alone. That matters because the counting flag and
// total are thread-local, so allocations on another thread would be missed.
Footprint measureFootprint() {
    constexpr int subscribers = 4;
    const auto group = makeGroup();
    asio::io_context context(1);
    auto bus = PacketBus::create();
    std::vector<Sink> sinks(subscribers);
    const auto subscriptions = subscribeLive(*bus, sinks, group, context);
    const auto now = std::chrono::system_clock::now();
    auto round = [&] {
        for (const auto& unit : group) bus->publish(unit, now);
        context.poll();
        context.restart();
    };
    for (int i = 0; i < 10; ++i) round();  // queues and the cache reach their steady size
    constexpr int rounds = 100;
    // Switched on only after the settling rounds, so the first growth of queues and caches is not
    // charged to the frames.
    counting = true;
    countedBytes = 0;
    for (int i = 0; i < rounds; ++i) round();
    counting = false;
    std::int64_t copied = 0;
    for (const auto& sink : sinks) copied += sink.copiedBytes;
    // 100 rounds * 30 pictures * 4 subscribers = 12,000 deliveries share the counted bytes.
    const double deliveries = double(rounds) * gopLength * subscribers;
    return {static_cast<double>(countedBytes) / deliveries, static_cast<double>(copied)};
}

}  // namespace
}  // namespace zt

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zt::bench::CounterRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    using zt::bench::figure;
    for (const char* n : {"1", "4", "16"}) {
        const std::string name = std::string("BM_BusFanOut/") + n;
        figure(std::string("bus_frames_per_s_") + n + "_subscribers", recorder.get(name, "frames_per_s"),
               "frames/s");
        figure(std::string("bus_ns_per_frame_per_subscriber_") + n,
               recorder.get(name, "ns_per_frame_per_subscriber") * 1e9, "ns");
    }
    const double bus4 = recorder.get("BM_BusFanOut/4", "frames_per_s");
    const double copy4 = recorder.get("BM_CopyFanOut/4", "frames_per_s");
    figure("bus_deliveries_per_s_4_subscribers", recorder.get("BM_BusFanOut/4", "deliveries_per_s"),
           "frames/s");
    figure("copy_fanout_frames_per_s_4_subscribers", copy4, "frames/s");
    // Without a copy rate there is nothing to divide by, so the ratio is left out.
    if (copy4 > 0) figure("bus_vs_copy_fanout_4_subscribers", bus4 / copy4, "ratio");
    figure("bus_64_buses_frames_per_s", recorder.get("BM_ManyBuses", "frames_per_s"), "frames/s");
    figure("bus_64_buses_deliveries_per_s", recorder.get("BM_ManyBuses", "deliveries_per_s"), "frames/s");
    const auto footprint = zt::measureFootprint();
    figure("bus_picture_bytes_copied_per_subscriber", footprint.pictureBytesCopied, "bytes");
    figure("bus_heap_bytes_per_frame_per_subscriber", footprint.heapBytesPerFrameSubscriber, "bytes");
    return 0;
}
