#include "ZTRTSP/RTSPStreamParser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace zt {
namespace {

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes readFixture(const std::string& relative) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    std::stringstream s;
    s << in.rdbuf();
    return bytes(s.str());
}

struct Collector {
    RTSPStreamParser parser;
    std::vector<RTSPStreamItem> items;

    void feed(std::string_view s) { feed(bytes(s)); }
    void feed(const Bytes& b) {
        parser.feed(b, [this](RTSPStreamItem&& item) { items.push_back(std::move(item)); });
    }
};

Bytes frame(std::uint8_t channel, const Bytes& payload) {
    Bytes out{'$', channel};
    appendUInt16BE(out, static_cast<std::uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(RTSPStreamParserTest, FrameInThreePieces) {
    Collector c;
    const Bytes f = frame(3, bytes("hello"));
    c.feed(Bytes(f.begin(), f.begin() + 1));
    c.feed(Bytes(f.begin() + 1, f.begin() + 3));
    EXPECT_TRUE(c.items.empty());
    c.feed(Bytes(f.begin() + 3, f.end()));
    ASSERT_EQ(c.items.size(), 1u);
    ASSERT_TRUE(c.items[0].interleaved());
    EXPECT_EQ(c.items[0].interleaved()->channel, 3);
    EXPECT_EQ(toBytes(c.items[0].interleaved()->payload.bytes()), bytes("hello"));
    EXPECT_EQ(c.parser.skippedBytes(), 0);
    EXPECT_EQ(c.parser.pendingByteCount(), 0u);
    EXPECT_EQ(c.parser.start(), 0u);
}

TEST(RTSPStreamParserTest, EmptyFrameThenNextItem) {
    Collector c;
    Bytes stream = frame(0, {});
    const Bytes second = frame(255, bytes("x"));
    stream.insert(stream.end(), second.begin(), second.end());
    c.feed(stream);
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_TRUE(c.items[0].interleaved()->payload.empty());
    EXPECT_EQ(c.items[1].interleaved()->channel, 255);
}

TEST(RTSPStreamParserTest, LineBreaksBetweenMessagesAreSkipped) {
    Collector c;
    c.feed("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.parser.skippedBytes(), 2);
    EXPECT_EQ(c.items[1].response()->cseq(), 2);
}

TEST(RTSPStreamParserTest, LowerCaseResponseSkippedToFirstCapital) {
    Collector c;
    try {
        c.feed("rtsp/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
        FAIL() << "expected malformedStartLine";
    } catch (const RTSPParseError& e) {
        EXPECT_EQ(e, RTSPParseError::malformedStartLine("OK"));
        EXPECT_STREQ(e.what(), "malformedStartLine(OK)");
    }
    EXPECT_EQ(c.parser.skippedBytes(), 13);
    EXPECT_EQ(c.parser.pendingByteCount(), 0u);  // the bad message is consumed
}

TEST(RTSPStreamParserTest, ResponseWithoutLengthThenFrame) {
    Collector c;
    Bytes stream = bytes("RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
    const Bytes f = frame(0, bytes("rtp"));
    stream.insert(stream.end(), f.begin(), f.end());
    c.feed(stream);
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_TRUE(c.items[0].response()->body.empty());
    EXPECT_EQ(toBytes(c.items[1].interleaved()->payload.bytes()), bytes("rtp"));
}

TEST(RTSPStreamParserTest, BodyArrivesLater) {
    Collector c;
    c.feed("RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nabc");
    EXPECT_TRUE(c.items.empty());
    c.feed("de");
    ASSERT_EQ(c.items.size(), 1u);
    EXPECT_EQ(c.items[0].response()->body, bytes("abcde"));
}

TEST(RTSPStreamParserTest, BodyLimit) {
    {
        Collector c;
        const std::string head = "RTSP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n";
        c.feed(head);
        c.feed(Bytes(1048576, 'x'));
        ASSERT_EQ(c.items.size(), 1u);
        EXPECT_EQ(c.items[0].response()->body.size(), 1048576u);
    }
    {
        Collector c;
        const std::string head = "RTSP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n";
        EXPECT_THROW(
            {
                try {
                    c.feed(head);
                } catch (const RTSPParseError& e) {
                    EXPECT_EQ(e, RTSPParseError::bodyTooLarge(1048577));
                    EXPECT_STREQ(e.what(), "bodyTooLarge(1048577)");
                    throw;
                }
            },
            RTSPParseError);
        EXPECT_EQ(c.parser.pendingByteCount(), head.size());  // nothing consumed
        EXPECT_THROW(c.feed(""), RTSPParseError);             // and it fails again
    }
}

// The declared length is never used as a length unless it is a non-negative integer.
TEST(RTSPStreamParserTest, UnusableContentLengthMeansNoBody) {
    for (const std::string value :
         {"abc", "-5", "-9223372036854775808", "1e3", "0x10", "99999999999999999999"}) {
        Collector c;
        c.feed("RTSP/1.0 200 OK\r\nContent-Length: " + value + "\r\n\r\nRTSP/1.0 201 Next\r\n\r\n");
        ASSERT_EQ(c.items.size(), 2u) << value;
        EXPECT_TRUE(c.items[0].response()->body.empty()) << value;
        EXPECT_EQ(c.items[1].response()->statusCode, 201);
    }
    Collector c;
    c.feed("RTSP/1.0 200 OK\r\ncontent-length: 2\r\nContent-Length: 9\r\n\r\nokRTSP/1.0 200 OK\r\n\r\n");
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0].response()->body, bytes("ok"));  // the first field decides
}

TEST(RTSPStreamParserTest, HeadLimit) {
    Collector c;
    c.feed(Bytes(65536, 'A'));
    EXPECT_TRUE(c.items.empty());
    try {
        c.feed("A");
        FAIL() << "expected headerTooLarge";
    } catch (const RTSPParseError& e) {
        EXPECT_EQ(e, RTSPParseError::headerTooLarge());
        EXPECT_STREQ(e.what(), "headerTooLarge");
    }
    EXPECT_EQ(c.parser.start(), 0u);
    EXPECT_EQ(c.parser.pendingByteCount(), 65537u);

    // A terminator whose first LF lies at the last searched offset still counts.
    Collector edge;
    std::string head = "OPTIONS * RTSP/1.0\r\nX: " + std::string(65538 - 23, 'a');
    ASSERT_EQ(head.size(), 65538u);
    edge.feed(head + "\n\n");
    ASSERT_EQ(edge.items.size(), 1u);
    EXPECT_EQ(edge.items[0].request()->headers.value("X")->size(), 65538u - 23);
}

// Past the head limit, a line feed at the very end of the received bytes may still
// begin the terminator: the parser waits instead of failing, so the outcome does not
// depend on where a chunk ends.
TEST(RTSPStreamParserTest, HeadLimitDoesNotDependOnChunking) {
    const std::string head = "OPTIONS * RTSP/1.0\r\nX: " + std::string(65536 - 23, 'a');
    for (const std::string terminator : {"\n\n", "\n\r\n"}) {
        const std::string stream = head + terminator;
        for (std::size_t cut = head.size(); cut < stream.size(); ++cut) {
            Collector c;
            c.feed(stream.substr(0, cut));
            EXPECT_TRUE(c.items.empty());
            c.feed(stream.substr(cut));
            EXPECT_EQ(c.items.size(), 1u) << cut;
        }
    }
    Collector notTerminator;
    notTerminator.feed(head + "\n");
    EXPECT_THROW(notTerminator.feed("x"), RTSPParseError);
}

TEST(RTSPStreamParserTest, HeadTerminators) {
    for (const std::string stream : {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nab", "RTSP/1.0 200 OK\nCSeq: 1\n\nab",
                                     "RTSP/1.0 200 OK\nCSeq: 1\n\r\nab"}) {
        Collector c;
        c.feed(stream.substr(0, stream.size() - 2) + "\r\n");  // stray tail is junk
        c.feed("");
        ASSERT_EQ(c.items.size(), 1u);
        EXPECT_EQ(*c.items[0].response(), (RTSPResponse{200, "OK", RTSPHeaders{{"CSeq", "1"}}, {}}));
    }
    // A terminator split across feeds.
    Collector c;
    c.feed("RTSP/1.0 200 OK\r\nCSeq: 1\r\n");
    c.feed("\r");
    EXPECT_TRUE(c.items.empty());
    c.feed("\n");
    EXPECT_EQ(c.items.size(), 1u);
}

struct StartLineCase {
    std::string line;
    std::optional<RTSPStreamItem> item;  // none: malformedStartLine
};

TEST(RTSPStreamParserTest, StartLines) {
    const std::vector<StartLineCase> cases = {
        {"RTSP/1.0 200", RTSPStreamItem{RTSPResponse{200, "", {}, {}}}},
        {"RTSP/2.0 200 OK", RTSPStreamItem{RTSPResponse{200, "OK", {}, {}}}},
        {"RTSP/1.0  200  OK", RTSPStreamItem{RTSPResponse{200, " OK", {}, {}}}},
        {"RTSP/1.0 -1 Odd reason here", RTSPStreamItem{RTSPResponse{-1, "Odd reason here", {}, {}}}},
        {"RTSP/1.0 abc OK", std::nullopt},
        {"RTSP/1.0", std::nullopt},
        {"OPTIONS * RTSP/1.0", RTSPStreamItem{RTSPRequest{"OPTIONS", "*", {}, {}}}},
        {"ANNOUNCE rtsp://h/x RTSP/1.0 extra", RTSPStreamItem{RTSPRequest{"ANNOUNCE", "rtsp://h/x", {}, {}}}},
        {"OPTIONS  * RTSP/1.0", RTSPStreamItem{RTSPRequest{"OPTIONS", "*", {}, {}}}},
        {"OPTIONS *  RTSP/1.0", std::nullopt},  // the third piece keeps its leading space
        {"OPTIONS * rtsp/1.0", std::nullopt},
        {"HTTP/1.1 200 OK", std::nullopt},
        {"GET / HTTP/1.1", std::nullopt},
        {"OPTIONS *", std::nullopt},
    };
    for (const auto& c : cases) {
        Collector collector;
        if (c.item) {
            collector.feed(c.line + "\r\n\r\n");
            ASSERT_EQ(collector.items.size(), 1u) << c.line;
            EXPECT_EQ(collector.items[0], *c.item) << c.line;
        } else {
            try {
                collector.feed(c.line + "\r\n\r\n");
                ADD_FAILURE() << "accepted " << c.line;
            } catch (const RTSPParseError& e) {
                EXPECT_EQ(e, RTSPParseError::malformedStartLine(c.line));
            }
        }
    }
}

TEST(RTSPStreamParserTest, HeaderLines) {
    Collector c;
    c.feed(
        "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\nno colon here\r\n: empty name\r\n"
        "Dup: 1\r\nDup:2\r\n  Spaced\t:\t v a l \r\nURL: rtsp://x:1/\r\nBad: \xff\r\n\r\n");
    ASSERT_EQ(c.items.size(), 1u);
    const auto* request = c.items[0].request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers, (RTSPHeaders{{"CSeq", "3"},
                                             {"", "empty name"},
                                             {"Dup", "1"},
                                             {"Dup", "2"},
                                             {"Spaced", "v a l"},
                                             {"URL", "rtsp://x:1/"},
                                             {"Bad", "\uFFFD"}}));
}

TEST(RTSPStreamParserTest, UnicodeLineBreaksSplitHeadLines) {
    Collector c;
    c.feed("RTSP/1.0 200 OK\u2028CSeq: 9\u0085X: 1\x0bY: 2\r\n\r\n");
    ASSERT_EQ(c.items.size(), 1u);
    EXPECT_EQ(c.items[0].response()->headers, (RTSPHeaders{{"CSeq", "9"}, {"X", "1"}, {"Y", "2"}}));
}

TEST(RTSPStreamParserTest, EmptyFeedAndCompaction) {
    Collector c;
    c.feed("");
    EXPECT_TRUE(c.items.empty());
    EXPECT_EQ(c.parser.bufferLength(), 0u);

    c.feed("RTSP/1.0 200 OK\r\n\r\nRTSP/1.0 200");
    EXPECT_EQ(c.items.size(), 1u);
    // 19 of 31 bytes consumed: more than half, so compacted.
    EXPECT_EQ(c.parser.start(), 0u);
    EXPECT_EQ(c.parser.bufferLength(), 12u);

    Collector small;
    small.feed("RTSP/1.0 200 OK\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 77777777777");
    // 19 of 53 consumed: kept as is until more is consumed.
    EXPECT_EQ(small.parser.start(), 19u);
    EXPECT_EQ(small.parser.pendingByteCount(), 34u);
}

TEST(RTSPStreamParserTest, HandlerFailurePassesThroughAndItemIsConsumed) {
    RTSPStreamParser parser;
    int calls = 0;
    const Bytes stream = bytes("RTSP/1.0 200 OK\r\n\r\nRTSP/1.0 201 OK\r\n\r\n");
    EXPECT_THROW(parser.feed(stream,
                             [&](RTSPStreamItem&&) {
                                 ++calls;
                                 throw std::runtime_error("handler");
                             }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(parser.pendingByteCount(), 19u);
    std::vector<RTSPStreamItem> items;
    parser.feed({}, [&](RTSPStreamItem&& item) { items.push_back(std::move(item)); });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].response()->statusCode, 201);
}

// Payload views stay valid and unchanged across later feeds and compactions.
TEST(RTSPStreamParserTest, HeldPayloadsSurviveCompaction) {
    RTSPStreamParser parser;
    std::vector<SharedByteView> held;
    std::vector<Bytes> expected;
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes payload(1 + rng() % 3000);
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
        expected.push_back(payload);
        Bytes f = frame(0, payload);
        // Split each frame so that items straddle feeds and compaction runs often.
        const std::size_t cut = rng() % f.size();
        for (const auto& piece : {Bytes(f.begin(), f.begin() + static_cast<long>(cut)),
                                  Bytes(f.begin() + static_cast<long>(cut), f.end())}) {
            parser.feed(piece, [&](RTSPStreamItem&& item) { held.push_back(item.interleaved()->payload); });
        }
        if (round % 3 == 0) parser.feed(bytes("\r\n"), [](RTSPStreamItem&&) {});
    }
    ASSERT_EQ(held.size(), expected.size());
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(toBytes(held[i].bytes()), expected[i]) << i;
}

TEST(RTSPStreamParserTest, ChunkingDoesNotChangeItems) {
    Bytes stream = readFixture("rtsp/play_h264.txt");
    const Bytes media = readFixture("rtsp/interleaved_h264.bin");
    stream.insert(stream.end(), media.begin(), media.end());
    Collector whole;
    whole.feed(stream);
    ASSERT_GT(whole.items.size(), 100u);
    for (const std::size_t step : {1u, 3u, 1000u, 65536u}) {
        Collector pieces;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            pieces.feed(Bytes(stream.begin() + static_cast<long>(i),
                              stream.begin() + static_cast<long>(std::min(stream.size(), i + step))));
        }
        EXPECT_EQ(pieces.items, whole.items) << step;
        EXPECT_EQ(pieces.parser.skippedBytes(), whole.parser.skippedBytes());
    }
}

// Without views held, compaction moves bytes within the same storage; what is cut
// afterwards must still be the stream's own bytes.
TEST(RTSPStreamParserTest, InPlaceCompactionKeepsStreamIntact) {
    const Bytes stream = readFixture("rtsp/interleaved_h265.bin");
    std::vector<Bytes> expected;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const std::size_t length = readUInt16BE(stream.data() + at + 2);
        expected.emplace_back(stream.begin() + static_cast<long>(at + 4),
                              stream.begin() + static_cast<long>(at + 4 + length));
        at += 4 + length;
    }
    for (const std::size_t step : {7u, 1500u, 70000u}) {
        RTSPStreamParser parser;
        std::vector<Bytes> copies;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            const std::size_t n = std::min(step, stream.size() - i);
            parser.feed(ByteView(stream.data() + i, n), [&](RTSPStreamItem&& item) {
                copies.push_back(toBytes(item.interleaved()->payload.bytes()));
            });
            EXPECT_LE(parser.bufferLength(), 2 * 65536 + 2 * step);
        }
        EXPECT_EQ(copies, expected) << step;
    }
}

// GStreamer's PLAY reply followed by its interleaved RTP (channel 0) and RTCP (channel 1).
TEST(RTSPStreamParserFixturesTest, GStreamerPlayThenInterleaved) {
    for (const std::string codec : {"h264", "h265"}) {
        Bytes stream = readFixture("rtsp/play_" + codec + ".txt");
        const Bytes media = readFixture("rtsp/interleaved_" + codec + ".bin");
        stream.insert(stream.end(), media.begin(), media.end());
        Collector c;
        c.feed(stream);
        ASSERT_FALSE(c.items.empty());
        const auto* play = c.items[0].response();
        ASSERT_TRUE(play);
        EXPECT_EQ(play->statusCode, 200);
        EXPECT_EQ(play->cseq(), 4);
        EXPECT_TRUE(play->headers.value("RTP-Info"));
        std::size_t rtp = 0, rtcp = 0;
        for (std::size_t i = 1; i < c.items.size(); ++i) {
            const auto* f = c.items[i].interleaved();
            ASSERT_TRUE(f);
            ASSERT_GE(f->payload.size(), 12u);
            EXPECT_EQ(f->payload[0] >> 6, 2);  // RTP version 2
            (f->channel == 0 ? rtp : rtcp) += 1;
        }
        EXPECT_GT(rtp, 100u);
        EXPECT_GT(rtcp, 0u);
        EXPECT_EQ(c.parser.skippedBytes(), 0);
        EXPECT_EQ(c.parser.pendingByteCount(), 0u);
    }
}

TEST(RTSPStreamParserFixturesTest, GStreamerDescribeCarriesSDPBody) {
    Collector c;
    c.feed(readFixture("rtsp/describe_h264.txt"));
    ASSERT_EQ(c.items.size(), 1u);
    const auto* describe = c.items[0].response();
    ASSERT_TRUE(describe);
    EXPECT_EQ(describe->headers.value("Content-Type"), "application/sdp");
    EXPECT_EQ(describe->bodyText().substr(0, 4), "v=0\r");
    EXPECT_EQ(describe->body.size(), std::stoul(*describe->headers.value("Content-Length")));
}

// A camera that answers with a server request in the middle of the media.
TEST(RTSPStreamParserFixturesTest, ServerRequestBetweenFrames) {
    Collector c;
    c.feed(readFixture("rtsp-text/server_options_between_frames.bin"));
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.items[0].interleaved()->channel, 0);
    const auto* options = c.items[1].request();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->method, "OPTIONS");
    EXPECT_EQ(options->uri, "*");
    EXPECT_EQ(options->cseq(), 1);
    EXPECT_EQ(c.items[2].interleaved()->channel, 1);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

TEST(SharedByteViewTest, SlicesShareStorage) {
    const SharedByteView whole(Bytes{1, 2, 3, 4, 5});
    const SharedByteView middle = whole.slice(1, 3);
    EXPECT_EQ(toBytes(middle.bytes()), (Bytes{2, 3, 4}));
    EXPECT_EQ(middle.storage(), whole.storage());
    EXPECT_EQ(middle.offset(), 1u);
    EXPECT_EQ(whole.slice(4, 10).size(), 1u);  // clamped
    EXPECT_TRUE(whole.slice(9, 1).empty());
    EXPECT_TRUE(SharedByteView().bytes().empty());
    EXPECT_EQ(middle, SharedByteView(Bytes{2, 3, 4}));
}

}  // namespace
}  // namespace zt
