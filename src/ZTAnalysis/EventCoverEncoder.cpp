#include "ZTAnalysis/EventCoverEncoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <libheif/heif.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZTAnalysis/PictureColour.hpp"

namespace zt {

namespace {

template <typename T, void (*Free)(T*)>
struct HeifDeleter {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
using HeifContext = std::unique_ptr<heif_context, HeifDeleter<heif_context, heif_context_free>>;
using HeifEncoder = std::unique_ptr<heif_encoder, HeifDeleter<heif_encoder, heif_encoder_release>>;
using HeifImage = std::unique_ptr<heif_image, HeifDeleter<const heif_image, heif_image_release>>;
using HeifHandle =
    std::unique_ptr<heif_image_handle, HeifDeleter<const heif_image_handle, heif_image_handle_release>>;

heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The mean of every k x k block of an 8-bit plane of Channels interleaved channels, one
// output plane per channel; the source holds k times as many pixels in each direction.
// This is what area scaling gives for a whole factor, at a fraction of its cost. K is k
// when known at compile time (the loops then unroll), else 0.
template <int Channels, int K>
void blockMeans(const cv::Mat& source, int k, const std::array<cv::Mat*, Channels>& targets,
                std::vector<std::uint16_t>& sums) {
    if constexpr (K > 0) k = K;
    const cv::Size size = targets[0]->size();
    const std::size_t rowValues = static_cast<std::size_t>(size.width) * k * Channels;
    sums.resize(rowValues);
    // A multiplication instead of a division per value; the margin keeps exact quotients
    // whole (other quotients are at least 1 / 256 away from the next integer).
    const double perArea = 1.0 / (k * k);
    const double half = (k * k) / 2;
    for (int y = 0; y < size.height; ++y) {
        std::uint16_t* __restrict sum = sums.data();
        std::fill_n(sum, rowValues, std::uint16_t{0});  // a widening copy would not vectorise
        for (int r = 0; r < k; ++r) {
            const std::uint8_t* __restrict row = source.ptr<std::uint8_t>(y * k + r);
            for (std::size_t i = 0; i < rowValues; ++i) sum[i] = static_cast<std::uint16_t>(sum[i] + row[i]);
        }
        for (int c = 0; c < Channels; ++c) {
            std::uint8_t* __restrict out = targets[c]->template ptr<std::uint8_t>(y);
            for (int x = 0; x < size.width; ++x) {
                const std::uint16_t* block = sum + static_cast<std::size_t>(x) * k * Channels + c;
                unsigned total = 0;
                for (int j = 0; j < k; ++j) total += block[j * Channels];
                out[x] = static_cast<std::uint8_t>((total + half) * perArea + 1e-6);
            }
        }
    }
}

template <int Channels>
void blockMeans(const cv::Mat& source, int k, const std::array<cv::Mat*, Channels>& targets,
                std::vector<std::uint16_t>& sums) {
    switch (k) {  // the usual factors: 640, 1280, 1920 and 2560 pixels wide to 320
        case 2:
            return blockMeans<Channels, 2>(source, k, targets, sums);
        case 4:
            return blockMeans<Channels, 4>(source, k, targets, sums);
        case 6:
            return blockMeans<Channels, 6>(source, k, targets, sums);
        case 8:
            return blockMeans<Channels, 8>(source, k, targets, sums);
        default:
            return blockMeans<Channels, 0>(source, k, targets, sums);
    }
}

// The whole factor that scales `from` to `to`, or 0 (16-bit sums allow up to 16).
int wholeFactor(cv::Size from, cv::Size to) {
    const int k = from.width / to.width;
    return k >= 1 && k <= 16 && from.width == k * to.width && from.height == k * to.height ? k : 0;
}

// Cb and Cr of an interleaved plane into planes of their own.
void deinterleave(const cv::Mat& chroma, cv::Mat& cb, cv::Mat& cr) {
    for (int y = 0; y < cb.rows; ++y) {
        const std::uint8_t* __restrict uv = chroma.ptr<std::uint8_t>(y);
        std::uint8_t* __restrict u = cb.ptr<std::uint8_t>(y);
        std::uint8_t* __restrict v = cr.ptr<std::uint8_t>(y);
        for (int x = 0; x < cb.cols; ++x) {
            u[x] = uv[2 * x];
            v[x] = uv[2 * x + 1];
        }
    }
}

}  // namespace

// Scaling buffers kept between covers.
struct EventCoverEncoder::Context {
    cv::Mat chroma;
    std::vector<std::uint16_t> sums;
};

EventCoverEncoder::EventCoverEncoder() : context_(std::make_unique<Context>()) {}
EventCoverEncoder::~EventCoverEncoder() = default;
EventCoverEncoder::EventCoverEncoder(EventCoverEncoder&&) noexcept = default;
EventCoverEncoder& EventCoverEncoder::operator=(EventCoverEncoder&&) noexcept = default;

Dimensions EventCoverEncoder::coverSize(Dimensions picture) {
    if (picture.width <= maxWidth) return picture;
    const double s = static_cast<double>(maxWidth) / picture.width;
    const int height = std::max(1, static_cast<int>(std::lround(picture.height * s)));
    return {maxWidth, height};
}

std::optional<Bytes> EventCoverEncoder::encode(const Picture& pixels) {
    if (!PictureColour::usable(pixels)) return std::nullopt;
    const Dimensions size = coverSize(pixels.size);
    const int chromaWidth = (size.width + 1) / 2, chromaHeight = (size.height + 1) / 2;

    heif_image* raw = nullptr;
    if (heif_image_create(size.width, size.height, heif_colorspace_YCbCr, heif_chroma_420, &raw).code !=
        heif_error_Ok)
        return std::nullopt;
    const HeifImage image(raw);
    if (heif_image_add_plane(image.get(), heif_channel_Y, size.width, size.height, 8).code != heif_error_Ok ||
        heif_image_add_plane(image.get(), heif_channel_Cb, chromaWidth, chromaHeight, 8).code !=
            heif_error_Ok ||
        heif_image_add_plane(image.get(), heif_channel_Cr, chromaWidth, chromaHeight, 8).code !=
            heif_error_Ok)
        return std::nullopt;
    int yStride = 0, cbStride = 0, crStride = 0;
    std::uint8_t* y = heif_image_get_plane(image.get(), heif_channel_Y, &yStride);
    std::uint8_t* cb = heif_image_get_plane(image.get(), heif_channel_Cb, &cbStride);
    std::uint8_t* cr = heif_image_get_plane(image.get(), heif_channel_Cr, &crStride);
    if (!y || !cb || !cr) return std::nullopt;

    // Both planes scaled straight into the encoder's planes and handed over as they are,
    // in the picture's own matrix and range: no round trip through RGB.
    const cv::Mat luma(pixels.size.height, pixels.size.width, CV_8UC1, pixels.luma,
                       static_cast<std::size_t>(pixels.lumaStride));
    const cv::Mat chroma(pixels.chromaHeight(), pixels.chromaWidthBytes() / 2, CV_8UC2, pixels.chroma,
                         static_cast<std::size_t>(pixels.chromaStride));
    cv::Mat coverLuma(size.height, size.width, CV_8UC1, y, static_cast<std::size_t>(yStride));
    cv::Mat coverCb(chromaHeight, chromaWidth, CV_8UC1, cb, static_cast<std::size_t>(cbStride));
    cv::Mat coverCr(chromaHeight, chromaWidth, CV_8UC1, cr, static_cast<std::size_t>(crStride));
    if (size == pixels.size) {
        luma.copyTo(coverLuma);
        deinterleave(chroma, coverCb, coverCr);
    } else {
        if (const int k = wholeFactor(luma.size(), coverLuma.size()))
            blockMeans<1>(luma, k, {&coverLuma}, context_->sums);
        else
            cv::resize(luma, coverLuma, coverLuma.size(), 0, 0, cv::INTER_AREA);
        if (const int k = wholeFactor(chroma.size(), coverCb.size())) {
            blockMeans<2>(chroma, k, {&coverCb, &coverCr}, context_->sums);
        } else {
            cv::resize(chroma, context_->chroma, coverCb.size(), 0, 0, cv::INTER_AREA);
            deinterleave(context_->chroma, coverCb, coverCr);
        }
    }
    // Written in place, never reallocated.
    if (coverLuma.data != y || coverCb.data != cb || coverCr.data != cr) return std::nullopt;

    // The decoder turns the planes back into colours with the picture's own matrix and range.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (!nclx) return std::nullopt;
    const std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclxOwner(
        nclx, heif_nclx_color_profile_free);
    const bool hd = pixels.size.height >= 720 || pixels.size.width >= 1280;  // as PictureColour
    nclx->color_primaries = hd ? heif_color_primaries_ITU_R_BT_709_5 : heif_color_primaries_ITU_R_BT_601_6;
    nclx->transfer_characteristics =
        hd ? heif_transfer_characteristic_ITU_R_BT_709_5 : heif_transfer_characteristic_ITU_R_BT_601_6;
    nclx->matrix_coefficients =
        hd ? heif_matrix_coefficients_ITU_R_BT_709_5 : heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = pixels.pixelFormat == PictureColour::format420f ? 1 : 0;
    if (heif_image_set_nclx_color_profile(image.get(), nclx).code != heif_error_Ok) return std::nullopt;

    const HeifContext context(heif_context_alloc());
    if (!context) return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return std::nullopt;
    const HeifEncoder encoder(rawEncoder);
    configureFastEncoder(encoder.get());
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle).code !=
        heif_error_Ok)
        return std::nullopt;
    const HeifHandle handle(rawHandle);

    Bytes bytes;
    heif_writer writer{1, appendBytes};
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok || bytes.empty())
        return std::nullopt;
    return bytes;
}

void EventCoverEncoder::configureFastEncoder(heif_encoder* encoder) {
    // A still of 320 x 180 gains nothing from x265's thread pools and slow presets: on
    // a busy machine the threads cost more than the encoding. A setting this libheif or
    // x265 does not know is left at its default.
    heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    heif_encoder_set_parameter_string(encoder, "tune", "fastdecode");
    heif_encoder_set_parameter_string(encoder, "x265:pools", "none");
    heif_encoder_set_parameter_string(encoder, "x265:frame-threads", "1");
}

}  // namespace zt
