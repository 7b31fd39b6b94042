// Finds the cameras on the local network: WS-Discovery answers and a subnet
// sweep, each open port classified as ONVIF or RTSP-only, each host reported once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTONVIF/FoundCamera.hpp"
#include "ZTONVIF/NetworkScanner.hpp"
#include "ZTONVIF/ONVIFClient.hpp"
#include "ZTONVIF/WSDiscovery.hpp"

namespace zt {

// One discovery run yields ONVIF cameras in the order they are confirmed (WS-Discovery
// answers and sweep hosts interleaved), then the RTSP-only hosts in ascending host text,
// then ends. A host appears at most once; an ONVIF host is never also reported RTSP-only.
// Nothing is reported as an error: a probe that fails only means "not of that kind".
struct DeviceFinder {
    // Port 7441 gets an RTSP DESCRIBE over TLS instead of the ONVIF check.
    static constexpr std::uint16_t rtspsPort = 7441;
    static constexpr int maximumClassifications = 32;
    // The longest a single ONVIF request or RTSP probe of a classification may take.
    static constexpr std::chrono::milliseconds probeLimit{2000};
    static constexpr std::string_view probeQueueLabel = "app.zentaro.rtsp-probe";

    std::chrono::milliseconds multicastTimeout{3000};
    WSDiscovery::Destination multicastDestination{};
    // Its concurrency (clamped to 1...32) and deadline also bound the classification; its
    // clock is replaced by the finder's.
    NetworkScanner scanner{};
    // The hosts to sweep; none: the hosts of the local subnets.
    std::optional<std::vector<std::string>> hosts;
    // Every limit of a run is measured on it: the multicast wait, the sweep and its deadline,
    // and each check's timeouts.
    std::shared_ptr<Clock> clock = Clock::system();

    // Starts one run on executor and returns at once. Leaving the stream cancels the run.
    // onLocalNetworkDenied runs at most once, on the sweep's queue.
    AsyncStream<FoundCamera> cameras(asio::any_io_executor executor,
                                     std::function<void()> onLocalNetworkDenied = {}) const;
    // The same on the shared thread pool.
    AsyncStream<FoundCamera> cameras(std::function<void()> onLocalNetworkDenied = {}) const;

    // The checks of one open port. Each answers false on any failure and never throws.
    // ONVIF: an anonymous GetSystemDateAndTime returns, or fails as a fault, a refused
    // login or a refused insecure login.
    static asio::awaitable<bool> isONVIF(std::shared_ptr<ONVIFClient> client);
    // A plain OPTIONS whose reply begins with "RTSP/1.0", within timeout on clock.
    static asio::awaitable<bool> speaksRTSP(NetworkScanner::OpenPort target,
                                            std::chrono::milliseconds timeout,
                                            std::shared_ptr<Clock> clock = Clock::system());
    // An RTSP DESCRIBE over TLS that succeeds or is answered with any status, within timeout
    // on clock.
    static asio::awaitable<bool> speaksRTSPS(NetworkScanner::OpenPort target,
                                             std::chrono::milliseconds timeout,
                                             std::shared_ptr<Clock> clock = Clock::system());

    // "http://<host>:<port>/onvif/device_service" (the port always written), if it parses.
    static std::optional<URL> deviceServiceURL(std::string_view host, std::uint16_t port);
    static std::string optionsRequest(const NetworkScanner::OpenPort& target);
};

}  // namespace zt
