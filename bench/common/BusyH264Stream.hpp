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
    AVCodecContext* ctx = openH264Encoder({.width = shape.width,
                                           .height = shape.height,
                                           .fps = shape.fps,
                                           .gop = shape.gop,
                                           .bitrate = shape.bitrate,
                                           .preset = "ultrafast",
                                           .x264Params = "scenecut=0",
                                           .fixedGop = true,
                                           .capped = true});
    std::mt19937 noise(7);
    H264UnitCollector collector(90'000 / shape.fps);
    encodeFrames(
        ctx, shape.encodedFrames,
        [&](AVFrame& frame, int i) {
            fillPicture(
                frame, [&](int x, int y) { return x + y + 4 * i + static_cast<int>(noise() & 31); },
                [&](int p, int x, int) { return 128 + ((x * p + i) & 15); });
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
