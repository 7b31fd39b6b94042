// The RTSP client against a scripted loopback camera: what real servers will not
// do on demand (stale nonces, 461, silence, garbage, requests from the camera,
// replies that never come), plus the failure vocabulary itself.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <limits>

#include <boost/asio/ssl/error.hpp>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "support/rtspserver/Blocking.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace zt {
namespace {

using test::runBlocking;
using test::ScriptedRtspServer;
using Session = ScriptedRtspServer::Session;
using Request = ScriptedRtspServer::Request;
using Failure = RTSPClient::Failure;
using namespace std::chrono_literals;

// Drives the RTSP client through failures and odd replies, with coroutines on a loopback server
// playing the camera. The first tests check failure values, timing rules and credentials without a
// connection. In the rest a script object answers the requests, the client runs on a serial queue,
// and most timers sit on a manual clock: a test waits until the expected sleepers are registered,
// advances time, then polls for the effect. A client that is still open at the end of a test has
// to be torn down, since the fixture requires that no sleeper is left on the clock.
TEST(RTSPClientFailureTest, RetryableExactlyForTransientCases) {
    struct Case {
        Failure failure;
        bool retryable;
    };
    // The class of a status code does not decide by itself: 453 may be retried like 500 and 503,
    // while 404, 454 and 499 may not. In the same way a general TLS failure is retryable, but a
    // certificate mismatch is not.
    const std::vector<Case> cases = {
        {Failure::tls(-1), true},
        {Failure::certificateMismatch("ab"), false},
        {Failure::requestTimeout("DESCRIBE"), true},
        {Failure::status(453, "Not Enough Bandwidth", "SETUP"), true},
        {Failure::status(500, "Internal Server Error", "PLAY"), true},
        {Failure::status(503, "Service Unavailable", "DESCRIBE"), true},
        {Failure::status(499, "", "DESCRIBE"), false},
        {Failure::status(404, "Not Found", "DESCRIBE"), false},
        {Failure::status(454, "Session Not Found", "PLAY"), false},
        {Failure::unsupportedCodec({"JPEG"}), false},
        {Failure::protocolViolation("x"), true},
        {Failure::network("x"), true},
        {Failure::connectionRefused(), true},
        {Failure::hostUnreachable(), true},
        {Failure::localNetworkDenied(), false},
        {Failure::connectTimeout(), true},
        {Failure::credentialsRequired(), false},
        {Failure::authenticationRejected(), false},
        {Failure::unsupportedAuthentication(), false},
        {Failure::unsupportedTransport(), false},
        {Failure::noVideoTrack(), false},
        {Failure::dataTimeout(), true},
        {Failure::closedByPeer(), true},
        {Failure::cancelled(), false},
        {Failure::notRTSPServer("HTTP/1.1 200 OK"), true},
        {Failure::tlsExpected(), true},
        {Failure::notTLS(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.isRetryable(), c.retryable) << c.failure.what();
}

// The unequal pairs differ in one place each, so a comparison that ignored that place would fail
// here. Order counts in the codec list, and the method counts in a status even when code and
// reason agree.
TEST(RTSPClientFailureTest, EqualityComparesEveryPayload) {
    EXPECT_EQ(Failure::network("a"), Failure::network("a"));
    EXPECT_NE(Failure::network("a"), Failure::network("b"));
    EXPECT_NE(Failure::unsupportedCodec({"JPEG", "MP4V-ES"}), Failure::unsupportedCodec({"MP4V-ES", "JPEG"}));
    EXPECT_NE(Failure::status(404, "Not Found", "SETUP"), Failure::status(404, "Not Found", "PLAY"));
    EXPECT_NE(Failure::tls(1), Failure::tls(2));
    EXPECT_NE(Failure::closedByPeer(), Failure::cancelled());
    EXPECT_STREQ(Failure::status(404, "Not Found", "DESCRIBE").what(),
                 "status(code: 404, reason: \"Not Found\", method: \"DESCRIBE\")");
}

// The table uses asio's symbolic errors because the numbers behind them differ between platforms.
// Several errors share one failure: a broken pipe, a reset and a socket that is not connected all
// mean that the peer has closed.
TEST(RTSPClientFailureTest, SocketErrorsMapBySymbol) {
    struct Case {
        ErrorCode error;
        Failure failure;
    };
    const std::vector<Case> cases = {
        {asio::error::broken_pipe, Failure::closedByPeer()},
        {asio::error::connection_reset, Failure::closedByPeer()},
        {asio::error::not_connected, Failure::closedByPeer()},
        {asio::error::network_down, Failure::hostUnreachable()},
        {asio::error::network_unreachable, Failure::hostUnreachable()},
        {asio::error::host_unreachable, Failure::hostUnreachable()},
        {asio::error::timed_out, Failure::connectTimeout()},
        {asio::error::connection_refused, Failure::connectionRefused()},
        {asio::error::operation_aborted, Failure::cancelled()},
        {asio::error::host_not_found, Failure::hostUnreachable()},
        {asio::error::host_not_found_try_again, Failure::hostUnreachable()},
    };
    for (const auto& c : cases) EXPECT_EQ(RTSPClient::failure(c.error), c.failure) << c.error.message();
    // An error that has no mapping of its own falls back to the general network kind. Only the
    // kind is compared, not the text it carries.
    EXPECT_EQ(RTSPClient::failure(asio::error::access_denied).kind(), Failure::Kind::network);
    // The category decides here, not the number: an error from the SSL category becomes a TLS
    // failure.
    EXPECT_EQ(RTSPClient::failure(ErrorCode(0x0A000086, asio::error::get_ssl_category())).kind(),
              Failure::Kind::tls);
}

// The connect timeout is held between 1 s and 60 s. The keep-alive interval is half the announced
// session timeout in whole seconds, but at least 5 s: 60 gives 30, 15 gives 7, and 8 gives 4,
// which is raised to 5. With no announced timeout it is 30 s.
TEST(RTSPClientFailureTest, TimingRules) {
    EXPECT_EQ(RTSPClient::tcpConnectTimeout(500ms), 1s);
    EXPECT_EQ(RTSPClient::tcpConnectTimeout(5s), 5s);
    EXPECT_EQ(RTSPClient::tcpConnectTimeout(120s), 60s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(60), 30s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(8), 5s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(15), 7s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(std::nullopt), 30s);
    // Announced timeouts are read within 0 s...1 h.
    EXPECT_EQ(RTSPClient::keepAliveInterval(3600), 1800s);
    // The limit applies before the halving, so even the largest 64-bit value ends as 3600 / 2 =
    // 1800 s. The negative value below counts as 0, which the lower limit raises to 5 s.
    EXPECT_EQ(RTSPClient::keepAliveInterval(99'999'999'999), 1800s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(std::numeric_limits<std::int64_t>::max()), 1800s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(0), 5s);
    EXPECT_EQ(RTSPClient::keepAliveInterval(-99'999'999'999), 5s);
    RTSPClient::Configuration defaults;
    EXPECT_EQ(defaults.userAgent, "Zentaro/0.1");
    EXPECT_EQ(defaults.connectTimeout, 5s);
    EXPECT_EQ(defaults.requestTimeout, 8s);
    EXPECT_EQ(defaults.dataTimeout, 10s);
    EXPECT_FALSE(defaults.pinnedCertificateSHA256);
}

// Credentials passed to create win over those in the address. A user name without a password gives
// credentials with an empty password, not missing ones, and an address without a user gives none.
TEST(RTSPClientFailureTest, CredentialsComeFromTheAddressUnlessGiven) {
    auto fromAddress = RTSPClient::create(*RTSPURL::parse("rtsp://admin@127.0.0.1/live"));
    ASSERT_TRUE(fromAddress->credentials());
    EXPECT_EQ(*fromAddress->credentials(), (Credentials{"admin", ""}));
    auto given =
        RTSPClient::create(*RTSPURL::parse("rtsp://admin:pw@127.0.0.1/live"), Credentials{"viewer", "x"});
    EXPECT_EQ(*given->credentials(), (Credentials{"viewer", "x"}));
    EXPECT_FALSE(RTSPClient::create(*RTSPURL::parse("rtsp://127.0.0.1/live"))->credentials());
    // The base URL starts as the address without its user part, so the login does not show up in
    // it. No queue was passed to create, so the value is read on the queue the client brought
    // itself.
    EXPECT_EQ(test::onQueue(given->queue(), [&] { return given->baseURL(); }), "rtsp://127.0.0.1/live");
    EXPECT_EQ(given->queue().label(), "app.zentaro.rtsp");
}

// A well-behaved camera whose answers each test bends.
struct Camera {
    std::string publicMethods = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER";
    // Any value other than 200 is sent with the reason "Not Found", whatever the number is.
    int optionsStatus = 200;
    ScriptedRtspServer::Headers describeHeaders = {{"Content-Base", "rtsp://127.0.0.1/stream/"}};
    std::string sdp = ScriptedRtspServer::h264SDP();
    // Any value other than 200 refuses SETUP with the fixed reason "Unsupported Transport", so a
    // 454 set here arrives as 454 with that text. The script then goes on reading requests.
    int setupStatus = 200;
    // Sent as it stands in the Session header. The client has to cut it at the semicolon before it
    // repeats the id in later requests.
    std::string session = "ABCD1234;timeout=60";
    std::string transport = "RTP/AVP/TCP;unicast;interleaved=0-1";
    // After the PLAY reply; default: answer keep-alives until the client leaves.
    std::function<asio::awaitable<void>(Session&)> afterPlay;

    // Answers requests in turn until no more come, a TEARDOWN has been answered, or PLAY hands the
    // connection to afterPlay. Methods without a branch of their own, GET_PARAMETER among them,
    // get a plain 200.
    asio::awaitable<void> operator()(Session& s) const {
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            if (r->method == "OPTIONS") {
                ScriptedRtspServer::Headers h = {{"Public", publicMethods}};
                co_await s.reply(*r, optionsStatus, std::string(optionsStatus == 200 ? "OK" : "Not Found"),
                                 h);
            } else if (r->method == "DESCRIBE") {
                // Works on a copy, because the script is const and a second DESCRIBE must start
                // again from the headers the test has set.
                auto headers = describeHeaders;
                headers.emplace_back("Content-Type", "application/sdp");
                co_await s.reply(*r, 200, "OK", headers, sdp);
            } else if (r->method == "SETUP") {
                if (setupStatus != 200) {
                    co_await s.reply(*r, setupStatus, "Unsupported Transport");
                    continue;
                }
                ScriptedRtspServer::Headers h = {{"Session", session}, {"Transport", transport}};
                co_await s.reply(*r, 200, "OK", h);
            } else if (r->method == "PLAY") {
                ScriptedRtspServer::Headers h = {{"Session", session}};
                co_await s.reply(*r, 200, "OK", h);
                // Once set, afterPlay owns the rest of the connection. This loop reads nothing
                // more, so keep-alives and the TEARDOWN stay unanswered unless afterPlay answers
                // them itself.
                if (afterPlay) {
                    co_await afterPlay(s);
                    co_return;
                }
            } else if (r->method == "TEARDOWN") {
                co_await s.reply(*r, 200, "OK");
                co_return;
            } else {
                co_await s.reply(*r, 200, "OK");
            }
        }
    }
};

// Gives each test a small thread pool, one serial queue for its clients and a manual clock.
// Clients run on pool threads, so a test reads their state through the queue and not directly. The
// queue is made from the pool, so the pool has to be declared first; it is then also destroyed
// last.
class RTSPClientScriptedTest : public ::testing::Test {
  protected:
    ThreadPool pool{2};
    SerialQueue queue = pool.makeQueue("test.rtsp");
    // Every client's timers run on it: a test moves time itself.
    std::shared_ptr<ManualClock> clock = ManualClock::create();

    // Builds a client on the fixture's queue and clock. Tests that call RTSPClient::create
    // themselves and leave the clock out cannot move that client's timers.
    std::shared_ptr<RTSPClient> makeClient(const ScriptedRtspServer& server,
                                           std::optional<Credentials> credentials = std::nullopt,
                                           RTSPClient::Configuration config = {}) {
        return RTSPClient::create(*RTSPURL::parse(server.url()), std::move(credentials), std::move(config),
                                  queue, clock);
    }
    // A finished client leaves nothing asleep on the clock (a sleeper left behind
    // would also keep its coroutine, and the clock, alive for good).
    void TearDown() override {
        // Polls instead of looking once, because coroutines may still be unwinding on the queue
        // when the test body returns.
        EXPECT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 0; }));
    }
    // While playing, the keep-alive and the data watchdog sleep on the clock.
    static constexpr std::size_t kPlayingSleepers = 2;

    // describe, setup and play; termination reported through `ended`.
    void play(const std::shared_ptr<RTSPClient>& client, std::function<void(ByteView)> onRTP,
              std::function<void(const Failure&)> onEnd) {
        // Each step needs the one before: setup takes the track from the description, and play
        // needs the session that setup obtained. A failure in any of them is thrown out of here,
        // while onEnd is for what happens once playing has begun.
        auto d = runBlocking(queue, client->describe());
        runBlocking(queue, client->setup(d.videoTrack()));
        runBlocking(queue, client->play(std::move(onRTP), std::move(onEnd)));
    }

    // Returns the failure that describe throws. If describe succeeds, the test is marked as failed
    // before cancelled is returned, so a caller that expects cancelled does not pass by accident.
    static Failure describeFailure(RTSPClient& client, const SerialQueue& queue) {
        try {
            runBlocking(queue, client.describe());
        } catch (const Failure& f) {
            return f;
        }
        ADD_FAILURE() << "describe succeeded";
        return Failure::cancelled();
    }
};

// Checks a whole session in one pass: four requests to start playing, one keep-alive and the
// TEARDOWN, numbered 1 to 6 without a gap.
TEST_F(RTSPClientScriptedTest, RequestsCarryStandardHeadersInOrderAndKeepAliveUsesGetParameter) {
    Camera camera;
    // Small letters, stray spaces and an empty entry are there on purpose. The list must come out
    // trimmed, in capitals and without the blank, or GET_PARAMETER would not be recognised and the
    // keep-alive would use another method.
    camera.publicMethods = " options ,describe,, GET_PARAMETER ";
    camera.session = "ABCD1234;timeout=8";  // keep-alive every 5 s
    ScriptedRtspServer server(camera);
    auto client = makeClient(server, Credentials{"admin", "pw"});
    play(
        client, [](ByteView) {}, [](const Failure& f) { ADD_FAILURE() << f.what(); });
    // Time moves only when both sleepers are on the clock again. Moved earlier, it could pass
    // before a task had set its next deadline, and the keep-alive would come late.
    for (int second = 1; second < 5; ++second)
        ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 1s));
    EXPECT_EQ(server.requests().size(), 4u);  // nothing before 5 s
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 1s));
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() >= 5; }));
    // The checks and the teardown form one step on the serial queue, so nothing else can run on it
    // in between.
    test::onQueue(queue, [&] {
        EXPECT_EQ(client->publicMethods(), (std::set<std::string>{"OPTIONS", "DESCRIBE", "GET_PARAMETER"}));
        EXPECT_EQ(client->baseURL(), "rtsp://127.0.0.1/stream/");
        client->teardown();
    });
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() >= 6; }));
    auto requests = server.requests();
    std::vector<std::string> methods;
    for (const auto& r : requests) methods.push_back(r.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "GET_PARAMETER",
                                                 "TEARDOWN"}));
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].cseq(), std::to_string(i + 1));

    auto names = [](const Request& r) {
        std::vector<std::string> out;
        for (const auto& h : r.headers) out.push_back(h.first);
        return out;
    };
    // OPTIONS goes to the plain address, as no description has arrived yet. After DESCRIBE the
    // Content-Base takes over: SETUP resolves the track's control against it, and PLAY uses it as
    // it stands.
    EXPECT_EQ(requests[0].uri, server.url());
    EXPECT_EQ(names(requests[0]), (std::vector<std::string>{"CSeq", "User-Agent"}));
    EXPECT_EQ(requests[0].header("User-Agent"), "Zentaro/0.1");
    EXPECT_EQ(names(requests[1]), (std::vector<std::string>{"Accept", "CSeq", "User-Agent"}));
    EXPECT_EQ(requests[1].header("Accept"), "application/sdp");
    EXPECT_EQ(requests[2].uri, "rtsp://127.0.0.1/stream/track1");
    EXPECT_EQ(requests[2].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(names(requests[3]), (std::vector<std::string>{"Range", "CSeq", "User-Agent", "Session"}));
    EXPECT_EQ(requests[3].header("Range"), "npt=0.000-");
    // Only the id is sent back. The timeout after the semicolon is meant for the client and must
    // not be repeated to the camera.
    EXPECT_EQ(requests[3].header("Session"), "ABCD1234");
    EXPECT_EQ(requests[3].uri, "rtsp://127.0.0.1/stream/");
    EXPECT_EQ(requests[4].header("Session"), "ABCD1234");
    EXPECT_EQ(requests[5].header("Session"), "ABCD1234");
    EXPECT_FALSE(requests[0].header("Authorization"));  // never challenged
}

// A refused OPTIONS does not stop the session; it only leaves the set of public methods empty.
// GET_PARAMETER is then not known to work, so the keep-alive uses OPTIONS. Half of the 4 s timeout
// is 2 s, which is raised to 5 s, hence the single step of 5 s.
TEST_F(RTSPClientScriptedTest, KeepAliveFallsBackToOptionsWhenOptionsFailed) {
    Camera camera;
    camera.optionsStatus = 404;
    camera.session = "S1;timeout=4";
    ScriptedRtspServer server(camera);
    auto client = makeClient(server);
    play(
        client, [](ByteView) {}, [](const Failure&) {});
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 5s));
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() >= 5; }));
    // Index 4 is the first request after the four that started the session.
    EXPECT_EQ(server.requests()[4].method, "OPTIONS");
    EXPECT_EQ(server.requests()[4].cseq(), "5");
    EXPECT_TRUE(test::onQueue(queue, [&] { return client->publicMethods().empty(); }));
    test::onQueue(queue, [&] { client->teardown(); });
}

// A timeout too large for any timer is read as an hour: one keep-alive after 30 min.
TEST_F(RTSPClientScriptedTest, AbsurdSessionTimeoutKeepsAliveEveryHalfHour) {
    Camera camera;
    camera.session = "S;timeout=99999999999";
    ScriptedRtspServer server(camera);
    RTSPClient::Configuration config;
    // The default limit of 10 s would end this silent session long before the half hour is over,
    // so it is moved out of the way.
    config.dataTimeout = 24h;
    auto client = makeClient(server, std::nullopt, config);
    play(
        client, [](ByteView) {}, [](const Failure& f) { ADD_FAILURE() << f; });
    // The three steps add up to 1800 s exactly. After 1799.999 s nothing may have been sent, and
    // the last millisecond must bring the keep-alive.
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 1799s));
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 999ms));
    EXPECT_EQ(server.requests().size(), 4u);
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 1ms));
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() == 5; }));
    EXPECT_EQ(server.requests()[4].method, "GET_PARAMETER");
    test::onQueue(queue, [&] { client->teardown(); });
}

// A camera that challenges DESCRIBE with the given answers, one per attempt.
struct Challenger {
    std::vector<std::vector<std::string>> challenges;  // WWW-Authenticate values per attempt
    // Only a DESCRIBE uses up a challenge, so the OPTIONS before it passes. When the list is used
    // up DESCRIBE succeeds, whatever Authorization it carries; the tests judge that header
    // themselves. The counter lives in the coroutine, so each run of the script starts at the
    // first challenge.
    asio::awaitable<void> operator()(Session& s) const {
        std::size_t attempt = 0;
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            if (r->method != "DESCRIBE") {
                co_await s.reply(*r, 200, "OK");
                continue;
            }
            if (attempt < challenges.size()) {
                ScriptedRtspServer::Headers h;
                // Each value gets a header line of its own, so one reply can offer several schemes
                // side by side.
                for (const auto& c : challenges[attempt]) h.emplace_back("WWW-Authenticate", c);
                ++attempt;
                co_await s.reply(*r, 401, "Unauthorized", h);
            } else {
                co_await s.reply(*r, 200, "OK", {}, ScriptedRtspServer::h264SDP());
            }
        }
    }
};

// Counts how often DESCRIBE is repeated. A second challenge that is not stale rejects the
// credentials, while a stale one only asks for a new nonce and is followed at most twice. A camera
// that always answers stale therefore sees four attempts: one without credentials, one with the
// first nonce and two with fresh ones.
TEST_F(RTSPClientScriptedTest, ChallengeRetries) {
    const std::string digest = R"(Digest realm="cam", nonce="n1", qop="auth")";
    // The flag is in capitals here, so it has to be matched without regard to case. This challenge
    // also offers no qop, unlike the first one.
    const std::string stale = R"(Digest realm="cam", nonce="n2", stale=TRUE)";
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> challenges;
        std::optional<Failure> failure;
        std::size_t describes;
    };
    const std::vector<Case> cases = {
        {"digestPreferredOverBasic", {{R"(Basic realm="cam")", digest}}, std::nullopt, 2},
        {"secondChallengeRejects", {{digest}, {digest}}, Failure::authenticationRejected(), 2},
        {"staleNonceRetriedTwice", {{digest}, {stale}, {stale}}, std::nullopt, 4},
        {"staleForeverRejects",
         {{digest}, {stale}, {stale}, {stale}, {stale}},
         Failure::authenticationRejected(),
         4},
        {"noUsableChallenge", {{"Negotiate abc"}}, Failure::unsupportedAuthentication(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtspServer server(Challenger{c.challenges});
        auto client = makeClient(server, Credentials{"admin", "pw"});
        std::optional<Failure> failure;
        try {
            runBlocking(queue, client->describe());
        } catch (const Failure& f) {
            failure = f;
        }
        EXPECT_EQ(failure, c.failure);
        std::vector<Request> describes;
        for (const auto& r : server.requests())
            if (r.method == "DESCRIBE") describes.push_back(r);
        ASSERT_EQ(describes.size(), c.describes);
        // Credentials are known from the start, but nothing is sent until the camera has named a
        // scheme.
        EXPECT_FALSE(describes[0].header("Authorization"));
        for (std::size_t i = 1; i < describes.size(); ++i) {
            auto auth = describes[i].header("Authorization").value_or("");
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. A missing header has become an empty string and fails it.
            EXPECT_EQ(auth.rfind("Digest ", 0), 0u) << auth;
            // The digest is computed over the request target, so the uri field must name the same
            // address as the request line.
            EXPECT_NE(auth.find("uri=\"" + server.url() + "\""), std::string::npos) << auth;
        }
        if (c.describes >= 2 && std::string(c.name) == "digestPreferredOverBasic") {
            // With qop offered, the answer has to count the uses of the nonce in eight hex digits,
            // and this is the first use.
            EXPECT_NE(describes[1].header("Authorization")->find("nc=00000001"), std::string::npos);
        }
        test::onQueue(queue, [&] { client->teardown(); });
    }
}

// A camera whose n-th request (any method) gets a 401 with challenges[n] when that
// list is not empty; every other request a well-behaved answer.
struct ChallengeScript {
    std::vector<std::vector<std::string>> challenges;  // WWW-Authenticate values per request
    asio::awaitable<void> operator()(Session& s) const {
        // Counts all requests on the connection, retries included. With the list {digest}, {},
        // {basic} the OPTIONS is challenged, its retry passes, and the DESCRIBE after it is
        // challenged with Basic.
        for (std::size_t n = 0;; ++n) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            if (n < challenges.size() && !challenges[n].empty()) {
                ScriptedRtspServer::Headers h;
                for (const auto& c : challenges[n]) h.emplace_back("WWW-Authenticate", c);
                co_await s.reply(*r, 401, "Unauthorized", h);
            } else if (r->method == "DESCRIBE") {
                co_await s.reply(*r, 200, "OK", {{"Content-Type", "application/sdp"}},
                                 ScriptedRtspServer::h264SDP());
            } else if (r->method == "SETUP") {
                co_await s.reply(*r, 200, "OK",
                                 {{"Session", "S1"}, {"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}});
            } else {
                co_await s.reply(*r, 200, "OK");
            }
        }
    }
};

// The scheme of a request's Authorization value: "", "Basic" or "Digest".
std::string authScheme(const Request& r) {
    const auto value = r.header("Authorization").value_or("");
    // Without a space find returns npos and substr keeps the whole text, so a request with no
    // Authorization gives an empty string.
    return value.substr(0, value.find(' '));
}

// Basic puts the password on the wire in Base64: once the camera has offered Digest in
// any response of the session, whatever comes later, Basic is never sent.
TEST_F(RTSPClientScriptedTest, NeverBasicOnceDigestWasOffered) {
    const std::string digest = R"(Digest realm="cam", nonce="n1", qop="auth")";
    const std::string basic = R"(Basic realm="cam")";
    const std::string sha512 = R"(Digest realm="cam", nonce="n1", algorithm=SHA-512-256)";
    using Steps = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        Steps challenges;               // per request: OPTIONS, its retry, DESCRIBE, ..., SETUP
        std::vector<std::string> sent;  // the Authorization scheme of each request
        std::optional<Failure> failure;
        // What the client must report about having sent Basic over a plain connection. It stays
        // true after a later change to Digest, as the last case shows.
        bool basicUnencrypted;
    };
    // The length of sent also shows where the client gives up. In basicOnlyAfterADigestRound,
    // OPTIONS is challenged and retried with Digest, and DESCRIBE carries Digest at once; its
    // Basic-only answer ends the session, so there are three entries. If Basic is the answer to
    // the Digest retry itself, the failure is authenticationRejected instead.
    const std::vector<Case> cases = {
        {"digestOnly", {{digest}}, {"", "Digest", "Digest", "Digest"}, std::nullopt, false},
        {"basicOnly", {{basic}}, {"", "Basic", "Basic", "Basic"}, std::nullopt, true},
        {"basicThenDigest", {{basic, digest}}, {"", "Digest", "Digest", "Digest"}, std::nullopt, false},
        {"digestThenBasic", {{digest, basic}}, {"", "Digest", "Digest", "Digest"}, std::nullopt, false},
        {"bothInOneHeader",
         {{basic + ", " + digest}},
         {"", "Digest", "Digest", "Digest"},
         std::nullopt,
         false},
        {"unanswerableDigestBesideBasic",
         {{sha512, basic}},
         {"", "Digest", "Digest", "Digest"},
         std::nullopt,
         false},
        {"basicOnlyAfterADigestRound",
         {{digest}, {}, {basic}},
         {"", "Digest", "Digest"},
         Failure::unsupportedAuthentication(),
         false},
        {"basicOnlyAnsweringTheDigestRetry",
         {{digest}, {basic}},
         {"", "Digest"},
         Failure::authenticationRejected(),
         false},
        {"staleDigestBesideBasic",
         {{digest}, {basic, R"(Digest realm="cam", nonce="n2", stale=true)"}},
         {"", "Digest", "Digest", "Digest", "Digest"},
         std::nullopt,
         false},
        {"basicOnlyAtSetupAfterDigest",
         {{digest}, {}, {}, {basic}},
         {"", "Digest", "Digest", "Digest"},
         Failure::unsupportedAuthentication(),
         false},
        // Basic first is allowed (the camera speaks nothing else yet); once Digest shows
        // up, the Basic authorization is not sent again.
        {"digestAfterBasic",
         {{basic}, {}, {digest}, {}, {basic}},
         {"", "Basic", "Basic", "Digest", "Digest"},
         Failure::unsupportedAuthentication(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtspServer server(ChallengeScript{c.challenges});
        auto client = makeClient(server, Credentials{"admin", "pw"});
        std::optional<Failure> failure;
        try {
            auto described = runBlocking(queue, client->describe());
            runBlocking(queue, client->setup(described.videoTrack()));
        } catch (const Failure& f) {
            failure = f;
        }
        EXPECT_EQ(failure, c.failure);
        std::vector<std::string> sent;
        bool digestOffered = false;
        const auto requests = server.requests();
        for (std::size_t n = 0; n < requests.size(); ++n) {
            sent.push_back(authScheme(requests[n]));
            // Checked before this request's own challenges are taken into account, because an
            // offer can only affect the requests that follow it.
            if (digestOffered) EXPECT_NE(sent.back(), "Basic") << "request " << n;
            if (n < c.challenges.size()) {
                for (const auto& value : c.challenges[n])
                    digestOffered = digestOffered || value.find("Digest") != std::string::npos;
            }
        }
        EXPECT_EQ(sent, c.sent);
        test::onQueue(queue, [&] {
            EXPECT_EQ(client->sentBasicUnencrypted(), c.basicUnencrypted);
            client->teardown();
        });
    }
}

// Without credentials a challenged OPTIONS does not end describe; the failure comes from DESCRIBE,
// the request that cannot be done without. There is nothing to answer the challenge with, so
// neither request is repeated.
TEST_F(RTSPClientScriptedTest, OptionsChallengeWithoutCredentialsThenDescribeNeedsThem) {
    auto script = [](Session& s) -> asio::awaitable<void> {
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            ScriptedRtspServer::Headers h = {{"WWW-Authenticate", R"(Digest realm="x", nonce="y")"}};
            co_await s.reply(*r, 401, "Unauthorized", h);
        }
    };
    ScriptedRtspServer server(script);
    auto client = makeClient(server);
    EXPECT_EQ(describeFailure(*client, queue), Failure::credentialsRequired());
    EXPECT_EQ(server.requests().size(), 2u);  // OPTIONS and DESCRIBE, once each
}

// A 461 has a failure of its own, while another refusal keeps its code, reason and method. The
// reason in the 454 row looks odd only because Camera sends the same text with each refused SETUP.
// An empty Session value counts as no session.
TEST_F(RTSPClientScriptedTest, SetupAnswerRules) {
    struct Case {
        const char* name;
        int status;
        std::string session;
        std::string transport;
        std::optional<Failure> failure;
        std::uint8_t rtpChannel;
    };
    const std::vector<Case> cases = {
        {"unsupportedTransport", 461, "S", "", Failure::unsupportedTransport(), 0},
        {"status", 454, "S", "", Failure::status(454, "Unsupported Transport", "SETUP"), 0},
        {"noSession", 200, "", "RTP/AVP/TCP;interleaved=0-1",
         Failure::protocolViolation("SETUP reply has no Session header"), 0},
        {"otherChannels", 200, "S;timeout=30", "RTP/AVP/TCP;unicast;interleaved=2-3", std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera;
        camera.setupStatus = c.status;
        camera.session = c.session;
        camera.transport = c.transport;
        ScriptedRtspServer server(camera);
        auto client = makeClient(server);
        auto d = runBlocking(queue, client->describe());
        std::optional<Failure> failure;
        try {
            runBlocking(queue, client->setup(d.videoTrack()));
        } catch (const Failure& f) {
            failure = f;
        }
        EXPECT_EQ(failure, c.failure);
        // A failed setup leaves the channel at 0. In the last row the camera picks 2-3, and its
        // answer decides, not the 0-1 that the client asks for.
        EXPECT_EQ(test::onQueue(queue, [&] { return client->rtpChannel(); }), c.rtpChannel);
        test::onQueue(queue, [&] { client->teardown(); });
    }
}

// The first channel of the negotiated pair carries RTP, and frames on any other channel count as
// RTCP, even one outside the pair. Of the four frames here, the two on channel 2 are RTP and those
// on 0 and 3 are RTCP.
TEST_F(RTSPClientScriptedTest, FramesOnOtherChannelsCountAsRTCP) {
    Camera camera;
    camera.transport = "RTP/AVP/TCP;unicast;interleaved=2-3";
    camera.afterPlay = [](Session& s) -> asio::awaitable<void> {
        Bytes rtp(20, 0x80);
        co_await s.writeFrame(2, rtp);
        co_await s.writeFrame(0, rtp);
        co_await s.writeFrame(3, rtp);
        co_await s.writeFrame(2, rtp);
        co_await s.drain();
    };
    ScriptedRtspServer server(camera);
    auto client = makeClient(server);
    std::atomic<int> rtp{0};
    // The callback adds 1 only for a payload of exactly 20 bytes, so the interleaved frame header
    // must have been taken off.
    play(
        client, [&](ByteView p) { rtp += p.size() == 20; }, [](const Failure&) {});
    ASSERT_TRUE(test::eventually(queue, [&] { return client->statistics().rtcpPackets == 2; }));
    EXPECT_EQ(test::onQueue(queue, [&] { return client->statistics().rtpPackets; }), 2);
    EXPECT_EQ(rtp.load(), 2);
    test::onQueue(queue, [&] { client->teardown(); });
}

TEST_F(RTSPClientScriptedTest, AnswersTheCamerasOwnRequests) {
    std::promise<std::vector<std::string>> replies;
    Camera camera;
    camera.afterPlay = [&replies](Session& s) -> asio::awaitable<void> {
        // PAUSE is the only one of these that the client refuses. Replies carry the camera's own
        // CSeq, which is separate from the client's numbering. The three body bytes of ANNOUNCE
        // must be consumed, or they would be read as the start of the next request.
        const std::vector<std::string_view> requests = {
            "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n", "GET_PARAMETER rtsp://c/ RTSP/1.0\r\nCSeq: 8\r\n\r\n",
            "ANNOUNCE rtsp://c/ RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\nv=0",
            "PAUSE rtsp://c/ RTSP/1.0\r\nCSeq: 10\r\n\r\n",
            "SET_PARAMETER rtsp://c/ RTSP/1.0\r\nCSeq: 11\r\n\r\n"};
        std::vector<std::string> got;
        for (std::string_view r : requests) {
            co_await s.write(std::string(r));
            std::string reply;
            char c;
            while (reply.find("\r\n\r\n") == std::string::npos) {
                // Reads one byte at a time so that it stops exactly at the blank line and takes
                // nothing from a message behind it.
                auto [ec, n] = co_await asio::async_read(s.socket(), asio::buffer(&c, 1), useAwaitableTuple);
                // On an error the part read so far is kept, so the comparison at the end shows how
                // far the reply got and the promise is still set.
                if (ec) break;
                reply += c;
            }
            got.push_back(reply);
        }
        replies.set_value(got);
        co_await s.drain();
    };
    ScriptedRtspServer server(camera);
    auto client = makeClient(server);
    play(
        client, [](ByteView) {}, [](const Failure&) {});
    auto future = replies.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<std::string>{
                                "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n",
                                "RTSP/1.0 200 OK\r\nCSeq: 8\r\n\r\n",
                                "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n",
                                "RTSP/1.0 501 Not Implemented\r\nCSeq: 10\r\n\r\n",
                                "RTSP/1.0 200 OK\r\nCSeq: 11\r\n\r\n",
                            }));
    EXPECT_FALSE(test::onQueue(queue, [&] { return client->isFinished(); }));
    test::onQueue(queue, [&] { client->teardown(); });
}

TEST_F(RTSPClientScriptedTest, SilenceEndsWithDataTimeoutOnce) {
    Camera camera;
    camera.afterPlay = [](Session& s) -> asio::awaitable<void> { co_await s.drain(); };
    ScriptedRtspServer server(camera);
    auto client = makeClient(server);  // data timeout 10 s, checked every second
    std::atomic<int> terminations{0};
    std::promise<Failure> ended;
    play(
        client, [](ByteView) {},
        [&](const Failure& f) {
            // A second set_value would throw, so only the first call sets the promise. Further
            // calls are still counted, and the check for exactly one at the end would reveal them.
            if (terminations++ == 0) ended.set_value(f);
        });
    // Exactly 10 s of silence is not yet longer than the limit.
    for (int second = 1; second <= 10; ++second)
        ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 1s));
    // The watchdog looks once a second and wants more than 10 s of silence. The look at 10 s
    // passes, at 10.5 s there is none, and the one at 11 s ends the session.
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 500ms));
    EXPECT_EQ(terminations.load(), 0);
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, kPlayingSleepers, 500ms));
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), Failure::dataTimeout());
    test::onQueue(queue, [&] { client->teardown(); });  // finished: does nothing
    // The keep-alive was asleep as well when the watchdog ended the session, so it must have been
    // taken off the clock too.
    EXPECT_EQ(clock->sleeperCount(), 0u);
    EXPECT_EQ(terminations.load(), 1);
    // A session that ended through silence sends no TEARDOWN, not even when teardown is called
    // afterwards.
    for (const auto& r : server.requests()) EXPECT_NE(r.method, "TEARDOWN");
}

TEST_F(RTSPClientScriptedTest, UnansweredRequestTimesOutAndLateResponseIsDropped) {
    std::atomic<bool> release{false};
    std::atomic<bool> lateSent{false};
    auto script = [&](Session& s) -> asio::awaitable<void> {
        auto options = co_await s.readRequest();  // never answered in time
        auto describe = co_await s.readRequest();
        if (!options || !describe) co_return;
        while (!release) co_await s.sleep(2ms);
        co_await s.reply(*options, 200, "OK");
        lateSent = true;
        co_await s.drain();
    };
    ScriptedRtspServer server(script);
    auto client = makeClient(server);
    // Started without waiting for it, because this thread has to move the clock while describe is
    // under way.
    auto future = asio::co_spawn(queue.executor(), client->describe(), asio::use_future);
    // OPTIONS times out (ignored), then DESCRIBE does.
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() == 1; }));
    // The client is not playing yet, so the timer of the request is the only sleeper. The step of
    // 8 s is the default request timeout.
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, 8s));
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() == 2; }));
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, 8s));
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "described";
    } catch (const Failure& f) {
        EXPECT_EQ(f, Failure::requestTimeout("DESCRIBE"));
    }
    release = true;
    ASSERT_TRUE(test::eventually(queue, [&] { return lateSent.load(); }));
    // Nothing had been received until now, so any byte counted belongs to the late reply. Its
    // request is no longer waiting, and the client must drop the reply and stay usable.
    ASSERT_TRUE(test::eventually(queue, [&] { return client->statistics().bytesReceived > 0; }));
    EXPECT_FALSE(test::onQueue(queue, [&] { return client->isFinished(); }));
    test::onQueue(queue, [&] { client->teardown(); });
}

// Without a CSeq there is nothing to match by, so a reply goes to the request that has waited
// longest. During describe only one request is under way at a time, which makes that the right
// one.
TEST_F(RTSPClientScriptedTest, ResponseWithoutCSeqAnswersTheOldestRequest) {
    auto script = [](Session& s) -> asio::awaitable<void> {
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            if (r->method == "DESCRIBE") {
                std::string sdp = ScriptedRtspServer::h264SDP();
                // The Content-Base is no URL at all, yet it must reach the description unchanged
                // and must not make describe fail.
                co_await s.write("RTSP/1.0 200 OK\r\nContent-Base: not an address\r\nContent-Length: " +
                                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
            } else {
                co_await s.write(std::string("RTSP/1.0 200 OK\r\n\r\n"));
            }
        }
    };
    ScriptedRtspServer server(script);
    auto client = makeClient(server);
    auto d = runBlocking(queue, client->describe());
    EXPECT_EQ(d.baseURL, "not an address");
    EXPECT_EQ(d.videoTrack().codec, VideoCodec::h264);
    test::onQueue(queue, [&] { client->teardown(); });
}

TEST_F(RTSPClientScriptedTest, InvalidTargetIsRefusedBeforeSending) {
    ScriptedRtspServer server(Camera{});
    auto client = makeClient(server);
    // Opening only connects and sends no request, which is why the first valid request below
    // carries CSeq 1.
    runBlocking(queue, client->open());
    // A space would split the request line, an empty target would leave a hole in it, and 0x7f is
    // a control character.
    for (const char* target : {"rtsp://127.0.0.1/a b", "", "rtsp://127.0.0.1/\x7f"}) {
        try {
            runBlocking(queue, client->request("OPTIONS", target));
            ADD_FAILURE() << "sent " << target;
        } catch (const Failure& f) {
            EXPECT_EQ(f, Failure::protocolViolation("Invalid request target"));
        }
    }
    // The target is checked before a number is given out, so refused requests leave no gap in the
    // CSeq values.
    EXPECT_EQ(test::onQueue(queue, [&] { return client->lastCSeq(); }), 0);
    auto reply = runBlocking(queue, client->request("OPTIONS", server.url()));
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(server.requests().at(0).cseq(), "1");
    test::onQueue(queue, [&] { client->teardown(); });
}

TEST_F(RTSPClientScriptedTest, PlayBeforeSetupAndFinishedClient) {
    ScriptedRtspServer server(Camera{});
    auto client = makeClient(server);
    try {
        // play looks for a session before it does anything on the network, so it fails without
        // connecting.
        runBlocking(queue, client->play([](ByteView) {}, [](const Failure&) {}));
        ADD_FAILURE() << "played";
    } catch (const Failure& f) {
        EXPECT_EQ(f, Failure::protocolViolation("PLAY before SETUP"));
    }
    // Before any connection a request fails with closedByPeer; after teardown with cancelled.
    EXPECT_THROW(runBlocking(queue, client->request("OPTIONS", server.url())), Failure);
    test::onQueue(queue, [&] { client->teardown(); });
    runBlocking(queue, client->open());  // a finished client returns at once
    EXPECT_EQ(describeFailure(*client, queue), Failure::cancelled());
    // None of the steps above may have opened a connection: neither play nor request connects by
    // itself, and a finished client does not connect again.
    EXPECT_EQ(server.connectionCount(), 0u);
}

// What a hostile or broken camera sends in answer to the first request.
TEST_F(RTSPClientScriptedTest, BrokenCamerasEndInTypedFailures) {
    struct Case {
        const char* name;
        // A function, so that the test can call it a second time to learn how many bytes the
        // camera sends.
        std::function<std::string()> reply;
        Failure expected;
        // When false, the camera stays connected and silent after its reply. The client then has
        // to recognise the bytes or run into its timeout.
        bool closeAfter = false;
    };
    // What the client can recognise ends in a named failure; the rest has to time out. Those rows
    // name DESCRIBE, not OPTIONS, because a timeout of OPTIONS is ignored and describe goes on.
    // The oversized body is refused for its Content-Length alone, as no body byte is sent. Strings
    // with zero bytes in them are given a length, or they would end at the first zero.
    const std::vector<Case> cases = {
        // Another protocol on the RTSP port is named as such, however it answers.
        {"otherProtocol", [] { return std::string("HTTP/1.1 400 Bad Request\r\n\r\n"); },
         Failure::notRTSPServer("HTTP/1.1 400 Bad Request")},
        {"httpServer", [] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"); },
         Failure::notRTSPServer("HTTP/1.1 200 OK")},
        {"httpBodyNeverEnds", [] { return std::string("HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\nhi"); },
         Failure::notRTSPServer("HTTP/1.0 200 OK")},
        // What Python's http.server sends to an RTSP/1.0 request: a page, no status line.
        {"htmlPageThenClose",
         [] { return std::string("<!DOCTYPE HTML>\n<html lang=\"en\">\n<p>Error code: 400</p>\n"); },
         Failure::notRTSPServer("<!DOCTYPE HTML>"), true},
        {"endlessHeaders", [] { return "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX-Junk: " + std::string(70'000, 'A'); },
         Failure::protocolViolation("headerTooLarge")},
        {"hugeBody",
         [] { return std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 999999999\r\n\r\n"); },
         Failure::protocolViolation("bodyTooLarge(999999999)")},
        {"bodyNeverEnds",
         [] { return std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 50\r\n\r\nabc"); },
         Failure::requestTimeout("DESCRIBE")},
        {"stallsMidHead", [] { return std::string("RTSP/1.0 200 OK\r\nCSe"); },
         Failure::requestTimeout("DESCRIBE")},
        {"binaryJunk", [] { return std::string(4096, '\x01'); }, Failure::requestTimeout("DESCRIBE")},
        {"closesMidMessage", [] { return std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"); },
         Failure::closedByPeer(), true},
        // A TLS server's answer to a plain request: a fatal alert record (unexpected_message),
        // then the close; or a handshake record.
        {"tlsAlert", [] { return std::string("\x15\x03\x03\x00\x02\x02\x0a", 7); }, Failure::tlsExpected(),
         true},
        {"tlsHandshakeRecord", [] { return std::string("\x16\x03\x01\x00\x04\x0e\x00\x00\x00", 9); },
         Failure::tlsExpected()},
        // Not a record header: a 4.x "version" or another record type stays binary junk.
        {"junkLikeARecord", [] { return std::string("\x16\x04\x01\x00\x04\x0e\x00\x00\x00", 9); },
         Failure::requestTimeout("DESCRIBE")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = [&c](Session& s) -> asio::awaitable<void> {
            auto r = co_await s.readRequest();
            if (!r) co_return;
            co_await s.write(c.reply());
            if (c.closeAfter) {
                s.close();
                co_return;
            }
            co_await s.drain();
        };
        ScriptedRtspServer server(script);
        RTSPClient::Configuration config;
        config.requestTimeout = 400ms;
        auto client = makeClient(server, std::nullopt, config);
        auto future = asio::co_spawn(queue.executor(), client->describe(), asio::use_future);
        // The camera's answer is in before any request may time out.
        const auto replySize = static_cast<std::int64_t>(c.reply().size());
        // Either condition may come true first: a reply that is refused early can finish the
        // client before all its bytes have been counted.
        ASSERT_TRUE(test::eventually(
            queue, [&] { return client->statistics().bytesReceived == replySize || client->isFinished(); }));
        // Some rows need two timeouts, for OPTIONS and then DESCRIBE, and others need none. Time
        // is therefore advanced until the future is ready and not by a fixed amount.
        ASSERT_TRUE(test::advanceUntilReady(*clock, future, config.requestTimeout));
        try {
            future.get();
            ADD_FAILURE() << "described";
        } catch (const Failure& f) {
            EXPECT_EQ(f, c.expected) << f.what();
        }
        if (std::string(c.name) == "binaryJunk") {
            // Junk that holds no start of a message is thrown away in full, and each byte of it is
            // counted.
            EXPECT_EQ(test::onQueue(queue, [&] { return client->statistics().skippedBytes; }), 4096);
        }
        test::onQueue(queue, [&] { client->teardown(); });
    }
}

// Once the camera has spoken RTSP, a foreign start line is a protocol violation.
TEST_F(RTSPClientScriptedTest, ForeignStartLineAfterAnRTSPReplyIsAViolation) {
    // The answered OPTIONS shows that the peer speaks RTSP. The HTTP line that answers DESCRIBE is
    // then reported as a malformed start line, while the same line as a first answer gives
    // notRTSPServer.
    ScriptedRtspServer server([](Session& s) -> asio::awaitable<void> {
        auto options = co_await s.readRequest();
        if (!options) co_return;
        co_await s.reply(*options, 200, "OK");
        // The awaited result is named first: g++ 12 mis-compiles the awaited condition.
        const bool ok = static_cast<bool>(co_await s.readRequest());
        if (!ok) co_return;
        co_await s.write("HTTP/1.1 200 OK\r\n\r\n");
        co_await s.drain();
    });
    auto client = makeClient(server);
    EXPECT_EQ(describeFailure(*client, queue),
              Failure::protocolViolation("malformedStartLine(HTTP/1.1 200 OK)"));
    EXPECT_EQ(Failure::notRTSPServer("HTTP/1.1 200 OK").description(), "notRTSPServer(\"HTTP/1.1 200 OK\")");
}

TEST_F(RTSPClientScriptedTest, ConnectFailures) {
    // TLS to a peer that never answers the handshake: the connect timer wins.
    ScriptedRtspServer silent([](Session& s) -> asio::awaitable<void> { co_await s.drain(); });
    RTSPClient::Configuration config;
    config.connectTimeout = 500ms;
    auto tls = RTSPClient::create(*RTSPURL::parse("rtsps://127.0.0.1:" + std::to_string(silent.port()) + "/"),
                                  std::nullopt, config, queue, clock);
    auto future = asio::co_spawn(queue.executor(), tls->describe(), asio::use_future);
    // From here on the TCP connection stands and only the TLS handshake is open, so the test shows
    // that the connect limit covers the handshake too.
    ASSERT_TRUE(test::eventually(queue, [&] { return silent.connectionCount() == 1; }));
    // After 499 ms the client must still be waiting, and the next millisecond completes the limit
    // of 500 ms. The short real wait below gives a timeout that came too early the chance to show.
    ASSERT_TRUE(test::advanceWhenAsleep(*clock, 1, 499ms));
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    clock->advance(1ms);
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "described";
    } catch (const Failure& f) {
        EXPECT_EQ(f, Failure::connectTimeout());
    }
    EXPECT_TRUE(test::onQueue(queue, [&] { return tls->isFinished(); }));

    // A port outside 1...65535 fails before any connection and does not finish the client.
    auto badPort = RTSPClient::create(RTSPURL(false, "127.0.0.1", 0, "/"), std::nullopt, config, queue);
    EXPECT_EQ(describeFailure(*badPort, queue), Failure::hostUnreachable());
    EXPECT_FALSE(test::onQueue(queue, [&] { return badPort->isFinished(); }));

    // Refused.
    std::uint16_t closedPort;
    {
        // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, so
        // nothing listens on that port and a connect is refused.
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        closedPort = a.local_endpoint().port();
    }
    // No manual clock is passed, since the refusal comes from the system and no timer has to move
    // for it.
    auto refused =
        RTSPClient::create(RTSPURL(false, "127.0.0.1", closedPort, "/"), std::nullopt, config, queue);
    EXPECT_EQ(describeFailure(*refused, queue), Failure::connectionRefused());
}

TEST_F(RTSPClientScriptedTest, TeardownWhileConnectingCancelsTheConnect) {
    ScriptedRtspServer silent([](Session& s) -> asio::awaitable<void> { co_await s.drain(); });
    auto client =
        RTSPClient::create(*RTSPURL::parse("rtsps://127.0.0.1:" + std::to_string(silent.port()) + "/"),
                           std::nullopt, RTSPClient::Configuration{}, queue);
    auto future = asio::co_spawn(queue.executor(), client->describe(), asio::use_future);
    ASSERT_TRUE(test::eventually(queue, [&] { return silent.connectionCount() == 1; }));
    // A second connect returns at once while the first still waits.
    runBlocking(queue, client->connect(), 1s);
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
    test::onQueue(queue, [&] { client->teardown(); });
    // The default connect limit is 5 s, so an end within 2 s can only come from the teardown and
    // not from the timer.
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "described";
    } catch (const Failure& f) {
        EXPECT_EQ(f, Failure::cancelled());
    }
    // The connect never completed, so no RTSP request may have gone out.
    EXPECT_TRUE(silent.requests().empty());
}

// The camera writes two frames and closes at once, so data and end of stream may reach the client
// together. Both packets must be delivered before the failure is reported.
TEST_F(RTSPClientScriptedTest, BytesWithEndOfStreamAreDeliveredFirst) {
    Camera camera;
    camera.afterPlay = [](Session& s) -> asio::awaitable<void> {
        Bytes rtp(30, 0x80);
        co_await s.writeFrame(0, rtp);
        co_await s.writeFrame(0, rtp);
        s.close();
    };
    ScriptedRtspServer server(camera);
    auto client = makeClient(server);
    std::atomic<int> packets{0};
    std::promise<Failure> ended;
    play(
        client, [&](ByteView) { packets++; }, [&](const Failure& f) { ended.set_value(f); });
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), Failure::closedByPeer());
    // Read only after the end has been reported, so a packet delivered later than that would be
    // missing from the count.
    EXPECT_EQ(packets.load(), 2);
}

// Reads the file in binary mode, so line ends and media bytes stay as recorded. A file that cannot
// be opened gives an empty result; for the media recording, the size check in the replay test
// catches that.
Bytes readFixture(const std::string& name) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/rtsp/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The exchange recorded from GStreamer's server, replayed byte for byte.
TEST_F(RTSPClientScriptedTest, ReplaysRecordedGStreamerSession) {
    for (std::string codec : {"h264", "h265"}) {
        SCOPED_TRACE(codec);
        // Held by shared pointer and captured by value, so the script neither refers to locals of
        // this loop nor copies the whole recording.
        auto replies = std::make_shared<std::vector<Bytes>>(std::vector<Bytes>{
            readFixture("options_" + codec + ".txt"), readFixture("describe_" + codec + ".txt"),
            readFixture("setup_" + codec + ".txt"), readFixture("play_" + codec + ".txt")});
        auto stream = std::make_shared<Bytes>(readFixture("interleaved_" + codec + ".bin"));
        ASSERT_GT(stream->size(), 10'000u);
        std::int64_t rtp = 0, rtcp = 0;
        // Walks the recording frame by frame: the channel is at offset 1 of a 4-byte header and
        // the payload length at offsets 2 and 3, high byte first. A length of 100 moves i on by
        // 104. Channel 0 counts as RTP and any other as RTCP.
        for (std::size_t i = 0; i + 4 <= stream->size(); i += 4 + readUInt16BE(&(*stream)[i + 2]))
            ((*stream)[i + 1] == 0 ? rtp : rtcp) += 1;
        ScriptedRtspServer server([replies, stream](Session& s) -> asio::awaitable<void> {
            // Sends one recorded reply per request without looking at the request, so the replay
            // holds only if the client asks in the recorded order: OPTIONS, DESCRIBE, SETUP, PLAY.
            for (const auto& reply : *replies) {
                const bool ok = static_cast<bool>(co_await s.readRequest());
                if (!ok) co_return;
                co_await s.write(ByteView(reply));
            }
            co_await s.write(ByteView(*stream));
            // Goes on reading so that the TEARDOWN is recorded and the connection stays open until
            // the client leaves. Nothing is answered here.
            while (co_await s.readRequest()) {
            }
        });
        auto client = makeClient(server);
        auto described = runBlocking(queue, client->describe());
        VideoTrack track = described.videoTrack();
        EXPECT_EQ(track.codec, codec == "h264" ? VideoCodec::h264 : VideoCodec::hevc);
        EXPECT_EQ(track.control, "stream=0");
        EXPECT_EQ(described.baseURL.back(), '/');
        runBlocking(queue, client->setup(track));
        std::atomic<std::int64_t> delivered{0};
        // Counts a payload only if it has the 12 bytes of a fixed RTP header and version 2 in the
        // two top bits; a first byte of 0x80 gives 0x80 >> 6 = 2.
        runBlocking(queue, client->play([&](ByteView p) { delivered += p.size() >= 12 && (p[0] >> 6) == 2; },
                                        [](const Failure& f) { ADD_FAILURE() << f; }));
        ASSERT_TRUE(test::eventually(queue, [&] { return client->statistics().rtpPackets == rtp; }));
        auto stats = test::onQueue(queue, [&] { return client->statistics(); });
        EXPECT_EQ(stats.rtcpPackets, rtcp);
        EXPECT_EQ(stats.skippedBytes, 0);
        EXPECT_EQ(delivered.load(), rtp);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 4u);
        // The relative control value is joined to the base URL, whose closing slash was checked
        // above.
        EXPECT_EQ(requests[2].uri, described.baseURL + "stream=0");
        EXPECT_EQ(requests[3].uri, described.baseURL);  // session control "*"
        test::onQueue(queue, [&] { client->teardown(); });
        test::onQueue(queue, [&] { client->teardown(); });  // the second does nothing
        ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() == 5; }));
        // A second TERDOWN would take a moment to arrive, so it gets 50 ms of real time before the
        // requests are counted again.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(server.requests().size(), 5u);
        EXPECT_EQ(server.requests()[4].method, "TEARDOWN");
        EXPECT_EQ(server.requests()[4].cseq(), "5");
    }
}

TEST_F(RTSPClientScriptedTest, FinishFailsEveryPendingRequest) {
    // Reads both requests before it closes, so that both are waiting for an answer when the
    // connection ends.
    ScriptedRtspServer server([](Session& s) -> asio::awaitable<void> {
        co_await s.readRequest();
        co_await s.readRequest();
        s.close();
    });
    auto client = makeClient(server);
    // Connects first, because request does not do so itself and both requests are to share this
    // connection.
    runBlocking(queue, client->open());
    auto first = asio::co_spawn(queue.executor(), client->request("OPTIONS", server.url()), asio::use_future);
    auto second =
        asio::co_spawn(queue.executor(), client->request("GET_PARAMETER", server.url()), asio::use_future);
    for (auto* f : {&first, &second}) {
        ASSERT_EQ(f->wait_for(5s), std::future_status::ready);
        try {
            f->get();
            ADD_FAILURE() << "answered";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::closedByPeer());
        }
    }
    EXPECT_EQ(test::onQueue(queue, [&] { return *client->lastFailure(); }), Failure::closedByPeer());
}

// The client let go while a request's bytes are still going out: its TEARDOWN
// follows them once the camera reads again, but waits no longer than the
// request timeout for a camera that stopped reading.
TEST_F(RTSPClientScriptedTest, TeardownFollowsAnUnfinishedWriteAfterTheClientIsGone) {
    // Shared by the test thread and the camera's coroutine. The plain string needs no lock because
    // it is written before ended is set and read only after ended has been seen as true.
    struct Stall {
        std::atomic<bool> reading{false};
        std::atomic<bool> ended{false};
        std::string received;  // what came after the PLAY, once ended
    };
    struct Case {
        const char* name;
        bool readsInTime;
    };
    for (const auto& c : {Case{"camera reads on", true}, Case{"camera stops reading", false}}) {
        SCOPED_TRACE(c.name);
        auto stall = std::make_shared<Stall>();
        Camera camera;
        camera.afterPlay = [stall](Session& s) -> asio::awaitable<void> {
            // Nothing is read until the test says so: the client's write cannot finish.
            while (!stall->reading.load()) co_await s.sleep(1ms);
            std::string all;
            std::vector<char> chunk(1 << 16);
            for (;;) {
                auto [error, n] = co_await s.socket().async_read_some(asio::buffer(chunk), useAwaitableTuple);
                // The bytes are added before the error is looked at, so data that comes together
                // with the end of the stream is kept. With nothing read, n is 0 and the call adds
                // nothing.
                all.append(chunk.data(), n);
                if (error) break;
            }
            stall->received = std::move(all);
            stall->ended.store(true);
        };
        ScriptedRtspServer server(camera);
        auto client = makeClient(server);
        play(
            client, [](ByteView) {}, [](const Failure& f) { ADD_FAILURE() << f; });
        // Far more than the socket buffers hold while nobody reads.
        const std::size_t paddingSize = 16u << 20;
        RTSPHeaders headers;
        headers.append("X-Padding", std::string(paddingSize, 'p'));
        auto sent = asio::co_spawn(queue.executor(), client->request("SET_PARAMETER", server.url(), headers),
                                   asio::use_future);
        // The opening requests used the numbers 1 to 4, so 5 shows that the large request has been
        // started and the TEARDOWN will queue up behind it.
        ASSERT_TRUE(test::eventually(queue, [&] { return client->lastCSeq() == 5; }));
        std::weak_ptr<RTSPClient> weak = client;
        test::onQueue(queue, [&] { client->teardown(); });
        // This was the test's own reference. The client has to go away although its write is
        // unfinished, so whatever completes the write and the TEARDOWN must not keep the client
        // alive.
        client.reset();
        ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
        // The teardown fails the waiting request at once, even while its bytes are still on their
        // way out.
        EXPECT_THROW(sent.get(), Failure);
        ASSERT_TRUE(test::eventually(queue, [&] { return weak.expired(); }));
        if (!c.readsInTime) {
            // Only the TEARDOWN's limit is left asleep; once it passes the connection is cut.
            ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
            clock->advance(RTSPClient::Configuration{}.requestTimeout);
            test::onQueue(queue, [] {});  // the limit's own step on the queue
        }
        EXPECT_FALSE(stall->ended.load());
        stall->reading.store(true);
        ASSERT_TRUE(test::eventually(queue, [&] { return stall->ended.load(); }));

        const std::string& received = stall->received;
        const std::string field = "X-Padding: ";
        const auto start = received.find(field);
        ASSERT_NE(start, std::string::npos);
        std::size_t padded = 0;
        // Shows how much of the large header got through: all of it when the camera reads on, only
        // part of it when the connection is cut at the limit.
        for (auto i = start + field.size(); i < received.size() && received[i] == 'p'; ++i) ++padded;
        // Searches behind the padding, where the TEARDOWN must stand if the large request was
        // finished first. One sent earlier would have landed in the middle of that request.
        const auto teardown = received.find("TEARDOWN ", start + field.size() + padded);
        if (c.readsInTime) {
            EXPECT_EQ(padded, paddingSize);
            ASSERT_NE(teardown, std::string::npos);
            const std::string request = received.substr(teardown);
            // The large request was number 5, so the TEARDOWN continues with 6 even though the
            // client object is gone.
            EXPECT_NE(request.find("\r\nCSeq: 6\r\n"), std::string::npos) << request;
            EXPECT_NE(request.find("\r\nSession: ABCD1234\r\n"), std::string::npos) << request;
            EXPECT_TRUE(request.ends_with("\r\n\r\n")) << request;
        } else {
            EXPECT_LT(padded, paddingSize);
            EXPECT_EQ(teardown, std::string::npos);
        }
    }
}

// What closed() waits for: nothing when no TEARDOWN went out, the TEARDOWN's write for
// a camera that reads (no timer involved), and the request timeout for a camera that
// stopped reading behind an unfinished write.
TEST_F(RTSPClientScriptedTest, ClosedEndsOnceTheTeardownIsWrittenOrAtItsLimit) {
    // With none the client never connects. With reads the camera takes in requests but does not
    // answer them, and with stalls it leaves 16 MiB of a request unread.
    enum class Peer { none, reads, stalls };
    struct Case {
        const char* name;
        Peer camera;
    };
    for (const auto& c : {Case{"never connected", Peer::none}, Case{"camera reads on", Peer::reads},
                          Case{"camera stops reading", Peer::stalls}}) {
        SCOPED_TRACE(c.name);
        // Starts as true except for the stalled camera, so the one that reads goes straight to its
        // request loop.
        auto reading = std::make_shared<std::atomic<bool>>(c.camera != Peer::stalls);
        Camera camera;
        camera.afterPlay = [reading](Session& s) -> asio::awaitable<void> {
            while (!reading->load()) co_await s.sleep(1ms);
            for (;;) {
                const bool more = static_cast<bool>(co_await s.readRequest());
                if (!more) co_return;
            }
        };
        ScriptedRtspServer server(camera);
        auto client = makeClient(server);
        std::future<RTSPResponse> sent;
        if (c.camera != Peer::none) {
            play(
                client, [](ByteView) {}, [](const Failure& f) { ADD_FAILURE() << f; });
        }
        if (c.camera == Peer::stalls) {
            RTSPHeaders headers;
            headers.append("X-Padding", std::string(16u << 20, 'p'));
            sent = asio::co_spawn(queue.executor(), client->request("SET_PARAMETER", server.url(), headers),
                                  asio::use_future);
            ASSERT_TRUE(test::eventually(queue, [&] { return client->lastCSeq() == 5; }));
        }
        test::onQueue(queue, [&] { client->teardown(); });
        // Started after the teardown call, since closed() waits for what that call has set going.
        auto closed = asio::co_spawn(queue.executor(), client->closed(), asio::use_future);
        if (c.camera == Peer::stalls) {
            ASSERT_TRUE(test::eventually(queue, [&] { return clock->sleeperCount() == 1; }));
            // The single sleeper is the limit on the TEARDOWN, and while the clock stands still
            // closed() must stay pending. In the other two cases the clock is not moved at all, so
            // closed() has to end there without a timer.
            EXPECT_NE(closed.wait_for(50ms), std::future_status::ready);
            clock->advance(RTSPClient::Configuration{}.requestTimeout);
        }
        ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
        closed.get();
        if (c.camera == Peer::reads) {
            // Written before closed() returned: the camera reads it from its buffer.
            ASSERT_TRUE(test::eventually(queue, [&] {
                const auto requests = server.requests();
                return !requests.empty() && requests.back().method == "TEARDOWN";
            }));
        }
        // Only the stalled case has started a request, so the future is empty in the other two.
        if (sent.valid()) {
            EXPECT_THROW(sent.get(), Failure);
        }
        // Lets a stalled script leave its sleep loop, so that it can run to its end.
        reading->store(true);
    }
}

TEST_F(RTSPClientScriptedTest, TeardownFromInsideTheRTPCallback) {
    Camera camera;
    camera.afterPlay = [](Session& s) -> asio::awaitable<void> {
        Bytes rtp(40, 0x80);
        Bytes burst;
        for (int i = 0; i < 50; ++i) {
            // A frame header made by hand: the dollar sign, channel 0 and the length 40 in two
            // bytes, high byte first. Fifty frames of 44 bytes make a burst of 2200 bytes.
            burst.insert(burst.end(), {'$', 0, 0, 40});
            burst.insert(burst.end(), rtp.begin(), rtp.end());
        }
        co_await s.write(ByteView(burst));  // one read holds many frames
        while (co_await s.readRequest()) {
        }
    };
    ScriptedRtspServer server(camera);
    auto client = makeClient(server);
    std::atomic<int> packets{0};
    std::atomic<int> terminations{0};
    // The callback is handed to the client, so a strong pointer in it could form a cycle that
    // keeps the client alive.
    std::weak_ptr<RTSPClient> weak = client;
    play(
        client,
        [&, weak](ByteView) {
            // Only the first packet calls teardown, from within the client's own delivery of
            // received data. The client has to cope with being finished before that call returns.
            if (packets++ == 0) {
                if (auto c = weak.lock()) c->teardown();
            }
        },
        [&](const Failure&) { terminations++; });
    ASSERT_TRUE(test::eventually(queue, [&] { return server.requests().size() == 5; }));
    EXPECT_EQ(server.requests()[4].method, "TEARDOWN");
    std::this_thread::sleep_for(50ms);
    // Frames from the same burst may already be in the client's hands when teardown runs, and none
    // of them may be delivered any more.
    EXPECT_EQ(packets.load(), 1);
    // A teardown asked for by the owner does not call the end callback. The reason can still be
    // read from lastFailure, which gives cancelled.
    EXPECT_EQ(terminations.load(), 0);
    EXPECT_EQ(test::onQueue(queue, [&] { return *client->lastFailure(); }), Failure::cancelled());
}

}  // namespace
}  // namespace zt
