/*
 * Encodes synthetic pictures with x264 or x265 through libavcodec, repacks them as access units,
 * and decodes them again to count frames or obtain RGB. An encoded stream holds Annex B pictures
 * in decode order; toAccessUnits turns these into length-prefixed units with their parameter sets
 * kept apart, and decodeAccessUnits turns such units back into Annex B for the decoder. ffmpegRGB
 * takes the encoded stream directly and gives reference colours for its last picture. Encoder and
 * decoders are flushed with a null input at the end, or delayed pictures would be lost.
 */
#include "support/media/TestStreams.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zt::test {
namespace {

// The libav free functions take the address of the pointer and null it; here that is the deleter's
// own parameter.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// libav's log level for one scope.
struct QuietLog {
    // Initialised before the constructor body runs, so it holds the old level. The level is global
    // to the process, so other threads that use libav are affected too while this object lives.
    int previous = av_log_get_level();
    explicit QuietLog(int level) { av_log_set_level(level); }
    ~QuietLog() { av_log_set_level(previous); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
};

[[noreturn]] void fail(const std::string& what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string message = "encodeTestPattern: ";
    message += what;
    message += ": ";
    message += text;
    throw std::runtime_error(message);
}

// A moving diagonal gradient with a bright box: cheap to make, changes every frame.
void drawPattern(AVFrame* frame, int index) {
    // The sum wraps at 256: x=200, y=100 in frame 2 gives 306, stored as 50. The row step is
    // linesize, which may be larger than the width because of alignment.
    for (int y = 0; y < frame->height; ++y) {
        std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x) row[x] = static_cast<std::uint8_t>(x + y + index * 3);
    }
    // The box moves 7 pixels right and 3 down per frame and jumps back before it would leave the
    // picture. At 320x240 it is 60 wide, so frame 38 puts it at 266 % 260 = 6. The max() keeps the
    // divisor above zero when the picture is no wider than the box.
    const int box = frame->height / 4;
    const int bx = (index * 7) % std::max(1, frame->width - box);
    const int by = (index * 3) % std::max(1, frame->height - box);
    for (int y = by; y < by + box && y < frame->height; ++y)
        for (int x = bx; x < bx + box && x < frame->width; ++x)
            frame->data[0][static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + x] = 235;
    // Chroma is half size in both directions (4:2:0). Values stay within 112 to 143, close to
    // neutral 128, and the plane number shifts the two planes by one step against each other.
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < frame->height / 2; ++y) {
            std::uint8_t* row = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < frame->width / 2; ++x)
                row[x] = static_cast<std::uint8_t>(128 + ((x / 8 + y / 8 + index + plane) % 32) - 16);
        }
    }
}

// The bars in Y'CbCr with the given matrix (ITU-R BT.601/709/2020 Kr, Kb) and range.
void drawBars(AVFrame* frame, int matrixCoefficients, bool fullRange) {
    // An unspecified matrix is drawn as BT.709 from 720 lines up and as BT.601 below, while the
    // encoder is still given the unspecified value.
    int matrix = matrixCoefficients;
    if (matrix == AVCOL_SPC_UNSPECIFIED)
        matrix = frame->height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    // BT.601 weights, which also serve for any matrix code not matched below.
    double kr = 0.299, kb = 0.114;
    if (matrix == AVCOL_SPC_BT709) kr = 0.2126, kb = 0.0722;
    if (matrix == AVCOL_SPC_BT2020_NCL) kr = 0.2627, kb = 0.0593;
    const auto& bars = barColours();
    // The clamp matters at full range: pure blue has cb = 0.5, so 128 + 127.5 rounds to 256 and
    // would wrap to 0 in a byte.
    auto code = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    struct YCbCr {
        std::uint8_t y, cb, cr;
    };
    std::vector<YCbCr> codes;
    for (const RGB& c : bars) {
        const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
        const double y = kr * r + (1 - kr - kb) * g + kb * b;
        const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
        // Limited range puts luma in 16 to 235 and chroma in 16 to 240. Pure red in BT.601 has y =
        // 0.299, cb = -0.169 and cr = 0.5, which gives 81, 90 and 240.
        codes.push_back(fullRange ? YCbCr{code(255 * y), code(128 + 255 * cb), code(128 + 255 * cr)}
                                  : YCbCr{code(16 + 219 * y), code(128 + 224 * cb), code(128 + 224 * cr)});
    }
    // Integer division splits the width into equal bars: with 8 bars over 640 pixels, x=79 is bar
    // 0 and x=80 is bar 1. As x stays below width, the index stays below the number of bars.
    auto bar = [&](int x, int width) { return codes[std::size_t(x) * codes.size() / std::size_t(width)]; };
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][std::ptrdiff_t{y} * frame->linesize[0] + x] = bar(x, frame->width).y;
    // Rounded up, so an odd width or height still gets its last chroma column or row. Passing the
    // chroma width to bar() keeps the colour edges in step with luma.
    const int chromaWidth = (frame->width + 1) / 2;
    for (int y = 0; y < (frame->height + 1) / 2; ++y) {
        for (int x = 0; x < chromaWidth; ++x) {
            const YCbCr c = bar(x, chromaWidth);
            frame->data[1][std::ptrdiff_t{y} * frame->linesize[1] + x] = c.cb;
            frame->data[2][std::ptrdiff_t{y} * frame->linesize[2] + x] = c.cr;
        }
    }
}

bool isParameterSet(NALHeader::Role role) {
    return role == NALHeader::Role::vps || role == NALHeader::Role::sps || role == NALHeader::Role::pps;
}

}  // namespace

const std::vector<RGB>& barColours() {
    static const std::vector<RGB> bars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    return bars;
}

RGB RGBPicture::at(int x, int y) const {
    // Rows are packed without padding, three bytes per pixel: at width 320, x=2, y=1 starts at
    // byte 966. Coordinates are not checked, so the caller must stay inside the picture.
    const std::uint8_t* p = rgb.data() + (std::ptrdiff_t{y} * width + x) * 3;
    return {p[0], p[1], p[2]};
}

std::vector<ByteView> nalUnitsOf(const EncodedPicture& picture) {
    return NALUnitSplitter::splitAnnexB(picture.annexB);
}

EncodedStream encodeTestPattern(const EncodeOptions& options) {
    const bool hevc = options.codec == VideoCodec::hevc;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec) throw std::runtime_error("encodeTestPattern: encoder not available");

    // The encoders print their summary when closed: keep them quiet until then.
    QuietLog quiet(AV_LOG_ERROR);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
    ctx->width = options.width;
    ctx->height = options.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets the loop below use the frame index as its timestamp.
    ctx->time_base = AVRational{1, options.fps};
    ctx->framerate = AVRational{options.fps, 1};
    // Together with scenecut=0 below, this leaves the spacing of key frames to gop alone and not
    // to the picture content.
    ctx->gop_size = options.gop;
    ctx->keyint_min = options.gop;
    ctx->max_b_frames = options.bframes;
    ctx->bit_rate = options.bitrate;
    ctx->sample_aspect_ratio = AVRational{options.sarNum, options.sarDen};
    ctx->thread_count = 1;
    // These only label the stream; drawBars gets the same options, so the samples it draws match
    // the label.
    ctx->colorspace = static_cast<AVColorSpace>(options.matrixCoefficients);
    ctx->color_range = options.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Encoder options must be set before avcodec_open2, which reads them when it creates the
    // encoder.
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    if (hevc) {
        // With b-adapt=0, x265 places B-frames in a fixed pattern instead of choosing their number
        // from the content.
        const std::string params = "scenecut=0:bframes=" + std::to_string(options.bframes) +
                                   (options.bframes > 0 ? ":b-adapt=0" : "") +
                                   // One thread, like the H.264 encoder: no worker pool whose
                                   // uninstrumented handoffs ThreadSanitizer would report.
                                   ":pools=none:frame-threads=1:log-level=error";
        av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
    } else {
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0", 0);
    }
    int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) fail("open encoder", rc);

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    // Format and size must be set first, because the buffer is laid out from them.
    if ((rc = av_frame_get_buffer(frame.get(), 0)) < 0) fail("frame buffer", rc);
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());

    EncodedStream stream;
    stream.codec = options.codec;
    stream.width = options.width;
    stream.height = options.height;

    // Takes out whatever the encoder has ready, which may be nothing or several packets. EAGAIN
    // (wants more input) and EOF (flushed) are the normal ends; other errors throw. Packets come
    // in decode order, so with B-frames the timestamps can step back.
    auto drain = [&] {
        while ((rc = avcodec_receive_packet(ctx.get(), packet.get())) >= 0) {
            EncodedPicture picture;
            picture.annexB.assign(packet->data, packet->data + packet->size);
            // Frame 3 at 25 fps becomes 3 * 90000 / 25 = 10800.
            picture.pts90k = av_rescale_q(packet->pts, ctx->time_base, AVRational{1, 90'000});
            picture.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            stream.pictures.push_back(std::move(picture));
            av_packet_unref(packet.get());
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) fail("receive packet", rc);
    };
    for (int i = 0; i < options.frames; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer. This call
        // copies the buffer in that case, so drawing does not change a picture that is waiting to
        // be encoded.
        if ((rc = av_frame_make_writable(frame.get())) < 0) fail("frame writable", rc);
        if (options.colourBars)
            drawBars(frame.get(), options.matrixCoefficients, options.fullRange);
        else
            drawPattern(frame.get(), i);
        frame->pts = i;
        if ((rc = avcodec_send_frame(ctx.get(), frame.get())) < 0) fail("send frame", rc);
        drain();
    }
    // A null frame starts the flush. Without it, pictures held back for lookahead or B-frames
    // would be missing from the stream.
    if ((rc = avcodec_send_frame(ctx.get(), nullptr)) < 0) fail("flush", rc);
    drain();

    // No global header is requested, so the encoders write the parameter sets into the stream with
    // the key frames. The first key frame is enough; with no pictures the sets stay as they were
    // constructed.
    for (const auto& picture : stream.pictures) {
        if (!picture.keyframe) continue;
        stream.parameterSets = ParameterSets::fromNALUnits(nalUnitsOf(picture), options.codec);
        break;
    }
    return stream;
}

// The first unit's codec decides the decoder for all units. An empty list returns the default
// result without opening one.
DecodeResult decodeAccessUnits(const std::vector<AccessUnit>& units) {
    DecodeResult result;
    if (units.empty()) return result;
    const VideoCodec videoCodec = units.front().codec;
    const AVCodec* codec =
        avcodec_find_decoder(videoCodec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("decodeAccessUnits: decoder not available");
    // Damage is counted in the result, not printed.
    QuietLog quiet(AV_LOG_FATAL);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
    ctx->thread_count = 1;
    // Makes the decoder report damage as an error where it would otherwise try to carry on.
    ctx->err_recognition = AV_EF_EXPLODE;
    int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) fail("open decoder", rc);
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());

    // Called after each packet, since one packet may yield no picture or several. Size and aspect
    // ratio are overwritten each time and end up as those of the last picture.
    auto receive = [&] {
        while ((rc = avcodec_receive_frame(ctx.get(), frame.get())) >= 0) {
            ++result.frames;
            result.width = frame->width;
            result.height = frame->height;
            result.sarNum = frame->sample_aspect_ratio.num;
            result.sarDen = frame->sample_aspect_ratio.den;
            av_frame_unref(frame.get());
        }
    };
    const std::uint8_t startCode[] = {0, 0, 0, 1};
    // Empty at first, so it differs from any generation and the first unit gets its parameter sets
    // even when it is not a key frame.
    std::optional<std::uint32_t> generation;
    for (const AccessUnit& unit : units) {
        Bytes annexB;
        // Sets are sent again at each key frame and whenever the generation changes, and they must
        // precede the slices that refer to them.
        if (generation != unit.formatGeneration || unit.isKeyframe) {
            for (const Bytes& set : unit.parameterSets.ordered(unit.codec)) {
                annexB.insert(annexB.end(), startCode, startCode + 4);
                annexB.insert(annexB.end(), set.begin(), set.end());
            }
            generation = unit.formatGeneration;
        }
        // Each 4-byte length, as written by toAccessUnits, is replaced by a 4-byte start code.
        for (ByteView nal : NALUnitSplitter::splitLengthPrefixed(unit.bytes(), 4)) {
            annexB.insert(annexB.end(), startCode, startCode + 4);
            annexB.insert(annexB.end(), nal.begin(), nal.end());
        }
        packet->data = annexB.data();
        packet->size = static_cast<int>(annexB.size());
        packet->pts = unit.ptsTicks;
        if (avcodec_send_packet(ctx.get(), packet.get()) < 0) ++result.errors;
        receive();
    }
    avcodec_send_packet(ctx.get(), nullptr);
    receive();
    return result;
}

RGBPicture ffmpegRGB(const EncodedStream& stream, int untagged) {
    const AVCodec* codec =
        avcodec_find_decoder(stream.codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("ffmpegRGB: decoder not available");
    QuietLog quiet(AV_LOG_FATAL);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
    ctx->thread_count = 1;
    int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) fail("open decoder", rc);
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc()), last(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    // Keeps only the newest picture. The old one is released first because av_frame_move_ref
    // overwrites its target; the move hands over the buffers without copying pixels.
    auto receive = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), frame.get());
        }
    };
    for (const EncodedPicture& picture : stream.pictures) {
        Bytes padded = picture.annexB;
        // libavcodec may read past the end of its input and asks for zeroed padding there. The
        // packet size below leaves the padding out.
        padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(picture.annexB.size());
        if ((rc = avcodec_send_packet(ctx.get(), packet.get())) < 0) fail("decode", rc);
        receive();
    }
    // Releases pictures the decoder held for reordering, so the one kept is the last in display
    // order.
    avcodec_send_packet(ctx.get(), nullptr);
    receive();
    if (last->width <= 0) throw std::runtime_error("ffmpegRGB: no picture");

    RGBPicture out{last->width, last->height, Bytes(std::size_t(last->width) * last->height * 3)};
    SwsContext* sws =
        sws_getContext(last->width, last->height, static_cast<AVPixelFormat>(last->format), last->width,
                       last->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) throw std::runtime_error("ffmpegRGB: no scaler");
    // SWS_CS_* share AVColorSpace's codes.
    const int colourspace = last->colorspace == AVCOL_SPC_UNSPECIFIED ? untagged : last->colorspace;
    // Anything not marked full range, including an unknown range, is converted as limited.
    const int fullRange = last->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The output is full-range RGB with brightness 0; contrast and saturation are 16.16 fixed
    // point, so 1 << 16 means 1.0, no change.
    sws_setColorspaceDetails(sws, sws_getCoefficients(colourspace), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* destination[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {last->width * 3, 0, 0, 0};
    rc = sws_scale(sws, last->data, last->linesize, 0, last->height, destination, strides);
    sws_freeContext(sws);
    // sws_scale returns the number of rows written, so anything but the full height means an
    // incomplete picture.
    if (rc != last->height) throw std::runtime_error("ffmpegRGB: conversion failed");
    return out;
}

std::vector<AccessUnit> toAccessUnits(const EncodedStream& stream) {
    std::vector<AccessUnit> units;
    // Parameter sets last from one picture to the next, so units without their own carry those
    // seen most recently.
    ParameterSets inForce;
    std::uint32_t generation = 0;
    for (const auto& picture : stream.pictures) {
        Bytes data;
        std::vector<ByteView> sets;
        bool key = false;
        for (ByteView nal : nalUnitsOf(picture)) {
            if (nal.empty()) continue;
            const auto role = NALHeader::role(nal[0], stream.codec);
            if (isParameterSet(role)) {
                // Kept out of the unit's data; they travel in its parameterSets field instead.
                sets.push_back(nal);
                continue;
            }
            if (role == NALHeader::Role::discardable) continue;
            if (role == NALHeader::Role::keySlice) key = true;
            // Big-endian length before each NAL unit: one of 5 bytes is stored as 00 00 00 05 and
            // then its bytes.
            appendUInt32BE(data, static_cast<std::uint32_t>(nal.size()));
            data.insert(data.end(), nal.begin(), nal.end());
        }
        if (!sets.empty()) {
            ParameterSets found = ParameterSets::fromNALUnits(sets, stream.codec);
            // A picture may bring only some of the sets, say a new PPS; the kinds it lacks stay as
            // they were.
            ParameterSets merged{found.vps.empty() ? inForce.vps : found.vps,
                                 found.sps.empty() ? inForce.sps : found.sps,
                                 found.pps.empty() ? inForce.pps : found.pps};
            // Encoders repeat the same sets at key frames. Only a real change raises the
            // generation, so a stream with constant sets stays at 1 after its first picture.
            if (!(merged == inForce)) {
                inForce = std::move(merged);
                ++generation;
            }
        }
        AccessUnit unit;
        unit.codec = stream.codec;
        unit.data = makeShared(std::move(data));
        // Times are relative to the first picture in decode order, which therefore gets 0.
        unit.ptsTicks = picture.pts90k - stream.pictures.front().pts90k;
        unit.clockRate = 90'000;
        unit.isKeyframe = key;
        unit.formatGeneration = generation;
        unit.parameterSets = inForce;
        // Read before the push, so units are numbered 0, 1, 2 in decode order, even where
        // timestamps step back.
        unit.decodeOrder = static_cast<std::int64_t>(units.size());
        units.push_back(std::move(unit));
    }
    return units;
}

// Fixes the picture at 320x240 and 25 fps, so 100 frames last 4 seconds; options not set here keep
// their defaults.
std::vector<AccessUnit> encodeSmallStream(VideoCodec codec, int frames, int gop, int bitrate) {
    EncodeOptions options;
    options.codec = codec;
    options.width = 320;
    options.height = 240;
    options.frames = frames;
    options.fps = 25;
    options.gop = gop;
    options.bitrate = bitrate;
    return toAccessUnits(encodeTestPattern(options));
}

}  // namespace zt::test
