// Clips of real recordings through the engine facade: our scripted RTSP camera sends a
// real H.264 stream to a stored camera, the recording manager records its main stream,
// and the clip bytes are read back with libavformat. The camera sends one picture per
// step of its manual clock, so every picture's receive date is exact.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZTEngine/archive/RecordingPlayback.hpp"
#include "ZTEngine/client/EngineTestSupport.hpp"
#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {
namespace {

using namespace std::chrono_literals;
using namespace zt::test;
using Session = ScriptedRtspServer::Session;

// Two stretches of 20 s of 25 fps pictures, the second 6 s of camera time after the
// first ends: more than the recorder's largest gap, so it starts a second file.
constexpr int kFirstPictures = 500;
constexpr int kPictures = 1000;
constexpr auto kFrame = 40ms;
constexpr auto kGap = 6s;

std::uint32_t rtpTimeOf(int picture) {
    const std::int64_t ticks = std::int64_t{picture} * 3600 + (picture >= kFirstPictures ? 6 * 90'000 : 0);
    return static_cast<std::uint32_t>(ticks);
}

// The test pictures on the wire: one list of interleaved RTP packets per picture, the
// parameter sets in band before every keyframe as a camera sends them.
const std::vector<std::vector<Bytes>>& wirePictures() {
    static const auto wire = [] {
        std::vector<std::vector<Bytes>> out;
        RTPPacketizer packetizer;
        const auto& units = testPictures();
        for (int i = 0; i < kPictures; ++i) {
            const auto& unit = units[static_cast<std::size_t>(i) % units.size()];
            std::vector<Bytes> nals;
            if (unit.isKeyframe)
                for (const auto& set : unit.parameterSets.ordered(VideoCodec::h264)) nals.push_back(set);
            for (auto nal : NALUnitSplitter::splitLengthPrefixed(unit.bytes(), 4))
                nals.emplace_back(nal.begin(), nal.end());
            std::vector<ByteView> views(nals.begin(), nals.end());
            out.push_back(packetizer.packetize(views, rtpTimeOf(i)));
        }
        return out;
    }();
    return wire;
}

std::string description() {
    const auto& sets = testPictures().front().parameterSets;
    return ScriptedRtspServer::h264SDP(base64::encode(ByteView(sets.sps.front())) + "," +
                                       base64::encode(ByteView(sets.pps.front())));
}

// Sends picture i only once `allowed` passed i, then answers what the client still asks.
struct PacedCamera {
    std::shared_ptr<std::atomic<int>> allowed;

    asio::awaitable<void> operator()(Session& s) const {
        // A long session: no keep-alive falls into the paced stream.
        // The awaited result is named first: g++ 12 mis-compiles the awaited condition.
        const bool ok = static_cast<bool>(co_await s.answerUntilPlay(description(), "CLIP;timeout=600"));
        if (!ok) co_return;
        const auto& wire = wirePictures();
        for (int i = 0; i < static_cast<int>(wire.size()); ++i) {
            while (allowed->load() <= i) co_await s.sleep(1ms);
            for (const auto& packet : wire[static_cast<std::size_t>(i)]) {
                auto [ec, n] = co_await s.writeFrame(0, packet);
                if (ec) co_return;
            }
        }
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            co_await s.reply(*r, 200, "OK");
        }
    }
};

// What libavformat reads in a clip.
struct ProbedClip {
    int streams = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    double duration = 0;
    bool startsWithKeyframe = false;
    int packets = 0;
};

ProbedClip probeClip(const std::filesystem::path& file, const Bytes& bytes) {
    writeFile(file, bytes);
    ProbedClip out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open the clip";
        return out;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) ADD_FAILURE() << "no stream information";
    out.streams = static_cast<int>(format->nb_streams);
    if (out.streams > 0) {
        const auto* parameters = format->streams[0]->codecpar;
        out.codec = parameters->codec_id;
        out.width = parameters->width;
        out.height = parameters->height;
    }
    out.duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (out.packets == 0) out.startsWithKeyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        ++out.packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

class ClipTest : public EngineTest {
  protected:
    std::shared_ptr<std::atomic<int>> allowed = std::make_shared<std::atomic<int>>(0);
    ScriptedRtspServer server{PacedCamera{allowed}};
    std::atomic<int> delivered{0};
    std::shared_ptr<BusSubscription> counter;

    void TearDown() override {
        // Whatever failed, the camera finishes its stream and answers the stop.
        allowed->store(INT_MAX);
        counter.reset();
        EngineTest::TearDown();
    }

    // Records both stretches of the stream from `start` on and waits for both files.
    void record(const CameraSnapshot& camera) {
        (void)list();
        await(engine->setRecording(true, camera.id));
        recording.settle();
        ASSERT_TRUE(onMain([&] { return recording.manager->recorder(camera.id) != nullptr; }));
        const auto managed = streamOf(camera.id);
        ASSERT_TRUE(managed);
        counter = onMain([&] {
            return managed->mainStream()->bus()->subscribe(DeliveryPolicy::recording,
                                                           recording.pool.makeQueue("counter"), false,
                                                           [this](BusFrame) { ++delivered; });
        });
        for (int i = 0; i < kPictures; ++i) {
            allowed->store(i + 1);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (delivered.load() <= i && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(200us);
            ASSERT_GT(delivered.load(), i) << "picture " << i << " never reached the bus";
            cameraClock->advance(kFrame);
            if (i + 1 == kFirstPictures) cameraClock->advance(kGap);
        }
        recording.drainRecorder(camera.id);
        await(engine->setRecording(false, camera.id));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::vector<IndexedSegment> rows;
        while (std::chrono::steady_clock::now() < deadline) {
            rows = recording.segments(camera.id);
            if (rows.size() == 2 && rows[0].end && rows[1].end) break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_TRUE(rows[0].end && rows[1].end);
        // The first file opens at the first picture, the second after the gap.
        EXPECT_EQ(rows[0].start, start);
        EXPECT_EQ(rows[1].start, start + kFirstPictures * kFrame + kGap);
        EXPECT_TRUE(rows[0].complete && rows[1].complete);
    }

    std::chrono::system_clock::time_point start = cameraClock->date();
};

TEST_F(ClipTest, AClipHoldsTheRecordedPicturesOfItsRangeFromAKeyframeAndNothingOutsideTheRecordings) {
    const auto camera =
        seed("Drive", StoredCamera{server.url("/clip"), std::nullopt, std::nullopt, std::nullopt});
    record(camera);
    if (HasFatalFailure()) return;

    struct Case {
        const char* name;
        double from, to;                 // seconds after the first picture
        std::optional<double> duration;  // none: no clip
        std::size_t spans;
    };
    // The first file covers 0-20 s, the second 26-46 s.
    const Case cases[] = {
        {"inside the first file, starting between keyframes", 2.5, 19.5, 17.0, 1},
        {"across the gap from the first file into the second", 12.5, 34.5, 16.0, 2},
        {"the tail of the second file, cut by the range", 30.0, 60.0, 16.0, 1},
        {"where nothing was recorded", 50.0, 70.0, std::nullopt, 0},
        {"recorded, but shorter than the shortest clip", 3.0, 13.0, std::nullopt, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto from = start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      std::chrono::duration<double>(c.from));
        const auto to = start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(c.to));
        const auto playback = await(engine->playback(camera.id, from, to));
        EXPECT_EQ(playback ? playback->spans().size() : 0u, c.spans);
        const auto clip = await(engine->clipData(camera.id, from, to));
        ASSERT_EQ(clip.has_value(), c.duration.has_value());
        if (!clip) continue;
        const auto probed =
            probeClip(recording.folder.path() / ("clip-" + std::to_string(n++) + ".mp4"), *clip);
        EXPECT_EQ(probed.streams, 1);
        EXPECT_EQ(probed.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(probed.width, 320);
        EXPECT_EQ(probed.height, 240);
        EXPECT_NEAR(probed.duration, *c.duration, 0.1);
        EXPECT_TRUE(probed.startsWithKeyframe);
        // Every picture of the range, plus at most the lead-in from the keyframe before it.
        const double pictures = *c.duration / 0.04;
        EXPECT_GE(probed.packets, pictures - 1);
        EXPECT_LE(probed.packets, pictures + 25);
    }
}

}  // namespace
}  // namespace zt
