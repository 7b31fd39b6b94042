// WS-Discovery: one multicast Probe for network video transmitters, answered
// by unicast ProbeMatches that arrive as a stream until the timeout.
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
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTONVIF/DeviceSummary.hpp"
#include "ZTONVIF/XMLTree.hpp"

namespace zt {

struct DiscoveredDevice {
    std::string endpoint;
    std::vector<URL> serviceURLs;  // http or https, never empty
    std::vector<std::string> scopes;
    std::optional<std::string> name;
    std::optional<std::string> hardware;
    // The address the reply came from (set by probe()).
    std::optional<std::string> responder;

    // The first service address's host, percent-encoded.
    std::optional<std::string> host() const;

    bool operator==(const DiscoveredDevice&) const = default;
};

class WSDiscovery {
  public:
    static constexpr std::string_view defaultAddress = "239.255.255.250";
    static constexpr std::uint16_t defaultPort = 3702;
    static constexpr int multicastTTL = 1;
    static constexpr std::chrono::milliseconds repeatDelay{300};
    static constexpr std::size_t receiveBuffer = 65536;
    static constexpr std::string_view queueLabel = "app.zentaro.ws-discovery";
    static constexpr std::string_view scopePrefix = "onvif://www.onvif.org/";

    struct Destination {
        std::string host{defaultAddress};  // dotted-decimal IPv4
        std::uint16_t port = defaultPort;
    };

    // Starts at once; yields each device once in arrival order and finishes at the
    // timeout (or at once when no socket can be made). Never fails. The timeout and the
    // repeat delay are measured on clock.
    static AsyncStream<DiscoveredDevice> probe(asio::any_io_executor executor,
                                               std::chrono::milliseconds timeout, Destination destination,
                                               std::shared_ptr<Clock> clock = Clock::system());
    static AsyncStream<DiscoveredDevice> probe(asio::any_io_executor executor,
                                               std::chrono::milliseconds timeout) {
        return probe(std::move(executor), timeout, Destination{});
    }

    static std::vector<DiscoveredDevice> parseProbeMatches(ByteView datagram,
                                                           std::optional<std::string_view> relatesTo);
    static Bytes probeMessage(std::string_view messageID);
    static std::optional<DiscoveredDevice> device(const XMLTree& probeMatch);
    static std::optional<std::string> scopeValue(std::string_view key,
                                                 const std::vector<std::string>& scopes);
    // "urn:uuid:" and a fresh random UUID in lower case.
    static std::string makeMessageID();
};

}  // namespace zt

template <>
struct std::hash<zt::DiscoveredDevice> {
    std::size_t operator()(const zt::DiscoveredDevice& d) const noexcept;
};
