// The H.264 and H.265 SPS readers against ffprobe on real streams, and against
// hand-made parameter sets that are cut short, lie or overflow.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>

#include "LiveMediaSupport.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTMedia/BitReader.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/H265SPS.hpp"

namespace zt {
namespace {

// One encoder run. The name becomes both the name given to the elementary stream on disk and the
// suffix of the generated test, so it must be unique in the list and hold only letters, digits and
// underscores, as GoogleTest demands.
struct StreamCase {
    const char* name;
    VideoCodec codec;
    int width, height, sarNum, sarDen;
};

// Brings a ratio to lowest terms so that two spellings of the same shape compare equal: 64 and 48
// share 16 and give "4:3". A zero on either side means no usable ratio and gives "N/A"; that check
// comes first because gcd(0, 0) is 0 and would be divided by.
std::string reduced(std::uint32_t num, std::uint32_t den) {
    if (num == 0 || den == 0) return "N/A";
    const auto g = std::gcd(num, den);
    return std::to_string(num / g) + ":" + std::to_string(den / g);
}

// Accepts the text form, so "N/A", having no colon, stays "N/A", and "0:1" ends up as "N/A"
// through the numeric overload. Text around a colon that is not a number makes std::stoul throw,
// which fails the test.
std::string reduced(const std::string& ffprobeRatio) {
    const auto colon = ffprobeRatio.find(':');
    if (colon == std::string::npos) return "N/A";
    return reduced(static_cast<std::uint32_t>(std::stoul(ffprobeRatio.substr(0, colon))),
                   static_cast<std::uint32_t>(std::stoul(ffprobeRatio.substr(colon + 1))));
}

class SPSAgainstFFprobeTest : public ::testing::TestWithParam<StreamCase> {};

// Holds three answers against one another: the size asked of the encoder, what the parser reads
// from the SPS, and what ffprobe reports for the same stream written to disk.
TEST_P(SPSAgainstFFprobeTest, sizesAndSampleAspectRatioMatch) {
    const StreamCase& c = GetParam();
    const auto stream = test::encodeTestPattern({.codec = c.codec,
                                                 .width = c.width,
                                                 .height = c.height,
                                                 .frames = 1,
                                                 .gop = 1,
                                                 .sarNum = c.sarNum,
                                                 .sarDen = c.sarDen});
    // Stops the test here, since front() on an empty list below would be undefined behaviour.
    ASSERT_FALSE(stream.parameterSets.sps.empty());
    const auto dir = test::live::scratchDirectory();
    const auto probe = test::live::probeStream(test::live::writeElementary(stream, dir, c.name));

    // The two parsers return different types, so the fields they share are copied out here and the
    // checks after the branches are written once.
    Dimensions dimensions, storage;
    SampleAspectRatio sar;
    if (c.codec == VideoCodec::h264) {
        const auto sps = H264SPS::parse(stream.parameterSets.sps.front());
        ASSERT_TRUE(sps);
        dimensions = sps->dimensions;
        storage = sps->codedStorage;
        sar = sps->sampleAspectRatio;
    } else {
        const auto sps = H265SPS::parse(stream.parameterSets.sps.front());
        ASSERT_TRUE(sps);
        dimensions = sps->dimensions;
        storage = sps->codedStorage;
        sar = sps->sampleAspectRatio;
    }
    EXPECT_EQ(std::to_string(dimensions.width), probe.at("width"));
    EXPECT_EQ(std::to_string(dimensions.height), probe.at("height"));
    // What counts as the coded size differs by codec. For H.264 the expected storage is computed
    // by rounding up to whole macroblocks: a height of 1080 gives 1095 / 16 = 68 rows of 16, so
    // 1088, while 1920 is already a multiple and stays.
    if (c.codec == VideoCodec::hevc) {
        EXPECT_EQ(std::to_string(storage.width), probe.at("coded_width"));
        EXPECT_EQ(std::to_string(storage.height), probe.at("coded_height"));
    } else {
        // ffprobe reports the cropped size as coded for H.264; the SPS holds whole macroblocks.
        EXPECT_EQ(storage, (Dimensions{(c.width + 15) / 16 * 16, (c.height + 15) / 16 * 16}));
    }
    // Both sides go through the same reduction, so an unspecified ratio matches ffprobe's "N/A"
    // and unreduced terms do no harm.
    EXPECT_EQ(reduced(sar.num, sar.den), reduced(probe.at("sample_aspect_ratio")));
    EXPECT_EQ(dimensions, (Dimensions{c.width, c.height}));
}

// The sizes mix those that fill whole blocks with those that need cropping, such as 1080 or
// 1366x766. The ratios mix those with a predefined index, such as 16:11, with those that must be
// written out as a pair of numbers, such as 5:7.
INSTANTIATE_TEST_SUITE_P(
    RealStreams, SPSAgainstFFprobeTest,
    ::testing::Values(StreamCase{"h264_1080p_cropped_from_1088", VideoCodec::h264, 1920, 1080, 1, 1},
                      StreamCase{"h264_360p_sar_4_3", VideoCodec::h264, 640, 360, 4, 3},
                      StreamCase{"h264_pal_sar_table_16_11", VideoCodec::h264, 720, 576, 16, 11},
                      StreamCase{"h264_extended_sar_5_7", VideoCodec::h264, 352, 288, 5, 7},
                      StreamCase{"hevc_1080p", VideoCodec::hevc, 1920, 1080, 1, 1},
                      StreamCase{"hevc_conformance_window_sar_4_3", VideoCodec::hevc, 1366, 766, 4, 3},
                      StreamCase{"hevc_sar_table_40_33", VideoCodec::hevc, 720, 480, 40, 33},
                      StreamCase{"hevc_extended_sar_7_5", VideoCodec::hevc, 426, 240, 7, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour description as the encoders write it, and the fields read after it (H.264's
// bitstream restriction) still in place: the same reorder depth tagged or not.
TEST(SPSReadersTest, readTheColourDescriptionOfRealStreams) {
    struct Case {
        int matrixCoefficients;
        bool fullRange;
        YCbCrMatrix matrix;
    };
    // The raw coefficient and the matrix derived from it are checked apart: 5 and 6 both become
    // bt601, and 4 becomes unspecified although the SPS must still report 4. The entry with 2 and
    // video range has to stay first, because the loop below takes its reorder depth as the
    // reference.
    const Case cases[] = {{2, false, YCbCrMatrix::unspecified}, {1, false, YCbCrMatrix::bt709},
                          {6, false, YCbCrMatrix::bt601},       {5, true, YCbCrMatrix::bt601},
                          {9, false, YCbCrMatrix::bt2020},      {2, true, YCbCrMatrix::unspecified},
                          {4, false, YCbCrMatrix::unspecified}};
    for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        // The outer optional tells whether a reference has been stored yet, the inner one is the
        // value as the SPS reports it. It lives inside the codec loop, so a reference is not
        // carried from one codec to the next.
        std::optional<std::optional<std::uint32_t>> untaggedReorder;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(codec == VideoCodec::hevc ? "hevc " : "h264 ") +
                         std::to_string(c.matrixCoefficients) + (c.fullRange ? " full" : " video"));
            // Three frames with one B-frame give the encoder a reason to reorder, so the depth
            // compared below is worth reading.
            const auto stream = test::encodeTestPattern({.codec = codec,
                                                         .width = 160,
                                                         .height = 96,
                                                         .frames = 3,
                                                         .bframes = 1,
                                                         .matrixCoefficients = c.matrixCoefficients,
                                                         .fullRange = c.fullRange});
            const auto description = VideoFormat::makeFormatDescription(codec, stream.parameterSets);
            EXPECT_EQ(description->matrix, c.matrix);
            EXPECT_EQ(description->fullRange, c.fullRange);
            if (codec == VideoCodec::hevc) {
                const auto sps = H265SPS::parse(stream.parameterSets.sps.front());
                ASSERT_TRUE(sps);
                EXPECT_EQ(sps->matrixCoefficients, std::uint32_t(c.matrixCoefficients));
                // The reorder depth is compared for H.264 alone; the HEVC pass ends with the
                // matrix check.
                continue;
            }
            const auto sps = H264SPS::parse(stream.parameterSets.sps.front());
            ASSERT_TRUE(sps);
            EXPECT_EQ(sps->matrixCoefficients, std::uint32_t(c.matrixCoefficients));
            // Needed before the comparison, because two empty optionals compare equal and a parser
            // that lost the field in every case would otherwise pass.
            ASSERT_TRUE(sps->maxNumReorderFrames);
            if (!untaggedReorder) untaggedReorder = sps->maxNumReorderFrames;
            EXPECT_EQ(sps->maxNumReorderFrames, *untaggedReorder);
        }
    }
}

// Formats the test-pattern maker does not produce: 4:2:2, interlaced, 10-bit, 4:4:4.
TEST(SPSReadersTest, matchFFprobeOnOtherSamplingsAndDepths) {
    // The options go into the ffmpeg command line unchanged, and the size is in ffmpeg's own "WxH"
    // form.
    struct Case {
        const char* name;
        VideoCodec codec;
        const char* options;
        const char* size;
    };
    // Sampling and field coding change how many samples one crop step covers. In the interlaced
    // 4:2:0 case, 292 rows are stored as 320, since the height is made of macroblock pairs of 32
    // rows, and one vertical step is 4 rows, so 28 rows are cut with an offset of 7. In 4:4:4 a
    // step is a single sample.
    const Case cases[] = {
        {"h264_422", VideoCodec::h264, "-c:v libx264 -pix_fmt yuv422p -vf setsar=16/11", "720x576"},
        {"h264_interlaced", VideoCodec::h264,
         "-c:v libx264 -pix_fmt yuv420p -x264-params interlaced=1 -vf setsar=5/7", "352x292"},
        {"h264_444_high", VideoCodec::h264, "-c:v libx264 -pix_fmt yuv444p", "322x180"},
        {"hevc_main10", VideoCodec::hevc,
         "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error -vf setsar=40/33", "720x480"},
        {"hevc_444", VideoCodec::hevc,
         "-c:v libx265 -pix_fmt yuv444p -x265-params log-level=error -vf setsar=7/5", "426x242"},
    };
    const auto dir = test::live::scratchDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extension matters: ffmpeg picks its raw stream writer by it, which yields the Annex
        // B bytes that are split below.
        const auto path = dir / (std::string(c.name) + (c.codec == VideoCodec::hevc ? ".hevc" : ".h264"));
        test::live::run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + c.size +
                        ":rate=25 -frames:v 1 " + c.options + " '" + path.string() + "'");
        const Bytes file = test::live::readFile(path);
        // These streams do not come from the test-pattern maker, so the parameter sets have to be
        // collected from the file's NAL units first.
        const auto sets = ParameterSets::fromNALUnits(NALUnitSplitter::splitAnnexB(file), c.codec);
        ASSERT_FALSE(sets.sps.empty());
        const auto probe = test::live::probeStream(path);
        Dimensions dimensions;
        SampleAspectRatio sar;
        if (c.codec == VideoCodec::h264) {
            const auto sps = H264SPS::parse(sets.sps.front());
            ASSERT_TRUE(sps);
            dimensions = sps->dimensions;
            sar = sps->sampleAspectRatio;
        } else {
            const auto sps = H265SPS::parse(sets.sps.front());
            ASSERT_TRUE(sps);
            dimensions = sps->dimensions;
            sar = sps->sampleAspectRatio;
        }
        EXPECT_EQ(std::to_string(dimensions.width), probe.at("width"));
        EXPECT_EQ(std::to_string(dimensions.height), probe.at("height"));
        EXPECT_EQ(reduced(sar.num, sar.den), reduced(probe.at("sample_aspect_ratio")));
    }
}

// Writes RBSP bits and turns them into a NAL unit with emulation prevention.
class BitWriter {
  public:
    // Writes the lowest count bits, most significant first: bits(5, 3) appends 1, 0, 1. Higher
    // bits of the value are dropped, and a count of 0 appends nothing. The count may not exceed
    // 64, the width of the value being shifted.
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    }
    // Unsigned exp-Golomb: value + 1 in binary, preceded by one zero fewer than it has digits. For
    // 3 the code is 100, length is 2, and 00100 is written. The arithmetic is 64 bits wide so that
    // values near 2^32, which the refusal tests rely on, are encoded without wrapping.
    void ue(std::uint64_t value) {
        const std::uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    // Works on a copy of the collected bits, so the writer itself is left as it was. The header
    // bytes go out as given, outside the escaping and the count of zeros.
    Bytes nal(Bytes header) const {
        std::vector<bool> all = bits_;
        // The stop bit is added even when the payload already ends on a byte boundary, and zeros
        // then fill the byte: 13 bits become 14, then 16. The last byte therefore holds a 1 and is
        // never zero.
        all.push_back(true);
        while (all.size() % 8 != 0) all.push_back(false);
        Bytes out = std::move(header);
        int zeros = 0;
        for (std::size_t i = 0; i < all.size(); i += 8) {
            std::uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>((byte << 1) | (all[i + b] ? 1 : 0));
            // After two zero bytes, a byte of 0 to 3 could be taken for a start code or an escape,
            // so a 3 goes in between: 0, 0, 1 becomes 0, 0, 3, 1. The count restarts before the
            // current byte is counted, so in a long run of zeros the escape comes after every
            // second one.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            out.push_back(byte);
        }
        return out;
    }

  private:
    std::vector<bool> bits_;
};

// The defaults describe a plain 640x480 picture: (39 + 1) * 16 by (29 + 1) * 16. Tests override
// single fields with designated initialisers, which must follow the order of declaration. The
// sizes and offsets are 64 bits wide so that lying values can be expressed.
struct H264Fields {
    std::uint64_t widthMbsMinus1 = 39, heightMapUnitsMinus1 = 29;
    bool frameMbsOnly = true;
    // Counted in crop steps, not samples. With the 4:2:0 pictures made here a step is 2 samples
    // across, and 2 rows down for frame coding or 4 for field coding.
    std::array<std::uint64_t, 4> crop{};  // left, right, top, bottom
    bool vui = false;
    std::uint32_t aspectIdc = 0, sarW = 0, sarH = 0;
    // High profile (100) carries chroma format and bit depths.
    std::uint32_t profile = 66;
    // Reaches the set only when the profile is 100; with other profiles it is ignored.
    std::uint64_t bitDepthLumaMinus8 = 0;
};

// Writes the fields in the order the syntax prescribes. Nothing in the stream marks where a field
// starts, so leaving one out or adding one shifts everything after it.
Bytes makeH264SPS(const H264Fields& f) {
    BitWriter w;
    w.bits(f.profile, 8);
    w.bits(0, 8);
    w.bits(30, 8);
    w.ue(0);  // sps id
    // The syntax has this block for High profile but not for the default profile 66, so the
    // condition must agree with the profile byte written above.
    if (f.profile == 100) {
        w.ue(1);  // 4:2:0
        w.ue(f.bitDepthLumaMinus8);
        w.ue(0);
        w.bits(0, 1);  // qpprime_y_zero_transform_bypass_flag
        w.bits(0, 1);  // no scaling matrices
    }
    w.ue(0);  // log2_max_frame_num_minus4
    // Type 2 needs no further picture order fields; types 0 and 1 would have to be followed by
    // more of them.
    w.ue(2);  // poc type
    w.ue(1);  // max_num_ref_frames
    w.bits(0, 1);
    w.ue(f.widthMbsMinus1);
    w.ue(f.heightMapUnitsMinus1);
    w.bits(f.frameMbsOnly ? 1 : 0, 1);
    // The flag for switching between frame and field macroblocks exists only when field coding is
    // possible.
    if (!f.frameMbsOnly) w.bits(0, 1);
    // Direct 8x8 inference, which has to be 1 once field coding is allowed, so it is set for both
    // kinds.
    w.bits(1, 1);
    // Offsets that are all zero are written as a cleared flag with no offsets after it.
    const bool cropping = f.crop != std::array<std::uint64_t, 4>{};
    w.bits(cropping ? 1 : 0, 1);
    if (cropping)
        for (auto v : f.crop) w.ue(v);
    w.bits(f.vui ? 1 : 0, 1);
    if (f.vui) {
        w.bits(1, 1);
        w.bits(f.aspectIdc, 8);
        // Index 255 announces an explicit pair of 16-bit numbers; any other index stands alone.
        if (f.aspectIdc == 255) {
            w.bits(f.sarW, 16);
            w.bits(f.sarH, 16);
        }
        w.bits(0, 1);  // overscan
        w.bits(1, 1);  // video signal type
        w.bits(5, 3);
        // Set whenever the VUI is present, which is why the table of cases below expects full
        // range exactly where vui is true.
        w.bits(1, 1);  // full range
        w.bits(0, 1);
        w.bits(0, 5);  // the rest of the VUI: all absent
    }
    // The low five bits of 0x67 are 7, the NAL unit type of an SPS.
    return w.nal({0x67});
}

TEST(H264SPSReaderTest, readsHandMadeSets) {
    struct Case {
        const char* name;
        H264Fields fields;
        Dimensions dimensions, storage;
        SampleAspectRatio sar;
        bool fullRange;
    };
    // The sizes follow from the fields. 68 map units give 1088 rows, and a bottom offset of 4
    // steps of 2 leaves 1080. With field coding, 18 map units count double and give 576 rows, and
    // 2 steps of 4 leave 568. Offsets of 4 on the left and right remove 16 columns of 640. An
    // unusable aspect ratio does not fail the set; it only leaves the ratio unspecified.
    const Case cases[] = {
        {"plain 640x480", {}, {640, 480}, {640, 480}, {}, false},
        {"1080 from 1088",
         {.widthMbsMinus1 = 119, .heightMapUnitsMinus1 = 67, .crop = {0, 0, 0, 4}},
         {1920, 1080},
         {1920, 1088},
         {},
         false},
        {"field coding doubles map units and crop rows",
         {.widthMbsMinus1 = 44, .heightMapUnitsMinus1 = 17, .frameMbsOnly = false, .crop = {0, 0, 0, 2}},
         {720, 568},
         {720, 576},
         {},
         false},
        {"left and right crop", {.crop = {4, 4, 0, 0}}, {624, 480}, {640, 480}, {}, false},
        {"high profile, 10 bits",
         {.profile = 100, .bitDepthLumaMinus8 = 2},
         {640, 480},
         {640, 480},
         {},
         false},
        {"sar from the table", {.vui = true, .aspectIdc = 14}, {640, 480}, {640, 480}, {4, 3}, true},
        {"extended sar",
         {.vui = true, .aspectIdc = 255, .sarW = 64, .sarH = 45},
         {640, 480},
         {640, 480},
         {64, 45},
         true},
        {"reserved sar idc is unspecified", {.vui = true, .aspectIdc = 77}, {640, 480}, {640, 480}, {}, true},
        {"extended sar with zero height is unspecified",
         {.vui = true, .aspectIdc = 255, .sarW = 4, .sarH = 0},
         {640, 480},
         {640, 480},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sps = H264SPS::parse(makeH264SPS(c.fields));
        ASSERT_TRUE(sps);
        EXPECT_EQ(sps->dimensions, c.dimensions);
        EXPECT_EQ(sps->codedStorage, c.storage);
        EXPECT_EQ(sps->sampleAspectRatio, c.sar);
        EXPECT_EQ(sps->fullRange, c.fullRange);
    }
}

TEST(H264SPSReaderTest, refusesSetsThatLieOrOverflow) {
    struct Case {
        const char* name;
        Bytes nal;
    };
    // Several values are picked for what 32-bit arithmetic would make of them: 0xFFFFFFFA + 8
    // wraps to 2, which passes a check against 14. Offsets of 120 and 120 remove 240 * 2 = 480
    // rows, the whole height, so a crop that leaves nothing is refused too. 0x68 is a NAL unit of
    // type 8, a PPS. The last entry has 55 zero bits where the set's id should start.
    const Case cases[] = {
        {"wider than any level allows", makeH264SPS({.widthMbsMinus1 = 1100})},
        {"more samples than any level allows",
         makeH264SPS({.widthMbsMinus1 = 1000, .heightMapUnitsMinus1 = 1000})},
        {"width near 2^32 macroblocks", makeH264SPS({.widthMbsMinus1 = 0xFFFFFFFEull})},
        {"crop wider than the picture", makeH264SPS({.crop = {200, 200, 0, 0}})},
        {"crop taller than the picture", makeH264SPS({.crop = {0, 0, 120, 120}})},
        {"crop offsets near 2^32", makeH264SPS({.crop = {0xFFFFFFFEull, 0, 0, 0}})},
        {"bit depth beyond 14", makeH264SPS({.profile = 100, .bitDepthLumaMinus8 = 7})},
        {"bit depth that wraps past 2^32",
         makeH264SPS({.profile = 100, .bitDepthLumaMinus8 = 0xFFFFFFFAull})},
        {"not an SPS", Bytes{0x68, 0xCE, 0x38, 0x80}},
        {"empty", Bytes{}},
        {"exp-Golomb code longer than 32 bits", Bytes{0x67, 66, 0, 30, 0, 0, 0, 0, 0, 0, 1, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(H264SPS::parse(c.nal));
    }
}

// Cuts the set at each length from 0 to one byte short of whole. A prefix may be accepted, since
// the aspect ratio comes after the size in the syntax, but then the size must be right and the
// ratio either right or unspecified, never a half-read number.
TEST(H264SPSReaderTest, everyTruncationOfARealSetIsRefusedOrConsistent) {
    const auto stream = test::encodeTestPattern(
        {.width = 1920, .height = 1080, .frames = 1, .gop = 1, .sarNum = 4, .sarDen = 3});
    const Bytes& full = stream.parameterSets.sps.front();
    for (std::size_t n = 0; n < full.size(); ++n) {
        const auto sps = H264SPS::parse(ByteView(full).first(n));
        if (sps) {
            EXPECT_EQ(sps->dimensions, (Dimensions{1920, 1080})) << n;
            EXPECT_TRUE(sps->sampleAspectRatio == (SampleAspectRatio{4, 3}) ||
                        !sps->sampleAspectRatio.isSpecified())
                << n;
        }
    }
}

TEST(H265SPSReaderTest, everyTruncationOfARealSetIsRefusedOrConsistent) {
    const auto stream = test::encodeTestPattern({.codec = VideoCodec::hevc,
                                                 .width = 1366,
                                                 .height = 766,
                                                 .frames = 1,
                                                 .gop = 1,
                                                 .sarNum = 4,
                                                 .sarDen = 3});
    const Bytes& full = stream.parameterSets.sps.front();
    for (std::size_t n = 0; n < full.size(); ++n) {
        const auto sps = H265SPS::parse(ByteView(full).first(n));
        if (sps) {
            EXPECT_EQ(sps->dimensions, (Dimensions{1366, 766})) << n;
            EXPECT_TRUE(sps->sampleAspectRatio == (SampleAspectRatio{4, 3}) ||
                        !sps->sampleAspectRatio.isSpecified())
                << n;
        }
    }
    // Whole, well-formed parameter sets of the same stream, which must be refused because they are
    // of another kind.
    EXPECT_FALSE(H265SPS::parse(stream.parameterSets.vps.front()));
    EXPECT_FALSE(H265SPS::parse(stream.parameterSets.pps.front()));
}

TEST(H265SPSReaderTest, readsProfileFieldsOfARealStream) {
    const auto stream = test::encodeTestPattern(
        {.codec = VideoCodec::hevc, .width = 640, .height = 360, .frames = 1, .gop = 1});
    const auto sps = H265SPS::parse(stream.parameterSets.sps.front());
    ASSERT_TRUE(sps);
    const auto probe = test::live::probeStream(
        test::live::writeElementary(stream, test::live::scratchDirectory(), "profile"));
    // ffprobe prints the profile as a name, while the SPS holds a number. A name not listed here
    // makes at() throw and fails the test.
    const std::map<std::string, int> profiles{
        {"Main", 1}, {"Main 10", 2}, {"Main Still Picture", 3}, {"Rext", 4}};
    EXPECT_EQ(sps->profile.profileIdc, profiles.at(probe.at("profile")));
    EXPECT_NE(sps->profile.levelIdc, 0);
    EXPECT_EQ(sps->chromaFormatIdc, 1u);
    EXPECT_EQ(sps->bitDepthLuma, 8u);
    EXPECT_EQ(std::to_string(sps->codedStorage.height), probe.at("coded_height"));
}

TEST(BitReaderTest, removesEmulationPreventionAndReadsExpGolomb) {
    // The second escape stands before a further zero and the third is the last byte; both are
    // removed as well. In the next check each 3 follows a single zero, so it is data and stays.
    EXPECT_EQ(removeEmulationPrevention(Bytes{0, 0, 3, 1, 0, 0, 3, 0, 0, 0, 3}),
              (Bytes{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(removeEmulationPrevention(Bytes{0, 3, 0, 3}), (Bytes{0, 3, 0, 3}));
    // 1 | 010 | 011 | 00100 | 00101 -> ue 0, 1, 2, 3; se of 4 = -2
    const Bytes bits{0b10100110, 0b01000010, 0b10000000};
    BitReader r(bits);
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_EQ(r.ue(), 1u);
    EXPECT_EQ(r.ue(), 2u);
    EXPECT_EQ(r.ue(), 3u);
    // The fifth code is 4 when read unsigned; the signed mapping turns even values negative,
    // giving -4 / 2.
    EXPECT_EQ(r.se(), -2);
    EXPECT_TRUE(r.ok());
    // The five codes took 17 of the 24 bits. Asking for 32 with 7 left must clear ok().
    r.bits(32);
    EXPECT_FALSE(r.ok());
    const Bytes maxCode{0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};  // 31 zeros, then 32 bits
    BitReader big(maxCode);
    // Skipping one byte leaves three zero bytes and the seven zeros before the 1, the prefix of
    // 31. The code is then 32 ones, 2^32 - 1, and the value one less: the largest that such a
    // prefix can express.
    big.bits(8);
    EXPECT_EQ(big.ue(), 0xFFFFFFFEu + 0u) << "2^31 - 1 + (2^31 - 1)";
}

}  // namespace
}  // namespace zt
