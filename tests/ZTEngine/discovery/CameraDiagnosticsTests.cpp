// Checking a new camera stage by stage against real peers on 127.0.0.1: GStreamer's
// RTSP server (Digest, RTSPS with a second certificate), our scripted RTSP server for
// refusals and broken first pictures, and the fake ONVIF device. The first-picture
// limit runs on a manual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include <boost/url/parse.hpp>

#include "ZTEngine/discovery/CameraDiagnostics.hpp"
#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"
#include "support/media/TestStreams.hpp"
#include "support/onvif/FakeONVIFDevice.hpp"
#include "support/rtspserver/Blocking.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in namespace zt
// itself; inside the unnamed namespace below it would not be found, and a failed comparison would
// show raw bytes in place of lines such as "passed(...)".
void PrintTo(const DiagnosticUpdate& u, std::ostream* out) {
    // The notice is optional, so a noticed update without one still prints, as "none", and the
    // optional is not dereferenced while empty.
    if (u.kind == DiagnosticUpdate::Kind::noticed) {
        *out << "noticed(" << rawValue(u.stage) << ", " << (u.notice ? description(*u.notice) : "none")
             << ")";
        return;
    }
    *out << (u.kind == DiagnosticUpdate::Kind::running ? "running(" : "passed(") << rawValue(u.stage) << ")";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedRtspServer;
using Session = ScriptedRtspServer::Session;
using P = DiagnosticProblem;
using S = DiagnosticStage;
using U = DiagnosticUpdate;
using Probe = NetworkScanner::Probe;

// Before any thread starts: this process's preferences in a folder of their own.
const fs::path configHome = [] {
    // The process id keeps test processes that run side by side out of each other's preferences.
    // The path is returned so that TearDown can delete the folder.
    auto dir = fs::temp_directory_path() / ("zt-diagnostics-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}();

// The complete record of a check that succeeds. Tests compare it with ==, so a missing, repeated
// or reordered update fails them, and so does an extra notice.
const std::vector<U> allEight = {U::running(S::reach),      U::passed(S::reach),     U::running(S::signIn),
                                 U::passed(S::signIn),      U::running(S::streams),  U::passed(S::streams),
                                 U::running(S::firstFrame), U::passed(S::firstFrame)};

// A function that returns a value cannot use ASSERT, so a bad text is recorded as a failure and an
// empty URL is returned. The URI grammar sets no upper bound on the port, so an address with port
// 65536 parses here and is left for the check to refuse.
URL url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? URL(*parsed) : URL();
}

RTSPURL rtspURL(std::string_view text) {
    auto parsed = RTSPURL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(RTSPURL{});
}

// A real small H.264 stream, its parameter sets as an SDP would carry them.
struct Material {
    std::vector<AccessUnit> units;
    std::string sprop;
};
// The stream is encoded on the first call and kept for the whole process. Callers get a const
// reference, so whoever wants to alter a slice has to copy it first, as packets() does.
const Material& material() {
    static const Material m = [] {
        Material out;
        out.units = test::encodeSmallStream(VideoCodec::h264, 10, 5, 300'000);
        // The first unit must carry at least one SPS and one PPS, because front() on an empty list
        // is undefined. The same sets later serve every SDP and the in-band copies.
        const auto& sets = out.units.front().parameterSets;
        out.sprop =
            base64::encode(ByteView(sets.sps.front())) + "," + base64::encode(ByteView(sets.pps.front()));
        return out;
    }();
    return m;
}

enum class Pictures { all, keyframesOnly, nonKeyframesOnly };

// RTP packets of the material; keyframes carry the sets in band when asked, and
// `damage` may change each slice before it is sent.
std::vector<Bytes> packets(Pictures which, bool setsInBand, const std::function<void(Bytes&)>& damage = {}) {
    std::vector<Bytes> out;
    // One packetizer serves all units, so its state runs on from picture to picture. Units left
    // out by the filter below are dropped before they reach it, so they use up no sequence numbers
    // and the receiver does not see a gap that looks like packet loss.
    RTPPacketizer packetizer;
    for (const auto& unit : material().units) {
        if (which == Pictures::keyframesOnly && !unit.isKeyframe) continue;
        if (which == Pictures::nonKeyframesOnly && unit.isKeyframe) continue;
        std::vector<Bytes> nals;
        // The sets go in front of the slices of the same keyframe, since a decoder needs them
        // before it can read the slice. They are pushed without passing through `damage`, so a
        // damaged stream still has good parameter sets and fails in the decoder, not earlier.
        if (unit.isKeyframe && setsInBand)
            for (const auto& set : unit.parameterSets.ordered(VideoCodec::h264)) nals.push_back(set);
        for (auto nal : NALUnitSplitter::splitLengthPrefixed(unit.bytes(), 4)) {
            // The slice is copied out of the length-prefixed unit, so `damage` changes this copy
            // and not the shared material that other tests use.
            Bytes slice(nal.begin(), nal.end());
            if (damage) damage(slice);
            nals.push_back(std::move(slice));
        }
        // The views point into `nals`, so they are made after the last push_back and used before
        // the vector goes out of scope.
        std::vector<ByteView> views(nals.begin(), nals.end());
        for (auto& packet : packetizer.packetize(views, static_cast<std::uint32_t>(unit.ptsTicks)))
            out.push_back(std::move(packet));
    }
    return out;
}

// Describes one H.264 track with payload type 96. Without `sprop` the fmtp line ends after
// packetization-mode=1, which leaves the client with whatever parameter sets arrive in band; with
// it the sets are appended as "sps,pps" in base64.
std::string sdp(std::optional<std::string> sprop) {
    std::string fmtp = "a=fmtp:96 packetization-mode=1";
    if (sprop) fmtp += ";sprop-parameter-sets=" + *sprop;
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Scripted\r\nt=0 0\r\na=control:*\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" +
           fmtp + "\r\na=control:track1\r\n";
}

// A camera that answers every request, sends `pictures` after PLAY, and refuses one
// method with a status when told to.
struct ScriptedCamera {
    std::string description = sdp(material().sprop);
    // Held through a pointer to const, so copies of the camera share one packet list. By default
    // it holds every picture, with the sets repeated in band at keyframes.
    std::shared_ptr<const std::vector<Bytes>> pictures =
        std::make_shared<const std::vector<Bytes>>(packets(Pictures::all, true));
    // While this is empty no request matches it and nothing is refused.
    std::string refusedMethod;
    int refusal = 0;
    std::string refusalReason;
    // When false, DESCRIBE is read but gets no reply, and the connection stays open. That holds a
    // check in its sign-in stage until it is cancelled.
    bool answersDescribe = true;
    // Counts ended sessions. The counter is shared between copies of the camera and atomic,
    // because the session raises it while the test thread polls it through its own copy.
    std::shared_ptr<std::atomic<int>> closed = std::make_shared<std::atomic<int>>(0);

    // Serves one connection until readRequest() yields nothing. The refusal is tested first, so it
    // overrides the normal answer to whichever method it names; the loop then goes on reading,
    // which lets a test see whether TEARDOWN follows the refusal.
    asio::awaitable<void> operator()(Session& s) const {
        for (;;) {
            auto r = co_await s.readRequest();
            if (!r) break;
            if (r->method == refusedMethod) {
                co_await s.reply(*r, refusal, refusalReason);
            } else if (r->method == "DESCRIBE") {
                const ScriptedRtspServer::Headers none;
                if (answersDescribe) co_await s.reply(*r, 200, "OK", none, description);
            } else if (r->method == "SETUP") {
                // The headers are a named variable so that they outlive the co_await: the reply
                // may be suspended while it still refers to them. Handing out session S1 here is
                // what later gives the client something to tear down.
                const ScriptedRtspServer::Headers session = {{"Session", "S1"}};
                co_await s.reply(*r, 200, "OK", session);
            } else if (r->method == "PLAY") {
                co_await s.reply(*r, 200, "OK");
                // The reply to PLAY goes out before the first packet, and all packets are written
                // on channel 0 before the next request is read. A TEARDOWN sent meanwhile is
                // therefore answered after the last packet.
                for (const auto& packet : *pictures) co_await s.writeFrame(0, packet);
            } else {
                // Other methods, such as OPTIONS and TEARDOWN, get a bare 200.
                co_await s.reply(*r, 200, "OK");
            }
        }
        ++*closed;
    }
};

bool hasRequest(const ScriptedRtspServer& server, std::string_view method) {
    for (const auto& r : server.requests())
        if (r.method == method) return true;
    return false;
}

// Polls every 5 ms of real time, independent of the manual clock, and gives up with false after
// the timeout. The predicate runs on the test thread while servers and checks work on others, so
// what it reads must be locked or atomic.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The updates of one check, as they arrive on the diagnostics actor.
struct Updates {
    std::mutex mutex;
    std::vector<U> all;
    // The callback keeps a plain pointer to this object, so the Updates must live until the check
    // has ended. Started holds it for that reason.
    CameraDiagnostics::Progress progress() {
        return [this](const U& update) {
            std::lock_guard lock(mutex);
            all.push_back(update);
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while further updates
    // arrive.
    std::vector<U> snapshot() {
        std::lock_guard lock(mutex);
        return all;
    }
};

// How a check ended, with exceptions turned into fields. An expected end sets one of `stored`,
// `problem`, `changedCertificate` or `cancelled`. If all are unset, finish() has already recorded
// a test failure.
struct Outcome {
    std::optional<StoredCamera> stored;
    std::optional<DiagnosticProblem> problem;
    std::optional<RTSPURL> changedCertificate;
    bool cancelled = false;
    std::vector<U> updates;
};

class CameraDiagnosticsTest : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order. The pool is declared first so that it outlives the
    // queue made from it and the other members.
    ThreadPool pool{4};
    SerialQueue caller = pool.makeQueue("test.caller");
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    // The test's name is part of the store's name, so a certificate pinned by one test is not
    // found by another.
    CertificatePins pins{std::string("diagnostics.") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()};

    // Every client a check made is torn down: none is left asleep on the clock (a
    // sleeper left behind would keep its coroutine, and the clock, alive for good).
    void TearDown() override {
        EXPECT_TRUE(eventually([&] { return clock->sleeperCount() == 0; }));
        // The folder is one per process but is deleted after each test, so files written by one
        // test are gone before the next begins.
        fs::remove_all(configHome);
    }

    std::shared_ptr<CameraDiagnostics> diagnostics(NetworkScanner::Prober prober = {}) {
        CameraDiagnostics::Options options;
        options.executor = pool.executor();
        options.clientExecutor = pool.executor();
        // The manual clock stands still unless a test advances it, so time limits measured on it
        // cannot run out by accident on a slow machine.
        options.clock = clock;
        options.prober = std::move(prober);
        return CameraDiagnostics::create(pins, std::move(options));
    }

    // A running check. Keep this object until the future is ready, because the progress callback
    // writes into `updates`.
    struct Started {
        std::future<StoredCamera> future;
        std::shared_ptr<Updates> updates = std::make_shared<Updates>();
    };
    Started start(CameraCandidate candidate, std::string username = {}, std::string password = {},
                  std::set<std::string> configured = {}, NetworkScanner::Prober prober = {}) {
        Started started;
        // The check is spawned on the caller's own queue while the diagnostics get the pool's
        // executor, so the result has to travel between executors. A result or exception ends up
        // in the future and is sorted out by finish().
        auto d = diagnostics(std::move(prober));
        started.future =
            asio::co_spawn(caller.executor(),
                           d->check(std::move(candidate), std::move(username), std::move(password),
                                    std::move(configured), started.updates->progress()),
                           asio::use_future);
        return started;
    }
    // Moves the clock past the first-picture limit until the check ends.
    static Outcome finish(Started& started, ManualClock* clock = nullptr) {
        // Without a clock there is one wait of 30 s, and a timeout fails the test at once. With a
        // clock it polls in steps of 300 ms and gives up when i reaches 61, that is after 62 waits
        // or about 18.6 s of real time.
        for (int i = 0; started.future.wait_for(clock ? 300ms : 30s) != std::future_status::ready; ++i) {
            if (!clock || i > 60) {
                ADD_FAILURE() << "the check did not end";
                return {};
            }
            // Time moves only when somebody is asleep. Advancing earlier would be lost, because a
            // sleep that starts afterwards counts from the new time; the next round simply tries
            // again.
            if (clock->sleeperCount() > 0) clock->advance(CameraDiagnostics::firstFrameLimit);
        }
        Outcome outcome;
        // get() rethrows what the check threw. The specific types are caught before
        // std::exception, which would otherwise swallow them and report an expected problem as an
        // unexpected failure.
        try {
            outcome.stored = started.future.get();
        } catch (const DiagnosticProblemError& e) {
            outcome.problem = e.problem();
        } catch (const ChangedCameraCertificate& e) {
            outcome.changedCertificate = e.endpoint;
        } catch (const boost::system::system_error& e) {
            // An aborted operation counts as a cancelled check. Any other system error is a test
            // failure, since a check should turn network errors into a DiagnosticProblem.
            outcome.cancelled = e.code() == asio::error::operation_aborted;
            if (!outcome.cancelled) ADD_FAILURE() << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected failure: " << e.what();
        }
        outcome.updates = started.updates->snapshot();
        return outcome;
    }
    // For checks that must end without the clock being moved: finish() gets no clock here, so one
    // that waits for a time limit fails after 30 s.
    Outcome check(CameraCandidate candidate, std::string username = {}, std::string password = {},
                  std::set<std::string> configured = {}, NetworkScanner::Prober prober = {}) {
        auto started = start(std::move(candidate), std::move(username), std::move(password),
                             std::move(configured), std::move(prober));
        return finish(started);
    }
};

TEST_F(CameraDiagnosticsTest, ManualAddressesAreRefusedBeforeAnyTraffic) {
    ScriptedCamera camera;
    ScriptedRtspServer server(camera);
    const std::string main = server.url("/stream");
    struct Case {
        const char* name;
        std::string address;
        std::optional<std::string> sub;
        std::string username, password;
        std::set<std::string> configured;
        P problem;
    };
    const std::vector<Case> cases = {
        {"another scheme",
         "http://127.0.0.1:" + std::to_string(server.port()) + "/stream",
         {},
         "",
         "",
         {},
         P::invalidAddress},
        {"blank", "", {}, "", "", {}, P::invalidAddress},
        {"spaces", "   \n", {}, "", "", {}, P::invalidAddress},
        {"no host", "rtsp:///stream", {}, "", "", {}, P::invalidAddress},
        {"credentials but no host", "rtsp://admin:pw@/stream", {}, "", "", {}, P::invalidAddress},
        {"broken IPv6", "rtsp://[::1/stream", {}, "", "", {}, P::invalidAddress},
        {"port out of range", "rtsp://127.0.0.1:65536/stream", {}, "", "", {}, P::invalidAddress},
        {"password without a user name", main, {}, "", "secret", {}, P::authRejected},
        {"substream on another host", main, "rtsp://127.0.0.2:554/sub", "", "", {}, P::invalidAddress},
        {"substream with a user name", main, "rtsp://admin@127.0.0.1:554/sub", "", "", {}, P::invalidAddress},
        {"substream of another scheme", main, "http://127.0.0.1/sub", "", "", {}, P::invalidAddress},
        {"configured already", main, {}, "admin", "pw", {main}, P::alreadyAdded},
        {"configured, other credentials in the address",
         "rtsp://other:pw@127.0.0.1:" + std::to_string(server.port()) + "/stream",
         {},
         "",
         "",
         {main},
         P::alreadyAdded},
        {"configured with the default port left out",
         "rtsp://127.0.0.1:554/stream",
         {},
         "",
         "",
         {"rtsp://127.0.0.1/stream"},
         P::alreadyAdded},
        {"configured IPv6",
         "  rtsp://[::1]:8554/live  ",
         {},
         "",
         "",
         {"rtsp://[::1]:8554/live"},
         P::alreadyAdded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = check(CameraCandidate::manual(c.address, c.sub), c.username, c.password, c.configured);
        EXPECT_EQ(outcome.problem, c.problem);
        // Not even running(reach) is reported: these refusals come before the first stage starts.
        EXPECT_TRUE(outcome.updates.empty());
    }
    // One server stands behind all the rows, so a single count at the end covers every row whose
    // address points at it.
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(CameraDiagnosticsTest, AWorkingCameraPassesEveryStageAndIsTornDown) {
    ScriptedCamera camera;
    ScriptedRtspServer server(camera);
    auto outcome = check(CameraCandidate::manual(server.url("/stream"), "  \t\n "));
    ASSERT_TRUE(outcome.stored);
    // The substream was typed as nothing but white space and is stored as absent. User name and
    // password are absent too, not empty strings, because neither was given.
    EXPECT_EQ(*outcome.stored,
              (StoredCamera{server.url("/stream"), std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(outcome.updates, allEight);
    // The session may be torn down after the check has returned its result, hence the polling. A
    // count of exactly 1 also means that one connection has ended, not several.
    EXPECT_TRUE(eventually([&] { return hasRequest(server, "TEARDOWN") && camera.closed->load() == 1; }));
    // A plain RTSP camera pins nothing.
    EXPECT_FALSE(pins.pin(rtspURL(server.url("/stream"))));
}

TEST_F(CameraDiagnosticsTest, TheSubstreamIsCheckedForFormOnlyAndStoredWithoutCredentials) {
    ScriptedCamera camera;
    ScriptedRtspServer server(camera);
    // Nothing has to listen on port 9, because the check does not open this address. The typed
    // form carries ":pw@", a password with an empty user name; it is accepted and removed, while
    // the query stays.
    const std::string sub = "rtsp://127.0.0.1:9/sub?profile=2";
    auto outcome = check(
        CameraCandidate::manual(server.url("/stream"), "rtsp://:pw@127.0.0.1:9/sub?profile=2"), "admin", "");
    ASSERT_TRUE(outcome.stored);
    EXPECT_EQ(outcome.stored->sub, sub);
    EXPECT_EQ(outcome.stored->username, "admin");
    // With a user name typed, the empty password is stored as an empty string, unlike the check
    // without any sign-in, which stores no password at all.
    EXPECT_EQ(outcome.stored->password, "");
    // The main server saw no request for the substream path either.
    for (const auto& r : server.requests()) EXPECT_EQ(r.uri.find("/sub"), std::string::npos) << r.uri;
}

TEST_F(CameraDiagnosticsTest, SignInComesFromTheFormOrTheAddress) {
    test::GstRtspServer::Options options;
    options.auth = test::GstRtspServer::Auth::digest;
    options.user = "cam";
    options.password = "pw";
    test::GstRtspServer server(options);
    const std::string port = std::to_string(server.port());
    const std::string main = server.url();
    auto withUser = [&](std::string_view userInfo) {
        return "rtsp://" + std::string(userInfo) + "@127.0.0.1:" + port + "/stream";
    };
    struct Case {
        const char* name;
        std::string address, username, password;
        std::optional<Credentials> stored;  // none: refused at sign-in
    };
    // A typed user name displaces both parts of the address's sign-in: "someone:else" in the
    // address with "cam" and "pw" typed gives cam/pw. A password typed alone replaces just the
    // password: "cam:old" with "pw" typed also gives cam/pw.
    const std::vector<Case> cases = {
        {"typed", main, "cam", "pw", Credentials{"cam", "pw"}},
        {"in the address", withUser("cam:pw"), "", "", Credentials{"cam", "pw"}},
        {"typed password replaces the address's", withUser("cam:old"), "", "pw", Credentials{"cam", "pw"}},
        {"typed user name wins over the address", withUser("someone:else"), "cam", "pw",
         Credentials{"cam", "pw"}},
        {"wrong password", main, "cam", "nope", std::nullopt},
        {"none at all", main, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = check(CameraCandidate::manual(c.address), c.username, c.password);
        if (c.stored) {
            ASSERT_TRUE(outcome.stored);
            // The stored address equals the server's plain URL in every accepted row, so
            // credentials typed into the address end up in their own fields and not in the stored
            // URL.
            EXPECT_EQ(outcome.stored->main, main);
            EXPECT_EQ(outcome.stored->username, c.stored->username);
            EXPECT_EQ(outcome.stored->password, c.stored->password);
            EXPECT_EQ(outcome.updates, allEight);
        } else {
            EXPECT_EQ(outcome.problem, P::authRejected);
            ASSERT_FALSE(outcome.updates.empty());
            EXPECT_EQ(outcome.updates.back(), U::running(S::signIn));
        }
    }
}

// Basic over plain RTSP puts the password on the network readable: the check says so,
// whether the camera took the password or not; over RTSPS or with Digest it says nothing.
TEST_F(CameraDiagnosticsTest, ABasicSignInOverPlainRTSPIsReported) {
    const fs::path dir = fs::temp_directory_path() / ("zt-diagnostics-basic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto certificate = test::TestCertificate::make(dir, "camera");
    using Auth = test::GstRtspServer::Auth;
    struct Case {
        const char* name;
        Auth auth;
        bool tls;
        std::string password;
        bool reported;
    };
    // The notice depends on the scheme and on TLS, not on success: Basic without TLS is reported
    // even for the wrong password, because that password was sent as well.
    const std::vector<Case> cases = {
        {"basic", Auth::basic, false, "pw", true},
        {"basic, wrong password", Auth::basic, false, "nope", true},
        {"basic over rtsps", Auth::basic, true, "pw", false},
        {"digest", Auth::digest, false, "pw", false},
    };
    const U notice = U::noticed(S::signIn, DiagnosticNotice::signInUnencrypted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GstRtspServer::Options options;
        options.auth = c.auth;
        options.user = "cam";
        options.password = "pw";
        if (c.tls) {
            options.certificateFile = certificate.certificateFile.string();
            options.keyFile = certificate.keyFile.string();
        }
        test::GstRtspServer server(options);
        auto outcome = check(CameraCandidate::manual(server.url()), "cam", c.password);
        // A notice does not fail the check; whether a camera is stored depends on the password
        // alone.
        EXPECT_EQ(outcome.stored.has_value(), c.password == "pw");
        const auto noticed = std::count(outcome.updates.begin(), outcome.updates.end(), notice);
        // Exactly one notice, however many requests of the session carried the password.
        EXPECT_EQ(noticed, c.reported ? 1 : 0);
        if (c.reported) {
            // Told once the session is over, after the last step it reached.
            EXPECT_EQ(outcome.updates.back(), notice);
            EXPECT_EQ(description(DiagnosticNotice::signInUnencrypted),
                      "sign-in sent unencrypted (Basic over RTSP)");
        }
        if (outcome.stored) {
            auto steps = outcome.updates;
            // With the notice taken out, the usual eight updates must remain, so it is an addition
            // and replaces no step.
            std::erase(steps, notice);
            EXPECT_EQ(steps, allEight);
        }
    }
    fs::remove_all(dir);
}

TEST_F(CameraDiagnosticsTest, RefusalsBecomeTheProblemOfTheirStage) {
    struct Case {
        const char* name;
        std::string method;
        int status;
        std::string reason;
        P problem;
        S stage;
    };
    // Status 403 is told apart by its reason phrase: "Account locked" becomes accountLocked, while
    // "Forbidden" becomes authRejected. Status 453 gives tooManySessions for both SETUP and PLAY,
    // but under different stages, because SETUP belongs to `streams` and PLAY to `firstFrame`. A
    // refused DESCRIBE is reported under `signIn`, even for a 404.
    const std::vector<Case> cases = {
        {"account locked", "DESCRIBE", 403, "Account locked", P::accountLocked, S::signIn},
        {"forbidden", "DESCRIBE", 403, "Forbidden", P::authRejected, S::signIn},
        {"locked", "DESCRIBE", 423, "Locked", P::accountLocked, S::signIn},
        {"no such stream", "DESCRIBE", 404, "Not Found", P::rtspDisabled, S::signIn},
        {"too many sessions", "SETUP", 453, "Not Enough Bandwidth", P::tooManySessions, S::streams},
        {"transport refused", "SETUP", 461, "Unsupported Transport", P::rtspDisabled, S::streams},
        {"play refused", "PLAY", 453, "Not Enough Bandwidth", P::tooManySessions, S::firstFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera camera;
        camera.refusedMethod = c.method;
        camera.refusal = c.status;
        camera.refusalReason = c.reason;
        ScriptedRtspServer server(camera);
        auto outcome = check(CameraCandidate::manual(server.url("/stream")));
        EXPECT_EQ(outcome.problem, c.problem);
        ASSERT_FALSE(outcome.updates.empty());
        EXPECT_EQ(outcome.updates.back(), U::running(c.stage));
        // Whatever failed, the connection is closed (with TEARDOWN once a session exists).
        EXPECT_TRUE(eventually([&] { return camera.closed->load() == 1; }));
        // The session comes from a successful SETUP, so a refused DESCRIBE or SETUP leaves nothing
        // to tear down. This is tested after the connection has closed, when no late TEARDOWN can
        // arrive and its absence means something.
        EXPECT_EQ(hasRequest(server, "TEARDOWN"), c.method == "PLAY");
    }
}

TEST_F(CameraDiagnosticsTest, AClosedPortFailsAtReach) {
    std::uint16_t port = 0;
    {
        asio::io_context io;
        // Port 0 lets the system pick a free port. Its number is read while the acceptor is open,
        // and the end of the block closes the acceptor, so the check connects to a port with no
        // listener.
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = acceptor.local_endpoint().port();
    }
    auto outcome = check(CameraCandidate::manual("rtsp://127.0.0.1:" + std::to_string(port) + "/stream"));
    EXPECT_EQ(outcome.problem, P::portClosed);
    // The stage was begun but not passed, and no later stage was started.
    EXPECT_EQ(outcome.updates, (std::vector<U>{U::running(S::reach)}));
}

TEST_F(CameraDiagnosticsTest, FirstPictureProblems) {
    // Changes every seventh byte from index 12 on: in a slice of 30 bytes, those at 12, 19 and 26.
    // The NAL header at the start stays intact, so the slice is still recognised as part of a
    // keyframe and is left for the decoder to reject. Slices of 12 bytes or fewer are unchanged.
    auto damage = [](Bytes& slice) {
        for (std::size_t i = 12; i < slice.size(); i += 7) slice[i] ^= 0x5A;
    };
    // The SPS is cut off after two bytes, before its level and picture size, while the PPS is the
    // real one. The pair is valid base64, so the fault shows only when a format is made from it.
    const std::string badSPS = base64::encode(ByteView(Bytes{0x67, 0x42})) + "," +
                               base64::encode(ByteView(material().units.front().parameterSets.pps.front()));
    struct Case {
        const char* name;
        std::string description;
        std::vector<Bytes> pictures;
        // True where the check keeps waiting for a better picture until the limit. The bad SPS row
        // is false: it must fail by itself, with the clock standing still.
        bool waitsForTheLimit;
        P problem;
    };
    // When the limit runs out, the problem names the furthest point reached. No keyframe gives
    // noKeyframe; keyframes with sets in neither the SDP nor the stream give badParameterSets;
    // keyframes with good sets that do not decode give decoderError.
    const std::vector<Case> cases = {
        {"only non-key pictures for 8 s", sdp(material().sprop), packets(Pictures::nonKeyframesOnly, false),
         true, P::noKeyframe},
        {"nothing at all for 8 s", sdp(material().sprop), {}, true, P::noKeyframe},
        {"keyframes without parameter sets", sdp(std::nullopt), packets(Pictures::keyframesOnly, false), true,
         P::badParameterSets},
        {"keyframes the decoder rejects", sdp(material().sprop),
         packets(Pictures::keyframesOnly, true, damage), true, P::decoderError},
        {"parameter sets that describe no format", sdp(badSPS), packets(Pictures::keyframesOnly, false),
         false, P::badParameterSets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera camera;
        camera.description = c.description;
        camera.pictures = std::make_shared<const std::vector<Bytes>>(c.pictures);
        ScriptedRtspServer server(camera);
        auto started = start(CameraCandidate::manual(server.url("/stream")));
        Outcome outcome = finish(started, c.waitsForTheLimit ? clock.get() : nullptr);
        EXPECT_EQ(outcome.problem, c.problem);
        ASSERT_FALSE(outcome.updates.empty());
        EXPECT_EQ(outcome.updates.back(), U::running(S::firstFrame));
        EXPECT_TRUE(eventually([&] { return hasRequest(server, "TEARDOWN"); }));
    }
}

TEST_F(CameraDiagnosticsTest, CancellingTheCheckTearsTheSessionDownAtOnce) {
    ScriptedCamera camera;
    // Without an answer to DESCRIBE the check stays in sign-in, so the cancellation strikes in the
    // middle of a request.
    camera.answersDescribe = false;
    ScriptedRtspServer server(camera);
    auto d = diagnostics();
    auto updates = std::make_shared<Updates>();
    std::atomic<bool> cancelled{false};
    std::exception_ptr error;
    // The coroutine refers to `server`, `cancelled` and `error` on this stack frame, which is
    // sound because waitBlocking() below returns after it has finished. `d` and `updates` are
    // copied shared pointers.
    Task task = Task::spawn(caller, [&, d, updates]() -> asio::awaitable<void> {
        try {
            auto run =
                d->check(CameraCandidate::manual(server.url("/stream")), "", "", {}, updates->progress());
            co_await std::move(run);
        } catch (const boost::system::system_error& e) {
            cancelled = e.code() == asio::error::operation_aborted;
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Cancelling before the request is on the wire would test an earlier stage, so wait until the
    // server has seen it.
    ASSERT_TRUE(eventually([&] { return hasRequest(server, "DESCRIBE"); }));
    task.cancel();
    task.waitBlocking();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(error);
    // The request limit never ran out (the clock stands still): the cancellation closed the connection.
    EXPECT_TRUE(eventually([&] { return camera.closed->load() == 1; }));
    // The last update is the start of the stage that was cut short; the cancellation itself adds
    // none.
    EXPECT_EQ(updates->snapshot().back(), U::running(S::signIn));
}

TEST_F(CameraDiagnosticsTest, ACheckCancelledDuringTheReachProbeEndsAsCancelled) {
    // Like the real probe, this one answers "silent" when it is cancelled.
    auto waitsLong = [clock = clock](NetworkScanner::OpenPort,
                                     std::chrono::milliseconds) -> asio::awaitable<Probe> {
        // No one advances the clock in this test, so the sleep can end only through cancellation.
        // The exception is swallowed here, which hides the cancellation from the check.
        try {
            co_await clock->sleepFor(1h);
        } catch (const boost::system::system_error&) {
        }
        // A silent probe normally means hostUnreachable, as the ONVIF address table below shows.
        // The check therefore has to notice its own cancellation after the probe instead of
        // trusting this answer.
        co_return Probe::silent;
    };
    auto d = diagnostics(waitsLong);
    std::atomic<bool> cancelled{false};
    Task task = Task::spawn(caller, [&, d]() -> asio::awaitable<void> {
        try {
            auto run =
                d->check(CameraCandidate::onvif(url("http://10.1.2.3/onvif/device_service"), std::nullopt),
                         "admin", "pw", {}, {});
            co_await std::move(run);
        } catch (const boost::system::system_error& e) {
            // A DiagnosticProblemError would land in the catch-all below and leave `cancelled`
            // false, which fails the test.
            cancelled = e.code() == asio::error::operation_aborted;
        } catch (...) {
        }
    });
    // One sleeper means the probe has started and is waiting, so the cancellation is sure to fall
    // into the reach stage.
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 1; }));
    task.cancel();
    task.waitBlocking();
    EXPECT_TRUE(cancelled);
}

TEST_F(CameraDiagnosticsTest, ACertificateIsPinnedAfterTheFirstPictureAndAChangedOneIsReported) {
    const fs::path dir = fs::temp_directory_path() / ("zt-diagnostics-certs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto first = test::TestCertificate::make(dir, "first");
    const auto second = test::TestCertificate::make(dir, "second");
    test::GstRtspServer::Options options;
    options.certificateFile = first.certificateFile.string();
    options.keyFile = first.keyFile.string();
    options.auth = test::GstRtspServer::Auth::digest;
    options.user = "cam";
    options.password = "pw";
    test::GstRtspServer server(options);
    const RTSPURL main = rtspURL(server.url());
    ASSERT_TRUE(main.isSecure);

    // A check that stops before a picture pins nothing.
    auto refused = check(CameraCandidate::manual(server.url()), "cam", "wrong");
    EXPECT_EQ(refused.problem, P::authRejected);
    // The TLS handshake had succeeded, since sign-in was reached over RTSPS, but that alone is not
    // enough to pin the certificate.
    EXPECT_FALSE(pins.pin(main));

    auto outcome = check(CameraCandidate::manual(server.url()), "cam", "pw");
    ASSERT_TRUE(outcome.stored);
    EXPECT_EQ(outcome.updates, allEight);
    EXPECT_EQ(pins.pin(main), first.sha256);

    // Certificate and key are swapped while address and sign-in stay the same, so the stored pin
    // is looked up for the same endpoint and no longer matches.
    options.certificateFile = second.certificateFile.string();
    options.keyFile = second.keyFile.string();
    server.restart(options);
    auto changed = check(CameraCandidate::manual(server.url()), "cam", "pw");
    ASSERT_TRUE(changed.changedCertificate);
    EXPECT_EQ(*changed.changedCertificate, main);
    // The change is noticed within the reach stage, before sign-in starts.
    EXPECT_EQ(changed.updates, (std::vector<U>{U::running(S::reach)}));
    // The old pin stays in place: a changed certificate is reported, not adopted.
    EXPECT_EQ(pins.pin(main), first.sha256);
    fs::remove_all(dir);
}

// A scheme that does not match the port, against GStreamer's server on each kind: named
// for what to type instead, at the stage the check reached, and nothing is pinned.
TEST_F(CameraDiagnosticsTest, AnAddressWhoseSchemeDoesNotMatchItsPortNamesTheOneToUse) {
    const fs::path dir = fs::temp_directory_path() / ("zt-diagnostics-schemes-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto certificate = test::TestCertificate::make(dir, "camera");
    test::GstRtspServer::Options options;
    options.certificateFile = certificate.certificateFile.string();
    options.keyFile = certificate.keyFile.string();
    test::GstRtspServer secure(options);
    test::GstRtspServer plain(test::GstRtspServer::Options{});
    struct Case {
        const char* name;
        std::string address;
        P problem;
        std::vector<U> updates;
    };
    const Case cases[] = {
        {"rtsp:// on the RTSPS port",
         "rtsp://127.0.0.1:" + std::to_string(secure.port()) + "/stream",
         P::portExpectsRTSPS,
         {U::running(S::reach), U::passed(S::reach), U::running(S::signIn)}},
        {"rtsps:// on the plain port",
         "rtsps://127.0.0.1:" + std::to_string(plain.port()) + "/stream",
         P::portWithoutTLS,
         {U::running(S::reach)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = check(CameraCandidate::manual(c.address));
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(outcome.updates, c.updates);
        EXPECT_FALSE(pins.pin(rtspURL(c.address)));
        // The secure address of the same server is looked up as well, in case a pin was stored
        // under the corrected scheme.
        EXPECT_FALSE(pins.pin(rtspURL(secure.url())));
    }
    // The right schemes pass.
    EXPECT_TRUE(check(CameraCandidate::manual(plain.url())).stored);
    // A successful RTSPS check pins the certificate, so this has to come after the loop, which
    // expects no pin for this address.
    EXPECT_TRUE(check(CameraCandidate::manual(secure.url())).stored);
    fs::remove_all(dir);
}

// ONVIF candidates

struct ProbeLog {
    std::mutex mutex;
    std::vector<NetworkScanner::OpenPort> targets;
    // The prober keeps a pointer to this log, so the log must outlive the check. It records each
    // target under the lock and gives the same answer every time, without touching the network.
    NetworkScanner::Prober answering(Probe answer) {
        return [this, answer](NetworkScanner::OpenPort target,
                              std::chrono::milliseconds) -> asio::awaitable<Probe> {
            {
                std::lock_guard lock(mutex);
                targets.push_back(target);
            }
            co_return answer;
        };
    }
};

TEST_F(CameraDiagnosticsTest, ONVIFAddressesAndTheReachProbe) {
    struct Case {
        const char* name;
        std::string deviceURL;
        Probe answer;
        std::optional<NetworkScanner::OpenPort> probed;  // none: refused before the probe
        P problem;
    };
    const std::vector<Case> cases = {
        {"another scheme", "ftp://10.1.2.3/onvif/device_service", Probe::open, {}, P::invalidAddress},
        {"user name", "http://admin@10.1.2.3/onvif/device_service", Probe::open, {}, P::invalidAddress},
        {"user and password",
         "http://admin:pw@10.1.2.3/onvif/device_service",
         Probe::open,
         {},
         P::invalidAddress},
        {"port 65536", "http://10.1.2.3:65536/onvif/device_service", Probe::open, {}, P::invalidAddress},
        {"no host", "http:///onvif/device_service", Probe::open, {}, P::invalidAddress},
        {"refused by the privacy setting", "http://10.1.2.3/onvif/device_service", Probe::denied,
         NetworkScanner::OpenPort{"10.1.2.3", 80}, P::localNetworkDenied},
        {"closed, https in capitals on 443", "HTTPS://Camera.Example/onvif/device_service", Probe::closed,
         NetworkScanner::OpenPort{"Camera.Example", 443}, P::portClosed},
        {"silent on a given port", "HTTP://10.1.2.3:65535/onvif/device_service", Probe::silent,
         NetworkScanner::OpenPort{"10.1.2.3", 65535}, P::hostUnreachable},
        {"IPv6", "http://[fe80::5]:8080/onvif/device_service", Probe::closed,
         NetworkScanner::OpenPort{"fe80::5", 8080}, P::portClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeLog log;
        auto outcome = check(CameraCandidate::onvif(url(c.deviceURL), "Fakecam"), "admin", "pw", {},
                             log.answering(c.answer));
        EXPECT_EQ(outcome.problem, c.problem);
        // Unlike the manual addresses, a refused ONVIF address has already reported
        // running(reach), even when no probe is made.
        EXPECT_EQ(outcome.updates, (std::vector<U>{U::running(S::reach)}));
        if (c.probed) {
            ASSERT_EQ(log.targets.size(), 1u);
            EXPECT_EQ(log.targets[0], *c.probed);
        } else {
            EXPECT_TRUE(log.targets.empty());
        }
    }
}

// The URI is put into the XML as it stands, without escaping, so it must not contain characters
// such as & or <.
std::string streamURIReply(const std::string& uri) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body><trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" +
           uri + "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse></s:Body></s:Envelope>";
}

TEST_F(CameraDiagnosticsTest, AnONVIFCameraIsCheckedThroughItsMainStreamAddress) {
    test::GstRtspServer rtsp(test::GstRtspServer::Options{});
    test::FakeONVIFDevice::Options options;
    // Only the reply for the main profile is replaced. The substream keeps the fake device's own
    // answer, which is the address expected below.
    options.replies["media1.GetStreamUri#main"] =
        test::FakeONVIFDevice::reply(200, streamURIReply(rtsp.url()));
    test::FakeONVIFDevice device(options);
    std::string deviceURL = device.deviceURL();
    // Puts the scheme in capitals by overwriting the first four characters, so the whole check
    // also shows that its case does not matter.
    deviceURL.replace(0, 4, "HTTP");

    auto outcome = check(CameraCandidate::onvif(url(deviceURL), "Fakecam"), "admin", "secret");
    ASSERT_TRUE(outcome.stored);
    EXPECT_EQ(outcome.stored->main, rtsp.url());
    // The substream address the device reports is stored untested.
    EXPECT_EQ(outcome.stored->sub, "rtsp://127.0.0.1:8554/stream/sub");
    EXPECT_EQ(outcome.stored->username, "admin");
    EXPECT_EQ(outcome.stored->password, "secret");
    EXPECT_EQ(outcome.updates, allEight);

    // Its address is a duplicate once configured.
    auto again = check(CameraCandidate::onvif(url(deviceURL), "Fakecam"), "admin", "secret", {rtsp.url()});
    // The configured set holds the RTSP address, not the device's. The duplicate can therefore be
    // found only after the device has named its main stream.
    EXPECT_EQ(again.problem, P::alreadyAdded);

    auto refused = check(CameraCandidate::onvif(url(deviceURL), "Fakecam"), "admin", "wrong");
    // The RTSP server runs without a sign-in, so this refusal comes from the ONVIF device.
    EXPECT_EQ(refused.problem, P::authRejected);
    EXPECT_EQ(refused.updates.back(), U::running(S::signIn));
}

TEST_F(CameraDiagnosticsTest, ACameraWithoutReadableProfilesFallsBackToItsModelsKnownPaths) {
    test::FakeONVIFDevice::Options options;
    options.profiles = {};
    test::FakeONVIFDevice device(options);
    const auto candidate = [&](std::optional<std::string> model) {
        return CameraCandidate::onvif(url(device.deviceURL()), std::move(model));
    };

    // No model and an unknown model end alike: there is no known path to try, and the check stops
    // in the streams stage.
    for (const auto& model : {std::optional<std::string>(), std::optional<std::string>("Fakecam 9000")}) {
        auto unknown = check(candidate(model), "admin", "secret");
        EXPECT_EQ(unknown.problem, P::noProfiles);
        EXPECT_EQ(unknown.updates.back(), U::running(S::streams));
    }

    // The known paths are on the default port, which a test can serve only as root.
    test::GstRtspServer::Options rtspOptions;
    rtspOptions.port = 554;
    rtspOptions.path = "/h264Preview_01_main";
    std::unique_ptr<test::GstRtspServer> rtsp;
    try {
        rtsp = std::make_unique<test::GstRtspServer>(rtspOptions);
    } catch (const std::exception& e) {
        // Binding port 554 may be refused, and then just the rest is skipped; the expectations
        // above have already run.
        GTEST_SKIP() << "no RTSP server on port 554: " << e.what();
    }
    auto outcome = check(candidate("Reolink RLC-510A"), "admin", "secret");
    ASSERT_TRUE(outcome.stored);
    // The default port is left out of the stored address. The server offers the main path alone,
    // so the substream is stored from the known paths without being opened.
    EXPECT_EQ(outcome.stored->main, "rtsp://127.0.0.1/h264Preview_01_main");
    EXPECT_EQ(outcome.stored->sub, "rtsp://127.0.0.1/h264Preview_01_sub");
    EXPECT_EQ(outcome.updates, allEight);
}

}  // namespace
}  // namespace zt
