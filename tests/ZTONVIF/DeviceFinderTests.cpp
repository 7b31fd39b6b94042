#include "ZTONVIF/DeviceFinder.hpp"

#include <gtest/gtest.h>

#include "support/CoroutineLoop.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/gstrtsp/TestCertificate.hpp"
#include "support/onvif/FakeDiscoveryResponder.hpp"
#include "support/onvif/FakeONVIFDevice.hpp"
#include "support/onvif/RecordedDevices.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace zt {

void PrintTo(const FoundCamera& camera, std::ostream* out) {
    *out << "{" << camera.host << ", "
         << (camera.kind.isONVIF() ? "onvif(" + std::string(camera.kind.deviceURL.buffer()) + ")"
                                   : "rtspOnly(" + std::to_string(camera.kind.port) + ")")
         << ", " << (camera.source == FoundCamera::Source::multicast ? "multicast" : "scan") << ", "
         << camera.name.value_or("-") << ", " << camera.hardware.value_or("-") << ", "
         << camera.endpoint.value_or("-") << ", " << camera.responder.value_or("-") << "}";
}

namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using OpenPort = NetworkScanner::OpenPort;
using Probe = NetworkScanner::Probe;
using Source = FoundCamera::Source;
using Kind = FoundCamera::Kind;
using test::FakeDiscoveryResponder;
using test::FakeONVIFDevice;
using test::ScriptedRtspServer;

using Loop = test::CoroutineLoop;

// The upper limit for a check that must end by a short timeout of its own: far more than
// a loaded machine adds, yet below the clients' default timeouts (5 s), so a configured
// timeout that was ignored for a default still shows.
constexpr auto endsByItsTimeout = 4s;

// Polls condition until it holds or limit passes; answers whether it holds.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return condition();
}

// Loopback TCP hosts with scripted behaviour, counting their connections.
class Hosts {
  public:
    using Socket = std::shared_ptr<tcp::socket>;
    using Handler = std::function<asio::awaitable<void>(Socket)>;

    Hosts() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~Hosts() {
        io_.stop();
        thread_.join();
    }

    // Listens on host:port (0 picks one) and returns the port.
    std::uint16_t listen(const std::string& host, std::uint16_t port, Handler handler) {
        auto acceptor = std::make_shared<tcp::acceptor>(io_);
        const tcp::endpoint endpoint(asio::ip::make_address(host), port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        const auto bound = acceptor->local_endpoint().port();
        asio::co_spawn(io_, acceptLoop(acceptor, std::move(handler)), asio::detached);
        return bound;
    }

    int accepted() const { return accepted_.load(); }
    // The most hosts that had a connection open at one time.
    int maxActiveHosts() const {
        std::lock_guard lock(mutex_);
        return maxActiveHosts_;
    }
    int open() const { return open_.load(); }
    int maxOpen() const { return maxOpen_.load(); }

    // Behaviours.
    static Handler stall() {
        return [](Socket s) -> asio::awaitable<void> { co_await drain(*s); };
    }
    // Answers the first bytes it receives with `reply`, then closes.
    static Handler reply(std::string reply, std::shared_ptr<std::string> received = {}) {
        return [reply, received](Socket s) -> asio::awaitable<void> {
            std::array<char, 2048> buffer{};
            auto [error, n] = co_await s->async_read_some(asio::buffer(buffer), useAwaitableTuple);
            if (error) co_return;
            if (received) *received = std::string(buffer.data(), n);
            co_await asio::async_write(*s, asio::buffer(reply), useAwaitableTuple);
        };
    }
    // Sends the pieces a little apart after the first bytes, then closes.
    static Handler pieces(std::vector<std::string> parts) {
        return [parts](Socket s) -> asio::awaitable<void> {
            std::array<char, 2048> buffer{};
            auto [error, n] = co_await s->async_read_some(asio::buffer(buffer), useAwaitableTuple);
            (void)n;
            if (error) co_return;
            asio::steady_timer timer(s->get_executor());
            for (const auto& part : parts) {
                co_await asio::async_write(*s, asio::buffer(part), useAwaitableTuple);
                timer.expires_after(30ms);
                co_await timer.async_wait(useAwaitableTuple);
            }
        };
    }
    static Handler closeAtOnce() {
        return [](Socket) -> asio::awaitable<void> { co_return; };
    }
    // Forwards bytes to 127.0.0.1:target, so a 127.0.0.1-only server appears on another host.
    static Handler relay(std::uint16_t target) {
        return [target](Socket s) -> asio::awaitable<void> {
            tcp::socket upstream(s->get_executor());
            auto [error] = co_await upstream.async_connect({asio::ip::make_address("127.0.0.1"), target},
                                                           useAwaitableTuple);
            if (error) co_return;
            co_await splice(*s, upstream);
        };
    }
    // Ends TLS with `context` and forwards the plain bytes to 127.0.0.1:target.
    static Handler tlsRelay(std::shared_ptr<asio::ssl::context> context, std::uint16_t target) {
        return [context, target](Socket s) -> asio::awaitable<void> {
            asio::ssl::stream<tcp::socket&> tls(*s, *context);
            auto [handshakeError] =
                co_await tls.async_handshake(asio::ssl::stream_base::server, useAwaitableTuple);
            if (handshakeError) co_return;
            tcp::socket upstream(s->get_executor());
            auto [error] = co_await upstream.async_connect({asio::ip::make_address("127.0.0.1"), target},
                                                           useAwaitableTuple);
            if (error) co_return;
            co_await splice(tls, upstream);
        };
    }

  private:
    static asio::awaitable<void> drain(tcp::socket& s) {
        std::array<char, 2048> buffer{};
        for (;;) {
            auto [error, n] = co_await s.async_read_some(asio::buffer(buffer), useAwaitableTuple);
            (void)n;
            if (error) co_return;
        }
    }
    template <class From, class To>
    static asio::awaitable<void> pump(From& from, To& to) {
        std::array<char, 4096> buffer{};
        for (;;) {
            auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), useAwaitableTuple);
            if (n > 0) {
                auto [writeError, m] =
                    co_await asio::async_write(to, asio::buffer(buffer.data(), n), useAwaitableTuple);
                (void)m;
                if (writeError) co_return;
            }
            if (readError) co_return;
        }
    }
    template <class A, class B>
    static asio::awaitable<void> splice(A& a, B& b) {
        auto forth = pump(a, b);
        auto back = pump(b, a);
        co_await (std::move(forth) || std::move(back));
    }

    asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, Handler handler) {
        const std::string host = acceptor->local_endpoint().address().to_string();
        for (;;) {
            auto [error, socket] = co_await acceptor->async_accept(useAwaitableTuple);
            if (error) co_return;
            auto s = std::make_shared<tcp::socket>(std::move(socket));
            asio::co_spawn(io_, serve(s, handler, host), asio::detached);
        }
    }
    void hostActivity(const std::string& host, int change) {
        std::lock_guard lock(mutex_);
        if ((openPerHost_[host] += change) == 0) openPerHost_.erase(host);
        maxActiveHosts_ = std::max(maxActiveHosts_, static_cast<int>(openPerHost_.size()));
    }
    asio::awaitable<void> serve(Socket s, Handler handler, std::string host) {
        hostActivity(host, 1);
        ++accepted_;
        const int now = ++open_;
        int seen = maxOpen_.load();
        while (now > seen && !maxOpen_.compare_exchange_weak(seen, now)) {
        }
        auto body = handler(s);
        co_await std::move(body);
        ErrorCode ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
        s->close(ignored);
        --open_;
        hostActivity(host, -1);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<int> maxOpen_{0};
    mutable std::mutex mutex_;
    std::map<std::string, int> openPerHost_;
    int maxActiveHosts_ = 0;
};

// A UDP hop in front of a discovery responder that holds each probe back until told.
class HoldingRelay {
  public:
    using udp = asio::ip::udp;
    explicit HoldingRelay(std::uint16_t target)
        : front_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
          back_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
          target_(asio::ip::make_address("127.0.0.1"), target) {
        asio::co_spawn(io_, forward(), asio::detached);
        asio::co_spawn(io_, answer(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HoldingRelay() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return front_.local_endpoint().port(); }
    int answers() const { return answers_.load(); }
    void release() { released_.store(true); }

  private:
    asio::awaitable<void> forward() {
        std::array<char, 65536> buffer{};
        for (;;) {
            udp::endpoint from;
            auto [error, n] =
                co_await front_.async_receive_from(asio::buffer(buffer), from, useAwaitableTuple);
            if (error) co_return;
            prober_ = from;
            auto data = std::make_shared<std::string>(buffer.data(), n);
            asio::co_spawn(io_, hold(std::move(data)), asio::detached);
        }
    }
    asio::awaitable<void> hold(std::shared_ptr<std::string> data) {
        asio::steady_timer poll(io_);
        while (!released_.load()) {
            poll.expires_after(2ms);
            co_await poll.async_wait(useAwaitableTuple);
        }
        co_await back_.async_send_to(asio::buffer(*data), target_, useAwaitableTuple);
    }
    asio::awaitable<void> answer() {
        std::array<char, 65536> buffer{};
        for (;;) {
            auto [error, n] = co_await back_.async_receive(asio::buffer(buffer), useAwaitableTuple);
            if (error) co_return;
            ++answers_;
            co_await front_.async_send_to(asio::buffer(buffer.data(), n), prober_, useAwaitableTuple);
        }
    }

    asio::io_context io_;
    udp::socket front_;
    udp::socket back_;
    udp::endpoint target_;
    udp::endpoint prober_;
    std::atomic<bool> released_{false};
    std::atomic<int> answers_{0};
    std::thread thread_;
};

// A sweep that finds every port open without connecting.
NetworkScanner::Prober everythingOpen() {
    return [](OpenPort, std::chrono::milliseconds) -> asio::awaitable<Probe> { co_return Probe::open; };
}

const std::string rtspOK = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";

std::string probeMatch(std::string_view serviceURI, std::string_view endpoint = "") {
    std::ifstream in(test::onvifFixtures() / "agsh-onvif-mockup" / "Probe.xml");
    std::ostringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    auto replace = [&](std::string_view from, std::string_view to) {
        if (auto at = t.find(from); at != std::string::npos) t.replace(at, from.size(), to);
    };
    replace("SERVICE_URI", serviceURI);
    if (!endpoint.empty()) replace("uuid:c9790c3a-701b-464d-a189-0060351c8ada", endpoint);
    return t;
}

URL url(std::string_view text) {
    return URL(*boost::urls::parse_uri(text));
}

std::filesystem::path scratchDirectory() {
    auto dir = std::filesystem::temp_directory_path() / ("zt-finder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

std::shared_ptr<asio::ssl::context> serverTLS(const test::TestCertificate& certificate) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain_file(certificate.certificateFile.string());
    context->use_private_key_file(certificate.keyFile.string(), asio::ssl::context::pem);
    return context;
}

// Answers OPTIONS, then DESCRIBE with `code`.
ScriptedRtspServer::Script describeAnswer(int code, std::string reason,
                                          ScriptedRtspServer::Headers headers = {}, std::string body = {}) {
    return [=](ScriptedRtspServer::Session& session) -> asio::awaitable<void> {
        const ScriptedRtspServer::Headers options{{"Public", "OPTIONS, DESCRIBE"}};
        while (auto request = co_await session.readRequest()) {
            auto answer = request->method == "DESCRIBE" ? session.reply(*request, code, reason, headers, body)
                                                        : session.reply(*request, 200, "OK", options);
            co_await std::move(answer);
        }
    };
}

const std::string soapFault =
    "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>env:Receiver"
    "</env:Value><env:Subcode><env:Value>ter:ActionNotSupported</env:Value></env:Subcode></env:Code>"
    "<env:Reason><env:Text xml:lang=\"en\">Not supported</env:Text></env:Reason></env:Fault></env:Body>"
    "</env:Envelope>";

TEST(DeviceFinderTest, RecordsAddressesAndRequestText) {
    const FoundCamera a{"10.0.0.9", Kind::rtspOnly(554), Source::scan, {}, {}, {}, {}};
    EXPECT_EQ(a, (FoundCamera{"10.0.0.9", Kind::rtspOnly(554), Source::scan, {}, {}, {}, {}}));
    EXPECT_NE(a, (FoundCamera{"10.0.0.9", Kind::rtspOnly(7441), Source::scan, {}, {}, {}, {}}));
    EXPECT_NE(a, (FoundCamera{"10.0.0.9", Kind::rtspOnly(554), Source::multicast, {}, {}, {}, {}}));
    EXPECT_NE(a, (FoundCamera{"10.0.0.9", Kind::rtspOnly(554), Source::scan, std::string(), {}, {}, {}}));
    EXPECT_NE(Kind::rtspOnly(80), Kind::onvif(url("http://10.0.0.9:80/onvif/device_service")));
    EXPECT_EQ(Kind::onvif(url("http://10.0.0.9/x")), Kind::onvif(url("http://10.0.0.9/x")));
    EXPECT_NE(Kind::onvif(url("http://10.0.0.9/x")), Kind::onvif(url("http://10.0.0.8/x")));

    struct Case {
        std::string host;
        std::uint16_t port;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {"192.168.1.5", 80, "http://192.168.1.5:80/onvif/device_service"},
        {"192.168.1.5", 8000, "http://192.168.1.5:8000/onvif/device_service"},
        {"cam.local", 8080, "http://cam.local:8080/onvif/device_service"},
        {"fe80::1", 80, std::nullopt},  // an IPv6 literal without brackets is no URL
        {"a b", 80, std::nullopt},
    };
    for (const auto& c : cases) {
        auto made = DeviceFinder::deviceServiceURL(c.host, c.port);
        ASSERT_EQ(made.has_value(), c.url.has_value()) << c.host << " " << (made ? made->buffer() : "");
        if (made) {
            EXPECT_EQ(made->buffer(), *c.url);
        }
    }
    EXPECT_EQ(DeviceFinder::optionsRequest({"10.0.0.9", 554}),
              "OPTIONS rtsp://10.0.0.9:554/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Zentaro\r\n\r\n");

    const DeviceFinder defaults;
    EXPECT_EQ(defaults.multicastTimeout, 3s);
    EXPECT_EQ(defaults.multicastDestination.host, "239.255.255.250");
    EXPECT_EQ(defaults.multicastDestination.port, 3702);
    EXPECT_FALSE(defaults.hosts);
    EXPECT_EQ(defaults.scanner.deadline, 15s);
    EXPECT_EQ(defaults.scanner.ports, (std::vector<std::uint16_t>{80, 8000, 8080, 554, 7441}));
}

TEST(DeviceFinderTest, RTSPProbeComparesTheFirstEightBytesOfTheReply) {
    Hosts hosts;
    Loop loop;
    const std::string host = "127.42.2.1";
    struct Case {
        std::string name;
        Hosts::Handler handler;
        bool expected;
    };
    auto received = std::make_shared<std::string>();
    const std::vector<Case> cases = {
        {"ok", Hosts::reply("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", received), true},
        {"login required", Hosts::reply("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n"), true},
        {"split reply", Hosts::pieces({"RTS", "P/1.0 200 OK\r\n\r\n"}), true},
        {"HTTP", Hosts::reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), false},
        {"other version", Hosts::reply("RTSP/2.0 200 OK\r\n\r\n"), false},
        {"seven bytes then close", Hosts::reply("RTSP/1."), false},
        {"binary garbage", Hosts::reply(std::string("\x00\xff\xfe\x01RTSP/1.0 200", 15)), false},
        {"closes without data", Hosts::closeAtOnce(), false},
    };
    for (const auto& c : cases) {
        const auto port = hosts.listen(host, 0, c.handler);
        EXPECT_EQ(loop.run(DeviceFinder::speaksRTSP({host, port}, 2s)), c.expected) << c.name;
        if (c.name == "ok") {
            EXPECT_EQ(*received, DeviceFinder::optionsRequest({host, port}));
        }
    }

    // Refused, an unusable port, and a host that never answers (bounded by the timeout).
    const auto stalled = hosts.listen(host, 0, Hosts::stall());
    tcp::acceptor unused(loop.executor(), {asio::ip::make_address(host), 0});
    const auto refused = unused.local_endpoint().port();
    unused.close();
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSP({host, refused}, 2s)));
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSP({host, 0}, 2s)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSP({host, stalled}, 300ms)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 280ms);
    EXPECT_LT(elapsed, endsByItsTimeout);
    // The timeout also drops the connection.
    EXPECT_TRUE(waitFor([&] { return hosts.open() == 0; })) << hosts.open();
}

TEST(DeviceFinderTest, ONVIFCheckCountsFaultsAndRefusedLoginsAsONVIF) {
    using Reply = FakeONVIFDevice::Reply;
    using Mode = FakeONVIFDevice::Mode;
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // none: the device's own answer
        bool expected;
        bool endsByTimeout = false;  // else the device answers at once
    };
    const std::vector<Case> cases = {
        {"answers", std::nullopt, true},
        {"SOAP fault", FakeONVIFDevice::reply(500, soapFault), true},
        {"HTTP 401",
         FakeONVIFDevice::reply(401, "", Mode::normal, {{"WWW-Authenticate", "Basic realm=\"x\""}}), true},
        {"HTTP 403", FakeONVIFDevice::reply(403, "<html>Forbidden</html>"), true},
        {"HTML page", FakeONVIFDevice::reply(200, "<html><body>router</body></html>"), false},
        {"not found", FakeONVIFDevice::reply(404, "<html>404</html>"), false},
        {"stalls", FakeONVIFDevice::reply(200, "", Mode::stall), false, true},
        {"closes early", FakeONVIFDevice::reply(200, "", Mode::closeEarly), false},
        {"drips", FakeONVIFDevice::reply(200, "", Mode::drip), false, true},
        {"endless headers", FakeONVIFDevice::reply(200, "", Mode::endlessHeaders), false, true},
    };
    Loop loop;
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        if (c.reply) options.replies["GetSystemDateAndTime"] = *c.reply;
        FakeONVIFDevice device(options);
        // A device that answers gets all the time a loaded machine needs; one that never
        // finishes its reply is given up by the short timeout.
        ONVIFClient::Configuration configuration;
        configuration.requestTimeout = c.endsByTimeout ? 300ms : 10s;
        auto client = ONVIFClient::create(loop.executor(), url(device.deviceURL()), std::nullopt,
                                          std::nullopt, configuration);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(loop.run(DeviceFinder::isONVIF(client)), c.expected) << c.name;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, c.endsByTimeout ? std::chrono::milliseconds(endsByItsTimeout)
                                           : configuration.requestTimeout)
            << c.name;
        auto requests = device.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].operation, "GetSystemDateAndTime");
        EXPECT_FALSE(requests[0].tokenPresent);
        EXPECT_TRUE(requests[0].authorization.empty());
    }

    // An RTSP server and a closed port are not ONVIF.
    Hosts hosts;
    const auto rtsp = hosts.listen("127.42.3.1", 0, Hosts::reply("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"));
    for (std::uint16_t port : {rtsp, std::uint16_t(9)}) {
        ONVIFClient::Configuration configuration;
        configuration.requestTimeout = 300ms;
        auto client =
            ONVIFClient::create(loop.executor(), *DeviceFinder::deviceServiceURL("127.42.3.1", port),
                                std::nullopt, std::nullopt, configuration);
        EXPECT_FALSE(loop.run(DeviceFinder::isONVIF(client))) << port;
    }
}

TEST(DeviceFinderTest, RTSPSProbeCountsAnyStatusOverTLS) {
    const auto certificate = test::TestCertificate::make(scratchDirectory(), "rtsps-probe");
    auto tls = serverTLS(certificate);
    ScriptedRtspServer notFound(describeAnswer(404, "Not Found"));
    ScriptedRtspServer login(
        describeAnswer(401, "Unauthorized", {{"WWW-Authenticate", "Digest realm=\"cam\", nonce=\"abc\""}}));
    ScriptedRtspServer described(
        describeAnswer(200, "OK", {{"Content-Type", "application/sdp"}}, ScriptedRtspServer::h264SDP()));
    Hosts hosts;
    Loop loop;
    const std::string host = "127.42.4.1";
    const auto silent = hosts.listen("127.0.0.1", 0, Hosts::stall());
    struct Case {
        std::string name;
        Hosts::Handler handler;
        bool expected;
        bool endsByTimeout = false;  // else the peer answers at once
    };
    const std::vector<Case> cases = {
        {"404 over TLS", Hosts::tlsRelay(tls, notFound.port()), true},
        {"401 over TLS", Hosts::tlsRelay(tls, login.port()), true},
        {"described over TLS", Hosts::tlsRelay(tls, described.port()), true},
        {"plain RTSP, no TLS", Hosts::relay(notFound.port()), false, true},  // waits for a request end
        {"handshake never answered", Hosts::stall(), false, true},
        {"TLS, then silence", Hosts::tlsRelay(tls, silent), false, true},
    };
    std::map<std::string, std::uint16_t> ports;
    for (const auto& c : cases) {
        const auto port = ports[c.name] = hosts.listen(host, 0, c.handler);
        // An answering server gets all the time a loaded machine needs for the handshake
        // and both requests; a silent one is given up by the short timeout.
        const auto timeout = c.endsByTimeout ? std::chrono::milliseconds(800ms) : 20s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(loop.run(DeviceFinder::speaksRTSPS({host, port}, timeout)), c.expected) << c.name;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, c.endsByTimeout ? std::chrono::milliseconds(endsByItsTimeout) : timeout) << c.name;
    }
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSPS({host, 9}, 800ms)));
    // The probe describes the root address and goes away.
    auto requests = described.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "OPTIONS");
    EXPECT_EQ(requests[1].method, "DESCRIBE");
    EXPECT_EQ(requests[1].uri, "rtsps://" + host + ":" + std::to_string(ports["described over TLS"]) + "/");
}

TEST(DeviceFinderTest, FindsONVIFThenRTSPOnlyHostsInHostOrderWithinTheDeadline) {
    FakeONVIFDevice onvif(FakeONVIFDevice::Options{});
    const auto certificate = test::TestCertificate::make(scratchDirectory(), "finder-rtsps");
    // Answers at once: a media server that first builds its stream could outlast the
    // probe's short request limit on a loaded machine.
    ScriptedRtspServer rtsps(
        describeAnswer(200, "OK", {{"Content-Type", "application/sdp"}}, ScriptedRtspServer::h264SDP()));
    FakeDiscoveryResponder responder(
        "127.0.0.1", {probeMatch("http://127.42.1.9:8899/onvif/device_service", "uuid:multicast-camera")});

    const std::string base = "127.42.1.";
    Hosts hosts;
    const auto http = hosts.listen(base + "2", 0, Hosts::relay(onvif.port()));  // ONVIF
    const auto rtsp = hosts.listen(base + "3", 0, Hosts::reply(rtspOK));        // RTSP only
    hosts.listen(base + "2", rtsp, Hosts::reply(rtspOK));                       // ... and RTSP
    hosts.listen(base + "10", http, Hosts::reply(rtspOK));                      // RTSP on the HTTP port
    hosts.listen(base + "4", DeviceFinder::rtspsPort, Hosts::tlsRelay(serverTLS(certificate), rtsps.port()));
    hosts.listen(base + "5", http,
                 Hosts::reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"login\"\r\n"
                              "Content-Length: 0\r\n\r\n"));
    hosts.listen(base + "6", http, Hosts::stall());
    hosts.listen(base + "6", rtsp, Hosts::stall());
    hosts.listen(base + "7", http, Hosts::reply(std::string(600, '\xff')));
    // 127.42.1.8: every port closed.

    DeviceFinder finder;
    // Neither limit is what ends the run (every port answers or refuses at once, and the
    // answer comes within milliseconds), so both are roomy; the stalling host holds the
    // run until the deadline.
    finder.multicastTimeout = 2s;
    finder.multicastDestination = {"127.0.0.1", responder.port()};
    finder.hosts = std::vector<std::string>{};
    for (const char* last : {"2", "3", "4", "5", "6", "7", "8", "10"}) finder.hosts->push_back(base + last);
    finder.scanner.ports = {http, rtsp, DeviceFinder::rtspsPort};
    finder.scanner.livenessPorts = {http, rtsp};
    finder.scanner.connectTimeout = 2s;
    finder.scanner.deadline = 2500ms;

    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    auto found = loop.drain(finder.cameras(loop.executor()));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(found.size(), 6u);
    const std::vector<FoundCamera> onvifCameras(found.begin(), found.begin() + 3);
    auto has = [&](const FoundCamera& camera) {
        return std::find(onvifCameras.begin(), onvifCameras.end(), camera) != onvifCameras.end();
    };
    EXPECT_TRUE(has({"127.42.1.9", Kind::onvif(url("http://127.42.1.9:8899/onvif/device_service")),
                     Source::multicast, "PREDATOR", "HD_PREDATOR", "uuid:multicast-camera", "127.0.0.1"}));
    const auto deviceURL = [&](const std::string& host) {
        return Kind::onvif(*DeviceFinder::deviceServiceURL(host, http));
    };
    EXPECT_TRUE(has({base + "2", deviceURL(base + "2"), Source::scan, {}, {}, {}, {}}));
    // A login page counts as ONVIF.
    EXPECT_TRUE(has({base + "5", deviceURL(base + "5"), Source::scan, {}, {}, {}, {}}));
    // Then the RTSP-only hosts by host text: ".10" before ".3".
    EXPECT_EQ(found[3], (FoundCamera{base + "10", Kind::rtspOnly(http), Source::scan, {}, {}, {}, {}}));
    EXPECT_EQ(found[4], (FoundCamera{base + "3", Kind::rtspOnly(rtsp), Source::scan, {}, {}, {}, {}}));
    EXPECT_EQ(
        found[5],
        (FoundCamera{base + "4", Kind::rtspOnly(DeviceFinder::rtspsPort), Source::scan, {}, {}, {}, {}}));
    // The stalling host is given up at the deadline: an ONVIF check not cut to it would
    // alone run for twice the probe limit.
    EXPECT_GE(elapsed, finder.scanner.deadline - 100ms);
    EXPECT_LT(elapsed, 2 * DeviceFinder::probeLimit);
}

// Everything the stream yields until it finishes; onFirst runs once, after the first camera.
asio::awaitable<std::vector<FoundCamera>> collect(AsyncStream<FoundCamera> stream,
                                                  std::function<void()> onFirst) {
    std::vector<FoundCamera> out;
    for (;;) {
        auto next = co_await stream.next();
        if (!next) break;
        out.push_back(std::move(*next));
        if (out.size() == 1) onFirst();
    }
    co_return out;
}

TEST(DeviceFinderTest, AHostAnsweringBothBranchesIsReportedOnceAsFirstConfirmed) {
    FakeONVIFDevice onvif(FakeONVIFDevice::Options{});
    Hosts hosts;
    const std::string host = "127.42.6.2";
    const auto http = hosts.listen(host, 0, Hosts::relay(onvif.port()));
    const auto rtsp = hosts.listen(host, 0, Hosts::reply(rtspOK));
    const std::string announced = "http://" + host + ":" + std::to_string(http) + "/onvif/device_service";
    FakeDiscoveryResponder responder("127.0.0.1", {probeMatch(announced, "uuid:both")});

    DeviceFinder finder;
    finder.hosts = std::vector<std::string>{host};
    finder.scanner.ports = {http, rtsp};
    finder.scanner.livenessPorts = {http, rtsp};
    finder.scanner.deadline = 5s;
    Loop loop;
    // Which branch confirms first is set by holding the other one back until the stream
    // has yielded, never by how fast either is; the multicast wait only bounds the run.
    finder.multicastTimeout = 2s;

    // The multicast answer first: it keeps its name, and the sweep's confirmation is dropped.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    finder.multicastDestination = {"127.0.0.1", responder.port()};
    finder.scanner.prober = [reported](OpenPort target,
                                       std::chrono::milliseconds timeout) -> asio::awaitable<Probe> {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        // Bounded, so a lost answer fails the test instead of hanging it.
        for (int i = 0; i < 5000 && !reported->load(); ++i) {
            poll.expires_after(2ms);
            co_await poll.async_wait(useAwaitableTuple);
        }
        co_return co_await NetworkScanner::probe(std::move(target), timeout);
    };
    auto found = loop.run(collect(finder.cameras(loop.executor()), [reported] { reported->store(true); }));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (FoundCamera{host, Kind::onvif(url(announced)), Source::multicast, "PREDATOR",
                                     "HD_PREDATOR", "uuid:both", "127.0.0.1"}));

    // The sweep first: no name, and nothing of the later multicast answer is merged in.
    HoldingRelay held(responder.port());
    finder.multicastDestination = {"127.0.0.1", held.port()};
    finder.scanner.prober = &NetworkScanner::probe;
    found = loop.run(collect(finder.cameras(loop.executor()), [&held] { held.release(); }));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (FoundCamera{host, Kind::onvif(url(announced)), Source::scan, {}, {}, {}, {}}));
    EXPECT_TRUE(waitFor([&] { return held.answers() >= 1; }));
}

TEST(DeviceFinderTest, RTSPOnTwoPortsKeepsThePortThatAnsweredFirst) {
    ScriptedRtspServer described(describeAnswer(404, "Not Found"));
    const auto certificate = test::TestCertificate::make(scratchDirectory(), "two-ports");
    auto tls = serverTLS(certificate);
    Hosts hosts;
    const std::string host = "127.42.8.2";
    // The plain port answers late, so the TLS port is recorded first.
    const auto late = hosts.listen(host, 0, Hosts::pieces({"", "", "", "", "", "", "", "", "", "", rtspOK}));
    hosts.listen(host, DeviceFinder::rtspsPort, Hosts::tlsRelay(tls, described.port()));
    DeviceFinder finder;
    finder.multicastTimeout = 0ms;
    finder.multicastDestination = {"127.0.0.1", 9};
    finder.hosts = std::vector<std::string>{host};
    finder.scanner.ports = {late, DeviceFinder::rtspsPort};
    finder.scanner.livenessPorts = {late, DeviceFinder::rtspsPort};
    finder.scanner.deadline = 3s;
    Loop loop;
    auto found = loop.drain(finder.cameras(loop.executor()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0],
              (FoundCamera{host, Kind::rtspOnly(DeviceFinder::rtspsPort), Source::scan, {}, {}, {}, {}}));
}

TEST(DeviceFinderTest, AtMost32ClassificationsRunAndStallingHostsEndByTheDeadline) {
    Hosts hosts;
    DeviceFinder finder;
    finder.hosts = std::vector<std::string>{};
    std::uint16_t port = 0;
    for (int i = 1; i <= 40; ++i) {
        const std::string host = "127.42.7." + std::to_string(i);
        port = hosts.listen(host, port, Hosts::stall());
        finder.hosts->push_back(host);
    }
    finder.multicastTimeout = 100ms;
    finder.multicastDestination = {"127.0.0.1", 9};
    finder.scanner.ports = {port};
    finder.scanner.livenessPorts = {port};
    finder.scanner.concurrency = 100;
    finder.scanner.deadline = 1500ms;
    finder.scanner.prober = everythingOpen();
    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    auto found = loop.drain(finder.cameras(loop.executor()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(hosts.maxActiveHosts(), 32);
    // An ONVIF check not cut to the deadline would alone run for twice the probe limit.
    EXPECT_LT(elapsed, 2 * DeviceFinder::probeLimit);
}

TEST(DeviceFinderTest, NoClassificationStartsAtOrPastTheDeadline) {
    struct Case {
        std::string name;
        BootClock::duration advance;  // how far each probe moves the clock
        std::size_t expected;
    };
    const std::vector<Case> cases = {{"in time", 0s, 1}, {"after the deadline", 2s, 0}};
    for (const auto& c : cases) {
        Hosts hosts;
        const std::string host = "127.42.9.2";
        const auto port = hosts.listen(host, 0, Hosts::reply(rtspOK));
        auto clock = ManualClock::create();
        DeviceFinder finder;
        finder.multicastTimeout = 0ms;
        finder.multicastDestination = {"127.0.0.1", 9};
        finder.hosts = std::vector<std::string>{host};
        finder.scanner.ports = {port};
        finder.scanner.livenessPorts = {port};
        finder.scanner.deadline = 2s;
        finder.scanner.clock = clock;
        finder.scanner.prober = [clock, advance = c.advance](OpenPort, std::chrono::milliseconds) {
            clock->advance(advance);
            return []() -> asio::awaitable<Probe> { co_return Probe::open; }();
        };
        Loop loop;
        auto found = loop.drain(finder.cameras(loop.executor()));
        EXPECT_EQ(found.size(), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(hosts.accepted(), 0) << c.name;
        }
    }
}

TEST(DeviceFinderTest, DeniedSweepStillReportsMulticastAnswers) {
    FakeDiscoveryResponder responder("127.0.0.1", {probeMatch("http://127.42.10.9/onvif/device_service")});
    struct Case {
        std::string name;
        std::vector<std::string> hosts;
        int denials;
    };
    const std::vector<Case> cases = {{"every probe denied", {"127.42.10.2", "127.42.10.3"}, 1},
                                     {"no hosts", {}, 0}};
    for (const auto& c : cases) {
        DeviceFinder finder;
        finder.multicastTimeout = 400ms;
        finder.multicastDestination = {"127.0.0.1", responder.port()};
        finder.hosts = c.hosts;
        finder.scanner.prober = [](OpenPort, std::chrono::milliseconds) -> asio::awaitable<Probe> {
            co_return Probe::denied;
        };
        std::atomic<int> denials{0};
        Loop loop;
        const auto start = std::chrono::steady_clock::now();
        auto found = loop.drain(finder.cameras(loop.executor(), [&] { ++denials; }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms) << c.name;
        EXPECT_EQ(denials.load(), c.denials) << c.name;
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].host, "127.42.10.9");
        EXPECT_EQ(found[0].source, Source::multicast);
        // A service address without a port keeps it so.
        EXPECT_EQ(found[0].kind, Kind::onvif(url("http://127.42.10.9/onvif/device_service")));
    }
}

TEST(DeviceFinderTest, LeavingTheStreamCancelsTheRunningChecks) {
    Hosts hosts;
    DeviceFinder finder;
    finder.hosts = std::vector<std::string>{};
    std::uint16_t port = 0;
    for (int i = 1; i <= 5; ++i) {
        const std::string host = "127.42.11." + std::to_string(i);
        port = hosts.listen(host, port, Hosts::stall());
        finder.hosts->push_back(host);
    }
    finder.multicastTimeout = 10s;
    finder.multicastDestination = {"127.0.0.1", 9};
    finder.scanner.ports = {port};
    finder.scanner.livenessPorts = {port};
    finder.scanner.deadline = 10s;
    finder.scanner.prober = everythingOpen();
    Loop loop;
    {
        auto stream = finder.cameras(loop.executor());
        ASSERT_TRUE(waitFor([&] { return hosts.open() == 5; }, 2000ms));
    }
    // The ONVIF checks would hold their connections for 2 s; leaving closes them at once.
    EXPECT_TRUE(waitFor([&] { return hosts.open() == 0; }, 1000ms)) << hosts.open();
}

}  // namespace
}  // namespace zt
