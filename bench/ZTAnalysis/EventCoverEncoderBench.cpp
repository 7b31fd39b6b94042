// A 320x180 cover from a 1920x1080 picture, against libheif alone encoding the same
// scaled picture with the same settings (interleaved RGB, the encoder's defaults).
#include <benchmark/benchmark.h>

#include <libheif/heif.h>

#include <cstring>
#include <map>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZTAnalysis/EventCoverEncoder.hpp"
#include "common/Figure.hpp"

namespace {

using namespace zt;

const Picture& picture() {
    static const Picture p = [] {
        Picture out = Picture::allocate({1920, 1080});
        std::mt19937 random(7);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                out.luma[y * out.lumaStride + x] =
                    static_cast<std::uint8_t>(16 + (x / 3 + y / 2) % 200 + random() % 8);
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 1920; ++x)
                out.chroma[y * out.chromaStride + x] = static_cast<std::uint8_t>(100 + (x * 3 + y) % 56);
        return out;
    }();
    return p;
}

void BM_CoverEncode(benchmark::State& state) {
    EventCoverEncoder encoder;
    for (auto _ : state) {
        auto bytes = encoder.encode(picture());
        if (!bytes) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(bytes);
    }
}

heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The picture scaled and converted once, outside the loop; only libheif is timed.
void coverEncodeLibheif(benchmark::State& state, const char* preset) {
    const Picture& p = picture();
    const Dimensions size = EventCoverEncoder::coverSize(p.size);
    const cv::Mat luma(1080, 1920, CV_8UC1, p.luma, static_cast<std::size_t>(p.lumaStride));
    const cv::Mat chroma(540, 960, CV_8UC2, p.chroma, static_cast<std::size_t>(p.chromaStride));
    cv::Mat smallLuma, smallChroma, rgbMat;
    cv::resize(luma, smallLuma, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    cv::resize(chroma, smallChroma, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
    cv::cvtColorTwoPlane(smallLuma, smallChroma, rgbMat, cv::COLOR_YUV2RGB_NV12);

    heif_image* image = nullptr;
    heif_image_create(size.width, size.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, size.width, size.height, 8);
    int stride = 0;
    std::uint8_t* rgb = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < size.height; ++y)
        std::memcpy(rgb + static_cast<std::ptrdiff_t>(y) * stride, rgbMat.ptr(y),
                    static_cast<std::size_t>(size.width) * 3);

    for (auto _ : state) {
        heif_context* context = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
        if (preset) heif_encoder_set_parameter_string(encoder, "preset", preset);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code != heif_error_Ok)
            state.SkipWithError("encode failed");
        std::vector<std::uint8_t> bytes;
        heif_writer writer{1, appendBytes};
        heif_context_write(context, &writer, &bytes);
        benchmark::DoNotOptimize(bytes.data());
        heif_image_handle_release(handle);
        heif_encoder_release(encoder);
        heif_context_free(context);
    }
    heif_image_release(image);
}

void BM_CoverEncodeLibheif(benchmark::State& state) {
    coverEncodeLibheif(state, nullptr);
}

// What a fast x265 preset would give on the same planes.
void BM_CoverEncodeLibheifUltrafast(benchmark::State& state) {
    coverEncodeLibheif(state, "ultrafast");
}

}  // namespace

BENCHMARK(BM_CoverEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverEncodeLibheif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverEncodeLibheifUltrafast)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::map<std::string, double> ns;
    struct Collect : benchmark::ConsoleReporter {
        std::map<std::string, double>& ns;
        explicit Collect(std::map<std::string, double>& n) : ConsoleReporter(OO_Tabular), ns(n) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs)
                ns[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter(ns);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = ns["BM_CoverEncode"], ref = ns["BM_CoverEncodeLibheif"];
    if (ours > 0) zt::bench::figure("cover_encode_ms", ours / 1e6, "ms");
    if (ours > 0 && ref > 0) zt::bench::figure("cover_encode_vs_libheif", ref / ours, "ratio");
    if (ns["BM_CoverEncodeLibheifUltrafast"] > 0)
        zt::bench::figure("cover_encode_libheif_ultrafast_ms", ns["BM_CoverEncodeLibheifUltrafast"] / 1e6,
                          "ms");
    benchmark::Shutdown();
}
