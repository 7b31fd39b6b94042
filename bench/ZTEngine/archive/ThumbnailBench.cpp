// A timeline thumbnail of one 1080p keyframe (decode, scale, HEIC encode) against
// decoding the same keyframe alone, both with a fresh decoder as the writer uses.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "ZTEngine/archive/RecordingThumbnailWriter.hpp"
#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "common/EncodeFrames.hpp"
#include "common/Figure.hpp"
#include "common/H264Units.hpp"
#include "common/ProcessStats.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using namespace zt;

constexpr int kWidth = 1920, kHeight = 1080, kBitrate = 4'000'000;

// The first picture of a noisy 1080p stream, as the recorder hands it over.
AccessUnit encodeKeyframe() {
    AVCodecContext* ctx = bench::openH264Encoder(
        {.width = kWidth, .height = kHeight, .fps = 25, .gop = 50, .bitrate = kBitrate});
    // The fixed seed gives the same noise, and so the same picture, on each run.
    std::mt19937 noise(11);
    bench::H264UnitCollector collector(3600);
    bench::encodeFrames(
        ctx, 1,
        [&](AVFrame& frame, int) {
            // Brightness is a diagonal ramp with 0 to 7 of noise added per pixel, which gives the
            // encoder detail to spend bits on.
            bench::fillPicture(
                frame, [&](int x, int y) { return x + y + static_cast<int>(noise() & 7); },
                [](int p, int x, int) { return 128 + ((x * p) & 15); });
        },
        collector);
    std::vector<AccessUnit> units = std::move(collector.units);
    avcodec_free_context(&ctx);
    // The encoder is already freed here, so throwing does not leak it. The empty test has to come
    // first, as front() on an empty vector is undefined.
    if (units.empty() || !units.front().isKeyframe) throw std::runtime_error("no keyframe");
    return units.front();
}

// Encoded once, on the first call; both benchmarks then work on the same unit.
const AccessUnit& keyframe() {
    static const AccessUnit unit = encodeKeyframe();
    return unit;
}

using bench::cpuSeconds;

double thumbnailCPU = 1e9, decodeCPU = 1e9;  // best CPU seconds per picture

void BM_EncodeThumbnail(benchmark::State& state) {
    const auto& unit = keyframe();
    for (auto _ : state) {
        // This counts CPU time, not elapsed time, so work spread over several threads adds up
        // instead of looking faster.
        const double start = cpuSeconds();
        auto heic = RecordingThumbnailWriter::encodeThumbnail(unit);
        const double cpu = cpuSeconds() - start;
        if (!heic || heic->empty()) {
            state.SkipWithError("no thumbnail");
            return;
        }
        benchmark::DoNotOptimize(heic->data());
        thumbnailCPU = std::min(thumbnailCPU, cpu);
        state.SetIterationTime(cpu);
    }
}

void BM_DecodeKeyframe(benchmark::State& state) {
    const auto& unit = keyframe();
    for (auto _ : state) {
        const double start = cpuSeconds();
        // The decoder is built inside the measured span on purpose: its setup is part of what a
        // single thumbnail pays.
        FrameDecoder decoder(Picture::format420v);
        auto picture = decoder.decode(unit);
        const double cpu = cpuSeconds() - start;
        // The result is wrapped twice, and either layer can be empty; both cases count as no
        // picture.
        if (!picture || !*picture) {
            state.SkipWithError("no picture");
            return;
        }
        benchmark::DoNotOptimize(&*picture);
        decodeCPU = std::min(decodeCPU, cpu);
        state.SetIterationTime(cpu);
    }
}

// With manual time, the time column shows the CPU seconds passed in, not wall time.
BENCHMARK(BM_EncodeThumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_DecodeKeyframe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    // Asking for the size also triggers the encode, which keeps it out of the benchmarks.
    std::printf("keyframe: %dx%d, %zu bytes\n", kWidth, kHeight, keyframe().data->size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // CPU time of each, process-wide (decoder and encoder threads included).
    zt::bench::figure("thumbnail_cpu_ms", thumbnailCPU * 1e3, "ms");
    // A ratio of 3 would mean that scaling and HEIC encoding together cost about two decodes on
    // top of the one needed anyway.
    zt::bench::figure("thumbnail_cost_vs_decode", thumbnailCPU / decodeCPU, "ratio");
    return 0;
}
