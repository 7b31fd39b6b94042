// A real camera session end to end without sockets: GStreamer's DESCRIBE and PLAY
// replies and the interleaved bytes that followed, through the stream parser, the
// session description and the RTP receive path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ZTRTP/RTPVideoReceiver.hpp"
#include "ZTRTSP/RTSPStreamParser.hpp"
#include "ZTRTSP/SessionDescription.hpp"
#include "ZTRTSP/SessionHeader.hpp"
#include "ZTRTSP/TransportHeader.hpp"

namespace zt {
namespace {

// Replays a recorded camera session from files through the parsers and the RTP receiver. The
// DESCRIBE and SETUP replies are parsed first to learn the video track and the channel that
// carries RTP. The PLAY reply and the interleaved bytes are then joined and fed in chunks to one
// parser, whose frames on the RTP channel go on to the receiver. Negotiation has to come first,
// because the receiver is built from the track's RTP format and frames are sorted by the
// negotiated channel.
Bytes readFixture(const std::string& relative) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

// Feeds the buffer in pieces of at most chunk bytes and collects the items the parser hands out.
// The input must end on a message boundary: skipped or still pending bytes are reported as
// failures. chunk must be above zero, or the loop would not advance.
std::vector<RTSPStreamItem> parseAll(const Bytes& bytes, std::size_t chunk) {
    RTSPStreamParser parser;
    std::vector<RTSPStreamItem> items;
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - i);
        parser.feed(ByteView(bytes.data() + i, n),
                    [&](RTSPStreamItem&& item) { items.push_back(std::move(item)); });
    }
    EXPECT_EQ(parser.skippedBytes(), 0);
    EXPECT_EQ(parser.pendingByteCount(), 0u);
    return items;
}

struct Session {
    VideoTrack track;
    std::uint8_t rtpChannel = 0;
};

Session negotiate(const std::string& codec) {
    const auto describe = parseAll(readFixture("rtsp/describe_" + codec + ".txt"), 4096);
    EXPECT_EQ(describe.size(), 1u);
    const auto* reply = describe.at(0).response();
    EXPECT_TRUE(reply);
    const auto sdp = SessionDescription::parse(reply->bodyText());
    const auto track = sdp.videoTrack();
    EXPECT_TRUE(track);
    const auto setup = parseAll(readFixture("rtsp/setup_" + codec + ".txt"), 4096);
    EXPECT_EQ(setup.size(), 1u);
    const auto transport =
        TransportHeader::parse(setup.at(0).response()->headers.value("Transport").value_or(""));
    EXPECT_TRUE(transport.isTCP);
    EXPECT_TRUE(transport.interleaved);
    EXPECT_TRUE(SessionHeader::parse(setup.at(0).response()->headers.value("Session").value_or("")));
    // Channel 0 is used only when the reply named no interleaved pair, which the expectation above
    // has already reported.
    return Session{*track, transport.interleaved ? transport.interleaved->rtp : std::uint8_t{0}};
}

class CapturedStreamTest : public testing::TestWithParam<std::string> {};

TEST_P(CapturedStreamTest, ParserToReceiverGivesWholePictures) {
    const std::string codec = GetParam();
    const Session session = negotiate(codec);
    const VideoCodec expectedCodec = codec == "h264" ? VideoCodec::h264 : VideoCodec::hevc;
    EXPECT_EQ(session.track.codec, expectedCodec);
    ASSERT_TRUE(session.track.parameterSets.isComplete(expectedCodec));

    Bytes stream = readFixture("rtsp/play_" + codec + ".txt");
    const Bytes media = readFixture("rtsp/interleaved_" + codec + ".bin");
    // With the reply and the media in one buffer, the parser has to pass from text to binary
    // frames, possibly in the middle of a chunk.
    stream.insert(stream.end(), media.begin(), media.end());

    // The client's read size; payload views go to the receiver without a copy.
    RTPVideoReceiver receiver(session.track.rtpFormat());
    std::vector<AccessUnit> pictures;
    std::size_t rtcp = 0;
    RTSPStreamParser parser;
    // This is 16384 bytes, so a stream of 40000 bytes would be fed as 16384, 16384 and 7232.
    constexpr std::size_t kReadSize = 262144 / 16;  // several reads, so compaction runs with views around
    for (std::size_t i = 0; i < stream.size(); i += kReadSize) {
        const std::size_t n = std::min(kReadSize, stream.size() - i);
        parser.feed(ByteView(stream.data() + i, n), [&](RTSPStreamItem&& item) {
            if (const auto* frame = item.interleaved()) {
                // Whatever is not on the RTP channel is counted as RTCP without a look at its
                // content.
                if (frame->channel == session.rtpChannel) {
                    receiver.receive(frame->payload.bytes(),
                                     [&](AccessUnit unit) { pictures.push_back(std::move(unit)); });
                } else {
                    ++rtcp;
                }
            } else {
                ASSERT_TRUE(item.response());
                EXPECT_EQ(item.response()->statusCode, 200);
            }
        });
    }
    EXPECT_EQ(parser.skippedBytes(), 0);
    EXPECT_GT(rtcp, 0u);

    const auto stats = receiver.statistics();
    EXPECT_EQ(stats.lostPackets, 0);
    EXPECT_EQ(stats.malformedPackets, 0);
    EXPECT_EQ(stats.foreignPackets, 0);
    EXPECT_EQ(stats.lateOrDuplicatePackets, 0);
    EXPECT_EQ(stats.framesDroppedCorrupt, 0);

    // About 6 s at 25 fps with a key picture every 25 frames.
    ASSERT_GT(pictures.size(), 100u);
    EXPECT_TRUE(pictures.front().isKeyframe);
    std::size_t keyframes = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& unit = pictures[i];
        EXPECT_EQ(unit.codec, expectedCodec);
        EXPECT_EQ(unit.clockRate, 90000);
        EXPECT_TRUE(unit.parameterSets.isComplete(expectedCodec));
        ASSERT_GT(unit.size(), 4u);
        // Length-prefixed NAL units that exactly fill the picture.
        std::size_t offset = 0;
        const ByteView bytes = unit.bytes();
        while (offset + 4 <= bytes.size()) offset += 4 + readUInt32BE(bytes.data() + offset);
        // A length that is too large carries offset past the end, and a stray tail of one to three
        // bytes leaves it short, so both fail here. Units of 10 and 20 bytes move it from 0 to 14
        // to 38.
        EXPECT_EQ(offset, bytes.size()) << i;
        if (i > 0) {
            EXPECT_GT(unit.ptsTicks, pictures[i - 1].ptsTicks);
        }
        if (unit.isKeyframe) ++keyframes;
    }
    EXPECT_GE(keyframes, 4u);
    // For 150 pictures the limit is 150 / 20 + 1 = 8, while a key picture every 25 frames gives 6.
    EXPECT_LE(keyframes, pictures.size() / 20 + 1);
    // 25 fps at 90 kHz: 3,600 ticks apart on average.
    const double spacing = static_cast<double>(pictures.back().ptsTicks - pictures.front().ptsTicks) /
                           static_cast<double>(pictures.size() - 1);
    EXPECT_NEAR(spacing, 3600.0, 50.0);
    EXPECT_TRUE(receiver.parameterSets().isComplete(expectedCodec));
}

INSTANTIATE_TEST_SUITE_P(GStreamer, CapturedStreamTest, testing::Values("h264", "h265"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zt
