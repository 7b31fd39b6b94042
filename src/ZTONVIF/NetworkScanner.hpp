// Sweeps the hosts of the local IPv4 subnets for open camera ports with short
// TCP connection attempts, many at a time, within one deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/Clock.hpp"

namespace zt {

struct NetworkScanner {
    struct OpenPort {
        std::string host;
        std::uint16_t port = 0;
        bool operator==(const OpenPort&) const = default;
    };

    // denied exists for platforms with a local-network permission; Linux never produces it.
    enum class Probe { denied, open, closed, silent };

    using Prober = std::function<asio::awaitable<Probe>(OpenPort, std::chrono::milliseconds)>;

    // One row of the system's interface list, in host byte order.
    struct InterfaceAddress {
        std::string name;
        unsigned flags = 0;  // IFF_*
        bool isIPv4 = false;
        std::uint32_t address = 0;
        std::optional<std::uint32_t> netmask;
    };

    std::vector<std::uint16_t> ports{80, 8000, 8080, 554, 7441};
    std::vector<std::uint16_t> livenessPorts{80, 554};
    int concurrency = 32;
    std::chrono::milliseconds connectTimeout{500};
    std::chrono::milliseconds deadline{15000};
    // None: probeOn(clock, ...).
    Prober prober;
    // The monotonic clock the deadline and the connection attempts are measured on.
    std::shared_ptr<Clock> clock = Clock::system();

    // Starts one sweep and returns at once: the open liveness ports of all hosts, then the
    // open remaining ports of the hosts that answered. onLocalNetworkDenied runs at most once.
    AsyncStream<OpenPort> scan(asio::any_io_executor executor, std::vector<std::string> hosts,
                               std::function<void()> onLocalNetworkDenied = {}) const;

    // The hosts of the machine's own subnets, each cut to the /24 around the interface's address.
    static std::vector<std::string> localSubnets();
    // The same rule over given rows: up, non-loopback, broadcast-capable IPv4 interfaces that are
    // not virtual (docker, veth, virbr, tun, tap, wg).
    static std::vector<std::string> subnetHosts(const std::vector<InterfaceAddress>& rows);
    static bool isScannedInterface(const InterfaceAddress& row);

    // One connection attempt: open, refused (closed) or nothing within timeout (silent).
    static asio::awaitable<Probe> probe(OpenPort target, std::chrono::milliseconds timeout);
    // The same with the timeout measured on clock.
    static asio::awaitable<Probe> probeOn(std::shared_ptr<Clock> clock, OpenPort target,
                                          std::chrono::milliseconds timeout);
    static asio::awaitable<Probe> probeReachability(std::string host, std::uint16_t port);
};

std::string_view rawValue(NetworkScanner::Probe probe);

}  // namespace zt

template <>
struct std::hash<zt::NetworkScanner::OpenPort> {
    std::size_t operator()(const zt::NetworkScanner::OpenPort& p) const noexcept {
        return std::hash<std::string>{}(p.host) * 31 + p.port;
    }
};
