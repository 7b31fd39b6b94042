// Live view: what the camera queue pays to publish pictures that routed displays
// receive, against publishing to a bus nobody reads (the reference, same run). The
// routers and sinks work on their own display queues; the camera thread only publishes.
// Also one preview sample of a 1080p keyframe (decode, scale, JPEG, file) against
// decoding that keyframe alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "common/CounterRecorder.hpp"
#include "common/EncodeFrames.hpp"
#include "common/Figure.hpp"
#include "common/H264Units.hpp"
#include "support/CoroutineLoop.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace zt {
namespace {

constexpr int gopLength = 30;

// One group of pictures of a 1080p-like stream (bytes the sinks need not decode).
std::vector<AccessUnit> makeGroup() {
    std::vector<AccessUnit> units;
    for (int i = 0; i < gopLength; ++i) {
        AccessUnit unit;
        unit.isKeyframe = i == 0;
        unit.data = makeShared(Bytes(unit.isKeyframe ? 100'000 : 16'000, 0x42));
        unit.ptsTicks = i * 3600;
        units.push_back(std::move(unit));
    }
    return units;
}

void BM_PublishToDisplays(benchmark::State& state) {
    ZTLog::setLevel(ZTLog::Level::fault);
    const auto displayCount = static_cast<std::size_t>(state.range(0));
    ThreadPool pool(4);
    auto bus = PacketBus::create();
    std::vector<DisplaySinkHandle> displays;
    for (std::size_t i = 0; i < displayCount; ++i) {
        DecodingVideoRenderer::Configuration configuration;
        configuration.startWorker = false;
        auto renderer = DecodingVideoRenderer::create(FrameTarget::create(), configuration);
        displays.push_back(DisplaySinkHandle::make(DisplayTarget{renderer}, pool.executor()));
        displays.back().router->route(bus, bus);
    }
    while (bus->subscriberCount() < displayCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto group = makeGroup();
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        for (const auto& unit : group) bus->publish(unit, now);
    }
    state.SetItemsProcessed(state.iterations() * gopLength);
    for (auto& display : displays) display.router->detach();
    pool.join();
}
BENCHMARK(BM_PublishToDisplays)->Arg(0)->Arg(4)->Arg(16)->MinTime(0.5);

// A 1080p H.264 keyframe of a moving pattern, as the receive path delivers it:
// length-prefixed slices with the parameter sets alongside.
AccessUnit makeKeyframe() {
    av_log_set_level(AV_LOG_ERROR);
    constexpr int width = 1920, height = 1080;
    AVCodecContext* ctx = bench::openH264Encoder({.width = width,
                                                  .height = height,
                                                  .fps = 30,
                                                  .gop = 30,
                                                  .bitrate = 4'000'000,
                                                  .x264Params = "scenecut=0"});
    bench::H264UnitCollector collector(3600, true);
    bench::encodeFrames(
        ctx, 1,
        [](AVFrame& frame, int) {
            bench::fillPicture(
                frame, [](int x, int y) { return (x ^ y) + (x / 64 % 7) * 20; },
                [](int p, int x, int y) { return 96 + (x + y * p) % 64; });
        },
        collector);
    avcodec_free_context(&ctx);
    if (collector.units.empty()) throw std::runtime_error("no picture coded");
    return collector.units.front();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration republishes the keyframe as newly arrived so the cache makes a new
// picture, then decodes the same keyframe alone with a fresh decoder, as the cache does.
void BM_PreviewSample(benchmark::State& state) {
    ZTLog::setLevel(ZTLog::Level::fault);
    static const auto keyframe = makeKeyframe();
    const auto directory =
        std::filesystem::temp_directory_path() / ("zt-preview-bench-" + std::to_string(::getpid()));
    test::CoroutineLoop loop;
    ThreadPool pool(2);
    auto cache = CameraPreviewCache::create(directory, pool.makeQueue("preview"));
    const auto camera = UUID::random();
    auto bus = PacketBus::create();
    auto arrival = std::chrono::system_clock::now();
    double ours = 0, decode = 0;
    for (auto _ : state) {
        arrival += std::chrono::seconds(1);
        bus->publish(keyframe, arrival);
        auto start = std::chrono::steady_clock::now();
        loop.run(
            cache->sample(camera, CameraPreviewCache::Source::main, bus, CameraPreviewCache::Seconds(0)));
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        FrameDecoder decoder;
        auto picture = decoder.decode(keyframe);
        benchmark::DoNotOptimize(picture);
        decode += secondsSince(start);
        if (!picture || cache->sampledAt(camera, CameraPreviewCache::Source::main) != arrival) {
            state.SkipWithError("keyframe did not make a picture");
            break;
        }
    }
    state.counters["sample_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["decode_ms"] = benchmark::Counter(decode * 1e3, benchmark::Counter::kAvgIterations);
    pool.join();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
}
BENCHMARK(BM_PreviewSample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace
}  // namespace zt

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zt::bench::CounterRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    using zt::bench::figure;
    const double empty = recorder.get("BM_PublishToDisplays/0", "items_per_second");
    for (const char* n : {"4", "16"}) {
        const double rate = recorder.get(std::string("BM_PublishToDisplays/") + n, "items_per_second");
        figure(std::string("live_publish_frames_per_s_") + n + "_displays", rate, "frames/s");
        if (rate > 0)
            figure(std::string("live_publish_cost_vs_empty_bus_") + n + "_displays", empty / rate, "ratio");
    }
    const double sample = recorder.latest("sample_ms");
    const double decode = recorder.latest("decode_ms");
    if (decode > 0) figure("preview_sample_cost_vs_decode", sample / decode, "ratio");
    return 0;
}
