// Storage passes of a recordings archive over 100,000 indexed segment files on tmpfs: a
// low-space pass at its removal cap against the same unlinks and single-row DELETE
// transactions done directly, and a retention pass that finds nothing to do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ZTEngine/archive/RecordingArchive.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTStore/IndexDate.hpp"
#include "common/Figure.hpp"

namespace {

using namespace zt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TimePoint = std::chrono::system_clock::time_point;

// At one segment a minute these run for 69 days, 10 hours and 40 minutes from kBase, so the last
// one starts at 10:39 on 11 March 2026.
constexpr int kSegments = 100'000;
constexpr int kPerFolder = 60;                     // one hour folder
constexpr std::int64_t kSegmentBytes = 1'000'000;  // as indexed; the files themselves are empty
constexpr int kRemovals = RecordingArchive::emergencyRemovalCap;

const UUID kCamera = *UUID::parse("6F1A2B3C-0000-4000-8000-00000000BEEF");
const TimePoint kBase = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};

TimePoint segmentStart(int i) {
    return kBase + std::chrono::minutes(i);
}
// The recorder's layout: one folder per UTC hour, a file per minute.
std::string segmentPath(int i) {
    using namespace std::chrono;
    // Segment 61 starts at 01:01 on 1 January, so its path is the camera's id followed by
    // /2026/01/01/01/01-00.mp4. The path is relative to the recordings root, and the same string
    // serves as the file's place on disk and as its key in the index.
    const auto start = segmentStart(i);
    const auto day = floor<days>(start);
    const year_month_day date(day);
    const hh_mm_ss<system_clock::duration> time(start - day);
    char name[96];
    std::snprintf(name, sizeof name, "%s/%d/%02u/%02u/%02ld/%02ld-00.mp4", kCamera.toString().c_str(),
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()));
    return name;
}

// Creates an empty file or empties an existing one. O_CREAT makes no folders, so the hour folder
// has to exist first.
void touch(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
}

// The files on disk and the index rows that describe them, shared by the benchmarks below. Members
// are built in the order declared, which matters here: root is derived from folder, and
// recordingFolder from root.
struct Archive {
    std::filesystem::path folder =
        std::filesystem::path("/dev/shm") / ("zt-storage-bench-" + std::to_string(::getpid()));
    std::filesystem::path root = folder / "Recordings";
    ThreadPool pool{2};
    std::shared_ptr<RecordingIndex> index;
    std::shared_ptr<const RecordingFolder> recordingFolder =
        std::make_shared<const RecordingFolder>(UUID::random(), root, std::nullopt);

    Archive() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(root);
        index = RecordingIndex::create(folder / "Recordings.sqlite");
        // Takes the first segment of each hour, 0, 60, 120 and so on up to 99,960, and makes its
        // parent folder: 1,667 folders, the last one only partly filled. This works because kBase
        // falls on a full hour.
        for (int d = 0; d * kPerFolder < kSegments; ++d)
            std::filesystem::create_directories((root / segmentPath(d * kPerFolder)).parent_path());
        for (int i = 0; i < kSegments; ++i) touch(root / segmentPath(i));
        insertRows(0, kSegments);
    }
    ~Archive() {
        // Lets go of the index before the folder holding its database file is deleted.
        index.reset();
        std::filesystem::remove_all(folder);
    }

    // Adds rows for segments from up to but not including to, all within one write call. Each row
    // is marked complete and not event-protected, and ends 60 seconds after it starts, just where
    // the next one begins.
    void insertRows(int from, int to) {
        const std::string location = recordingFolder->id.toString(), camera = kCamera.toString();
        index->database().write([&](Connection& c) {
            for (int i = from; i < to; ++i) {
                c.execute(
                    "INSERT INTO recordingSegment (location, path, camera, start, end, bytes, complete,"
                    " eventProtected) VALUES (?, ?, ?, ?, ?, ?, 1, 0)",
                    {SQLValue(location), SQLValue(segmentPath(i)), SQLValue(camera),
                     SQLValue(IndexDate::format(segmentStart(i))),
                     SQLValue(IndexDate::format(segmentStart(i) + 60s)), SQLValue(kSegmentBytes)});
            }
        });
    }
    // Puts back the oldest segments a pass removed.
    void restore(int count) {
        // Start times rise with the number, so the oldest segments are 0 to count - 1. Callers do
        // this after taking their time, so the refill is not measured.
        for (int i = 0; i < count; ++i) touch(root / segmentPath(i));
        insertRows(0, count);
    }

    // The archive is told this fixed capacity whatever path it asks about, so the caller decides
    // whether space looks short, not the real state of tmpfs.
    std::shared_ptr<RecordingArchive> make(VolumeCapacity capacity) {
        return RecordingArchive::create(
            recordingFolder, index, pool.executor(),
            [capacity](const std::filesystem::path&) { return std::optional<VolumeCapacity>(capacity); });
    }
    // Times fn on the archive's queue.
    template <class F>
    double timeOnQueue(const std::shared_ptr<RecordingArchive>& archive, F fn) {
        // The clock is read inside the posted task, so the wait for the queue and the hand-over
        // between threads are left out. Capturing fn by reference is sound because get() blocks
        // until the task has ended; for the same reason this must not be called from the archive's
        // own queue.
        return asio::post(archive->queue().executor(), asio::use_future([&] {
                              const auto start = Clock::now();
                              fn();
                              return std::chrono::duration<double>(Clock::now() - start).count();
                          }))
            .get();
    }
};

// Built on the first call and kept until the process exits. The benchmarks share it, so one that
// removes segments has to put them back before the next iteration.
Archive& archive() {
    static Archive a;
    return a;
}

// Best time of each benchmark in seconds. The large start value lets the first measurement replace
// it.
double lowSpaceSeconds = 1e9, directSeconds = 1e9, retentionSeconds = 1e9;
// One hour after the last segment ends.
const TimePoint kNow = segmentStart(kSegments) + 1h;

void BM_LowSpacePass(benchmark::State& state) {
    auto& a = archive();
    for (auto _ : state) {
        // A fresh archive: no low-space sample carried over from the last pass.
        auto ours = a.make(VolumeCapacity{0, 10'000'000'000'000});
        bool ranLowSpace = false;
        // The other limits are set out of reach: the quota is 2^50 bytes against 100 GB indexed,
        // and the age limit of 1e9 seconds is over 31 years. Only the reported lack of space can
        // cause removals.
        const double seconds = a.timeOnQueue(
            ours, [&] { ranLowSpace = ours->enforceStorageNow(std::int64_t{1} << 50, kNow, 1e9); });
        // Two files at the boundary stand for the whole result, given removal from the oldest on:
        // the last one within the cap must be gone and the next one still there.
        if (!ranLowSpace || std::filesystem::exists(a.root / segmentPath(kRemovals - 1)) ||
            !std::filesystem::exists(a.root / segmentPath(kRemovals))) {
            state.SkipWithError("the pass did not remove exactly the capped number of segments");
            return;
        }
        lowSpaceSeconds = std::min(lowSpaceSeconds, seconds);
        state.SetIterationTime(seconds);
        a.restore(kRemovals);
    }
}

void BM_DirectRemovals(benchmark::State& state) {
    auto& a = archive();
    const auto location = a.recordingFolder->id;
    std::vector<std::string> paths;
    // Built ahead so that formatting the paths is not part of the measured time.
    for (int i = 0; i < kRemovals; ++i) paths.push_back(segmentPath(i));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& path : paths) {
            ::unlink((a.root / path).c_str());
            // One call per row, which makes this the baseline that the archive's pass is divided
            // by in main.
            a.index->deleteSegment(location, path);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        directSeconds = std::min(directSeconds, seconds);
        state.SetIterationTime(seconds);
        a.restore(kRemovals);
    }
}

void BM_RetentionPassWithinLimits(benchmark::State& state) {
    auto& a = archive();
    // One archive serves all iterations, since a pass that removes nothing leaves nothing to
    // restore.
    auto ours = a.make(VolumeCapacity{5'000'000'000'000, 10'000'000'000'000});
    for (auto _ : state) {
        const double seconds = a.timeOnQueue(ours, [&] {
            // Quota above the total, nothing older than a year.
            ours->enforceStorageNow(std::int64_t{1} << 50, kNow, 365.0 * 86'400);
        });
        retentionSeconds = std::min(retentionSeconds, seconds);
        state.SetIterationTime(seconds);
    }
    // Segment 0 is the oldest and so the first to go under an age limit; one look after the loop
    // is enough.
    if (!std::filesystem::exists(a.root / segmentPath(0))) state.SkipWithError("retention removed a segment");
}

// The two index reads such a pass makes, each alone: where its time goes.
void BM_TotalBytesRead(benchmark::State& state) {
    auto& a = archive();
    for (auto _ : state) benchmark::DoNotOptimize(a.index->totalBytes(a.recordingFolder->id));
}

void BM_RetentionCandidatesRead(benchmark::State& state) {
    auto& a = archive();
    // The same 365 days as in the retention pass: the cutoff falls in March 2025, before kBase, so
    // no segment is old enough.
    const auto cutoff = kNow - std::chrono::hours(24 * 365);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.index->retentionCandidates(a.recordingFolder->id, false, cutoff,
                                                              RecordingArchive::pageSize, 0));
    }
}

// Manual time makes the library use the seconds passed to SetIterationTime, which leaves out
// restore. The two reads further down do no such work and use the library's own timing.
BENCHMARK(BM_LowSpacePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DirectRemovals)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RetentionPassWithinLimits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_TotalBytesRead)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RetentionCandidatesRead)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Fills the archive now, so that the first benchmark does not include creating 100,000 files
    // and rows.
    archive();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zt::bench::figure("lowspace_pass_ms", lowSpaceSeconds * 1e3, "ms");
    // 1 means the pass costs no more than the bare removals; 30 ms against 20 ms would give 1.5.
    zt::bench::figure("lowspace_pass_cost_vs_direct", lowSpaceSeconds / directSeconds, "ratio");
    zt::bench::figure("retention_pass_100k_ms", retentionSeconds * 1e3, "ms");
    return 0;
}
