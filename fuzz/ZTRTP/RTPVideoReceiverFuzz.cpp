// Packet sequences through the whole receive path: every packet is counted exactly once,
// counters only grow, and every delivered picture is well formed.
//
// Input: one byte of setup (bit 0 H.265, bit 1 DON fields, bit 2 parameter sets from the
// description, bits 3-4 the clock rate: 90 kHz, 0, negative, too large), then packets as a
// 16-bit length and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "AccessUnitChecks.hpp"
#include "ZTRTP/RTPVideoReceiver.hpp"

using namespace zt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const VideoCodec codec = (data[0] & 1) ? VideoCodec::hevc : VideoCodec::h264;
    ParameterSets sets;
    if (data[0] & 4) {
        sets = codec == VideoCodec::hevc
                   ? ParameterSets({{0x40, 0x01, 0x0C}}, {{0x42, 0x01, 0x01}}, {{0x44, 0x01, 0xC1}})
                   : ParameterSets({}, {{0x67, 0x42, 0x00, 0x1F}}, {{0x68, 0xCE, 0x3C, 0x80}});
    }
    static constexpr std::int64_t rates[] = {90'000, 0, -90'000, std::int64_t{1} << 40};
    const RTPVideoFormat track{codec, 96, rates[(data[0] >> 3) & 3], sets, (data[0] & 2) != 0};
    RTPVideoReceiver receiver(track);

    std::int64_t delivered = 0;
    const auto emit = [&](AccessUnit u) {
        fuzz::checkAccessUnit(u, codec);
        fuzz::check(u.clockRate ==
                    (track.clockRate > 0
                         ? std::min<std::int64_t>(track.clockRate, std::numeric_limits<std::int32_t>::max())
                         : 90'000));
        ++delivered;
    };
    std::int64_t calls = 0;
    RTPVideoReceiver::Statistics last;
    std::size_t p = 1;
    while (size - p >= 2) {
        const std::size_t length = std::min<std::size_t>(readUInt16BE(data + p), size - p - 2);
        receiver.receive(ByteView(data + p + 2, length), emit);
        p += 2 + length;
        ++calls;
        const auto s = receiver.statistics();
        fuzz::check(s.packets + s.lateOrDuplicatePackets + s.malformedPackets + s.foreignPackets == calls);
        fuzz::check(s.packets >= last.packets && s.lostPackets >= last.lostPackets &&
                    s.sequenceGaps >= last.sequenceGaps && s.streamRestarts >= last.streamRestarts &&
                    s.framesEmitted >= last.framesEmitted &&
                    s.framesDroppedCorrupt >= last.framesDroppedCorrupt &&
                    s.framesDroppedAwaitingKeyframe >= last.framesDroppedAwaitingKeyframe &&
                    s.framesDroppedNoParameterSets >= last.framesDroppedNoParameterSets &&
                    s.formatChanges >= last.formatChanges);
        fuzz::check(s.sequenceGaps <= s.lostPackets && s.streamRestarts < s.packets + 1);
        fuzz::check(s.framesEmitted == delivered);
        last = s;
    }
    receiver.flush(emit);
    fuzz::check(receiver.statistics().framesEmitted == delivered);
    return 0;
}
