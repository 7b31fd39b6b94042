// The interleaved receive path of an RTSP session: the stream parser cutting "$"
// frames from 256 KiB reads, each RTP payload handed (no copy) to the RTP video
// receiver, against memcpy of the same payload bytes in the same run.
//
// Stream: 1080p-like H.264, 25 fps, a key picture every 2 s, about 4 Mbit/s, SPS and
// PPS in band before each IDR, 1,400-byte FU-A payloads, an RTCP report every second
// and a keep-alive reply now and then, as a camera sends them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "ZTRTP/RTPVideoReceiver.hpp"
#include "ZTRTSP/RTSPStreamParser.hpp"
#include "common/Figure.hpp"
#include "common/SyntheticH264Stream.hpp"
#include "common/ThroughputReporter.hpp"

namespace {

using namespace zt;

// Both the benchmarks and the summary work on one synthetic byte stream, built once on first use
// and read-only afterwards. It is replayed in socket-sized reads through a fresh parser, whose
// channel 0 payloads go straight on to a fresh receiver. A second benchmark stops after the
// parser, and a third copies the payload bytes found through recorded offsets. All three report
// the same number of bytes per iteration, so a ratio of two throughputs is the inverse ratio of
// their times. The main function builds the stream before the timing starts and turns the recorded
// throughputs into figures.
constexpr std::size_t kReadSize = 262144;

struct InterleavedStream {
    Bytes bytes;                                           // what the socket delivers
    // Offsets index `bytes` and point past the 4-byte frame header, at the first byte of the RTP
    // packet. Offsets rather than pointers are kept because `bytes` reallocates while the stream
    // is built.
    std::vector<std::pair<std::size_t, std::size_t>> rtp;  // payload offset, size
    std::size_t pictures = 0;
    ParameterSets sets;
};

// Wraps a payload as RTSP interleaves it: a dollar sign, the channel, a 16-bit big-endian length,
// then the bytes. The length is cast without a check, so a payload must stay within 65,535 bytes.
void appendFrame(Bytes& out, std::uint8_t channel, ByteView payload) {
    out.push_back('$');
    out.push_back(channel);
    appendUInt16BE(out, static_cast<std::uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

const InterleavedStream& stream() {
    static const InterleavedStream s = [] {
        InterleavedStream out;
        const std::string keepAlive = "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 12345678;timeout=60\r\n\r\n";
        out.sets = bench::synthesizeH264Stream([&](int i, const std::vector<Bytes>& packets) {
            for (const auto& packet : packets) {
                // The offset has to be taken before the frame is appended, with 4 added for the
                // header still to come. The first packet lands at 4; if it is 100 bytes long, the
                // next one lands at 108.
                out.rtp.emplace_back(out.bytes.size() + 4, packet.size());
                appendFrame(out.bytes, 0, packet);
            }
            // Pictures 0, 25, 50 and so on are followed by a 52-byte frame on channel 1, which the
            // receive benchmark must parse and then drop.
            if (i % 25 == 0) appendFrame(out.bytes, 1, Bytes(52, 0x80));
            // Pictures 100, 350, 600 and so on are followed by a plain text reply, which makes the
            // parser switch between text messages and binary frames in mid-stream.
            if (i % 250 == 100) out.bytes.insert(out.bytes.end(), keepAlive.begin(), keepAlive.end());
        });
        out.pictures = bench::kSyntheticPictures;
        return out;
    }();
    return s;
}

void BM_ParseAndReceive(benchmark::State& state) {
    const InterleavedStream& s = stream();
    const RTPVideoFormat track{VideoCodec::h264, 96, 90'000, s.sets, false};
    std::size_t delivered = 0;
    for (auto _ : state) {
        // Parser and receiver are made anew for each pass, so that no sequence numbers or
        // half-read frames carry over from the end of the stream to its start.
        RTSPStreamParser parser;
        RTPVideoReceiver receiver(track);
        const auto emit = [&](AccessUnit unit) {
            delivered += unit.size();
            benchmark::DoNotOptimize(unit.data->data());
        };
        const auto onItem = [&](RTSPStreamItem&& item) {
            // Text replies give a null frame here and reports arrive on channel 1; both have cost
            // parsing time but go no further.
            if (const auto* frame = item.interleaved(); frame && frame->channel == 0) {
                receiver.receive(frame->payload.bytes(), emit);
            }
        };
        for (std::size_t at = 0; at < s.bytes.size(); at += kReadSize) {
            // Reads are cut without regard to frames, so a frame can straddle two calls of feed
            // and the parser has to join it. The last read is shorter, hence the minimum.
            parser.feed(ByteView(s.bytes).subspan(at, std::min(kReadSize, s.bytes.size() - at)), onItem);
        }
        // Guards the figure: a receiver that dropped pictures would do less work and look faster.
        if (receiver.statistics().framesEmitted != static_cast<std::int64_t>(s.pictures)) {
            state.SkipWithError("pictures lost");
        }
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

void BM_ParseOnly(benchmark::State& state) {
    const InterleavedStream& s = stream();
    // Sums payload bytes of both channels, not a number of frames; it exists to keep the parsed
    // items in use.
    std::size_t frames = 0;
    for (auto _ : state) {
        RTSPStreamParser parser;
        const auto onItem = [&](RTSPStreamItem&& item) {
            if (const auto* frame = item.interleaved())
                benchmark::DoNotOptimize(frames += frame->payload.size());
        };
        for (std::size_t at = 0; at < s.bytes.size(); at += kReadSize) {
            parser.feed(ByteView(s.bytes).subspan(at, std::min(kReadSize, s.bytes.size() - at)), onItem);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

// Reference: the RTP payload bytes copied once, packet by packet, into a picture buffer.
void BM_Memcpy(benchmark::State& state) {
    const InterleavedStream& s = stream();
    Bytes picture(1 << 20);
    for (auto _ : state) {
        std::size_t at = 0;
        for (const auto& [offset, size] : s.rtp) {
            // Starts the buffer again before a copy could overrun it. With 1,412-byte packets, 748
            // copies reach 1,047,200 bytes; 1,412 more would pass 1,048,576, so the next copy goes
            // to the front.
            if (at + size > picture.size()) at = 0;
            // Skips the 12-byte fixed RTP header at both ends of the sum: the source starts 12
            // bytes later and the length is 12 shorter.
            std::memcpy(picture.data() + at, s.bytes.data() + offset + 12, size - 12);
            at += size - 12;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(picture.data());
    }
    // Credits the whole interleaved size although fewer bytes are copied, which keeps this rate
    // comparable with the other two.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

BENCHMARK(BM_ParseAndReceive)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto& s = stream();
    std::printf("stream: %zu pictures, %zu RTP frames, %.1f MB interleaved, %.2f Mbit/s at 25 fps\n",
                s.pictures, s.rtp.size(), static_cast<double>(s.bytes.size()) / 1e6,
                static_cast<double>(s.bytes.size()) * 8.0 / (static_cast<double>(s.pictures) / 25.0) / 1e6);
    zt::bench::ThroughputReporter recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    // The keys must match the names of the benchmark functions.
    const double receive = recorder.bytesPerSecond["BM_ParseAndReceive"];
    const double parse = recorder.bytesPerSecond["BM_ParseOnly"];
    const double copy = recorder.bytesPerSecond["BM_Memcpy"];
    if (receive > 0 && copy > 0) {
        zt::bench::figure("rtsp_parse_receive_throughput", receive / 1e6, "MB/s");
        zt::bench::figure("rtsp_parse_only_throughput", parse / 1e6, "MB/s");
        zt::bench::figure("rtsp_memcpy_throughput", copy / 1e6, "MB/s");
        // With equal byte counts this is copy time over receive time: 0.25 means the receive path
        // takes four times as long as the copy.
        zt::bench::figure("rtsp_parse_receive_vs_memcpy", receive / copy, "ratio");
    }
    return 0;
}
