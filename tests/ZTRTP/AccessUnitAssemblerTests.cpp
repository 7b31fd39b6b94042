// Picture assembly: which pictures are delivered (keyframe and parameter-set gates,
// loss), in-band parameter sets and their generations, 64-bit time, the size limit.
#include <gtest/gtest.h>

#include "RTPTestPackets.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTRTP/AccessUnitAssembler.hpp"
#include "ZTRTP/NALDepacketizer.hpp"

namespace zt {
namespace {

using test::bytesOf;
using test::nal;

// The low five bits of the first byte give the H.264 unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS),
// 0x65 is 5 (IDR slice), 0x41 is 1 (other slice), 0x06 is 6 (SEI) and 0x09 is 9 (delimiter). The
// two SPS values must differ, because the format-change tests rely on telling them apart.
const Bytes kSPS = bytesOf({0x67, 0x42, 0x00, 0x1F});
const Bytes kSPS2 = bytesOf({0x67, 0x64, 0x00, 0x28});
const Bytes kPPS = bytesOf({0x68, 0xCE, 0x3C, 0x80});
// The second argument is the size of the whole unit, header included. The size-limit test depends
// on this when it adds 4 bytes of length prefix per unit and expects an exact total.
const Bytes kIDR = nal({0x65}, 40);
const Bytes kSlice = nal({0x41}, 20);
const Bytes kSEI = bytesOf({0x06, 5, 1, 0x80});
const Bytes kAUD = bytesOf({0x09, 0xF0});

ParameterSets h264Sets() {
    return ParameterSets({}, {kSPS}, {kPPS});
}

// Keeps the delivered pictures in order. The callback from emit() captures this object by pointer,
// so the collector has to stay in place and alive while the assembler may still call it.
struct Collector {
    std::vector<AccessUnit> units;
    AccessUnitAssembler::Emit emit() {
        return [this](AccessUnit u) { units.push_back(std::move(u)); };
    }
};

// Feeds the units under one timestamp and does not flush, so the picture stays pending until the
// caller flushes or a unit with another timestamp arrives.
void addAll(AccessUnitAssembler& a, const std::vector<Bytes>& nals, std::uint32_t ts, Collector& out) {
    for (const auto& u : nals) a.add(u, ts, out.emit());
}

TEST(AccessUnitAssemblerTest, SetsFromTheDescriptionThenAnIDR) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    // Sets handed to the constructor already count as generation 1, before any unit has been
    // added.
    EXPECT_EQ(a.generation(), 1u);
    Collector out;
    addAll(a, {kAUD, kSEI, kIDR}, 1000, out);
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 1u);
    const AccessUnit& u = out.units[0];
    EXPECT_TRUE(u.isKeyframe);
    EXPECT_EQ(u.formatGeneration, 1u);
    // Time counts from the first picture, so RTP timestamp 1000 becomes tick 0.
    EXPECT_EQ(u.ptsTicks, 0);
    EXPECT_EQ(u.clockRate, 90'000);
    EXPECT_EQ(u.parameterSets, h264Sets());
    EXPECT_EQ(toBytes(u.bytes()), test::lengthPrefixed({kSEI, kIDR})) << "delimiter dropped, SEI kept";
    // The first format is a start and not a change, so the generation is 1 while the change
    // counter stays 0.
    EXPECT_EQ(a.statistics().formatChanges, 0);
    EXPECT_EQ(a.statistics().framesEmitted, 1);
}

// Without sets from the description the generation starts at 0. The first in-band sets make it 1,
// an identical repeat leaves it there, and the new SPS at 9000 makes it 2. That is one format
// change, since going from 0 to 1 is not counted.
TEST(AccessUnitAssemblerTest, InBandSetsStartAndChangeTheFormat) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, {});
    EXPECT_EQ(a.generation(), 0u);
    Collector out;
    addAll(a, {kSPS, kPPS, kIDR}, 0, out);
    a.flush(out.emit());
    addAll(a, {kSlice}, 3000, out);
    a.flush(out.emit());
    addAll(a, {kSPS, kPPS, kIDR}, 6000, out);  // same sets again: no change
    a.flush(out.emit());
    addAll(a, {kSPS2, kIDR}, 9000, out);  // a new SPS keeps the PPS
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 4u);
    EXPECT_EQ(out.units[0].formatGeneration, 1u);
    EXPECT_EQ(out.units[0].parameterSets, h264Sets());
    EXPECT_EQ(toBytes(out.units[0].bytes()), test::lengthPrefixed({kIDR})) << "sets never enter the data";
    EXPECT_EQ(out.units[1].formatGeneration, 1u);
    EXPECT_FALSE(out.units[1].isKeyframe);
    EXPECT_EQ(out.units[2].formatGeneration, 1u);
    EXPECT_EQ(out.units[3].formatGeneration, 2u);
    // The picture at 9000 carries an SPS but no PPS. In-band sets are merged by kind, so the PPS
    // from the earlier pictures must survive the replacement of the SPS.
    EXPECT_EQ(out.units[3].parameterSets, ParameterSets({}, {kSPS2}, {kPPS}));
    EXPECT_EQ(a.statistics().formatChanges, 1);
    EXPECT_EQ(out.units[3].ptsTicks, 9000);
}

// Duplicates inside one picture must collapse before the comparison with the current sets.
// Otherwise the first picture would yield two SPS and two PPS, and the plain repeat at 3000 would
// look like a new format.
TEST(AccessUnitAssemblerTest, ASetRepeatedInOnePictureIsNoNewFormat) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, {});
    Collector out;
    addAll(a, {kSPS, kPPS, kSPS, kPPS, kIDR}, 0, out);  // a server that sends its sets twice
    a.flush(out.emit());
    addAll(a, {kSPS, kPPS, kIDR}, 3000, out);
    a.flush(out.emit());
    addAll(a, {kSPS2, kSPS2, kPPS, kIDR}, 6000, out);  // a real change still is one
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 3u);
    EXPECT_EQ(out.units[0].parameterSets, h264Sets());
    EXPECT_EQ(out.units[1].formatGeneration, 1u);
    EXPECT_EQ(out.units[2].formatGeneration, 2u);
    EXPECT_EQ(out.units[2].parameterSets, ParameterSets({}, {kSPS2}, {kPPS}));
    EXPECT_EQ(a.statistics().formatChanges, 1);
}

// Each case runs its pictures through a fresh assembler and compares both the delivery pattern and
// all the counters, so a picture dropped for the wrong reason fails even when the pattern matches.
TEST(AccessUnitAssemblerTest, GatesOnKeyframeAndCompleteSets) {
    struct Case {
        const char* name;
        VideoCodec codec;
        ParameterSets sets;
        std::vector<std::vector<Bytes>> pictures;
        std::vector<bool> emitted;
        // The initialisers follow the member order: delivered, dropped as damaged, held back
        // waiting for a keyframe, held back for incomplete sets, format changes. In "IDR without
        // sets waits on", two IDRs lack a full set, giving {2, 0, 0, 2, 1}. The one change arises
        // because the PPS of the second picture is already adopted when the SPS of the third
        // completes it.
        AccessUnitAssembler::Statistics stats;
    };
    // H.265 keeps the unit type in bits 1 to 6 of the first byte, so it is read as (byte >> 1) &
    // 0x3F: 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x44 gives 34 (PPS).
    const Bytes vps = bytesOf({0x40, 0x01, 0x0C}), sps = bytesOf({0x42, 0x01, 0x01}),
                pps = bytesOf({0x44, 0x01, 0xC1});
    // 0x2A gives type 21, a CRA picture that decoding can start from, and 0x02 gives type 1, a
    // trailing picture that cannot end the wait.
    const Bytes cra = nal({0x2A, 0x01}, 30), trail = nal({0x02, 0x01}, 30);
    const std::vector<Case> cases = {
        {"slices before the first IDR",
         VideoCodec::h264,
         h264Sets(),
         {{kSlice}, {kSlice}, {kIDR}, {kSlice}},
         {false, false, true, true},
         {2, 0, 2, 0, 0}},
        {"IDR without sets waits on",
         VideoCodec::h264,
         {},
         {{kIDR}, {kPPS, kIDR}, {kSPS, kIDR}, {kSlice}},
         {false, false, true, true},
         {2, 0, 0, 2, 1}},
        {"h264 type 1 never ends the wait",
         VideoCodec::h264,
         h264Sets(),
         {{kSlice}, {kSEI, kSlice}},
         {false, false},
         {0, 0, 2, 0, 0}},
        {"hevc CRA ends the wait",
         VideoCodec::hevc,
         {},
         {{vps, sps, pps, cra}, {trail}},
         {true, true},
         {2, 0, 0, 0, 0}},
        {"hevc CRA without VPS",
         VideoCodec::hevc,
         {},
         {{sps, pps, cra}, {trail}, {vps, cra}},
         {false, false, true},
         {1, 0, 1, 1, 1}},
        {"SEI-only picture is no picture",
         VideoCodec::h264,
         h264Sets(),
         {{kSEI}, {kAUD}, {kIDR}},
         {true},
         {1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessUnitAssembler a(c.codec, 90'000, c.sets);
        Collector out;
        std::vector<bool> emitted;
        // Delivery is detected by the collector growing across the flush. A lone SEI or delimiter
        // adds no entry to the pattern, as it forms no picture, which is why the last case lists
        // three inputs but expects a single true.
        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            const std::size_t before = out.units.size();
            addAll(a, c.pictures[i], static_cast<std::uint32_t>(i * 3000), out);
            a.flush(out.emit());
            if (out.units.size() > before)
                emitted.push_back(true);
            else if (c.pictures[i].size() == 1 && (c.pictures[i][0] == kSEI || c.pictures[i][0] == kAUD))
                continue;
            else
                emitted.push_back(false);
        }
        EXPECT_EQ(emitted, c.emitted);
        EXPECT_EQ(a.statistics(), c.stats);
    }
}

// The clock must take its origin from the first picture that has a slice. If the SEI at 500 set
// it, the IDR at 1000 would come out at 500 instead of 0.
TEST(AccessUnitAssemblerTest, PicturesWithoutSlicesDoNotMoveTheClock) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    addAll(a, {kSEI}, 500, out);
    a.flush(out.emit());
    addAll(a, {kIDR}, 1000, out);
    a.flush(out.emit());
    addAll(a, {kSlice}, 4000, out);
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[0].ptsTicks, 0);
    EXPECT_EQ(out.units[1].ptsTicks, 3000);
}

TEST(AccessUnitAssemblerTest, UnwrapsTimestamps) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> timestamps;
        std::vector<std::int64_t> pts;
    };
    // Steps are taken modulo 2^32 and read as signed. From 0xFFFFFF00 to 0x00000100 is 0x200, so
    // 512 ticks forward, and another 0x100 gives 768. A step back from 180'000 to 90'000 stays
    // negative instead of turning into a jump of nearly 2^32.
    const std::vector<Case> cases = {
        {"wrap", {0xFFFFFF00u, 0x00000100u, 0x00000200u}, {0, 512, 768}},
        {"backwards", {180'000, 90'000}, {0, -90'000}},
        {"large start", {0x80000000u, 0x80000000u + 3000}, {0, 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
        Collector out;
        for (std::size_t i = 0; i < c.timestamps.size(); ++i) {
            // The IDR has to come first to open the keyframe gate, otherwise the later slices
            // would be held back and their times never seen.
            a.add(i == 0 ? kIDR : kSlice, c.timestamps[i], out.emit());
            a.flush(out.emit());
        }
        std::vector<std::int64_t> pts;
        for (const auto& u : out.units) pts.push_back(u.ptsTicks);
        EXPECT_EQ(pts, c.pts);
    }
    // Used directly, the unwrapper maps its first value to 0 and may go below it. After reset()
    // the next value is the new origin, whatever came before.
    TimestampUnwrapper clock;
    EXPECT_EQ(clock.unwrap(10), 0);
    EXPECT_EQ(clock.unwrap(5), -5);
    clock.reset();
    EXPECT_EQ(clock.unwrap(99), 0);
}

TEST(AccessUnitAssemblerTest, ClockRateIsClampedAndNeverZeroOrNegative) {
    // Zero and negative rates fall back to 90'000, while a rate too large for 32 bits, such as
    // 2^40, is cut to 2'147'483'647. Plain narrowing of 2^40 would give 0, a divisor consumers
    // could not use.
    const std::vector<std::pair<std::int64_t, std::int32_t>> cases = {{90'000, 90'000},
                                                                      {1, 1},
                                                                      {0, 90'000},
                                                                      {-90'000, 90'000},
                                                                      {std::int64_t{1} << 40, 2'147'483'647},
                                                                      {2'147'483'647, 2'147'483'647}};
    for (const auto& [given, used] : cases) {
        AccessUnitAssembler a(VideoCodec::h264, given, h264Sets());
        Collector out;
        a.add(kIDR, 0, out.emit());
        a.flush(out.emit());
        ASSERT_EQ(out.units.size(), 1u);
        EXPECT_EQ(out.units[0].clockRate, used) << given;
        EXPECT_GT(out.units[0].clockRate, 0);
    }
}

TEST(AccessUnitAssemblerTest, ANewTimestampClosesThePicture) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    a.add(kIDR, 0, out.emit());
    a.add(kIDR, 0, out.emit());  // a second slice of the same picture
    EXPECT_TRUE(out.units.empty());
    // The close happens inside add(): the unit at 3000 first pushes out the two slices collected
    // at 0 and then starts its own picture, which stays pending until the flush.
    a.add(kSlice, 3000, out.emit());
    ASSERT_EQ(out.units.size(), 1u);
    EXPECT_EQ(toBytes(out.units[0].bytes()), test::lengthPrefixed({kIDR, kIDR}));
    a.flush(out.emit());
    EXPECT_EQ(out.units.size(), 2u);
}

TEST(AccessUnitAssemblerTest, LossDropsThePictureAndWaitsForAKeyframe) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    // Stands for one complete picture, with the flush playing the part of the RTP marker bit.
    auto picture = [&](const Bytes& u, std::uint32_t ts) {
        a.add(u, ts, out.emit());
        a.flush(out.emit());
    };
    picture(kIDR, 0);
    a.add(kSlice, 3000, out.emit());
    a.markLoss();
    a.flush(out.emit());    // the damaged picture
    picture(kSlice, 6000);  // held back
    picture(kIDR, 9000);    // delivery resumes
    // The mark outlives the flush before it and lands on the slice at 12000, so that picture is
    // dropped as damaged rather than counted as waiting.
    a.markLoss();           // nothing pending: the next picture is damaged
    picture(kSlice, 12000);
    picture(kIDR, 15000);
    a.markLoss();
    a.flush(out.emit());  // a marker with no unit clears the mark on nothing
    picture(kIDR, 18000);
    ASSERT_EQ(out.units.size(), 4u);
    EXPECT_EQ(out.units[1].ptsTicks, 9000);
    EXPECT_EQ(out.units[2].ptsTicks, 15000);
    EXPECT_EQ(out.units[3].ptsTicks, 18000);
    // Four IDRs are delivered (0, 9000, 15000, 18000), two pictures are damaged (3000, 12000) and
    // one is held back (6000).
    EXPECT_EQ(a.statistics(), (AccessUnitAssembler::Statistics{4, 2, 1, 0, 0}));
}

TEST(AccessUnitAssemblerTest, RestartDropsThePendingPictureAndStartsTheClockAgain) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    a.add(kIDR, 1000, out.emit());
    a.flush(out.emit());
    a.add(kSlice, 4000, out.emit());
    // The pending slice at 4000 disappears without being counted, and the keyframe gate closes
    // again. The slice at 50'000 is therefore held back, yet it still sets the clock origin, so
    // the IDR at 53'000 lands on 3000.
    a.restart();
    a.add(kSlice, 50'000, out.emit());
    a.flush(out.emit());
    a.add(kIDR, 53'000, out.emit());
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[1].ptsTicks, 3000) << "counted from the first picture after the restart";
    EXPECT_EQ(a.statistics(), (AccessUnitAssembler::Statistics{2, 0, 1, 0, 0}));
}

TEST(AccessUnitAssemblerTest, PictureSizeLimit) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    const std::size_t unitSize = 1'000'000;
    const std::size_t full = AccessUnitAssembler::kMaxPictureSize;
    Bytes big = nal({0x65}, unitSize);
    std::size_t total = 0;
    // Sixteen units of 1'000'004 bytes fit, 16'000'064 in all. Stopping 1000 bytes short of the
    // limit guarantees that the remainder is large enough to form a valid unit; here it is 777'148
    // bytes plus its 4-byte prefix.
    while (total + unitSize + 4 <= full - 1000) {
        a.add(big, 0, out.emit());
        total += unitSize + 4;
    }
    const Bytes rest = nal({0x65}, full - total - 4);
    a.add(rest, 0, out.emit());
    EXPECT_EQ(a.pendingSize(), full);
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 1u);
    EXPECT_EQ(out.units[0].size(), full) << "exactly 16 MiB is kept";

    // Repeats the same sixteen units with its own counter, so total still describes the filling
    // and the last unit can be sized to overshoot by exactly one byte.
    for (std::size_t t = 0; t + unitSize + 4 <= full - 1000; t += unitSize + 4) a.add(big, 3000, out.emit());
    a.add(nal({0x65}, full - total - 3), 3000, out.emit());  // one byte more
    a.flush(out.emit());
    a.add(kSlice, 6000, out.emit());
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(a.statistics().framesDroppedCorrupt, 1);
    EXPECT_EQ(out.units[1].ptsTicks, 6000) << "the next picture is handled normally";
}

TEST(AccessUnitAssemblerTest, EndlessInBandSetsDamageThePictureInsteadOfGrowing) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    Bytes sps = kSPS2;
    for (int i = 0; i < 10'000; ++i) {
        // The cast keeps the low eight bits, so the loop yields 256 different sets that then come
        // round again.
        sps.back() = static_cast<std::uint8_t>(i);  // distinct sets: repeats would be one
        a.add(sps, 0, out.emit());
    }
    // Even a good IDR cannot save a picture whose sets passed the limit: it is dropped as damaged.
    a.add(kIDR, 0, out.emit());
    a.flush(out.emit());
    EXPECT_TRUE(out.units.empty());
    EXPECT_EQ(a.statistics().framesDroppedCorrupt, 1);
    a.add(kIDR, 3000, out.emit());
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 1u);
    EXPECT_EQ(out.units[0].parameterSets.sps.size(), AccessUnitAssembler::kMaxInBandSets)
        << "the sets kept are still adopted";
}

// The receiver lets the depacketizer rebuild fragments inside the picture buffer, so a
// fragmented unit is copied once, from the packet into the delivered picture.
TEST(AccessUnitAssemblerTest, FragmentsRebuiltInThePictureBufferAreDeliveredWithoutACopy) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    NALDepacketizer d(VideoCodec::h264, false, 0);
    Collector out;
    std::vector<ByteView> units;
    // Mirrors the order a receiver needs. A reported loss is marked before the units of the same
    // packet are added, and the units are consumed before the next call, since the views may point
    // into the picture buffer that the next packet changes.
    auto packet = [&](const Bytes& payload, std::uint32_t ts, bool marker) {
        units.clear();
        const bool loss = d.depacketize(payload, units, a.pictureBuffer());
        if (loss) a.markLoss();
        for (ByteView u : units) a.add(u, ts, out.emit());
        if (marker) a.flush(out.emit());
    };
    packet(kSEI, 0, false);
    packet(bytesOf({0x7C, 0x85, 1, 2}), 0, false);
    // Taken while the fragment is still open. The comparison after delivery adds 4 bytes of
    // prefix, the 4-byte SEI and another 4-byte prefix to reach the same address, so moving or
    // copying the unit would fail the test.
    const std::uint8_t* where = a.pictureBuffer().fragment().data();
    packet(bytesOf({0x7C, 0x45, 3}), 0, true);
    ASSERT_EQ(out.units.size(), 1u);
    EXPECT_EQ(toBytes(out.units[0].bytes()), test::lengthPrefixed({kSEI, bytesOf({0x65, 1, 2, 3})}));
    EXPECT_EQ(out.units[0].bytes().data() + 4 + kSEI.size() + 4, where) << "delivered where it was rebuilt";

    // Without marker bits the next picture's first fragment closes the previous picture.
    packet(bytesOf({0x41, 9}), 3000, false);
    // A start fragment yields no unit, so nothing reaches add() yet. The finished unit does so
    // with timestamp 6000 and closes the picture at 3000, while its own bytes, already lying
    // behind that picture, must carry over into the next one.
    packet(bytesOf({0x7C, 0x81, 7}), 6000, false);
    packet(bytesOf({0x7C, 0x41, 8}), 6000, false);
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(toBytes(out.units[1].bytes()), test::lengthPrefixed({bytesOf({0x41, 9})}));
    a.flush(out.emit());
    ASSERT_EQ(out.units.size(), 3u);
    EXPECT_EQ(toBytes(out.units[2].bytes()), test::lengthPrefixed({bytesOf({0x61, 7, 8})}));

    // A marker in the middle of a fragment closes the picture but keeps the fragment.
    packet(bytesOf({0x41, 1}), 9000, false);
    packet(bytesOf({0x7C, 0x81, 4}), 9000, true);
    // The unit completed here has the same timestamp as the picture already sent, so it goes out
    // as a further picture.
    packet(bytesOf({0x7C, 0x41, 5}), 9000, true);
    ASSERT_EQ(out.units.size(), 5u);
    EXPECT_EQ(toBytes(out.units[3].bytes()), test::lengthPrefixed({bytesOf({0x41, 1})}));
    EXPECT_EQ(toBytes(out.units[4].bytes()), test::lengthPrefixed({bytesOf({0x61, 4, 5})}));

    // A fragment that is a parameter set or would overflow the picture never enters it.
    packet(bytesOf({0x7C, 0xC7, 0x42}), 12000, false);
    packet(kIDR, 12000, true);
    ASSERT_EQ(out.units.size(), 6u);
    EXPECT_EQ(toBytes(out.units[5].bytes()), test::lengthPrefixed({kIDR}));
    EXPECT_EQ(out.units[5].formatGeneration, 2u);
}

// Consumers keep seconds of pictures (pre-roll, relay queues): a delivered picture must not
// pin much more memory than its size, and a key picture after its in-band sets should not
// need the buffer to grow (every growth copies the picture again).
TEST(AccessUnitAssemblerTest, DeliveredPicturesHoldLittleMoreThanTheirSize) {
    AccessUnitAssembler a(VideoCodec::h264, 90'000, h264Sets());
    Collector out;
    const Bytes key = nal({0x65}, 120'000), delta = nal({0x41}, 15'000);
    for (int i = 0; i < 40; ++i) {
        // Pictures 0 and 20 are keys, so the second one can be sized from the first despite the 19
        // small pictures between them.
        const bool isKey = i % 20 == 0;
        if (isKey) addAll(a, {kSPS, kPPS}, static_cast<std::uint32_t>(i * 3600), out);
        a.add(isKey ? key : delta, static_cast<std::uint32_t>(i * 3600), out.emit());
        a.flush(out.emit());
    }
    ASSERT_EQ(out.units.size(), 40u);
    // Pictures 0 and 1 are the first key and the first delta, with no earlier picture of their
    // kind to size a buffer from, so they are left out.
    for (std::size_t i = 2; i < out.units.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& data = *out.units[i].data;
        EXPECT_LE(data.capacity(), data.size() + data.size() / 2 + 32'768);
        if (out.units[i].isKeyframe) {
            // That is 120'004 + 30'001 + 16'384 = 166'389 bytes. An exact match shows that the
            // buffer did not grow while the sets and the key slice were added.
            EXPECT_EQ(data.capacity(), 120'004 + 120'004 / 4 + 16'384)
                << "reserved once from the last key picture";
        }
    }
}

}  // namespace
}  // namespace zt
