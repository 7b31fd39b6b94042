// The bundled scene detector: one model run through our runtime backend against a bare
// runtime session of the same model, same settings and same input tensor; and the
// processor time of whole detections at five a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "ZTAnalysis/VehicleDetector.hpp"
#include "common/Figure.hpp"
#include "common/RealTimes.hpp"
#include "common/SceneModelBench.hpp"

namespace {

using namespace zt;

const SceneModelFiles& model() {
    return bench::bundledSceneModel();
}
constexpr int threads = 2;

AnalysisImage picture() {
    AnalysisImage image{Picture::allocate({640, 360})};
    const Picture& p = image.pixels;
    std::mt19937 random(11);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            p.luma[y * p.lumaStride + x] = static_cast<std::uint8_t>(16 + (x + y) % 200 + random() % 16);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 640; ++x)
            p.chroma[y * p.chromaStride + x] = static_cast<std::uint8_t>(100 + x % 56);
    return image;
}

OnnxRuntimeBackend& backend() {
    static OnnxRuntimeBackend b(threads);
    return b;
}

VehicleDetector& detector() {
    static VehicleDetector d(model().model, model().contract, backend());
    return d;
}

// The model input of the bench picture, as the detector fills it.
const std::vector<float>& tensor() {
    static const std::vector<float> t = [] {
        detector().fillInput(picture().pixels);
        return detector().input();
    }();
    return t;
}

const std::vector<std::string> outputs{"boxes", "logits"};

void BM_SceneRun(benchmark::State& state) {
    const auto session = backend().load(model().model);
    const std::vector<float>& input = tensor();
    const TensorView view{TensorElement::float32,
                          {1, 3, 384, 384},
                          {3 * 384 * 384, 384 * 384, 384, 1},
                          input.data(),
                          input.size()};
    for (auto _ : state) benchmark::DoNotOptimize(session->run("tensors", view, outputs));
}

// The runtime's own API with nothing around it.
void BM_SceneRunBare(benchmark::State& state) {
    std::vector<float> input = tensor();
    zt::bench::runSceneModelBare(state, model().model, input, threads);
}

// A whole detection: the picture to the input tensor, the run, the decoding.
void BM_ScenePredict(benchmark::State& state) {
    const AnalysisImage image = picture();
    for (auto _ : state) benchmark::DoNotOptimize(detector().predict(image));
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time over wall time while detecting five pictures a second for two seconds.
double coresAtFivePerSecond() {
    const AnalysisImage image = picture();
    detector().predict(image);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    for (int i = 1; i <= 10; ++i) {
        benchmark::DoNotOptimize(detector().predict(image));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(200 * i));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (processSeconds() - cpuStart) / wall;
}

}  // namespace

BENCHMARK(BM_SceneRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SceneRunBare)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScenePredict)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto us = zt::bench::runForRealTimes(1e6);
    const double ours = us["BM_SceneRun/real_time"], bare = us["BM_SceneRunBare/real_time"];
    if (ours > 0 && bare > 0) zt::bench::figure("scene_detect_vs_bare_runtime", bare / ours, "ratio");
    if (us["BM_ScenePredict/real_time"] > 0)
        zt::bench::figure("scene_detect_us", us["BM_ScenePredict/real_time"], "us");
    zt::bench::figure("scene_detect_cpu_cores_at_5_per_s", coresAtFivePerSecond(), "cores");
    benchmark::Shutdown();
}
