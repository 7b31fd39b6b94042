// Managed cameras at full load: a loopback camera (a child process, so its work is
// not counted) replays a main stream (1080p-sized, 4 Mbit/s) and a substream
// (640x360-sized, 1 Mbit/s) at real time to every camera. Each managed camera has one
// display routed to its substream into a sink whose renderer only counts, the first
// eight hold a relay feed, and the loss loop refreshes previews. The reference, in the
// same run, receives the same streams with bare CameraStreams. Reports our CPU time over
// the reference's, and resident memory per managed camera. The slices are random bytes:
// the counting renderers need none decoded, and preview attempts fail silently.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/CameraStream.hpp"
#include "ZTEngine/live/DisplayRouter.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "common/Figure.hpp"
#include "common/ProcessStats.hpp"
#include "common/ServerProcess.hpp"
#include "common/WirePictures.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace std::chrono_literals;
using zt::bench::WirePicture;
using zt::test::ScriptedRtspServer;
namespace fs = std::filesystem;

// Fewer cameras with ZT_BENCH_CAMERAS on a small machine.
const int cameraCount = [] {
    const char* text = std::getenv("ZT_BENCH_CAMERAS");
    return text ? std::max(1, std::atoi(text)) : 32;
}();
constexpr int relayCount = 8;
constexpr int fps = 30;
constexpr std::size_t mtu = 1400;

// Answers the session requests, then streams at real time until the client leaves;
// "/sub" gets the substream.
zt::asio::awaitable<void> camera(ScriptedRtspServer::Session& s, std::vector<WirePicture> main,
                                 std::vector<WirePicture> sub) {
    const auto uris = co_await s.answerUntilPlay(ScriptedRtspServer::h264SDP(), "BENCH;timeout=60");
    if (!uris) co_return;
    const bool isSub = std::any_of(uris->begin(), uris->end(), [](const std::string& uri) {
        return uri.find("/sub") != std::string::npos;
    });
    co_await zt::bench::sendAtRealTime(s, isSub ? sub : main, fps);
}

std::uint16_t startCameraProcess(pid_t& child) {
    return zt::bench::startServerProcess(child, [] {
        auto main = zt::bench::randomWireSecond(4'000'000, fps, 1, mtu);
        auto sub = zt::bench::randomWireSecond(1'000'000, fps, 2, mtu);
        return std::make_unique<ScriptedRtspServer>(
            [main, sub](ScriptedRtspServer::Session& s) { return camera(s, main, sub); });
    });
}

using zt::bench::cpuSeconds;

using zt::bench::residentMiB;

// A renderer that only counts what it is given.
class CountingRenderer final : public zt::VideoRenderer {
  public:
    std::atomic<std::int64_t> samples{0};
    Status status() const override { return Status::rendering; }
    std::optional<zt::MediaError> error() const override { return std::nullopt; }
    bool requiresFlushToResumeDecoding() const override { return false; }
    bool isReadyForMoreMediaData() const override { return true; }
    void enqueue(zt::SampleBuffer) override { samples.fetch_add(1, std::memory_order_relaxed); }
    void flush() override {}
    void flushAndRemoveImage() override {}
    std::optional<zt::Picture> copyDisplayedPixelBuffer() const override { return std::nullopt; }
    Observation observeDecodeFailures(std::function<void()>) override { return std::make_shared<int>(0); }
};

template <class F>
auto onMain(const zt::MainQueue& main, F&& fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto future = task.get_future();
    main.post([&task] { task(); });
    return future.get();
}

struct Window {
    double cpu;
    double wall;
};

Window measure(std::chrono::seconds length) {
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    return {cpuSeconds() - cpuBefore,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count()};
}

}  // namespace

int main() {
    zt::ZTLog::setLevel(zt::ZTLog::Level::fault);
    av_log_set_level(AV_LOG_QUIET);
    const auto scratch = fs::temp_directory_path() / ("zt-managed-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    pid_t child = -1;
    const std::uint16_t port = startCameraProcess(child);
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port);
    // The main queue on a thread of ours that counts every handler it runs.
    zt::asio::io_context mainContext;
    auto mainWork = zt::asio::make_work_guard(mainContext);
    std::atomic<std::int64_t> mainHandlers{0};
    std::thread mainThread([&] {
        while (!mainContext.stopped())
            if (mainContext.run_one() > 0) mainHandlers.fetch_add(1, std::memory_order_relaxed);
    });
    const zt::MainQueue main(mainContext.get_executor(), mainThread.get_id());
    zt::ThreadPool live(4);
    zt::ThreadPool blocking(2);
    const auto warmUp = 3s;
    const auto length = 8s;

    // Ours first, so its memory is measured from a heap no earlier run has grown.
    const double rssBefore = residentMiB();
    auto previews = zt::CameraPreviewCache::create(scratch / "Previews", blocking.makeQueue("preview"));
    std::vector<std::shared_ptr<zt::ManagedCamera>> cameras;
    std::vector<std::shared_ptr<CountingRenderer>> renderers;
    std::vector<std::shared_ptr<zt::RelayFeed>> feeds;
    std::atomic<std::int64_t> refreshes{0};
    onMain(main, [&] {
        for (int i = 0; i < cameraCount; ++i) {
            zt::StoredCamera stored{base + "/main/" + std::to_string(i), base + "/sub/" + std::to_string(i),
                                    std::nullopt, std::nullopt};
            auto camera = zt::ManagedCamera::create(stored, std::nullopt, 5s, {main, live.executor()});
            const auto id = zt::UUID::random();
            camera->refreshSnapshots = [&refreshes, previews, id,
                                        weak = std::weak_ptr(camera)]() -> zt::asio::awaitable<void> {
                refreshes.fetch_add(1, std::memory_order_relaxed);
                auto self = weak.lock();
                if (!self) co_return;
                co_await previews->refresh(id, self->mainStream()->bus(), self->subStream()->bus());
            };
            camera->start();
            auto renderer = std::make_shared<CountingRenderer>();
            camera->attachDisplay(zt::DisplaySinkHandle::make(zt::DisplayTarget{renderer}, live.executor()),
                                  zt::StreamQuality::sub());
            renderers.push_back(renderer);
            cameras.push_back(std::move(camera));
        }
    });
    // Relay feeds open only on a running substream.
    std::this_thread::sleep_for(1s);
    onMain(main, [&] {
        for (int i = 0; i < relayCount && i < cameraCount; ++i)
            if (auto feed = cameras[static_cast<std::size_t>(i)]->relayFeed())
                feeds.push_back(std::move(feed));
    });
    std::this_thread::sleep_for(warmUp);
    std::int64_t samplesBefore = 0;
    for (auto& r : renderers) samplesBefore += r->samples;
    const std::int64_t handlersBefore = mainHandlers;
    const Window ours = measure(length);
    const std::int64_t handlers = mainHandlers - handlersBefore;
    std::int64_t samplesAfter = 0;
    for (auto& r : renderers) samplesAfter += r->samples;
    const double rssAfter = residentMiB();
    for (auto& feed : feeds) feed->stop();
    feeds.clear();
    for (auto& camera : cameras) {
        auto done = zt::asio::co_spawn(main.executor(), camera->stop(), zt::asio::use_future);
        done.get();
    }
    cameras.clear();
    std::this_thread::sleep_for(500ms);

    // The reference: the same 2 x N streams on bare CameraStreams.
    std::vector<std::shared_ptr<zt::CameraStream>> streams;
    for (int i = 0; i < cameraCount; ++i) {
        for (const char* path : {"/main/", "/sub/"}) {
            auto url = *zt::RTSPURL::parse(base + path + std::to_string(i));
            auto stream = zt::CameraStream::create(url, std::nullopt,
                                                   zt::ManagedCamera::sourceConfiguration(url, std::nullopt),
                                                   zt::PacketBus::create(), live.executor());
            zt::asio::co_spawn(live.executor(), stream->start([](const zt::CameraStream::State&) {}),
                               zt::asio::detached);
            streams.push_back(std::move(stream));
        }
    }
    std::this_thread::sleep_for(1s + warmUp);
    const Window reference = measure(length);
    for (auto& stream : streams) {
        auto done = zt::asio::co_spawn(live.executor(), stream->stop(), zt::asio::use_future);
        done.get();
    }
    streams.clear();

    const double oursRate = ours.cpu / ours.wall;
    const double referenceRate = reference.cpu / reference.wall;
    std::printf(
        "%d cameras: ours %.3f cores, reference %.3f cores, %.1f displayed pictures/s per camera, %lld "
        "preview refreshes\n",
        cameraCount, oursRate, referenceRate,
        static_cast<double>(samplesAfter - samplesBefore) / ours.wall / cameraCount,
        static_cast<long long>(refreshes.load()));
    std::fflush(stdout);
    // A steady camera touches the main queue only for its loss sample and preview
    // refresh, once per 5 s: a handful of handlers, never one per picture.
    std::printf("main queue: %.2f handlers per camera per 5 s\n",
                static_cast<double>(handlers) / cameraCount / (ours.wall / 5.0));
    if (referenceRate > 0)
        zt::bench::figure("managed_camera_cpu_cost_vs_streams", oursRate / referenceRate, "ratio");
    zt::bench::figure("managed_camera_rss_mib", (rssAfter - rssBefore) / cameraCount, "MiB");
    mainWork.reset();
    mainContext.stop();
    mainThread.join();
    zt::bench::stopServerProcess(child);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
