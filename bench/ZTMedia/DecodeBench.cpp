// Decoding 1080p H.264 and H.265 through FrameDecoder to "420v", against
// libavcodec decoding the same pictures directly, both on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "common/EncodeFrames.hpp"
#include "common/Figure.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using namespace zt;

// Encodes a synthetic 1080p clip once per codec and times two ways of decoding it. encode keeps
// each picture in two forms: raw Annex B for libavcodec, and length-prefixed access units for
// FrameDecoder. streamOf caches the result, and both decode functions build a fresh decoder for
// each pass, so setup is part of both timings. The registered benchmarks report each path
// separately, while the figures come from interleavedRates, which main calls after them.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 90, kGop = 30;

struct Stream {
    std::vector<Bytes> annexB;      // what libavcodec is given directly
    std::vector<AccessUnit> units;  // the same pictures as the receive path delivers them
};

// A moving test pattern coded as a camera would: no B-frames, parameter sets in band.
Stream encode(VideoCodec codec) {
    const bool hevc = codec == VideoCodec::hevc;
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!encoder) throw std::runtime_error("encoder missing");
    AVCodecContext* ctx = avcodec_alloc_context3(encoder);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 30};
    ctx->framerate = {30, 1};
    // With scene-cut detection off below, keyframes follow this interval alone: 90 pictures hold
    // three groups of 30.
    ctx->gop_size = kGop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 6'000'000;
    // Private encoder options take effect when the codec is opened, so they must be set before
    // avcodec_open2.
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, hevc ? "x265-params" : "x264-params",
               hevc ? "scenecut=0:bframes=0:log-level=error" : "scenecut=0", 0);
    if (avcodec_open2(ctx, encoder, nullptr) < 0) throw std::runtime_error("encoder open");
    Stream stream;
    bench::encodeFrames(
        ctx, kFrames,
        [](AVFrame& frame, int i) {
            // Both patterns depend on the picture number, so successive pictures differ and the
            // decoders have real changes to rebuild. At x = 128, y = 0 in picture 1, luma is 128 +
            // 5 + 3 * 20 = 193. Chroma stays within 96 to 159.
            bench::fillPicture(
                frame, [&](int x, int y) { return (x ^ y) + i * 5 + ((x / 64 + i) % 7) * 20; },
                [&](int p, int x, int y) { return 128 + ((x + y * p + i) % 64) - 32; });
        },
        [&](const AVPacket& packet) { stream.annexB.emplace_back(packet.data, packet.data + packet.size); });
    avcodec_free_context(&ctx);

    // Lives outside the loop so that pictures without parameter sets of their own take over the
    // latest ones seen.
    ParameterSets sets;
    std::int64_t pts = 0;
    for (const Bytes& picture : stream.annexB) {
        AccessUnit unit;
        unit.codec = codec;
        Bytes data;
        // Holds views into the current picture's bytes, not copies, so it is only usable within
        // this iteration.
        std::vector<ByteView> found;
        for (ByteView nal : NALUnitSplitter::splitAnnexB(picture)) {
            const auto role = NALHeader::role(nal[0], codec);
            if (role == NALHeader::Role::vps || role == NALHeader::Role::sps ||
                role == NALHeader::Role::pps) {
                // Parameter sets travel beside the picture in unit.parameterSets and are kept out
                // of its data.
                found.push_back(nal);
                continue;
            }
            if (role == NALHeader::Role::keySlice) unit.isKeyframe = true;
            if (role == NALHeader::Role::discardable || role == NALHeader::Role::other) continue;
            // Replaces the Annex B start code with a four-byte big-endian length: a 5-byte NAL
            // unit becomes 00 00 00 05 and its 5 bytes, 9 in all.
            appendUInt32BE(data, static_cast<std::uint32_t>(nal.size()));
            data.insert(data.end(), nal.begin(), nal.end());
        }
        if (!found.empty()) sets = ParameterSets::fromNALUnits(found, codec);
        unit.parameterSets = sets;
        unit.formatGeneration = 1;
        unit.data = makeShared(std::move(data));
        unit.ptsTicks = pts;
        pts += 3000;
        stream.units.push_back(std::move(unit));
    }
    return stream;
}

// The first call encodes both clips, whichever codec is asked for, and later calls only return a
// reference that stays valid until the program exits.
const Stream& streamOf(VideoCodec codec) {
    static const Stream h264 = encode(VideoCodec::h264);
    static const Stream hevc = encode(VideoCodec::hevc);
    return codec == VideoCodec::hevc ? hevc : h264;
}

// One pass over the stream through FrameDecoder; returns the pictures made.
std::int64_t decodeWithFrameDecoder(const Stream& stream) {
    std::int64_t pictures = 0;
    FrameDecoder decoder;
    for (const AccessUnit& unit : stream.units) {
        auto picture = decoder.decode(unit);
        benchmark::DoNotOptimize(picture);
        // A decode that yields no picture adds nothing, so the rate counts pictures produced, not
        // units fed in.
        pictures += picture ? 1 : 0;
    }
    return pictures;
}

// One pass over the same pictures (Annex B, as coded) straight through libavcodec.
std::int64_t decodeWithFFmpeg(const Stream& stream, VideoCodec codec) {
    // Kept between passes, so only the first pass for a codec pays for the copies. The key is the
    // codec alone, which works because streamOf has just one stream per codec.
    static std::map<VideoCodec, std::vector<Bytes>> paddedByCodec;
    std::vector<Bytes>& padded = paddedByCodec[codec];
    if (padded.empty()) {
        for (const Bytes& picture : stream.annexB) {
            padded.push_back(picture);
            // libavcodec may read past the end of a packet and requires this many zeroed bytes
            // there.
            padded.back().resize(picture.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
    }
    std::int64_t pictures = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder =
        avcodec_find_decoder(codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    // Threading must be chosen before the codec is opened; one thread keeps the comparison with
    // FrameDecoder even.
    ctx->thread_count = 1;
    // Asks the decoder not to hold pictures back for reordering, which a stream without B-frames
    // does not need.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, decoder, nullptr);
    for (std::size_t i = 0; i < padded.size(); ++i) {
        packet->data = padded[i].data();
        // The size leaves out the padding, which must exist in memory but is not part of the
        // picture. The packet only borrows the bytes, so freeing it later leaves the cached
        // vectors intact.
        packet->size = static_cast<int>(stream.annexB[i].size());
        avcodec_send_packet(ctx, packet);
        // A negative result ends the loop, normally because the decoder wants the next packet.
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    }
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return pictures;
}

void frameDecoder(benchmark::State& state, VideoCodec codec) {
    const Stream& stream = streamOf(codec);
    std::int64_t pictures = 0;
    // Each iteration is a whole pass over the 90-picture clip, and pictures adds up over all
    // iterations for the rate.
    for (auto _ : state) pictures += decodeWithFrameDecoder(stream);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void ffmpegDirect(benchmark::State& state, VideoCodec codec) {
    const Stream& stream = streamOf(codec);
    std::int64_t pictures = 0;
    for (auto _ : state) pictures += decodeWithFFmpeg(stream, codec);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// The headline ratio: both decoders alternately, the best pass of each, so that load
// from other processes on the machine hits both alike.
std::pair<double, double> interleavedRates(VideoCodec codec, int rounds) {
    using Clock = std::chrono::steady_clock;
    const Stream& stream = streamOf(codec);
    // Starts above any real pass time, so the first round always replaces it. rounds must be at
    // least 1: with 0, both rates are 0 and main's ratio is not a number.
    double bestOurs = 1e30, bestTheirs = 1e30;
    std::int64_t oursFrames = 0, theirsFrames = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        oursFrames = decodeWithFrameDecoder(stream);
        bestOurs = std::min(bestOurs, std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        theirsFrames = decodeWithFFmpeg(stream, codec);
        bestTheirs = std::min(bestTheirs, std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Every pass decodes the same clip, so the last pass's count can be paired with the fastest
    // time: 90 pictures in 0.3 s give 300 frames/s.
    return {double(oursFrames) / bestOurs, double(theirsFrames) / bestTheirs};
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::RegisterBenchmark("decode_h264_1080p/FrameDecoder", frameDecoder, VideoCodec::h264)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("decode_h264_1080p/ffmpeg", ffmpegDirect, VideoCodec::h264)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("decode_h265_1080p/FrameDecoder", frameDecoder, VideoCodec::hevc)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("decode_h265_1080p/ffmpeg", ffmpegDirect, VideoCodec::hevc)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    streamOf(VideoCodec::h264);  // encode before any timing
    benchmark::RunSpecifiedBenchmarks();
    // Runs whatever benchmark filter was given on the command line, so the figures do not depend
    // on which registered cases ran. Five rounds put 450 pictures through each decoder per codec.
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        const std::string name = codec == VideoCodec::hevc ? "h265" : "h264";
        const auto [ours, theirs] = interleavedRates(codec, 5);
        zt::bench::figure("decode_" + name + "_1080p_fps", ours, "frames/s");
        zt::bench::figure("decode_" + name + "_1080p_ffmpeg_fps", theirs, "frames/s");
        zt::bench::figure("decode_" + name + "_vs_ffmpeg", ours / theirs, "ratio");
    }
    benchmark::Shutdown();
    return 0;
}
