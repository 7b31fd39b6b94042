// Packetizing pictures: aggregation, fragmentation sizes, header fields, sequence wrap,
// and units that come back unchanged through the depacketizer.
#include <gtest/gtest.h>

#include "RTPTestPackets.hpp"
#include "ZTRTP/NALDepacketizer.hpp"
#include "ZTRTP/RTPPacket.hpp"
#include "ZTRTP/RTPPacketizer.hpp"

namespace zt {
namespace {

using test::bytesOf;
using test::nal;

// The views own nothing: `units` must outlive them. A temporary passed inside a packetize() call
// lives until that full statement ends, which is long enough for the packets to be built.
std::vector<ByteView> views(const std::vector<Bytes>& units) {
    return {units.begin(), units.end()};
}

// Units out of the packets, as a receiver would rebuild them.
std::vector<Bytes> depacketizeAll(VideoCodec codec, const std::vector<Bytes>& packets) {
    // One depacketizer takes all the packets in order, because the fragments of a unit are spread
    // over several of them.
    NALDepacketizer d(codec, false);
    std::vector<Bytes> out;
    for (const auto& p : packets) {
        const RTPPacket packet = RTPPacket::parsing(ByteView(p));
        std::vector<ByteView> units;
        EXPECT_FALSE(d.depacketize(packet.payload(), units));
        // Copied while `packet` is still in scope, since the views needn't stay valid after it.
        for (ByteView u : units) out.push_back(toBytes(u));
    }
    return out;
}

TEST(RTPPacketizerTest, AggregatesSetsAndFragmentsTheSlice) {
    // In order: codec, payload type, SSRC, first sequence number, largest payload and whether
    // small units are aggregated.
    RTPPacketizer p{VideoCodec::h264, 96, 0xCAFE, 100, 1400, true};
    const std::vector<Bytes> units = {nal({0x67}, 10), nal({0x68}, 4), nal({0x65}, 3000)};
    const auto packets = p.packetize(views(units), 0x1234);
    ASSERT_EQ(packets.size(), 4u);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const RTPPacket packet = RTPPacket::parsing(ByteView(packets[i]));
        EXPECT_EQ(packet.sequenceNumber, 100 + i);
        EXPECT_EQ(packet.timestamp, 0x1234u);
        EXPECT_EQ(packet.ssrc, 0xCAFEu);
        EXPECT_EQ(packet.payloadType, 96);
        // The marker belongs on the last packet of the picture only.
        EXPECT_EQ(packet.marker, i == 3);
        // Version 2 without padding, extension or CSRCs.
        EXPECT_EQ(packets[i][0], 0x80);
        sizes.push_back(packet.payload().size());
    }
    // The SPS header 0x67 has NRI bits 0x60; with type 24 (0x18) that gives 0x78.
    EXPECT_EQ(RTPPacket::parsing(ByteView(packets[0])).payload()[0], 0x78) << "STAP-A, NRI of the SPS";
    // The aggregate is one header byte plus a two-byte length before each set. The slice's own
    // header byte isn't sent as data, so 2,999 bytes remain; each fragment spends two bytes on
    // headers, which gives 1,398 + 1,398 + 203.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1 + 2 + 10 + 2 + 4, 1400, 1400, 2 + 203}));
    // The packetizer holds the next number to use, not the last one used.
    EXPECT_EQ(p.sequenceNumber, 104);
    EXPECT_EQ(depacketizeAll(VideoCodec::h264, packets), units);
}

TEST(RTPPacketizerTest, ChoosesPayloads) {
    struct Case {
        const char* name;
        VideoCodec codec;
        bool aggregate;
        std::int64_t maxPayload;
        std::vector<Bytes> units;
        std::vector<std::size_t> payloadSizes;
    };
    // A fragmented H.264 unit of 101 bytes has 100 left after its header: 98 + 2, each behind two
    // header bytes, so 100 and 4. With a limit of 30, two units of 10 make 1 + 12 + 12 = 25 and a
    // third would make 37. HEVC drops a two-byte unit header and adds three bytes per fragment:
    // 198 bytes split as 97 + 97 + 4. With a limit of 0, each fragment still carries one byte.
    // Aggregation stores lengths in 16 bits, which 70,000 doesn't fit.
    const std::vector<Case> cases = {
        {"no aggregation",
         VideoCodec::h264,
         false,
         100,
         {nal({0x67}, 10), nal({0x68}, 4), nal({0x65}, 100)},
         {10, 4, 100}},
        {"exactly the largest payload is not fragmented",
         VideoCodec::h264,
         true,
         100,
         {nal({0x65}, 100)},
         {100}},
        {"one byte more is", VideoCodec::h264, true, 100, {nal({0x65}, 101)}, {100, 4}},
        {"one small unit before a large one goes alone",
         VideoCodec::h264,
         true,
         100,
         {nal({0x06}, 10), nal({0x65}, 150)},
         {10, 100, 53}},
        {"aggregates while it fits",
         VideoCodec::h264,
         true,
         30,
         {nal({0x06}, 10), nal({0x06}, 10), nal({0x06}, 10)},
         {25, 10}},
        {"hevc fragments with 3 header bytes",
         VideoCodec::hevc,
         true,
         100,
         {nal({0x26, 0x01}, 200)},
         {100, 100, 7}},
        {"hevc aggregation",
         VideoCodec::hevc,
         true,
         100,
         {nal({0x40, 0x01}, 20), nal({0x42, 0x01}, 30)},
         {2 + 22 + 32}},
        {"empty units are skipped", VideoCodec::h264, true, 100, {Bytes{}, nal({0x41}, 5)}, {5}},
        {"too small a payload limit still makes progress",
         VideoCodec::h264,
         true,
         0,
         {nal({0x65}, 5)},
         {3, 3, 3, 3}},
        {"units above 65535 bytes are not aggregated",
         VideoCodec::h264,
         true,
         200'000,
         {nal({0x06}, 10), nal({0x65}, 70'000)},
         {10, 70'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RTPPacketizer p{c.codec, 96, 1, 0, c.maxPayload, c.aggregate};
        const auto packets = p.packetize(views(c.units), 0);
        std::vector<std::size_t> sizes;
        // The packetizer writes just the 12-byte fixed header before the payload.
        for (const auto& packet : packets) sizes.push_back(packet.size() - 12);
        EXPECT_EQ(sizes, c.payloadSizes);
        // Empty units are never sent, so they can't come back either.
        std::vector<Bytes> expected;
        for (const auto& u : c.units)
            if (!u.empty()) expected.push_back(u);
        EXPECT_EQ(depacketizeAll(c.codec, packets), expected);
    }
}

TEST(RTPPacketizerTest, HevcAggregationHeaderTakesTheSmallestTemporalId) {
    RTPPacketizer p{VideoCodec::hevc, 97, 1, 0, 1400, true};
    // The temporal id is in the low three bits of the second header byte: 3 for the first unit and
    // 1 for the second, so the aggregate must say 1. Its first byte, 0x60, is type 48 shifted left
    // by one.
    const std::vector<Bytes> units = {nal({0x02, 0x03}, 10), nal({0x02, 0x01}, 10)};
    const auto packets = p.packetize(views(units), 0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][12], 0x60);
    EXPECT_EQ(packets[0][13], 0x01);
    EXPECT_EQ(packets[0][1], 0x80 | 97);
}

TEST(RTPPacketizerTest, FragmentHeaders) {
    // With a limit of 10 an H.264 fragment carries 8 bytes, so the 19 after the unit header split
    // into 8 + 8 + 3. 0x7C is the unit's NRI 0x60 plus type 28. The next byte holds the start bit
    // 0x80, the end bit 0x40 and the original type 5: 0x85, 0x05, 0x45.
    RTPPacketizer h264{VideoCodec::h264, 96, 1, 0, 10, false};
    const auto a = h264.packetize(views({nal({0x65}, 20)}), 0);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0][12], 0x7C);
    EXPECT_EQ(a[0][13], 0x85);
    EXPECT_EQ(a[1][13], 0x05);
    EXPECT_EQ(a[2][13], 0x45);
    RTPPacketizer hevc{VideoCodec::hevc, 96, 1, 0, 10, false};
    const auto b = hevc.packetize(views({nal({0xA7, 0x0B}, 20)}), 0);  // F bit set, layer 1... type 19
    ASSERT_EQ(b.size(), 3u);
    // Type 49 (0x62) replaces the unit's type, while the F bit and the top bit of the layer id,
    // mask 0x81, are kept. The second header byte passes unchanged, and type 19 moves to the third
    // byte.
    EXPECT_EQ(b[0][12], (0xA7 & 0x81) | 0x62);
    EXPECT_EQ(b[0][13], 0x0B);
    EXPECT_EQ(b[0][14], 0x80 | 19);
    EXPECT_EQ(b[2][14], 0x40 | 19);
}

TEST(RTPPacketizerTest, SequenceNumbersWrap) {
    // 24 bytes after the unit header at 8 per fragment make three packets, enough to cross from
    // 65,535 to 0 and go on.
    RTPPacketizer p{VideoCodec::h264, 96, 1, 65'535, 10, false};
    const auto packets = p.packetize(views({nal({0x65}, 25)}), 0);
    ASSERT_EQ(packets.size(), 3u);
    std::vector<int> seq;
    for (const auto& packet : packets) seq.push_back(RTPPacket::parsing(ByteView(packet)).sequenceNumber);
    EXPECT_EQ(seq, (std::vector<int>{65'535, 0, 1}));
    EXPECT_EQ(p.sequenceNumber, 2);
    // A picture without units makes no packet and must not use up a number, or receivers would see
    // a gap.
    EXPECT_TRUE(p.packetize({}, 0).empty());
    EXPECT_EQ(p.sequenceNumber, 2);
}

}  // namespace
}  // namespace zt
