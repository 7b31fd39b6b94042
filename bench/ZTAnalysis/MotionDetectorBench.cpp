// The motion test on real 640x360 NV12 pictures against a plain copy of the same picture.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ZTAnalysis/AnnexBClip.hpp"
#include "ZTAnalysis/MotionDetector.hpp"
#include "common/Figure.hpp"

namespace {

using namespace zt;

const std::vector<Picture>& pictures() {
    static const auto clip =
        test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264");
    return clip;
}

double detectNs = 0, memcpyNs = 0;

void BM_MotionDetect(benchmark::State& state) {
    const auto& clip = pictures();
    MotionDetector detector;
    const SceneOptions options = SceneOptions::defaults();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.detect(clip[i], options));
        i = (i + 1) % clip.size();
    }
}

// The same pictures copied (both planes as laid out), one per iteration in the same
// order, so both benchmarks meet the same memory.
void BM_FrameMemcpy(benchmark::State& state) {
    const auto& clip = pictures();
    const auto lumaBytes = [](const Picture& p) {
        return static_cast<std::size_t>(p.lumaStride) * p.size.height;
    };
    const auto chromaBytes = [](const Picture& p) {
        return static_cast<std::size_t>(p.chromaStride) * p.chromaHeight();
    };
    std::vector<std::uint8_t> target(lumaBytes(clip[0]) + chromaBytes(clip[0]));
    std::size_t i = 0;
    for (auto _ : state) {
        const Picture& p = clip[i];
        std::memcpy(target.data(), p.luma, lumaBytes(p));
        std::memcpy(target.data() + lumaBytes(p), p.chroma, chromaBytes(p));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        i = (i + 1) % clip.size();
    }
}

}  // namespace

BENCHMARK(BM_MotionDetect);
BENCHMARK(BM_FrameMemcpy);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Collect : benchmark::ConsoleReporter {
        Collect() : ConsoleReporter(OO_Tabular) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs) {
                const double ns = run.GetAdjustedRealTime();
                if (run.benchmark_name().find("MotionDetect") != std::string::npos) detectNs = ns;
                if (run.benchmark_name().find("FrameMemcpy") != std::string::npos) memcpyNs = ns;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (detectNs > 0 && memcpyNs > 0) zt::bench::figure("motion_vs_memcpy", memcpyNs / detectNs, "ratio");
    benchmark::Shutdown();
}
