// The RTSP client against a real server (GStreamer's RTSP server on 127.0.0.1):
// live H.264 and H.265, Basic and Digest logins, RTSPS with certificate pins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"
#include "support/rtspserver/Blocking.hpp"

namespace zt {
namespace {

using test::GstRtspServer;
using test::runBlocking;
using Failure = RTSPClient::Failure;
using namespace std::chrono_literals;

GstRtspServer::Options codecOptions(GstRtspServer::Codec codec) {
    GstRtspServer::Options o;
    o.codec = codec;
    return o;
}
GstRtspServer::Options loginOptions(GstRtspServer::Auth auth) {
    GstRtspServer::Options o;
    o.auth = auth;
    o.user = "admin";
    o.password = "s3cret";
    return o;
}
GstRtspServer::Options tlsOptions(const test::TestCertificate& cert) {
    GstRtspServer::Options o;
    o.certificateFile = cert.certificateFile;
    o.keyFile = cert.keyFile;
    return o;
}

struct PacketInfo {
    int version;
    int payloadType;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    bool marker;
};

class RTSPClientRealServerTest : public ::testing::Test {
  protected:
    ThreadPool pool{2};
    SerialQueue queue = pool.makeQueue("test.rtsp");
    // The clients' timeouts run on it and nothing moves it: a loaded machine slows the
    // server down but never makes a connect, a request or the data watchdog expire.
    std::shared_ptr<ManualClock> clock = ManualClock::create();

    std::shared_ptr<RTSPClient> makeClient(const std::string& url,
                                           std::optional<Credentials> credentials = {},
                                           RTSPClient::Configuration config = {}) {
        auto parsed = RTSPURL::parse(url);
        EXPECT_TRUE(parsed) << url;
        return RTSPClient::create(*parsed, std::move(credentials), std::move(config), queue, clock);
    }
    // A finished client leaves nothing asleep on the clock.
    void TearDown() override {
        EXPECT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 0; }));
    }

    // Describes, sets up and plays; returns the first `count` RTP packets.
    std::vector<PacketInfo> stream(const std::shared_ptr<RTSPClient>& client, std::size_t count,
                                   VideoCodec expected) {
        auto described = runBlocking(queue, client->describe());
        VideoTrack track = described.videoTrack();
        EXPECT_EQ(track.codec, expected);
        runBlocking(queue, client->setup(track));
        std::mutex mutex;
        std::vector<PacketInfo> packets;
        runBlocking(queue, client->play(
                               [&](ByteView p) {
                                   if (p.size() < 12) return;
                                   std::lock_guard lock(mutex);
                                   packets.push_back({p[0] >> 6, p[1] & 0x7F, readUInt16BE(&p[2]),
                                                      readUInt32BE(&p[4]), (p[1] & 0x80) != 0});
                               },
                               [](const Failure& f) { ADD_FAILURE() << "terminated: " << f.what(); }));
        test::eventually(queue, [&] {
            std::lock_guard lock(mutex);
            return packets.size() >= count;
        });
        test::onQueue(queue, [&] { client->teardown(); });
        std::lock_guard lock(mutex);
        return packets;
    }
};

class RTSPClientCodecTest : public RTSPClientRealServerTest,
                            public ::testing::WithParamInterface<GstRtspServer::Codec> {};

TEST_P(RTSPClientCodecTest, PlaysLiveStreamInOrder) {
    GstRtspServer server(codecOptions(GetParam()));
    auto client = makeClient(server.url());
    auto codec = GetParam() == GstRtspServer::Codec::h265 ? VideoCodec::hevc : VideoCodec::h264;
    auto packets = stream(client, 150, codec);
    ASSERT_GE(packets.size(), 150u);
    int markers = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].version, 2);
        EXPECT_EQ(packets[i].payloadType, 96);
        if (i > 0) {
            EXPECT_EQ(static_cast<std::uint16_t>(packets[i - 1].sequence + 1), packets[i].sequence);
            EXPECT_GE(static_cast<std::int32_t>(packets[i].timestamp - packets[i - 1].timestamp), 0);
        }
        markers += packets[i].marker;
    }
    EXPECT_GT(markers, 2);
    EXPECT_GT(packets.back().timestamp - packets.front().timestamp, 0u);
    test::onQueue(queue, [&] {
        EXPECT_TRUE(client->isFinished());
        EXPECT_EQ(*client->lastFailure(), Failure::cancelled());
        EXPECT_GE(client->statistics().rtpPackets, 150);
        EXPECT_GT(client->statistics().bytesReceived, 0);
        EXPECT_EQ(client->statistics().skippedBytes, 0);
        // GStreamer lists GET_PARAMETER, so keep-alives use it.
        EXPECT_TRUE(client->publicMethods().contains("GET_PARAMETER"));
        EXPECT_EQ(client->lastCSeq(), 5);  // OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN
    });
}

INSTANTIATE_TEST_SUITE_P(Codecs, RTSPClientCodecTest,
                         ::testing::Values(GstRtspServer::Codec::h264, GstRtspServer::Codec::h265),
                         [](const auto& info) {
                             return info.param == GstRtspServer::Codec::h265 ? "h265" : "h264";
                         });

struct LoginCase {
    const char* name;
    GstRtspServer::Auth auth;
    std::optional<Credentials> credentials;
    std::optional<Failure::Kind> failure;  // none: the stream plays
};

class RTSPClientLoginTest : public RTSPClientRealServerTest,
                            public ::testing::WithParamInterface<LoginCase> {};

TEST_P(RTSPClientLoginTest, AnswersChallenges) {
    const auto& c = GetParam();
    GstRtspServer server(loginOptions(c.auth));
    auto client = makeClient(server.url(), c.credentials);
    if (!c.failure) {
        auto packets = stream(client, 10, VideoCodec::h264);
        EXPECT_GE(packets.size(), 10u);
        return;
    }
    try {
        runBlocking(queue, client->describe());
        FAIL() << "describe succeeded";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), *c.failure) << f.what();
        EXPECT_FALSE(f.isRetryable());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logins, RTSPClientLoginTest,
    ::testing::Values(
        LoginCase{"basic", GstRtspServer::Auth::basic, Credentials{"admin", "s3cret"}, std::nullopt},
        LoginCase{"digest", GstRtspServer::Auth::digest, Credentials{"admin", "s3cret"}, std::nullopt},
        LoginCase{"basicWrongPassword", GstRtspServer::Auth::basic, Credentials{"admin", "wrong"},
                  Failure::Kind::authenticationRejected},
        LoginCase{"digestWrongPassword", GstRtspServer::Auth::digest, Credentials{"admin", "wrong"},
                  Failure::Kind::authenticationRejected},
        LoginCase{"digestNoCredentials", GstRtspServer::Auth::digest, std::nullopt,
                  Failure::Kind::credentialsRequired}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RTSPClientRealServerTest, CredentialsFromTheAddress) {
    GstRtspServer server(loginOptions(GstRtspServer::Auth::digest));
    auto client = makeClient("rtsp://admin:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/stream");
    ASSERT_TRUE(client->credentials());
    EXPECT_EQ(client->credentials()->username, "admin");
    auto described = runBlocking(queue, client->describe());
    EXPECT_EQ(described.videoTrack().codec, VideoCodec::h264);
    test::onQueue(queue, [&] { client->teardown(); });
}

class RTSPClientTLSTest : public RTSPClientRealServerTest {
  protected:
    // One per test program: tests run side by side, and a certificate another one rewrites
    // would be served under this one's pin.
    std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("zt-rtsps-client-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override {
        RTSPClientRealServerTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

TEST_F(RTSPClientTLSTest, RecordsDigestWithoutPinAndAcceptsMatchingPin) {
    auto cert = test::TestCertificate::make(dir, "camera");
    GstRtspServer server(tlsOptions(cert));
    ASSERT_EQ(server.url().rfind("rtsps://", 0), 0u);

    auto first = makeClient(server.url());
    auto packets = stream(first, 20, VideoCodec::h264);
    EXPECT_GE(packets.size(), 20u);
    auto seen = test::onQueue(queue, [&] { return first->peerCertificateSHA256(); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, cert.sha256);
    EXPECT_EQ(seen->size(), 95u);

    RTSPClient::Configuration pinned;
    pinned.pinnedCertificateSHA256 = cert.sha256;
    auto second = makeClient(server.url(), {}, pinned);
    runBlocking(queue, second->describe());
    EXPECT_EQ(test::onQueue(queue, [&] { return second->peerCertificateSHA256(); }), cert.sha256);
    test::onQueue(queue, [&] { second->teardown(); });
}

TEST_F(RTSPClientTLSTest, OtherCertificateOrCaseOfPinIsAMismatch) {
    auto cert = test::TestCertificate::make(dir, "camera-a");
    auto other = test::TestCertificate::make(dir, "camera-b", test::TestCertificate::KeyType::ecP256);
    GstRtspServer server(tlsOptions(cert));
    const std::string upperPin = text::toUpper(cert.sha256);
    for (const auto& pin : {other.sha256, upperPin}) {
        RTSPClient::Configuration config;
        config.pinnedCertificateSHA256 = pin;
        auto client = makeClient(server.url(), {}, config);
        try {
            runBlocking(queue, client->describe());
            FAIL() << "connected with pin " << pin;
        } catch (const Failure& f) {
            EXPECT_EQ(f, Failure::certificateMismatch(cert.sha256)) << f.what();
            EXPECT_FALSE(f.isRetryable());
        }
    }
}

TEST_F(RTSPClientTLSTest, LegacyCameraCertificateConnects) {
    // 1024-bit RSA signed with SHA-1, as older cameras ship.
    auto cert = test::TestCertificate::make(dir, "legacy", test::TestCertificate::KeyType::rsa1024Sha1);
    GstRtspServer server(tlsOptions(cert));
    auto client = makeClient(server.url());
    runBlocking(queue, client->describe());
    EXPECT_EQ(test::onQueue(queue, [&] { return client->peerCertificateSHA256(); }), cert.sha256);
    test::onQueue(queue, [&] { client->teardown(); });
}

// The scheme against the other kind of port of GStreamer's server: a handshake answered
// by a plain RTSP status line is named; the TLS port hangs up on a plain request without
// a byte, which the client alone cannot tell from a camera that drops the connection
// (the camera check asks with a handshake of its own).
TEST_F(RTSPClientTLSTest, ASchemeThatDoesNotMatchThePort) {
    auto cert = test::TestCertificate::make(dir, "camera");
    GstRtspServer secure(tlsOptions(cert));
    GstRtspServer plain(GstRtspServer::Options{});
    struct Case {
        std::string address;
        Failure expected;
        std::int64_t bytesReceived;
    };
    const Case cases[] = {
        {"rtsps://127.0.0.1:" + std::to_string(plain.port()) + "/stream", Failure::notTLS(), 0},
        {"rtsp://127.0.0.1:" + std::to_string(secure.port()) + "/stream", Failure::closedByPeer(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto client = makeClient(c.address);
        try {
            runBlocking(queue, client->describe());
            ADD_FAILURE() << "described";
        } catch (const Failure& f) {
            EXPECT_EQ(f, c.expected) << f.what();
        }
        EXPECT_EQ(test::onQueue(queue, [&] { return client->statistics().bytesReceived; }), c.bytesReceived);
        EXPECT_FALSE(test::onQueue(queue, [&] { return client->peerCertificateSHA256(); }));
    }
}

TEST_F(RTSPClientRealServerTest, ServerKilledWhilePlayingEndsWithClosedByPeer) {
    GstRtspServer server(GstRtspServer::Options{});
    auto client = makeClient(server.url());
    auto described = runBlocking(queue, client->describe());
    runBlocking(queue, client->setup(described.videoTrack()));
    std::promise<Failure> ended;
    std::atomic<int> terminations{0};
    runBlocking(queue, client->play([](ByteView) {},
                                    [&](const Failure& f) {
                                        if (terminations++ == 0) ended.set_value(f);
                                    }));
    server.kill();
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    Failure f = future.get();
    EXPECT_EQ(f, Failure::closedByPeer()) << f.what();
    EXPECT_TRUE(f.isRetryable());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(terminations.load(), 1);
}

}  // namespace
}  // namespace zt
