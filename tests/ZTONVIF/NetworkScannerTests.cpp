/*
 * Checks how host lists are derived from interface rows, and how a sweep orders, limits and ends
 * its probes. Most sweeps replace the scanner's prober with a scripted one that logs each request
 * and answers from a table, so their results don't depend on a real network. A test sets the
 * scanner's fields first, then calls scan and drains the stream, and only then reads the log. The
 * last test uses real sockets, on loopback.
 */
#include "ZTONVIF/NetworkScanner.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include "support/CoroutineLoop.hpp"

#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace zt {
namespace {

using namespace std::chrono_literals;
using OpenPort = NetworkScanner::OpenPort;
using Probe = NetworkScanner::Probe;
using Row = NetworkScanner::InterfaceAddress;

constexpr unsigned upBroadcast = IFF_UP | IFF_BROADCAST | IFF_RUNNING;

std::uint32_t ip(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

TEST(NetworkScannerTest, SubnetsAreCutToTheSlash24AroundTheAddress) {
    auto hosts =
        NetworkScanner::subnetHosts({{"eth0", upBroadcast, true, ip(10, 0, 0, 5), ip(255, 255, 0, 0)}});
    ASSERT_EQ(hosts.size(), 253u);
    EXPECT_EQ(hosts.front(), "10.0.0.1");
    EXPECT_EQ(hosts.back(), "10.0.0.254");
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "10.0.0.5"), 0);

    hosts = NetworkScanner::subnetHosts(
        {{"wlp2s0", upBroadcast, true, ip(192, 168, 1, 130), ip(255, 255, 255, 128)}});
    // A /25 is smaller than a /24 and is kept: .129 to .254 is 126 hosts, less the interface's own
    // .130.
    ASSERT_EQ(hosts.size(), 125u);
    EXPECT_EQ(hosts.front(), "192.168.1.129");
    EXPECT_EQ(hosts.back(), "192.168.1.254");

    EXPECT_TRUE(
        NetworkScanner::subnetHosts({{"eth0", upBroadcast, true, ip(10, 1, 1, 1), ip(255, 255, 255, 254)}})
            .empty());
    EXPECT_TRUE(NetworkScanner::subnetHosts(
                    {{"eth0", upBroadcast, true, ip(255, 255, 255, 255), ip(255, 255, 255, 255)}})
                    .empty());
    EXPECT_EQ(NetworkScanner::subnetHosts({{"eth0", upBroadcast, true, ip(0, 0, 0, 0), 0}}).size(), 254u);
}

TEST(NetworkScannerTest, OnlyRealUpIPv4InterfacesAreUsedAndHostsAppearOnce) {
    const std::uint32_t mask = ip(255, 255, 255, 0);
    std::vector<Row> rows = {
        {"enp3s0", upBroadcast, true, ip(192, 168, 5, 10), mask},
        {"wlan0", upBroadcast, true, ip(192, 168, 5, 20),
         mask},  // same subnet: hosts once, first list's order
        {"lo", IFF_UP | IFF_LOOPBACK, true, ip(127, 0, 0, 1), ip(255, 0, 0, 0)},
        {"eth1", IFF_BROADCAST, true, ip(10, 9, 9, 1), mask},  // down
        {"docker0", upBroadcast, true, ip(172, 17, 0, 1), mask},
        {"veth12ab", upBroadcast, true, ip(172, 18, 0, 1), mask},
        {"virbr0", upBroadcast, true, ip(192, 168, 122, 1), mask},
        {"tun0", IFF_UP | IFF_POINTOPOINT, true, ip(10, 8, 0, 2), mask},
        {"tap0", upBroadcast, true, ip(10, 7, 0, 2), mask},
        {"wg0", IFF_UP | IFF_POINTOPOINT, true, ip(10, 6, 0, 2), mask},
        {"ppp0", IFF_UP | IFF_POINTOPOINT, true, ip(10, 5, 0, 2), mask},  // not broadcast-capable
        {"eth2", upBroadcast, false, 0, std::nullopt},                    // IPv6 row
        {"eth3", upBroadcast, true, ip(10, 4, 0, 2), std::nullopt},       // no netmask
    };
    auto hosts = NetworkScanner::subnetHosts(rows);
    ASSERT_EQ(hosts.size(), 254u);  // .1 to .254 without the first interface's own .10, plus .10 from wlan0
    EXPECT_EQ(hosts[0], "192.168.5.1");
    EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()).size(), hosts.size());
    for (const auto& h : hosts) EXPECT_TRUE(h.starts_with("192.168.5.")) << h;
    // The real interface list is read without probing anything.
    (void)NetworkScanner::localSubnets();
}

struct Loop : test::CoroutineLoop {
    Loop() : test::CoroutineLoop(true) {}
};

// A scripted network: each (host, port) answers as listed, everything else is silent.
struct ScriptedNetwork {
    std::map<std::pair<std::string, std::uint16_t>, Probe> answers;
    // Held by the prober while it touches the log, the counters and the clock. The tests read them
    // without it, after drain has returned.
    std::mutex mutex;
    std::vector<OpenPort> asked;
    int inFlight = 0;
    int maxInFlight = 0;
    std::shared_ptr<ManualClock> clock;
    // How far an answering probe moves the clock, if one is set. Scripted time then depends on the
    // number of probes, not on the machine's speed.
    BootClock::duration advancePerProbe{0};

    // The coroutine captures this, so the network has to outlive each probe. The tests declare it
    // before the scanner and the loop, which makes it the last to be destroyed.
    NetworkScanner::Prober prober() {
        return [this](OpenPort p, std::chrono::milliseconds) -> asio::awaitable<Probe> {
            {
                std::lock_guard lock(mutex);
                asked.push_back(p);
                // Incremented before the comparison, so that a probe counts itself.
                maxInFlight = std::max(maxInFlight, ++inFlight);
            }
            // Let other probes start before this one answers.
            asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
            // The lock is given up before this suspension. Held across it, the lock would block
            // the next probe and with it the thread that has to resume this one.
            co_await t.async_wait(asio::use_awaitable);
            Probe answer = Probe::silent;
            {
                std::lock_guard lock(mutex);
                --inFlight;
                if (auto it = answers.find({p.host, p.port}); it != answers.end()) answer = it->second;
                if (clock) clock->advance(advancePerProbe);
            }
            co_return answer;
        };
    }
};

TEST(NetworkScannerTest, SweepProbesLivenessFirstThenTheLiveHosts) {
    ScriptedNetwork net;
    net.answers = {{{"127.0.0.2", 80}, Probe::closed}, {{"127.0.0.2", 8000}, Probe::open},
                   {{"127.0.0.3", 554}, Probe::open},  {{"127.0.0.3", 7441}, Probe::open},
                   {{"127.0.0.4", 8080}, Probe::open},  // silent on 80 and 554: never asked
                   {{"127.0.0.5", 80}, Probe::open}};
    NetworkScanner scanner;
    scanner.prober = net.prober();
    Loop loop;
    int denied = 0;
    auto found = loop.drain(scanner.scan(
        loop.executor(), {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, [&] { ++denied; }));
    // The finds of the liveness pass come first in the stream. Within a pass the probes overlap
    // and may finish in any order, so each pass is compared as a set.
    std::vector<OpenPort> firstBatch(found.begin(), found.begin() + 2);
    std::set<std::pair<std::string, int>> first, second;
    for (const auto& p : firstBatch) first.insert({p.host, p.port});
    for (std::size_t i = 2; i < found.size(); ++i) second.insert({found[i].host, found[i].port});
    EXPECT_EQ(first, (std::set<std::pair<std::string, int>>{{"127.0.0.3", 554}, {"127.0.0.5", 80}}));
    EXPECT_EQ(second, (std::set<std::pair<std::string, int>>{{"127.0.0.2", 8000}, {"127.0.0.3", 7441}}));
    EXPECT_EQ(denied, 0);
    for (const auto& p : net.asked) {
        if (p.host == "127.0.0.4") {
            EXPECT_TRUE(p.port == 80 || p.port == 554) << p.port;
        }
    }
    // Four hosts on the 2 liveness ports make 8 probes, then the 3 live hosts are asked on the 3
    // other ports. No port is asked twice.
    EXPECT_EQ(net.asked.size(), 8u + 3u * 3u);
}

TEST(NetworkScannerTest, ConcurrencyDeadlineDenialAndEdgeSettings) {
    {
        ScriptedNetwork net;
        NetworkScanner scanner;
        scanner.prober = net.prober();
        std::vector<std::string> hosts;
        for (int i = 2; i < 102; ++i) hosts.push_back("127.0.0." + std::to_string(i));
        Loop loop;
        EXPECT_TRUE(loop.drain(scanner.scan(loop.executor(), hosts)).empty());
        // All 100 hosts are silent on both liveness ports, so the sweep stops after 200 probes
        // without a second pass.
        EXPECT_EQ(net.asked.size(), 200u);
        EXPECT_LE(net.maxInFlight, 32);
        EXPECT_GT(net.maxInFlight, 1);
    }
    {
        // Every probe denied: the callback runs once and nothing is found.
        ScriptedNetwork net;
        for (int i = 2; i < 6; ++i) {
            // Both liveness ports of all four hosts are denied: 8 denials must lead to a single
            // callback.
            for (int port : {80, 554}) net.answers[{"127.0.0." + std::to_string(i), port}] = Probe::denied;
        }
        NetworkScanner scanner;
        scanner.prober = net.prober();
        Loop loop;
        int denied = 0;
        auto found = loop.drain(scanner.scan(
            loop.executor(), {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, [&] { ++denied; }));
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(denied, 1);
        EXPECT_EQ(net.asked.size(), 8u);  // denied hosts are not live
    }
    {
        // The deadline on an injected clock: every probe takes 100 ms, the sweep has 250 ms.
        ScriptedNetwork net;
        net.clock = std::make_shared<ManualClock>();
        net.advancePerProbe = 100ms;
        NetworkScanner scanner;
        scanner.prober = net.prober();
        scanner.clock = net.clock;
        scanner.concurrency = 1;
        scanner.deadline = 250ms;
        Loop loop;
        loop.drain(scanner.scan(loop.executor(), {"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
        // With one probe at a time the clock stands at 0, 100 and 200 ms when the first three
        // start. A fourth would start at 300 ms, past the deadline.
        EXPECT_EQ(net.asked.size(), 3u);
    }
    struct Case {
        const char* name;
        std::function<void(NetworkScanner&)> set;
        std::size_t asked;
    };
    // Two hosts with 5 default ports give 10 probes when there is no usable liveness port: silence
    // then rules out no host, and each port is asked. A concurrency or deadline of zero, or a
    // negative concurrency, starts nothing.
    const Case cases[] = {
        {"concurrency 0", [](NetworkScanner& s) { s.concurrency = 0; }, 0},
        {"negative concurrency", [](NetworkScanner& s) { s.concurrency = -4; }, 0},
        {"no liveness ports", [](NetworkScanner& s) { s.livenessPorts = {}; }, 10},
        {"liveness ports not scanned", [](NetworkScanner& s) { s.livenessPorts = {21}; }, 10},
        {"deadline 0", [](NetworkScanner& s) { s.deadline = 0ms; }, 0},
    };
    for (const auto& c : cases) {
        ScriptedNetwork net;
        NetworkScanner scanner;
        scanner.prober = net.prober();
        c.set(scanner);
        Loop loop;
        EXPECT_TRUE(loop.drain(scanner.scan(loop.executor(), {"127.0.0.2", "127.0.0.3"})).empty()) << c.name;
        EXPECT_EQ(net.asked.size(), c.asked) << c.name;
    }
    Loop loop;
    NetworkScanner scanner;
    EXPECT_TRUE(loop.drain(scanner.scan(loop.executor(), {})).empty());
}

TEST(NetworkScannerTest, ALeavingConsumerStopsNewProbes) {
    // Atomic because the test's thread reads and sets these while the loop runs the probe on
    // another thread.
    std::atomic<int> asked{0};
    std::atomic<bool> released{false};
    NetworkScanner scanner;
    scanner.concurrency = 1;
    // The first probe holds on until the consumer has left, however slow the machine.
    scanner.prober = [&](OpenPort, std::chrono::milliseconds) -> asio::awaitable<Probe> {
        ++asked;
        asio::steady_timer t(co_await asio::this_coro::executor);
        // Polls with a timer, since a blocking wait would hold up the loop's thread.
        while (!released.load()) {
            t.expires_after(5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        co_return Probe::open;
    };
    Loop loop;
    {
        // The end of this scope destroys the stream, which is how the consumer leaves. The wait
        // makes sure that a probe is running by then.
        auto stream = scanner.scan(loop.executor(), {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
        while (asked.load() == 0) std::this_thread::sleep_for(1ms);
    }
    released = true;
    // The running probe ends; no other one starts.
    std::this_thread::sleep_for(300ms);
    // The held probe ends within about 5 ms of the release, so a second one would have had ample
    // time to show up.
    EXPECT_EQ(asked.load(), 1);
}

TEST(NetworkScannerTest, RealProbesOnLoopback) {
    Loop loop;
    asio::io_context serverIO;
    // Port 0 lets the system choose a free port. The system completes connections to a listening
    // socket by itself, so nothing has to accept them.
    asio::ip::tcp::acceptor listener(serverIO, {asio::ip::make_address("127.0.0.1"), 0});
    const auto openPort = listener.local_endpoint().port();
    std::uint16_t closedPort = 0;
    {
        // Binding and closing again yields a port that was free a moment ago, where a connection
        // is refused.
        asio::ip::tcp::acceptor temp(serverIO, {asio::ip::make_address("127.0.0.1"), 0});
        closedPort = temp.local_endpoint().port();
    }
    EXPECT_EQ(loop.run(NetworkScanner::probe({"127.0.0.1", openPort}, 500ms)), Probe::open);
    EXPECT_EQ(loop.run(NetworkScanner::probeReachability("127.0.0.1", openPort)), Probe::open);
    EXPECT_EQ(loop.run(NetworkScanner::probe({"127.0.0.1", closedPort}, 500ms)), Probe::closed);
    // A port or host name that can't be connected to counts as silence and doesn't throw.
    EXPECT_EQ(loop.run(NetworkScanner::probe({"127.0.0.1", 0}, 500ms)), Probe::silent);
    EXPECT_EQ(loop.run(NetworkScanner::probe({"no such host.invalid", 80}, 500ms)), Probe::silent);

    // A real sweep over two loopback hosts: the listener is found, the refusing host stays quiet.
    NetworkScanner scanner;
    scanner.ports = {openPort, closedPort};
    scanner.livenessPorts = {closedPort};
    auto found = loop.drain(scanner.scan(loop.executor(), {"127.0.0.1", "127.0.0.2"}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (OpenPort{"127.0.0.1", openPort}));
}

}  // namespace
}  // namespace zt
