// One camera's day of 60-s segment files (1,440 real files on tmpfs) opened as one
// playback, against opening and probing the same files with libavformat in the same run;
// the longest wait the main queue sees meanwhile; and a 30-s clip across two files against
// ffmpeg's stream copy of the same range, less ffmpeg's own start-up.
#include <benchmark/benchmark.h>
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/archive/RecordingPlayback.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "common/EncodeFrames.hpp"
#include "common/Figure.hpp"
#include "common/H264Units.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using namespace zt;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using TimePoint = std::chrono::system_clock::time_point;

// 1,440 segments of 60 s are exactly the 24 hours the playback is asked for.
constexpr int kWidth = 640, kHeight = 360, kFps = 10, kSegmentSeconds = 60, kSegments = 1440;
// Midnight UTC, the same day that segmentPath writes into its folder name. The two have to change
// together.
const TimePoint kBase = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};
const UUID kCamera = *UUID::parse("6F1A2B3C-0000-4000-8000-00000000D00D");

// Makes the given number of moving pictures with a keyframe every second: the group length equals
// the frame rate, and scene-cut keyframes are turned off so that none fall in between.
std::vector<AccessUnit> encode(int frames) {
    AVCodecContext* ctx = bench::openH264Encoder({.width = kWidth,
                                                  .height = kHeight,
                                                  .fps = kFps,
                                                  .gop = kFps,
                                                  .bitrate = 500'000,
                                                  .preset = "ultrafast",
                                                  .x264Params = "scenecut=0",
                                                  .fixedGop = true});
    // 90,000 / 10 gives 9,000 ticks per picture.
    bench::H264UnitCollector collector(90'000 / kFps);
    bench::encodeFrames(
        ctx, frames,
        [&](AVFrame& frame, int i) {
            // The luma pattern shifts by 3 and the chroma by 1 with each picture, so no two
            // neighbours are equal and the encoder has changes to code.
            bench::fillPicture(
                frame, [&](int x, int y) { return x + y + 3 * i; },
                [&](int, int x, int) { return 128 + ((x + i) & 15); });
        },
        collector);
    std::vector<AccessUnit> units = std::move(collector.units);
    avcodec_free_context(&ctx);
    return units;
}

// The path of minute i of the day, relative to the recordings root: 754 gives 12-34-00.mp4. The
// date is fixed, so i has to stay below 1,440. With a 36-character UUID the name takes 60
// characters and the terminator, which fits the 64 bytes; a longer one would be cut by snprintf.
std::string segmentPath(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/2026-06-01/%02d-%02d-00.mp4", kCamera.toString().c_str(), i / 60,
                  i % 60);
    return name;
}

// The fixture that the benchmarks share: a day of files, their index rows and the archive over
// both. Members are initialised in the order they are declared, so folder has to come before root,
// and root before recordingFolder.
struct Day {
    // /dev/shm is held in memory, so disk speed stays out of the timings.
    fs::path folder = fs::path("/dev/shm") / ("zt-playback-bench-" + std::to_string(::getpid()));
    fs::path root = folder / "Recordings";
    ThreadPool pool{4};
    std::shared_ptr<RecordingIndex> index;
    std::shared_ptr<const RecordingFolder> recordingFolder =
        std::make_shared<const RecordingFolder>(UUID::random(), root, std::nullopt);
    std::shared_ptr<RecordingArchive> archive;
    std::vector<fs::path> files;

    Day() {
        fs::remove_all(folder);
        fs::create_directories(root);
        index = RecordingIndex::create(folder / "Recordings.sqlite");
        archive = RecordingArchive::create(recordingFolder, index, pool.executor(), [](const fs::path&) {
            return std::optional<VolumeCapacity>(VolumeCapacity{500'000'000'000, 1'000'000'000'000});
        });
        // One real 60-s file from our recorder, laid down as every minute of the day.
        const auto units = encode((kSegmentSeconds + 1) * kFps);
        asio::io_context io;
        SerialQueue queue(io.get_executor(), "app.zentaro.recorder");
        std::optional<SegmentRecorder::Segment> first;
        auto recorder =
            SegmentRecorder::create(SegmentRecorder::Configuration(folder / "source", "camera"), queue,
                                    [&](const SegmentRecorder::Event& e) {
                                        // Only the first closed segment is kept. One closed later,
                                        // such as a short remainder, must not become the day's
                                        // template.
                                        if (e.kind == SegmentRecorder::Event::Kind::closed && !first)
                                            first = e.segment;
                                    });
        // Nothing is recorded yet at this point. The task runs inside io.run() below, which
        // returns before the locals it refers to go out of scope.
        asio::post(queue.executor(), [&] {
            recorder->startRecording();
            for (const auto& u : units)
                recorder->process(u, kBase + std::chrono::microseconds(u.ptsTicks * 100 / 9), false);
            recorder->stopRecording();
        });
        io.run();
        if (!first) throw std::runtime_error("no segment recorded");
        // The recorded length is measured rather than taken as 60 s, so the index rows end where
        // the copied file really ends.
        const double seconds = std::chrono::duration<double>(first->end - first->start).count();
        for (int i = 0; i < kSegments; ++i) {
            const auto path = segmentPath(i);
            const auto url = root / path;
            fs::create_directories(url.parent_path());
            // Each minute gets a file of its own, so opening the day means opening 1,440 separate
            // files. copy_file throws if the target exists, which is why the folder is emptied
            // first.
            fs::copy_file(first->url, url);
            files.push_back(url);
            const auto start = kBase + std::chrono::seconds(i * kSegmentSeconds);
            // Each row is begun and then finished with the same folder, camera, path and start.
            // Starts lie exactly 60 s apart: segment 90 starts at 01:30:00.
            index->beginSegment(recordingFolder->id, kCamera, path, start);
            index->finishSegment(recordingFolder->id, kCamera, path, start,
                                 start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                             std::chrono::duration<double>(seconds)),
                                 first->bytes, true);
        }
    }
    // The archive and the index are let go before their folder is deleted, so the database isn't
    // removed under an index this object still holds.
    ~Day() {
        archive.reset();
        index.reset();
        fs::remove_all(folder);
    }
};

// Built on the first call and destroyed at normal program exit, which is when the files leave
// /dev/shm.
Day& day() {
    static Day d;
    return d;
}

// The times keep the best run and so start high. The stall keeps the worst one and starts at 0.
double makeSeconds = 1e9, probeSeconds = 1e9, mainQueueMaxStall = 0;
double clipSeconds = 1e9, ffmpegCopySeconds = 1e9, ffmpegStartSeconds = 1e9;

// Opens the whole day as a coroutine on the main queue while a second thread measures how
// responsive that queue stays.
void BM_PlaybackMake24h(benchmark::State& state) {
    auto& d = day();
    MainQueueThread main;
    const auto executor = main.queue().executor();
    for (auto _ : state) {
        // A watcher posts to the main queue and records how long each post waits to run.
        std::atomic<bool> running{true};
        std::atomic<double> longest{0};
        // Each round posts an empty task and waits for it, so at most one probe is queued. The
        // figure is the whole round trip, including waking this thread, so even an idle queue
        // gives more than 0. Only this thread writes longest, so comparing and then storing loses
        // no update.
        std::thread watcher([&] {
            while (running) {
                const auto posted = Clock::now();
                asio::post(executor, asio::use_future([] {})).get();
                const double waited = std::chrono::duration<double>(Clock::now() - posted).count();
                if (waited > longest) longest = waited;
                std::this_thread::sleep_for(200us);
            }
        });
        const auto start = Clock::now();
        auto playback =
            asio::co_spawn(executor,
                           RecordingPlayback::make(d.archive, kCamera, kBase, kBase + std::chrono::hours(24)),
                           asio::use_future)
                .get();
        // Read before the watcher is stopped, so its last pause and the join don't count.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The watcher has to be joined before either way out of this iteration: destroying a
        // std::thread that is still joinable ends the program.
        running = false;
        watcher.join();
        // A full day is 86,400 s. The limit leaves room for 400 s, about 0.28 s per file, for
        // segments slightly shorter than a minute. Seven missing files already fail it, at 85,980
        // s.
        if (!playback || playback->duration() < 86'000) {
            state.SkipWithError("no playback of the whole day");
            return;
        }
        makeSeconds = std::min(makeSeconds, seconds);
        mainQueueMaxStall = std::max(mainQueueMaxStall, longest.load());
        state.SetIterationTime(seconds);
        // The playback is moved into the task and released on the main queue, where it was made.
        // This happens after the timing.
        asio::post(executor, asio::use_future([p = std::move(playback)]() mutable { p.reset(); })).get();
    }
}

// The yardstick: each file is opened, probed and closed in turn on this thread, with no index to
// help.
void BM_AvformatProbe(benchmark::State& state) {
    auto& d = day();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& file : d.files) {
            AVFormatContext* ctx = nullptr;
            // On failure avformat_open_input frees the context itself, so there is nothing to
            // close here. After a failed probe the context is still open and has to be closed.
            if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) {
                state.SkipWithError("avformat_open_input failed");
                return;
            }
            if (avformat_find_stream_info(ctx, nullptr) < 0) {
                avformat_close_input(&ctx);
                state.SkipWithError("avformat_find_stream_info failed");
                return;
            }
            avformat_close_input(&ctx);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        probeSeconds = std::min(probeSeconds, seconds);
        state.SetIterationTime(seconds);
    }
}

// 30 s from 45 s into the first file to 15 s into the second.
constexpr double kClipStart = 45, kClipSeconds = 30;

// The playback is made once, before the loop, so only the export is timed. The range runs from
// 00:00:45 to 00:01:15 and so crosses the border between the first two files.
void BM_ClipExport(benchmark::State& state) {
    auto& d = day();
    MainQueueThread main;
    const auto executor = main.queue().executor();
    const auto from = kBase + std::chrono::seconds(static_cast<int>(kClipStart));
    auto playback =
        asio::co_spawn(executor,
                       RecordingPlayback::make(d.archive, kCamera, from,
                                               from + std::chrono::seconds(static_cast<int>(kClipSeconds))),
                       asio::use_future)
            .get();
    if (!playback) {
        state.SkipWithError("no playback of the clip's range");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        auto clip = asio::co_spawn(executor, playback->exportClip(), asio::use_future).get();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // An empty clip would count as a very fast export, so it ends the benchmark before the
        // minimum is touched.
        if (!clip || clip->empty()) {
            state.SkipWithError("no clip");
            return;
        }
        clipSeconds = std::min(clipSeconds, seconds);
        state.SetIterationTime(seconds);
    }
    asio::post(executor, asio::use_future([p = std::move(playback)]() mutable { p.reset(); })).get();
}

// Wall time of one shell command, the shell's own start included, or -1 when it doesn't exit with
// status 0.
double timeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FFmpegCopy(benchmark::State& state) {
    auto& d = day();
    const auto list = d.folder / "clip.txt";
    // The temporary stream is closed at the end of this statement, so the list is fully written
    // before ffmpeg reads it.
    std::ofstream(list) << "file '" << d.files[0].string() << "'\nfile '" << d.files[1].string() << "'\n";
    const auto out = d.folder / "clip.mp4";
    // The list holds absolute paths, which the concat reader accepts only with -safe 0. -y lets
    // each iteration overwrite the last clip. -ss stands after -i, so ffmpeg reads from the
    // beginning and drops what lies before 45 s.
    const std::string copy = "ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i '" + list.string() +
                             "' -ss " + std::to_string(kClipStart) + " -t " + std::to_string(kClipSeconds) +
                             " -c copy '" + out.string() + "'";
    for (auto _ : state) {
        const double seconds = timeCommand(copy);
        // Printing the version does next to no work, so it stands for the cost of starting the
        // program. It is timed next to each copy, under the same conditions.
        const double startup = timeCommand("ffmpeg -version >/dev/null");
        if (seconds < 0 || startup < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        ffmpegCopySeconds = std::min(ffmpegCopySeconds, seconds);
        ffmpegStartSeconds = std::min(ffmpegStartSeconds, startup);
        // The reported time still includes the start-up. Only the ratio printed by main takes it
        // off.
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_PlaybackMake24h)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_AvformatProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ClipExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FFmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    // Builds the day up front. Otherwise the first benchmark to run would record and copy the
    // files itself.
    day();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zt::bench::figure("playback_make_24h_ms", makeSeconds * 1e3, "ms");
    zt::bench::figure("playback_make_cost_vs_avformat_probe", makeSeconds / probeSeconds, "ratio");
    zt::bench::figure("playback_main_queue_max_ms", mainQueueMaxStall * 1e3, "ms");
    // A copy of 80 ms less 50 ms of start-up leaves 30 ms to set against the export. The two
    // minima come from separate runs, so their difference could be 0 or negative; the floor of
    // 1e-6 s keeps the division valid.
    zt::bench::figure("clip_export_cost_vs_ffmpeg_copy",
                      clipSeconds / std::max(1e-6, ffmpegCopySeconds - ffmpegStartSeconds), "ratio");
    return 0;
}
