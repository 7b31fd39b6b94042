// Opens an H.264 encoder and drives it over generated pictures for benchmark inputs.
#pragma once

#include <cstdint>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace zt::bench {

// How a bench's camera codes its stream: no B-frames, YUV 4:2:0.
struct H264Encoding {
    int width, height, fps, gop, bitrate;
    const char* preset = "veryfast";
    const char* x264Params = nullptr;  // e.g. "scenecut=0" for keyframes exactly every gop
    bool fixedGop = false;             // no shorter groups either
    bool capped = false;               // rate held to the bitrate within one second's buffer
};

// libx264 opened with those settings; the caller frees the context.
inline AVCodecContext* openH264Encoder(const H264Encoding& e) {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) throw std::runtime_error("libx264 missing");
    AVCodecContext* ctx = avcodec_alloc_context3(encoder);
    ctx->width = e.width;
    ctx->height = e.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, e.fps};
    ctx->framerate = {e.fps, 1};
    ctx->gop_size = e.gop;
    if (e.fixedGop) ctx->keyint_min = e.gop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = e.bitrate;
    if (e.capped) {
        ctx->rc_max_rate = e.bitrate;
        ctx->rc_buffer_size = e.bitrate;
    }
    av_opt_set(ctx->priv_data, "preset", e.preset, 0);
    if (e.x264Params) av_opt_set(ctx->priv_data, "x264-params", e.x264Params, 0);
    if (avcodec_open2(ctx, encoder, nullptr) < 0) {
        avcodec_free_context(&ctx);
        throw std::runtime_error("encoder open");
    }
    return ctx;
}

// Paints a 4:2:0 frame: every luma sample row by row, then planes 1 and 2 likewise, in
// that order (fills drawing on a random generator rely on it). luma(x, y) and
// chroma(plane, x, y) give the values, truncated to 8 bits.
template <typename Luma, typename Chroma>
void fillPicture(AVFrame& frame, Luma&& luma, Chroma&& chroma) {
    for (int y = 0; y < frame.height; ++y) {
        std::uint8_t* row = frame.data[0] + y * frame.linesize[0];
        for (int x = 0; x < frame.width; ++x) row[x] = static_cast<std::uint8_t>(luma(x, y));
    }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < frame.height / 2; ++y) {
            std::uint8_t* row = frame.data[p] + y * frame.linesize[p];
            for (int x = 0; x < frame.width / 2; ++x) row[x] = static_cast<std::uint8_t>(chroma(p, x, y));
        }
}

// Encodes `frames` YUV 4:2:0 pictures of the context's size: fill(frame, index) paints
// each one, onPacket(packet) sees every coded packet (unreferenced afterwards), the
// encoder is drained at the end. The context stays the caller's.
template <typename Fill, typename OnPacket>
void encodeFrames(AVCodecContext* ctx, int frames, Fill&& fill, OnPacket&& onPacket) {
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            onPacket(static_cast<const AVPacket&>(*packet));
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(frame);
        fill(*frame, i);
        frame->pts = i;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
}

}  // namespace zt::bench
