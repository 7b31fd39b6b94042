// Format descriptions from real parameter sets, their avcC/hvcC records against
// FFmpeg's own, and the wrapping of access units into sample buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "LiveMediaSupport.hpp"
#include "ZTMedia/DecoderConfiguration.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/Picture.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"

namespace zt {
// Declared in zt itself, next to MediaError, so that GoogleTest finds it by argument-dependent
// lookup and prints the error's text when a comparison fails.
void PrintTo(const MediaError& error, std::ostream* os) {
    *os << error.what();
}
namespace {

template <class F>
MediaError errorOf(F&& f) {
    try {
        f();
    } catch (const MediaError& error) {
        return error;
    }
    ADD_FAILURE() << "no MediaError";
    return MediaError::writer("none");
}

// Encoding is slow, so the units are made once and shared by the tests. The first call builds both
// lists, whichever codec is asked for. They are const: a test that needs a changed unit takes a
// copy. Three frames with a keyframe distance of 2 make unit 0 a keyframe and unit 1 not.
const std::vector<AccessUnit>& unitsOf(VideoCodec codec) {
    static const auto h264 = test::toAccessUnits(test::encodeTestPattern(
        {.codec = VideoCodec::h264, .width = 1920, .height = 1080, .frames = 3, .gop = 2}));
    static const auto hevc = test::toAccessUnits(test::encodeTestPattern(
        {.codec = VideoCodec::hevc, .width = 1920, .height = 1080, .frames = 3, .gop = 2}));
    return codec == VideoCodec::hevc ? hevc : h264;
}

TEST(MediaErrorTest, describesItselfByCaseAndPayload) {
    EXPECT_STREQ(MediaError::blockBuffer(-12).what(), "blockBuffer(-12)");
    EXPECT_STREQ(MediaError::formatDescription(1).what(), "formatDescription(1)");
    EXPECT_STREQ(MediaError::writer("cannot add passthrough input").what(),
                 "writer(cannot add passthrough input)");
    EXPECT_STREQ(MediaError::missingParameterSets().what(), "missingParameterSets");
    EXPECT_EQ(MediaError::decode(-5), MediaError::decode(-5));
    // Equality takes in the case as well as the payload: the same status under another case is a
    // different error.
    EXPECT_FALSE(MediaError::decode(-5) == MediaError::decoderCreation(-5));
    EXPECT_FALSE(MediaError::decode(-5) == MediaError::decode(-6));
}

TEST(SampleBufferFactoryTest, reusesTheDescriptionWhileGenerationAndSetsMatch) {
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        SCOPED_TRACE(rawValue(codec));
        const auto& units = unitsOf(codec);
        SampleBufferFactory factory;
        // Before the first unit there is no description, so there are no dimensions to report.
        EXPECT_FALSE(factory.dimensions());
        const auto first = factory.formatDescriptionFor(units[0]);
        EXPECT_TRUE(first.changed);
        const auto second = factory.formatDescriptionFor(units[1]);
        EXPECT_FALSE(second.changed);
        EXPECT_EQ(first.description, second.description);
        EXPECT_EQ(factory.dimensions(), (Dimensions{1920, 1080}));
        EXPECT_DOUBLE_EQ(*factory.presentationAspectRatio(), 1920.0 / 1080.0);
        EXPECT_EQ(first.description->mediaSubtype,
                  codec == VideoCodec::hevc ? FormatDescription::hvc1 : FormatDescription::avc1);
        EXPECT_EQ(first.description->parameterSets, units[0].parameterSets.ordered(codec));
        EXPECT_EQ(first.description->nalUnitLengthSize, 4);

        // The sets stay the same and only the generation moves on, which alone must lead to a new
        // description object.
        AccessUnit newGeneration = units[1];
        ++newGeneration.formatGeneration;
        const auto third = factory.formatDescriptionFor(newGeneration);
        EXPECT_TRUE(third.changed);
        EXPECT_NE(third.description, first.description);
        EXPECT_EQ(factory.generation(), newGeneration.formatGeneration);

        // Keeps the generation the factory has just stored, so only the duplicated PPS can cause
        // the change.
        AccessUnit newSets = newGeneration;
        newSets.parameterSets.pps.push_back(newSets.parameterSets.pps.front());
        EXPECT_TRUE(factory.formatDescriptionFor(newSets).changed);
    }
}

TEST(SampleBufferFactoryTest, incompleteOrRefusedSetsLeaveTheStoredDescription) {
    struct Case {
        const char* name;
        VideoCodec codec;
        // Spoils a copy of a good unit; the shared units stay intact for the other tests.
        std::function<void(AccessUnit&)> damage;
        MediaError expected;
    };
    // The expected errors separate sets that are absent from sets that are present but unusable.
    // The oversized PPS has 70,000 bytes, more than the 65,535 that the record's 16-bit length
    // field can state.
    const Case cases[] = {
        {"hevc without a VPS", VideoCodec::hevc, [](AccessUnit& u) { u.parameterSets.vps.clear(); },
         MediaError::missingParameterSets()},
        {"h264 without a PPS", VideoCodec::h264, [](AccessUnit& u) { u.parameterSets.pps.clear(); },
         MediaError::missingParameterSets()},
        {"h264 sets labelled hevc", VideoCodec::h264,
         [](AccessUnit& u) {
             u.codec = VideoCodec::hevc;
             // The list of VPSs must not be empty here, or the unit would count as incomplete and
             // the H.264 sets would never be judged as HEVC ones.
             u.parameterSets.vps = {Bytes{0x40, 0x01, 0x0C}};
         },
         MediaError::formatDescription(MediaError::Status::invalidParameterSet)},
        {"an SPS that is not one", VideoCodec::h264,
         [](AccessUnit& u) {
             // The header byte is that of an SPS, so it is the cut-off body that has to be
             // noticed.
             u.parameterSets.sps = {Bytes{0x67, 0xFF}};
         },
         MediaError::formatDescription(MediaError::Status::invalidParameterSet)},
        {"a second SPS that cannot be read", VideoCodec::hevc,
         [](AccessUnit& u) {
             // The first SPS stays valid, so this fails only if the later ones are read too.
             u.parameterSets.sps.push_back(Bytes{0x42, 0x01, 0x01});
         },
         MediaError::formatDescription(MediaError::Status::invalidParameterSet)},
        {"a PPS too large for the record", VideoCodec::h264,
         [](AccessUnit& u) { u.parameterSets.pps.front().resize(70'000, 0x55); },
         MediaError::formatDescription(MediaError::Status::parameterSetTooLarge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& units = unitsOf(c.codec);
        SampleBufferFactory factory;
        const auto good = factory.formatDescriptionFor(units[0]).description;
        AccessUnit bad = units[1];
        // A new generation keeps the factory from answering with the stored description.
        ++bad.formatGeneration;
        c.damage(bad);
        EXPECT_EQ(errorOf([&] { factory.formatDescriptionFor(bad); }), c.expected);
        EXPECT_EQ(errorOf([&] { factory.makeSampleBuffer(bad, false, false); }), c.expected);
        EXPECT_EQ(factory.formatDescription(), good);
        EXPECT_EQ(factory.generation(), units[0].formatGeneration);
        // The undamaged unit still matches what was stored before both failures, so neither left a
        // new generation or new sets behind.
        EXPECT_FALSE(factory.formatDescriptionFor(units[1]).changed);
    }
}

TEST(SampleBufferFactoryTest, wrapsUnitsWithTheirTimeFlagsAndSharedBytes) {
    const auto& units = unitsOf(VideoCodec::h264);
    SampleBufferFactory factory;
    ASSERT_TRUE(units[0].isKeyframe);
    ASSERT_FALSE(units[1].isKeyframe);

    const SampleBuffer key = factory.makeSampleBuffer(units[0], false, false);
    EXPECT_EQ(key.attachments, (SampleAttachments{false, false, false, false}));
    // Compares the handles to the data, not the bytes.
    EXPECT_EQ(key.data, units[0].data) << "the bytes are shared, not copied";
    EXPECT_EQ(key.presentationTime, (MediaTime{units[0].ptsTicks, 90'000}));
    EXPECT_TRUE(key.isKeyframe());

    const SampleBuffer other = factory.makeSampleBuffer(units[1], true, true);
    // The first call passed a keyframe with both arguments false; this one passes a dependent
    // frame with both true. Between them, all four attachments are seen in both states.
    EXPECT_EQ(other.attachments, (SampleAttachments{true, true, true, true}));
    EXPECT_EQ(other.formatDescription, key.formatDescription);
    EXPECT_EQ(other.presentationTime.value, units[1].ptsTicks);

    // Missing data and data of length zero are both accepted and give a sample of size 0, not an
    // error.
    AccessUnit empty = units[1];
    empty.data = nullptr;
    EXPECT_EQ(factory.makeSampleBuffer(empty, false, false).size(), 0u);
    empty.data = makeShared({});
    EXPECT_EQ(factory.makeSampleBuffer(empty, false, false).size(), 0u);

    // A timescale must be positive, so zero and negative clock rates are refused when the sample
    // is made.
    for (std::int32_t rate : {0, -90'000}) {
        AccessUnit badClock = units[1];
        badClock.clockRate = rate;
        EXPECT_EQ(errorOf([&] { factory.makeSampleBuffer(badClock, false, false); }),
                  MediaError::sampleBuffer(MediaError::Status::invalidTimescale));
    }
}

TEST(VideoFormatTest, presentationSizeAppliesThePixelAspectRatio) {
    const auto units = test::toAccessUnits(
        test::encodeTestPattern({.width = 640, .height = 360, .frames = 1, .sarNum = 4, .sarDen = 3}));
    SampleBufferFactory factory;
    const auto description = factory.formatDescriptionFor(units[0]).description;
    EXPECT_EQ(description->dimensions, (Dimensions{640, 360}));
    EXPECT_EQ(description->pixelAspectRatio, (SampleAspectRatio{4, 3}));
    // The width is stretched and the height kept: 640 * 4 / 3 = 853.33, held as 853. The aspect
    // ratio below comes from this whole number, so it is 853 / 360 and not the exact 2.3704.
    EXPECT_EQ(description->presentationDimensions, (Dimensions{853, 360}));
    EXPECT_DOUBLE_EQ(*factory.presentationAspectRatio(), 853.0 / 360.0);

    // A height of 0 is treated as 1, which avoids a division by zero.
    EXPECT_DOUBLE_EQ(VideoFormat::aspectRatio(640, 0), 640.0);
    EXPECT_DOUBLE_EQ(VideoFormat::aspectRatio(640, 1), 640.0);
    EXPECT_DOUBLE_EQ(VideoFormat::aspectRatio(1920, 1080), 1920.0 / 1080.0);
    Picture picture;
    picture.size = {640, 480};
    EXPECT_DOUBLE_EQ(VideoFormat::aspectRatio(picture), 640.0 / 480.0);
}

// The payload of the first box of this type in an MP4 file.
Bytes boxPayload(const Bytes& file, const char* type) {
    // Looks at every byte position instead of walking the box tree, so a box nested at any depth
    // is found. Here i is the position of the type, and the size stands in the four bytes before
    // it, hence the start at 4.
    for (std::size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::memcmp(file.data() + i, type, 4) != 0) continue;
        const std::uint32_t size = readUInt32BE(file.data() + i - 4);
        // The size counts its own 8 bytes of header. A smaller one, or one that runs past the end
        // of the file, shows that the four letters turned up by chance, and the search goes on.
        if (size < 8 || i - 4 + size > file.size()) continue;
        // For a box at 100 with size 40, i is 104 and the payload runs from 108 up to 140.
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(i + 4),
                     file.begin() + static_cast<std::ptrdiff_t>(i - 4 + size));
    }
    return {};
}

TEST(DecoderConfigurationTest, agreesWithTheRecordFFmpegWrites) {
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        SCOPED_TRACE(rawValue(codec));
        const auto stream =
            test::encodeTestPattern({.codec = codec, .width = 1366, .height = 766, .frames = 1});
        const auto dir = test::live::scratchDirectory();
        const auto elementary = test::live::writeElementary(stream, dir, "stream");
        const auto mp4 = dir / "stream.mp4";
        // Copying the stream without encoding it again keeps the parameter sets the same on both
        // sides. The hvc1 tag makes ffmpeg hold the HEVC sets in the record.
        test::live::run("ffmpeg -v error -y -i '" + elementary.string() + "' -c copy " +
                        (codec == VideoCodec::hevc ? "-tag:v hvc1 " : "") + "'" + mp4.string() + "'");
        const Bytes theirs =
            boxPayload(test::live::readFile(mp4), codec == VideoCodec::hevc ? "hvcC" : "avcC");
        ASSERT_FALSE(theirs.empty());
        const Bytes ours = DecoderConfiguration::make(codec, stream.parameterSets);
        if (codec == VideoCodec::h264) {
            // version, profile, compatibility, level, length size, then the sets.
            const std::size_t setsEnd = ours.size() - (ours[1] == 100 ? 4 : 0);
            // For profile 100 our record ends in four more bytes, for chroma format and bit
            // depths, which are left out of the comparison. This check keeps the iterators below
            // inside the other record.
            ASSERT_GE(theirs.size(), setsEnd);
            EXPECT_EQ(Bytes(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(setsEnd)),
                      Bytes(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(setsEnd)));
        } else {
            // The comparisons below use fixed positions in both records, so the lengths must agree
            // first. Bytes 13 to 15 and 19 to 20 are not compared.
            ASSERT_EQ(ours.size(), theirs.size());
            // Profile, tier, compatibility, constraint and level fields.
            EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 13), Bytes(theirs.begin(), theirs.begin() + 13));
            // Chroma format, bit depths.
            EXPECT_EQ(Bytes(ours.begin() + 16, ours.begin() + 19),
                      Bytes(theirs.begin() + 16, theirs.begin() + 19));
            // Temporal layers, nesting and length size (frame rate bits aside).
            EXPECT_EQ(ours[21] & 0x3F, theirs[21] & 0x3F);
            // The arrays, completeness bit aside.
            for (std::size_t i = 22; i < ours.size(); ++i) {
                // Byte 23 is the header of the first array, with the completeness flag in its top
                // bit. 0xA0 against 0x20 passes, since both leave 0x20 under the mask; a
                // difference in the lower seven bits fails.
                if (i == 23 || ours[i] >= 0x80 || theirs[i] != ours[i]) {
                    EXPECT_EQ(ours[i] & 0x7F, theirs[i] & 0x7F) << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zt
