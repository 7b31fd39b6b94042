// The bundled scene detector, with its score maps, on the labelled test pictures
// (tests/fixtures/pictures/scenes.json, a set the maps were not fitted on) at the
// tracker's threshold for the default sensitivity: how many labelled subjects it finds
// and how many of the detections it lets through match nothing. Also the time of one
// picture through the detector service, for scale.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "SceneJudging.hpp"
#include "ZTAnalysis/EventTracker.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "ZTAnalysis/SceneOptions.hpp"
#include "common/Figure.hpp"

namespace {

using namespace zt;

test::SceneDetectorRun* running = nullptr;  // made in main, before any benchmark runs

test::SceneDetectorRun& detector() {
    return *running;
}

void BM_SceneDetectLabelledPicture(benchmark::State& state) {
    const auto pictures = test::labelledSet("test");
    const AnalysisImage image = test::stillPicture(pictures.front().file);
    for (auto _ : state) benchmark::DoNotOptimize(detector().detect(image));
}
BENCHMARK(BM_SceneDetectLabelledPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const auto files = SceneModelFiles::bundled();
    if (!files) throw std::runtime_error("the bundled scene detector is missing");
    test::SceneDetectorRun run(files->model, files->contract);
    running = &run;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const float threshold = EventTracker::confidenceThreshold(SceneOptions{}.sensitivity);
    test::SceneScore score;
    const auto pictures = test::labelledSet("test");
    for (const auto& picture : pictures)
        test::judge(picture, detector().detect(test::stillPicture(picture.file)), threshold, score);
    std::printf(
        "%zu test pictures at threshold %.3f: %zu of %zu subjects found, %zu of %zu detections match "
        "nothing\n",
        pictures.size(), threshold, score.found, score.subjects, score.unmatched, score.detections);
    bench::figure("scene_recall_at_default", score.recall(), "ratio");
    bench::figure("scene_false_subjects_at_default", score.falseShare(), "ratio");
    return 0;
}
