// A soak of the engine's recording: 16 cameras, each replayed at real time (720p,
// 2 Mbit/s) by a scripted RTSP server in a child process of its own, recorded
// continuously through the recording manager (index rows, thumbnails, previews,
// retention over a 1 GB quota). Every 30 to 60 s each camera's server is killed and
// restarted on the same port, or stopped for 12 to 20 s (a stall longer than the
// client's data timeout). Resident memory, heap in use, threads and descriptors are
// sampled every 10 s; the figures are the growth of resident memory per hour after the
// first 10 minutes (after the first third of a shorter run): all of it, the anonymous part
// (the heap and stacks, without the database pages the index maps in) and the heap in use.
// First, what one timeline thumbnail (an HEIC encode) leaves on the heap.
//
// ZT_SOAK_MINUTES sets the length (default 2: a short run that only shows the path
// works; leveling off needs 30 minutes or more). ZT_SOAK_CAMERAS the camera count.
#include <malloc.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/archive/RecordingThumbnailWriter.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"
#include "ZTFoundation/HeapArenas.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "common/BusyH264Stream.hpp"
#include "common/Figure.hpp"
#include "common/ProcessStats.hpp"
#include "common/RecordedCamera.hpp"
#include "common/ReplayedCamera.hpp"
#include "common/ServerProcess.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace zt;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kFps = 25;

int envCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

template <class F>
auto onMain(const MainQueue& main, F&& fn) -> decltype(fn()) {
    return asio::post(main.executor(), asio::use_future(std::forward<F>(fn))).get();
}
void awaitOn(const MainQueue& main, asio::awaitable<void> a) {
    asio::co_spawn(main.executor(), std::move(a), asio::use_future).get();
}

struct NoKeepAwake final : SleepInhibitor {
    std::unique_ptr<SleepInhibition> inhibit(std::string_view, std::string_view) override { return nullptr; }
};

// One camera's server: a child process serving the replayed stream on a fixed port once
// it has one. Killed, restarted, stopped and continued by the soak's schedule.
class CameraServer {
  public:
    explicit CameraServer(const std::vector<AccessUnit>& units) : units_(units) { start(); }
    ~CameraServer() {
        if (child_ > 0) {
            ::kill(child_, SIGCONT);
            bench::stopServerProcess(child_);
        }
    }
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool running() const { return child_ > 0; }

    void start() {
        const std::uint16_t wanted = port_;
        const auto& units = units_;
        const std::uint16_t got = bench::startServerProcess(child_, [&units, wanted] {
            auto pictures = bench::wirePictures(units);
            auto description = bench::descriptionFor(units.front());
            return std::make_unique<test::ScriptedRtspServer>(
                [pictures, description](test::ScriptedRtspServer::Session& s) {
                    return bench::replay(s, description, pictures, kFps);
                },
                wanted);
        });
        if (port_ == 0) port_ = got;
    }
    void kill() {
        if (child_ <= 0) return;
        ::kill(child_, SIGCONT);
        bench::stopServerProcess(child_);
        child_ = -1;
    }
    void pause() {
        if (child_ > 0) ::kill(child_, SIGSTOP);
    }
    void resume() {
        if (child_ > 0) ::kill(child_, SIGCONT);
    }

  private:
    const std::vector<AccessUnit>& units_;
    pid_t child_ = -1;
    std::uint16_t port_ = 0;
};

// Resident memory apart: anonymous (the heap, stacks) and file pages mapped in (the
// libraries, the index's memory-mapped database), which the kernel can take back.
struct Sample {
    double minutes = 0, rss = 0, anonymous = 0, file = 0, heapInUse = 0;
    long threads = 0, descriptors = 0;
};

// A "Name:   123 kB" field of /proc/self/status, as a number.
double statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1);
    return 0;
}

long descriptorCount() {
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

Sample sample(SteadyTime start) {
    Sample s;
    s.minutes =
        std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() - start).count();
    s.rss = bench::residentMiB();
    s.anonymous = statusField("RssAnon") / 1024.0;
    s.file = statusField("RssFile") / 1024.0;
    const struct mallinfo2 heap = ::mallinfo2();
    s.heapInUse = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    s.threads = static_cast<long>(statusField("Threads"));
    s.descriptors = descriptorCount();
    return s;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    if (x.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// What the schedule does to a camera next.
struct Plan {
    enum class Step { fault, restart, resume } step = Step::fault;
    SteadyTime due;
};

// The heap a thumbnail encode leaves behind, in KiB: each opens and closes an HEVC encoder.
double thumbnailHeapGrowthKiB(const std::vector<AccessUnit>& units) {
    const auto keyframe =
        std::find_if(units.begin(), units.end(), [](const AccessUnit& u) { return u.isKeyframe; });
    if (keyframe == units.end()) return 0;
    for (int i = 0; i < 5; ++i) RecordingThumbnailWriter::encodeThumbnail(*keyframe);
    constexpr int encodes = 200;
    const auto before = ::mallinfo2();
    for (int i = 0; i < encodes; ++i) RecordingThumbnailWriter::encodeThumbnail(*keyframe);
    const auto after = ::mallinfo2();
    const double grown = static_cast<double>(after.uordblks + after.hblkhd) -
                         static_cast<double>(before.uordblks + before.hblkhd);
    return grown / encodes / 1024.0;
}

}  // namespace

int main() {
    HeapArenas::bound();
    ZTLog::setLevel(ZTLog::Level::fault);
    av_log_set_level(AV_LOG_QUIET);
    const int minutes = envCount("ZT_SOAK_MINUTES", 2);
    const int cameraCount = envCount("ZT_SOAK_CAMERAS", 16);
    const auto scratch = fs::temp_directory_path() / ("zt-soak-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);

    const auto units = bench::encodeBusyH264({1280, 720, kFps, 50, 2'000'000, 100, 4});
    // Measured first, on a quiet heap.
    const double thumbnailGrowth = thumbnailHeapGrowthKiB(units);
    std::vector<std::unique_ptr<CameraServer>> servers;
    for (int i = 0; i < cameraCount; ++i) servers.push_back(std::make_unique<CameraServer>(units));

    MainQueueThread main;
    RecordingManager::Dependencies deps;
    deps.blocking = EnginePools::blocking().executor();
    deps.keepAwake = std::make_shared<NoKeepAwake>();
    deps.watchVolumes = [](std::function<void()>) { return std::unique_ptr<VolumeNotices>(); };
    auto defaults = UserDefaults::openUnshared(scratch / "defaults.json");
    auto manager = onMain(main.queue(), [&] {
        return RecordingManager::create(main.queue(), defaults, scratch / "state", deps);
    });
    awaitOn(main.queue(), manager->setRetention(30, 1));
    auto previews = CameraPreviewCache::create(scratch / "Previews",
                                               EnginePools::blocking().makeQueue("app.zentaro.previews"));
    std::vector<std::shared_ptr<ManagedCamera>> cameras;
    std::vector<UUID> ids;
    onMain(main.queue(), [&] {
        for (int i = 0; i < cameraCount; ++i) {
            const std::string url =
                "rtsp://127.0.0.1:" + std::to_string(servers[static_cast<std::size_t>(i)]->port()) +
                "/camera";
            const auto id = UUID::random();
            auto camera = bench::startRecordedCamera(url, id, main.queue(), *manager, previews);
            ids.push_back(id);
            cameras.push_back(std::move(camera));
        }
    });
    for (const auto& id : ids) awaitOn(main.queue(), manager->setRecording(true, id));

    std::mt19937 random(11);
    auto between = [&](double low, double high) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::uniform_real_distribution<double>(low, high)(random)));
    };
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::minutes(minutes);
    std::vector<Plan> plans(servers.size());
    for (auto& plan : plans) plan.due = start + between(30, 60);
    std::vector<Sample> samples;
    std::int64_t kills = 0, stalls = 0;
    auto nextSample = start;
    std::printf("soak: %d cameras for %d minutes\n", cameraCount, minutes);
    std::printf("minute   rss MiB  anonymous  file  heap MiB  threads  fds  kills  stalls\n");
    while (std::chrono::steady_clock::now() < end) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < servers.size(); ++i) {
            auto& plan = plans[i];
            if (now < plan.due) continue;
            auto& server = *servers[i];
            switch (plan.step) {
                case Plan::Step::fault:
                    if (std::uniform_int_distribution<int>(0, 2)(random) < 2) {
                        server.kill();
                        ++kills;
                        plan = {Plan::Step::restart, now + between(1, 5)};
                    } else {
                        server.pause();
                        ++stalls;
                        plan = {Plan::Step::resume, now + between(12, 20)};
                    }
                    break;
                case Plan::Step::restart:
                    server.start();
                    plan = {Plan::Step::fault, now + between(30, 60)};
                    break;
                case Plan::Step::resume:
                    server.resume();
                    plan = {Plan::Step::fault, now + between(30, 60)};
                    break;
            }
        }
        if (now >= nextSample) {
            samples.push_back(sample(start));
            const auto& s = samples.back();
            if (samples.size() % 6 == 1)
                std::printf("%6.1f  %8.1f  %9.1f  %4.1f  %8.1f  %7ld  %3ld  %5lld  %6lld\n", s.minutes, s.rss,
                            s.anonymous, s.file, s.heapInUse, s.threads, s.descriptors,
                            static_cast<long long>(kills), static_cast<long long>(stalls));
            std::fflush(stdout);
            nextSample += 10s;
        }
        std::this_thread::sleep_for(100ms);
    }

    std::int64_t files = 0, written = 0;
    for (const auto& id : ids) {
        if (auto r = onMain(main.queue(), [&] { return manager->recorder(id); })) {
            const auto stats =
                asio::post(r->queue().executor(), asio::use_future([r] { return r->statistics(); })).get();
            files += stats.filesOpened;
            written += stats.framesWritten;
        }
    }
    for (auto& server : servers) server->resume();
    for (const auto& id : ids) awaitOn(main.queue(), manager->setRecording(false, id));
    for (auto& camera : cameras) awaitOn(main.queue(), camera->stop());
    awaitOn(main.queue(), manager->stop());
    onMain(main.queue(), [&] {
        manager.reset();
        cameras.clear();
    });
    servers.clear();

    // The growth after the heap has found its working size.
    const double settle = std::min(10.0, minutes / 3.0);
    std::vector<double> x, rss, anonymous, heap;
    for (const auto& s : samples) {
        if (s.minutes < settle) continue;
        x.push_back(s.minutes / 60.0);
        rss.push_back(s.rss);
        anonymous.push_back(s.anonymous);
        heap.push_back(s.heapInUse);
    }
    std::printf("%lld kills, %lld stalls; %lld files opened, %lld pictures written\n",
                static_cast<long long>(kills), static_cast<long long>(stalls), static_cast<long long>(files),
                static_cast<long long>(written));
    if (!samples.empty()) {
        std::printf("threads %ld -> %ld, descriptors %ld -> %ld, resident %.0f -> %.0f MiB\n",
                    samples.front().threads, samples.back().threads, samples.front().descriptors,
                    samples.back().descriptors, samples.front().rss, samples.back().rss);
        bench::figure("soak_rss_mib", samples.back().rss, "MiB");
    }
    bench::figure("soak_rss_growth_mib_per_hour", slope(x, rss), "MiB/h");
    bench::figure("soak_anonymous_rss_growth_mib_per_hour", slope(x, anonymous), "MiB/h");
    bench::figure("soak_heap_growth_mib_per_hour", slope(x, heap), "MiB/h");
    // A recorded camera makes a thumbnail every 10 s: what each one cost the heap for good.
    bench::figure("thumbnail_heap_growth_kib_per_encode", thumbnailGrowth, "KiB");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // The engine's pools are the process's own: they end with it.
    std::fflush(stdout);
    std::_Exit(0);
}
