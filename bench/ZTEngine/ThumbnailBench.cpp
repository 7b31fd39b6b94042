// A timeline thumbnail of one 1080p keyframe (decode, scale, HEIC encode) against
// decoding the same keyframe alone, both with a fresh decoder as the writer uses.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "ZTEngine/RecordingThumbnailWriter.hpp"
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
    // Asked for by name, so another H.264 encoder in the FFmpeg build can't stand in and change
    // the keyframe.
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) throw std::runtime_error("libx264 missing");
    AVCodecContext* ctx = avcodec_alloc_context3(encoder);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    ctx->gop_size = 50;
    ctx->max_b_frames = 0;
    ctx->bit_rate = kBitrate;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(ctx, encoder, nullptr) < 0) throw std::runtime_error("encoder open");
    // The fixed seed gives the same noise, and so the same input picture, on every run.
    std::mt19937 noise(11);
    // 3,600 ticks per picture is 90,000 / 25, matching the encoder's 25 pictures a second.
    bench::H264UnitCollector collector(3600);
    bench::encodeFrames(
        ctx, 1,
        [&](AVFrame& frame, int) {
            // A diagonal gradient with noise of 0 to 7 added, wrapped to a byte: x 200, y 100 and
            // noise 5 make 305, stored as 49. Rows are found through linesize because FFmpeg may
            // pad them beyond the picture's width.
            for (int y = 0; y < kHeight; ++y) {
                auto* row = frame.data[0] + y * frame.linesize[0];
                for (int x = 0; x < kWidth; ++x) row[x] = static_cast<std::uint8_t>(x + y + (noise() & 7));
            }
            // In 4:2:0 the two chroma planes have half the width and height. Values stay within
            // 128 to 143: at x 20, plane 1 gets 128 + 4 and plane 2 gets 128 + 8.
            for (int p = 1; p < 3; ++p) {
                for (int y = 0; y < kHeight / 2; ++y) {
                    auto* row = frame.data[p] + y * frame.linesize[p];
                    for (int x = 0; x < kWidth / 2; ++x)
                        row[x] = static_cast<std::uint8_t>(128 + ((x * p) & 15));
                }
            }
        },
        collector);
    std::vector<AccessUnit> units = std::move(collector.units);
    avcodec_free_context(&ctx);
    // Both benchmarks hand this unit to a fresh decoder, which can only start on a keyframe, so
    // anything else stops the program here.
    if (units.empty() || !units.front().isKeyframe) throw std::runtime_error("no keyframe");
    return units.front();
}

// Encoded once, on the first call. main prints the size before running the benchmarks, which puts
// the encoding outside the measures.
const AccessUnit& keyframe() {
    static const AccessUnit unit = encodeKeyframe();
    return unit;
}

using bench::cpuSeconds;

double thumbnailCPU = 1e9, decodeCPU = 1e9;  // best CPU seconds per picture

// Times the writer's whole static call on the shared keyframe and keeps the cheapest iteration.
void BM_EncodeThumbnail(benchmark::State& state) {
    const auto& unit = keyframe();
    for (auto _ : state) {
        const double start = cpuSeconds();
        auto heic = RecordingThumbnailWriter::encodeThumbnail(unit);
        const double cpu = cpuSeconds() - start;
        // A failed encode would look like a very cheap one, so the check comes before the minimum
        // is updated, and the benchmark ends with an error.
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
        // Built inside the measured span, so opening the decoder counts in every iteration instead
        // of being spread over all 30.
        FrameDecoder decoder(Picture::format420v);
        auto picture = decoder.decode(unit);
        const double cpu = cpuSeconds() - start;
        // Two checks: the decode call has to give a result, and that result has to hold a picture.
        if (!picture || !*picture) {
            state.SkipWithError("no picture");
            return;
        }
        benchmark::DoNotOptimize(&*picture);
        decodeCPU = std::min(decodeCPU, cpu);
        state.SetIterationTime(cpu);
    }
}

// Both run the same fixed 30 iterations, so each minimum is picked from equally many tries.
BENCHMARK(BM_EncodeThumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_DecodeKeyframe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    std::printf("keyframe: %dx%d, %zu bytes\n", kWidth, kHeight, keyframe().data->size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // CPU time of each, process-wide (decoder and encoder threads included).
    zt::bench::figure("thumbnail_cpu_ms", thumbnailCPU * 1e3, "ms");
    // 30 ms against 10 ms gives 3: the thumbnail then costs as much CPU as three plain decodes.
    zt::bench::figure("thumbnail_cost_vs_decode", thumbnailCPU / decodeCPU, "ratio");
    return 0;
}
