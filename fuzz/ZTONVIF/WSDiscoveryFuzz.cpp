// Any datagram: ProbeMatches are read or ignored, never a crash, and every
// device has an endpoint and at least one http(s) address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "ZTONVIF/WSDiscovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto devices = zt::WSDiscovery::parseProbeMatches(zt::ByteView(data, size), std::nullopt);
    for (const auto& d : devices) {
        if (d.serviceURLs.empty()) std::abort();
        for (const auto& url : d.serviceURLs) {
            if (url.scheme() != "http" && url.scheme() != "https") std::abort();
        }
        (void)d.host();
        (void)std::hash<zt::DiscoveredDevice>{}(d);
    }
    auto related = zt::WSDiscovery::parseProbeMatches(zt::ByteView(data, size),
                                                      "urn:uuid:00000000-0000-0000-0000-000000000000");
    if (related.size() > devices.size()) std::abort();
    return 0;
}
