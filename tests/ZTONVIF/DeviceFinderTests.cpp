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
#include <future>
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

// Every limit under test runs on a ManualClock that the test moves only once the code under
// test waits on it. Real time only bounds how long a test waits for an event bound to come.

// Polls condition until it holds or limit passes; answers whether it held. A condition that
// holds only for a moment (the code under test waits on the clock) is seen once.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
}

template <class T>
std::future<T> start(Loop& loop, asio::awaitable<T> a) {
    return asio::co_spawn(loop.executor(), std::move(a), asio::use_future);
}

template <class T>
bool isReady(const std::future<T>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// Its result, once it came within limit (the code under test has no real-time limit left).
template <class T>
std::optional<T> resultOf(std::future<T>& f, std::chrono::milliseconds limit = 20s) {
    if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return f.get();
}

// A finder's run on the loop, its cameras watched as they come.
class FinderRun {
  public:
    FinderRun(Loop& loop, AsyncStream<FoundCamera> stream)
        : done_(start(loop, drain(std::move(stream), state_))) {}

    std::vector<FoundCamera> seen() const {
        std::lock_guard lock(state_->mutex);
        return state_->cameras;
    }
    bool finished() const { return isReady(done_); }
    // Everything it yielded, once it has finished.
    std::vector<FoundCamera> all() {
        if (done_.wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "the run did not end";
        return seen();
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::vector<FoundCamera> cameras;
    };
    static asio::awaitable<void> drain(AsyncStream<FoundCamera> stream, std::shared_ptr<State> state) {
        for (;;) {
            auto next = co_await stream.next();
            if (!next) break;
            std::lock_guard lock(state->mutex);
            state->cameras.push_back(std::move(*next));
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::future<void> done_;
};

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
        auto acceptor = bind(host, port);
        const auto bound = acceptor->local_endpoint().port();
        asio::co_spawn(io_, acceptLoop(acceptor, std::move(handler)), asio::detached);
        return bound;
    }
    // Listens on the fixed port on host `last` of the first loopback network 127.N.third.0/24
    // where it is free (another run of these tests may hold it) and returns "127.N.third.".
    std::string listenInFreeNetwork(int third, int last, std::uint16_t port, const Handler& handler) {
        for (int second = 42; second < 255; ++second) {
            const std::string network = "127." + std::to_string(second) + "." + std::to_string(third) + ".";
            try {
                listen(network + std::to_string(last), port, handler);
                return network;
            } catch (const boost::system::system_error& e) {
                if (e.code() != asio::error::address_in_use) throw;
            }
        }
        throw std::runtime_error("no loopback network with port " + std::to_string(port) + " free");
    }
    // Listens on one port for every host and returns it. The port the first host got may be
    // taken on another address (by anything on the machine): then all pick again.
    std::uint16_t listenOnOnePort(const std::vector<std::pair<std::string, Handler>>& listeners) {
        for (int attempt = 1;; ++attempt) {
            std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
            std::uint16_t port = 0;
            try {
                for (const auto& listener : listeners) {
                    acceptors.push_back(bind(listener.first, port));
                    port = acceptors.back()->local_endpoint().port();
                }
            } catch (const boost::system::system_error& e) {
                if (e.code() != asio::error::address_in_use || attempt == 20) throw;
                continue;
            }
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                asio::co_spawn(io_, acceptLoop(acceptors[i], listeners[i].second), asio::detached);
            }
            return port;
        }
    }

    int accepted() const { return accepted_.load(); }
    // The most hosts that had a connection open at one time.
    int maxActiveHosts() const {
        std::lock_guard lock(mutex_);
        return maxActiveHosts_;
    }
    int open() const { return open_.load(); }
    int openOn(const std::string& host) const {
        std::lock_guard lock(mutex_);
        auto it = openPerHost_.find(host);
        return it == openPerHost_.end() ? 0 : it->second;
    }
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
    // Answers the first bytes it receives with `reply` once `released` is set, then closes.
    static Handler heldReply(std::string reply, std::shared_ptr<std::atomic<bool>> released) {
        return [reply, released](Socket s) -> asio::awaitable<void> {
            std::array<char, 2048> buffer{};
            auto [error, n] = co_await s->async_read_some(asio::buffer(buffer), useAwaitableTuple);
            (void)n;
            if (error) co_return;
            asio::steady_timer poll(s->get_executor());
            while (!released->load()) {
                poll.expires_after(2ms);
                co_await poll.async_wait(useAwaitableTuple);
            }
            co_await asio::async_write(*s, asio::buffer(reply), useAwaitableTuple);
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
    std::shared_ptr<tcp::acceptor> bind(const std::string& host, std::uint16_t port) {
        auto acceptor = std::make_shared<tcp::acceptor>(io_);
        const tcp::endpoint endpoint(asio::ip::make_address(host), port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        return acceptor;
    }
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
    // Answers sent on to the prober.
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
            co_await front_.async_send_to(asio::buffer(buffer.data(), n), prober_, useAwaitableTuple);
            ++answers_;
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

// Answers OPTIONS, then DESCRIBE with `code`; ended counts the sessions the client closed.
ScriptedRtspServer::Script describeAnswer(int code, std::string reason,
                                          ScriptedRtspServer::Headers headers = {}, std::string body = {},
                                          std::shared_ptr<std::atomic<int>> ended = {}) {
    return [=](ScriptedRtspServer::Session& session) -> asio::awaitable<void> {
        const ScriptedRtspServer::Headers options{{"Public", "OPTIONS, DESCRIBE"}};
        while (auto request = co_await session.readRequest()) {
            auto answer = request->method == "DESCRIBE" ? session.reply(*request, code, reason, headers, body)
                                                        : session.reply(*request, 200, "OK", options);
            co_await std::move(answer);
        }
        if (ended) ++*ended;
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
    EXPECT_EQ(defaults.clock, Clock::system());
}

TEST(DeviceFinderTest, RTSPProbeComparesTheFirstEightBytesOfTheReply) {
    Hosts hosts;
    Loop loop;
    // The probes' timeouts run on it: an answering host is judged with the clock standing still.
    auto clock = ManualClock::create();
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
        EXPECT_EQ(loop.run(DeviceFinder::speaksRTSP({host, port}, 2s, clock)), c.expected) << c.name;
        if (c.name == "ok") {
            EXPECT_EQ(*received, DeviceFinder::optionsRequest({host, port}));
        }
        // An answered probe takes its timeout with it.
        EXPECT_EQ(clock->sleeperCount(), 0u) << c.name;
    }

    // Refused, an unusable port, and a host that never answers (bounded by the timeout).
    tcp::acceptor unused(loop.executor(), {asio::ip::make_address(host), 0});
    const auto refused = unused.local_endpoint().port();
    unused.close();
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSP({host, refused}, 2s, clock)));
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSP({host, 0}, 2s, clock)));
    ASSERT_TRUE(waitFor([&] { return hosts.open() == 0; })) << hosts.open();
    const auto stalled = hosts.listen(host, 0, Hosts::stall());
    auto probe = start(loop, DeviceFinder::speaksRTSP({host, stalled}, 300ms, clock));
    ASSERT_TRUE(waitFor([&] { return hosts.open() == 1 && clock->sleeperCount() == 1; }));
    clock->advance(299ms);
    EXPECT_EQ(clock->sleeperCount(), 1u);
    EXPECT_FALSE(isReady(probe));
    clock->advance(1ms);
    EXPECT_EQ(resultOf(probe), false);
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
    // The clients' request limits run on it.
    auto clock = ManualClock::create();
    for (const auto& c : cases) {
        FakeONVIFDevice::Options options;
        if (c.reply) options.replies["GetSystemDateAndTime"] = *c.reply;
        FakeONVIFDevice device(options);
        ONVIFClient::Configuration configuration;
        configuration.requestTimeout = c.endsByTimeout ? 300ms : 10s;
        auto client = ONVIFClient::create(loop.executor(), url(device.deviceURL()), std::nullopt,
                                          std::nullopt, configuration, clock);
        auto check = start(loop, DeviceFinder::isONVIF(client));
        if (c.endsByTimeout) {
            // A device that never finishes its reply is given up once the clock has moved by
            // the whole request's bound (twice the limit), far below the client's default.
            ASSERT_TRUE(waitFor([&] {
                return isReady(check) || (device.requests().size() == 1 && clock->sleeperCount() == 1);
            })) << c.name;
            clock->advance(2 * configuration.requestTimeout);
        }
        // Else the device answers with the clock standing still.
        EXPECT_EQ(resultOf(check), c.expected) << c.name;
        EXPECT_EQ(clock->sleeperCount(), 0u) << c.name;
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
                                std::nullopt, std::nullopt, configuration, clock);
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
    // The client's connect and request timeouts run on it.
    auto clock = ManualClock::create();
    const std::string host = "127.42.4.1";
    ScriptedRtspServer silent([](ScriptedRtspServer::Session& session) -> asio::awaitable<void> {
        while (co_await session.readRequest()) {
        }
    });
    struct Case {
        std::string name;
        Hosts::Handler handler;
        bool expected;
        bool endsByTimeout = false;  // else the peer answers at once
        bool connects = false;       // the connection is made and the requests go unanswered
    };
    const std::vector<Case> cases = {
        {"404 over TLS", Hosts::tlsRelay(tls, notFound.port()), true},
        {"401 over TLS", Hosts::tlsRelay(tls, login.port()), true},
        {"described over TLS", Hosts::tlsRelay(tls, described.port()), true},
        {"plain RTSP, no TLS", Hosts::relay(notFound.port()), false, true},  // waits for a request end
        {"handshake never answered", Hosts::stall(), false, true},
        {"TLS, then silence", Hosts::tlsRelay(tls, silent.port()), false, true, true},
    };
    std::map<std::string, std::uint16_t> ports;
    for (const auto& c : cases) {
        const auto port = ports[c.name] = hosts.listen(host, 0, c.handler);
        // An answering server is judged with the clock standing still; a silent one is given up
        // as the clock moves by the short timeout, far below the client's defaults.
        const auto timeout = c.endsByTimeout ? std::chrono::milliseconds(800ms) : 20s;
        auto probe = start(loop, DeviceFinder::speaksRTSPS({host, port}, timeout, clock));
        // Each wait ends by its share of the timeout: half for the connection with its
        // handshake, a quarter for each of the two requests. A wait's deadline is taken when
        // it starts, before the peer hears anything.
        if (c.endsByTimeout && !c.connects) {
            ASSERT_TRUE(waitFor([&] { return isReady(probe) || clock->sleeperCount() >= 1; })) << c.name;
            clock->advance(timeout / 2);
        }
        if (c.connects) {
            for (std::size_t sent = 1; sent <= 2; ++sent) {
                ASSERT_TRUE(waitFor([&] { return isReady(probe) || silent.requests().size() >= sent; }))
                    << c.name;
                clock->advance(timeout / 4);
            }
        }
        EXPECT_EQ(resultOf(probe), c.expected) << c.name;
        EXPECT_TRUE(waitFor([&] { return clock->sleeperCount() == 0; })) << c.name;
    }
    EXPECT_FALSE(loop.run(DeviceFinder::speaksRTSPS({host, 9}, 800ms, clock)));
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

    Hosts hosts;
    // The RTSP-over-TLS host first: its port is fixed, so it picks the network.
    const std::string base = hosts.listenInFreeNetwork(1, 4, DeviceFinder::rtspsPort,
                                                       Hosts::tlsRelay(serverTLS(certificate), rtsps.port()));
    const auto http = hosts.listenOnOnePort({
        {base + "2", Hosts::relay(onvif.port())},  // ONVIF
        {base + "10", Hosts::reply(rtspOK)},       // RTSP on the HTTP port
        {base + "5", Hosts::reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"login\"\r\n"
                                  "Content-Length: 0\r\n\r\n")},
        {base + "6", Hosts::stall()},
        {base + "7", Hosts::reply(std::string(600, '\xff'))},
    });
    const auto rtsp = hosts.listenOnOnePort({
        {base + "3", Hosts::reply(rtspOK)},  // RTSP only
        {base + "2", Hosts::reply(rtspOK)},  // ... and RTSP
        {base + "6", Hosts::stall()},
    });
    // 127.42.1.8: every port closed.

    Loop loop;
    auto clock = ManualClock::create();
    DeviceFinder finder;
    finder.clock = clock;
    // Every port answers or refuses at once, so the sweep ends by itself. The multicast
    // wait is shorter than every limit of the sweep and its checks: moving the clock past
    // it once its answer is in expires nothing else.
    finder.multicastTimeout = 100ms;
    finder.multicastDestination = {"127.0.0.1", responder.port()};
    finder.hosts = std::vector<std::string>{};
    for (const char* last : {"2", "3", "4", "5", "7", "8", "10"}) finder.hosts->push_back(base + last);
    finder.scanner.ports = {http, rtsp, DeviceFinder::rtspsPort};
    finder.scanner.livenessPorts = {http, rtsp};
    finder.scanner.connectTimeout = 2s;
    finder.scanner.deadline = 2500ms;

    FinderRun run(loop, finder.cameras(loop.executor()));
    ASSERT_TRUE(waitFor([&] {
        auto seen = run.seen();
        return std::any_of(seen.begin(), seen.end(),
                           [](const FoundCamera& c) { return c.source == Source::multicast; });
    }));
    clock->advance(finder.multicastTimeout);
    auto found = run.all();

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

    // A stalling host holds the run until the deadline and is given up there. The deadline
    // is below the probe limit, so a check not cut to it would hold the run past it.
    auto stalledClock = ManualClock::create();
    DeviceFinder stalled;
    stalled.clock = stalledClock;
    stalled.multicastTimeout = 0ms;
    stalled.multicastDestination = {"127.0.0.1", 9};
    stalled.hosts = std::vector<std::string>{base + "6"};
    stalled.scanner.ports = {http, rtsp};
    stalled.scanner.livenessPorts = {http, rtsp};
    stalled.scanner.deadline = 1500ms;
    stalled.scanner.prober = everythingOpen();
    FinderRun held(loop, stalled.cameras(loop.executor()));
    // Both ONVIF checks have their request out and wait on the clock.
    ASSERT_TRUE(waitFor([&] { return hosts.openOn(base + "6") == 2 && stalledClock->sleeperCount() == 2; }));
    stalledClock->advance(stalled.scanner.deadline - 1ms);
    // Given up, each check goes on to an RTSP probe with the one millisecond left.
    ASSERT_TRUE(waitFor([&] { return stalledClock->sleeperCount() == 2; }));
    EXPECT_FALSE(held.finished());
    stalledClock->advance(1ms);
    EXPECT_TRUE(held.all().empty());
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
    // has yielded, never by how fast either is. The multicast wait ends the run once the
    // clock is moved past it, which is shorter than every limit of the sweep and its checks.
    finder.multicastTimeout = 100ms;

    // The multicast answer first: it keeps its name, and the sweep's confirmation is dropped.
    auto clock = ManualClock::create();
    finder.clock = clock;
    auto reported = std::make_shared<std::atomic<bool>>(false);
    finder.multicastDestination = {"127.0.0.1", responder.port()};
    finder.scanner.prober = [reported, clock](OpenPort target,
                                              std::chrono::milliseconds timeout) -> asio::awaitable<Probe> {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        // Bounded, so a lost answer fails the test instead of hanging it.
        for (int i = 0; i < 5000 && !reported->load(); ++i) {
            poll.expires_after(2ms);
            co_await poll.async_wait(useAwaitableTuple);
        }
        co_return co_await NetworkScanner::probeOn(clock, std::move(target), timeout);
    };
    auto first = start(loop, collect(finder.cameras(loop.executor()), [reported] { reported->store(true); }));
    ASSERT_TRUE(waitFor([&] { return reported->load(); }));
    clock->advance(finder.multicastTimeout);
    auto found = resultOf(first).value_or(std::vector<FoundCamera>{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (FoundCamera{host, Kind::onvif(url(announced)), Source::multicast, "PREDATOR",
                                     "HD_PREDATOR", "uuid:both", "127.0.0.1"}));

    // The sweep first: no name, and nothing of the later multicast answer is merged in.
    clock = ManualClock::create();
    finder.clock = clock;
    HoldingRelay held(responder.port());
    finder.multicastDestination = {"127.0.0.1", held.port()};
    finder.scanner.prober = {};
    auto second = start(loop, collect(finder.cameras(loop.executor()), [&held] { held.release(); }));
    // The held answer is on its way to the finder before its wait ends.
    ASSERT_TRUE(waitFor([&] { return held.answers() >= 1; }));
    clock->advance(finder.multicastTimeout);
    found = resultOf(second).value_or(std::vector<FoundCamera>{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (FoundCamera{host, Kind::onvif(url(announced)), Source::scan, {}, {}, {}, {}}));
}

TEST(DeviceFinderTest, RTSPOnTwoPortsKeepsThePortThatAnsweredFirst) {
    auto describedEnded = std::make_shared<std::atomic<int>>(0);
    ScriptedRtspServer described(describeAnswer(404, "Not Found", {}, {}, describedEnded));
    const auto certificate = test::TestCertificate::make(scratchDirectory(), "two-ports");
    auto tls = serverTLS(certificate);
    Hosts hosts;
    const std::string network =
        hosts.listenInFreeNetwork(8, 2, DeviceFinder::rtspsPort, Hosts::tlsRelay(tls, described.port()));
    const std::string host = network + "2";
    // The plain port holds its answers until the TLS probe has left its server. The finder runs
    // on the loop's one thread, and the step in which the TLS probe lets its client go also
    // records its answer, before anything the plain port sends can be read: the TLS port is
    // recorded first.
    auto released = std::make_shared<std::atomic<bool>>(false);
    const auto late = hosts.listen(host, 0, Hosts::heldReply(rtspOK, released));
    DeviceFinder finder;
    // The clock stands still: no limit of the run can expire.
    finder.clock = ManualClock::create();
    finder.multicastTimeout = 0ms;
    finder.multicastDestination = {"127.0.0.1", 9};
    finder.hosts = std::vector<std::string>{host};
    finder.scanner.ports = {late, DeviceFinder::rtspsPort};
    finder.scanner.livenessPorts = {late, DeviceFinder::rtspsPort};
    finder.scanner.deadline = 3s;
    Loop loop;
    FinderRun run(loop, finder.cameras(loop.executor()));
    ASSERT_TRUE(waitFor([&] { return describedEnded->load() == 1; }));
    released->store(true);
    auto found = run.all();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0],
              (FoundCamera{host, Kind::rtspOnly(DeviceFinder::rtspsPort), Source::scan, {}, {}, {}, {}}));
}

TEST(DeviceFinderTest, AtMost32ClassificationsRunAndStallingHostsEndByTheDeadline) {
    Hosts hosts;
    DeviceFinder finder;
    finder.hosts = std::vector<std::string>{};
    std::vector<std::pair<std::string, Hosts::Handler>> stalling;
    for (int i = 1; i <= 40; ++i) {
        const std::string host = "127.42.7." + std::to_string(i);
        stalling.emplace_back(host, Hosts::stall());
        finder.hosts->push_back(host);
    }
    const auto port = hosts.listenOnOnePort(stalling);
    auto clock = ManualClock::create();
    finder.clock = clock;
    finder.multicastTimeout = 100ms;
    finder.multicastDestination = {"127.0.0.1", 9};
    finder.scanner.ports = {port};
    finder.scanner.livenessPorts = {port};
    finder.scanner.concurrency = 100;
    finder.scanner.deadline = 1500ms;
    finder.scanner.prober = everythingOpen();
    Loop loop;
    FinderRun run(loop, finder.cameras(loop.executor()));
    // 32 ONVIF checks have their request out and wait on the clock, beside the multicast wait;
    // the other hosts wait for a free place.
    ASSERT_TRUE(waitFor([&] { return hosts.open() == 32 && clock->sleeperCount() == 33; }))
        << hosts.open() << " " << clock->sleeperCount();
    EXPECT_EQ(hosts.maxActiveHosts(), 32);
    // The deadline ends them all, and no host is taken up past it. It is below the probe
    // limit, so a check not cut to it would hold the run past it.
    clock->advance(finder.scanner.deadline);
    EXPECT_TRUE(run.all().empty());
    EXPECT_EQ(hosts.maxActiveHosts(), 32);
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
        finder.clock = clock;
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
        auto clock = ManualClock::create();
        DeviceFinder finder;
        finder.clock = clock;
        finder.multicastTimeout = 400ms;
        finder.multicastDestination = {"127.0.0.1", responder.port()};
        finder.hosts = c.hosts;
        finder.scanner.prober = [](OpenPort, std::chrono::milliseconds) -> asio::awaitable<Probe> {
            co_return Probe::denied;
        };
        auto denials = std::make_shared<std::atomic<int>>(0);
        Loop loop;
        FinderRun run(loop, finder.cameras(loop.executor(), [denials] { ++*denials; }));
        // The sweep is over at once; the run waits for more multicast answers until the
        // clock has moved by the multicast timeout.
        ASSERT_TRUE(waitFor([&] {
            return run.seen().size() == 1 && denials->load() == c.denials && clock->sleeperCount() == 1;
        })) << c.name;
        clock->advance(finder.multicastTimeout - 1ms);
        ASSERT_TRUE(waitFor([&] { return clock->sleeperCount() == 1; })) << c.name;
        EXPECT_FALSE(run.finished()) << c.name;
        clock->advance(1ms);
        auto found = run.all();
        EXPECT_EQ(denials->load(), c.denials) << c.name;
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
    std::vector<std::pair<std::string, Hosts::Handler>> stalling;
    for (int i = 1; i <= 5; ++i) {
        const std::string host = "127.42.11." + std::to_string(i);
        stalling.emplace_back(host, Hosts::stall());
        finder.hosts->push_back(host);
    }
    const auto port = hosts.listenOnOnePort(stalling);
    // Nothing moves it: only the cancellation can end the waits.
    auto clock = ManualClock::create();
    finder.clock = clock;
    finder.multicastTimeout = 10s;
    finder.multicastDestination = {"127.0.0.1", 9};
    finder.scanner.ports = {port};
    finder.scanner.livenessPorts = {port};
    finder.scanner.deadline = 10s;
    finder.scanner.prober = everythingOpen();
    Loop loop;
    {
        auto stream = finder.cameras(loop.executor());
        ASSERT_TRUE(waitFor([&] { return hosts.open() == 5 && clock->sleeperCount() == 6; }));
    }
    // Leaving closes the checks' connections and ends every wait on the clock.
    EXPECT_TRUE(waitFor([&] { return hosts.open() == 0; })) << hosts.open();
    EXPECT_TRUE(waitFor([&] { return clock->sleeperCount() == 0; })) << clock->sleeperCount();
}

}  // namespace
}  // namespace zt
