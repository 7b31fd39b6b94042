// Streams with B-frames, end to end: pictures arrive in decode order with presentation
// times that fall back. The display shows every picture once, in presentation order;
// the recorder writes whole files with decode times and composition offsets that
// FFmpeg and GStreamer play in presentation order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/DisplaySink.hpp"
#include "ZTMedia/MP4Repair.hpp"
#include "ZTMedia/MediaComposition.hpp"
#include "ZTMedia/PictureOrder.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "ZTRTP/RTPVideoReceiver.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecorderHarness.hpp"
#include "support/recording/RecordingFiles.hpp"
#include "support/rtspserver/Blocking.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace zt {
namespace {

using namespace std::chrono_literals;

// A camera's B-frame stream through our packetizer and receive path, marked as the
// video source marks it.
std::vector<AccessUnit> receivedBFrameStream(VideoCodec codec) {
    av_log_set_level(AV_LOG_QUIET);
    const auto stream = test::encodeTestPattern(
        {.codec = codec, .width = 320, .height = 180, .frames = 50, .fps = 25, .gop = 25, .bframes = 2});
    RTPPacketizer packetizer{codec, 96, 0xB0B0, 1'000, 1'200, true};
    RTPVideoReceiver receiver(RTPVideoFormat{codec, 96, 90'000, {}, false});
    ReorderDetector detector;
    std::vector<AccessUnit> units;
    auto emit = [&](AccessUnit unit) {
        unit.reorderDepth = detector.observe(unit);
        units.push_back(std::move(unit));
    };
    for (const auto& picture : stream.pictures) {
        for (auto& packet : packetizer.packetize(test::nalUnitsOf(picture),
                                                 7'000 + static_cast<std::uint32_t>(picture.pts90k)))
            receiver.receive(makeShared(std::move(packet)), emit);
    }
    receiver.flush(emit);
    return units;
}

bool presentationFallsBack(const std::vector<AccessUnit>& units) {
    for (std::size_t i = 1; i < units.size(); ++i) {
        if (units[i].ptsTicks < units[i - 1].ptsTicks) return true;
    }
    return false;
}

std::vector<std::int64_t> sortedTimes(const std::vector<AccessUnit>& units) {
    std::vector<std::int64_t> times;
    for (const auto& u : units) times.push_back(u.ptsTicks);
    std::sort(times.begin(), times.end());
    return times;
}

// The live display: a sink on its queue and a renderer decoding on the caller's thread,
// recording the presentation time of every picture put on screen.
class Display {
  public:
    Display() {
        DecodingVideoRenderer::Configuration configuration;
        configuration.startWorker = false;
        configuration.queueCapacity = 1'000;
        renderer_ = DecodingVideoRenderer::create(FrameTarget::create(), configuration);
        renderer_->target()->setOnChange([this] {
            if (auto picture = renderer_->target()->current()) shown.push_back(picture->presentationTicks);
        });
        sink_ = DisplaySink::create({renderer_}, queue_);
    }
    void show(const AccessUnit& unit) {
        bool done = false;
        queue_.post([&] {
            sink_->enqueue(unit, false, false);
            done = true;
        });
        io_.restart();
        while (!done && io_.run_one() > 0) {
        }
        renderer_->processQueued();
    }
    std::vector<std::int64_t> shown;

  private:
    asio::io_context io_;
    SerialQueue queue_{io_.get_executor(), "app.zentaro.display"};
    std::shared_ptr<DecodingVideoRenderer> renderer_;
    std::shared_ptr<DisplaySink> sink_;
};

// Every picture up to the decoder's delay at the end is shown once, in presentation order.
void expectShownInPresentationOrder(const std::vector<std::int64_t>& shown,
                                    const std::vector<AccessUnit>& units) {
    const auto expected = sortedTimes(units);
    ASSERT_GE(shown.size() + 4, expected.size()) << "pictures went missing";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), std::less_equal<>()))
        << "out of order or repeated";
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), expected.begin())) << "a picture was skipped";
}

struct PacketTimes {
    std::int64_t pts = 0, dts = 0;
    bool keyframe = false;
};

// The file's samples in stored (decode) order, as libavformat reads them.
std::vector<PacketTimes> probePackets(const std::filesystem::path& file) {
    std::istringstream lines(
        test::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                         "packet=pts,dts,flags -of csv=p=0 '" +
                         file.string() + "'"));
    std::vector<PacketTimes> packets;
    for (std::string line; std::getline(lines, line);) {
        PacketTimes p;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%ld,%ld,%7s", &p.pts, &p.dts, flags) == 3) {
            p.keyframe = flags[0] == 'K';
            packets.push_back(p);
        }
    }
    return packets;
}

// Presentation times of the pictures FFmpeg decodes from the file, in output order.
std::vector<std::int64_t> decodedFrameTimes(const std::filesystem::path& file) {
    std::istringstream lines(
        test::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                         "frame=pts -of csv=p=0 '" +
                         file.string() + "'"));
    std::vector<std::int64_t> times;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) times.push_back(std::stoll(line));
    }
    return times;
}

// Presentation times GStreamer's demuxer and decoder hand to the sink, in order.
std::vector<std::string> gstreamerFrameTimes(const std::filesystem::path& file, VideoCodec codec,
                                             int* status) {
    const std::string decoder =
        codec == VideoCodec::hevc ? "h265parse ! avdec_h265" : "h264parse ! avdec_h264";
    const std::string out =
        test::runCommand("gst-launch-1.0 -v filesrc location='" + file.string() + "' ! qtdemux ! " + decoder +
                             " ! fakesink sync=false silent=false 2>&1",
                         status);
    std::vector<std::string> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("pts: ");
        if (line.find("chain") == std::string::npos || at == std::string::npos) continue;
        times.push_back(line.substr(at + 5, line.find(',', at) - at - 5));
    }
    return times;
}

// Presentation times of the pictures FFmpeg decodes from bytes, in output order.
std::vector<std::int64_t> decodedFrameTimes(const Bytes& bytes) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "clip.mp4";
    test::writeFile(file, bytes);
    return decodedFrameTimes(file);
}

// One recording of a reordered stream: the units (decode order) it was given.
void expectPlayableReorderedRecording(const std::filesystem::path& file,
                                      const std::vector<AccessUnit>& units) {
    SCOPED_TRACE(file.string());
    const Bytes bytes = test::readFile(file);
    const auto boxes = test::topLevelBoxes(bytes);
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(boxes[0], "ftyp");
    EXPECT_EQ(boxes[1], "moov");
    Bytes expected;
    for (const auto& u : units) expected.insert(expected.end(), u.bytes().begin(), u.bytes().end());
    EXPECT_TRUE(test::mediaBytes(bytes) == expected) << "samples are the units in decode order";

    const auto packets = probePackets(file);
    ASSERT_EQ(packets.size(), units.size());
    EXPECT_TRUE(packets.front().keyframe);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].pts, units[i].ptsTicks) << i;  // the units' own times
        EXPECT_LE(packets[i].dts, packets[i].pts) << i;
        if (i > 0) {
            EXPECT_GT(packets[i].dts, packets[i - 1].dts) << i;
        }
    }
    EXPECT_EQ(test::decodeErrors(file), "");
    const auto frames = decodedFrameTimes(file);
    EXPECT_EQ(frames, sortedTimes(units)) << "FFmpeg shows every picture once in presentation order";

    int status = -1;
    const auto gst = gstreamerFrameTimes(file, units.front().codec, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gst.size(), units.size());
    EXPECT_TRUE(std::is_sorted(gst.begin(), gst.end())) << "GStreamer shows them in presentation order";
    EXPECT_EQ(std::adjacent_find(gst.begin(), gst.end()), gst.end());

    // Our own readers: the repair keeps it whole, and playback's track range and clip start at
    // its first picture and hold every one.
    const auto scanned = MP4Repair::inspect(file);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(MP4Repair::repair(file), MP4Repair::Outcome::intact(scanned->fragments));
    EXPECT_EQ(scanned->timeline.samples, std::int64_t(units.size()));
    const auto range = loadVideoTrackRange(file);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, sortedTimes(units).front()) << "the track starts at its first picture";
    // As long as the pictures are shown: their span and one mean frame interval.
    const auto times = sortedTimes(units);
    const double span = double(times.back() - times.front()) / 90'000;
    const double shown = span + span / double(times.size() - 1);
    EXPECT_NEAR(range->durationSeconds(), shown, 1e-3);
    const auto probed = test::probe(file);
    EXPECT_NEAR(probed.duration - probed.startTime, shown, 1e-3);
    MediaComposition composition;
    ASSERT_TRUE(composition.insert(file, CompositionTime::fromSeconds(range->startSeconds()),
                                   CompositionTime::fromSeconds(range->durationSeconds()), 0));
    const auto clip = exportPassthroughMP4(composition, 64 << 20);
    ASSERT_TRUE(clip);
    const auto clipFrames = decodedFrameTimes(*clip);
    EXPECT_EQ(clipFrames.size(), units.size()) << "the clip holds every picture";
    EXPECT_TRUE(std::is_sorted(clipFrames.begin(), clipFrames.end()));
    EXPECT_EQ(std::adjacent_find(clipFrames.begin(), clipFrames.end()), clipFrames.end());
}

// Records the units (receive times 40 ms apart) and returns the closed segments.
std::vector<SegmentRecorder::Segment> record(test::RecorderHarness& h, const std::vector<AccessUnit>& units) {
    h.start();
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56));
    for (std::size_t i = 0; i < units.size(); ++i) h.process(units[i], t0 + 40ms * static_cast<int>(i));
    h.stop();
    EXPECT_TRUE(h.flush(3s));
    return h.closedSegments();
}

class ReorderedStreamTest : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(ReorderedStreamTest, TheDisplayShowsEveryPictureOnceInPresentationOrder) {
    const auto units = receivedBFrameStream(GetParam());
    ASSERT_TRUE(presentationFallsBack(units));
    EXPECT_GT(units.front().reorderDepth, 0) << "declared by the sequence parameter set";
    for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].decodeOrder, std::int64_t(i));
    Display display;
    for (const auto& unit : units) display.show(unit);
    expectShownInPresentationOrder(display.shown, units);
}

TEST_P(ReorderedStreamTest, RecordsIntoWholeFilesThatPlayInPresentationOrder) {
    const auto all = receivedBFrameStream(GetParam());
    // A fresh session: its first picture, a keyframe at time 0, is the file's first.
    ASSERT_TRUE(all.front().isKeyframe);
    ASSERT_EQ(all.front().ptsTicks, 0);
    test::RecorderHarness h;
    const auto segments = record(h, all);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].reason, SegmentRecorder::CloseReason::stopped) << "never closed for falling times";
    EXPECT_TRUE(segments[0].complete);
    EXPECT_EQ(segments[0].frameCount, std::int64_t(all.size()));
    EXPECT_EQ(h.recorder->statistics().framesAwaitingKeyframe, 0);
    const auto frames = decodedFrameTimes(segments[0].url);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), 0) << "presentation starts at the session's first keyframe";
    expectPlayableReorderedRecording(segments[0].url, all);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReorderedStreamTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) {
                             return info.param == VideoCodec::hevc ? std::string("hevc")
                                                                   : std::string("h264");
                         });

// A GStreamer camera sending B-frames, through the video source: what it delivers is shown
// in presentation order and records into a whole file.
TEST(ReorderedCameraTest, GStreamerBFramesAreShownAndRecordedInPresentationOrder) {
    for (const auto codec : {test::GstRtspServer::Codec::h264, test::GstRtspServer::Codec::h265}) {
        test::GstRtspServer::Options options;
        options.codec = codec;
        options.bframes = 2;
        options.width = 320;
        options.height = 180;
        test::GstRtspServer server(options);
        ThreadPool pool(2);
        const SerialQueue queue = pool.makeQueue("app.zentaro.camera");
        auto source = RTSPVideoSource::create(*RTSPURL::parse(server.url()), std::nullopt, {}, queue);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<AccessUnit> units;
        source->start(
            [&](const AccessUnit& unit) {
                std::lock_guard lock(mutex);
                units.push_back(unit);
                changed.notify_all();
            },
            [](const RTSPVideoSource::State&) {});
        {
            std::unique_lock lock(mutex);
            // Three groups of pictures at 25 fps.
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return units.size() >= 80; }));
        }
        test::runBlocking(queue, source->stop());
        std::vector<AccessUnit> received;
        {
            std::lock_guard lock(mutex);
            received = units;
        }
        SCOPED_TRACE(rawValue(received.front().codec));
        ASSERT_TRUE(presentationFallsBack(received));
        EXPECT_GT(received.back().reorderDepth, 0);

        Display display;
        for (const auto& unit : received) display.show(unit);
        expectShownInPresentationOrder(display.shown, received);

        test::RecorderHarness h;
        const auto segments = record(h, received);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].reason, SegmentRecorder::CloseReason::stopped);
        ASSERT_TRUE(received.front().isKeyframe);
        expectPlayableReorderedRecording(segments[0].url, received);
    }
}

}  // namespace
}  // namespace zt
