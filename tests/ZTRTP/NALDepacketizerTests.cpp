// NAL units from H.264 and H.265 payloads: single units, aggregation, fragmentation
// with and without decoding-order numbers, and loss reporting on damaged sequences.
// Each case runs with the depacketizer's own fragment buffer and with a shared picture
// buffer, as the receiver uses it.
#include <gtest/gtest.h>

#include "RTPTestPackets.hpp"
#include "ZTRTP/NALDepacketizer.hpp"

namespace zt {
namespace {

using test::bytesOf;

// One packet and what it must produce: the units finished by it, in order, and whether it reports
// loss. Both can occur together, as when a new packet abandons an open fragment but is itself
// complete.
struct Step {
    Bytes payload;
    std::vector<Bytes> units;
    bool loss = false;
};

// The steps of a case share one depacketizer, so a fragment opened in one step is still open in
// the next. With don set, the H.265 payloads carry decoding-order numbers that must be stripped
// from the units.
struct DepacketizerCase {
    const char* name;
    VideoCodec codec;
    bool don;
    std::vector<Step> steps;
    bool openAtEnd = false;
};

const VideoCodec H264 = VideoCodec::h264;
const VideoCodec HEVC = VideoCodec::hevc;

// For H.264 FU-A the unit header is rebuilt from the top three bits of the first byte and the type
// in the second: 0x7C and 0x85 give 0x60 | 5 = 0x65. Bit 0x80 marks the start and 0x40 the end.
// STAP-A entries each have a 16-bit size, and units read before a damaged entry are still
// delivered along with the loss. Once a fragment is abandoned, its later pieces report loss again.
std::vector<DepacketizerCase> cases() {
    // An H.265 fragment keeps the outer bits of the first byte and all of the second: 0x63 with FU
    // type 1 gives (0x63 & 0x81) | (1 << 1) = 0x03, and 0x0B stays. With order numbers, two bytes
    // are skipped after the header of a single unit or aggregate and after the FU header of a
    // start fragment. Later units in an aggregate have one extra byte before their size, the 4 in
    // "hevc AP with DON".
    return {
        {"h264 single unit", H264, false, {{bytesOf({0x65, 1, 2}), {bytesOf({0x65, 1, 2})}, false}}},
        {"h264 FU-A start, middle, end",
         H264,
         false,
         {{bytesOf({0x7C, 0x85, 1, 2}), {}, false},
          {bytesOf({0x7C, 0x05, 3}), {}, false},
          {bytesOf({0x7C, 0x45, 4, 5}), {bytesOf({0x65, 1, 2, 3, 4, 5})}, false}}},
        {"h264 FU-A without its start",
         H264,
         false,
         {{bytesOf({0x7C, 0x05, 3}), {}, true}, {bytesOf({0x7C, 0x45, 4}), {}, true}}},
        {"h264 FU-A start and end in one",
         H264,
         false,
         {{bytesOf({0x5C, 0xC1, 9}), {bytesOf({0x41, 9})}, false}}},
        {"h264 FU-A of one byte", H264, false, {{bytesOf({0x7C}), {}, true}}},
        {"h264 FU-A new start abandons the open one",
         H264,
         false,
         {{bytesOf({0x7C, 0x85, 1}), {}, false}, {bytesOf({0x7C, 0xC5, 2}), {bytesOf({0x65, 2})}, true}}},
        {"h264 single unit while a fragment is open",
         H264,
         false,
         {{bytesOf({0x7C, 0x85, 1}), {}, false},
          {bytesOf({0x41, 7}), {bytesOf({0x41, 7})}, true},
          {bytesOf({0x7C, 0x45, 2}), {}, true}}},
        {"h264 FU-A left open", H264, false, {{bytesOf({0x7C, 0x85, 1}), {}, false}}, true},
        {"h264 STAP-A of two",
         H264,
         false,
         {{bytesOf({0x78, 0, 2, 0x67, 1, 0, 3, 0x68, 2, 3}),
           {bytesOf({0x67, 1}), bytesOf({0x68, 2, 3})},
           false}}},
        {"h264 STAP-A trailing byte",
         H264,
         false,
         {{bytesOf({0x78, 0, 2, 0x67, 1, 0, 3, 0x68, 2, 3, 0}),
           {bytesOf({0x67, 1}), bytesOf({0x68, 2, 3})},
           true}}},
        {"h264 STAP-A size 0", H264, false, {{bytesOf({0x78, 0, 0, 0x67}), {}, true}}},
        {"h264 STAP-A size past end", H264, false, {{bytesOf({0x78, 0, 5, 0x67}), {}, true}}},
        {"h264 STAP-A empty", H264, false, {{bytesOf({0x78}), {}, true}}},
        {"h264 STAP-A abandons a fragment",
         H264,
         false,
         {{bytesOf({0x7C, 0x85, 1}), {}, false}, {bytesOf({0x78, 0, 1, 0x06}), {bytesOf({0x06})}, true}}},
        {"h264 type 0 drops a fragment",
         H264,
         false,
         {{bytesOf({0x7C, 0x85, 1}), {}, false},
          {bytesOf({0x00, 1}), {}, true},
          {bytesOf({0x7C, 0x45, 2}), {}, true}}},
        {"h264 FU-B unsupported", H264, false, {{bytesOf({0x1D, 0x85, 0, 1, 2}), {}, true}}},
        {"h264 STAP-B unsupported", H264, false, {{bytesOf({0x19, 0, 1, 0, 1, 0x41}), {}, true}}},
        {"hevc single unit", HEVC, false, {{bytesOf({0x26, 0x01, 5}), {bytesOf({0x26, 0x01, 5})}, false}}},
        {"hevc payload of one byte", HEVC, false, {{bytesOf({0x26}), {}, true}}},
        {"hevc single unit with DON drops the DONL",
         HEVC,
         true,
         {{bytesOf({0x02, 0x01, 0, 7, 9, 8}), {bytesOf({0x02, 0x01, 9, 8})}, false}}},
        {"hevc single unit with DON of 4 bytes",
         HEVC,
         true,
         {{bytesOf({0x02, 0x01, 0, 7}), {bytesOf({0x02, 0x01})}, false}}},
        {"hevc single unit with DON too short", HEVC, true, {{bytesOf({0x02, 0x01, 0}), {}, true}}},
        {"hevc AP of two",
         HEVC,
         false,
         {{bytesOf({0x60, 0x01, 0, 3, 0x40, 0x01, 1, 0, 2, 0x42, 0x01}),
           {bytesOf({0x40, 0x01, 1}), bytesOf({0x42, 0x01})},
           false}}},
        {"hevc AP with DON",
         HEVC,
         true,
         {{bytesOf({0x60, 0x01, 0, 9, 0, 3, 0x40, 0x01, 1, 4, 0, 2, 0x42, 0x01}),
           {bytesOf({0x40, 0x01, 1}), bytesOf({0x42, 0x01})},
           false}}},
        {"hevc AP with DON and nothing after DONL", HEVC, true, {{bytesOf({0x60, 0x01, 0, 9}), {}, true}}},
        {"hevc FU start, end",
         HEVC,
         false,
         {{bytesOf({0x62, 0x01, 0x93, 1, 2}), {}, false},
          {bytesOf({0x62, 0x01, 0x53, 3}), {bytesOf({0x26, 0x01, 1, 2, 3})}, false}}},
        {"hevc FU with DON skips DONL in the first fragment only",
         HEVC,
         true,
         {{bytesOf({0x62, 0x01, 0x93, 0, 5, 1, 2}), {}, false},
          {bytesOf({0x62, 0x01, 0x13, 3}), {}, false},
          {bytesOf({0x62, 0x01, 0x53, 4}), {bytesOf({0x26, 0x01, 1, 2, 3, 4})}, false}}},
        {"hevc FU start with DON of 4 bytes",
         HEVC,
         true,
         {{bytesOf({0x62, 0x01, 0x93, 0}), {}, true}},
         false},
        {"hevc FU of 2 bytes", HEVC, false, {{bytesOf({0x62, 0x01}), {}, true}}},
        {"hevc FU keeps layer and temporal id",
         HEVC,
         false,
         {{bytesOf({0x63, 0x0B, 0xC1, 7}), {bytesOf({0x03, 0x0B, 7})}, false}}},
        {"hevc PACI drops a fragment",
         HEVC,
         false,
         {{bytesOf({0x62, 0x01, 0x93, 1}), {}, false}, {bytesOf({0x64, 0x01, 0}), {}, true}}},
        {"hevc reserved type 63", HEVC, false, {{bytesOf({0x7E, 0x01, 0}), {}, true}}},
    };
}

// The parameter picks where fragments are rebuilt: false uses the depacketizer's own buffer, true
// a ReassemblyBuffer passed in by the caller. Results must be the same for both.
class NALDepacketizerTest : public ::testing::TestWithParam<bool> {};

TEST_P(NALDepacketizerTest, Cases) {
    const bool shared = GetParam();
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        NALDepacketizer depacketizer(c.codec, c.don);
        ReassemblyBuffer store;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<ByteView> units;
            const bool loss = shared ? depacketizer.depacketize(c.steps[i].payload, units, store)
                                     : depacketizer.depacketize(c.steps[i].payload, units);
            EXPECT_EQ(loss, c.steps[i].loss);
            // The views are copied out before the store is touched, because dropping the fragment
            // below would leave a view of a rebuilt unit pointing at discarded bytes.
            std::vector<Bytes> got;
            for (ByteView u : units) got.push_back(toBytes(u));
            EXPECT_EQ(got, c.steps[i].units);
            // A finished unit still sits in the store as its fragment although the depacketizer no
            // longer has one open. An unfinished one must be left alone, since the next step
            // continues it.
            if (shared) {
                // The receiver's assembler takes the finished unit; without one it stays unread.
                if (store.hasFragment() && !depacketizer.inFragment()) store.dropFragment();
                // The depacketizer fills the fragment area but does not commit; that decision
                // belongs to the owner of the buffer.
                EXPECT_EQ(store.committedSize(), 0u);
            }
        }
        EXPECT_EQ(depacketizer.inFragment(), c.openAtEnd);
    }
}

TEST_P(NALDepacketizerTest, CodecEntryPointsMatchTheCodec) {
    NALDepacketizer depacketizer(H264, false);
    std::vector<ByteView> units;
    const Bytes single = bytesOf({0x41, 1});
    EXPECT_FALSE(depacketizer.depacketizeH264(single, units));
    ASSERT_EQ(units.size(), 1u);
    // Equal addresses prove that nothing was copied, so the payload has to outlive the views taken
    // from it.
    EXPECT_EQ(units[0].data(), single.data()) << "a single unit is a view into the payload";
}

TEST_P(NALDepacketizerTest, AFragmentThatOutgrowsTheLargestPictureIsLoss) {
    const bool shared = GetParam();
    NALDepacketizer depacketizer(H264, false);
    ReassemblyBuffer store;
    std::vector<ByteView> units;
    auto feed = [&](const Bytes& p) {
        return shared ? depacketizer.depacketize(p, units, store) : depacketizer.depacketize(p, units);
    };
    Bytes start = bytesOf({0x7C, 0x85});
    // Two header bytes plus 60'000 bytes of data. The rebuilt unit swaps those two headers for one
    // byte, hence the starting size of 1 + 60'000, and each middle fragment adds 60'000 more.
    start.resize(60'002, 0x11);
    Bytes middle = bytesOf({0x7C, 0x05});
    middle.resize(60'002, 0x22);
    EXPECT_FALSE(feed(start));
    std::size_t size = 1 + 60'000;
    bool lost = false;
    // Feeds middle fragments until one is refused. The assertion on the size also ends the loop if
    // the limit is never enforced.
    while (!lost) {
        lost = feed(middle);
        if (!lost) size += 60'000;
        ASSERT_LE(size, NALDepacketizer::kMaxFragmentSize);
    }
    // Checks the limit from the other side: the refused fragment really would have exceeded it, so
    // refusal did not come too early.
    EXPECT_GT(size + 60'000, NALDepacketizer::kMaxFragmentSize);
    EXPECT_FALSE(depacketizer.inFragment());
    EXPECT_TRUE(feed(bytesOf({0x7C, 0x45, 1}))) << "the rest of the abandoned unit is ignored";
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(store.fragmentSize(), 0u);
}

// A unit committed earlier must stay intact while a fragment grows behind it, as happens when an
// SEI precedes a fragmented slice in the same picture.
TEST(NALDepacketizerSharedBufferTest, KeepsCommittedUnitsBeforeTheFragment) {
    NALDepacketizer depacketizer(H264, false);
    ReassemblyBuffer store;
    store.appendUnit(bytesOf({0x06, 5}));
    std::vector<ByteView> units;
    depacketizer.depacketize(bytesOf({0x7C, 0x85, 1}), units, store);
    depacketizer.depacketize(bytesOf({0x7C, 0x45, 2}), units, store);
    ASSERT_EQ(units.size(), 1u);
    // Lets the caller tell a unit that already lies in the buffer from a view into a packet. Such
    // a unit is committed in place, where appending it would copy the bytes a second time.
    EXPECT_TRUE(store.isFragment(units[0]));
    store.commitFragment();
    // Both units end up with a 4-byte length in front, 4 + 2 + 4 + 3 = 13 bytes in all.
    EXPECT_EQ(toBytes(store.committed()), test::lengthPrefixed({bytesOf({0x06, 5}), bytesOf({0x65, 1, 2})}));
}

// Runs the parameterised tests once per buffer and names the runs "own" and "shared", so a failure
// shows which path broke.
INSTANTIATE_TEST_SUITE_P(Buffers, NALDepacketizerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "shared" : "own"; });

}  // namespace
}  // namespace zt
