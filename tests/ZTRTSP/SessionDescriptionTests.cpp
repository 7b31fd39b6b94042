#include "ZTRTSP/SessionDescription.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ZTFoundation/Base64.hpp"

namespace zt {
namespace {

std::string readFixture(const std::string& relative) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes b64(const char* text) {
    return *base64::decode(text);
}

const char* kH264SDP =
    "v=0\n"
    "o=- 1 1 IN IP4 10.0.0.2\n"
    "s=Camera\n"
    "a=control:rtsp://10.0.0.2/live\n"
    "m=video 0 RTP/AVP 96\n"
    "a=rtpmap:96 H264/90000\n"
    "a=fmtp:96 packetization-mode=1;Sprop-Parameter-Sets=Z0IAH5WoFAFuQA==,aM48gA==\n"
    "a=control:trackID=1\n"
    "m=audio 0 RTP/AVP 0\n"
    "a=control:trackID=2\n";

std::string withLineEnds(std::string text, const std::string& ending) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += ending;
        else
            out += c;
    }
    return out;
}

TEST(SessionDescriptionTest, ReadsMediaAndAttributes) {
    const auto sdp = SessionDescription::parse(kH264SDP);
    EXPECT_EQ(sdp.control, "rtsp://10.0.0.2/live");
    ASSERT_EQ(sdp.media.size(), 2u);
    const auto& video = sdp.media[0];
    EXPECT_EQ(video.kind, "video");
    EXPECT_EQ(video.payloadTypes, std::vector<std::uint8_t>{96});
    EXPECT_EQ(video.control, "trackID=1");
    EXPECT_EQ(video.rtpMaps.at(96), (MediaDescription::RTPMap{"H264", 90000}));
    const auto& fmtp = video.formatParameters.at(96);
    EXPECT_EQ(fmtp.at("packetization-mode"), "1");
    EXPECT_EQ(fmtp.at("sprop-parameter-sets"), "Z0IAH5WoFAFuQA==,aM48gA==");
    EXPECT_EQ(sdp.media[1].kind, "audio");
    EXPECT_EQ(sdp.media[1].control, "trackID=2");
}

TEST(SessionDescriptionTest, LineEndingsReadAlike) {
    const auto lf = SessionDescription::parse(kH264SDP);
    for (const std::string ending : {"\r\n", "\r", "\u2028", "\u0085", "\n\n", "\x0b", "\x0c", "\u2029"}) {
        EXPECT_EQ(SessionDescription::parse(withLineEnds(kH264SDP, ending)), lf)
            << "ending " << ending.size();
    }
    // Spaces and tabs around lines are trimmed.
    EXPECT_EQ(SessionDescription::parse(withLineEnds(kH264SDP, " \t\n\t ")), lf);
}

TEST(SessionDescriptionTest, H264TrackWithParameterSets) {
    const auto track = SessionDescription::parse(kH264SDP).videoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->codec, VideoCodec::h264);
    EXPECT_EQ(track->payloadType, 96);
    EXPECT_EQ(track->clockRate, 90000);
    EXPECT_EQ(track->control, "trackID=1");
    EXPECT_EQ(track->parameterSets.sps, std::vector<Bytes>{b64("Z0IAH5WoFAFuQA==")});
    EXPECT_EQ(track->parameterSets.pps, std::vector<Bytes>{b64("aM48gA==")});
    EXPECT_FALSE(track->hevcCarriesDON);
}

struct TrackCase {
    const char* name;
    std::string sdp;
    std::optional<VideoTrack> track;
    std::vector<std::string> encodings;
};

VideoTrack h264(std::uint8_t pt, std::int64_t clock = 90000,
                std::optional<std::string> control = std::nullopt, ParameterSets sets = {}) {
    return VideoTrack{VideoCodec::h264, pt, clock, std::move(control), std::move(sets), false};
}

ParameterSets spsPps() {
    return ParameterSets({}, {b64("Z0IAH5WoFAFuQA==")}, {b64("aM48gA==")});
}

const std::vector<TrackCase> kTrackCases = {
    // The unusable JPEG line is still listed (the client reads the list only without a track).
    {"jpegLineThenH264",
     "m=video 0 RTP/AVP 26\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
     h264(96),
     {"JPEG"}},
    {"onlyJpeg", "m=video 0 RTP/AVP 26\n", std::nullopt, {"JPEG"}},
    {"payloadWithoutRtpmap", "m=video 0 RTP/AVP 96\n", std::nullopt, {"PT96"}},
    {"unsupportedEncodingNamed",
     "m=video 0 RTP/AVP 96 26 34\na=rtpmap:96 MP4V-ES/90000\n",
     std::nullopt,
     {"MP4V-ES", "JPEG", "PT34"}},
    {"encodingsOfEveryUnusableVideo",
     "m=video 0 RTP/AVP 26\nm=audio 0 RTP/AVP 0\nm=video 0 RTP/AVP 98\na=rtpmap:98 VP8/90000\n",
     std::nullopt,
     {"JPEG", "VP8"}},
    {"secondPayloadTypeChosen",
     "m=video 0 RTP/AVP 96 97\na=rtpmap:96 MP4V-ES/90000\na=rtpmap:97 H264/90000\n",
     h264(97),
     {}},
    {"lowerCaseEncoding", "m=video 0 RTP/AVP 96\na=rtpmap:96 h264/90000\n", h264(96), {}},
    {"twoSpacesBeforeEncoding", "m=video 0 RTP/AVP 96\na=rtpmap:96  H264/90000\n", h264(96), {}},
    {"noClockRate", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264\n", h264(96), {}},
    {"unreadableClockRate", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/abc\n", h264(96), {}},
    {"zeroClockRateIsAbsent", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/0\n", h264(96), {}},
    {"negativeClockRateIsAbsent", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/-90000\n", h264(96), {}},
    {"otherClockRate", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/48000/2\n", h264(96, 48000), {}},
    {"emptyPiecesInRtpmapDropped", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264//8000\n", h264(96, 8000), {}},
    {"rtpmapWithoutEncodingIgnored", "m=video 0 RTP/AVP 96\na=rtpmap:96\n", std::nullopt, {"PT96"}},
    // Found by fuzzing: blanks alone before the slash trim to no name, an unknown codec.
    {"blankEncodingNameIgnored", "m=video 0 RTP/AVP 96\na=rtpmap:96  /90000\n", std::nullopt, {"PT96"}},
    {"blankAndTabEncodingNameIgnored",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 \t/90000\n",
     std::nullopt,
     {"PT96"}},
    {"blankEncodingNameKeepsEarlierRtpmap",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=rtpmap:96  /8000\n",
     h264(96),
     {}},
    {"rtpmapBadPayloadIgnored", "m=video 0 RTP/AVP 96\na=rtpmap:x96 H264/90000\n", std::nullopt, {"PT96"}},
    {"laterRtpmapReplaces",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=rtpmap:96 VP8/90000\n",
     std::nullopt,
     {"VP8"}},
    {"unpaddedSprops",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=Z0IAH5WoFAFuQA,aM48gA\n",
     h264(96, 90000, std::nullopt, spsPps()),
     {}},
    {"invalidSpropPieceDropped",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets= Z0IAH5WoFAFuQA== "
     ",!!!!,,aM48gA==\n",
     h264(96, 90000, std::nullopt, spsPps()),
     {}},
    {"fmtpWithoutSpaceIgnored",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96;sprop-parameter-sets=Z0IAH5WoFAFuQA==\n",
     h264(96),
     {}},
    {"fmtpOfOtherPayloadNotUsed",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:97 sprop-parameter-sets=Z0IAH5WoFAFuQA==\n",
     h264(96),
     {}},
    {"controlAfterMediaLine",
     "a=control:*\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=control: track1 \n",
     h264(96, 90000, "track1"),
     {}},
    {"formatListSkipsNonNumbers", "m=video 0 RTP/AVP x 300 96\na=rtpmap:96 H264/90000\n", h264(96), {}},
    {"upperCaseMediaKind", "m=VIDEO 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n", h264(96), {}},
};

class VideoTrackChoiceTest : public testing::TestWithParam<TrackCase> {};

TEST_P(VideoTrackChoiceTest, ChoosesTrackAndListsEncodings) {
    const auto sdp = SessionDescription::parse(GetParam().sdp);
    EXPECT_EQ(sdp.videoTrack(), GetParam().track);
    EXPECT_EQ(sdp.videoEncodings(), GetParam().encodings);
}

INSTANTIATE_TEST_SUITE_P(Table, VideoTrackChoiceTest, testing::ValuesIn(kTrackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionDescriptionTest, HEVCTrackTakesSetsByTypeAndDONFlag) {
    const std::string base =
        "m=video 0 RTP/AVP 98\na=rtpmap:98 H265/90000\n"
        "a=fmtp:98 "
        "sprop-vps=QAEMAf//BAgAAAMAmAgAAAMAAD+6AkA=;sprop-pps=QgEBBAgAAAMAmAgAAAMAAD+QAKBALj4kpS3SUmF/"
        "+AAIAAtQYGBgQAAAAwBAAAAGQg==;"
        "sprop-sps=RAHAcDBgMSA=";
    // The SPS and PPS are swapped between the parameters: units land by NAL type.
    for (const auto& [suffix, don] :
         std::vector<std::pair<std::string, bool>>{{"\n", false},
                                                   {";sprop-max-don-diff=0\n", false},
                                                   {";sprop-max-don-diff=2\n", true},
                                                   {";sprop-max-don-diff=x\n", false}}) {
        const auto track = SessionDescription::parse(base + suffix).videoTrack();
        ASSERT_TRUE(track);
        EXPECT_EQ(track->codec, VideoCodec::hevc);
        EXPECT_EQ(track->parameterSets.vps.size(), 1u);
        ASSERT_EQ(track->parameterSets.sps.size(), 1u);
        EXPECT_EQ(track->parameterSets.sps[0][0] >> 1, 33);
        ASSERT_EQ(track->parameterSets.pps.size(), 1u);
        EXPECT_EQ(track->parameterSets.pps[0][0] >> 1, 34);
        EXPECT_EQ(track->hevcCarriesDON, don) << suffix;
    }
    const auto hevcName =
        SessionDescription::parse("m=video 0 RTP/AVP 98\na=rtpmap:98 HEVC/90000\n").videoTrack();
    ASSERT_TRUE(hevcName);
    EXPECT_EQ(hevcName->codec, VideoCodec::hevc);
    EXPECT_TRUE(hevcName->parameterSets.isEmpty());
}

TEST(SessionDescriptionTest, FmtpNamesLowerCaseValuesAsWritten) {
    MediaDescription media = MediaDescription::fromMediaLine("video 0 RTP/AVP 96");
    media.apply("fmtp:96 A=Xy; b = 2;noequals;;c==d");
    const auto& p = media.formatParameters.at(96);
    EXPECT_EQ(p.at("a"), "Xy");
    EXPECT_EQ(p.at("b "), " 2");
    EXPECT_EQ(p.at("c"), "=d");
    EXPECT_EQ(p.count("noequals"), 0u);
    media.apply("fmtp:96 z=1");
    EXPECT_EQ(media.formatParameters.at(96).size(), 1u);  // replaced, not merged
    media.apply("fmtp: 96 y=1");
    EXPECT_EQ(media.formatParameters.at(96).size(), 1u);  // empty payload text: ignored
}

TEST(SessionDescriptionTest, MalformedLinesAreSkipped) {
    const auto sdp = SessionDescription::parse("x\n=\nmvideo\n\xff=a\na=control:early\nm=\nm\na=control:x\n");
    EXPECT_EQ(sdp.control, "early");
    ASSERT_EQ(sdp.media.size(), 1u);
    EXPECT_EQ(sdp.media[0].kind, "");
    EXPECT_EQ(sdp.media[0].control, "x");
}

// GStreamer's RTSP server: session control "*", track "stream=0", sprops for H.264.
TEST(SessionDescriptionFixturesTest, GStreamerH264) {
    const auto sdp = SessionDescription::parse(readFixture("rtsp/h264.sdp"));
    EXPECT_EQ(sdp.control, "*");
    const auto track = sdp.videoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->codec, VideoCodec::h264);
    EXPECT_EQ(track->payloadType, 96);
    EXPECT_EQ(track->control, "stream=0");
    EXPECT_TRUE(track->parameterSets.isComplete(VideoCodec::h264));
}

TEST(SessionDescriptionFixturesTest, GStreamerH265) {
    const auto sdp = SessionDescription::parse(readFixture("rtsp/h265.sdp"));
    const auto track = sdp.videoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->codec, VideoCodec::hevc);
    EXPECT_EQ(track->control, "stream=0");
    EXPECT_TRUE(track->parameterSets.isComplete(VideoCodec::hevc));
    EXPECT_FALSE(track->hevcCarriesDON);
}

// A camera whose rtpmap says "H264/0": the track must not carry a zero timescale.
TEST(SessionDescriptionFixturesTest, ZeroClockRateCamera) {
    const auto sdp = SessionDescription::parse(readFixture("rtsp-text/sdp_zero_clock_rate.sdp"));
    const auto track = sdp.videoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->clockRate, 90000);
    EXPECT_EQ(sdp.media[0].rtpMaps.at(96).clockRate, 90000);
}

// Large rates reach the RTP format unchanged (the receiver clamps them to its 32-bit timescale).
TEST(SessionDescriptionTest, LargeClockRatesReachTheRTPFormatUnchanged) {
    for (const std::int64_t rate : {std::int64_t{2'147'483'648}, std::int64_t{99'999'999'999},
                                    std::int64_t{9'223'372'036'854'775'807}}) {
        const auto sdp =
            SessionDescription::parse("m=video 0 RTP/AVP 96\na=rtpmap:96 H264/" + std::to_string(rate) +
                                      "\na=fmtp:96 sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\n");
        const auto track = sdp.videoTrack();
        ASSERT_TRUE(track) << rate;
        const RTPVideoFormat format = track->rtpFormat();
        EXPECT_EQ(format.clockRate, rate);
        EXPECT_EQ(format.payloadType, 96);
        EXPECT_TRUE(format.parameterSets.isComplete(VideoCodec::h264));
    }
}

// Control attribute before the media line, CR LF line ends and sprops without padding.
TEST(SessionDescriptionFixturesTest, UnpaddedSpropsAndSessionControl) {
    const auto sdp = SessionDescription::parse(readFixture("rtsp-text/sdp_unpadded_sprops_crlf.sdp"));
    EXPECT_EQ(sdp.control, "rtsp://192.0.2.10:554/h264/ch1/main/av_stream/");
    const auto track = sdp.videoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->control, "trackID=1");
    EXPECT_EQ(track->parameterSets, spsPps());
}

}  // namespace
}  // namespace zt
