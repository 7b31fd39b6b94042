/*
 * Checks how codec names are parsed, how the first byte of a NAL unit gives its role, how units
 * are gathered into parameter sets and how a buffer is split into units. The same byte can mean
 * different things in H.264 and H.265, so the codec goes along with it through the role and
 * parameter set checks. Several tests walk a table and print the case's text or byte when it
 * fails. The splitter returns views into its input, which are copied before they are compared with
 * the expected units.
 */
#include <gtest/gtest.h>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {
namespace {

using Role = NALHeader::Role;

// Copies the bytes out so that units compare by content with the expected vectors. The buffer
// behind the views must still be alive during the call.
std::vector<Bytes> copies(const std::vector<ByteView>& views) {
    std::vector<Bytes> out;
    for (auto v : views) out.emplace_back(v.begin(), v.end());
    return out;
}

TEST(VideoCodecTest, RawValuesAreExact) {
    EXPECT_EQ(videoCodecFromRawValue("H.264"), VideoCodec::h264);
    EXPECT_EQ(videoCodecFromRawValue("H.265"), VideoCodec::hevc);
    // Letter case, the dot and surrounding spaces all count, and an unknown text gives no value
    // instead of a default codec.
    for (auto text : {"h.264", "H264", " H.264", "H.264 ", ""}) {
        EXPECT_FALSE(videoCodecFromRawValue(text)) << text;
    }
    EXPECT_EQ(rawValue(VideoCodec::hevc), "H.265");
}

struct RoleCase {
    std::uint8_t byte;
    VideoCodec codec;
    Role role;
};

TEST(NALHeaderTest, RolesFollowTheTypeTables) {
    // H.264 keeps the unit type in the low five bits, so 0x65 is type 5. H.265 keeps it in the six
    // bits below the top one, so 0x26 is type 19. The pair 0x3E and 0x40 sits on a boundary: type
    // 31 still counts as a slice, while type 32 is a VPS.
    const RoleCase cases[] = {
        {0x65, VideoCodec::h264, Role::keySlice},    {0x67, VideoCodec::h264, Role::sps},
        {0x68, VideoCodec::h264, Role::pps},         {0x06, VideoCodec::h264, Role::other},
        {0x09, VideoCodec::h264, Role::discardable}, {0x0C, VideoCodec::h264, Role::discardable},
        {0x00, VideoCodec::h264, Role::other},       {0x41, VideoCodec::h264, Role::slice},
        {0x40, VideoCodec::hevc, Role::vps},         {0x42, VideoCodec::hevc, Role::sps},
        {0x44, VideoCodec::hevc, Role::pps},         {0x26, VideoCodec::hevc, Role::keySlice},
        {0x2A, VideoCodec::hevc, Role::keySlice},    {0x02, VideoCodec::hevc, Role::slice},
        {0x46, VideoCodec::hevc, Role::discardable}, {0x4C, VideoCodec::hevc, Role::discardable},
        {0x4E, VideoCodec::hevc, Role::other},       {0x50, VideoCodec::hevc, Role::other},
        {0x3E, VideoCodec::hevc, Role::slice},       {0x7E, VideoCodec::hevc, Role::other},
    };
    for (const auto& c : cases) {
        // The cast prints the byte as a hex number; a uint8_t would be streamed as a character.
        EXPECT_EQ(NALHeader::role(c.byte, c.codec), c.role) << std::hex << int(c.byte);
    }
}

TEST(ParameterSetsTest, ClassifiesAndOrders) {
    // Under H.264 the byte 0x40 has type 0, so the first unit is not taken for a VPS. The empty
    // unit has no header byte and is skipped, and the key slice 0x65 belongs to none of the lists.
    const std::vector<Bytes> units = {{0x40, 0x01}, {}, {0x67, 1}, {0x67, 2}, {0x68, 3}, {0x65, 4}};
    const auto sets = ParameterSets::fromNALUnits(units, VideoCodec::h264);
    EXPECT_TRUE(sets.vps.empty());
    EXPECT_EQ(sets.sps, (std::vector<Bytes>{{0x67, 1}, {0x67, 2}}));
    EXPECT_EQ(sets.pps, (std::vector<Bytes>{{0x68, 3}}));
    EXPECT_TRUE(sets.isComplete(VideoCodec::h264));
    // The same sets fall short for H.265, which needs a VPS as well.
    EXPECT_FALSE(sets.isComplete(VideoCodec::hevc));

    ParameterSets withVps({{0x40, 1}}, {{0x42, 2}}, {{0x44, 3}});
    // The VPS is left out for H.264 and comes first for H.265.
    EXPECT_EQ(withVps.ordered(VideoCodec::h264), (std::vector<Bytes>{{0x42, 2}, {0x44, 3}}));
    EXPECT_EQ(withVps.ordered(VideoCodec::hevc), (std::vector<Bytes>{{0x40, 1}, {0x42, 2}, {0x44, 3}}));
    EXPECT_TRUE(withVps.isComplete(VideoCodec::hevc));
    EXPECT_TRUE(ParameterSets().isEmpty());
}

TEST(ParameterSetsTest, WithoutDuplicatesKeepsTheFirstOfEachInOrder) {
    // Units are compared by all their bytes: {0x42, 2} and {0x42, 3} share a header byte and both
    // stay, while the second {0x42, 2} goes.
    const ParameterSets twice({{0x40, 1}, {0x40, 1}}, {{0x42, 2}, {0x42, 3}, {0x42, 2}}, {{0x44, 4}});
    EXPECT_TRUE(twice.hasDuplicates());
    EXPECT_EQ(twice.withoutDuplicates(), ParameterSets({{0x40, 1}}, {{0x42, 2}, {0x42, 3}}, {{0x44, 4}}));
    const ParameterSets once({}, {{0x67, 1}, {0x67, 2}}, {{0x68, 1}});
    EXPECT_FALSE(once.hasDuplicates());
    EXPECT_EQ(once.withoutDuplicates(), once);
}

TEST(ParameterSetsTest, EqualityAndHashCoverAllLists) {
    ParameterSets a({}, {{0x67, 1}}, {{0x68, 2}});
    ParameterSets b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    b.pps.push_back({0x68, 3});
    EXPECT_NE(a, b);
    // Moving a unit between lists changes equality and the hash.
    ParameterSets c({{0x67, 1}}, {}, {{0x68, 2}});
    EXPECT_NE(a, c);
    EXPECT_NE(a.hashValue(), c.hashValue());
}

struct SplitCase {
    const char* name;
    Bytes input;
    std::vector<Bytes> units;
};

TEST(NALUnitSplitterTest, LengthPrefixed) {
    // Lengths are big-endian. A length that can't be met ends the split but keeps the units found
    // so far: with 5 announced and one byte left, only AA BB comes back. A zero length ends it
    // too, so the 0x65 behind it is never reached.
    const SplitCase cases[] = {
        {"second length runs past the end", {0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 5, 0xCC}, {{0xAA, 0xBB}}},
        {"zero length stops", {0, 0, 0, 0, 0, 0, 0, 1, 0x65}, {}},
        {"two units", {0, 0, 0, 1, 0x65, 0, 0, 0, 2, 0x41, 0x9A}, {{0x65}, {0x41, 0x9A}}},
        {"short tail ignored", {0, 0, 0, 1, 0x65, 0, 0}, {{0x65}}},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copies(NALUnitSplitter::splitLengthPrefixed(c.input, 4)), c.units) << c.name;
    }
    const Bytes oneUnit = {0, 0, 0, 1, 0x65};
    // A prefix width of 0 gives no units.
    EXPECT_TRUE(NALUnitSplitter::splitLengthPrefixed(oneUnit, 0).empty());
    // The prefix 0, 2 announces two bytes. The temporary input lives until the end of the full
    // expression, so the views are still valid when they are copied.
    EXPECT_EQ(copies(NALUnitSplitter::splitLengthPrefixed(Bytes{0, 2, 1, 2}, 2)),
              (std::vector<Bytes>{{1, 2}}));
}

TEST(NALUnitSplitterTest, AnnexB) {
    // A unit runs up to the next start code, or to the end of the input. Zeros at the very end
    // therefore stay in the last unit, as in 68 CE 00 00, since no start code follows them. Bytes
    // before the first start code are skipped, and a unit without bytes is dropped.
    const SplitCase cases[] = {
        {"four-byte start code and kept trailing zeros",
         {0, 0, 0, 1, 0x67, 0, 0, 1, 0x68, 0xCE, 0, 0},
         {{0x67}, {0x68, 0xCE, 0, 0}}},
        {"start code alone", {0, 0, 1}, {}},
        {"no start code", {1, 2, 3, 4, 5}, {}},
        {"empty unit between start codes", {0, 0, 1, 0, 0, 1, 0x65}, {{0x65}}},
        {"leading junk", {9, 9, 0, 0, 1, 0x65, 0x88}, {{0x65, 0x88}}},
        {"too short", {0, 0}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copies(NALUnitSplitter::splitAnnexB(c.input)), c.units) << c.name;
    }
}

TEST(NALUnitSplitterTest, ViewsPointIntoTheInput) {
    const Bytes input = {0, 0, 0, 3, 0x65, 1, 2};
    const auto units = NALUnitSplitter::splitLengthPrefixed(input, 4);
    ASSERT_EQ(units.size(), 1u);
    // The view starts just past the four-byte length inside the caller's buffer, so the input must
    // outlive the units.
    EXPECT_EQ(units[0].data(), input.data() + 4);
}

}  // namespace
}  // namespace zt
