// The shared test-stream maker gives real, decodable-looking streams that other tests rely on.
#include <gtest/gtest.h>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "support/media/TestStreams.hpp"

namespace zt::test {
namespace {

// Encodes a generated test pattern once per codec and checks it at three levels: the encoded
// pictures, the access units built from them, and the frames a decoder gets back. The first test
// follows the parameter sets along that path: they are repeated inside each keyframe of the
// encoded stream, but travel beside the bytes and not in them once pictures become access units.
// The second uses a sample aspect ratio that is not square, so size and ratio must both survive
// the round trip.
class TestStreamsTest : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(TestStreamsTest, EncodesKeyframesAtTheGopWithSetsInBand) {
    EncodeOptions options;
    options.codec = GetParam();
    options.width = 320;
    options.height = 180;
    options.frames = 20;
    options.gop = 10;
    const EncodedStream stream = encodeTestPattern(options);
    ASSERT_EQ(stream.pictures.size(), 20u);
    EXPECT_TRUE(stream.parameterSets.isComplete(options.codec));
    for (std::size_t i = 0; i < stream.pictures.size(); ++i) {
        EXPECT_EQ(stream.pictures[i].keyframe, i % 10 == 0) << i;
        // At 90 kHz, 3000 ticks are 1/30 s, so picture 10 is expected at 30000.
        EXPECT_EQ(stream.pictures[i].pts90k, static_cast<std::int64_t>(i) * 3000);
        if (stream.pictures[i].keyframe) {
            auto sets = ParameterSets::fromNALUnits(nalUnitsOf(stream.pictures[i]), options.codec);
            EXPECT_EQ(sets, stream.parameterSets) << "sets repeated in band at every keyframe";
        }
    }

    const auto units = toAccessUnits(stream);
    ASSERT_EQ(units.size(), stream.pictures.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].isKeyframe, stream.pictures[i].keyframe);
        EXPECT_EQ(units[i].formatGeneration, 1u);
        EXPECT_EQ(units[i].parameterSets, stream.parameterSets);
        EXPECT_EQ(units[i].ptsTicks, static_cast<std::int64_t>(i) * 3000);
        std::size_t total = 0;
        auto nals = NALUnitSplitter::splitLengthPrefixed(units[i].bytes(), 4);
        ASSERT_FALSE(nals.empty());
        for (ByteView nal : nals) {
            total += 4 + nal.size();
            auto role = NALHeader::role(nal[0], options.codec);
            EXPECT_NE(role, NALHeader::Role::sps);
            EXPECT_NE(role, NALHeader::Role::pps);
            EXPECT_NE(role, NALHeader::Role::vps);
        }
        // Each NAL unit costs its size plus a 4-byte length, so units of 10 and 20 bytes must fill
        // exactly 38. A larger access unit would hold bytes that the splitter did not return.
        EXPECT_EQ(total, units[i].size());
    }
}

TEST_P(TestStreamsTest, AccessUnitsDecodeWithTheChosenSizeAndAspectRatio) {
    EncodeOptions options;
    options.codec = GetParam();
    options.width = 352;
    options.height = 288;
    options.frames = 12;
    options.gop = 6;
    options.sarNum = 12;
    options.sarDen = 11;
    const DecodeResult decoded = decodeAccessUnits(toAccessUnits(encodeTestPattern(options)));
    EXPECT_EQ(decoded.frames, 12);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.width, 352);
    EXPECT_EQ(decoded.height, 288);
    EXPECT_EQ(decoded.sarNum, 12);
    EXPECT_EQ(decoded.sarDen, 11);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TestStreamsTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc));

}  // namespace
}  // namespace zt::test
