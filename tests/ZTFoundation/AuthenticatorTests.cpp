/*
 * Checks how WWW-Authenticate values are read into challenges, which of several challenges is
 * chosen, and which Authorization value answers it. Header text goes through AuthChallenge::parse
 * or parseList, and the result goes with credentials into an Authenticator. Its Digest output is
 * often split again by parts() so that single fields can be compared. Many tests pass a fixed
 * cnonce, because a generated one would make the response unpredictable. An Authenticator counts
 * its Digest replies, so the number of earlier authorization() calls shows in nc. The fixture
 * tests take their challenges from recorded 401 replies.
 */
#include "ZTFoundation/Authenticator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/DigestAuth.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

using Params = std::map<std::string, std::string>;

// Parses a header that the test expects to be valid. A failure is reported but does not stop the
// test, which then goes on with an empty challenge and not with an empty optional.
AuthChallenge challenge(std::string_view header) {
    auto parsed = AuthChallenge::parse(header);
    EXPECT_TRUE(parsed) << header;
    return parsed.value_or(AuthChallenge{});
}

// The parseable challenges of the one 401 reply recorded in a fixture file (its header
// lines read plainly; the RTSP parser's own tests read such replies whole).
void readChallenges(const std::string& fixture, std::vector<AuthChallenge>& challenges) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/" + fixture, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string reply = s.str();
    // Keeps only the text before the blank line, so a body can never be taken for headers. Without
    // a blank line find() gives npos and the whole reply is kept.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    const auto lines = text::splitLines(head);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines[0].starts_with("RTSP/1.0 401 ")) << lines[0];
    constexpr std::string_view name = "WWW-Authenticate:";
    for (const auto line : lines) {
        // Header names are matched in any letter case, and a repeated header adds one challenge
        // per line in the order of the reply, which preferred() may depend on.
        if (!text::hasPrefixIgnoringCase(line, name)) continue;
        // A line whose scheme cannot be parsed is skipped and does not fail the read.
        if (auto c = AuthChallenge::parse(text::trimSpacesAndTabs(line.substr(name.size()))))
            challenges.push_back(*c);
    }
}

// The parts of an Authorization value, unquoted.
Params parts(const std::string& authorization) {
    // The prefix "Digest " is 7 characters long, which is where substr() starts. A value shorter
    // than that would make substr() throw.
    EXPECT_EQ(authorization.rfind("Digest ", 0), 0u);
    return AuthChallenge::parseParameters(authorization.substr(7));
}

TEST(AuthChallengeTest, SchemeTokens) {
    EXPECT_EQ(challenge("digest realm=\"x\"").scheme, AuthChallenge::Scheme::digest);
    EXPECT_EQ(challenge("BASIC realm=\"x\"").scheme, AuthChallenge::Scheme::basic);
    // Blanks around the scheme are ignored, and a scheme without parameters is still a valid
    // challenge.
    EXPECT_EQ(challenge("  Digest  ").parameters, Params{});
    EXPECT_EQ(challenge("Digest").parameters, Params{});
    EXPECT_FALSE(AuthChallenge::parse("Negotiate abc"));
    // The scheme must stand as a word of its own; a known name at the start of a longer word is
    // not enough.
    EXPECT_FALSE(AuthChallenge::parse("Digestrealm=x"));
    EXPECT_FALSE(AuthChallenge::parse(""));
    // Unlike parse(), which takes BASIC or digest, this lookup accepts only the exact spelling
    // that rawValue() gives.
    EXPECT_EQ(authSchemeFromRawValue("Basic"), AuthChallenge::Scheme::basic);
    EXPECT_EQ(authSchemeFromRawValue("basic"), std::nullopt);
    EXPECT_EQ(rawValue(AuthChallenge::Scheme::digest), "Digest");
}

TEST(AuthChallengeTest, ParameterReading) {
    // Names are lowered while values keep their case. In quotes a backslash makes the next
    // character literal, so \x becomes x, but a backslash at the very end stays. A repeated name
    // keeps its last value, and an item without a name or without an equals sign is dropped. A
    // missing closing quote takes the rest of the text, commas included. Blanks are trimmed around
    // bare values and kept inside quotes.
    const std::vector<std::pair<std::string, Params>> cases = {
        {R"(Realm="Cam 1", NONCE=abc , stale=TRUE)",
         {{"realm", "Cam 1"}, {"nonce", "abc"}, {"stale", "TRUE"}}},
        {R"(realm="a\"b")", {{"realm", "a\"b"}}},
        {R"(realm="a\\b\x")", {{"realm", "a\\bx"}}},
        {R"(realm="ends with \)", {{"realm", "ends with \\"}}},
        {R"(lonely, realm=x)", {{"realm", "x"}}},
        {R"(realm=1, realm=2)", {{"realm", "2"}}},
        {R"(realm="unterminated, nonce=5)", {{"realm", "unterminated, nonce=5"}}},
        {R"(realm="q"junk, nonce=n)", {{"realm", "q"}, {"nonce", "n"}}},
        {R"(realm="q"x=1, nonce=n)", {{"realm", "q"}, {"x", "1"}, {"nonce", "n"}}},
        {"realm=", {{"realm", ""}}},
        {"realm=   ", {{"realm", ""}}},
        {"\trealm=\t x \t", {{"realm", "x"}}},
        {R"(realm= "  spaced  ")", {{"realm", "  spaced  "}}},
        {"=x, =, ,,", {}},
        {R"(qop="auth,auth-int", algorithm=MD5-sess)", {{"qop", "auth,auth-int"}, {"algorithm", "MD5-sess"}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AuthChallenge::parseParameters(text), expected) << text;
    // The value is compared without regard to case, and anything other than true, or no value at
    // all, means not stale.
    EXPECT_TRUE(challenge("Digest stale=TRUE").isStale());
    EXPECT_FALSE(challenge("Digest stale=yes").isStale());
    EXPECT_FALSE(challenge("Digest").isStale());
}

// Some cameras put every challenge in one header value, separated by commas.
TEST(AuthChallengeTest, ListInOneValue) {
    using S = AuthChallenge::Scheme;
    using Params = std::map<std::string, std::string>;
    struct Case {
        const char* value;
        // A vector of pairs and not a map, since the order of the challenges counts and a scheme
        // may appear twice.
        std::vector<std::pair<S, Params>> expected;
    };
    // A comma separates parameters as well as challenges, so the parser has to look at what
    // follows. A name with an equals sign, even after blanks, belongs to the current challenge,
    // while a bare word such as Basic starts a new one. Commas inside quotes, also after an
    // escaped quote, split nothing. An unsupported scheme is left out without losing the challenge
    // after it.
    const std::vector<Case> cases = {
        {R"(Basic realm="cam")", {{S::basic, {{"realm", "cam"}}}}},
        {R"(Basic realm="a, b", Digest realm="a", nonce="n", qop="auth,auth-int")",
         {{S::basic, {{"realm", "a, b"}}},
          {S::digest, {{"realm", "a"}, {"nonce", "n"}, {"qop", "auth,auth-int"}}}}},
        {R"(Digest realm="a", nonce = "n",Basic realm="a")",
         {{S::digest, {{"realm", "a"}, {"nonce", "n"}}}, {S::basic, {{"realm", "a"}}}}},
        {R"(Negotiate, Digest realm="a", nonce="n")", {{S::digest, {{"realm", "a"}, {"nonce", "n"}}}}},
        {R"(NTLM abc==, basic)", {{S::basic, {}}}},
        {R"(Digest ,realm="a", nonce="n")", {{S::digest, {{"realm", "a"}, {"nonce", "n"}}}}},
        {R"(Digest realm="x\", Basic", nonce="n")", {{S::digest, {{"realm", "x\", Basic"}, {"nonce", "n"}}}}},
        {"", {}},
        {" , ,", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<S, Params>> got;
        for (const auto& challenge : AuthChallenge::parseList(c.value))
            got.emplace_back(challenge.scheme, challenge.parameters);
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

TEST(AuthChallengeTest, PreferredChoice) {
    const auto basic = challenge("Basic realm=\"b\"");
    const auto basic2 = challenge("Basic realm=\"b2\"");
    const auto md5 = challenge("Digest realm=\"d\", nonce=\"n\"");
    const auto md5Sess = challenge("Digest realm=\"d\", nonce=\"n\", algorithm=md5-SESS");
    const auto sha256 = challenge("Digest realm=\"d\", nonce=\"n\", algorithm=SHA-256");
    const auto sha512 = challenge("Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256");
    // Digest wins over Basic although Basic is listed first.
    EXPECT_EQ(AuthChallenge::preferred({basic, md5}), md5);
    // Between equals the first one listed wins.
    EXPECT_EQ(AuthChallenge::preferred({basic, basic2}), basic);
    EXPECT_EQ(AuthChallenge::preferred({}), std::nullopt);
    // RFC 7616 order (strongest first) must not push out the MD5 challenge.
    EXPECT_EQ(AuthChallenge::preferred({sha256, md5}), md5);
    EXPECT_EQ(AuthChallenge::preferred({sha256, md5Sess}), md5Sess);
    // SHA-256 can be computed, so it still beats Basic even though it gives way to MD5.
    EXPECT_EQ(AuthChallenge::preferred({basic, sha256}), sha256);
    EXPECT_EQ(AuthChallenge::preferred({sha512, sha256}), sha256);
    // A Digest algorithm that cannot be computed ranks below Basic, because its answer could not
    // match. It is still returned when nothing else is offered, as the next check shows.
    EXPECT_EQ(AuthChallenge::preferred({sha512, basic}), basic);
    EXPECT_EQ(AuthChallenge::preferred({sha512}), sha512);
}

TEST(AuthenticatorTest, Basic) {
    Authenticator a(challenge("Basic realm=\"x\""), {"admin", "s3cret"});
    EXPECT_EQ(a.authorization("DESCRIBE", "rtsp://h/"),
              "Basic " + base64::encode(std::string_view("admin:s3cret")));
    // Basic has no nonce, so answering with it must leave the counter alone.
    EXPECT_EQ(a.nonceCount(), 0u);
    Authenticator empty(challenge("Basic"), {"admin", ""});
    EXPECT_EQ(empty.authorization("X", "y"), "Basic YWRtaW46");
    // User and password are encoded byte for byte, without conversion to another character set;
    // the expected value is built from the same literals.
    Authenticator unicode(challenge("Basic"), {"\u00fcser", "p\u00e4ss"});
    EXPECT_EQ(unicode.authorization("X", "y"),
              "Basic " + base64::encode(std::string_view("\u00fcser:p\u00e4ss")));
}

TEST(AuthenticatorTest, MD5Hex) {
    EXPECT_EQ(Authenticator::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Authenticator::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// RFC 2617 section 3.5 and RFC 7616 section 3.9.1 examples.
TEST(AuthenticatorTest, DigestResponseVectors) {
    // No algorithm is given here, which means MD5. The password differs from the calls below in
    // one letter, Of against of, and the hash depends on it, so the examples cannot share it.
    EXPECT_EQ(Authenticator::digestResponse("Mufasa", "Circle Of Life", "testrealm@host.com",
                                            "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html",
                                            std::nullopt, "auth", "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
    const char* nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const char* cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    EXPECT_EQ(Authenticator::digestResponse("Mufasa", "Circle of Life", "http-auth@example.org", nonce, "GET",
                                            "/dir/index.html", "MD5", "auth", "00000001", cnonce),
              "8ca523f5e9506fed4657c9700eebdbec");
    // The inputs are those of the MD5 call above and only the algorithm name changes, so this
    // shows that the name selects the hash.
    EXPECT_EQ(Authenticator::digestResponse("Mufasa", "Circle of Life", "http-auth@example.org", nonce, "GET",
                                            "/dir/index.html", "SHA-256", "auth", "00000001", cnonce),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

TEST(AuthenticatorTest, DigestAuthorizationParts) {
    // The third argument fixes the cnonce, which makes the complete header below predictable.
    Authenticator a(challenge(R"(Digest realm="cam", nonce="abc", opaque="op", qop="auth,auth-int")"),
                    {"admin", "pw"}, "0123456789abcdef");
    const std::string first = a.authorization("DESCRIBE", "rtsp://h/live");
    // Compares the whole text, so the order of the fields and their quoting count too: qop and nc
    // are bare, the others quoted. No algorithm appears because the challenge named none.
    EXPECT_EQ(first,
              "Digest username=\"admin\", realm=\"cam\", nonce=\"abc\", uri=\"rtsp://h/live\", response=\"" +
                  Authenticator::digestResponse("admin", "pw", "cam", "abc", "DESCRIBE", "rtsp://h/live",
                                                std::nullopt, "auth", "00000001", "0123456789abcdef") +
                  "\", opaque=\"op\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\"");
    // A second request under the same nonce raises nc from 00000001 to 00000002 and keeps the
    // cnonce, even though method and URI have changed.
    const auto second = parts(a.authorization("SETUP", "rtsp://h/live/track1"));
    EXPECT_EQ(second.at("nc"), "00000002");
    EXPECT_EQ(second.at("cnonce"), "0123456789abcdef");
    EXPECT_EQ(a.nonceCount(), 2u);

    // Without a third argument the cnonce is generated: 16 lower-case hex digits, different for
    // each Authenticator.
    Authenticator next(a.challenge(), a.credentials());
    EXPECT_EQ(next.cnonce().size(), 16u);
    EXPECT_TRUE(std::all_of(next.cnonce().begin(), next.cnonce().end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_NE(next.cnonce(), Authenticator(a.challenge(), a.credentials()).cnonce());
    // The count belongs to the Authenticator and not to the challenge, so a new one starts at 1
    // although the same nonce was already used twice.
    EXPECT_EQ(parts(next.authorization("PLAY", "u")).at("nc"), "00000001");
}

TEST(AuthenticatorTest, DigestQopChoice) {
    // Each case pairs a qop parameter with whether the reply uses qop. The value is read as a
    // list, trimmed and compared without regard to case, and only auth is taken up. If just
    // auth-int is offered, or nothing, the reply uses the form without qop.
    const std::vector<std::pair<std::string, bool>> cases = {{"qop=AUTH", true},
                                                             {"qop=\" auth-int , auth \"", true},
                                                             {"qop=auth-int", false},
                                                             {"qop=\"\"", false},
                                                             {"", false}};
    for (const auto& [qop, withQop] : cases) {
        Authenticator a(challenge("Digest realm=r, nonce=n, " + qop), {"u", "p"}, "c");
        const auto p = parts(a.authorization("M", "/u"));
        // The three fields go together: nc and cnonce are sent only along with qop.
        EXPECT_EQ(p.count("qop"), withQop ? 1u : 0u) << qop;
        EXPECT_EQ(p.count("nc"), withQop ? 1u : 0u) << qop;
        EXPECT_EQ(p.count("cnonce"), withQop ? 1u : 0u) << qop;
        // With qop the hash also covers nc, cnonce and the qop value. Without it, it is MD5 over
        // HA1, nonce and HA2, here MD5(u:r:p), n and MD5(M:/u), joined by colons.
        const std::string expected =
            withQop ? Authenticator::digestResponse("u", "p", "r", "n", "M", "/u", std::nullopt, "auth",
                                                    "00000001", "c")
                    : Authenticator::md5Hex(Authenticator::md5Hex("u:r:p") +
                                            ":n:" + Authenticator::md5Hex("M:/u"));
        EXPECT_EQ(p.at("response"), expected) << qop;
    }
}

TEST(AuthenticatorTest, DigestAlgorithms) {
    const Credentials login{"u", "p"};
    // Builds a new Authenticator for each header, so every reply is the first under its nonce and
    // has nc 00000001.
    const auto responseFor = [&](const std::string& header) {
        Authenticator a(challenge(header), login, "c");
        return parts(a.authorization("M", "/u"));
    };
    const std::string ha2 = Authenticator::md5Hex("M:/u");
    // MD5-sess in any letter case: session HA1, label as the server spelled it.
    auto sess = responseFor("Digest realm=r, nonce=n, algorithm=Md5-Sess");
    EXPECT_EQ(sess.at("algorithm"), "Md5-Sess");
    EXPECT_EQ(
        sess.at("response"),
        Authenticator::md5Hex(Authenticator::md5Hex(Authenticator::md5Hex("u:r:p") + ":n:c") + ":n:" + ha2));
    // The label only echoes the server. MD5 is used in both of these cases but is named only where
    // the challenge named it.
    EXPECT_EQ(responseFor("Digest realm=r, nonce=n").count("algorithm"), 0u);
    EXPECT_EQ(responseFor("Digest realm=r, nonce=n, algorithm=MD5").at("algorithm"), "MD5");

    // SHA-256 is answered with SHA-256, and labelled so.
    const auto sha = [](const std::string& t) { return digest::hashHex(digest::Algorithm::sha256, t); };
    auto sha256 = responseFor("Digest realm=r, nonce=n, algorithm=SHA-256, qop=auth");
    EXPECT_EQ(sha256.at("algorithm"), "SHA-256");
    // With qop the outer hash covers HA1, nonce, nc, cnonce, qop and HA2 in this order, and all
    // three hashes use SHA-256.
    EXPECT_EQ(sha256.at("response"), sha(sha("u:r:p") + ":n:00000001:c:auth:" + sha("M:/u")));
    auto sha256Sess = responseFor("Digest realm=r, nonce=n, algorithm=sha-256-sess");
    EXPECT_EQ(sha256Sess.at("algorithm"), "sha-256-sess");
    EXPECT_EQ(sha256Sess.at("response"), sha(sha(sha("u:r:p") + ":n:c") + ":n:" + sha("M:/u")));

    // An algorithm we cannot compute is answered with MD5 and not named.
    auto unknown = responseFor("Digest realm=r, nonce=n, algorithm=SHA-512-256");
    // Sending the server's label next to an MD5 response would claim a hash that was not used.
    EXPECT_EQ(unknown.count("algorithm"), 0u);
    EXPECT_EQ(unknown.at("response"), Authenticator::md5Hex(Authenticator::md5Hex("u:r:p") + ":n:" + ha2));
}

TEST(AuthenticatorTest, DigestEscapingAndEmptyValues) {
    // Parsing turns the realm into a"b\c, and writing the reply has to escape it again. The user
    // name and the URI contain quotes for the same reason.
    Authenticator a(challenge(R"(Digest realm="a\"b\\c", nonce="n")"), {"us\"er", "p"}, "c");
    const std::string value = a.authorization("M", "/u\"");
    EXPECT_NE(value.find(R"(username="us\"er")"), std::string::npos) << value;
    EXPECT_NE(value.find(R"(realm="a\"b\\c")"), std::string::npos) << value;
    EXPECT_NE(value.find(R"(uri="/u\"")"), std::string::npos) << value;
    const auto p = parts(value);
    // The hash runs over the plain values, without the backslashes added for the header. Hashing
    // the escaped text would give a different response from the server's.
    EXPECT_EQ(p.at("response"), Authenticator::md5Hex(Authenticator::md5Hex("us\"er:a\"b\\c:p") +
                                                      ":n:" + Authenticator::md5Hex("M:/u\"")));

    // A challenge without realm and nonce is still answered, with both fields written as empty
    // quoted strings and not left out.
    Authenticator bare(challenge("Digest"), {"u", "p"}, "c");
    const std::string bareValue = bare.authorization("M", "/");
    EXPECT_EQ(bareValue.find("Digest username=\"u\", realm=\"\", nonce=\"\", uri=\"/\", response=\""), 0u);
}

TEST(AuthenticatorTest, NonceCountWraps) {
    Authenticator a(challenge("Digest qop=auth"), {"u", "p"}, "c");
    // These replies are thrown away; they only move the count on, so that the next one is number
    // 4.
    for (int i = 0; i < 3; ++i) a.authorization("M", "/");
    EXPECT_EQ(parts(a.authorization("M", "/")).at("nc"), "00000004");
    // The count is 32-bit: the last value before the wrap and the wrapped one.
    const Credentials login{"u", "p"};
    // The count is passed in directly, since reaching it through an Authenticator would take more
    // than four billion calls. It is written as eight lower-case hex digits, padded with zeros.
    EXPECT_EQ(parts(digest::authorization(a.challenge(), login, "M", "/", 0xFFFFFFFFu, "c")).at("nc"),
              "ffffffff");
    EXPECT_EQ(parts(digest::authorization(a.challenge(), login, "M", "/", 0, "c")).at("nc"), "00000000");
}

// The challenge of GStreamer's RTSP server with --auth digest, read from the 401 reply.
TEST(AuthenticatorFixturesTest, GStreamerDigestChallenge) {
    std::vector<AuthChallenge> challenges;
    // A failed read ends the test here, because the checks below need at least one challenge.
    ASSERT_NO_FATAL_FAILURE(readChallenges("rtsp/describe_401_digest.txt", challenges));
    const auto chosen = AuthChallenge::preferred(challenges);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->scheme, AuthChallenge::Scheme::digest);
    EXPECT_EQ(chosen->parameter("realm"), "GStreamer RTSP Server");
    // Only the presence of the nonce is checked. The expected response below takes its value from
    // the fixture, so no nonce is fixed in the test.
    EXPECT_TRUE(chosen->parameter("nonce"));
    Authenticator a(*chosen, {"admin", "s3cret"}, "c");
    const auto p = parts(a.authorization("DESCRIBE", "rtsp://127.0.0.1:8554/stream"));
    EXPECT_EQ(p.count("qop"), 0u);  // no qop offered
    // As no qop was offered, the response is the short form over HA1, nonce and HA2, and the
    // cnonce given above does not enter into it.
    EXPECT_EQ(p.at("response"),
              Authenticator::md5Hex(Authenticator::md5Hex("admin:GStreamer RTSP Server:s3cret") + ":" +
                                    *chosen->parameter("nonce") + ":" +
                                    Authenticator::md5Hex("DESCRIBE:rtsp://127.0.0.1:8554/stream")));
}

// The shared Digest writer as the ONVIF HTTP client uses it (RFC 7616 section 3.9.1).
TEST(DigestAuthTest, HTTPAuthorizationFromChallenge) {
    // The qop list holds a blank after its comma, and auth must still be found in it.
    const auto challenge = AuthChallenge::parse(
        R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, )"
        R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")");
    ASSERT_TRUE(challenge);
    // This function keeps no state: the caller passes the request count, here 1 for nc=00000001,
    // and the cnonce on each call.
    const std::string value =
        digest::authorization(*challenge, {"Mufasa", "Circle of Life"}, "GET", "/dir/index.html", 1,
                              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    // The response equals the SHA-256 result checked in DigestResponseVectors, since the inputs
    // are the same. The algorithm is written without quotes, between response and opaque.
    EXPECT_EQ(
        value,
        "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", "
        "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", algorithm=SHA-256, "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", qop=auth, nc=00000001, "
        "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\"");
}

// GStreamer's RTSP server with --auth basic: one Basic challenge, answered with Basic.
TEST(AuthenticatorFixturesTest, GStreamerBasicChallenge) {
    std::vector<AuthChallenge> challenges;
    ASSERT_NO_FATAL_FAILURE(readChallenges("rtsp/describe_401_basic.txt", challenges));
    const auto chosen = AuthChallenge::preferred(challenges);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->scheme, AuthChallenge::Scheme::basic);
    // No cnonce is passed, because a Basic reply holds only the encoded user and password and is
    // therefore fully predictable.
    Authenticator a(*chosen, {"admin", "s3cret"});
    EXPECT_EQ(a.authorization("DESCRIBE", "rtsp://127.0.0.1/stream"), "Basic YWRtaW46czNjcmV0");
}

// A camera listing SHA-256 before MD5, as RFC 7616 servers do.
TEST(AuthenticatorFixturesTest, SHA256BeforeMD5Camera) {
    std::vector<AuthChallenge> challenges;
    ASSERT_NO_FATAL_FAILURE(readChallenges("rtsp-text/401_sha256_before_md5.txt", challenges));
    // Makes sure that every challenge of the reply was read, so that the choice below is made from
    // the full list.
    ASSERT_EQ(challenges.size(), 3u);
    const auto chosen = AuthChallenge::preferred(challenges);
    ASSERT_TRUE(chosen);
    // MD5 is chosen by rank and not by position, since the reply lists it after SHA-256.
    EXPECT_EQ(chosen->parameter("algorithm"), "MD5");
    Authenticator a(*chosen, {"admin", "pw"}, "c");
    const auto p = parts(a.authorization("DESCRIBE", "rtsp://192.0.2.7/Streaming/Channels/101"));
    // This server names MD5 itself, so the label is echoed, unlike in the reply to a challenge
    // without an algorithm.
    EXPECT_EQ(p.at("algorithm"), "MD5");
    EXPECT_EQ(p.at("qop"), "auth");
}

}  // namespace
}  // namespace zt
