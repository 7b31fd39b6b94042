// Eight cameras (1080p-like H.264, 4 Mbit/s, 25 fps) recorded at real time: our segment
// recorders (each fragment made durable within one fragment interval, finished files
// synced) against FFmpeg's segment muxer writing one-minute fragmented MP4 segments of the
// same streams without syncing, in the same run, two ways:
//   - the ffmpeg program, one per camera, reading the camera's elementary stream at its
//     own pace (-re) and copying it into segments: the reference of the headline figure;
//   - libavformat's segment muxer in this process, fed the same access units as ours: the
//     muxing alone (ours wraps the same MP4 muxer, so this ratio cannot go below about 1).
// In-process writers run each on its own serial queue of one pool, fed by one thread at the
// pictures' own pace; their cost is this process's CPU over the phase, the program's the
// CPU of its processes. Rounds rotate the order so a busy moment of the machine weighs on
// each; a short unmeasured round warms files, pools and caches first.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/FragmentSyncer.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "common/BusyH264Stream.hpp"
#include "common/Figure.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

extern char** environ;

namespace {

using namespace zt;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kCameras = 8;
constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kGop = 50, kBitrate = 4'000'000;

int envCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

fs::path workFolder() {
    static const auto folder = [] {
        auto p = fs::temp_directory_path() / ("zt-segment-muxer-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

struct Usage {
    double user = 0, system = 0;
    // Exact CPU time (the user/system split of rusage is sampled, so only roughly right).
    double total = 0;
};

double processCPU() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

Usage usageNow() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return {seconds(r.ru_utime), seconds(r.ru_stime), processCPU()};
}

Usage operator-(const Usage& a, const Usage& b) {
    return {a.user - b.user, a.system - b.system, a.total - b.total};
}

// One camera's writer: ours or FFmpeg's, driven from its own queue.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual void write(const AccessUnit& unit, std::chrono::system_clock::time_point receivedAt) = 0;
    // Ends the recording; `done` runs once everything is written (and, for ours, synced).
    virtual void finish(std::function<void()> done) = 0;
    // Something could not be written (a full disk).
    virtual bool failed() const = 0;
};

double threadCPU() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the recorders' blocking jobs (syncs), in nanoseconds.
std::atomic<std::int64_t> blockingJobNanos{0};

class OurWriter final : public Writer {
  public:
    OurWriter(const fs::path& root, SerialQueue queue, asio::any_io_executor blocking) {
        SegmentRecorder::Dependencies deps;
        // As the recording manager sets it up: blocking file work on its blocking pool.
        deps.runBlocking = [blocking](std::function<void()> job) {
            asio::post(blocking, [job = std::move(job)] {
                const double start = threadCPU();
                job();
                blockingJobNanos += static_cast<std::int64_t>((threadCPU() - start) * 1e9);
            });
        };
        recorder_ = SegmentRecorder::create(
            SegmentRecorder::Configuration(root, UUID::random().toString()), std::move(queue),
            [](const SegmentRecorder::Event&) {}, {}, std::move(deps));
        recorder_->startRecording();
    }
    void write(const AccessUnit& unit, std::chrono::system_clock::time_point receivedAt) override {
        recorder_->process(unit, receivedAt, false);
    }
    void finish(std::function<void()> done) override {
        recorder_->stopRecording();
        asio::co_spawn(recorder_->queue().executor(), recorder_->flush(),
                       [done = std::move(done)](std::exception_ptr) { done(); });
    }
    bool failed() const override { return failed_; }

  private:
    std::shared_ptr<SegmentRecorder> recorder_;
    bool failed_ = false;
};

// libavformat's segment muxer: one-minute mp4 segments, a fragment at every keyframe
// (every 2 s here), written through its own buffered file output, never synced.
class FFmpegWriter final : public Writer {
  public:
    FFmpegWriter(const fs::path& folder, int index, const AccessUnit& first) {
        fs::create_directories(folder);
        const std::string pattern = (folder / ("camera" + std::to_string(index) + "-%03d.mp4")).string();
        if (avformat_alloc_output_context2(&context_, nullptr, "segment", pattern.c_str()) < 0 || !context_)
            throw std::runtime_error("no segment muxer");
        AVStream* stream = avformat_new_stream(context_, nullptr);
        const auto format = VideoFormat::makeFormatDescription(VideoCodec::h264, first.parameterSets);
        const Bytes& config = format->decoderConfiguration;
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = format->dimensions.width;
        par->height = format->dimensions.height;
        par->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(config.begin(), config.end(), par->extradata);
        par->extradata_size = static_cast<int>(config.size());
        stream->time_base = AVRational{1, 90'000};
        AVDictionary* options = nullptr;
        av_dict_set(&options, "segment_format", "mp4", 0);
        av_dict_set(&options, "segment_time", "60", 0);
        av_dict_set(&options, "segment_format_options",
                    "movflags=+frag_keyframe+empty_moov+default_base_moof", 0);
        const int status = avformat_write_header(context_, &options);
        av_dict_free(&options);
        if (status < 0) throw std::runtime_error("segment muxer header failed");
        timeBase_ = stream->time_base;
        packet_ = av_packet_alloc();
    }
    ~FFmpegWriter() override {
        av_packet_free(&packet_);
        avformat_free_context(context_);
    }
    void write(const AccessUnit& unit, std::chrono::system_clock::time_point) override {
        packet_->data = const_cast<std::uint8_t*>(unit.bytes().data());
        packet_->size = static_cast<int>(unit.size());
        packet_->pts = packet_->dts = av_rescale_q(unit.ptsTicks, AVRational{1, unit.clockRate}, timeBase_);
        packet_->duration = av_rescale_q(90'000 / kFps, AVRational{1, 90'000}, timeBase_);
        packet_->flags = unit.isKeyframe ? AV_PKT_FLAG_KEY : 0;
        packet_->stream_index = 0;
        if (av_write_frame(context_, packet_) < 0) failed_ = true;
    }
    void finish(std::function<void()> done) override {
        av_write_trailer(context_);
        done();
    }
    bool failed() const override { return failed_; }

  private:
    AVFormatContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVRational timeBase_{1, 90'000};
    bool failed_ = false;
};

struct Phase {
    Usage usage;
    double wall = 0;
    bool failed = false;
    // Ours: the CPU time of syncing (blocking jobs and fragment-syncer passes).
    double syncSeconds = 0;
};

// Feeds every writer the stream at its own pace, each on its queue; then finishes them all.
// `settle` runs after the writers finished, before the CPU is read: work they left behind.
template <class Make>
Phase record(const std::vector<AccessUnit>& units, ThreadPool& pool, Make&& make,
             const std::function<void()>& settle = {}) {
    std::vector<SerialQueue> queues;
    std::vector<std::unique_ptr<Writer>> writers;
    for (int c = 0; c < kCameras; ++c) {
        queues.push_back(pool.makeQueue("app.zentaro.recorder"));
        writers.push_back(
            asio::post(queues.back().executor(), asio::use_future([&, c] { return make(c, queues.back()); }))
                .get());
    }
    const auto before = usageNow();
    const auto start = std::chrono::steady_clock::now();
    const auto date = std::chrono::system_clock::now();
    const std::int64_t first = units.front().ptsTicks;
    for (const auto& unit : units) {
        const auto offset = std::chrono::microseconds((unit.ptsTicks - first) * 100 / 9);
        std::this_thread::sleep_until(start + offset);
        for (int c = 0; c < kCameras; ++c) {
            asio::post(queues[static_cast<std::size_t>(c)].executor(),
                       [w = writers[static_cast<std::size_t>(c)].get(), &unit, at = date + offset] {
                           w->write(unit, at);
                       });
        }
    }
    std::vector<std::promise<void>> finished(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        asio::post(
            queues[static_cast<std::size_t>(c)].executor(),
            [w = writers[static_cast<std::size_t>(c)].get(), &done = finished[static_cast<std::size_t>(c)]] {
                w->finish([&done] { done.set_value(); });
            });
    }
    for (auto& f : finished) f.get_future().get();
    if (settle) settle();
    Phase phase;
    phase.usage = usageNow() - before;
    phase.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int c = 0; c < kCameras; ++c)
        asio::post(queues[static_cast<std::size_t>(c)].executor(), asio::use_future([&, c] {
                       phase.failed = phase.failed || writers[static_cast<std::size_t>(c)]->failed();
                       writers[static_cast<std::size_t>(c)].reset();
                   }))
            .get();
    return phase;
}

// The camera's elementary stream as FFmpeg reads it: Annex B, parameter sets before keyframes.
fs::path writeElementaryStream(const std::vector<AccessUnit>& units) {
    const auto path = workFolder() / "camera.h264";
    std::ofstream out(path, std::ios::binary);
    const std::uint8_t startCode[] = {0, 0, 0, 1};
    auto put = [&](ByteView nal) {
        out.write(reinterpret_cast<const char*>(startCode), 4);
        out.write(reinterpret_cast<const char*>(nal.data()), static_cast<std::streamsize>(nal.size()));
    };
    for (const auto& unit : units) {
        if (unit.isKeyframe)
            for (const auto& set : unit.parameterSets.ordered(unit.codec)) put(ByteView(set));
        for (auto nal : NALUnitSplitter::splitLengthPrefixed(unit.bytes(), 4)) put(nal);
    }
    return path;
}

// One ffmpeg per camera, all at once; their CPU from the kernel's accounts of each.
Phase recordWithProgram(const fs::path& stream, const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<pid_t> children;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kCameras; ++c) {
        const std::string output = (folder / ("camera" + std::to_string(c) + "-%03d.mp4")).string();
        std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-re",
                                         "-f",
                                         "h264",
                                         "-framerate",
                                         std::to_string(kFps),
                                         "-i",
                                         stream.string(),
                                         "-c",
                                         "copy",
                                         "-f",
                                         "segment",
                                         "-segment_time",
                                         "60",
                                         "-segment_format",
                                         "mp4",
                                         "-segment_format_options",
                                         "movflags=+frag_keyframe+empty_moov+default_base_moof",
                                         "-y",
                                         output};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start ffmpeg");
        children.push_back(pid);
    }
    Phase phase;
    for (pid_t pid : children) {
        int status = 0;
        rusage r{};
        ::wait4(pid, &status, 0, &r);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) phase.failed = true;
        phase.usage.user += seconds(r.ru_utime);
        phase.usage.system += seconds(r.ru_stime);
    }
    phase.usage.total = phase.usage.user + phase.usage.system;
    phase.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return phase;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Column {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    std::string range() const {
        if (values.empty()) return "-";
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.3f to %.3f", *low, *high);
        return text;
    }
};

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    ZTLog::setLevel(ZTLog::Level::fault);
    const int seconds = envCount("ZT_BENCH_RECORD_SECONDS", 30);
    const int rounds = envCount("ZT_BENCH_RECORD_ROUNDS", 3);
    const auto units = bench::busyH264Stream({kWidth, kHeight, kFps, kGop, kBitrate, 100, seconds});
    const std::vector<AccessUnit> warmUnits(units.begin(),
                                            units.begin() + std::min<std::size_t>(units.size(), 100));
    std::printf("%d cameras, %zu pictures each (%d s at %d fps, %.1f Mbit/s), %d rounds\n", kCameras,
                units.size(), seconds, kFps, kBitrate / 1e6, rounds);
    const auto stream = writeElementaryStream(units);
    // The engine's blocking pool: recorder queues and their file work.
    ThreadPool pool(4);
    const auto& syncer = FragmentSyncer::shared();
    auto runOurs = [&](const std::vector<AccessUnit>& u) {
        const auto root = workFolder() / "ours";
        fs::remove_all(root);
        const auto jobsBefore = blockingJobNanos.load();
        const auto passesBefore = syncer->passTime();
        auto phase = record(
            u, pool,
            [&](int, const SerialQueue& queue) -> std::unique_ptr<Writer> {
                return std::make_unique<OurWriter>(root, queue, pool.executor());
            },
            [&] {
                // The last fragments' syncs are part of the recording's cost.
                for (int i = 0; i < 500 && syncer->waiting() > 0; ++i) std::this_thread::sleep_for(10ms);
            });
        phase.syncSeconds = static_cast<double>(blockingJobNanos.load() - jobsBefore) * 1e-9 +
                            std::chrono::duration<double>(syncer->passTime() - passesBefore).count();
        return phase;
    };
    auto runMuxer = [&](const std::vector<AccessUnit>& u) {
        const auto root = workFolder() / "libavformat";
        fs::remove_all(root);
        return record(u, pool, [&](int c, const SerialQueue&) -> std::unique_ptr<Writer> {
            return std::make_unique<FFmpegWriter>(root, c, u.front());
        });
    };
    auto runProgram = [&] {
        const auto root = workFolder() / "ffmpeg";
        fs::remove_all(root);
        return recordWithProgram(stream, root);
    };
    // ZT_BENCH_RECORD_OURS_ONLY: our recorders alone, once, for a profile of their system calls
    // (strace -c -f).
    if (std::getenv("ZT_BENCH_RECORD_OURS_ONLY")) {
        const auto ours = runOurs(units);
        std::printf("ours %.3f s CPU (syncing %.3f)\n", ours.usage.total, ours.syncSeconds);
        pool.join();
        fs::remove_all(workFolder());
        return 0;
    }
    runOurs(warmUnits);
    runMuxer(warmUnits);
    Column cost, costUser, costSystem, costMuxer, ourCores, programCores, muxerCores, syncShare;
    const auto syncsBefore = FragmentSyncer::shared()->statistics();
    for (int round = 0; round < rounds; ++round) {
        Phase ours, muxer, program;
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
                case 0:
                    ours = runOurs(units);
                    break;
                case 1:
                    muxer = runMuxer(units);
                    break;
                default:
                    program = runProgram();
                    break;
            }
        }
        if (ours.failed || muxer.failed || program.failed) {
            std::printf("round %d: a recording failed (a full disk?); the round is left out\n", round);
            continue;
        }
        std::printf(
            "round %d: ours %.3f s CPU (user %.3f, system %.3f; syncing %.3f); ffmpeg program %.3f s (user "
            "%.3f, system %.3f); libavformat in process %.3f s (user %.3f, system %.3f)\n",
            round, ours.usage.total, ours.usage.user, ours.usage.system, ours.syncSeconds,
            program.usage.total, program.usage.user, program.usage.system, muxer.usage.total,
            muxer.usage.user, muxer.usage.system);
        std::fflush(stdout);
        cost.add(ours.usage.total / program.usage.total);
        costUser.add(ours.usage.user / program.usage.user);
        costSystem.add(ours.usage.system / program.usage.system);
        costMuxer.add(ours.usage.total / muxer.usage.total);
        ourCores.add(ours.usage.total / ours.wall);
        programCores.add(program.usage.total / program.wall);
        muxerCores.add(muxer.usage.total / muxer.wall);
        syncShare.add(ours.syncSeconds / ours.usage.total);
    }
    const auto syncs = FragmentSyncer::shared()->statistics();
    pool.join();
    fs::remove_all(workFolder());
    std::printf("fragment syncs: %lld in %lld passes\n",
                static_cast<long long>(syncs.syncs - syncsBefore.syncs),
                static_cast<long long>(syncs.passes - syncsBefore.passes));
    // The user and system parts are sampled by the kernel: only a rough split of the exact total.
    std::printf("cost against the ffmpeg program over %d rounds: %s (user %s, system %s)\n", rounds,
                cost.range().c_str(), costUser.range().c_str(), costSystem.range().c_str());
    std::printf("cost against libavformat in process: %s\n", costMuxer.range().c_str());
    std::printf("share of our CPU spent syncing: %s\n", syncShare.range().c_str());
    bench::figure("record8_cpu_cost_vs_ffmpeg_segment", median(cost.values), "ratio");
    bench::figure("record8_cpu_cost_vs_libavformat_segment", median(costMuxer.values), "ratio");
    bench::figure("record8_cpu_percent", median(ourCores.values) * 100, "percent");
    bench::figure("record8_ffmpeg_segment_cpu_percent", median(programCores.values) * 100, "percent");
    bench::figure("record8_libavformat_segment_cpu_percent", median(muxerCores.values) * 100, "percent");
    bench::figure("record8_sync_cpu_share", median(syncShare.values), "ratio");
    return 0;
}
