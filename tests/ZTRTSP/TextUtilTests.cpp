/*
 * Feeds literal UTF-8 strings to free functions that decode, trim, split, change case, parse
 * integers and classify characters, and compares the exact results. The tests share no state and
 * need no order. The splitting results are compared with vectors of string_view, so the inputs are
 * literals, whose storage outlives the views.
 */
#include "ZTRTSP/TextUtil.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(TextUtil, LossyDecodingReplacesEachMaximalSubpart) {
    // F0 9F 98 could still become a valid character and gives one replacement; in F4 90 80 80 the
    // 90 cannot follow F4, so each byte gives its own. Literals such as "a\xFF" "b" are split
    // because the hex escape would otherwise swallow the b.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA9", "\u00e9"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xE2\x82", "\uFFFD"},  // truncated 3-byte sequence: one replacement
        {"\xE2\x82"
         "A",
         "\uFFFDA"},
        {"\xF0\x9F\x98\x80", "\U0001F600"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are not UTF-8
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\x80\x80", "\uFFFD\uFFFD"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(text::decodeUTF8Lossy(input), expected) << input;
}

TEST(TextUtil, TrimmingSpacesAndTabsKeepsLineBreaks) {
    EXPECT_EQ(text::trimSpacesAndTabs(" \t\u00a0\u3000x y\u2009\t "), "x y");
    EXPECT_EQ(text::trimSpacesAndTabs("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(text::trimSpacesAndTabs("\u200bx"), "\u200bx");  // zero width space is not Zs
    EXPECT_EQ(text::trimSpacesAndTabs("   "), "");
    EXPECT_EQ(text::trimSpacesAndTabs("x\xE2\x80"), "x\xE2\x80");  // ill-formed tail stays
    EXPECT_EQ(text::trimWhitespaceAndNewlines("\u2028\r\n x \u0085\u2029"), "x");
}

TEST(TextUtil, LinesSplitAtEveryBreak) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::splitLines("a\r\nb\rc\nd\x0b"
                               "e\x0c"
                               "f\u0085g\u2028h\u2029i"),
              (V{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    // Empty lines are dropped, so only a remains.
    EXPECT_EQ(text::splitLines("\n\r\n\na\n\n"), V{"a"});
    EXPECT_EQ(text::splitLines(""), V{});
}

TEST(TextUtil, SplitCountsOnlyKeptPieces) {
    using V = std::vector<std::string_view>;
    // The limit counts kept pieces: after a and b the rest comes back unsplit, with the second
    // space before c still in it.
    EXPECT_EQ(text::split("a  b  c d", ' ', true, 2), (V{"a", "b", " c d"}));
    EXPECT_EQ(text::split("  a", ' ', true, 1), V{"a"});
    EXPECT_EQ(text::split(";a;;b;", ';'), (V{"a", "b"}));
    EXPECT_EQ(text::split("a::b", ':', false), (V{"a", "", "b"}));
    EXPECT_EQ(text::split("", ':', false), V{""});
    EXPECT_EQ(text::split("", ':'), V{});
}

TEST(TextUtil, CaseMapping) {
    EXPECT_EQ(text::toLower("VIDEO"), "video");
    EXPECT_EQ(text::toUpper("h264"), "H264");
    // One character may become two, so upper-casing can lengthen the text.
    EXPECT_EQ(text::toUpper("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(text::toLower("\u00c4"), "\u00e4");
    EXPECT_TRUE(text::equalsIgnoringCase("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(text::equalsIgnoringCase("\u00c4rger", "\u00e4RGER"));
    EXPECT_FALSE(text::equalsIgnoringCase("CSeq", "CSeq "));
}

TEST(TextUtil, Integers) {
    EXPECT_EQ(text::parseInt64("-0"), 0);
    EXPECT_EQ(text::parseInt64("007"), 7);
    EXPECT_EQ(text::parseInt64("-"), std::nullopt);
    EXPECT_EQ(text::parseInt64("1 "), std::nullopt);
    EXPECT_EQ(text::parseUInt8("255"), 255);
    EXPECT_EQ(text::parseUInt8("256"), std::nullopt);
    EXPECT_EQ(text::parseUInt8("+7"), 7);
    EXPECT_EQ(text::parseUInt8("-0"), 0);
    EXPECT_EQ(text::parseUInt8("-1"), std::nullopt);
    // The value is bounded, not the number of digits, so leading zeros do not overflow.
    EXPECT_EQ(text::parseUInt8("00000000000000000096"), 96);
    EXPECT_EQ(text::parseUInt8(""), std::nullopt);
}

TEST(TextUtil, LettersAndNumbers) {
    for (const char32_t c : {U'a', U'Z', U'5', U'\u00fc', U'\u4e2d', U'\u0663', U'\u2167'}) {
        EXPECT_TRUE(text::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
    // U+0301 is a combining mark, so it is neither a letter nor a number by itself.
    for (const char32_t c : {U' ', U'-', U'!', U'\u00a0', U'\u2022', U'\u0301'}) {
        EXPECT_FALSE(text::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace zt
