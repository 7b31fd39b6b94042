// Found cameras as WS-Discovery replies may describe them: the first line is the
// announced device address, the second the responder's address. What is offered
// is a plain http(s) address without user information, at the responder's host.
#include <cstdint>
#include <string>

#include <boost/url/parse.hpp>

#include "ZTEngine/discovery/DiscoveredCamera.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTRTSP/RTSPURL.hpp"
#include "common/FuzzChecks.hpp"

namespace {

std::string hostKey(std::string host) {
    host = zt::text::toLower(host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    zt::ErrorCode error;
    const auto address = zt::asio::ip::make_address(host, error);
    return error ? host : address.to_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zt::fuzz::check;
    const std::string input = zt::fuzz::textOf(data, size);
    const auto newline = input.find('\n');
    const std::string announced = input.substr(0, newline);
    const std::string responder = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    // The same text as an RTSP-only host: its address reads back to that host.
    zt::FoundCamera rtsp{announced,
                         zt::FoundCamera::Kind::rtspOnly(static_cast<std::uint16_t>(size)),
                         zt::FoundCamera::Source::scan,
                         {},
                         {},
                         {},
                         {}};
    auto manual = zt::DiscoveredCamera::from(rtsp);
    check(manual && !manual->usesONVIF && manual->id == announced);

    auto parsed = boost::urls::parse_uri(announced);
    if (!parsed) return 0;
    zt::FoundCamera found{"host",
                          zt::FoundCamera::Kind::onvif(zt::URL(*parsed)),
                          zt::FoundCamera::Source::multicast,
                          {},
                          {},
                          {},
                          responder.empty() ? std::nullopt : std::optional<std::string>(responder)};
    auto camera = zt::DiscoveredCamera::from(found);
    if (!camera) return 0;
    const zt::URL& offered = camera->candidate.deviceURL;
    const std::string scheme = zt::text::toLower(offered.scheme());
    check(camera->usesONVIF && (scheme == "http" || scheme == "https"));
    check(!offered.has_userinfo());
    check(offered.encoded_path() == parsed->encoded_path() && offered.port() == parsed->port());
    if (!responder.empty()) check(hostKey(offered.host_address()) == hostKey(responder));
    return 0;
}
