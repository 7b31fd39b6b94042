// One libavcodec decoder for one decoder configuration, and the conversion of its
// pictures to "420v". Shared by FrameDecoder and the video renderer's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/Picture.hpp"
#include "ZTMedia/SampleBuffer.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zt::detail {

struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

class DecoderSession {
  public:
    struct Options {
        // 1: one thread (the decode is synchronous on the caller); 0: slice threads for each core.
        int threads = 1;
        // false: each sample's picture comes out as it is decoded (low delay, decode order);
        // true: pictures come out in presentation order, a few samples later (B-frames).
        bool reorder = false;
    };

    // Throws MediaError::decoderCreation(status).
    DecoderSession(const FormatDescriptionRef& description, Options options);
    ~DecoderSession();
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;

    // Whether the open decoder can go on with pictures of this description: same codec,
    // picture size and sample format. New sets then travel in band ahead of the next picture.
    bool canAccept(const FormatDescription& description) const;
    void adopt(const FormatDescriptionRef& description);

    // Decodes one sample synchronously: its picture, or none when the decoder gave none.
    // Throws MediaError::decode(status) when libavcodec refuses the data or reports a
    // damaged picture.
    FramePtr decode(const SampleBuffer& sample);
    // The same, keeping every picture the decoder handed out, in its output order.
    void decode(const SampleBuffer& sample, std::vector<FramePtr>& pictures);
    bool reorders() const { return reorder_; }
    // Forgets reference pictures (the next sample should be a keyframe).
    void flush();

    const FormatDescriptionRef& description() const { return description_; }

  private:
    void release();

    FormatDescriptionRef description_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    Bytes scratch_;
    bool sendSetsInBand_ = false;
    bool reorder_ = false;
};

// Turns decoder output into "420v" pictures. Luma planes of 8-bit 4:2:0 video-range
// output are shared with the decoder's frame, chroma is interleaved into our buffer;
// anything else goes through libswscale.
class PictureConverter {
  public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Throws MediaError::decode(status) when the frame cannot be converted.
    Picture convert(FramePtr frame);

  private:
    SwsContext* sws_ = nullptr;
};

}  // namespace zt::detail
