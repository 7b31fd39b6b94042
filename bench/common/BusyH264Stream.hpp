// A busy H.264 camera stream for benchmarks: a noisy moving 4:2:0 pattern (so the encoder
// spends its whole bitrate, as a busy scene would), encoded once and looped in time.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "ZTRTP/AccessUnit.hpp"
#include "common/EncodeFrames.hpp"
#include "common/H264Units.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace zt::bench {

struct BusyStream {
    int width, height, fps, gop, bitrate;
    int encodedFrames;  // encoded once, then repeated
    int videoSeconds;   // the looped length
};

inline std::vector<AccessUnit> encodeBusyH264(const BusyStream& shape) {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) throw std::runtime_error("libx264 missing");
    AVCodecContext* ctx = avcodec_alloc_context3(encoder);
    ctx->width = shape.width;
    ctx->height = shape.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, shape.fps};
    ctx->framerate = {shape.fps, 1};
    ctx->gop_size = shape.gop;
    ctx->keyint_min = shape.gop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = shape.bitrate;
    ctx->rc_max_rate = shape.bitrate;
    ctx->rc_buffer_size = shape.bitrate;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0", 0);
    if (avcodec_open2(ctx, encoder, nullptr) < 0) throw std::runtime_error("encoder open");
    std::mt19937 noise(7);
    H264UnitCollector collector(90'000 / shape.fps);
    encodeFrames(
        ctx, shape.encodedFrames,
        [&](AVFrame& frame, int i) {
            for (int y = 0; y < shape.height; ++y) {
                auto* row = frame.data[0] + y * frame.linesize[0];
                for (int x = 0; x < shape.width; ++x)
                    row[x] = static_cast<std::uint8_t>(x + y + 4 * i + (noise() & 31));
            }
            for (int p = 1; p < 3; ++p) {
                for (int y = 0; y < shape.height / 2; ++y) {
                    auto* row = frame.data[p] + y * frame.linesize[p];
                    for (int x = 0; x < shape.width / 2; ++x)
                        row[x] = static_cast<std::uint8_t>(128 + ((x * p + i) & 15));
                }
            }
        },
        collector);
    std::vector<AccessUnit> units = std::move(collector.units);
    avcodec_free_context(&ctx);
    return units;
}

// The encoded pictures repeated to the stream's length, times running on.
inline std::vector<AccessUnit> busyH264Stream(const BusyStream& shape) {
    const auto encoded = encodeBusyH264(shape);
    std::vector<AccessUnit> looped;
    const std::int64_t loopTicks = std::int64_t{shape.encodedFrames} * (90'000 / shape.fps);
    for (int loop = 0; loop < shape.videoSeconds * shape.fps / shape.encodedFrames; ++loop) {
        for (auto unit : encoded) {
            unit.ptsTicks += loop * loopTicks;
            looped.push_back(std::move(unit));
        }
    }
    return looped;
}

}  // namespace zt::bench
