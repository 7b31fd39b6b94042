// Drives an opened libavcodec encoder over generated pictures for benchmark inputs.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace zt::bench {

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
