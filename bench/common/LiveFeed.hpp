// Live cameras for the grid benches: one H.264 stream encoded once, and a feeder that
// plays it to each camera's displays in real time, camera k of n offset by k/n of a
// frame period like independent cameras. Which displays a camera feeds can change
// while it runs, as the engine routes only displays that are attached.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ZTMedia/DisplaySink.hpp"
#include "common/EncodeFrames.hpp"
#include "common/H264Units.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace zt::bench {

// Ten seconds of a moving pattern as the receive path delivers it, a keyframe a second.
inline std::vector<AccessUnit> encodeLiveStream(int width, int height, int fps) {
    av_log_set_level(AV_LOG_ERROR);
    AVCodecContext* ctx = openH264Encoder({.width = width,
                                           .height = height,
                                           .fps = fps,
                                           .gop = fps,
                                           .bitrate = 800'000,
                                           .x264Params = "scenecut=0"});
    H264UnitCollector collector(90'000 / fps, true);
    encodeFrames(
        ctx, fps * 10,
        [](AVFrame& frame, int index) {
            fillPicture(
                frame, [&](int x, int y) { return (x + index * 4) ^ y; },
                [](int p, int x, int y) { return 96 + (x + y * p) % 64; });
        },
        collector);
    std::vector<AccessUnit> units = std::move(collector.units);
    avcodec_free_context(&ctx);
    return units;
}

class LiveFeeder {
  public:
    using Sinks = std::vector<std::shared_ptr<DisplaySink>>;

    // routes[k]: the displays camera k feeds from the start.
    LiveFeeder(std::vector<Sinks> routes, const std::vector<AccessUnit>& units, int fps)
        : routes_(std::move(routes)), units_(units), fps_(fps) {
        thread_ = std::thread([this] { run(); });
    }
    ~LiveFeeder() {
        stop_ = true;
        thread_.join();
    }
    LiveFeeder(const LiveFeeder&) = delete;
    LiveFeeder& operator=(const LiveFeeder&) = delete;

    // Any thread: camera k feeds these displays from its next picture on.
    void route(std::size_t camera, Sinks sinks) {
        std::lock_guard lock(mutex_);
        if (camera < routes_.size()) routes_[camera] = std::move(sinks);
    }
    // Pictures handed to displays so far.
    std::uint64_t fed() const { return fed_.load(); }

  private:
    void run() {
        using Steady = std::chrono::steady_clock;
        const auto start = Steady::now();
        const auto period =
            std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / fps_));
        const auto cameras = static_cast<std::int64_t>(routes_.size());
        const auto length = static_cast<std::int64_t>(units_.size());
        for (std::int64_t n = 0; !stop_; ++n) {
            for (std::int64_t k = 0; k < cameras && !stop_; ++k) {
                std::this_thread::sleep_until(start + period * n + period * k / cameras);
                // The stream loops with its timestamps running on.
                AccessUnit unit = units_[static_cast<std::size_t>(n % length)];
                unit.ptsTicks += (n / length) * length * (90'000 / fps_);
                Sinks sinks;
                {
                    std::lock_guard lock(mutex_);
                    sinks = routes_[static_cast<std::size_t>(k)];
                }
                for (auto& sink : sinks) {
                    // A display's first picture starts a stream for it.
                    const bool first = started_.insert(sink).second;
                    sink->queue().post([sink, unit, first] { sink->enqueue(unit, first, false); });
                    ++fed_;
                }
            }
        }
    }

    std::mutex mutex_;
    std::vector<Sinks> routes_;
    std::set<std::weak_ptr<DisplaySink>, std::owner_less<>> started_;  // feeder thread only
    const std::vector<AccessUnit>& units_;
    const int fps_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> fed_{0};
    std::thread thread_;
};

}  // namespace zt::bench
