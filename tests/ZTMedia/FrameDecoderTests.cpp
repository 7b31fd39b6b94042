// FrameDecoder on real H.264 and H.265 streams: pictures identical to FFmpeg's own
// decode, session reuse and renewal across format changes, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "LiveMediaSupport.hpp"
#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTMedia/FrameDecoder.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace zt {
// googletest looks PrintTo up by the argument's type, and that lookup does not reach into an
// unnamed namespace, so these two printers have to stay outside the one that opens below.
void PrintTo(const MediaError& error, std::ostream* os) {
    *os << error.what();
}
void PrintTo(YCbCrMatrix matrix, std::ostream* os) {
    // Indexed by the enumerator's value, so the names must follow the order of YCbCrMatrix, and
    // its values have to lie in 0 to 3; a new enumerator needs a name here as well.
    constexpr const char* names[] = {"unspecified", "bt601", "bt709", "bt2020"};
    *os << names[static_cast<int>(matrix)];
}
namespace {

// Each TEST_P on this fixture runs once per codec listed in INSTANTIATE_TEST_SUITE_P at the end.
class FrameDecoderTest : public ::testing::TestWithParam<VideoCodec> {
  protected:
    // The libav log level is process-wide. Setting ZT_AV_LOG to anything, even an empty string,
    // turns the debug log on, since just its presence is tested.
    static void SetUpTestSuite() { av_log_set_level(getenv("ZT_AV_LOG") ? AV_LOG_DEBUG : AV_LOG_QUIET); }
    VideoCodec codec() const { return GetParam(); }
};

TEST_P(FrameDecoderTest, picturesMatchFFmpegsOwnDecode) {
    // Neither 642 nor 362 is a multiple of 16, so the coded picture is larger than the shown one,
    // and a decoder that ignored the cropping would fail on size and bytes alike.
    const auto stream =
        test::encodeTestPattern({.codec = codec(), .width = 642, .height = 362, .frames = 8, .gop = 8});
    const auto units = test::toAccessUnits(stream);
    const auto file = test::live::writeElementary(stream, test::live::scratchDirectory(), "stream");
    const Bytes reference = test::live::ffmpegDecodeNV12(file, 8);
    // NV12 has a full luma plane and then half as many rows of interleaved Cb and Cr, as wide in
    // bytes as the luma: 232404 + 116202 = 348606 bytes a picture.
    const std::size_t frameSize = 642 * 362 + 642 * 181;
    // The comparison below reads the reference at i * frameSize, so a short reference has to end
    // the test here.
    ASSERT_EQ(reference.size(), frameSize * 8);

    FrameDecoder decoder;
    EXPECT_FALSE(decoder.dimensions());
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const auto picture = decoder.decode(units[i]);
        // A picture is required from each unit at once: a decoder holding one back for reordering
        // would fail at the first unit.
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixelFormat, Picture::format420v);
        EXPECT_EQ(picture->size, (Dimensions{642, 362}));
        const Bytes ours = picture->packed();
        ASSERT_EQ(ours.size(), frameSize);
        // Picture i of the reference is compared with unit i, which holds because decoding order
        // and display order are the same here. packed() has to leave out row padding, or the sizes
        // would already differ.
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(),
                               reference.begin() + static_cast<std::ptrdiff_t>(i * frameSize)));
    }
    EXPECT_EQ(decoder.dimensions(), (Dimensions{642, 362}));
    EXPECT_EQ(decoder.sessionsCreated(), 1u);
}

TEST_P(FrameDecoderTest, renewsTheSessionOnlyForAFormatItCannotTake) {
    const auto small =
        test::encodeTestPattern({.codec = codec(), .width = 320, .height = 240, .frames = 3, .gop = 3});
    const auto large =
        test::encodeTestPattern({.codec = codec(), .width = 640, .height = 480, .frames = 3, .gop = 3});
    // The changed sample aspect ratio gives other parameter sets at an unchanged 640x480, so this
    // stream tells a change of sets from a change of size.
    const auto sameSizeOtherSets = test::encodeTestPattern(
        {.codec = codec(), .width = 640, .height = 480, .frames = 3, .gop = 3, .sarNum = 4, .sarDen = 3});
    auto units = test::toAccessUnits(
        test::live::concatenate(test::live::concatenate(small, large), sameSizeOtherSets));
    ASSERT_EQ(units.size(), 9u);
    // Three generations show that the third stream does announce a new format; without that, the
    // session count staying at 2 below would prove nothing.
    ASSERT_EQ(units[8].formatGeneration, 3u);

    FrameDecoder decoder;
    // The size and the number of sessions after each unit. Unit 3 brings 640x480 and opens session
    // 2; unit 6 brings generation 3 with new sets, yet the count stays at 2.
    const std::vector<std::pair<Dimensions, std::uint64_t>> expected{
        {{320, 240}, 1}, {{320, 240}, 1}, {{320, 240}, 1}, {{640, 480}, 2}, {{640, 480}, 2},
        {{640, 480}, 2}, {{640, 480}, 2}, {{640, 480}, 2}, {{640, 480}, 2}};
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const auto picture = decoder.decode(units[i]);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->size, expected[i].first);
        EXPECT_EQ(decoder.dimensions(), expected[i].first);
        EXPECT_EQ(decoder.sessionsCreated(), expected[i].second);
    }
    // A new generation of the same sets is taken by the open session as well.
    AccessUnit again = units[6];
    ASSERT_TRUE(again.isKeyframe);
    // Generation 9 differs from the 3 that the decoder saw last, while the sets are the ones it
    // already has. The unit is a keyframe, so it decodes without regard to the pictures before it.
    again.formatGeneration = 9;
    EXPECT_TRUE(decoder.decode(again));
    EXPECT_EQ(decoder.sessionsCreated(), 2u);
}

TEST_P(FrameDecoderTest, missingSetsLeaveTheSessionInPlace) {
    const auto units = test::toAccessUnits(
        test::encodeTestPattern({.codec = codec(), .width = 320, .height = 240, .frames = 3, .gop = 3}));
    FrameDecoder decoder;
    ASSERT_TRUE(decoder.decode(units[0]));
    // The raised generation announces a new format, and the unit brings no sets to build it from.
    // That must be refused before the open session is touched.
    AccessUnit bare = units[1];
    bare.parameterSets = {};
    ++bare.formatGeneration;
    try {
        decoder.decode(bare);
        FAIL() << "decoded without parameter sets";
    } catch (const MediaError& error) {
        EXPECT_EQ(error, MediaError::missingParameterSets());
    }
    EXPECT_EQ(decoder.sessionsCreated(), 1u);
    // The intact unit 1 still carries the generation of unit 0, so it goes on in the same session,
    // as if the refused unit had not come.
    EXPECT_TRUE(decoder.decode(units[1]));
    EXPECT_EQ(decoder.sessionsCreated(), 1u);
}

TEST_P(FrameDecoderTest, flushForgetsTheReferencesButKeepsTheSession) {
    const auto units = test::toAccessUnits(
        test::encodeTestPattern({.codec = codec(), .width = 320, .height = 240, .frames = 8, .gop = 4}));
    // A second decoder that is not flushed supplies the real picture 5. With a keyframe every 4
    // pictures, units 0 and 4 stand alone and unit 5 is predicted from what follows unit 4.
    FrameDecoder continuous;
    std::optional<Picture> following;
    for (std::size_t i = 0; i < 6; ++i) following = continuous.decode(units[i]);
    ASSERT_TRUE(following);

    FrameDecoder decoder;
    for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(decoder.decode(units[i])) << i;
    // Kept alive across both flushes, with a copy of its bytes taken now, so that the last check
    // can tell whether the decoder wrote into a picture it had already handed out.
    const auto held = decoder.decode(units[4]);
    ASSERT_TRUE(held);
    const Bytes heldBytes = held->packed();

    decoder.flush();
    // The picture after keyframe 4 needs it: without it there is no picture, an error,
    // or a picture made up without the reference, never the real one.
    try {
        if (auto picture = decoder.decode(units[5])) {
            EXPECT_NE(picture->packed(), following->packed());
        }
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::decode(0).kind());
    }
    // Clears whatever the attempt at unit 5 left behind. Keyframe 4 needs no reference, so it has
    // to give the same bytes as the first time, still in session 1.
    decoder.flush();
    const auto picture = decoder.decode(units[4]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->packed(), heldBytes);
    EXPECT_EQ(decoder.sessionsCreated(), 1u);
    EXPECT_EQ(held->packed(), heldBytes) << "a picture handed out before the flush stays as it was";
}

TEST_P(FrameDecoderTest, badUnitsGiveAnErrorOrNoPictureNeverACrash) {
    const auto units = test::toAccessUnits(
        test::encodeTestPattern({.codec = codec(), .width = 320, .height = 240, .frames = 4, .gop = 4}));
    const auto otherCodec = test::toAccessUnits(
        test::encodeTestPattern({.codec = codec() == VideoCodec::h264 ? VideoCodec::hevc : VideoCodec::h264,
                                 .width = 320,
                                 .height = 240,
                                 .frames = 1}));
    const auto lyingSize = test::toAccessUnits(
        test::encodeTestPattern({.codec = codec(), .width = 160, .height = 96, .frames = 1}));

    // The unit comes in by value and gets a new data buffer, so the original in units keeps its
    // own and can serve as the good keyframe later.
    auto withData = [](AccessUnit unit, Bytes data) {
        unit.data = makeShared(std::move(data));
        return unit;
    };
    const Bytes& key = *units[0].data;
    Bytes flipped = key;
    // Starts at byte 12, which leaves the first four-byte NAL length and the start of that NAL
    // intact; bytes 12, 19, 26 and so on change, so the damage reaches the decoder as slice data.
    for (std::size_t i = 12; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    Bytes badLength = key;
    // The length is big-endian, so this first byte alone makes it at least 0x7F000000, over two
    // thousand million bytes, and still positive if read as a signed 32-bit number.
    badLength[0] = 0x7F;  // a NAL length far past the end
    AccessUnit wrongCodecData = withData(units[0], *otherCodec[0].data);
    AccessUnit lying = units[0];  // slices of 320x240 under sets that say 160x96
    lying.parameterSets = lyingSize[0].parameterSets;
    // The new number marks these sets as another format than that of units[0], which the same
    // decoder gets next and has to switch back to.
    ++lying.formatGeneration;

    struct Case {
        const char* name;
        AccessUnit unit;
    };
    // The last case is an undamaged unit whose references were never decoded; the others carry
    // data or sets that do not fit. Each may end in a picture, no picture or a decode error.
    const Case cases[] = {
        {"truncated keyframe",
         withData(units[0], Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(key.size() / 3)))},
        {"corrupted keyframe", withData(units[0], flipped)},
        {"NAL length past the end", withData(units[0], badLength)},
        {"other codec's slices", wrongCodecData},
        {"sets that lie about the size", lying},
        {"nothing but a length", withData(units[0], Bytes{0, 0, 0, 0})},
        {"empty data", withData(units[0], Bytes{})},
        {"garbage", withData(units[0], Bytes(100'000, 0xA5))},
        {"non-keyframe first", units[2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case keeps the damage of one from hiding or causing the failure
        // of the next.
        FrameDecoder decoder;
        try {
            if (auto picture = decoder.decode(c.unit)) {
                EXPECT_GT(picture->size.width, 0);
                EXPECT_EQ(picture->pixelFormat, Picture::format420v);
            }
        } catch (const MediaError& error) {
            // An error of another kind, such as decoderCreation, fails the case: bad data has to
            // be reported as a decoding error even when it is the first thing the decoder sees.
            EXPECT_EQ(error.kind(), MediaError::Kind::decode) << error.what();
        }
        // The same decoder goes on with a good keyframe.
        try {
            const auto picture = decoder.decode(units[0]);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->size, (Dimensions{320, 240}));
        } catch (const MediaError& error) {
            // Recorded without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << error.what();
        }
    }
}

TEST_P(FrameDecoderTest, onlyTheVideoRangeBiPlanarFormatIsOffered) {
    const auto units = test::toAccessUnits(
        test::encodeTestPattern({.codec = codec(), .width = 160, .height = 96, .frames = 1}));
    // Constructed outside the try block: the unsupported format has to be accepted here and
    // refused at the first decode, when the session is created.
    FrameDecoder decoder(fourCharCode('B', 'G', 'R', 'A'));
    try {
        decoder.decode(units[0]);
        FAIL();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::decoderCreation);
    }
}

// Colour bars tagged as a camera tags them (matrix as an AVColorSpace code, range) and
// the matrix the picture says, and is shown with.
struct ColourCase {
    const char* name;
    int width, height;
    int matrixCoefficients;
    bool fullRange;
    // signalled is compared with picture->matrix and shown with displayMatrix(). In the tables
    // below they differ just where the stream gives no usable matrix and the height decides.
    YCbCrMatrix signalled, shown;
};

test::EncodeOptions colourBars(VideoCodec codec, const ColourCase& c) {
    return {.codec = codec,
            .width = c.width,
            .height = c.height,
            .frames = 1,
            .colourBars = true,
            .matrixCoefficients = c.matrixCoefficients,
            .fullRange = c.fullRange};
}

// The luma of the first (white) and last (black) bar: the picture is in video range.
void expectVideoRangeBars(const Picture& picture) {
    // Samples the middle row at the centre of the outer bars, away from edges that coding blurs.
    // At 640 pixels a bar is 80 wide, so the columns are 40 and 600.
    const int y = picture.size.height / 2, bar = picture.size.width / 8;
    // Full-range sources have white at 255 and black at 0, so if the conversion to video range
    // were skipped, both checks would miss by far more than the tolerance of 2.
    EXPECT_NEAR(picture.luma[y * picture.lumaStride + bar / 2], 235, 2) << "white";
    EXPECT_NEAR(picture.luma[y * picture.lumaStride + picture.size.width - bar / 2], 16, 2) << "black";
}

TEST_P(FrameDecoderTest, picturesCarryTheMatrixTheirStreamSignals) {
    using enum YCbCrMatrix;
    // Codes 5 and 6 both come out as bt601. A tag wins over the height, as with smpte170m at 720
    // rows, while code 4 counts as untagged and falls back on the height.
    const ColourCase cases[] = {
        {"smpte170m", 640, 360, 6, false, bt601, bt601},
        {"bt470bg", 640, 360, 5, false, bt601, bt601},
        {"bt709 below 720 rows", 640, 360, 1, false, bt709, bt709},
        {"smpte170m at 720 rows", 1280, 720, 6, false, bt601, bt601},
        {"bt2020 non-constant", 640, 360, 9, false, bt2020, bt2020},
        {"untagged below 720 rows", 640, 360, 2, false, unspecified, bt601},
        {"untagged at 720 rows", 1280, 720, 2, false, unspecified, bt709},
        {"fcc: none we know", 640, 360, 4, false, unspecified, bt601},
        {"smpte170m full range", 640, 360, 6, true, bt601, bt601},
        {"bt709 full range", 1280, 720, 1, true, bt709, bt709},
        {"untagged full range", 640, 360, 2, true, unspecified, bt601},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = test::toAccessUnits(test::encodeTestPattern(colourBars(codec(), c)));
        FrameDecoder decoder;
        const auto picture = decoder.decode(units.at(0));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixelFormat, Picture::format420v);
        EXPECT_EQ(picture->matrix, c.signalled);
        EXPECT_EQ(displayMatrix(*picture), c.shown);
        expectVideoRangeBars(*picture);
    }
}

// libavcodec keeps the colour description of the last set that had one: a stream whose
// set says nothing must not take on the tag or range of the stream before it.
TEST_P(FrameDecoderTest, aStreamTakesNoColourFromTheStreamBefore) {
    using enum YCbCrMatrix;
    // The order matters: each untagged stream follows a full-range one of the same size. If that
    // range leaked, video-range luma would be squeezed again, white from 235 to about 218 and
    // black from 16 to about 30, and the bar check would fail.
    const ColourCase cases[] = {
        {"bt2020 full range", 640, 360, 9, true, bt2020, bt2020},
        {"untagged", 640, 360, 2, false, unspecified, bt601},
        {"smpte170m full range", 640, 360, 6, true, bt601, bt601},
        {"untagged again", 640, 360, 2, false, unspecified, bt601},
        {"bt709", 640, 360, 1, false, bt709, bt709},
    };
    // Shared by the whole loop, unlike in the test above, since the carry-over from one stream to
    // the next is what is tested.
    FrameDecoder decoder;
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = test::toAccessUnits(test::encodeTestPattern(colourBars(codec(), c)));
        const auto picture = decoder.decode(units.at(0));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->matrix, c.signalled);
        EXPECT_EQ(displayMatrix(*picture), c.shown);
        expectVideoRangeBars(*picture);
    }
}

TEST(DisplayMatrixTest, untaggedPicturesAreBT709FromSevenHundredTwentyRows) {
    using enum YCbCrMatrix;
    // Height alone decides for untagged pictures: 1280x719 is bt601 and the narrower 640x720 is
    // bt709. An empty size falls on the bt601 side, and a signalled matrix is returned at any size
    // listed here.
    const struct {
        YCbCrMatrix signalled;
        Dimensions size;
        YCbCrMatrix shown;
    } cases[] = {
        {unspecified, {1280, 719}, bt601},  {unspecified, {640, 720}, bt709},
        {unspecified, {3840, 2160}, bt709}, {unspecified, {0, 0}, bt601},
        {bt601, {1920, 1080}, bt601},       {bt709, {320, 240}, bt709},
        {bt2020, {320, 240}, bt2020},
    };
    for (const auto& c : cases) EXPECT_EQ(displayMatrix(c.signalled, c.size), c.shown) << c.size.height;
}

// One-picture streams from the ffmpeg CLI, as a single access unit.
AccessUnit unitOfFile(const Bytes& file, VideoCodec codec) {
    AccessUnit unit;
    unit.codec = codec;
    unit.isKeyframe = true;
    unit.formatGeneration = 1;
    std::vector<ByteView> sets;
    Bytes data;
    // Splits the start-code stream and sorts its NAL units: parameter sets go to
    // unit.parameterSets, and the rest, slices or not, into data in their order.
    for (ByteView nal : NALUnitSplitter::splitAnnexB(file)) {
        const auto role = NALHeader::role(nal[0], codec);
        if (role == NALHeader::Role::vps || role == NALHeader::Role::sps || role == NALHeader::Role::pps) {
            sets.push_back(nal);
        } else {
            // Each start code is replaced by a four-byte big-endian length: a NAL of 300 bytes
            // becomes 00 00 01 2C and then its 300 bytes.
            appendUInt32BE(data, static_cast<std::uint32_t>(nal.size()));
            data.insert(data.end(), nal.begin(), nal.end());
        }
    }
    unit.parameterSets = ParameterSets::fromNALUnits(sets, codec);
    unit.data = makeShared(std::move(data));
    return unit;
}

TEST(FrameDecoderConversionTest, otherDepthsAndFullRangeBecomeVideoRange420v) {
    struct Case {
        const char* name;
        VideoCodec codec;
        // Pasted unquoted into the shell command, so that it splits into separate arguments.
        const char* options;
    };
    const Case cases[] = {
        {"hevc_main10", VideoCodec::hevc,
         "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:bframes=0"},
        {"h264_full_range", VideoCodec::h264, "-c:v libx264 -bf 0 -pix_fmt yuvj420p"},
        {"h264_422", VideoCodec::h264, "-c:v libx264 -bf 0 -pix_fmt yuv422p"},
    };
    // These tests do not use the FrameDecoderTest fixture, so its set-up does not cover them when
    // they run alone.
    av_log_set_level(getenv("ZT_AV_LOG") ? AV_LOG_DEBUG : AV_LOG_QUIET);
    const auto dir = test::live::scratchDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ffmpeg picks the raw stream format from the extension, which gives the start-code stream
        // that unitOfFile() splits.
        const auto path = dir / (std::string(c.name) + (c.codec == VideoCodec::hevc ? ".hevc" : ".h264"));
        test::live::run(
            std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 1 ") +
            c.options + " '" + path.string() + "'");
        // ffmpeg converts the same file to video-range NV12, so both sides start from identical
        // coded pictures and differ just in the conversion.
        const auto reference = dir / (std::string(c.name) + ".nv12");
        test::live::run("ffmpeg -v error -y -i '" + path.string() +
                        "' -vf scale=out_range=tv -pix_fmt nv12 -f rawvideo '" + reference.string() + "'");
        const Bytes theirs = test::live::readFile(reference);
        FrameDecoder decoder;
        const auto picture = decoder.decode(unitOfFile(test::live::readFile(path), c.codec));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->size, (Dimensions{320, 240}));
        const Bytes ours = picture->packed();
        // Equal sizes are needed before the loop below may index theirs by the positions of ours.
        ASSERT_EQ(ours.size(), theirs.size());
        double difference = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) difference += std::abs(int(ours[i]) - int(theirs[i]));
        // Two converters may round differently, so the mean over the 115200 bytes is bounded
        // instead of asking for equal bytes.
        EXPECT_LT(difference / double(ours.size()), 1.5);
        if (std::string(c.name) == "h264_full_range") {
            // Looks at the 76800 luma bytes alone, because video-range chroma may go up to 240 and
            // would break the upper limit. One step either way is left for rounding.
            const auto [low, high] = std::minmax_element(ours.begin(), ours.begin() + 320 * 240);
            EXPECT_GE(*low, 16 - 1) << "video range";
            EXPECT_LE(*high, 235 + 1) << "video range";
        }
    }
}

// The suffix makes the codec visible in the test name. googletest needs these names to be unique,
// so a third codec would need its own branch here.
INSTANTIATE_TEST_SUITE_P(Codecs, FrameDecoderTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::hevc ? "hevc" : "h264"; });

}  // namespace
}  // namespace zt
