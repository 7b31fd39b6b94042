#include "ZTONVIF/NetworkScanner.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <unordered_set>

#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt {

namespace {

using tcp = asio::ip::tcp;
using Probe = NetworkScanner::Probe;
using OpenPort = NetworkScanner::OpenPort;

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// Results of one phase, in the order the probes ended.
using Results = std::vector<std::pair<OpenPort, Probe>>;

struct GroupState {
    explicit GroupState(asio::any_io_executor ex) : wake(ex) {}
    asio::steady_timer wake;
    std::deque<std::pair<std::size_t, Probe>> finished;
};

asio::awaitable<Results> probeGroup(const NetworkScanner& scanner, const std::vector<OpenPort>& pairs,
                                    BootClock::time_point deadline, const std::atomic<bool>& cancelled) {
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<GroupState>(executor);
    Results results;
    std::size_t next = 0;
    std::size_t running = 0;
    auto startOne = [&] {
        const auto remaining = deadline - scanner.clock->now();
        if (remaining <= BootClock::duration::zero() || next >= pairs.size() || cancelled.load()) return;
        const std::size_t index = next++;
        ++running;
        const auto limit = std::min<std::chrono::milliseconds>(
            scanner.connectTimeout, std::chrono::ceil<std::chrono::milliseconds>(remaining));
        // Each probe runs on its own queue; its answer comes back to the sweep's.
        SerialQueue probeQueue(executor, "app.zentaro.scan");
        auto probe = scanner.prober ? scanner.prober(pairs[index], limit)
                                    : NetworkScanner::probeOn(scanner.clock, pairs[index], limit);
        asio::co_spawn(probeQueue.executor(), std::move(probe),
                       [state, index, executor](std::exception_ptr error, Probe probe) {
                           if (error) probe = Probe::silent;
                           asio::post(executor, [state, index, probe] {
                               state->finished.emplace_back(index, probe);
                               state->wake.cancel();
                           });
                       });
    };
    const std::size_t initial =
        std::min<std::size_t>(pairs.size(), static_cast<std::size_t>(std::max(0, scanner.concurrency)));
    for (std::size_t i = 0; i < initial; ++i) startOne();
    while (running > 0) {
        if (state->finished.empty()) {
            state->wake.expires_at(asio::steady_timer::time_point::max());
            co_await state->wake.async_wait(useAwaitableTuple);
            continue;
        }
        auto [index, probe] = state->finished.front();
        state->finished.pop_front();
        --running;
        results.emplace_back(pairs[index], probe);
        startOne();
    }
    co_return results;
}

asio::awaitable<Probe> connectOnce(OpenPort target) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolveError, endpoints] =
        co_await resolver.async_resolve(target.host, std::to_string(target.port), useAwaitableTuple);
    if (resolveError) co_return Probe::silent;
    tcp::socket socket(executor);
    auto [connectError, endpoint] = co_await asio::async_connect(socket, endpoints, useAwaitableTuple);
    (void)endpoint;
    if (!connectError) co_return Probe::open;
    if (connectError == asio::error::connection_refused) co_return Probe::closed;
    co_return Probe::silent;
}

}  // namespace

std::string_view rawValue(NetworkScanner::Probe probe) {
    switch (probe) {
        case Probe::denied:
            return "denied";
        case Probe::open:
            return "open";
        case Probe::closed:
            return "closed";
        case Probe::silent:
            return "silent";
    }
    return "silent";
}

bool NetworkScanner::isScannedInterface(const InterfaceAddress& row) {
    if ((row.flags & IFF_UP) == 0 || (row.flags & IFF_LOOPBACK) != 0 || (row.flags & IFF_BROADCAST) == 0) {
        return false;
    }
    if (!row.isIPv4 || !row.netmask) return false;
    for (std::string_view virtualPrefix : {"docker", "veth", "virbr", "tun", "tap", "wg", "br-"}) {
        if (row.name.starts_with(virtualPrefix)) return false;
    }
    return true;
}

std::vector<std::string> NetworkScanner::subnetHosts(const std::vector<InterfaceAddress>& rows) {
    std::vector<std::string> out;
    std::unordered_set<std::uint32_t> seen;
    for (const auto& row : rows) {
        if (!isScannedInterface(row)) continue;
        const std::uint32_t mask = *row.netmask > 0xFFFFFF00u ? *row.netmask : 0xFFFFFF00u;
        const std::uint64_t first = static_cast<std::uint64_t>(row.address & mask) + 1;
        const std::uint64_t broadcast = row.address | ~mask;
        for (std::uint64_t host = first; host < broadcast; ++host) {
            const auto h = static_cast<std::uint32_t>(host);
            if (h == row.address) continue;
            if (seen.insert(h).second) out.push_back(dotted(h));
        }
    }
    return out;
}

std::vector<std::string> NetworkScanner::localSubnets() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr) return {};
    std::vector<InterfaceAddress> rows;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress row;
        row.name = entry->ifa_name ? entry->ifa_name : "";
        row.flags = entry->ifa_flags;
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            row.isIPv4 = true;
            row.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            if (entry->ifa_netmask != nullptr) {
                row.netmask =
                    ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
            }
        }
        rows.push_back(std::move(row));
    }
    freeifaddrs(list);
    return subnetHosts(rows);
}

asio::awaitable<NetworkScanner::Probe> NetworkScanner::probe(OpenPort target,
                                                             std::chrono::milliseconds timeout) {
    return probeOn(Clock::system(), std::move(target), timeout);
}

asio::awaitable<NetworkScanner::Probe> NetworkScanner::probeOn(std::shared_ptr<Clock> clock, OpenPort target,
                                                               std::chrono::milliseconds timeout) {
    if (target.port == 0) co_return Probe::silent;
    auto executor = co_await asio::this_coro::executor;
    SerialQueue queue(executor, "app.zentaro.scan");
    // The loser of the race is cancelled, a connection attempt with its socket.
    auto body = [](OpenPort target, std::chrono::milliseconds timeout,
                   std::shared_ptr<Clock> clock) -> asio::awaitable<Probe> {
        co_return co_await withTimeout(connectOnce(std::move(target)), timeout, std::move(clock));
    };
    try {
        co_return co_await queue.run(body(std::move(target), timeout, clock ? clock : Clock::system()));
    } catch (const std::exception&) {
        co_return Probe::silent;
    }
}

asio::awaitable<NetworkScanner::Probe> NetworkScanner::probeReachability(std::string host,
                                                                         std::uint16_t port) {
    return probe(OpenPort{std::move(host), port}, std::chrono::seconds(3));
}

AsyncStream<NetworkScanner::OpenPort> NetworkScanner::scan(asio::any_io_executor executor,
                                                           std::vector<std::string> hosts,
                                                           std::function<void()> onLocalNetworkDenied) const {
    auto made = AsyncStream<OpenPort>::make(AsyncStream<OpenPort>::Buffering::unbounded());
    AsyncStream<OpenPort> stream = std::move(made.stream);
    auto continuation = made.continuation;
    // The consumer leaving stops new probes; the running ones end within their limits.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    continuation.onTermination([cancelled] { cancelled->store(true); });
    SerialQueue queue(executor, "app.zentaro.scan.sweep");
    Task::spawn(queue,
                [scanner = *this, hosts = std::move(hosts), onDenied = std::move(onLocalNetworkDenied),
                 continuation, cancelled]() -> asio::awaitable<void> {
                    const auto deadline = scanner.clock->now() + scanner.deadline;
                    std::vector<std::uint16_t> liveness;
                    for (auto p : scanner.livenessPorts) {
                        if (std::find(scanner.ports.begin(), scanner.ports.end(), p) != scanner.ports.end())
                            liveness.push_back(p);
                    }
                    if (liveness.empty()) liveness = scanner.ports;
                    bool deniedReported = false;
                    auto denied = [&] {
                        if (deniedReported) return;
                        deniedReported = true;
                        if (onDenied) onDenied();
                    };

                    std::vector<OpenPort> pairs;
                    for (const auto& host : hosts) {
                        for (auto port : liveness) pairs.push_back({host, port});
                    }
                    std::unordered_set<std::string> alive;
                    const Results firstPhase = co_await probeGroup(scanner, pairs, deadline, *cancelled);
                    for (const auto& [pair, probe] : firstPhase) {
                        if (probe == Probe::denied) denied();
                        if (probe == Probe::open || probe == Probe::closed) alive.insert(pair.host);
                        if (probe == Probe::open) continuation.yield(pair);
                    }

                    std::vector<std::uint16_t> remaining;
                    for (auto p : scanner.ports) {
                        if (std::find(liveness.begin(), liveness.end(), p) == liveness.end())
                            remaining.push_back(p);
                    }
                    pairs.clear();
                    for (const auto& host : hosts) {
                        if (!alive.contains(host)) continue;
                        for (auto port : remaining) pairs.push_back({host, port});
                    }
                    const Results followUp = co_await probeGroup(scanner, pairs, deadline, *cancelled);
                    for (const auto& [pair, probe] : followUp) {
                        if (probe == Probe::denied) denied();
                        if (probe == Probe::open) continuation.yield(pair);
                    }
                    continuation.finish();
                });
    return stream;
}

}  // namespace zt
