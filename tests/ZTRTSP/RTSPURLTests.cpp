#include "ZTRTSP/RTSPURL.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zt {
namespace {

struct ParseCase {
    const char* name;
    std::string input;
    std::optional<RTSPURL> expected;
    std::string absolute;  // when expected
};

RTSPURL url(bool secure, std::string host, std::int64_t port, std::string path,
            std::optional<std::string> user = std::nullopt,
            std::optional<std::string> password = std::nullopt) {
    return RTSPURL(secure, std::move(host), port, std::move(path), std::move(user), std::move(password));
}

const std::vector<ParseCase> kCases = {
    {"plain", "rtsp://cam/live", url(false, "cam", 554, "/live"), "rtsp://cam/live"},
    {"upperCaseSchemeKeepsHostCase", "RTSP://Cam.Local/x", url(false, "Cam.Local", 554, "/x"),
     "rtsp://Cam.Local/x"},
    {"secureDefaultPortOmitted", "rtsps://cam:322/s", url(true, "cam", 322, "/s"), "rtsps://cam/s"},
    {"secureOtherPort", "rtsps://cam:7441/s", url(true, "cam", 7441, "/s"), "rtsps://cam:7441/s"},
    {"portWithoutPath", "rtsp://10.0.0.5:8554", url(false, "10.0.0.5", 8554, "/"), "rtsp://10.0.0.5:8554/"},
    {"explicitDefaultPort", "rtsp://cam:554/a", url(false, "cam", 554, "/a"), "rtsp://cam/a"},
    {"queryAfterHost", "rtsp://cam?channel=1", url(false, "cam", 554, "/?channel=1"),
     "rtsp://cam/?channel=1"},
    {"trimmedWhitespaceAndNewlines", " \t\u00a0rtsp://cam/a\r\n\u2028", url(false, "cam", 554, "/a"),
     "rtsp://cam/a"},
    {"credentials", "rtsp://admin:pw@cam/s", url(false, "cam", 554, "/s", "admin", "pw"), "rtsp://cam/s"},
    {"percentDecodedPassword", "rtsp://admin:p%40ss@cam/s", url(false, "cam", 554, "/s", "admin", "p@ss"),
     "rtsp://cam/s"},
    {"invalidEscapeStaysAsWritten", "rtsp://admin:a%zz@cam/s", url(false, "cam", 554, "/s", "admin", "a%zz"),
     "rtsp://cam/s"},
    {"escapeOfInvalidUTF8StaysAsWritten", "rtsp://u:%ff@cam/", url(false, "cam", 554, "/", "u", "%ff"),
     "rtsp://cam/"},
    {"decodedUTF8Password", "rtsp://u:%C3%A9@cam/", url(false, "cam", 554, "/", "u", "\u00e9"),
     "rtsp://cam/"},
    {"passwordWithSlash", "rtsp://admin:a/b@cam:8554/live", url(false, "cam", 8554, "/live", "admin", "a/b"),
     "rtsp://cam:8554/live"},
    {"passwordWithAt", "rtsp://admin:p@ss@cam/live", url(false, "cam", 554, "/live", "admin", "p@ss"),
     "rtsp://cam/live"},
    {"passwordWithSlashAndAt", "rtsp://admin:a/@b@cam/live?x=1",
     url(false, "cam", 554, "/live?x=1", "admin", "a/@b"), "rtsp://cam/live?x=1"},
    {"passwordWithQuestionMark", "rtsp://admin:a?b@cam/live", url(false, "cam", 554, "/live", "admin", "a?b"),
     "rtsp://cam/live"},
    {"atInPathWithoutColonIsPath", "rtsp://cam/a@b", url(false, "cam", 554, "/a@b"), "rtsp://cam/a@b"},
    {"emptyUserKeepsPassword", "rtsp://:secret@cam/", url(false, "cam", 554, "/", std::nullopt, "secret"),
     "rtsp://cam/"},
    {"trailingColonGivesEmptyPassword", "rtsp://admin:@cam/", url(false, "cam", 554, "/", "admin", ""),
     "rtsp://cam/"},
    {"userWithoutPassword", "rtsp://admin@cam/", url(false, "cam", 554, "/", "admin"), "rtsp://cam/"},
    {"bracketedIPv6WithZone", "rtsp://[fe80::1%25en0]:8554/s", url(false, "fe80::1%25en0", 8554, "/s"),
     "rtsp://[fe80::1%25en0]:8554/s"},
    {"bracketedIPv6DefaultPort", "rtsp://[::1]/s", url(false, "::1", 554, "/s"), "rtsp://[::1]/s"},
    {"unbracketedColonsSplitAtLast", "rtsp://fe80::1/s", url(false, "fe80:", 1, "/s"), "rtsp://[fe80:]:1/s"},
    {"plusSignedPort", "rtsp://cam:+8554/", url(false, "cam", 8554, "/"), "rtsp://cam:8554/"},
    {"unicodeHostLetters", "rtsp://kamera-\u00fc\u0431\u4e2d\u0663/",
     url(false, "kamera-\u00fc\u0431\u4e2d\u0663", 554, "/"), "rtsp://kamera-\u00fc\u0431\u4e2d\u0663/"},
    {"nonASCIIPath", "rtsp://cam/k\u00fcche", url(false, "cam", 554, "/k\u00fcche"), "rtsp://cam/k\u00fcche"},
    {"underscorePercentHost", "rtsp://my_cam%1/", url(false, "my_cam%1", 554, "/"), "rtsp://my_cam%1/"},

    {"bracketWithoutClose", "rtsp://[fe80::1/s", std::nullopt, ""},
    {"textAfterBracket", "rtsp://[::1]x/s", std::nullopt, ""},
    {"emptyPortAfterBracket", "rtsp://[::1]:/s", std::nullopt, ""},
    {"portZero", "rtsp://cam:0/", std::nullopt, ""},
    {"port70000", "rtsp://cam:70000/", std::nullopt, ""},
    {"negativePort", "rtsp://cam:-5/", std::nullopt, ""},
    {"emptyPort", "rtsp://cam:/", std::nullopt, ""},
    {"nonNumericPort", "rtsp://cam:abc/", std::nullopt, ""},
    {"hugePort", "rtsp://cam:99999999999999999999/", std::nullopt, ""},
    {"emptyHost", "rtsp:///live", std::nullopt, ""},
    {"emptyBracketHost", "rtsp://[]/live", std::nullopt, ""},
    {"spaceInHost", "rtsp://my cam/", std::nullopt, ""},
    {"symbolInHost", "rtsp://cam!/", std::nullopt, ""},
    {"spaceInPath", "rtsp://cam/a b", std::nullopt, ""},
    {"controlInPath", "rtsp://cam/a\x01", std::nullopt, ""},
    {"deleteInPath", "rtsp://cam/a\x7f", std::nullopt, ""},
    {"httpScheme", "http://cam/", std::nullopt, ""},
    {"schemeWithoutSlashes", "rtsp:cam", std::nullopt, ""},
    {"rtspuScheme", "rtspu://cam/", std::nullopt, ""},
    {"empty", "", std::nullopt, ""},
    {"invalidUTF8Host", "rtsp://ca\xffm/", std::nullopt, ""},
};

class RTSPURLParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(RTSPURLParseTest, ReadsFieldsAndPrintsAbsoluteString) {
    const auto& c = GetParam();
    const auto parsed = RTSPURL::parse(c.input);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.input;
    if (!parsed) return;
    EXPECT_EQ(*parsed, *c.expected);
    EXPECT_EQ(parsed->absoluteString(), c.absolute);
    // The absolute string is a request URI: it parses back to the same address without credentials.
    const auto again = RTSPURL::parse(parsed->absoluteString());
    ASSERT_TRUE(again.has_value());
    RTSPURL withoutCredentials = *parsed;
    withoutCredentials.username.reset();
    withoutCredentials.password.reset();
    EXPECT_EQ(*again, withoutCredentials);
}

INSTANTIATE_TEST_SUITE_P(Table, RTSPURLParseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RTSPURLTest, FieldWiseConstructionDefaultsPortAndSlash) {
    EXPECT_EQ(RTSPURL(false, "h", std::nullopt, "x").port, 554);
    EXPECT_EQ(RTSPURL(true, "h", std::nullopt, "x").port, 322);
    EXPECT_EQ(RTSPURL(true, "h", std::nullopt, "x").pathAndQuery, "/x");
    EXPECT_EQ(RTSPURL(false, "h", 80, "").pathAndQuery, "/");
    // No decoding or validation.
    EXPECT_EQ(RTSPURL(false, "h h", 0, "/a%20", "u%40").username, "u%40");
}

TEST(RTSPURLTest, DescriptionMasksPasswordEvenWhenAbsent) {
    const auto withPassword = RTSPURL::parse("rtsp://admin:topsecret@cam:8554/live");
    ASSERT_TRUE(withPassword);
    EXPECT_EQ(withPassword->description(), "rtsp://admin:\u2022\u2022\u2022@cam:8554/live");
    EXPECT_EQ(withPassword->description().find("topsecret"), std::string::npos);

    const auto userOnly = RTSPURL::parse("rtsps://admin@cam/live");
    EXPECT_EQ(userOnly->description(), "rtsps://admin:\u2022\u2022\u2022@cam/live");

    const auto anonymous = RTSPURL::parse("rtsp://cam/live");
    EXPECT_EQ(anonymous->description(), anonymous->absoluteString());

    // A password-only address shows no user: the description is the absolute string.
    const auto passwordOnly = RTSPURL::parse("rtsp://:pw@cam/");
    EXPECT_EQ(passwordOnly->description(), "rtsp://cam/");
}

TEST(RTSPURLTest, EqualityAndHashCoverEveryField) {
    const RTSPURL base(false, "cam", 554, "/", "u", "p");
    std::vector<RTSPURL> variants = {
        base,
        RTSPURL(true, "cam", 554, "/", "u", "p"),
        RTSPURL(false, "Cam", 554, "/", "u", "p"),
        RTSPURL(false, "cam", 555, "/", "u", "p"),
        RTSPURL(false, "cam", 554, "/x", "u", "p"),
        RTSPURL(false, "cam", 554, "/", std::nullopt, "p"),
        RTSPURL(false, "cam", 554, "/", "u", std::nullopt),
        RTSPURL(false, "cam", 554, "/", "u", ""),
    };
    std::unordered_set<RTSPURL> set(variants.begin(), variants.end());
    EXPECT_EQ(set.size(), variants.size());
    EXPECT_EQ(base, RTSPURL(false, "cam", 554, "/", "u", "p"));
    EXPECT_EQ(std::hash<RTSPURL>{}(base), std::hash<RTSPURL>{}(RTSPURL(false, "cam", 554, "/", "u", "p")));
}

struct ResolveCase {
    std::optional<std::string> control;
    std::string base;
    std::string expected;
};

TEST(RTSPURLTest, ResolvesControlAgainstBase) {
    const std::vector<ResolveCase> cases = {
        {"trackID=1", "rtsp://h/live", "rtsp://h/live/trackID=1"},
        {"trackID=1", "rtsp://h/live/", "rtsp://h/live/trackID=1"},
        {"/media/1", "rtsp://h:8554/live", "rtsp://h:8554/media/1"},
        {"/media/1", "rtsp://h:8554", "rtsp://h:8554/media/1"},
        {"/media/1", "not a url", "not a url/media/1"},
        {"RTSP://other/x", "rtsp://h/live", "RTSP://other/x"},
        {"rtsps://other/x", "rtsp://h/live", "rtsps://other/x"},
        {"*", "rtsp://h/live", "rtsp://h/live"},
        {"", "rtsp://h/live", "rtsp://h/live"},
        {std::nullopt, "rtsp://h/live", "rtsp://h/live"},
        {"stream=0", "", "/stream=0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RTSPURL::resolve(c.control, c.base), c.expected)
            << c.control.value_or("<none>") << " on " << c.base;
    }
}

}  // namespace
}  // namespace zt
