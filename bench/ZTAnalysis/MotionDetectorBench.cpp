// The motion test on real 640x360 NV12 pictures against a plain copy of the same picture.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ZTAnalysis/AnnexBClip.hpp"
#include "ZTAnalysis/MotionDetector.hpp"
#include "common/Figure.hpp"
#include "common/RealTimes.hpp"

namespace {

using namespace zt;

const std::vector<Picture>& pictures() {
    static const auto clip =
        test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264");
    return clip;
}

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
    auto ns = zt::bench::runForRealTimes(1e9);
    const double detectNs = ns["BM_MotionDetect"], memcpyNs = ns["BM_FrameMemcpy"];
    if (detectNs > 0 && memcpyNs > 0) zt::bench::figure("motion_vs_memcpy", memcpyNs / detectNs, "ratio");
    benchmark::Shutdown();
}
