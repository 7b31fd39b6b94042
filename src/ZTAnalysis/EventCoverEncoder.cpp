#include "ZTAnalysis/EventCoverEncoder.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace

// Scaling buffers kept between covers.
struct EventCoverEncoder::Context {
    cv::Mat luma;
    cv::Mat chroma;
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

    // Scale both planes to the cover's size, then convert to interleaved RGB.
    const cv::Mat luma(pixels.size.height, pixels.size.width, CV_8UC1, pixels.luma,
                       static_cast<std::size_t>(pixels.lumaStride));
    const cv::Mat chroma(pixels.chromaHeight(), pixels.chromaWidthBytes() / 2, CV_8UC2, pixels.chroma,
                         static_cast<std::size_t>(pixels.chromaStride));
    const cv::Size lumaSize(size.width, size.height), chromaSize((size.width + 1) / 2, (size.height + 1) / 2);
    if (lumaSize == luma.size()) {
        context_->luma = luma;
        context_->chroma = chroma;
    } else {
        cv::resize(luma, context_->luma, lumaSize, 0, 0, cv::INTER_AREA);
        cv::resize(chroma, context_->chroma, chromaSize, 0, 0, cv::INTER_AREA);
    }

    heif_image* raw = nullptr;
    if (heif_image_create(size.width, size.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw)
            .code != heif_error_Ok)
        return std::nullopt;
    const HeifImage image(raw);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, size.width, size.height, 8).code !=
        heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    std::uint8_t* rgb = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!rgb) return std::nullopt;
    const PictureColour colour(pixels);
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t* ly = context_->luma.ptr<std::uint8_t>(y);
        const std::uint8_t* uv = context_->chroma.ptr<std::uint8_t>(y / 2);
        std::uint8_t* out = rgb + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < size.width; ++x)
            colour.rgb(ly[x], uv[2 * (x / 2)], uv[2 * (x / 2) + 1], out[3 * x], out[3 * x + 1],
                       out[3 * x + 2]);
    }

    const HeifContext context(heif_context_alloc());
    if (!context) return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return std::nullopt;
    const HeifEncoder encoder(rawEncoder);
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

}  // namespace zt
