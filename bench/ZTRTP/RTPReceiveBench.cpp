// The RTP receive path (parse, depacketize, assemble) on a 1080p-like camera stream,
// against memcpy of the same payload bytes in the same run.
//
// Stream: 25 fps, a key picture every 2 s, about 4 Mbit/s: SPS and PPS in band before
// each IDR, one SEI and one slice per picture, 1,400-byte payloads (FU-A).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "ZTRTP/RTPVideoReceiver.hpp"
#include "common/Figure.hpp"
#include "common/SyntheticH264Stream.hpp"
#include "common/ThroughputReporter.hpp"

namespace {

using namespace zt;

struct PacketStream {
    Bytes arena;  // all packets back to back, as in a receive buffer
    std::vector<std::pair<std::size_t, std::size_t>> packets;  // offset, size
    std::vector<bool> endsPicture;
    std::size_t payloadBytes = 0;
    std::size_t pictures = 0;
    ParameterSets sets;
};

const PacketStream& stream() {
    static const PacketStream s = [] {
        PacketStream out;
        out.sets = bench::synthesizeH264Stream([&](int, const std::vector<Bytes>& packets) {
            for (std::size_t k = 0; k < packets.size(); ++k) {
                out.packets.emplace_back(out.arena.size(), packets[k].size());
                out.endsPicture.push_back(k + 1 == packets.size());
                out.arena.insert(out.arena.end(), packets[k].begin(), packets[k].end());
                out.payloadBytes += packets[k].size() - 12;
            }
        });
        out.pictures = bench::kSyntheticPictures;
        return out;
    }();
    return s;
}

void BM_RTPReceive(benchmark::State& state) {
    const PacketStream& s = stream();
    const RTPVideoFormat track{VideoCodec::h264, 96, 90'000, s.sets, false};
    std::size_t delivered = 0;
    for (auto _ : state) {
        RTPVideoReceiver receiver(track);
        const auto emit = [&](AccessUnit unit) {
            delivered += unit.size();
            benchmark::DoNotOptimize(unit.data->data());
        };
        for (const auto& [offset, size] : s.packets)
            receiver.receive(ByteView(s.arena).subspan(offset, size), emit);
        if (receiver.statistics().framesEmitted != static_cast<std::int64_t>(s.pictures))
            state.SkipWithError("pictures lost");
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}

// The same payload bytes copied once, packet by packet, into a picture buffer.
void BM_Memcpy(benchmark::State& state) {
    const PacketStream& s = stream();
    Bytes picture(1 << 20);
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::size_t k = 0; k < s.packets.size(); ++k) {
            const auto [offset, size] = s.packets[k];
            std::memcpy(picture.data() + at, s.arena.data() + offset + 12, size - 12);
            at = s.endsPicture[k] ? 0 : at + size - 12;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}

BENCHMARK(BM_RTPReceive)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto& s = stream();
    std::printf("stream: %zu pictures, %zu packets, %.1f MB payload, %.2f Mbit/s at 25 fps\n", s.pictures,
                s.packets.size(), s.payloadBytes / 1e6, s.payloadBytes * 8.0 / (s.pictures / 25.0) / 1e6);
    zt::bench::ThroughputReporter recorder(true);
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const double receive = recorder.bytesPerSecond["BM_RTPReceive"];
    const double copy = recorder.bytesPerSecond["BM_Memcpy"];
    if (receive > 0 && copy > 0) {
        zt::bench::figure("rtp_receive_throughput", receive / 1e6, "MB/s");
        zt::bench::figure("rtp_memcpy_throughput", copy / 1e6, "MB/s");
        zt::bench::figure("rtp_receive_vs_memcpy", receive / copy, "ratio");
    }
    return 0;
}
