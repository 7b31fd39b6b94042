// The vehicle detector's two costly steps without the model: filling the model input
// (planes scaled first, then vectorised conversion and normalisation) against converting
// the whole picture to RGB first and scaling that, and a 640x360 picture against a plain
// copy of the input tensor; and reading 16-bit outputs in place against converting them
// whole to 32 bits first.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZTAnalysis/VehicleDetector.hpp"
#include "common/Figure.hpp"
#include "common/RealTimes.hpp"

namespace {

using namespace zt;

// A camera-like picture: smooth gradients with noise.
Picture makePicture(int width, int height) {
    Picture out = Picture::allocate({width, height});
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.luma[y * out.lumaStride + x] = static_cast<std::uint8_t>(16 + (x + y) % 200 + random() % 16);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x)
            out.chroma[y * out.chromaStride + x] = static_cast<std::uint8_t>(100 + (x * 7 + y) % 56);
    return out;
}

const Picture& picture() {
    static const Picture p = makePicture(1920, 1080);
    return p;
}

const Picture& smallPicture() {
    static const Picture p = makePicture(640, 360);
    return p;
}

// A detector without a model: only fillInput is run.
struct NoSession : InferenceSession {
    std::vector<std::optional<Tensor>> run(const std::string&, const TensorView&,
                                           const std::vector<std::string>&) override {
        return {};
    }
};
struct NoModel : InferenceBackend {
    std::unique_ptr<InferenceSession> load(const std::filesystem::path&) override {
        return std::make_unique<NoSession>();
    }
};

VehicleDetector& detector() {
    static const std::filesystem::path contract = [] {
        const auto path = std::filesystem::temp_directory_path() / "zt-bench-vehicle.json";
        std::ofstream(path)
            << R"({"input":"tensors","shape":[1,3,384,384],"boxes":"boxes","logits":"logits"})";
        return path;
    }();
    static NoModel backend;
    static VehicleDetector d("unused", contract, backend);
    return d;
}

void BM_FillInput(benchmark::State& state) {
    VehicleDetector& d = detector();
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.fillInput(picture()));
        benchmark::ClobberMemory();
    }
}

// A substream picture, the size most cameras analyse at.
void BM_FillInputSmall(benchmark::State& state) {
    VehicleDetector& d = detector();
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.fillInput(smallPicture()));
        benchmark::ClobberMemory();
    }
}

// A plain copy of the 3x384x384 float input tensor.
void BM_TensorMemcpy(benchmark::State& state) {
    std::vector<float> source(3 * 384 * 384, 0.5f), target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

// The straightforward way: the whole picture to BGR, scaled, then normalised per pixel.
void BM_FillInputRef(benchmark::State& state) {
    const Picture& p = picture();
    const cv::Mat luma(1080, 1920, CV_8UC1, p.luma, static_cast<std::size_t>(p.lumaStride));
    const cv::Mat chroma(540, 960, CV_8UC2, p.chroma, static_cast<std::size_t>(p.chromaStride));
    cv::Mat bgr, scaled;
    std::vector<float> input(3 * 384 * 384);
    const std::array<float, 3> mean{0.485f, 0.456f, 0.406f}, deviation{0.229f, 0.224f, 0.225f};
    for (auto _ : state) {
        cv::cvtColorTwoPlane(luma, chroma, bgr, cv::COLOR_YUV2BGR_NV12);
        cv::resize(bgr, scaled, cv::Size(384, 384), 0, 0, cv::INTER_LINEAR);
        for (int y = 0; y < 384; ++y) {
            const std::uint8_t* row = scaled.ptr<std::uint8_t>(y);
            for (int x = 0; x < 384; ++x)
                for (int c = 0; c < 3; ++c)
                    input[c * 384 * 384 + y * 384 + x] =
                        (row[3 * x + 2 - c] / 255.0f - mean[c]) / deviation[c];
        }
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
    }
}

// 300 queries of 91 classes in 16 bits, a few of them vehicles.
struct Outputs {
    std::vector<std::uint16_t> boxes, logits;
    Outputs() : boxes(300 * 4), logits(300 * 91) {
        std::mt19937 random(5);
        for (auto& b : boxes) b = floatToHalf(0.1f + static_cast<float>(random() % 80) / 100.0f);
        for (std::size_t i = 0; i < logits.size(); ++i)
            logits[i] = floatToHalf(i % 97 == 3 ? 1.0f : -4.0f - static_cast<float>(random() % 100) / 50.0f);
    }
    TensorView boxView() const {
        return {TensorElement::float16, {1, 300, 4}, {1200, 4, 1}, boxes.data(), 1200};
    }
    TensorView logitView() const {
        return {TensorElement::float16, {1, 300, 91}, {27300, 91, 1}, logits.data(), 27300};
    }
};

void BM_DecodeHalf(benchmark::State& state) {
    const Outputs o;
    for (auto _ : state) benchmark::DoNotOptimize(VehicleDetector::decodeOutputs(o.boxView(), o.logitView()));
}

// Converting both outputs to 32-bit arrays first, then decoding those.
void BM_DecodeHalfRef(benchmark::State& state) {
    const Outputs o;
    std::vector<float> boxes(o.boxes.size()), logits(o.logits.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < boxes.size(); ++i) boxes[i] = halfToFloat(o.boxes[i]);
        for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = halfToFloat(o.logits[i]);
        benchmark::DoNotOptimize(VehicleDetector::decodeOutputs(
            {TensorElement::float32, {1, 300, 4}, {1200, 4, 1}, boxes.data(), boxes.size()},
            {TensorElement::float32, {1, 300, 91}, {27300, 91, 1}, logits.data(), logits.size()}));
    }
}

}  // namespace

// Repeated, and compared by their medians: on a busy machine single runs swing widely.
BENCHMARK(BM_FillInput)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FillInputRef)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FillInputSmall)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TensorMemcpy)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeHalf)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeHalfRef)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto ns = zt::bench::runForRealTimes(1e9);
    const auto ratio = [&](const char* name, const std::string& ours, const std::string& ref) {
        const double a = ns[ours + "/repeats:5_median"], b = ns[ref + "/repeats:5_median"];
        if (a > 0 && b > 0) zt::bench::figure(name, b / a, "ratio");
    };
    ratio("vehicle_preprocess_vs_memcpy", "BM_FillInputSmall", "BM_TensorMemcpy");
    ratio("vehicle_input_vs_whole_picture_rgb", "BM_FillInput", "BM_FillInputRef");
    ratio("vehicle_decode_f16_vs_convert_first", "BM_DecodeHalf", "BM_DecodeHalfRef");
    benchmark::Shutdown();
}
