// A 320x180 cover from a 1920x1080 picture, against libheif alone encoding the same
// scaled 4:2:0 planes with the same x265 settings (a new encoder per picture, as libheif
// opens one each time).
#include <benchmark/benchmark.h>

#include <libheif/heif.h>

#include <cstring>
#include <map>
#include <random>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZTAnalysis/EventCoverEncoder.hpp"
#include "common/Figure.hpp"
#include "common/RealTimes.hpp"

namespace {

using namespace zt;

// Built on the first call and kept for the rest of the process, so both benchmarks work from the
// very same pixels.
const Picture& picture() {
    static const Picture p = [] {
        Picture out = Picture::allocate({1920, 1080});
        // The fixed seed gives the same noise in each run of the program, so the encoders get
        // equally hard pictures from one run to the next.
        std::mt19937 random(7);
        // The sum stays between 16 and 222 and so fits a byte: at x = 300, y = 100 it is 16 + (100
        // + 50) = 166, plus noise of 0 to 7.
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                out.luma[y * out.lumaStride + x] =
                    static_cast<std::uint8_t>(16 + (x / 3 + y / 2) % 200 + random() % 8);
        // Half as many rows as luma but as many bytes in each, since Cb and Cr alternate: 1920
        // bytes are 960 pairs. Values run from 100 to 155.
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 1920; ++x)
                out.chroma[y * out.chromaStride + x] = static_cast<std::uint8_t>(100 + (x * 3 + y) % 56);
        return out;
    }();
    return p;
}

void BM_CoverEncode(benchmark::State& state) {
    // Made once outside the loop, so its construction is not timed and whatever it keeps between
    // pictures counts in its favour.
    EventCoverEncoder encoder;
    for (auto _ : state) {
        auto bytes = encoder.encode(picture());
        if (!bytes) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(bytes);
    }
}

// The write callback for libheif. It appends to the vector passed as userdata, so output that
// comes in several pieces still ends up whole and in order.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The picture's planes scaled once, outside the loop; only libheif is timed.
void BM_CoverEncodeLibheif(benchmark::State& state) {
    const Picture& p = picture();
    const Dimensions size = EventCoverEncoder::coverSize(p.size);
    // Wraps the picture's own memory without a copy. The stride has to be given because a row may
    // take more bytes than its visible width.
    const cv::Mat luma(1080, 1920, CV_8UC1, p.luma, static_cast<std::size_t>(p.lumaStride));
    const cv::Mat chroma(540, 960, CV_8UC2, p.chroma, static_cast<std::size_t>(p.chromaStride));
    cv::Mat smallLuma, smallChroma, planes[2];
    cv::resize(luma, smallLuma, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    // Chroma is half the cover's size each way, so a 320x180 cover gets 160x90 pairs, averaged
    // from 6x6 blocks just as luma is.
    cv::resize(chroma, smallChroma, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
    // The 4:2:0 image made below takes Cb and Cr as separate planes, so the interleaved pairs are
    // parted here.
    cv::split(smallChroma, planes);

    heif_image* image = nullptr;
    heif_image_create(size.width, size.height, heif_colorspace_YCbCr, heif_chroma_420, &image);
    const std::pair<heif_channel, const cv::Mat*> channels[] = {
        {heif_channel_Y, &smallLuma}, {heif_channel_Cb, &planes[0]}, {heif_channel_Cr, &planes[1]}};
    for (const auto& [channel, mat] : channels) {
        heif_image_add_plane(image, channel, mat->cols, mat->rows, 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, channel, &stride);
        // Copied row by row because libheif chooses its own stride, which can differ from the
        // width of the scaled planes.
        for (int y = 0; y < mat->rows; ++y)
            std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, mat->ptr(y),
                        static_cast<std::size_t>(mat->cols));
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_709_5;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_709_5;
    // Zero marks the samples as limited range, which fits luma that starts at 16.
    nclx->full_range_flag = 0;
    heif_image_set_nclx_color_profile(image, nclx);
    // The image keeps its own copy of the profile, so this one can be freed before encoding
    // starts.
    heif_nclx_color_profile_free(nclx);

    for (auto _ : state) {
        heif_context* context = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
        // The covers' settings before they had their own encoders: x265's fastest preset,
        // on the calling thread.
        heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
        heif_encoder_set_parameter_string(encoder, "tune", "fastdecode");
        // Names with the x265: prefix go straight to x265. Without a pool and with a single frame
        // thread, the work is not spread over other cores.
        heif_encoder_set_parameter_string(encoder, "x265:pools", "none");
        heif_encoder_set_parameter_string(encoder, "x265:frame-threads", "1");
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code != heif_error_Ok)
            state.SkipWithError("encode failed");
        std::vector<std::uint8_t> bytes;
        heif_writer writer{1, appendBytes};
        // The encoded image becomes a file only here, in memory, so the container's cost is timed
        // along with the compression.
        heif_context_write(context, &writer, &bytes);
        benchmark::DoNotOptimize(bytes.data());
        heif_image_handle_release(handle);
        heif_encoder_release(encoder);
        heif_context_free(context);
    }
    // The image is released after the loop because each iteration encodes it again.
    heif_image_release(image);
}

}  // namespace

// Repeated, and compared by their medians: the encoder's own thread makes single runs
// swing with the machine's load.
BENCHMARK(BM_CoverEncode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CoverEncodeLibheif)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto ns = zt::bench::runForRealTimes(1e9);
    // The names must carry the suffix that Repetitions(5) and the median aggregate add; changing
    // the repetitions means changing these strings too.
    const double ours = ns["BM_CoverEncode/repeats:5_median"],
                 ref = ns["BM_CoverEncodeLibheif/repeats:5_median"];
    if (ours > 0) zt::bench::figure("cover_encode_ms", ours / 1e6, "ms");
    // Reference over ours, so above 1 means our encoder is faster: 30 ms against 20 ms gives 1.5.
    if (ours > 0 && ref > 0) zt::bench::figure("cover_encode_vs_libheif", ref / ours, "ratio");
    benchmark::Shutdown();
}
