// The receive path from RTP packets to access units: sequence tracking, payload-type
// filter, stream restarts, loss handling, and real H.264/H.265 streams that come back
// unchanged through packetizer and receiver, also when packets are lost or reordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "RTPTestPackets.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "ZTRTP/RTPVideoReceiver.hpp"
#include "support/media/TestStreams.hpp"

namespace zt {
namespace {

using test::bytesOf;
using test::nal;
using test::PacketFields;
using test::rtpPacket;
using Stats = RTPVideoReceiver::Statistics;

const Bytes kSPS = bytesOf({0x67, 0x42, 0x00, 0x1F});
const Bytes kPPS = bytesOf({0x68, 0xCE, 0x3C, 0x80});

// By default the description already carries both sets, so tests can start with a bare keyframe
// slice and still get pictures out. The last field is true only for the track whose packets carry
// decoding order numbers.
RTPVideoFormat h264Track(ParameterSets sets = ParameterSets({}, {kSPS}, {kPPS})) {
    return RTPVideoFormat{VideoCodec::h264, 96, 90'000, std::move(sets), false};
}

// The callback captures `this`, so the collector must outlive it and stay in place while it is
// used. Each emit() call makes a new callback, but all of them append to the same list.
struct Collector {
    std::vector<AccessUnit> units;
    RTPVideoReceiver::Emit emit() {
        return [this](AccessUnit u) { units.push_back(std::move(u)); };
    }
};

// first, then `count` numbers counting up from `from`.
std::vector<std::uint16_t> run(std::uint16_t first, std::uint16_t from, int count) {
    // The result has count + 1 entries, and the cast lets the numbers wrap past 65,535.
    std::vector<std::uint16_t> out{first};
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint16_t>(from + i));
    return out;
}
// Gives `times` duplicates after the first copy of `value`, then `last`.
std::vector<std::uint16_t> repeats(std::uint16_t value, int times, std::uint16_t last) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(times) + 1, value);
    out.push_back(last);
    return out;
}

TEST(RTPVideoReceiverTest, TracksSequenceNumbers) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> sequence;
        std::int64_t packets, lost, gaps, late;
    };
    // The forward distance modulo 65,536 decides. From 100 to 32,867 it is 32,767, still forward,
    // with 32,766 numbers missing in one gap. From 100 to 40,000 it is 39,900, more than half the
    // space, so the packet is late. In the run of 33, the first 31 are late, the 32nd is accepted
    // and the 33rd follows in order: three packets with the opening one, and no gap. A packet that
    // arrives after its gap was counted is late and isn't taken back out of the lost count.
    const std::vector<Case> cases = {
        {"in order", {100, 101, 102}, 3, 0, 0, 0},
        {"one lost", {100, 101, 103}, 3, 1, 1, 0},
        {"wrap is in order", {65'535, 0}, 2, 0, 0, 0},
        {"backwards over the wrap is late", {0, 65'535}, 1, 0, 0, 1},
        {"duplicate", {100, 100}, 1, 0, 0, 1},
        {"late after newer", {100, 102, 101}, 2, 1, 1, 1},
        {"jump of half the space is late", {100, 40'000}, 1, 0, 0, 1},
        {"largest forward jump", {100, 32'867}, 2, 32'766, 1, 0},
        // After a jump of 32,768 or more (an encoder restart that keeps its SSRC) a short
        // run stays late; the 32nd late packet in a row is taken as the new numbering.
        {"after a jump of half the space a short run stays late",
         {100, 32'868, 32'869, 32'870, 101},
         2,
         0,
         0,
         3},
        {"a run of 32 late packets resynchronises", run(100, 40'000, 33), 3, 0, 0, 31},
        {"31 repeats then the next number is no jump", repeats(100, 31, 101), 2, 0, 0, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver for each case, because the expected position and the late run carry over
        // between packets.
        RTPVideoReceiver r(h264Track());
        Collector out;
        for (auto seq : c.sequence) r.receive(rtpPacket({seq, 0, nal({0x41}, 10), false}), out.emit());
        const Stats s = r.statistics();
        EXPECT_EQ(s.packets, c.packets);
        EXPECT_EQ(s.lostPackets, c.lost);
        EXPECT_EQ(s.sequenceGaps, c.gaps);
        EXPECT_EQ(s.lateOrDuplicatePackets, c.late);
    }
}

// Picture 3000 loses a packet and counts as corrupt. Picture 6000 arrives whole, but it isn't a
// keyframe and follows a loss, so it is dropped under the other counter. The keyframe at 9000 ends
// the wait.
TEST(RTPVideoReceiverTest, AGapDropsThePictureUntilTheNextKeyframe) {
    RTPVideoReceiver r(h264Track());
    Collector out;
    r.receive(rtpPacket({100, 0, nal({0x65}, 50), true}), out.emit());
    r.receive(rtpPacket({101, 3000, nal({0x41}, 50), false}), out.emit());
    r.receive(rtpPacket({103, 3000, nal({0x41}, 50), true}), out.emit());  // 102 lost
    r.receive(rtpPacket({104, 6000, nal({0x41}, 50), true}), out.emit());
    r.receive(rtpPacket({105, 9000, nal({0x65}, 50), true}), out.emit());
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[1].ptsTicks, 9000);
    const Stats s = r.statistics();
    EXPECT_EQ(s.framesDroppedCorrupt, 1);
    EXPECT_EQ(s.framesDroppedAwaitingKeyframe, 1);
    EXPECT_EQ(s.framesEmitted, 2);
}

TEST(RTPVideoReceiverTest, PacketsThatAreNotOurs) {
    RTPVideoReceiver r(h264Track());
    Collector out;
    r.receive(rtpPacket({10, 0, nal({0x65}, 50), true}), out.emit());
    // Payload type 97 isn't the track's. Its number 500 would open a large gap after 10 if it
    // reached the sequence tracking.
    r.receive(rtpPacket({500, 0, nal({0x65}, 50), true, 97}), out.emit());
    // Eight bytes are too short for an RTP header, and the default-constructed buffer on the next
    // call brings no packet at all. Both count as malformed.
    r.receive(Bytes(8, 0x80), out.emit());
    r.receive(SharedBytes(), out.emit());
    r.receive(rtpPacket({11, 3000, nal({0x41}, 50), true}), out.emit());
    Stats expected;
    expected.packets = 2;
    expected.foreignPackets = 1;
    expected.malformedPackets = 2;
    expected.framesEmitted = 2;
    // The whole struct is compared, so a counter that moves without being listed above fails the
    // test too.
    EXPECT_EQ(r.statistics(), expected) << "neither counted as packets nor as gaps";
    EXPECT_EQ(out.units.size(), 2u);
}

// The last constructor value of each packet is the SSRC; its change from 1 to 2 is what restarts
// the stream. The step from 12 to 5000 is therefore no gap, and the fragment left open by the old
// source must not end up in a picture of the new one.
TEST(RTPVideoReceiverTest, ANewSourceRestartsTheStream) {
    RTPVideoReceiver r(h264Track());
    Collector out;
    r.receive(rtpPacket({10, 1000, nal({0x65}, 50), true, 96, 1}), out.emit());
    r.receive(rtpPacket({11, 4000, nal({0x41}, 50), true, 96, 1}), out.emit());
    r.receive(rtpPacket({12, 7000, nal({0x7C, 0x81}, 50), false, 96, 1}), out.emit());  // fragment open
    // Not a keyframe, so it is dropped, yet it fixes the new time origin: the keyframe at 780,000
    // comes out at 780,000 - 777,000 = 3,000 ticks.
    r.receive(rtpPacket({5000, 777'000, nal({0x41}, 50), true, 96, 2}), out.emit());
    r.receive(rtpPacket({5001, 780'000, nal({0x65}, 50), true, 96, 2}), out.emit());
    r.receive(rtpPacket({5002, 783'000, nal({0x41}, 50), true, 96, 2}), out.emit());
    // Fatal on a mismatch, because the checks below index up to the fourth unit.
    ASSERT_EQ(out.units.size(), 4u);
    EXPECT_EQ(out.units[2].ptsTicks, 3000) << "time counts from the first picture of the new source";
    EXPECT_TRUE(out.units[2].isKeyframe);
    EXPECT_EQ(out.units[3].ptsTicks, 6000);
    const Stats s = r.statistics();
    EXPECT_EQ(s.streamRestarts, 1);
    EXPECT_EQ(s.sequenceGaps, 0);
    EXPECT_EQ(s.packets, 6);
    EXPECT_EQ(s.framesDroppedAwaitingKeyframe, 1);
}

TEST(RTPVideoReceiverTest, AnEmptyPayloadIsLoss) {
    RTPVideoReceiver r(h264Track());
    Collector out;
    r.receive(rtpPacket({1, 0, nal({0x65}, 50), true}), out.emit());
    r.receive(rtpPacket({2, 3000, nal({0x41}, 50), false}), out.emit());
    // With the padding bit 0x20 set on the next line, the final 3 counts all three payload bytes
    // as padding and nothing is left.
    Bytes padded = rtpPacket({3, 3000, bytesOf({0, 0, 3}), false});
    padded[0] |= 0x20;
    r.receive(padded, out.emit());
    r.receive(rtpPacket({4, 3000, nal({0x41}, 50), true}), out.emit());
    EXPECT_EQ(out.units.size(), 1u);
    // The packet is well formed and in sequence, so it counts as received; only the picture it
    // belongs to is given up.
    EXPECT_EQ(r.statistics().packets, 4);
    EXPECT_EQ(r.statistics().framesDroppedCorrupt, 1);
}

TEST(RTPVideoReceiverTest, MarkerOnTheLastFragmentEmitsInTheSameCall) {
    RTPVideoReceiver r(h264Track());
    Collector out;
    // An aggregate of both sets, each behind a two-byte length of 4. They equal the ones in the
    // description.
    r.receive(rtpPacket({1, 0, bytesOf({0x78, 0, 4, 0x67, 0x42, 0x00, 0x1F, 0, 4, 0x68, 0xCE, 0x3C, 0x80})}),
              out.emit());
    // 0x85 is the start bit with type 5, and 0x45 below is the end bit with the same type. The
    // rebuilt unit header takes NRI 0x60 from 0x7C and type 5 from the second byte, which gives
    // 0x65.
    r.receive(rtpPacket({2, 0, bytesOf({0x7C, 0x85, 1, 2})}), out.emit());
    EXPECT_TRUE(out.units.empty());
    // End bit and marker arrive together, so the unit has to be completed before the picture is
    // closed. Neither another packet nor flush() follows to push it out.
    r.receive(rtpPacket({3, 0, bytesOf({0x7C, 0x45, 3}), true}), out.emit());
    ASSERT_EQ(out.units.size(), 1u);
    // The access unit holds the slice alone; the sets travel beside it and not in its bytes.
    EXPECT_EQ(toBytes(out.units[0].bytes()), test::lengthPrefixed({bytesOf({0x65, 1, 2, 3})}));
    EXPECT_EQ(out.units[0].formatGeneration, 1u) << "the same sets in band change nothing";
}

TEST(RTPVideoReceiverTest, UsesTheTrack) {
    // No sets in the description; a clock rate of 0 must not reach the units.
    RTPVideoFormat track{VideoCodec::hevc, 98, 0, {}, true};
    RTPVideoReceiver r(track);
    Collector out;
    const Bytes vps = bytesOf({0x40, 0x01, 0x0C}), sps = bytesOf({0x42, 0x01, 0x01}),
                pps = bytesOf({0x44, 0x01, 0xC1});
    Bytes ap = bytesOf({0x60, 0x01, 0, 0});  // AP with DONL
    // In this form of aggregate the first unit follows a two-byte DONL, and every later one has a
    // one-byte DOND before its length. Reading without them would take order numbers for lengths.
    for (const Bytes* u : {&vps, &sps, &pps}) {
        if (u != &vps) ap.push_back(1);  // DOND
        appendUInt16BE(ap, static_cast<std::uint16_t>(u->size()));
        ap.insert(ap.end(), u->begin(), u->end());
    }
    r.receive(rtpPacket({1, 0, ap, false, 98}), out.emit());
    // 0x93 is the start bit with type 19, followed by the DONL {0, 3}, which only the first
    // fragment carries, and then data. The end fragment, 0x53, goes straight to its data. Type 19
    // shifted left by one gives the rebuilt header byte 0x26.
    r.receive(rtpPacket({2, 0, bytesOf({0x62, 0x01, 0x93, 0, 3, 7, 8}), false, 98}), out.emit());
    r.receive(rtpPacket({3, 0, bytesOf({0x62, 0x01, 0x53, 9}), true, 98}), out.emit());
    ASSERT_EQ(out.units.size(), 1u);
    // A rate of 0 is replaced by 90,000, so later time arithmetic never divides by zero.
    EXPECT_EQ(out.units[0].clockRate, 90'000);
    EXPECT_EQ(out.units[0].codec, VideoCodec::hevc);
    EXPECT_EQ(toBytes(out.units[0].bytes()), test::lengthPrefixed({bytesOf({0x26, 0x01, 7, 8, 9})}));
    // The description had no sets, so these can only come from the aggregate.
    EXPECT_EQ(r.parameterSets(), ParameterSets({vps}, {sps}, {pps}));
    EXPECT_EQ(r.statistics().foreignPackets, 0);
}

// A described clock rate is 64-bit, a unit's timescale 32-bit: a rate beyond the 32-bit range
// must arrive as the largest timescale, never wrapped into a small or negative one.
TEST(RTPVideoReceiverTest, ClockRateIsClampedNotTruncated) {
    const std::vector<std::pair<std::int64_t, std::int32_t>> cases = {
        {90'000, 90'000},
        {2'147'483'647, 2'147'483'647},
        {2'147'483'648, 2'147'483'647},  // would wrap to the most negative 32-bit value
        {4'295'057'296, 2'147'483'647},  // 2^32 + 90,000: would wrap to 90,000
        {99'999'999'999, 2'147'483'647},
        {9'223'372'036'854'775'807, 2'147'483'647},
    };
    for (const auto& [rate, expected] : cases) {
        SCOPED_TRACE(rate);
        RTPVideoFormat format = h264Track();
        format.clockRate = rate;
        RTPVideoReceiver r(format);
        Collector out;
        // One complete keyframe is enough to get a unit out, since the sets come from the
        // description.
        r.receive(rtpPacket({1, 0, nal({0x65}, 20), true}), out.emit());
        ASSERT_EQ(out.units.size(), 1u);
        EXPECT_EQ(out.units[0].clockRate, expected);
    }
}

// --- Real streams ---------------------------------------------------------------

struct Packetized {
    // Grows in step with `picture`: packets[k] belongs to picture[k]. A test that removes packets
    // works on a copy of this list, so the indexes here stay valid.
    std::vector<Bytes> packets;
    std::vector<std::size_t> picture;  // the picture each packet belongs to
};

// Each picture is one packetize() call, so each ends with its own marker. The timestamp sum is
// unsigned and wraps modulo 2^32, as RTP clocks do.
Packetized packetize(const test::EncodedStream& stream, std::uint32_t timestampBase) {
    // Numbers start at 60,000, so a stream of more than 5,536 packets also wraps its sequence.
    RTPPacketizer p{stream.codec, 96, 0x5EED, 60'000, 1'200, true};
    Packetized out;
    for (std::size_t i = 0; i < stream.pictures.size(); ++i) {
        const auto units = test::nalUnitsOf(stream.pictures[i]);
        for (auto& packet :
             p.packetize(units, timestampBase + static_cast<std::uint32_t>(stream.pictures[i].pts90k))) {
            out.packets.push_back(std::move(packet));
            out.picture.push_back(i);
        }
    }
    return out;
}

std::vector<AccessUnit> receiveAll(const RTPVideoFormat& track, const std::vector<Bytes>& packets,
                                   Stats* stats) {
    RTPVideoReceiver r(track);
    Collector out;
    for (const auto& p : packets) r.receive(makeShared(p), out.emit());
    // Called after the last packet so that a picture still being held is delivered; the statistics
    // are read afterwards to include it.
    r.flush(out.emit());
    if (stats) *stats = r.statistics();
    // `out.units` is a member, which a plain return would copy.
    return std::move(out.units);
}

// Compares field by field, so a failure names the field that differs.
void expectSameUnit(const AccessUnit& got, const AccessUnit& want) {
    EXPECT_EQ(got.codec, want.codec);
    EXPECT_EQ(toBytes(got.bytes()), toBytes(want.bytes()));
    EXPECT_EQ(got.ptsTicks, want.ptsTicks);
    EXPECT_EQ(got.clockRate, want.clockRate);
    EXPECT_EQ(got.isKeyframe, want.isKeyframe);
    EXPECT_EQ(got.formatGeneration, want.formatGeneration);
    EXPECT_EQ(got.parameterSets, want.parameterSets);
}

class RealStreamTest : public ::testing::TestWithParam<VideoCodec> {
  protected:
    // The first call encodes both streams, whichever codec it asks for, and the function-local
    // statics keep them for the later tests in the process. They are const because all tests share
    // them; a test that needs damage changes its own packets.
    static const test::EncodedStream& stream(VideoCodec codec) {
        static const auto make = [](VideoCodec c) {
            test::EncodeOptions options;
            options.codec = c;
            options.width = 640;
            options.height = 360;
            // 90 pictures in groups of 30 put the keyframes at 0, 30 and 60. The tests below build
            // their index ranges on these numbers.
            options.frames = 90;
            options.gop = 30;
            return test::encodeTestPattern(options);
        };
        static const test::EncodedStream h264 = make(VideoCodec::h264);
        static const test::EncodedStream hevc = make(VideoCodec::hevc);
        return codec == VideoCodec::hevc ? hevc : h264;
    }
    // Without sets in the track, the receiver has to learn them from the packets.
    RTPVideoFormat track(bool withSets) const {
        const auto& s = stream(GetParam());
        return RTPVideoFormat{GetParam(), 96, 90'000, withSets ? s.parameterSets : ParameterSets{}, false};
    }
};

TEST_P(RealStreamTest, ComesBackUnchanged) {
    const auto& s = stream(GetParam());
    const auto expected = test::toAccessUnits(s);
    // The clock has 65,536 ticks left before it wraps, about 0.73 seconds at 90 kHz. The expected
    // times keep rising across that point.
    const Packetized packetized = packetize(s, 0xFFFF0000u);  // the RTP clock wraps inside the stream
    ASSERT_GT(packetized.packets.size(), 2 * s.pictures.size()) << "large pictures are fragmented";
    for (bool withSets : {false, true}) {
        SCOPED_TRACE(withSets ? "sets in the description" : "sets in band only");
        Stats stats;
        const auto got = receiveAll(track(withSets), packetized.packets, &stats);
        // Fatal on a mismatch, because the loop indexes both lists.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameUnit(got[i], expected[i]);
        }
        EXPECT_EQ(stats.framesEmitted, static_cast<std::int64_t>(expected.size()));
        // Neither the first sets learned in band nor in-band sets that repeat the description
        // count as a change.
        EXPECT_EQ(stats.formatChanges, 0);
        EXPECT_EQ(stats.packets, static_cast<std::int64_t>(packetized.packets.size()));
    }
    // Decodes the run without described sets, so the sets found in band must be enough for a real
    // decoder.
    const test::DecodeResult decoded =
        test::decodeAccessUnits(receiveAll(track(false), packetized.packets, nullptr));
    EXPECT_EQ(decoded.frames, static_cast<int>(expected.size()));
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.width, s.width);
    EXPECT_EQ(decoded.height, s.height);
}

TEST_P(RealStreamTest, DamagedPicturesAreDroppedUntilTheNextKeyframe) {
    const auto& s = stream(GetParam());
    const auto expected = test::toAccessUnits(s);
    const Packetized packetized = packetize(s, 1234);
    // Gives indexes into the undamaged list, in sending order.
    auto packetsOf = [&](std::size_t picture) {
        std::vector<std::size_t> indexes;
        for (std::size_t k = 0; k < packetized.picture.size(); ++k)
            if (packetized.picture[k] == picture) indexes.push_back(k);
        return indexes;
    };
    // A picture of the first group loses a packet in its middle; two packets of a picture
    // of the second group arrive swapped.
    auto firstWith = [&](std::size_t from, std::size_t to, std::size_t count) {
        for (std::size_t i = from; i < to; ++i)
            if (packetsOf(i).size() >= count) return i;
        return to;
    };
    // Both searches start just after a keyframe, so each group keeps its keyframe and delivers at
    // least one picture. Three packets are needed for index 1 to be a middle one, two for a swap.
    const std::size_t lost = firstWith(1, 30, 3), swapped = firstWith(31, 60, 2);
    ASSERT_LT(lost, 30u);
    ASSERT_LT(swapped, 60u);
    std::vector<Bytes> packets = packetized.packets;
    // The swap has to come before the erase: removing a packet of the earlier picture moves all
    // later packets down by one, and the indexes from packetsOf() would then miss.
    std::swap(packets[packetsOf(swapped)[0]], packets[packetsOf(swapped)[1]]);
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(packetsOf(lost)[1]));

    Stats stats;
    const auto got = receiveAll(track(false), packets, &stats);
    std::vector<std::size_t> wanted;
    // Each group delivers up to its damaged picture, and the third is whole. With `lost` 4 and
    // `swapped` 35, that is 0 to 3, 30 to 34 and 60 to 89, 39 pictures.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i < lost || (i >= 30 && i < swapped) || i >= 60) wanted.push_back(i);
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(wanted[k]);
        expectSameUnit(got[k], expected[wanted[k]]);
    }
    EXPECT_EQ(stats.lostPackets, 2);  // the lost one, and the swapped one seen as a gap
    EXPECT_EQ(stats.sequenceGaps, 2);
    // Only the swapped packet that arrives second is late; the one sent after it was already
    // accepted.
    EXPECT_EQ(stats.lateOrDuplicatePackets, 1);
    EXPECT_EQ(stats.framesEmitted, static_cast<std::int64_t>(wanted.size()));
    // The damaged picture itself is counted only when one of its units was complete.
    EXPECT_GE(stats.framesDroppedAwaitingKeyframe,
              static_cast<std::int64_t>((30 - lost - 1) + (60 - swapped - 1)));
    const test::DecodeResult decoded = test::decodeAccessUnits(got);
    EXPECT_EQ(decoded.frames, static_cast<int>(got.size()))
        << "what is delivered after a loss decodes cleanly";
    EXPECT_EQ(decoded.errors, 0);
    // No picture may be counted twice, which gives the upper bound. The two damaged pictures may
    // be missing from the counters, which gives the lower one.
    const std::int64_t counted =
        stats.framesDroppedCorrupt + stats.framesDroppedAwaitingKeyframe + stats.framesEmitted;
    EXPECT_LE(counted, static_cast<std::int64_t>(expected.size()));
    EXPECT_GE(counted, static_cast<std::int64_t>(expected.size()) - 2);
}

// An encoder restart that keeps its SSRC moves the numbers 40,000 ahead mid-stream:
// after a run of late packets the receiver takes the new numbers, and pictures come
// back at the next keyframe.
TEST_P(RealStreamTest, ForwardSequenceJumpResumesAtTheNextKeyframe) {
    const auto& s = stream(GetParam());
    const auto expected = test::toAccessUnits(s);
    Packetized packetized = packetize(s, 1234);
    for (std::size_t k = 0; k < packetized.packets.size(); ++k) {
        // Pictures 0 to 9 keep their numbers, so the receiver has a settled position before the
        // jump.
        if (packetized.picture[k] < 10) continue;
        auto& p = packetized.packets[k];
        // The sequence number is at bytes 2 and 3 of the header, and the cast wraps the sum:
        // 60,500 becomes 34,964. A shift of 40,000 is more than half the number space, so the
        // moved packets look late, not far ahead.
        const auto moved = static_cast<std::uint16_t>(readUInt16BE(p.data() + 2) + 40'000);
        writeUInt16BE(p.data() + 2, moved);
    }
    Stats stats;
    const auto got = receiveAll(track(false), packetized.packets, &stats);
    std::vector<std::size_t> wanted;
    // Pictures 10 to 29 are missing: the first of their packets are refused as late, and the rest
    // wait for the keyframe at 30. This relies on those 20 pictures having at least 32 packets, so
    // that the run ends before the keyframe.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i < 10 || i >= 30) wanted.push_back(i);
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(wanted[k]);
        expectSameUnit(got[k], expected[wanted[k]]);
    }
    // The packet that completes the run is accepted and not counted as late, hence one less.
    EXPECT_EQ(stats.lateOrDuplicatePackets, RTPVideoReceiver::resyncAfterLatePackets - 1);
    // Taking over the new numbering counts as neither a gap nor a loss.
    EXPECT_EQ(stats.sequenceGaps, 0);
    EXPECT_EQ(stats.lostPackets, 0);
    EXPECT_EQ(test::decodeAccessUnits(got).errors, 0);
}

// Packets from another payloader (GStreamer), with its own choices of aggregation and
// fragmentation, framed with 16-bit lengths (RFC 4571).
std::vector<Bytes> readCapture(const std::string& name) {
    std::ifstream file(std::string(ZT_FIXTURES_DIR) + "/rtp/" + name, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Bytes> packets;
    // `p` never passes the end, because a record is only skipped once it is known to fit; the
    // unsigned subtraction therefore can't wrap.
    for (std::size_t p = 0; bytes.size() - p >= 2;) {
        const std::size_t length = readUInt16BE(bytes.data() + p);
        // A last record that is cut short is left out.
        if (bytes.size() - p - 2 < length) break;
        // Copies the packet without its two length bytes.
        packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(p + 2),
                             bytes.begin() + static_cast<std::ptrdiff_t>(p + 2 + length));
        p += 2 + length;
    }
    return packets;
}

TEST(RTPVideoReceiverCaptureTest, GStreamerPayloadersPlay) {
    const std::vector<std::pair<const char*, VideoCodec>> captures = {
        {"gstreamer_rtph264pay_stap_fu.rtp", VideoCodec::h264},
        {"gstreamer_rtph265pay_ap_fu.rtp", VideoCodec::hevc}};
    for (const auto& [name, codec] : captures) {
        SCOPED_TRACE(name);
        const auto packets = readCapture(name);
        ASSERT_GT(packets.size(), 30u);
        Stats stats;
        // The track has no sets, so the complete sets checked below come from the captured
        // packets.
        const auto units = receiveAll(RTPVideoFormat{codec, 96, 90'000, {}, false}, packets, &stats);
        ASSERT_EQ(units.size(), 30u);
        for (std::size_t i = 0; i < units.size(); ++i) {
            // The captures hold 30 pictures with a keyframe every 15, spaced 3,000 ticks apart,
            // which is 30 pictures per second at 90 kHz.
            EXPECT_EQ(units[i].isKeyframe, i % 15 == 0) << i;
            // GStreamer rounds each picture's time to whole ticks.
            EXPECT_NEAR(static_cast<double>(units[i].ptsTicks), static_cast<double>(i) * 3000, 1.0) << i;
            EXPECT_EQ(units[i].formatGeneration, 1u);
            EXPECT_TRUE(units[i].parameterSets.isComplete(codec));
        }
        EXPECT_EQ(stats.packets, static_cast<std::int64_t>(packets.size()));
        EXPECT_EQ(stats.lostPackets + stats.malformedPackets + stats.framesDroppedCorrupt, 0);
        const test::DecodeResult decoded = test::decodeAccessUnits(units);
        EXPECT_EQ(decoded.frames, 30);
        EXPECT_EQ(decoded.errors, 0);
        EXPECT_EQ(decoded.width, 320);
        EXPECT_EQ(decoded.height, 180);
    }
}

// The generator names each instance after its codec, so a failing test ends in /h264 or /hevc and
// not in an index.
INSTANTIATE_TEST_SUITE_P(Codecs, RealStreamTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::hevc ? "hevc" : "h264"; });

}  // namespace
}  // namespace zt
