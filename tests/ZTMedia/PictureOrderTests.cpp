// Reordered streams (B-frames): the depth a session detects and the decode times a file gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/H265SPS.hpp"
#include "ZTMedia/PictureOrder.hpp"
#include "support/media/TestStreams.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace zt {
namespace {

// One entry of a stream in decode order, with just what reordering depends on.
struct Picture {
    std::int64_t pts;
    bool key = false;
};

// Parameter sets are left at their default, so in the table below the depth has to come from the
// times alone.
AccessUnit unitAt(const Picture& p) {
    AccessUnit u;
    u.ptsTicks = p.pts;
    u.isKeyframe = p.key;
    return u;
}

// The depth is the largest number of pictures that come earlier in decode order but later in
// presentation, counted within one group. In the pyramid 0 4 2 1 3, picture 1 follows both 4 and
// 2, which gives 2; picture 3 follows only 4.
TEST(ReorderDetectorTest, DepthIsTheMostLaterPicturesAheadWithinAGroup) {
    struct Case {
        std::string name;
        std::vector<Picture> pictures;  // decode order
        std::int32_t depth;
    };
    const std::vector<Case> cases = {
        {"presentation order", {{0, true}, {1}, {2}, {3}, {4}}, 0},
        {"one B-frame between references", {{0, true}, {2}, {1}, {4}, {3}}, 1},
        {"two B-frames", {{0, true}, {3}, {1}, {2}, {6}, {4}, {5}}, 1},
        {"a pyramid of B-frames", {{0, true}, {4}, {2}, {1}, {3}}, 2},
        // A keyframe starts a new group: a restart of time is no reordering.
        {"time restarts at a keyframe", {{100, true}, {101}, {0, true}, {1}}, 0},
    };
    for (const auto& c : cases) {
        // A fresh detector per case, because the depth is gathered over all pictures it has seen.
        ReorderDetector detector;
        for (const auto& p : c.pictures) detector.observe(unitAt(p));
        EXPECT_EQ(detector.depth(), c.depth) << c.name;
    }
}

TEST(ReorderDetectorTest, TheSequenceParameterSetDeclaresTheDepthBeforeAnyPictureFalls) {
    // This level applies to the whole process, so libav stays quiet for later tests too.
    av_log_set_level(AV_LOG_QUIET);
    for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        const auto withB = test::toAccessUnits(test::encodeTestPattern(
            {.codec = codec, .width = 160, .height = 96, .frames = 8, .gop = 8, .bframes = 2}));
        const auto withoutB = test::toAccessUnits(
            test::encodeTestPattern({.codec = codec, .width = 160, .height = 96, .frames = 4, .gop = 4}));
        ASSERT_FALSE(withB.empty());
        EXPECT_GT(ReorderDetector::declaredDepth(codec, withB.front().parameterSets), 0) << rawValue(codec);
        EXPECT_EQ(ReorderDetector::declaredDepth(codec, withoutB.front().parameterSets), 0)
            << rawValue(codec);
        ReorderDetector detector;
        EXPECT_GT(detector.observe(withB.front()), 0) << "known from the keyframe on";
        // The stream really reorders: presentation times fall within the group.
        bool falls = false;
        // A single fall is enough; it shows that the declared depth describes real reordering in
        // this stream.
        for (std::size_t i = 1; i < withB.size(); ++i) falls |= withB[i].ptsTicks < withB[i - 1].ptsTicks;
        EXPECT_TRUE(falls) << rawValue(codec);
    }
}

// With depth d, the first d decode times lie just before the first presentation time, one tick
// apart, and the sorted presentation times follow. For depth 2 and a start of 3000 that is 2998,
// 2999, 3000, 6000 and so on. Each picture is thus decoded no later than it is shown.
TEST(DecodeTimelineTest, DecodeTimesRiseAndNeverPassPresentationTimes) {
    struct Case {
        std::string name;
        std::int32_t depth;
        std::vector<std::int64_t> pts;     // decode order
        std::vector<std::int64_t> decode;  // expected
    };
    const std::vector<Case> cases = {
        {"no reordering", 0, {3000, 6000, 9000}, {3000, 6000, 9000}},
        {"I P B B",
         1,
         {3000, 12000, 6000, 9000, 21000, 15000, 18000},
         {2999, 3000, 6000, 9000, 12000, 15000, 18000}},
        {"pyramid", 2, {3000, 15000, 9000, 6000, 12000}, {2998, 2999, 3000, 6000, 9000}},
    };
    for (const auto& c : cases) {
        DecodeTimeline timeline(c.depth, c.pts.front());
        std::vector<std::int64_t> decode;
        for (const auto pts : c.pts) decode.push_back(timeline.next(pts));
        EXPECT_EQ(decode, c.decode) << c.name;
        EXPECT_EQ(timeline.firstDecodeTime(), c.decode.front()) << c.name;
        for (std::size_t i = 0; i < decode.size(); ++i) {
            EXPECT_LE(decode[i], c.pts[i]) << c.name << " " << i;
            if (i > 0) {
                EXPECT_GT(decode[i], decode[i - 1]) << c.name << " " << i;
            }
        }
    }
    // A pyramid (depth 2) on a timeline of depth 1: a decode time falls.
    DecodeTimeline shallow(1, 0);
    std::vector<std::int64_t> decode;
    // Picture 3000 comes after two later ones, 12000 and 6000, one more than the declared depth
    // allows for.
    for (const std::int64_t pts : {0, 12000, 6000, 3000, 9000}) decode.push_back(shallow.next(pts));
    // With less_equal as the comparison, is_sorted accepts only strictly rising values, so a
    // repeated time would count as a fall too.
    EXPECT_FALSE(std::is_sorted(decode.begin(), decode.end(), std::less_equal<>()));
}

}  // namespace
}  // namespace zt
