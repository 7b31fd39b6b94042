#include "ZTEngine/archive/RecordingThumbnailWriter.hpp"

extern "C" {
#include <libswscale/swscale.h>
}
#include <libheif/heif.h>

#include <cmath>
#include <deque>

#include "ZTMedia/FrameDecoder.hpp"

namespace zt {

namespace {

// Bounds the encodes of all writers: a job waits for a slot without holding a thread.
class EncodeSlots {
  public:
    static EncodeSlots& shared() {
        static EncodeSlots* const slots = new EncodeSlots(RecordingThumbnailWriter::maxConcurrentEncodes);
        return *slots;
    }
    // Runs `job` on `executor` once a slot is free; the job calls release() when done.
    void acquire(asio::any_io_executor executor, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (inUse_ >= limit_) {
                waiting_.push_back({std::move(executor), std::move(job)});
                return;
            }
            ++inUse_;
        }
        asio::post(executor, std::move(job));
    }
    void release() {
        Waiting next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                --inUse_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        asio::post(next.executor, std::move(next.job));
    }

  private:
    struct Waiting {
        asio::any_io_executor executor;
        std::function<void()> job;
    };
    explicit EncodeSlots(std::size_t limit) : limit_(limit) {}
    std::mutex mutex_;
    std::size_t limit_;
    std::size_t inUse_ = 0;
    std::deque<Waiting> waiting_;
};

template <class T, void (*Free)(T*)>
struct Releaser {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
void freeContext(heif_context* p) {
    heif_context_free(p);
}
void freeImage(heif_image* p) {
    heif_image_release(p);
}
void freeEncoder(heif_encoder* p) {
    heif_encoder_release(p);
}
void freeHandle(heif_image_handle* p) {
    heif_image_handle_release(p);
}
void freeScaler(SwsContext* p) {
    sws_freeContext(p);
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::shared_ptr<RecordingThumbnailWriter> RecordingThumbnailWriter::create(
    std::shared_ptr<RecordingArchive> archive, asio::any_io_executor blocking) {
    return std::shared_ptr<RecordingThumbnailWriter>(
        new RecordingThumbnailWriter(std::move(archive), std::move(blocking)));
}

RecordingThumbnailWriter::RecordingThumbnailWriter(std::shared_ptr<RecordingArchive> archive,
                                                   asio::any_io_executor blocking)
    : archive_(std::move(archive)), queue_(std::move(blocking), "app.zentaro.recording-thumbnail") {}

bool RecordingThumbnailWriter::isBusy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void RecordingThumbnailWriter::clearBusy() {
    std::lock_guard lock(mutex_);
    busy_ = false;
}

void RecordingThumbnailWriter::write(const AccessUnit& keyframe, const std::filesystem::path& segment,
                                     std::chrono::system_clock::time_point date) {
    {
        std::lock_guard lock(mutex_);
        if (busy_) return;
        busy_ = true;
    }
    // The job holds the writer: a picture accepted just before the session closes is still stored.
    EncodeSlots::shared().acquire(queue_.executor(), [self = shared_from_this(), keyframe, segment, date] {
        std::optional<Bytes> data;
        try {
            data = encodeThumbnail(keyframe);
        } catch (const std::exception&) {
        }
        EncodeSlots::shared().release();
        if (!data) return self->clearBusy();
        asio::co_spawn(
            self->queue_.executor(),
            [](std::shared_ptr<RecordingThumbnailWriter> self, Bytes data, std::filesystem::path segment,
               std::chrono::system_clock::time_point date) -> asio::awaitable<void> {
                try {
                    auto save = self->archive_->saveThumbnail(std::move(data), std::move(segment), date);
                    co_await std::move(save);
                } catch (const std::exception&) {
                }
                self->clearBusy();
            }(self, std::move(*data), segment, date),
            asio::detached);
    });
}

Dimensions RecordingThumbnailWriter::thumbnailSize(Dimensions decoded) {
    if (decoded.width <= 0 || decoded.height <= 0) return {width, 0};
    const auto height = std::lround(static_cast<double>(decoded.height) * width / decoded.width);
    return {width, static_cast<std::int32_t>(std::max<long>(1, height))};
}

std::optional<Bytes> RecordingThumbnailWriter::encodeThumbnail(const AccessUnit& keyframe) {
    std::optional<Picture> picture;
    try {
        FrameDecoder decoder(Picture::format420v);
        picture = decoder.decode(keyframe);
    } catch (const MediaError&) {
        return std::nullopt;
    }
    if (!picture || !*picture || picture->size.width <= 0 || picture->size.height <= 0) return std::nullopt;
    const Dimensions out = thumbnailSize(picture->size);

    heif_image* rawImage = nullptr;
    if (heif_image_create(out.width, out.height, heif_colorspace_YCbCr, heif_chroma_420, &rawImage).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, Releaser<heif_image, freeImage>> image(rawImage);
    const int chromaWidth = (out.width + 1) / 2, chromaHeight = (out.height + 1) / 2;
    if (heif_image_add_plane(image.get(), heif_channel_Y, out.width, out.height, 8).code != heif_error_Ok ||
        heif_image_add_plane(image.get(), heif_channel_Cb, chromaWidth, chromaHeight, 8).code !=
            heif_error_Ok ||
        heif_image_add_plane(image.get(), heif_channel_Cr, chromaWidth, chromaHeight, 8).code !=
            heif_error_Ok)
        return std::nullopt;
    int strides[3] = {};
    std::uint8_t* planes[3] = {
        heif_image_get_plane(image.get(), heif_channel_Y, &strides[0]),
        heif_image_get_plane(image.get(), heif_channel_Cb, &strides[1]),
        heif_image_get_plane(image.get(), heif_channel_Cr, &strides[2]),
    };
    std::unique_ptr<SwsContext, Releaser<SwsContext, freeScaler>> scaler(
        sws_getContext(picture->size.width, picture->size.height, AV_PIX_FMT_NV12, out.width, out.height,
                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler || !planes[0] || !planes[1] || !planes[2]) return std::nullopt;
    const std::uint8_t* source[2] = {picture->luma, picture->chroma};
    const int sourceStrides[2] = {picture->lumaStride, picture->chromaStride};
    if (sws_scale(scaler.get(), source, sourceStrides, 0, picture->size.height, planes, strides) !=
        out.height)
        return std::nullopt;
    // Video range with the BT.709 matrix, as the camera's picture is.
    if (heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc()) {
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_709_5;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_709_5;
        nclx->full_range_flag = 0;
        heif_image_set_nclx_color_profile(image.get(), nclx);
        heif_nclx_color_profile_free(nclx);
    }

    std::unique_ptr<heif_context, Releaser<heif_context, freeContext>> context(heif_context_alloc());
    if (!context) return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, Releaser<heif_encoder, freeEncoder>> encoder(rawEncoder);
    // Quality stays the encoder's default; speed and threads are ours: a 320-pixel picture
    // gains nothing from the slow presets or from a pool of threads per picture.
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    heif_encoder_set_parameter_string(encoder.get(), "x265:pools", "1");
    heif_encoder_set_parameter_string(encoder.get(), "x265:frame-threads", "1");
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, Releaser<heif_image_handle, freeHandle>> handle(rawHandle);
    Bytes data;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &appendTo;
    if (heif_context_write(context.get(), &writer, &data).code != heif_error_Ok || data.empty())
        return std::nullopt;
    return data;
}

}  // namespace zt
