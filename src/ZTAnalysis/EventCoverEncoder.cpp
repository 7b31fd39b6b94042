#include "ZTAnalysis/EventCoverEncoder.hpp"

#include <algorithm>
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

// The mean of every k x k block of an 8-bit plane of Channels interleaved channels, into
// a plane of `size` pixels; the source holds at least k times as many in each direction.
// This is what area scaling gives for a whole factor, at a fraction of its cost.
template <int Channels>
void blockMeans(const cv::Mat& source, int k, cv::Mat& target, cv::Size size,
                std::vector<std::uint16_t>& sums) {
    target.create(size, source.type());
    const std::size_t rowValues = static_cast<std::size_t>(size.width) * k * Channels;
    sums.resize(rowValues);
    // A multiplication instead of a division per value; the margin keeps exact quotients
    // whole (other quotients are at least 1 / 256 away from the next integer).
    const double perArea = 1.0 / (k * k);
    const double half = (k * k) / 2;
    for (int y = 0; y < size.height; ++y) {
        std::uint16_t* __restrict sum = sums.data();
        const std::uint8_t* __restrict first = source.ptr<std::uint8_t>(y * k);
        for (std::size_t i = 0; i < rowValues; ++i) sum[i] = first[i];
        for (int r = 1; r < k; ++r) {
            const std::uint8_t* __restrict row = source.ptr<std::uint8_t>(y * k + r);
            for (std::size_t i = 0; i < rowValues; ++i) sum[i] = static_cast<std::uint16_t>(sum[i] + row[i]);
        }
        std::uint8_t* __restrict out = target.ptr<std::uint8_t>(y);
        for (int x = 0; x < size.width; ++x) {
            const std::uint16_t* block = sum + static_cast<std::size_t>(x) * k * Channels;
            for (int c = 0; c < Channels; ++c) {
                unsigned total = 0;
                for (int j = 0; j < k; ++j) total += block[j * Channels + c];
                out[x * Channels + c] = static_cast<std::uint8_t>((total + half) * perArea + 1e-6);
            }
        }
    }
}

// Area scaling of a plane to `size`; whole factors up to 16 (16-bit sums) take the
// block path.
void scaleArea(const cv::Mat& source, cv::Mat& target, cv::Size size, std::vector<std::uint16_t>& sums) {
    const int k = source.cols / size.width;
    const bool whole = k >= 1 && k <= 16 && source.cols == k * size.width && source.rows == k * size.height;
    if (whole && source.channels() == 1)
        blockMeans<1>(source, k, target, size, sums);
    else if (whole && source.channels() == 2)
        blockMeans<2>(source, k, target, size, sums);
    else
        cv::resize(source, target, size, 0, 0, cv::INTER_AREA);
}

}  // namespace

// Scaling buffers kept between covers.
struct EventCoverEncoder::Context {
    cv::Mat luma;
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

    // Both planes scaled to the cover's size and handed to the encoder as they are, in
    // the picture's own matrix and range: no round trip through RGB.
    const cv::Mat luma(pixels.size.height, pixels.size.width, CV_8UC1, pixels.luma,
                       static_cast<std::size_t>(pixels.lumaStride));
    const cv::Mat chroma(pixels.chromaHeight(), pixels.chromaWidthBytes() / 2, CV_8UC2, pixels.chroma,
                         static_cast<std::size_t>(pixels.chromaStride));
    if (size == pixels.size) {
        context_->luma = luma;
        context_->chroma = chroma;
    } else {
        scaleArea(luma, context_->luma, cv::Size(size.width, size.height), context_->sums);
        scaleArea(chroma, context_->chroma, cv::Size(chromaWidth, chromaHeight), context_->sums);
    }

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
    for (int row = 0; row < size.height; ++row)
        std::memcpy(y + static_cast<std::ptrdiff_t>(row) * yStride, context_->luma.ptr(row),
                    static_cast<std::size_t>(size.width));
    for (int row = 0; row < chromaHeight; ++row) {
        const std::uint8_t* uv = context_->chroma.ptr<std::uint8_t>(row);
        std::uint8_t* cbRow = cb + static_cast<std::ptrdiff_t>(row) * cbStride;
        std::uint8_t* crRow = cr + static_cast<std::ptrdiff_t>(row) * crStride;
        for (int x = 0; x < chromaWidth; ++x) {
            cbRow[x] = uv[2 * x];
            crRow[x] = uv[2 * x + 1];
        }
    }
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
