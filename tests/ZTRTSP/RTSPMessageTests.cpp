#include "ZTRTSP/RTSPMessage.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "ZTRTSP/SessionHeader.hpp"
#include "ZTRTSP/TransportHeader.hpp"

namespace zt {
namespace {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(RTSPHeadersTest, SetRemovesEveryCaseVariantAndAppends) {
    RTSPHeaders headers{{"cseq", "1"}, {"Accept", "application/sdp"}, {"CSEQ", "2"}};
    headers.set("CSeq", "5");
    EXPECT_EQ(headers, (RTSPHeaders{{"Accept", "application/sdp"}, {"CSeq", "5"}}));
    headers.set("accept", "text/plain");  // a set field moves to the end
    EXPECT_EQ(headers, (RTSPHeaders{{"CSeq", "5"}, {"accept", "text/plain"}}));
    headers.append("CSeq", "6");
    EXPECT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.cseq(), 5);
}

TEST(RTSPHeadersTest, LookupsIgnoreCaseAndKeepOrder) {
    const RTSPHeaders headers{{"Content-Length", "10"},
                              {"WWW-Authenticate", "Digest realm=\"a\""},
                              {"www-authenticate", "Basic realm=\"a\""}};
    EXPECT_EQ(headers.value("content-length"), "10");
    EXPECT_EQ(headers.value("Missing"), std::nullopt);
    EXPECT_EQ(headers.values("WWW-Authenticate"),
              (std::vector<std::string>{"Digest realm=\"a\"", "Basic realm=\"a\""}));
    EXPECT_TRUE(headers.values("x").empty());
    // Non-ASCII names fold by Unicode case rules.
    const RTSPHeaders unicode{{"X-\u00c4rger", "1"}};
    EXPECT_EQ(unicode.value("x-\u00e4rger"), "1");
}

TEST(RTSPHeadersTest, EqualityAndHashAreExactAndOrdered) {
    const RTSPHeaders a{{"A", "1"}, {"B", "2"}};
    const RTSPHeaders b{{"B", "2"}, {"A", "1"}};
    const RTSPHeaders c{{"a", "1"}, {"B", "2"}};
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    std::unordered_set<RTSPHeaders> set{a, b, c, RTSPHeaders{{"A", "1"}, {"B", "2"}}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(RTSPHeadersTest, CSeqReading) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {" 42 ", 42},
        {"\t42\u3000", 42},
        {"+7", 7},
        {"-3", -3},
        {"4 2", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"42\r", std::nullopt},
        {"\u0664\u0662", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ((RTSPHeaders{{"CSeq", value}}).cseq(), expected) << value;
    }
    EXPECT_EQ(RTSPHeaders{}.cseq(), std::nullopt);
    EXPECT_EQ((RTSPHeaders{{"cseq", "1"}, {"CSeq", "2"}}).cseq(), 1);
}

TEST(RTSPRequestTest, Serialization) {
    RTSPRequest options{"OPTIONS", "rtsp://cam/x", RTSPHeaders{{"CSeq", "1"}}, {}};
    EXPECT_EQ(text(options.serialized()), "OPTIONS rtsp://cam/x RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(options.cseq(), 1);

    RTSPRequest withBody{"SET_PARAMETER", "*", RTSPHeaders{{"CSeq", "2"}}, Bytes{'a', 'b', 'c'}};
    EXPECT_EQ(text(withBody.serialized()),
              "SET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc");

    RTSPRequest storedLength{"X", "u", RTSPHeaders{{"content-length", "10"}, {"CSeq", "3"}},
                             Bytes{'a', 'b', 'c'}};
    EXPECT_EQ(text(storedLength.serialized()), "X u RTSP/1.0\r\ncontent-length: 10\r\nCSeq: 3\r\n\r\nabc");

    RTSPRequest noHeaders{"GET_PARAMETER", "rtsp://h/\u00e9", {}, {}};
    EXPECT_EQ(text(noHeaders.serialized()), "GET_PARAMETER rtsp://h/\u00e9 RTSP/1.0\r\n\r\n");
}

TEST(RTSPResponseTest, SerializationAndBodyText) {
    RTSPResponse notImplemented{501, "Not Implemented", RTSPHeaders{{"CSeq", "7"}}, {}};
    EXPECT_EQ(text(notImplemented.serialized()), "RTSP/1.0 501 Not Implemented\r\nCSeq: 7\r\n\r\n");
    EXPECT_EQ(notImplemented.cseq(), 7);

    RTSPResponse negative{-1, "", {}, Bytes{'x'}};
    EXPECT_EQ(text(negative.serialized()), "RTSP/1.0 -1 \r\nContent-Length: 1\r\n\r\nx");

    RTSPResponse body{200, "OK", {}, Bytes{'o', 0xff, 'k', 0xe2, 0x82}};
    EXPECT_EQ(body.bodyText(), "o\uFFFDk\uFFFD");
}

struct SessionCase {
    std::string value;
    std::optional<SessionHeader> expected;
};

TEST(SessionHeaderTest, Reading) {
    const std::vector<SessionCase> cases = {
        {"F3A2;timeout=60", SessionHeader{"F3A2", 60}},
        {"abc ; Timeout = 30", SessionHeader{"abc", 30}},
        {"abc;timeout=x;timeout=20", SessionHeader{"abc", 20}},
        {"abc;timeout=", SessionHeader{"abc", std::nullopt}},
        {"abc;timeout", SessionHeader{"abc", std::nullopt}},
        {"abc;timeout=10=2", SessionHeader{"abc", std::nullopt}},
        {"abc;=5", SessionHeader{"abc", std::nullopt}},
        {"abc;timeout=+15;timeout=20", SessionHeader{"abc", 15}},
        {"abc", SessionHeader{"abc", std::nullopt}},
        {";timeout=60", SessionHeader{"timeout=60", std::nullopt}},
        {" ;timeout=60", std::nullopt},
        {"", std::nullopt},
        {";;", std::nullopt},
        {"\t", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionHeader::parse(c.value), c.expected) << c.value;
}

struct TransportCase {
    std::string value;
    TransportHeader expected;
};

TEST(TransportHeaderTest, Reading) {
    using I = TransportHeader::Interleaved;
    const std::vector<TransportCase> cases = {
        {"RTP/AVP/TCP;unicast;interleaved=0-1", {true, I{0, 1}}},
        {"rtp/avp/tcp;Interleaved=4", {true, I{4, 5}}},
        {"RTP/AVP;unicast", {false, std::nullopt}},
        {"RTP/AVP/TCP;interleaved=255", {true, I{255, 0}}},
        {"RTP/AVP/TCP;interleaved=a-1", {true, I{1, 2}}},
        {"RTP/AVP/TCP;interleaved=300-301", {true, std::nullopt}},
        {"RTP/AVP/TCP;interleaved=2-3;interleaved=6-7", {true, I{6, 7}}},
        {"RTP/AVP/TCP;interleaved=2-3;interleaved=x", {true, I{2, 3}}},
        {"RTP/AVP/TCP;interleaved=+2--0", {true, I{2, 0}}},
        {"RTP/AVP/TCP;interleaved=-1-4", {true, I{1, 4}}},
        {"RTP/AVP/TCP;interleaved=0-1,RTP/AVP;unicast", {true, I{0, 1}}},
        {"RTP/AVP;unicast,RTP/AVP/TCP;interleaved=0-1", {false, std::nullopt}},
        {" RTP/AVP/TCP ; interleaved=8-9 ;ssrc=1234;mode=\"PLAY\"", {true, I{8, 9}}},
        {"", {false, std::nullopt}},
        {";;,", {false, std::nullopt}},
        {"TCP", {false, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(TransportHeader::parse(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace zt
