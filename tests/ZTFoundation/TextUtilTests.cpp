/*
 * Feeds literals to the text helpers and compares whole results; the tests share no state and can
 * run in any order. Ill-formed bytes run through several of them: lossy decoding turns them into
 * U+FFFD, the strict decoder reports nullopt but still moves on, and trimming leaves them in
 * place. The splitting tests fix when an empty piece is dropped and how that counts against the
 * split limit, and the integer tests fix that malformed or out-of-range text gives nullopt.
 */
#include "ZTFoundation/TextUtil.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zt {
namespace {

TEST(TextUtilTest, LossyDecodingReplacesEachMaximalSubpart) {
    // Literals such as "a\xFF" "b" are cut in two because a hex escape takes every hex digit that
    // follows. The number of U+FFFD shows where decoding resumes: ED A0 80 gives three, since A0
    // cannot follow ED and the two bytes left over are stray, while the cut-off F0 9F 98 gives
    // one.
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

// The one decoder every reader uses (RTSP and SDP text, XML text, discovery scopes): the
// well-formed table of Unicode 15 §3.9 (D92), each ill-formed sequence consuming its maximal subpart.
TEST(TextUtilTest, StrictDecoderTable) {
    // A codePoint of nullopt marks an ill-formed start. Even then consumed is at least 1, so a
    // caller looping on the index makes progress on bad input.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<char32_t> codePoint;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"ascii", "A", U'A', 1},
        {"smallest2Byte", "\xC2\x80", 0x80, 2},
        {"overlongNul", "\xC0\x80", std::nullopt, 1},
        {"overlong2Byte", "\xC1\xBF", std::nullopt, 1},
        {"overlong3Byte", "\xE0\x80\x80", std::nullopt, 1},
        {"overlong3ByteHighest", "\xE0\x9F\xBF", std::nullopt, 1},
        {"smallest3Byte", "\xE0\xA0\x80", 0x800, 3},
        {"beforeSurrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"highSurrogate", "\xED\xA0\x80", std::nullopt, 1},
        {"lowSurrogate", "\xED\xBF\xBF", std::nullopt, 1},
        {"afterSurrogates", "\xEE\x80\x80", 0xE000, 3},
        {"largest3Byte", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"overlong4Byte", "\xF0\x80\x80\x80", std::nullopt, 1},
        {"overlong4ByteHighest", "\xF0\x8F\xBF\xBF", std::nullopt, 1},
        {"smallest4Byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"emoji4Byte", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"largestCodePoint", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"aboveLargest", "\xF4\x90\x80\x80", std::nullopt, 1},
        {"leadAboveF4", "\xF5\x80\x80\x80", std::nullopt, 1},
        {"byteFF", "\xFF", std::nullopt, 1},
        {"strayContinuation", "\x80", std::nullopt, 1},
        {"truncated2Byte", "\xC3", std::nullopt, 1},
        {"truncated3Byte", "\xE2\x82", std::nullopt, 2},
        {"truncated4Byte", "\xF0\x9F\x98", std::nullopt, 3},
        {"truncatedThenASCII",
         "\xE2\x82"
         "A",
         std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t index = 0;
        EXPECT_EQ(text::decodeCodePoint(c.bytes, index), c.codePoint);
        EXPECT_EQ(index, c.consumed);
        EXPECT_EQ(text::isValidUTF8(c.bytes), c.codePoint.has_value() && c.consumed == c.bytes.size());
        // Inside other text a truncated sequence meets a space instead of the end of the input, so
        // both ways of being cut short are covered.
        EXPECT_EQ(text::isValidUTF8("ok " + c.bytes + " ok"),
                  c.codePoint.has_value() && c.consumed == c.bytes.size());
    }
    EXPECT_TRUE(text::isValidUTF8(""));
}

TEST(TextUtilTest, QuotedAndASCIICase) {
    EXPECT_EQ(text::quoted("a b"), "\"a b\"");
    EXPECT_EQ(text::quoted(""), "\"\"");
    EXPECT_EQ(text::asciiLower('Q'), 'q');
    // A UTF-8 lead byte must come back unchanged, or lowering a string byte by byte would corrupt
    // its non-ASCII characters.
    EXPECT_EQ(text::asciiLower('\xC3'), '\xC3');
    EXPECT_EQ(text::asciiUpper('q'), 'Q');
    EXPECT_EQ(text::asciiUpper('1'), '1');
}

TEST(TextUtilTest, TrimmingSpacesAndTabsKeepsLineBreaks) {
    // No-break, ideographic and thin spaces go as well as ASCII ones, so trimming has to work on
    // decoded characters; the space between x and y stays.
    EXPECT_EQ(text::trimSpacesAndTabs(" \t\u00a0\u3000x y\u2009\t "), "x y");
    EXPECT_EQ(text::trimSpacesAndTabs("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(text::trimSpacesAndTabs("\u200bx"), "\u200bx");  // zero width space is not Zs
    EXPECT_EQ(text::trimSpacesAndTabs("   "), "");
    // E2 80 is also how U+2009 (E2 80 89) begins, so the tail must be a complete space character
    // before it may be cut.
    EXPECT_EQ(text::trimSpacesAndTabs("x\xE2\x80"), "x\xE2\x80");  // ill-formed tail stays
    EXPECT_EQ(text::trimWhitespaceAndNewlines("\u2028\r\n x \u0085\u2029"), "x");
}

TEST(TextUtilTest, LinesSplitAtEveryBreak) {
    using V = std::vector<std::string_view>;
    // The literal is split after \x0b and \x0c because the letters e and f would otherwise be read
    // as part of the escape.
    EXPECT_EQ(text::splitLines("a\r\nb\rc\nd\x0b"
                               "e\x0c"
                               "f\u0085g\u2028h\u2029i"),
              (V{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    // Runs of breaks leave no empty lines, neither at the ends nor between.
    EXPECT_EQ(text::splitLines("\n\r\n\na\n\n"), V{"a"});
    EXPECT_EQ(text::splitLines(""), V{});
}

TEST(TextUtilTest, SplitCountsOnlyKeptPieces) {
    using V = std::vector<std::string_view>;
    // The limit counts splits that kept a piece: "a" is one, the empty piece after it is dropped
    // uncounted, "b" is two. The rest then follows verbatim from just behind the next separator,
    // leading space included.
    EXPECT_EQ(text::split("a  b  c d", ' ', true, 2), (V{"a", "b", " c d"}));
    EXPECT_EQ(text::split("  a", ' ', true, 1), V{"a"});
    EXPECT_EQ(text::split(";a;;b;", ';'), (V{"a", "b"}));
    EXPECT_EQ(text::split("a::b", ':', false), (V{"a", "", "b"}));
    // With empty pieces kept, empty input is one empty piece; with them dropped, it is no piece at
    // all.
    EXPECT_EQ(text::split("", ':', false), V{""});
    EXPECT_EQ(text::split("", ':'), V{});
}

TEST(TextUtilTest, CaseMapping) {
    EXPECT_EQ(text::toLower("VIDEO"), "video");
    EXPECT_EQ(text::toUpper("h264"), "H264");
    // Upper-casing can lengthen the text, here one letter into two, so the result cannot be
    // assumed to fit the input's length.
    EXPECT_EQ(text::toUpper("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(text::toLower("\u00c4"), "\u00e4");
    EXPECT_TRUE(text::equalsIgnoringCase("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(text::equalsIgnoringCase("\u00c4rger", "\u00e4RGER"));
    EXPECT_FALSE(text::equalsIgnoringCase("CSeq", "CSeq "));
}

TEST(TextUtilTest, Integers) {
    EXPECT_EQ(text::parseInt64("-0"), 0);
    EXPECT_EQ(text::parseInt64("007"), 7);
    EXPECT_EQ(text::parseInt64("-"), std::nullopt);
    EXPECT_EQ(text::parseInt64("1 "), std::nullopt);
    EXPECT_EQ(text::parseUInt8("255"), 255);
    EXPECT_EQ(text::parseUInt8("256"), std::nullopt);
    EXPECT_EQ(text::parseUInt8("+7"), 7);
    EXPECT_EQ(text::parseUInt8("-0"), 0);
    EXPECT_EQ(text::parseUInt8("-1"), std::nullopt);
    // Leading zeros are no overflow: the range check has to look at the value, not at the number
    // of digits.
    EXPECT_EQ(text::parseUInt8("00000000000000000096"), 96);
    EXPECT_EQ(text::parseUInt8(""), std::nullopt);
}

TEST(TextUtilTest, LettersAndNumbers) {
    // Beyond ASCII this covers an Arabic digit (U+0663) and a Roman numeral (U+2167); the
    // combining accent U+0301 below counts as neither letter nor number.
    for (const char32_t c : {U'a', U'Z', U'5', U'\u00fc', U'\u4e2d', U'\u0663', U'\u2167'}) {
        EXPECT_TRUE(text::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
    for (const char32_t c : {U' ', U'-', U'!', U'\u00a0', U'\u2022', U'\u0301'}) {
        EXPECT_FALSE(text::isLetterOrNumber(c)) << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace zt
