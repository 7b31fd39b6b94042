/*
 * Opens a libavcodec decoder from a description's configuration record, feeds it length-prefixed
 * samples and turns the frames it returns into NV12 pictures. A sample is copied into a padded
 * scratch buffer, behind the parameter sets when they are due, sent as one packet, and the decoder
 * is then drained until it asks for more input. Sets are due after adopt() or flush(), tracked by
 * one flag that decode() clears. Frames go to the converter by ownership, so a picture can point
 * into decoder memory and keep it alive.
 */
#include "ZTMedia/DecoderSession.hpp"

#include <cstdlib>
#include <cstring>

#include "ZTMedia/MediaError.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zt::detail {

void FrameDeleter::operator()(AVFrame* frame) const {
    // av_frame_free drops the frame's buffer references as well as the struct, and nulls just this
    // local copy of the pointer.
    av_frame_free(&frame);
}

DecoderSession::DecoderSession(const FormatDescriptionRef& description, Options options)
    : description_(description), reorder_(options.reorder) {
    const AVCodec* codec =
        avcodec_find_decoder(description->codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) throw MediaError::decoderCreation(AVERROR_DECODER_NOT_FOUND);
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    // The destructor does not run when a constructor throws, so each failure path below calls
    // release() itself. The libavcodec free functions accept null, so it works with one or both
    // allocations missing.
    if (context_ == nullptr || packet_ == nullptr) {
        release();
        throw MediaError::decoderCreation(AVERROR(ENOMEM));
    }
    const Bytes& config = description->decoderConfiguration;
    // The context owns extradata and frees it with av_free, so it has to come from libavutil's
    // allocator. The zeroed padding is there because libavcodec's bitstream readers may read past
    // the end.
    context_->extradata =
        static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context_->extradata == nullptr) {
        release();
        throw MediaError::decoderCreation(AVERROR(ENOMEM));
    }
    std::memcpy(context_->extradata, config.data(), config.size());
    context_->extradata_size = static_cast<int>(config.size());
    // One unit in gives its picture out: no frame threads, no reordering delay. A stream
    // with B-frames needs the delay to come out in presentation order.
    if (!options.reorder) context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = options.threads;
    // Slice threads split the work inside one picture, so a higher thread count adds no delay in
    // pictures, as frame threads would.
    context_->thread_type = FF_THREAD_SLICE;
    // Sets that slip in band with the pictures cannot make the decoder allocate more than ours allow.
    context_->max_pixels = VideoFormat::maxLumaSamples;
    const int status = avcodec_open2(context_, codec, nullptr);
    if (status < 0) {
        release();
        throw MediaError::decoderCreation(status);
    }
}

DecoderSession::~DecoderSession() {
    release();
}

void DecoderSession::release() {
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
}

bool DecoderSession::canAccept(const FormatDescription& d) const {
    const FormatDescription& c = *description_;
    // libavcodec's H.264 decoder keeps the colour description of an earlier set when a
    // new one has none: a change of colour takes a new session.
    return d.codec == c.codec && d.dimensions == c.dimensions && d.codedStorage == c.codedStorage &&
           d.bitDepthLuma == c.bitDepthLuma && d.chromaFormat == c.chromaFormat &&
           d.fullRange == c.fullRange && d.matrix == c.matrix;
}

// Compares pointers, not contents: an equal description in another object still sends its sets
// again. It does not check compatibility, so ask canAccept() first; the open context keeps its
// original extradata.
void DecoderSession::adopt(const FormatDescriptionRef& description) {
    if (description == description_) return;
    description_ = description;
    sendSetsInBand_ = true;
}

// Keeps the last picture and frees earlier ones. With reordering on, one sample may release
// several, and the vector overload is the one that returns them all.
FramePtr DecoderSession::decode(const SampleBuffer& sample) {
    std::vector<FramePtr> pictures;
    decode(sample, pictures);
    if (pictures.empty()) return nullptr;
    return std::move(pictures.back());
}

void DecoderSession::decode(const SampleBuffer& sample, std::vector<FramePtr>& pictures) {
    const ByteView data = sample.bytes();
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end, so the
    // unit is copied into a padded buffer that is reused from picture to picture.
    std::size_t prefix = 0;
    scratch_.clear();
    // Each set gets the same 4-byte big-endian length as the sample's own NAL units, so the
    // decoder reads sets and picture as one unit. Sets of 24 and 4 bytes make a prefix of 28 + 8 =
    // 36 bytes, and the sample data starts at offset 36.
    if (sendSetsInBand_) {
        for (const Bytes& set : description_->parameterSets) {
            appendUInt32BE(scratch_, static_cast<std::uint32_t>(set.size()));
            scratch_.insert(scratch_.end(), set.begin(), set.end());
        }
        prefix = scratch_.size();
    }
    // AVPacket sizes are int; this limit keeps the cast below in range with the padding included.
    if (prefix + data.size() > std::size_t{INT32_MAX} - AV_INPUT_BUFFER_PADDING_SIZE)
        throw MediaError::decode(AVERROR_INVALIDDATA);
    scratch_.resize(prefix + data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!data.empty()) std::memcpy(scratch_.data() + prefix, data.data(), data.size());
    std::memset(scratch_.data() + prefix + data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // A packet without data is not a picture to libavcodec, so an empty sample with no sets ahead
    // of it leaves the decoder untouched.
    if (prefix + data.size() == 0) return;

    // Resets the timestamp and flags of the previous sample; otherwise the key flag, which is only
    // ever added below, would stick to later packets.
    av_packet_unref(packet_);
    packet_->data = scratch_.data();
    packet_->size = static_cast<int>(prefix + data.size());
    packet_->pts = sample.presentationTime.value;
    if (sample.isKeyframe()) packet_->flags |= AV_PKT_FLAG_KEY;
    int status = avcodec_send_packet(context_, packet_);
    // The packet merely borrowed scratch_, which the next call may reallocate, so no pointer to it
    // is left behind.
    packet_->data = nullptr;
    packet_->size = 0;
    if (status < 0 && status != AVERROR(EAGAIN)) throw MediaError::decode(status);
    // A refused packet throws before this point, so the sets are still due and go out again with
    // the next sample.
    sendSetsInBand_ = false;

    // Draining until EAGAIN leaves the decoder ready for the next packet. Pictures appended before
    // a throw stay in the caller's vector.
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame) throw MediaError::decode(AVERROR(ENOMEM));
        status = avcodec_receive_frame(context_, frame.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) throw MediaError::decode(status);
        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0)
            throw MediaError::decode(AVERROR_INVALIDDATA);
        pictures.push_back(std::move(frame));
    }
}

void DecoderSession::flush() {
    // Sending the sets again means the next sample does not depend on what the decoder keeps
    // across the flush.
    avcodec_flush_buffers(context_);
    sendSetsInBand_ = true;
}

namespace {

// Our chroma plane plus the decoder frame whose luma plane the picture shares.
struct SharedPlanes {
    FramePtr frame;
    std::shared_ptr<void> chroma;
};

// An unspecified range counts as video range. The YUVJ420P format implies full range by itself,
// whatever color_range says.
bool isVideoRange(const AVFrame& frame) {
    return frame.color_range != AVCOL_RANGE_JPEG && frame.format != AV_PIX_FMT_YUVJ420P;
}

}  // namespace

PictureConverter::~PictureConverter() {
    sws_freeContext(sws_);
}

// Takes the cheapest of three routes: NV12 shares both planes, planar 4:2:0 shares luma and
// interleaves chroma, and other input is converted whole into a new picture.
Picture PictureConverter::convert(FramePtr frame) {
    if (!frame || frame->width <= 0 || frame->height <= 0) throw MediaError::decode(AVERROR_INVALIDDATA);
    const Dimensions size{frame->width, frame->height};
    // Full range is converted to video range below; the matrix stays the stream's.
    const YCbCrMatrix matrix = ycbcrMatrix(static_cast<std::uint32_t>(frame->colorspace));

    if (frame->format == AV_PIX_FMT_NV12 && isVideoRange(*frame)) {
        Picture picture;
        picture.size = size;
        picture.matrix = matrix;
        picture.luma = frame->data[0];
        picture.lumaStride = frame->linesize[0];
        picture.chroma = frame->data[1];
        picture.chromaStride = frame->linesize[1];
        // The plane pointers are read before release() empties the unique_ptr. From here the frame
        // lives as long as some copy of the storage pointer does.
        picture.storage = std::shared_ptr<AVFrame>(frame.release(), FrameDeleter{});
        return picture;
    }
    if (frame->format == AV_PIX_FMT_YUV420P && isVideoRange(*frame)) {
        auto planes = std::make_shared<SharedPlanes>();
        Picture picture;
        picture.size = size;
        picture.matrix = matrix;
        // Odd sizes round up so the last column and row keep their chroma: 1081 luma rows need 541
        // chroma rows.
        const int chromaWidth = (size.width + 1) / 2;
        const int chromaHeight = (size.height + 1) / 2;
        // Rounds a row of CbCr pairs up to a multiple of 64 bytes: width 1366 gives 683 pairs,
        // 1366 bytes, stride 1408. The allocation size is then also a multiple of 64, as
        // aligned_alloc requires.
        const int stride = (chromaWidth * 2 + 63) / 64 * 64;
        void* memory = std::aligned_alloc(64, static_cast<std::size_t>(stride) * chromaHeight + 64);
        if (memory == nullptr) throw MediaError::decode(AVERROR(ENOMEM));
        planes->chroma = std::shared_ptr<void>(memory, [](void* p) { std::free(p); });
        auto* out = static_cast<std::uint8_t*>(memory);
        for (int y = 0; y < chromaHeight; ++y) {
            const std::uint8_t* cb = frame->data[1] + std::ptrdiff_t{y} * frame->linesize[1];
            const std::uint8_t* cr = frame->data[2] + std::ptrdiff_t{y} * frame->linesize[2];
            std::uint8_t* row = out + std::ptrdiff_t{y} * stride;
            for (int x = 0; x < chromaWidth; ++x) {
                row[2 * x] = cb[x];
                row[2 * x + 1] = cr[x];
            }
        }
        picture.luma = frame->data[0];
        picture.lumaStride = frame->linesize[0];
        picture.chroma = out;
        picture.chromaStride = stride;
        // Moves ownership only; the AVFrame stays where it is, so the luma pointer taken above
        // remains valid.
        planes->frame = std::move(frame);
        picture.storage = planes;
        return picture;
    }

    // Other depths, subsamplings and full range: libswscale, converting to video range.
    sws_ = sws_getCachedContext(sws_, size.width, size.height, static_cast<AVPixelFormat>(frame->format),
                                size.width, size.height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    // On failure the old context has already been freed by sws_getCachedContext, so the null
    // stored in sws_ leaves nothing to free twice.
    if (sws_ == nullptr) throw MediaError::decode(AVERROR(EINVAL));
    const int* coefficients =
        sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    // Set for each frame because a cached context may last have served the other range. The same
    // table on both sides keeps the matrix while range 1 becomes 0; 1 << 16 is 1.0 in 16.16 fixed
    // point, so contrast and saturation stay neutral.
    sws_setColorspaceDetails(sws_, coefficients, isVideoRange(*frame) ? 0 : 1, coefficients, 0, 0, 1 << 16,
                             1 << 16);
    Picture picture = Picture::allocate(size);
    picture.matrix = matrix;
    std::uint8_t* destination[4] = {picture.luma, picture.chroma, nullptr, nullptr};
    const int strides[4] = {picture.lumaStride, picture.chromaStride, 0, 0};
    const int rows = sws_scale(sws_, frame->data, frame->linesize, 0, size.height, destination, strides);
    // sws_scale returns the rows it wrote; fewer would leave part of the new picture unfilled.
    if (rows != size.height) throw MediaError::decode(AVERROR_EXTERNAL);
    return picture;
}

}  // namespace zt::detail
