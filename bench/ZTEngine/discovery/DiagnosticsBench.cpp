// A camera check (reach, sign-in, streams, first decoded picture, teardown) against
// GStreamer's RTSP server on 127.0.0.1, timed against `ffprobe -read_intervals %+#1` of
// the same address in the same run: ffprobe connects, describes, sets up, plays and
// reads one packet, which is the least any first-picture check has to do.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "ZTEngine/discovery/CameraDiagnostics.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "common/Figure.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace zt;
namespace fs = std::filesystem;

// Both benchmarks contact the one stream server that main keeps running for them, reached through
// this pointer, which is valid only while they run. Each times its own runs and leaves its fastest
// in a global, from which main computes the ratio after the server is gone.
test::GstRtspServer* server = nullptr;
double oursSeconds = 0, ffprobeSeconds = 0;  // best run of each

double wallSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pool and the diagnostics object are set up once outside the timed span, so an iteration
// covers only the check itself.
void BM_Check(benchmark::State& state) {
    ThreadPool pool(4);
    CertificatePins pins{std::string("diagnostics.bench")};
    CameraDiagnostics::Options options;
    options.executor = pool.executor();
    options.clientExecutor = pool.executor();
    auto diagnostics = CameraDiagnostics::create(pins, options);
    // A starting value far above any real run, so the first measurement always replaces it.
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The check runs on the pool while this thread blocks in get(), which also rethrows a
        // failed check.
        auto stored = asio::co_spawn(pool.executor(),
                                     diagnostics->check(CameraCandidate::manual(server->url()), "", "", {},
                                                        [](const DiagnosticUpdate&) {}),
                                     asio::use_future)
                          .get();
        const double seconds = wallSince(start);
        benchmark::DoNotOptimize(stored);
        best = std::min(best, seconds);
        // Hands over the measured seconds, as UseManualTime requires, so the library's figure
        // covers the same span as best.
        state.SetIterationTime(seconds);
    }
    oursSeconds = best;
    pool.join();
}

void BM_FFprobe(benchmark::State& state) {
    // The address is quoted for the shell. All output is discarded, so only the exit status is
    // left to tell whether a packet was read.
    const std::string command =
        "ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries packet=pts -read_intervals "
        "%+#1 '" +
        server->url() + "' >/dev/null 2>&1";
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The measured time includes starting the shell and the ffprobe process, not just the RTSP
        // exchange.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffprobe failed");
            break;
        }
        const double seconds = wallSince(start);
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    ffprobeSeconds = best;
}

// With the count fixed at 10, the function body runs once with ten iterations, so best is the
// fastest of ten.
BENCHMARK(BM_Check)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FFprobe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    ZTLog::setLevel(ZTLog::Level::fault);
    av_log_set_level(AV_LOG_QUIET);
    const auto scratch = fs::temp_directory_path() / ("zt-diagnostics-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    {
        // A camera-like stream: 1080p at 25 fps, a keyframe a second.
        test::GstRtspServer::Options options;
        options.width = 1920;
        options.height = 1080;
        options.bitrateKbit = 4000;
        test::GstRtspServer gst(options);
        // The server is a local of this block, so the pointer is cleared before the block ends and
        // destroys it.
        server = &gst;
        benchmark::RunSpecifiedBenchmarks();
        server = nullptr;
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // If the ffprobe benchmark was filtered out on the command line, its time is still 0 and no
    // ratio is printed. Runs of 0.6 s and 0.4 s would give 1.5.
    if (ffprobeSeconds > 0 && oursSeconds < 1e9)
        bench::figure("diagnostics_cost_vs_ffprobe_first_frame", oursSeconds / ffprobeSeconds, "ratio");
    return 0;
}
