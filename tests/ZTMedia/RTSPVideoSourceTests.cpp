// The video source against a real RTSP server: live pictures that FFmpeg decodes,
// reconnection after the server dies, trust on first use of RTSPS certificates.
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/RTSPVideoSource.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"
#include "support/rtspserver/Blocking.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace zt {
namespace {

using test::GstRtspServer;
using Failure = RTSPClient::Failure;
using State = RTSPVideoSource::State;
using namespace std::chrono_literals;

// Decodes access units in order; counts pictures and errors.
class Decoder {
  public:
    // No stream headers are given to the context here; it learns the picture format from the
    // parameter sets that decode puts in front of each keyframe.
    explicit Decoder(VideoCodec codec) {
        const AVCodec* c =
            avcodec_find_decoder(codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(c);
        // Set before avcodec_open2 so that the decoder fails on damage it detects. Without it a
        // broken unit could be patched over and never reach the errors count.
        context_->err_recognition = AV_EF_EXPLODE;
        avcodec_open2(context_, c, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    // Turns one access unit into an Annex B packet, sends it and takes out every picture that is
    // ready. Units must come in stream order, starting with a keyframe, because later pictures are
    // decoded from earlier ones.
    void decode(const AccessUnit& unit) {
        Bytes annexB;
        auto startCode = [&] { annexB.insert(annexB.end(), {0, 0, 0, 1}); };
        if (unit.isKeyframe) {
            for (const auto& set : unit.parameterSets.ordered(unit.codec)) {
                startCode();
                annexB.insert(annexB.end(), set.begin(), set.end());
            }
        }
        ByteView data = unit.bytes();
        // Each NAL unit is stored as a 4-byte big-endian length and then that many bytes; the
        // length is replaced by a start code. With NAL units of 5 and 3 bytes the data is 16 bytes
        // long: i goes 0, 9, 16 and the loop ends.
        for (std::size_t i = 0; i + 4 <= data.size();) {
            std::size_t n = readUInt32BE(&data[i]);
            startCode();
            annexB.insert(annexB.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 4),
                          data.begin() + static_cast<std::ptrdiff_t>(i + 4 + n));
            i += 4 + n;
        }
        // The packet only borrows annexB and holds no buffer reference, so the library copies the
        // bytes on sending and av_packet_free leaves the vector's memory alone.
        packet_->data = annexB.data();
        packet_->size = static_cast<int>(annexB.size());
        if (avcodec_send_packet(context_, packet_) < 0) errors += 1;
        // One packet may yield no picture while the decoder holds it back, or several at once, so
        // this reads until the decoder has nothing more to give.
        while (avcodec_receive_frame(context_, frame_) == 0) {
            pictures += 1;
            if (frame_->decode_error_flags != 0) errors += 1;
            width = frame_->width;
        }
    }
    int pictures = 0;
    int errors = 0;
    int width = 0;

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// Everything a running source reported, recorded on its queue.
struct Recorder {
    // Guards the fields below: the callbacks write them on the source's queue while the test reads
    // them from its own thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<State> states;
    std::vector<AccessUnit> units;
    std::vector<std::size_t> unitsAtState;  // units received before each state
    // Goes false at the first callback that runs off the queue and stays false, so one check at
    // the end covers the whole run.
    bool onQueue = true;

    // Both callbacks keep a pointer to this recorder, so it must outlive the run it records.
    void start(RTSPVideoSource& source) {
        const SerialQueue& queue = source.queue();
        source.start(
            [this, &queue](const AccessUnit& unit) {
                std::lock_guard lock(mutex);
                onQueue = onQueue && queue.isCurrent();
                units.push_back(unit);
                changed.notify_all();
            },
            [this, &queue](const State& state) {
                std::lock_guard lock(mutex);
                onQueue = onQueue && queue.isCurrent();
                states.push_back(state);
                // Equals the index in units of the first unit that arrives after this state, which
                // lets a test find where a session begins.
                unitsAtState.push_back(units.size());
                changed.notify_all();
            });
    }
    // The predicate runs with the mutex held, so it may read the fields and call countOf but must
    // not lock again. Returns false if it is still unmet at the timeout.
    template <class P>
    bool waitFor(P pred, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }
    // Takes no lock itself: call it from a waitFor predicate or while holding the mutex.
    std::size_t countOf(State::Kind kind) {
        return static_cast<std::size_t>(
            std::count_if(states.begin(), states.end(), [&](const State& s) { return s.kind == kind; }));
    }
};

class RTSPVideoSourceTest : public ::testing::Test {
  protected:
    // Declared before the queue, which is made from it, so that the pool is also destroyed after
    // the queue.
    ThreadPool pool{2};
    SerialQueue queue = pool.makeQueue("app.zentaro.camera");
    // One per test program: tests run side by side, and a certificate another one rewrites
    // would be served under this one's pin.
    std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("zt-rtsp-source-" + std::to_string(::getpid()));

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override {
        // With an error code remove_all does not throw on file system errors, so a failed clean-up
        // cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    static RTSPVideoSource::Configuration fastConfiguration() {
        RTSPVideoSource::Configuration config;
        config.rtsp.connectTimeout = 2s;
        config.rtsp.requestTimeout = 3s;
        config.rtsp.dataTimeout = 3s;
        // Doubling from 100 ms with 20 % jitter: the first wait is 80 to 120 ms, the second 160 to
        // 240 ms, and no wait passes 400 ms.
        config.backoff = Backoff{100ms, 400ms, 0.2, 0};
        return config;
    }

    // The url must parse, since the result is dereferenced unchecked. With the default clock the
    // waits take real time; a test that must control them passes a ManualClock.
    std::shared_ptr<RTSPVideoSource> makeSource(const std::string& url,
                                                std::optional<Credentials> credentials = {},
                                                RTSPVideoSource::Configuration config = fastConfiguration(),
                                                std::shared_ptr<Clock> clock = Clock::system()) {
        return RTSPVideoSource::create(*RTSPURL::parse(url), std::move(credentials), std::move(config), queue,
                                       std::move(clock));
    }

    // Blocks until the source has stopped. Never call it with the recorder's mutex held: the
    // stopped state is reported through a callback that takes that mutex, and both sides would
    // wait for each other.
    void stop(const std::shared_ptr<RTSPVideoSource>& source) { test::runBlocking(queue, source->stop()); }
};

class RTSPVideoSourceCodecTest : public RTSPVideoSourceTest,
                                 public ::testing::WithParamInterface<GstRtspServer::Codec> {};

TEST_P(RTSPVideoSourceCodecTest, DeliversDecodableAccessUnits) {
    GstRtspServer::Options options;
    options.codec = GetParam();
    GstRtspServer server(options);
    VideoCodec codec = GetParam() == GstRtspServer::Codec::h265 ? VideoCodec::hevc : VideoCodec::h264;
    auto source = makeSource(server.url());
    Recorder recorder;
    recorder.start(*source);
    // Enough units for the order and decoding checks below; more may arrive before the stop, so
    // those checks use the actual size.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.units.size() >= 60; }));
    stop(source);

    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.onQueue);
    ASSERT_GE(recorder.states.size(), 3u);
    EXPECT_EQ(recorder.states[0], State::connecting(1));
    EXPECT_EQ(recorder.states[1], State::streaming(codec));
    EXPECT_EQ(recorder.unitsAtState[1], 0u);  // streaming comes before the first unit
    EXPECT_EQ(recorder.states.back(), State::stopped());
    EXPECT_EQ(recorder.countOf(State::Kind::retrying), 0u);

    const auto& units = recorder.units;
    EXPECT_TRUE(units.front().isKeyframe);
    EXPECT_TRUE(units.front().parameterSets.isComplete(codec));
    for (std::size_t i = 1; i < units.size(); ++i) {
        // Strictly greater, so both a repeated timestamp and pictures delivered out of order fail
        // here.
        EXPECT_GT(units[i].ptsTicks, units[i - 1].ptsTicks) << i;
        EXPECT_EQ(units[i].codec, codec);
    }
    Decoder decoder(codec);
    for (const auto& unit : units) decoder.decode(unit);
    EXPECT_EQ(decoder.errors, 0);
    // The decoder is never flushed, so the last few pictures may still be inside it. For 60 units
    // at least 56 pictures must come out.
    EXPECT_GE(decoder.pictures, static_cast<int>(units.size()) - 4);
    EXPECT_EQ(decoder.width, 640);

    // Read on the source's queue, and after the stop: the counts of the last session are still
    // there once the run has ended.
    auto stats = test::onQueue(queue, [&] { return source->statistics(); });
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->packets, 0);
    EXPECT_EQ(stats->lostPackets, 0);
    EXPECT_GE(stats->framesEmitted, 60);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RTSPVideoSourceCodecTest,
                         ::testing::Values(GstRtspServer::Codec::h264, GstRtspServer::Codec::h265),
                         [](const auto& info) {
                             return info.param == GstRtspServer::Codec::h265 ? "h265" : "h264";
                         });

// Takes one source through three attempts: a session that the server's death cuts off, an attempt
// that is refused, and a session with the restarted server.
TEST_F(RTSPVideoSourceTest, ReconnectsAfterServerRestartAndStreamContinues) {
    GstRtspServer server(GstRtspServer::Options{});
    // The back-off waits and every client's timeouts run on it; the test moves it only to
    // end a back-off wait, so the number of attempts does not depend on the machine's speed.
    auto clock = ManualClock::create();
    auto source = makeSource(server.url(), {}, fastConfiguration(), clock);
    Recorder recorder;
    // Once the k-th retry is reported and the source sleeps alone on the clock, ends
    // that wait by moving the clock by its delay.
    auto endBackoff = [&](std::size_t k) {
        // Reports failure through its result because the ASSERT macros return without a value and
        // cannot be used in a lambda that returns bool.
        if (!recorder.waitFor([&] { return recorder.countOf(State::Kind::retrying) >= k; })) return false;
        // The wait must already be asleep on the clock before the clock moves. Advancing earlier
        // would be lost on it: it would start from the new time and nothing would end it.
        if (!test::eventually(queue, [&] { return clock->sleeperCount() == 1; })) return false;
        RTSPVideoSource::Duration after{};
        {
            // The source stays in its wait until the clock moves, so the last state is still the
            // k-th retry. The lock is released before the advance, as the callbacks need it for
            // what follows.
            std::lock_guard lock(recorder.mutex);
            after = recorder.states.back().after;
        }
        clock->advance(after);
        return true;
    };
    recorder.start(*source);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.units.size() >= 10; }));
    server.kill();
    ASSERT_TRUE(endBackoff(1));  // the second attempt finds the server gone
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::retrying) >= 2; }));
    // The source is still held in its second wait here, so the server is listening again before
    // the third attempt is made.
    server.restart();
    std::size_t before = 0;
    {
        std::lock_guard lock(recorder.mutex);
        // No session is open at this point, so the ten further units awaited below can come only
        // from the new one.
        before = recorder.units.size();
    }
    ASSERT_TRUE(endBackoff(2));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::streaming) == 2; }));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.units.size() >= before + 10; }));
    stop(source);
    // This fixture has no such check of its own: a stopped source must leave no wait or timer
    // asleep on the clock.
    EXPECT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 0; }));

    std::lock_guard lock(recorder.mutex);
    std::vector<State::Kind> kinds;
    for (const auto& s : recorder.states) kinds.push_back(s.kind);
    using Kind = State::Kind;
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::connecting, Kind::streaming, Kind::retrying, Kind::connecting,
                                        Kind::retrying, Kind::connecting, Kind::streaming, Kind::stopped}));
    EXPECT_EQ(recorder.states[0], State::connecting(1));
    EXPECT_EQ(recorder.states[1], State::streaming(VideoCodec::h264));
    // The first session ends as the camera drops the connection, later attempts are refused.
    ASSERT_EQ(recorder.states[2].kind, State::Kind::retrying);
    // Only the kind of failure is checked, as the way a dropped connection shows itself may vary.
    EXPECT_TRUE(recorder.states[2].reason->isRetryable());
    ASSERT_GE(recorder.states.size(), 5u);
    EXPECT_EQ(recorder.states[4].reason, Failure::connectionRefused());
    std::int64_t lastAttempt = 1;
    std::vector<double> delays;
    for (const auto& s : recorder.states) {
        if (s.kind == State::Kind::connecting) {
            // The attempt number must be 1 before any retry and then grow by one: at the first
            // connecting delays is empty, so 1 is expected; after one delay it is 2, after two
            // delays 3.
            EXPECT_EQ(s.attempt, lastAttempt == 1 && delays.empty() ? 1 : lastAttempt + 1);
            lastAttempt = s.attempt;
        }
        if (s.kind == State::Kind::retrying) delays.push_back(std::chrono::duration<double>(s.after).count());
        EXPECT_NE(s.kind, State::Kind::failed);
    }
    ASSERT_GE(delays.size(), 2u);
    // 20 % either way of 0.1 s, with 0.0001 s of slack for rounding; the next line does the same
    // for the doubled delay of 0.2 s.
    EXPECT_NEAR(delays[0], 0.1, 0.0201);
    EXPECT_NEAR(delays[1], 0.2, 0.0401);
    for (double d : delays) EXPECT_LE(d, 0.4);
    EXPECT_EQ(recorder.states.back(), State::stopped());
    // The new session starts at a keyframe again.
    std::size_t second = 0;
    // Because of the short circuit, seen counts streaming states only. At the second one the loop
    // takes the number of units received before it, which is the index of the new session's first
    // unit.
    for (std::size_t i = 0, seen = 0; i < recorder.states.size(); ++i)
        if (recorder.states[i].kind == State::Kind::streaming && ++seen == 2)
            second = recorder.unitsAtState[i];
    ASSERT_LT(second, recorder.units.size());
    // Zero would mean that no second streaming state was found, or that the first session had
    // delivered nothing.
    EXPECT_GT(second, 0u);
    EXPECT_TRUE(recorder.units[second].isKeyframe);
}

TEST_F(RTSPVideoSourceTest, FinalFailuresStopTheRun) {
    GstRtspServer::Options options;
    options.auth = GstRtspServer::Auth::digest;
    options.user = "admin";
    options.password = "s3cret";
    GstRtspServer server(options);
    struct Case {
        std::optional<Credentials> credentials;
        Failure expected;
    };
    // The server asks for Digest: a wrong password and no credentials at all must end in different
    // failures, each without a retry.
    for (const auto& c : {Case{Credentials{"admin", "nope"}, Failure::authenticationRejected()},
                          Case{std::nullopt, Failure::credentialsRequired()}}) {
        auto source = makeSource(server.url(), c.credentials);
        Recorder recorder;
        recorder.start(*source);
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::failed) == 1; }));
        // A second start while the ended run is not stopped changes nothing.
        Recorder ignored;
        // The run has failed but stop has not been called, so the source still counts as started
        // and this recorder must stay empty.
        ignored.start(*source);
        // Leaves time for a wrongly begun second run to report something before the checks.
        std::this_thread::sleep_for(200ms);
        stop(source);
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.states,
                  (std::vector<State>{State::connecting(1), State::failed(c.expected), State::stopped()}));
        EXPECT_TRUE(ignored.states.empty());
        // Neither login got as far as a session, so there are no statistics to return.
        EXPECT_FALSE(test::onQueue(queue, [&] { return source->statistics().has_value(); }));
    }
}

TEST_F(RTSPVideoSourceTest, StopDuringBackoffEndsAtOnce) {
    // A port where nothing listens: refused, retried without end.
    std::uint16_t port = 0;
    {
        // Port 0 lets the system choose a free port. The acceptor closes at the end of this block,
        // after which connections to that port are refused.
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    auto config = fastConfiguration();
    // With 20 % jitter the first wait lasts at least 4 s, so a stop that takes under 2 s cannot
    // simply have waited it out.
    config.backoff = Backoff{5s, 60s, 0.2, 0};
    auto source = makeSource("rtsp://127.0.0.1:" + std::to_string(port) + "/stream", {}, config);
    Recorder recorder;
    recorder.start(*source);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::retrying) == 1; }));
    auto began = std::chrono::steady_clock::now();
    stop(source);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    // Time for a stray callback after the stop to show up as a fourth state.
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.states.size(), 3u);
    EXPECT_EQ(recorder.states[0], State::connecting(1));
    EXPECT_EQ(recorder.states[1].kind, State::Kind::retrying);
    EXPECT_EQ(*recorder.states[1].reason, Failure::connectionRefused());
    EXPECT_EQ(recorder.states[2], State::stopped());

    // Stopping a source that never started reports nothing.
    auto idle = makeSource("rtsp://127.0.0.1:" + std::to_string(port) + "/stream");
    stop(idle);
}

TEST_F(RTSPVideoSourceTest, PinsFirstCertificateAndRefusesAnotherOne) {
    auto first = test::TestCertificate::make(dir, "cam-first");
    auto second = test::TestCertificate::make(dir, "cam-second");
    GstRtspServer::Options options;
    options.certificateFile = first.certificateFile;
    options.keyFile = first.keyFile;
    GstRtspServer server(options);

    std::mutex mutex;
    std::vector<std::string> reported;
    auto config = fastConfiguration();
    // Runs while the source works and captures locals by reference, so the source must be stopped
    // before they go out of scope; the mutex guards the list against the test's thread.
    config.onFirstCertificate = [&](const std::string& digest) {
        std::lock_guard lock(mutex);
        reported.push_back(digest);
    };
    auto source = makeSource(server.url(), {}, config);
    Recorder recorder;
    recorder.start(*source);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.units.size() >= 5; }));
    EXPECT_EQ(test::onQueue(queue, [&] { return source->pinnedCertificate(); }), first.sha256);

    // Same camera, same certificate, after a restart: the pin holds and nothing is reported again.
    server.restart();
    // Reaching streaming a second time shows that the pinned certificate was accepted on a new
    // connection.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::streaming) == 2; }));
    // Now it comes back with another certificate.
    options.certificateFile = second.certificateFile;
    options.keyFile = second.keyFile;
    server.restart(options);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::failed) == 1; }));
    stop(source);

    std::lock_guard lock(recorder.mutex);
    // The last state is stopped, so the failure is the one before it.
    const State& failed = recorder.states[recorder.states.size() - 2];
    // The failure carries the digest of the certificate just offered, not the pinned one.
    EXPECT_EQ(failed, State::failed(Failure::certificateMismatch(second.sha256)));
    std::lock_guard lock2(mutex);
    EXPECT_EQ(reported, std::vector<std::string>{first.sha256});
    // The refused certificate must not replace the pin. Entering the queue with both mutexes held
    // cannot block here, because the run is over and no callback is waiting for them.
    EXPECT_EQ(test::onQueue(queue, [&] { return source->pinnedCertificate(); }), first.sha256);
}

// The certificate is seen in the TLS handshake, before the RTSP login, so it is reported and
// adopted even though the wrong password then ends the attempt.
TEST_F(RTSPVideoSourceTest, AdoptsCertificateOfAnAttemptThatFailsLater) {
    auto cert = test::TestCertificate::make(dir, "cam-login");
    GstRtspServer::Options options;
    options.certificateFile = cert.certificateFile;
    options.keyFile = cert.keyFile;
    options.auth = GstRtspServer::Auth::basic;
    options.user = "admin";
    options.password = "s3cret";
    GstRtspServer server(options);
    std::vector<std::string> reported;
    auto config = fastConfiguration();
    // No mutex is needed: the list is read only after stop has returned.
    config.onFirstCertificate = [&](const std::string& digest) { reported.push_back(digest); };
    auto source = makeSource(server.url(), Credentials{"admin", "wrong"}, config);
    Recorder recorder;
    recorder.start(*source);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countOf(State::Kind::failed) == 1; }));
    stop(source);
    std::lock_guard lock(recorder.mutex);
    // Failed directly follows connecting, so no session was ever streaming when the certificate
    // was reported.
    EXPECT_EQ(recorder.states[1], State::failed(Failure::authenticationRejected()));
    EXPECT_EQ(reported, std::vector<std::string>{cert.sha256});
}

}  // namespace
}  // namespace zt
