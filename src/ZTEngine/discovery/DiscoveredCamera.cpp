/*
 * Turns one finder result into a list entry or into nothing. An RTSP-only result gets a URL built
 * from its host and port; any other has its announced URL checked and, where the hosts differ,
 * moved to the responder's host before it becomes an ONVIF candidate.
 */
#include "ZTEngine/discovery/DiscoveredCamera.hpp"

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTRTSP/RTSPURL.hpp"

namespace zt {

namespace {

constexpr std::int64_t rtspsDiscoveryPort = 7441;

bool isWebScheme(const URL& url) {
    const std::string scheme = text::toLower(url.scheme());
    return scheme == "http" || scheme == "https";
}

// The host as an address text: decoded, IPv6 without brackets, lower case.
std::string hostKey(std::string_view host) {
    std::string key = text::toLower(host);
    // "[FE80::1]" arrives here as "[fe80::1]" and leaves as "fe80::1". The size test keeps the
    // subtraction from wrapping on a lone bracket.
    if (key.size() >= 2 && key.front() == '[' && key.back() == ']') key = key.substr(1, key.size() - 2);
    // One address has many spellings ("fe80::0", "FE80::"): compare addresses as addresses.
    ErrorCode error;
    const auto address = asio::ip::make_address(key, error);
    // A host name does not parse as an address, so it is compared as lower-case text.
    return error ? key : address.to_string();
}

// The announced address with the responder's host when it names another one.
std::optional<URL> answeredAddress(const URL& announced, const std::optional<std::string>& responder) {
    // Without a responder there is nothing to compare with, and the announced address stands.
    if (!responder || responder->empty()) return announced;
    if (hostKey(announced.host_address()) == hostKey(*responder)) return announced;
    try {
        URL rewritten = announced;
        rewritten.set_host_address(*responder);
        return rewritten;
    } catch (const std::exception&) {
        // A responder host the URL refuses drops the entry instead of falling back to the
        // announced host.
        return std::nullopt;
    }
}

}  // namespace

std::optional<DiscoveredCamera> DiscoveredCamera::from(const FoundCamera& found) {
    DiscoveredCamera camera;
    camera.id = found.host;
    camera.host = found.host;
    camera.name = found.name;
    camera.model = found.hardware;
    if (found.kind.isRTSPOnly()) {
        const std::int64_t port = found.kind.port;
        const RTSPURL url(port == rtspsDiscoveryPort, found.host, port, "/");
        camera.candidate = CameraCandidate::manual(url.absoluteString());
        camera.usesONVIF = false;
        return camera;
    }
    const URL& announced = found.kind.deviceURL;
    if (!isWebScheme(announced) || announced.has_userinfo()) return std::nullopt;
    auto address = answeredAddress(announced, found.responder);
    if (!address) return std::nullopt;
    camera.candidate = CameraCandidate::onvif(std::move(*address), found.hardware);
    camera.usesONVIF = true;
    return camera;
}

}  // namespace zt
