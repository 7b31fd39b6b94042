/*
 * Runs the ONVIF client against a fake device on loopback and judges it by its results and by the
 * requests the device has recorded. A test fills in the device's options, starts the device,
 * creates a client on a coroutine loop and runs one call to its end. Failures arrive as thrown
 * ONVIFError values, which failureOf turns into something to compare. Table-driven tests start a
 * new device and client for each row, so no request log or clock offset carries over. The last
 * tests replay recorded camera replies through the same path.
 */
#include "ZTONVIF/ONVIFClient.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "support/CoroutineLoop.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <sstream>
#include <thread>

#include "ZTFoundation/ZTLog.hpp"
#include "ZTONVIF/ONVIFParsing.hpp"
#include "ZTONVIF/ONVIFRequests.hpp"
#include "ZTONVIF/SOAPTransport.hpp"
#include "ZTONVIF/UsernameToken.hpp"
#include "support/onvif/FakeONVIFDevice.hpp"
#include "support/onvif/RecordedDevices.hpp"

namespace zt {
namespace {

using test::FakeONVIFDevice;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

}  // namespace

// Sits in zt itself, between two unnamed namespaces, because GoogleTest finds it by
// argument-dependent lookup in the namespace of ONVIFError. With it a failed comparison prints the
// error's message, not its bytes.
void PrintTo(const ONVIFError& e, std::ostream* os) {
    *os << e.what();
}

namespace {

// Dereferences the parse result unchecked, so it may only be given an address that parses.
URL url(std::string_view s) {
    return *ONVIFParsing::parseURL(s);
}

using Loop = test::CoroutineLoop;

// Sets the time limit and leaves the other settings at their defaults. No certificate is added, so
// a test that speaks TLS has to supply the one to trust.
ONVIFClient::Configuration quick(std::chrono::milliseconds timeout = 2000ms) {
    ONVIFClient::Configuration c;
    c.requestTimeout = timeout;
    return c;
}

// The defaults are credentials that a fake with default options accepts. Tests that compare token
// dates pass a ManualClock, since the system clock would move between the request and the check.
std::shared_ptr<ONVIFClient> clientFor(Loop& loop, const FakeONVIFDevice& device, std::string user = "admin",
                                       std::string password = "secret",
                                       ONVIFClient::Configuration c = quick(),
                                       std::shared_ptr<Clock> clock = Clock::system()) {
    return ONVIFClient::create(loop.executor(), url(device.deviceURL()), user, password, c, std::move(clock));
}

// A request keeps a copy of the password for its HTTP challenge: the copy a move leaves
// behind (a short password's characters) and its own are wiped.
TEST(SOAPRequestTest, WipesThePasswordWhenMovedFromAndWhenGone) {
    onvif_detail::SOAPRequest from;
    from.password = "hunter2";
    // Taken before the move, while the characters are known to be here. Seven characters usually
    // fit inside the string object itself, so a move copies them and would leave them behind. The
    // pointer then refers to memory within the source request, which still exists when it is read
    // below.
    const char* moved = from.password->data();
    const std::size_t capacity = from.password->capacity();
    onvif_detail::SOAPRequest to(std::move(from));
    EXPECT_EQ(to.password, "hunter2");
    // Looks at the whole capacity, not just up to the first zero: clearing only the length or the
    // first character would leave the rest readable.
    EXPECT_EQ(std::string_view(moved, capacity).find_first_not_of('\0'), std::string_view::npos);

    // The object is built in a buffer of the test's own, so that its bytes can still be examined
    // after the destructor has run. The alignment is what placement new requires.
    alignas(onvif_detail::SOAPRequest) unsigned char storage[sizeof(onvif_detail::SOAPRequest)];
    // Copied, not moved, so that the destructor of a request holding its own password is tested,
    // apart from the wipe on moving.
    auto* gone = new (storage) onvif_detail::SOAPRequest(to);
    gone->~SOAPRequest();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(storage), sizeof storage).find("hunter2"),
              std::string_view::npos);
}

// Gives the ONVIFError that f throws, or nullopt when f returns normally. Any other exception
// passes through and fails the test. A result that f produces has to be stored in a variable
// outside it.
template <class F>
std::optional<ONVIFError> failureOf(F&& f) {
    try {
        f();
    } catch (const ONVIFError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(ONVIFClientTest, SummaryReadsEverythingWithTokenAndHTTPDigest) {
    FakeONVIFDevice::Options options;
    options.httpAuth = FakeONVIFDevice::HTTPAuth::digest;
    FakeONVIFDevice device(options);
    Loop loop;
    auto client = clientFor(loop, device);
    int signedInCalls = 0;
    std::vector<std::string> opsAtSignIn;
    // The callback notes what the device has been asked so far, which shows at what point of the
    // read-out the sign-in is reported.
    DeviceSummary summary = loop.run(client->summary([&] {
        ++signedInCalls;
        opsAtSignIn = device.operations();
    }));
    EXPECT_EQ(signedInCalls, 1);
    ASSERT_FALSE(opsAtSignIn.empty());
    // Sign-in is reported after the service list has been read and before any media request.
    EXPECT_EQ(opsAtSignIn.back(), "GetServices");
    ASSERT_TRUE(summary.information);
    EXPECT_EQ(summary.information->manufacturer, "Fakecam");
    EXPECT_EQ(summary.information->hardwareID, "HW1");
    EXPECT_EQ(summary.profiles.size(), 2u);
    EXPECT_EQ(summary.main.profile.token, "main");
    EXPECT_EQ(summary.main.uri.host, "127.0.0.1");
    EXPECT_EQ(summary.main.uri.port, 8554);
    EXPECT_EQ(summary.main.uri.pathAndQuery, "/stream/main");
    ASSERT_TRUE(summary.sub);
    EXPECT_EQ(summary.sub->profile.token, "sub");
    ASSERT_TRUE(summary.snapshotURI);
    EXPECT_EQ(summary.snapshotURI->buffer(),
              "http://127.0.0.1:" + std::to_string(device.port()) + "/snap/main.jpg");
    EXPECT_EQ(summary.services.device, url(device.deviceURL()));
    EXPECT_TRUE(summary.services.events);

    // Every authenticated request carried a valid token, and each met one Digest challenge.
    int challenged = 0;
    // The clock request has to go out without a token, because a token's date depends on the
    // offset this request measures. The others carry the token from their first attempt on, even
    // when the HTTP answer is still missing.
    for (const auto& r : device.requests()) {
        if (r.operation == "GetSystemDateAndTime") {
            EXPECT_FALSE(r.tokenPresent);
            continue;
        }
        EXPECT_TRUE(r.tokenValid) << r.operation;
        // An empty header marks the first attempt at a call, the one that the device challenges.
        if (r.authorization.empty()) ++challenged;
        if (!r.authorization.empty()) {
            EXPECT_TRUE(r.authorization.starts_with("Digest ")) << r.authorization;
            EXPECT_NE(r.authorization.find("algorithm=MD5"), std::string::npos);
            EXPECT_NE(r.authorization.find("opaque=\"o\""), std::string::npos);
        }
    }
    // Names appear in pairs because each signed call is sent, challenged and sent again with the
    // Digest answer. GetStreamUri appears four times: one pair for the main profile, one for the
    // sub profile.
    EXPECT_EQ(
        device.operations(),
        (std::vector<std::string>{"GetSystemDateAndTime", "GetDeviceInformation", "GetDeviceInformation",
                                  "GetServices", "GetServices", "media1.GetProfiles", "media1.GetProfiles",
                                  "media1.GetStreamUri", "media1.GetStreamUri", "media1.GetStreamUri",
                                  "media1.GetStreamUri", "media1.GetSnapshotUri", "media1.GetSnapshotUri"}));
    // Device information, services, profiles, two stream addresses and the snapshot address are
    // six calls, each challenged once.
    EXPECT_EQ(challenged, 6);
}

TEST(ONVIFClientTest, ClockOffsetIsMeasuredFromTheMidpointAndUsedByTokens) {
    auto clock = std::make_shared<ManualClock>();
    FakeONVIFDevice::Options options;
    const auto local = clock->date();
    options.deviceDate = local + 90s;
    FakeONVIFDevice device(options);
    device.onRequest([&](const std::string& op) {
        // Simulates a request that takes 200 ms: the local clock moves on while the device is
        // answering.
        if (op == "GetSystemDateAndTime") clock->setDate(clock->date() + 200ms);
    });
    Loop loop;
    auto client = clientFor(loop, device, "admin", "secret", quick(), clock);
    loop.run(client->synchronizeClock());
    // The device reports local + 90 s. The request ran from local to local + 0.2 s, so its
    // midpoint is local + 0.1 s and the offset is 90 - 0.1 = 89.9 s. Measuring from the start
    // would give 90, from the end 89.8.
    EXPECT_NEAR(client->clockOffset(), 89.9, 1e-6);
    loop.run(client->deviceInformation());
    auto requests = device.requests();
    ASSERT_EQ(requests.back().operation, "GetDeviceInformation");
    // Only the clock request moves the manual clock, so the token's date is exactly the present
    // local time plus the offset.
    EXPECT_EQ(requests.back().created,
              UsernameToken::formatCreated(clock->date() + std::chrono::milliseconds(89900)));

    // A device whose clock request is refused leaves the offset at 0 and the summary goes on.
    FakeONVIFDevice::Options refusing;
    refusing.replies["GetSystemDateAndTime"] = FakeONVIFDevice::reply(401, "");
    FakeONVIFDevice other(refusing);
    auto second = clientFor(loop, other, "admin", "secret", quick(), clock);
    DeviceSummary summary = loop.run(second->summary({}));
    EXPECT_EQ(summary.clockOffset, 0);
    // With no offset measured, the token carries the local time unchanged.
    EXPECT_EQ(other.requests().back().created, UsernameToken::formatCreated(clock->date()));
}

// A device clock centuries away from ours: the offset and the token dates must
// not overflow the clock's nanosecond ticks.
TEST(ONVIFClientTest, ADeviceClockCenturiesOffStillSignsTokens) {
    auto clock = std::make_shared<ManualClock>();
    // Signed 64-bit nanoseconds reach about 292 years either way. Both years fit when counted from
    // 1970, but 1700 lies 325 years before 2025, so a difference held in such ticks would
    // overflow.
    for (const int year : {1700, 2250}) {
        SCOPED_TRACE(year);
        FakeONVIFDevice::Options options;
        options.replies["GetSystemDateAndTime"] = FakeONVIFDevice::reply(
            200,
            "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
            "<env:Body><GetSystemDateAndTimeResponse><SystemDateAndTime><UTCDateTime><Date><Year>" +
                std::to_string(year) +
                "</Year><Month>1</Month><Day>1</Day></Date><Time><Hour>0</Hour><Minute>0</Minute>"
                "<Second>0</Second></Time></UTCDateTime></SystemDateAndTime></GetSystemDateAndTimeResponse>"
                "</env:Body></env:Envelope>");
        FakeONVIFDevice device(options);
        Loop loop;
        auto client = clientFor(loop, device, "admin", "secret", quick(), clock);
        loop.run(client->synchronizeClock());
        // The mean Gregorian year in seconds times the distance from 2025; for 2250 that is 225
        // years, about 7.1 billion seconds. The tolerance of three days absorbs the uneven spread
        // of leap days and the manual clock's exact starting date.
        const double expected = 365.2425 * 86400 * (year - 2025);
        EXPECT_NEAR(client->clockOffset(), expected, 3 * 86400);
        loop.run(client->deviceInformation());
        auto requests = device.requests();
        ASSERT_EQ(requests.back().operation, "GetDeviceInformation");
        EXPECT_TRUE(requests.back().tokenValid);
        // Local time plus offset has to lead back to the device's own midnight to the second. The
        // manual clock stands still meanwhile, so no time is added.
        EXPECT_EQ(requests.back().created, std::to_string(year) + "-01-01T00:00:00Z");
    }
}

TEST(ONVIFClientTest, BasicOverPlainHTTPIsRefused) {
    FakeONVIFDevice::Options options;
    options.httpAuth = FakeONVIFDevice::HTTPAuth::basic;
    FakeONVIFDevice device(options);
    Loop loop;
    auto client = clientFor(loop, device);
    // The callback fails the test when it is called: a refused sign-in must not be reported as a
    // successful one.
    auto error = failureOf([&] { loop.run(client->summary([] { FAIL() << "never signed in"; })); });
    EXPECT_EQ(error, ONVIFError::insecureAuthenticationRefused());
    // Basic sends the password merely encoded, so over plain HTTP no Authorization header may go
    // out at all.
    for (const auto& r : device.requests()) {
        EXPECT_EQ(r.authorization, "") << r.operation;
    }
    // This refusal differs from a rejected password: the missing device information is tolerated,
    // and after GetServices the client still tries GetCapabilities. Each call is sent once, since
    // the challenge goes unanswered.
    EXPECT_EQ(device.operations(), (std::vector<std::string>{"GetSystemDateAndTime", "GetDeviceInformation",
                                                             "GetServices", "GetCapabilities"}));
}

TEST(ONVIFClientTest, BasicIsAnsweredOverTLSAndServerTrustIsChecked) {
    FakeONVIFDevice::Options options;
    options.httpAuth = FakeONVIFDevice::HTTPAuth::basic;
    options.tls = true;
    FakeONVIFDevice device(options);
    Loop loop;
    // Many TLS exchanges: a slow, loaded machine must not turn one into a timeout and
    // send the read-out down another path (this test is not about timeouts).
    auto trusting = quick(20000ms);
    // The fake's certificate has to be trusted explicitly; the client created further down without
    // it must fail.
    trusting.trustedCertificatePEM = device.certificatePEM();
    std::optional<DeviceSummary> summary;
    auto failure = failureOf(
        [&] { summary = loop.run(clientFor(loop, device, "admin", "secret", trusting)->summary({})); });
    ASSERT_FALSE(failure) << failure->what() << " after " << device.operations().size() << " "
                          << (device.operations().empty() ? "" : device.operations().back());
    EXPECT_EQ(summary->main.profile.token, "main");
    int answered = 0;
    for (const auto& r : device.requests()) answered += r.authorization.starts_with("Basic ") ? 1 : 0;
    // The same six signed calls as in the Digest test, each answered once with Basic.
    EXPECT_EQ(answered, 6);

    // A certificate nothing vouches for: the exchange breaks off before any credential is sent.
    auto before = device.requests().size();
    auto error = failureOf([&] { loop.run(clientFor(loop, device)->deviceInformation()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ONVIFError::Kind::unreachable);
    // The handshake fails before an HTTP request is written, so the device's log doesn't grow.
    EXPECT_EQ(device.requests().size(), before);

    // A TLS device that reports a plain http media address is spoken to in plain
    // HTTP, as reported; its TLS port hangs up, and that is an unreachable device.
    FakeONVIFDevice::Options plain = options;
    plain.rewriteReplyHosts = true;
    plain.replies["GetServices"] = FakeONVIFDevice::reply(
        200,
        "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<env:Body><GetServicesResponse><Service><Namespace>http://www.onvif.org/ver10/media/wsdl</Namespace>"
        "<XAddr>http://127.0.0.1:1/onvif/media</XAddr></Service></GetServicesResponse></env:Body></"
        "env:Envelope>");
    FakeONVIFDevice mixed(plain);
    auto mixedTrust = quick(20000ms);
    mixedTrust.trustedCertificatePEM = mixed.certificatePEM();
    auto broken =
        failureOf([&] { loop.run(clientFor(loop, mixed, "admin", "secret", mixedTrust)->summary({})); });
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->kind(), ONVIFError::Kind::unreachable) << broken->what();
    // No media request is recorded, so the failure comes from the connection and not from a reply
    // of the device.
    EXPECT_EQ(mixed.operations().back(), "GetServices");
}

TEST(ONVIFClientTest, RejectedCredentialsAreAnsweredOnceThenNotAuthorized) {
    struct Case {
        const char* name;
        FakeONVIFDevice::HTTPAuth auth;
        bool requireToken;
        std::string password;
        bool authenticated;
        // Counts the HTTP requests behind one call. A wrong Digest password takes two: the
        // unanswered attempt and the one answer, with no further try. A wrong token is already in
        // the first request, and without credentials a challenge is not answered, so both take
        // one.
        int requestsPerCall;
    };
    const Case cases[] = {
        {"digest wrong password", FakeONVIFDevice::HTTPAuth::digest, false, "wrong", true, 2},
        {"token wrong password", FakeONVIFDevice::HTTPAuth::none, true, "wrong", true, 1},
        {"digest without credentials", FakeONVIFDevice::HTTPAuth::digest, false, "secret", false, 1},
        {"basic without credentials", FakeONVIFDevice::HTTPAuth::basic, false, "secret", false, 1},
    };
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        options.httpAuth = c.auth;
        options.requireToken = c.requireToken;
        FakeONVIFDevice device(options);
        Loop loop;
        auto client = clientFor(loop, device, "admin", c.password);
        auto error = failureOf([&] {
            // Calls the operation directly, because only here can signing be switched off. In the
            // rows without credentials the password is the right one, and the flag alone keeps it
            // from being used.
            loop.run(client->call(client->deviceURL(), std::string(ONVIFBody::getDeviceInformation),
                                  c.authenticated));
        });
        EXPECT_EQ(error, ONVIFError::notAuthorized()) << c.name;
        // Checked before the summary below adds requests of its own.
        EXPECT_EQ(static_cast<int>(device.requests().size()), c.requestsPerCall) << c.name;
        auto summaryError = failureOf([&] { loop.run(client->summary({})); });
        // The summary signs its calls whatever the flag says, so only the rows with a wrong
        // password must end in notAuthorized.
        if (c.authenticated) {
            EXPECT_EQ(summaryError, ONVIFError::notAuthorized()) << c.name;
        }
    }
}

std::string soap12(std::string_view body) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>" +
           std::string(body) + "</s:Body></s:Envelope>";
}
// The arguments are inserted without escaping, so they must be valid XML text. The prefixes in
// code and subcode, such as ter:, are part of that text and need no namespace declaration.
std::string fault12(std::string_view code, std::string_view subcode, std::string_view reason) {
    return soap12("<s:Fault><s:Code><s:Value>" + std::string(code) + "</s:Value><s:Subcode><s:Value>" +
                  std::string(subcode) + "</s:Value></s:Subcode></s:Code><s:Reason><s:Text>" +
                  std::string(reason) + "</s:Text></s:Reason></s:Fault>");
}

TEST(ONVIFClientTest, RepliesAreClassified) {
    using Mode = FakeONVIFDevice::Mode;
    struct Case {
        const char* name;
        FakeONVIFDevice::Reply reply;
        // Nullopt means that the call has to return a body. For a fault the expected code is the
        // subcode if there is one, otherwise the code, without its prefix: s:Receiver with
        // ter:ActionNotSupported gives ActionNotSupported, env:Receiver alone gives Receiver.
        std::optional<ONVIFError> expected;
    };
    const std::string html = "<html><body>Login</body></html>";
    // The envelope counts for more than the status: a body in status 500 is a success, a fault in
    // status 200 an error. The exceptions are 401 and 403, which mean notAuthorized whatever the
    // body holds. Without an envelope, an error or redirect status is reported by its number,
    // while status 200 is malformed. A document that defines entities is turned down as a whole;
    // its Body is not looked at.
    const Case cases[] = {
        {"ok", FakeONVIFDevice::reply(200, soap12("<GetDeviceInformationResponse/>")), std::nullopt},
        {"ok in status 500", FakeONVIFDevice::reply(500, soap12("<x/>")), std::nullopt},
        {"sign-in fault code", FakeONVIFDevice::reply(400, fault12("s:Sender", "ter:NotAuthorized", "x")),
         ONVIFError::notAuthorized()},
        {"sign-in fault reason",
         FakeONVIFDevice::reply(400, fault12("s:Sender", "ter:Other", "Sender not Authorized")),
         ONVIFError::notAuthorized()},
        {"failed authentication",
         FakeONVIFDevice::reply(500, fault12("s:Sender", "wsse:FailedAuthentication", "")),
         ONVIFError::notAuthorized()},
        {"other fault",
         FakeONVIFDevice::reply(500,
                                soap12("<s:Fault><s:Code><s:Value>env:Receiver</s:Value></s:Code><s:Reason>"
                                       "<s:Text>Action Failed</s:Text></s:Reason></s:Fault>")),
         ONVIFError::fault("Receiver", "Action Failed")},
        {"fault in status 200",
         FakeONVIFDevice::reply(200, fault12("s:Receiver", "ter:ActionNotSupported", "no")),
         ONVIFError::fault("ActionNotSupported", "no")},
        {"SOAP 1.1 fault",
         FakeONVIFDevice::reply(
             500,
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
             "<faultstring>Bad request</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
             "</SOAP-ENV:Envelope>"),
         ONVIFError::fault("Client", "Bad request")},
        {"401", FakeONVIFDevice::reply(401, soap12("<x/>")), ONVIFError::notAuthorized()},
        {"403", FakeONVIFDevice::reply(403, html), ONVIFError::notAuthorized()},
        {"html 500", FakeONVIFDevice::reply(500, html), ONVIFError::notONVIF(500)},
        {"html 200", FakeONVIFDevice::reply(200, html), ONVIFError::malformed("not a SOAP envelope")},
        {"redirect is not followed",
         FakeONVIFDevice::reply(302, "", Mode::normal, {{"Location", "http://127.0.0.1:1/"}}),
         ONVIFError::notONVIF(302)},
        {"empty 200", FakeONVIFDevice::reply(200, ""), ONVIFError::malformed("not a SOAP envelope")},
        {"no Body", FakeONVIFDevice::reply(200, "<Envelope><Header/></Envelope>"),
         ONVIFError::malformed("no Body")},
        {"billion laughs",
         FakeONVIFDevice::reply(200,
                                "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                                "<Envelope><Body>&b;</Body></Envelope>"),
         ONVIFError::malformed("not a SOAP envelope")},
    };
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        options.replies["GetDeviceInformation"] = c.reply;
        FakeONVIFDevice device(options);
        Loop loop;
        auto client = clientFor(loop, device);
        std::optional<XMLTree> body;
        auto error = failureOf([&] {
            body = loop.run(
                client->call(client->deviceURL(), std::string(ONVIFBody::getDeviceInformation), true));
        });
        EXPECT_EQ(error, c.expected) << c.name << ": " << (error ? error->what() : "ok");
        if (!error) {
            // A successful call returns the Body element itself, not the envelope around it.
            EXPECT_EQ(body->name, "Body") << c.name;
        }
    }
}

TEST(ONVIFClientTest, ASignInRejectionIsLoggedOnceWithThePrivateHost) {
    FakeONVIFDevice::Options options;
    // The client signs in with the default "secret", so its token doesn't match.
    options.password = "other";
    FakeONVIFDevice device(options);
    Loop loop;
    // The log is shared by the whole process and may hold rejections from earlier tests, so the
    // test compares the counts before and after its own call. The privacy checks run on each
    // matching entry, including those earlier ones.
    auto count = [] {
        int n = 0;
        for (const auto& e : ZTLog::recentEntries()) {
            if (e.category == "onvif" && e.level == ZTLog::Level::error &&
                e.message.starts_with("ONVIF sign-in rejected by ")) {
                ++n;
                EXPECT_EQ(e.message.find("127.0.0.1"), std::string::npos) << "the host is private";
                EXPECT_EQ(e.message.find("secret"), std::string::npos);
            }
        }
        return n;
    };
    const int before = count();
    auto error = failureOf([&] { loop.run(clientFor(loop, device)->deviceInformation()); });
    EXPECT_EQ(error, ONVIFError::notAuthorized());
    // One failed call makes one entry: neither a repeat nor silence is accepted.
    EXPECT_EQ(count(), before + 1);
}

TEST(ONVIFClientTest, HostileTransportsEndInTypedErrorsWithinTheDeadline) {
    using Mode = FakeONVIFDevice::Mode;
    struct Case {
        const char* name;
        Mode mode;
        ONVIFError::Kind expected;
        std::chrono::milliseconds timeout;
    };
    // Cases that must end before any timer give the timers room on a loaded machine.
    const Case cases[] = {
        {"stalled reply", Mode::stall, ONVIFError::Kind::timeout, 300ms},
        {"reply dripping forever", Mode::drip, ONVIFError::Kind::timeout, 300ms},
        {"endless headers", Mode::endlessHeaders, ONVIFError::Kind::unreachable, 1000ms},
        {"huge body", Mode::hugeBody, ONVIFError::Kind::unreachable, 1000ms},
        {"connection closed early", Mode::closeEarly, ONVIFError::Kind::unreachable, 1000ms},
    };
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        options.replies["GetDeviceInformation"] = FakeONVIFDevice::reply(200, "", c.mode);
        FakeONVIFDevice device(options);
        Loop loop;
        auto client = clientFor(loop, device, "admin", "secret", quick(c.timeout));
        const auto start = std::chrono::steady_clock::now();
        auto error = failureOf([&] { loop.run(client->deviceInformation()); });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.expected) << c.name << ": " << error->what();
        // A loose upper bound that leaves room for a slow machine, yet catches a client that goes
        // on waiting as long as bytes trickle in.
        EXPECT_LT(elapsed, 3s) << c.name;
    }
    Loop loop;
    // Nothing is expected to listen on port 1, so the connection is refused and the error must
    // come as unreachable, with a text.
    auto refused = ONVIFClient::create(loop.executor(), url("http://127.0.0.1:1/onvif/device_service"), "a",
                                       "b", quick(300ms));
    auto error = failureOf([&] { loop.run(refused->deviceInformation()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ONVIFError::Kind::unreachable);
    EXPECT_FALSE(error->text().empty());
}

// The idle limit T restarts with every read, so a header whose last bytes arrive one per 0.4 T
// completes (within the overall 2 T); a reply that pauses longer than T mid-header still times out.
TEST(ONVIFClientTest, AHeaderDribblingInRestartsTheIdleLimitOnEveryRead) {
    using Mode = FakeONVIFDevice::Mode;
    constexpr auto idle = 1500ms;
    struct Case {
        const char* name;
        std::chrono::milliseconds interval;
        std::size_t bytes;
        std::optional<ONVIFError::Kind> expected;
    };
    // With T at 1500 ms, 0.4 T is 600 ms. Three bytes take 1.8 s and stay within the overall 3 s,
    // although that is longer than T itself. One pause of 2.25 s exceeds T. Eight bytes take 4.8
    // s: no single gap is too long, but the total is. The multiplication comes first because 2 / 5
    // in integers would be 0.
    const Case cases[] = {
        {"one byte per 0.4 T", idle * 2 / 5, 3, std::nullopt},
        {"a pause of 1.5 T", idle * 3 / 2, 1, ONVIFError::Kind::timeout},
        {"beyond 2 T in all", idle * 2 / 5, 8, ONVIFError::Kind::timeout},
    };
    const std::string body =
        test::readFixture(test::onvifFixtures() / "bosch-flexidome-5100i" / "GetDeviceInformation.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeONVIFDevice::Options options;
        auto reply = FakeONVIFDevice::reply(200, body, Mode::dribbleHeader);
        reply.dribbleInterval = c.interval;
        reply.dribbledBytes = c.bytes;
        options.replies["GetDeviceInformation"] = reply;
        FakeONVIFDevice device(options);
        Loop loop;
        auto client = clientFor(loop, device, "admin", "secret", quick(idle));
        std::optional<DeviceInformation> information;
        auto error = failureOf([&] { information = loop.run(client->deviceInformation()); });
        if (!c.expected) {
            ASSERT_FALSE(error) << error->what();
            // The name comes from the recorded body, so the reply was read on correctly after the
            // slow header.
            EXPECT_EQ(information->manufacturer, "Bosch");
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), *c.expected) << error->what();
        }
    }
}

TEST(ONVIFClientTest, CameraStylesAllGiveASummary) {
    struct Case {
        const char* name;
        std::function<void(FakeONVIFDevice::Options&)> style;
        // Operations that must occur somewhere in the log, in any order and among others. They
        // prove that the summary came by the intended path, since the results alone look the same
        // for each style.
        std::vector<std::string> mustAsk;
    };
    const Case cases[] = {
        {"no GetServices", [](auto& o) { o.getServices = false; }, {"GetCapabilities", "media1.GetProfiles"}},
        {"Media2 only",
         [](auto& o) {
             o.media1 = false;
             o.media2 = true;
         },
         {"media2.GetProfiles", "media2.GetStreamUri", "media2.GetSnapshotUri"}},
        {"Media1 without video falls back to Media2",
         [](auto& o) {
             // Media1 is still offered and asked first. Only when its profiles turn out to be
             // unusable does the client go to Media2, so both GetProfiles calls are required.
             o.media1UsableProfiles = false;
             o.media2 = true;
         },
         {"media1.GetProfiles", "media2.GetProfiles", "media2.GetStreamUri", "media2.GetSnapshotUri"}},
        {"SOAP 1.1 faults", [](auto& o) { o.soap11Faults = true; }, {"media1.GetProfiles"}},
        {"sloppy prefixes", [](auto& o) { o.sloppyPrefixes = true; }, {"media1.GetSnapshotUri"}},
        {"addresses naming 0.0.0.0", [](auto& o) { o.reportedHost = "0.0.0.0"; }, {"media1.GetSnapshotUri"}},
        {"addresses without a host", [](auto& o) { o.reportedHost = "0.0.0.0"; }, {"media1.GetStreamUri"}},
        {"credentials in the stream address", [](auto& o) { o.credentialsInStreamURI = true; }, {}},
        {"HTTP Digest", [](auto& o) { o.httpAuth = FakeONVIFDevice::HTTPAuth::digest; }, {}},
    };
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        c.style(options);
        FakeONVIFDevice device(options);
        Loop loop;
        auto client = clientFor(loop, device);
        std::optional<DeviceSummary> summary;
        auto error = failureOf([&] { summary = loop.run(client->summary({})); });
        ASSERT_FALSE(error) << c.name << ": " << error->what();
        EXPECT_EQ(summary->main.profile.token, "main") << c.name;
        EXPECT_EQ(summary->main.uri.host, "127.0.0.1") << c.name;
        EXPECT_EQ(summary->main.uri.port, 8554) << c.name;
        // Credentials that a camera writes into its stream address are removed, so they can't
        // spread with the address.
        EXPECT_FALSE(summary->main.uri.username) << c.name;
        EXPECT_FALSE(summary->main.uri.password) << c.name;
        ASSERT_TRUE(summary->sub) << c.name;
        ASSERT_TRUE(summary->snapshotURI) << c.name;
        // The device listens on a port chosen at run time, and the snapshot address must lead back
        // to that port.
        EXPECT_EQ(summary->snapshotURI->port_number(), device.port()) << c.name;
        auto ops = device.operations();
        for (const auto& op : c.mustAsk) {
            EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << c.name << " " << op;
        }
    }
}

TEST(ONVIFClientTest, ToleratedAndFinalFailuresOfTheSummary) {
    const std::string badProfile = fault12("env:Sender", "ter:NoProfile", "no");
    {
        // The sub stream's address and the snapshot may fail without failing the summary.
        FakeONVIFDevice::Options options;
        // The part after # limits the reply to the request for that profile, so the main stream
        // address is still answered normally.
        options.replies["media1.GetStreamUri#sub"] = FakeONVIFDevice::reply(400, badProfile);
        options.replies["media1.GetSnapshotUri"] = FakeONVIFDevice::reply(400, badProfile);
        FakeONVIFDevice device(options);
        Loop loop;
        auto summary = loop.run(clientFor(loop, device)->summary({}));
        EXPECT_FALSE(summary.sub);
        EXPECT_FALSE(summary.snapshotURI);
        EXPECT_EQ(summary.main.profile.token, "main");
    }
    {
        // Device information is optional unless the sign-in was refused.
        FakeONVIFDevice::Options options;
        // An HTML error page is not a sign-in refusal, so the read-out goes on without the device
        // information.
        options.replies["GetDeviceInformation"] = FakeONVIFDevice::reply(500, "<html/>");
        FakeONVIFDevice device(options);
        Loop loop;
        EXPECT_FALSE(loop.run(clientFor(loop, device)->summary({})).information);
    }
    struct Case {
        const char* name;
        std::function<void(FakeONVIFDevice::Options&)> style;
        ONVIFError expected;
        // Whether the sign-in callback has run by the time of the failure. It runs once the
        // services are known, so errors in the service queries leave it false and later ones find
        // it true.
        bool signedIn;
    };
    const Case cases[] = {
        {"main stream address fails",
         [&](auto& o) { o.replies["media1.GetStreamUri#main"] = FakeONVIFDevice::reply(400, badProfile); },
         ONVIFError::fault("NoProfile", "no"), true},
        {"main stream address is not RTSP",
         [&](auto& o) {
             // The reply is well-formed, but its address has the http scheme and can't serve as a
             // stream.
             o.replies["media1.GetStreamUri#main"] =
                 FakeONVIFDevice::reply(200, soap12("<GetStreamUriResponse><MediaUri><Uri>http://x/</Uri></"
                                                    "MediaUri></GetStreamUriResponse>"));
         },
         ONVIFError::noStreamURI(), true},
        {"no usable profile and no Media2", [](auto& o) { o.media1UsableProfiles = false; },
         ONVIFError::noProfiles(), true},
        {"GetServices refuses the sign-in",
         [&](auto& o) {
             o.replies["GetServices"] =
                 FakeONVIFDevice::reply(400, fault12("s:Sender", "ter:NotAuthorized", "x"));
         },
         ONVIFError::notAuthorized(), false},
        {"GetServices and GetCapabilities fail",
         [&](auto& o) {
             // When both service queries fail, the error of the second one is reported: here
             // status 500 without an envelope.
             o.getServices = false;
             o.replies["GetCapabilities"] = FakeONVIFDevice::reply(500, "<html/>");
         },
         ONVIFError::notONVIF(500), false},
        {"no media service",
         [](auto& o) {
             // The service list itself is read successfully, so the sign-in counts, and the
             // missing media service is reported as noProfiles.
             o.media1 = false;
             o.media2 = false;
         },
         ONVIFError::noProfiles(), true},
        {"media service on another host", [](auto& o) { o.reportedHost = "127.0.0.3:1"; },
         ONVIFError::unreachable(""), true},
    };
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        c.style(options);
        FakeONVIFDevice device(options);
        Loop loop;
        bool signedIn = false;
        auto error = failureOf([&] { loop.run(clientFor(loop, device)->summary([&] { signedIn = true; })); });
        ASSERT_TRUE(error) << c.name;
        // Only the kind is compared, because the text of an unreachable error describes the
        // connection failure and is not fixed by the table.
        if (c.expected.kind() == ONVIFError::Kind::unreachable) {
            EXPECT_EQ(error->kind(), c.expected.kind()) << c.name;
        } else {
            EXPECT_EQ(*error, c.expected) << c.name << ": " << error->what();
        }
        EXPECT_EQ(signedIn, c.signedIn) << c.name;
    }
}

TEST(ONVIFClientTest, Media2RetryNeedsADistinctAddress) {
    FakeONVIFDevice::Options options;
    options.media1UsableProfiles = false;
    options.media2 = true;
    // Puts Media2 at the address of Media1. Asking there again would reach the same service, so
    // the client must give up without a Media2 request.
    options.media2Path = "/onvif/media";
    FakeONVIFDevice device(options);
    Loop loop;
    auto error = failureOf([&] { loop.run(clientFor(loop, device)->summary({})); });
    EXPECT_EQ(error, ONVIFError::noProfiles());
    auto ops = device.operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "media2.GetProfiles"), 0);
}

TEST(ONVIFClientTest, HostRewriting) {
    struct HostCase {
        const char* reported;
        std::optional<std::string_view> device;
        bool expected;
    };
    const HostCase hosts[] = {
        {"", "192.168.1.10", true},           {"0.0.0.0", "192.168.1.10", true},
        {"127.0.0.1", "192.168.1.10", true},  {"localhost", "cam.local", true},
        {"::1", std::nullopt, true},          {"127.0.0.1", "127.0.0.5", false},
        {"127.0.0.1", "localhost", false},    {"10.0.0.5", "192.168.1.10", false},
        {"LOCALHOST", "192.168.1.10", false},
    };
    for (const auto& h : hosts) {
        EXPECT_EQ(ONVIFClient::needsDeviceHost(h.reported, h.device), h.expected) << h.reported;
    }
    Loop loop;
    // This device has an explicit port and the next one has none, which decides what a rewritten
    // address without a port receives.
    auto lan = ONVIFClient::create(loop.executor(), url("http://192.168.1.10:8080/onvif/device_service"), {},
                                   {}, quick());
    auto local =
        ONVIFClient::create(loop.executor(), url("http://127.0.0.1/onvif/device_service"), {}, {}, quick());
    struct URLCase {
        std::shared_ptr<ONVIFClient> client;
        const char* in;
        const char* out;
    };
    // Once the host is replaced, a port in the reported address is kept (81), and a missing one is
    // taken from the device (8080). If the device address names no port either, none is added.
    // Path and query stay as they are, and an address without a host comes back unchanged.
    const URLCase urls[] = {
        {lan, "http://0.0.0.0/snap.jpg?x=1", "http://192.168.1.10:8080/snap.jpg?x=1"},
        {lan, "http://0.0.0.0:81/snap.jpg", "http://192.168.1.10:81/snap.jpg"},
        {lan, "http://127.0.0.1/onvif/media", "http://192.168.1.10:8080/onvif/media"},
        {lan, "http://10.0.0.5/onvif/media", "http://10.0.0.5/onvif/media"},
        {local, "http://127.0.0.1:80/x", "http://127.0.0.1:80/x"},
        {local, "http://0.0.0.0:8000/x", "http://127.0.0.1:8000/x"},
        {local, "http://0.0.0.0/x", "http://127.0.0.1/x"},
        {lan, "urn:no-host", "urn:no-host"},
    };
    for (const auto& u : urls) EXPECT_EQ(u.client->reachableURL(url(u.in)).buffer(), u.out) << u.in;
}

// The main profile each recorded camera leads to, or the failure its recording ends in
// (a recording without a GetStreamUri reply ends in the fake's ActionNotSupported fault).
const std::map<std::string, std::variant<std::string, ONVIFError::Kind>>& recordedOutcomes() {
    static const std::map<std::string, std::variant<std::string, ONVIFError::Kind>> table = {
        {"bosch", "0"},
        {"agsh", "main"},
        {"dcs6511", ONVIFError::Kind::fault},
        {"enp1a14", "Profile_1"},
        {"gx728", ONVIFError::Kind::fault},
        {"ipd", "MainStream"},
        {"ipg8150", "PROFILE_000"},
        {"sunba", ONVIFError::Kind::fault},
        {"sunba405", ONVIFError::Kind::fault},
        {"happytime", "ProfileToken_1"},
    };
    return table;
}

// The parameter is the camera's key, both in the recordings and in the table of outcomes.
class RecordedCameraServedByTheFakeDeviceTest : public ::testing::TestWithParam<std::string> {};

TEST(ONVIFClientTest, EveryRecordedCameraHasAnOutcome) {
    auto devices = test::recordedDevices();
    // Equal sizes together with the lookups below mean equal sets of names: a new recording needs
    // an outcome, and an outcome can't outlive its recording.
    ASSERT_EQ(devices.size(), recordedOutcomes().size());
    for (const auto& [name, device] : devices) EXPECT_TRUE(recordedOutcomes().contains(name)) << name;
}

TEST_P(RecordedCameraServedByTheFakeDeviceTest, GivesItsSummaryOrFailure) {
    const std::string name = GetParam();
    auto devices = test::recordedDevices();
    ASSERT_TRUE(devices.contains(name));
    FakeONVIFDevice::Options options;
    // Restricts the fake to the recorded replies. Its built-in answers would otherwise fill the
    // gaps and let an incomplete recording succeed.
    options.onlyReplies = true;
    // The fake checks tokens against the same credentials that the client is given below, so a
    // failure can't stem from the sign-in.
    options.username = "service";
    options.password = "Service.1234";
    for (const auto& [op, file] : devices.at(name).replies) {
        options.replies[op] = FakeONVIFDevice::reply(200, test::readFixture(file));
    }
    options.rewriteReplyHosts = true;
    FakeONVIFDevice camera(options);
    Loop loop;
    auto client =
        ONVIFClient::create(loop.executor(), url(camera.deviceURL()), "service", "Service.1234", quick());
    std::optional<DeviceSummary> summary;
    auto error = failureOf([&] { summary = loop.run(client->summary({})); });
    const auto& want = recordedOutcomes().at(name);
    // The type held by the variant decides which result is expected: a token calls for a complete
    // summary, a kind for an error.
    if (std::holds_alternative<std::string>(want)) {
        ASSERT_FALSE(error) << error->what();
        EXPECT_EQ(summary->main.profile.token, std::get<std::string>(want));
        // The stream address must lead to the fake, whatever host the recorded reply named.
        EXPECT_EQ(summary->main.uri.host, "127.0.0.1");
        EXPECT_FALSE(summary->main.uri.username);
        ASSERT_TRUE(summary->information);
        EXPECT_FALSE(summary->information->model.empty());
    } else {
        ASSERT_TRUE(error);
        // Only the kind is fixed; the message is attached to help when a recording ends
        // differently.
        EXPECT_EQ(error->kind(), std::get<ONVIFError::Kind>(want)) << error->what();
    }
    for (const auto& r : camera.requests()) {
        // The clock request is the only one sent without a token. The check covers cameras whose
        // summary fails as well, up to their last request.
        if (r.operation != "GetSystemDateAndTime") {
            EXPECT_TRUE(r.tokenValid) << r.operation;
        }
    }
}

// The names come from the table of outcomes, so a camera added there gets its test without a
// change here. The second lambda turns each key into a part of the test's name, so keys must be
// unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Devices, RecordedCameraServedByTheFakeDeviceTest, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& [name, outcome] : recordedOutcomes()) names.push_back(name);
                             return names;
                         }()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zt
