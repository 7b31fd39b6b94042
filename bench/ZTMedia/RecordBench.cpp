// Recording a 1080p-like 4 Mbit/s H.264 stream through SegmentRecorder as fast as it
// goes (fragments synced by the fragment syncer, each finished segment synced),
// against a plain sequential write of the same bytes that syncs each fragment-sized
// block in the same run; and the
// CPU one real-time camera costs. Then a 30-second event clip cut from two of the
// recorded minutes, against one sequential read of the same seconds' bytes into memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTMedia/MediaComposition.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "common/BusyH264Stream.hpp"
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

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kGop = 50, kEncodedFrames = 100;
constexpr int kBitrate = 4'000'000;
constexpr int kVideoSeconds = 120;  // the encoded 4 s looped: two one-minute segments

const std::vector<AccessUnit>& stream() {
    static const std::vector<AccessUnit> units =
        bench::busyH264Stream({kWidth, kHeight, kFps, kGop, kBitrate, kEncodedFrames, kVideoSeconds});
    return units;
}

std::int64_t streamBytes() {
    std::int64_t total = 0;
    for (const auto& u : stream()) total += static_cast<std::int64_t>(u.size());
    return total;
}

using bench::cpuSeconds;

std::filesystem::path workFolder() {
    static const auto folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("zt-record-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

struct Best {
    double mbPerSecond = 0;
    double cpuPerVideoSecond = 1e9;
};
Best recordBest, plainBest;

void BM_Record(benchmark::State& state) {
    const auto& units = stream();
    for (auto _ : state) {
        const auto root = workFolder() / "Recordings";
        std::filesystem::remove_all(root);
        asio::io_context io;
        SerialQueue queue(io.get_executor(), "app.zentaro.recorder");
        std::int64_t bytes = 0;
        // Until the last segment is reported: on disk, synced whole. The context runs on a
        // little longer for the fragment syncer's last pass, which waits one fragment interval.
        std::chrono::steady_clock::time_point lastClosed;
        auto recorder = SegmentRecorder::create(SegmentRecorder::Configuration(root, "BENCH"), queue,
                                                [&](const SegmentRecorder::Event& e) {
                                                    if (!e.segment) return;
                                                    bytes += e.segment->bytes;
                                                    lastClosed = std::chrono::steady_clock::now();
                                                });
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        asio::post(queue.executor(), [&] {
            recorder->startRecording();
            const auto date = std::chrono::system_clock::now();
            for (const auto& u : units) {
                recorder->process(u, date + std::chrono::microseconds(u.ptsTicks * 100 / 9), false);
            }
            recorder->stopRecording();
        });
        io.run();
        const double cpu = cpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(lastClosed - start).count();
        if (bytes == 0) state.SkipWithError("nothing recorded");
        recordBest.mbPerSecond = std::max(recordBest.mbPerSecond, static_cast<double>(bytes) / wall / 1e6);
        recordBest.cpuPerVideoSecond = std::min(recordBest.cpuPerVideoSecond, cpu / kVideoSeconds);
        state.SetIterationTime(wall);
        state.SetBytesProcessed(state.bytes_processed() + bytes);
    }
}

// The same bytes written sequentially, in blocks the size of one 2 s fragment, each synced.
void BM_PlainWrite(benchmark::State& state) {
    const auto& units = stream();
    Bytes all;
    all.reserve(static_cast<std::size_t>(streamBytes()));
    for (const auto& u : units) all.insert(all.end(), u.bytes().begin(), u.bytes().end());
    const std::size_t block = static_cast<std::size_t>(kBitrate / 8 * 2);
    for (auto _ : state) {
        const auto path = workFolder() / "plain.bin";
        std::filesystem::remove(path);
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) state.SkipWithError("cannot create the file");
        for (std::size_t offset = 0; offset < all.size(); offset += block) {
            const auto n = std::min(block, all.size() - offset);
            if (::write(fd, all.data() + offset, n) != static_cast<ssize_t>(n))
                state.SkipWithError("write failed");
            // The recorder makes each fragment durable: so does the reference.
            if (::fdatasync(fd) != 0) state.SkipWithError("fdatasync failed");
        }
        ::close(fd);
        const int folder = ::open(workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::fsync(folder) != 0) state.SkipWithError("folder fsync failed");
        if (folder >= 0) ::close(folder);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plainBest.mbPerSecond = std::max(plainBest.mbPerSecond, static_cast<double>(all.size()) / wall / 1e6);
        state.SetIterationTime(wall);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(all.size()));
    }
}

// Two recorded minutes, for the clip: recorded once.
const std::vector<SegmentRecorder::Segment>& recordedMinutes() {
    static const std::vector<SegmentRecorder::Segment> segments = [] {
        const auto root = workFolder() / "ClipSource";
        std::filesystem::remove_all(root);
        asio::io_context io;
        SerialQueue queue(io.get_executor(), "app.zentaro.recorder");
        std::vector<SegmentRecorder::Segment> closed;
        auto recorder = SegmentRecorder::create(SegmentRecorder::Configuration(root, "BENCH"), queue,
                                                [&](const SegmentRecorder::Event& e) {
                                                    if (e.segment) closed.push_back(*e.segment);
                                                });
        asio::post(queue.executor(), [&] {
            recorder->startRecording();
            const auto date = std::chrono::system_clock::now();
            for (const auto& u : stream())
                recorder->process(u, date + std::chrono::microseconds(u.ptsTicks * 100 / 9), false);
            recorder->stopRecording();
        });
        io.run();
        return closed;
    }();
    return segments;
}

// The last 15 s of the first minute and the first 15 s of the second.
MediaComposition clipComposition() {
    const auto& minutes = recordedMinutes();
    if (minutes.size() < 2) throw std::runtime_error("fewer than two recorded minutes");
    MediaComposition composition;
    std::int64_t at = 0;
    const double from[] = {45, 0};
    for (int i = 0; i < 2; ++i) {
        const auto range = loadVideoTrackRange(minutes[static_cast<std::size_t>(i)].url);
        if (!range) throw std::runtime_error("no track");
        const auto start = CompositionTime::fromSeconds(range->startSeconds() + from[i]);
        const auto length = CompositionTime::fromSeconds(15);
        composition.insert(minutes[static_cast<std::size_t>(i)].url, start, length, at);
        at += length;
    }
    return composition;
}

double clipExportSeconds = 1e9, clipReadSeconds = 1e9;

void BM_ClipExport(benchmark::State& state) {
    const auto composition = clipComposition();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto clip = exportPassthroughMP4(composition, 134'217'728);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!clip) state.SkipWithError("no clip");
        benchmark::DoNotOptimize(clip->data());
        clipExportSeconds = std::min(clipExportSeconds, wall);
        state.SetIterationTime(wall);
    }
}

// The clip's seconds read once from the files (in proportion to their length) into memory.
void BM_ClipRead(benchmark::State& state) {
    const auto& minutes = recordedMinutes();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Bytes clip;
        for (int i = 0; i < 2; ++i) {
            const auto& path = minutes[static_cast<std::size_t>(i)].url;
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
            const std::int64_t from = i == 0 ? size * 3 / 4 : 0, to = i == 0 ? size : size / 4;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) state.SkipWithError("cannot open");
            const auto old = clip.size();
            clip.resize(old + static_cast<std::size_t>(to - from));
            if (::pread(fd, clip.data() + old, static_cast<std::size_t>(to - from), from) != to - from)
                state.SkipWithError("short read");
            ::close(fd);
        }
        Bytes copy(clip);  // and written once, as the clip is
        benchmark::DoNotOptimize(copy.data());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        clipReadSeconds = std::min(clipReadSeconds, wall);
        state.SetIterationTime(wall);
    }
}

BENCHMARK(BM_Record)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClipExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ClipRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    std::printf("stream: %zu pictures, %.2f Mbit/s over %d s\n", stream().size(),
                static_cast<double>(streamBytes()) * 8 / kVideoSeconds / 1e6, kVideoSeconds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(workFolder());
    zt::bench::figure("record_mb_per_s", recordBest.mbPerSecond, "MB/s");
    zt::bench::figure("plain_write_mb_per_s", plainBest.mbPerSecond, "MB/s");
    zt::bench::figure("record_vs_plain_write", recordBest.mbPerSecond / plainBest.mbPerSecond, "ratio");
    // One real-time camera: CPU seconds per second of video, as a share of one core.
    zt::bench::figure("record_cpu_percent_per_camera", recordBest.cpuPerVideoSecond * 100, "percent");
    // A 30-second passthrough clip against reading (and copying once) the same seconds' bytes.
    zt::bench::figure("clip_export_cost_vs_read", clipExportSeconds / clipReadSeconds, "ratio");
    zt::bench::figure("clip_export_30s_ms", clipExportSeconds * 1e3, "ms");
    return 0;
}
