/*
 * Turns a keyframe into a small HEIC picture and hands it to the archive. A keyframe has to pass
 * the writer's busy flag and then get one of the encode slots shared by all writers, after which
 * it is decoded, scaled and encoded on the writer's queue. The slot is given back before the save
 * starts, while the flag stays set until the save has ended or the picture was given up. A failure
 * drops the picture silently, and a later keyframe gets a fresh try.
 */
#include "ZTEngine/archive/RecordingThumbnailWriter.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <deque>
#include <vector>

#include "ZTMedia/FrameDecoder.hpp"
#include "ZTMedia/HEICEncoder.hpp"

namespace zt {

namespace {

// Bounds the encodes of all writers: a job waits for a slot without holding a thread.
class EncodeSlots {
  public:
    static EncodeSlots& shared() {
        // Allocated once and never deleted, so a job still running while the process shuts down
        // finds a live mutex and queue.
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
    // Must be called once for each job that ran, or its slot is lost for good. With the limit of
    // 2, jobs A and B raise the count to 2 and C is parked. When A releases, C takes over its slot
    // and the count stays 2; B's release then finds nobody waiting and lowers it to 1, C's to 0.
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
    // A parked job keeps its own executor because each writer has a queue of its own.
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
void freeScaler(SwsContext* p) {
    sws_freeContext(p);
}

}  // namespace

std::shared_ptr<RecordingThumbnailWriter> RecordingThumbnailWriter::create(
    std::shared_ptr<RecordingArchive> archive, asio::any_io_executor blocking) {
    // The constructor is private, which rules out std::make_shared; ownership by a shared_ptr is
    // what lets write() call shared_from_this().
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
        // Test and set share one lock, so of two simultaneous callers at most one gets through.
        std::lock_guard lock(mutex_);
        if (busy_) return;
        busy_ = true;
    }
    // The job holds the writer: a picture accepted just before the session closes is still stored.
    EncodeSlots::shared().acquire(queue_.executor(), [self = shared_from_this(), keyframe, segment, date] {
        std::optional<Bytes> data;
        // An exception must not skip the release and the clearing below: the slot would stay taken
        // and the writer would refuse every later keyframe.
        try {
            data = encodeThumbnail(keyframe);
        } catch (const std::exception&) {
        }
        EncodeSlots::shared().release();
        if (!data) return self->clearBusy();
        // The coroutine lambda takes parameters instead of captures: parameters are moved into the
        // coroutine frame, while captures would die with the lambda object before the save ends.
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
    // An unusable size gives height 0 and avoids a division by zero. Otherwise 1920x1080 gives
    // 1080 * 320 / 1920 = 180, and a very flat 4000x5 gives 0.4, rounded to 0 and raised to 1.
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

    // 4:2:0 chroma has half the size each way, rounded up so that an odd last row keeps its
    // colour: 320x213 needs chroma planes of 160x107.
    const int chromaWidth = (out.width + 1) / 2, chromaHeight = (out.height + 1) / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(out.width) * out.height),
        cb(static_cast<std::size_t>(chromaWidth) * chromaHeight), cr(cb.size());
    std::uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
    const int strides[3] = {out.width, chromaWidth, chromaWidth};
    std::unique_ptr<SwsContext, Releaser<SwsContext, freeScaler>> scaler(
        sws_getContext(picture->size.width, picture->size.height, AV_PIX_FMT_NV12, out.width, out.height,
                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    const std::uint8_t* source[2] = {picture->luma, picture->chroma};
    const int sourceStrides[2] = {picture->lumaStride, picture->chromaStride};
    // The whole picture goes in as one slice, so a result other than out.height means the planes
    // were not filled as expected.
    if (sws_scale(scaler.get(), source, sourceStrides, 0, picture->size.height, planes, strides) !=
        out.height)
        return std::nullopt;
    // The planes keep the camera picture's matrix and range: the file says which they are.
    HEICEncoder::Settings settings;
    settings.colour = HEICEncoder::Colour::of(displayMatrix(*picture), picture->isFullRange());
    // One worker thread: a 320-pixel picture gains nothing from more.
    settings.workerThread = true;
    try {
        return HEICEncoder::shared().encode(
            {out, y.data(), strides[0], cb.data(), strides[1], cr.data(), strides[2]}, settings);
    } catch (const HEICError&) {
        return std::nullopt;
    }
}

}  // namespace zt
