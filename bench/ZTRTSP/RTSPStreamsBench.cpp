// N simultaneous RTSP streams received by one process: a loopback camera (in a
// child process, so its work is not counted) replays a synthesized 1080p H.264
// stream of 4 Mbit/s at real time to each; every stream is a client plus an RTP
// receiver on its own queue, as the video source runs them. Reports CPU time per
// stream (percent of one core) and resident memory per stream, against a memcpy
// of the same byte rate.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTRTP/RTPVideoReceiver.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "common/Figure.hpp"
#include "common/ProcessStats.hpp"
#include "common/ServerProcess.hpp"
#include "common/WirePictures.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace {

using namespace std::chrono_literals;
using zt::bench::WirePicture;
using zt::test::ScriptedRtspServer;

constexpr int kFps = 30;
constexpr int kBitrate = 4'000'000;
constexpr std::size_t kMTU = 1400;

// The camera: answers the session requests, then streams at real time until the client leaves.
zt::asio::awaitable<void> camera(ScriptedRtspServer::Session& s, std::vector<WirePicture> pictures) {
    // Awaited into a named value: g++ 12 crashes the server when an awaited call in an
    // `if` condition is followed by another awaited call.
    const auto uris = co_await s.answerUntilPlay(ScriptedRtspServer::h264SDP(), "BENCH;timeout=60");
    if (!uris) co_return;
    co_await zt::bench::sendAtRealTime(s, pictures, kFps);
}

// Runs the camera in a child process; returns its port.
std::uint16_t startCameraProcess(pid_t& child) {
    return zt::bench::startServerProcess(child, [] {
        // One second of pictures: an IDR then P pictures, 4 Mbit/s in all.
        auto pictures = zt::bench::randomWireSecond(kBitrate, kFps, 42, kMTU);
        return std::make_unique<ScriptedRtspServer>(
            [pictures](ScriptedRtspServer::Session& s) { return camera(s, pictures); });
    });
}

using zt::bench::cpuSeconds;

using zt::bench::residentMiB;

struct Stream {
    std::optional<zt::SerialQueue> queue;
    std::shared_ptr<zt::RTSPClient> client;
    std::optional<zt::RTPVideoReceiver> receiver;
    zt::RTPVideoReceiver::Emit emit;
    std::atomic<std::int64_t> units{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> failed{false};
};

zt::asio::awaitable<void> openStream(Stream& stream) {
    auto described = co_await stream.client->describe();
    zt::VideoTrack track = described.videoTrack();
    co_await stream.client->setup(track);
    stream.receiver.emplace(track.rtpFormat());
    stream.emit = [&stream](zt::AccessUnit) { stream.units.fetch_add(1, std::memory_order_relaxed); };
    zt::RTSPClient::RTPHandler onRTP = [&stream](zt::ByteView packet) {
        stream.receiver->receive(packet, stream.emit);
    };
    zt::RTSPClient::TerminationHandler onEnd = [&stream](const zt::RTSPClient::Failure&) {
        stream.failed = true;
    };
    co_await stream.client->play(std::move(onRTP), std::move(onEnd));
    stream.playing = true;
}

struct Result {
    double cpuPercentPerStream;
    double rssMiBPerStream;
    double unitsPerSecond;
    int failures;
};

Result run(zt::ThreadPool& pool, std::uint16_t port, int n, std::chrono::seconds measure) {
    double rssBefore = residentMiB();
    std::vector<std::unique_ptr<Stream>> streams;
    auto url = *zt::RTSPURL::parse("rtsp://127.0.0.1:" + std::to_string(port) + "/stream");
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<Stream>();
        s->queue.emplace(pool.makeQueue("app.zentaro.camera"));
        s->client = zt::RTSPClient::create(url, std::nullopt, zt::RTSPClient::Configuration{}, *s->queue);
        zt::asio::co_spawn(s->queue->executor(), openStream(*s), [raw = s.get()](std::exception_ptr e) {
            if (e) raw->failed = true;
        });
        streams.push_back(std::move(s));
    }
    // Warm up: every session set up and a few seconds of pictures.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (auto& s : streams)
        while (!s->playing && !s->failed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);

    std::int64_t unitsBefore = 0;
    for (auto& s : streams) unitsBefore += s->units;
    double cpuBefore = cpuSeconds();
    auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measure);
    double cpu = cpuSeconds() - cpuBefore;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::int64_t unitsAfter = 0;
    for (auto& s : streams) unitsAfter += s->units;
    double rssAfter = residentMiB();

    int failures = 0;
    for (auto& s : streams) {
        failures += s->failed ? 1 : 0;
        std::promise<void> done;
        s->queue->post([&] {
            s->client->teardown();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::this_thread::sleep_for(300ms);
    streams.clear();
    return {cpu / wall / n * 100.0, (rssAfter - rssBefore) / n,
            static_cast<double>(unitsAfter - unitsBefore) / wall / n, failures};
}

double memcpyReferencePercent() {
    const std::size_t perSecond = kBitrate / 8;
    std::vector<std::uint8_t> from(perSecond, 1), to(perSecond);
    auto start = std::chrono::steady_clock::now();
    int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        from[static_cast<std::size_t>(i) % perSecond] = static_cast<std::uint8_t>(i);
        std::memcpy(to.data(), from.data(), perSecond);
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds / rounds * 100.0;  // one stream-second of bytes copied once
}

}  // namespace

int main() {
    pid_t child = -1;
    std::uint16_t port = startCameraProcess(child);
    zt::ThreadPool pool(4);
    // 64 first: its memory delta is measured from a heap that no earlier run has grown.
    for (int n : {64, 16}) {
        Result r = run(pool, port, n, n == 64 ? 12s : 6s);
        std::printf(
            "N=%d: %.3f %% of a core per stream, %.3f MiB per stream, %.1f pictures/s per stream, %d "
            "failed\n",
            n, r.cpuPercentPerStream, r.rssMiBPerStream, r.unitsPerSecond, r.failures);
        std::fflush(stdout);
        if (n == 64) {
            zt::bench::figure("rtsp_stream_cpu_percent", r.cpuPercentPerStream, "percent");
            zt::bench::figure("rtsp_stream_rss_mib", r.rssMiBPerStream, "MiB");
            zt::bench::figure("rtsp_stream_pictures_per_second", r.unitsPerSecond, "pictures/s");
        }
    }
    zt::bench::figure("rtsp_stream_memcpy_reference_percent", memcpyReferencePercent(), "percent");
    zt::bench::stopServerProcess(child);
    return 0;
}
