// One SOAP POST over HTTP/1.1 (Beast), with the HTTP authentication rules of
// the ONVIF client: Digest answered once, Basic only over TLS.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTONVIF/DeviceSummary.hpp"

namespace zt::onvif_detail {

// Its copy of the password is wiped when it goes or is moved from.
struct SOAPRequest {
    SOAPRequest() = default;
    SOAPRequest(const SOAPRequest&) = default;
    SOAPRequest(SOAPRequest&& other) noexcept;
    SOAPRequest& operator=(const SOAPRequest&) = delete;
    SOAPRequest& operator=(SOAPRequest&&) = delete;
    ~SOAPRequest();

    URL url;
    Bytes body;
    // Both present: answer one HTTP challenge. Otherwise every challenge is refused.
    std::optional<std::string> username;
    std::optional<std::string> password;
    // Each step (connect, handshake, write, every read) must follow the last within
    // idleTimeout, and the whole exchange end within twice that, both measured on clock.
    std::chrono::milliseconds idleTimeout{5000};
    std::shared_ptr<Clock> clock = Clock::system();
    std::size_t maximumReplyBytes = 4 * 1024 * 1024;
    std::optional<std::string> trustedCertificatePEM;
};

struct SOAPExchange {
    enum class Failure { none, timeout, basicRefused, rejected, transport };
    Failure failure = Failure::none;
    std::string description;  // for transport failures
    int status = 0;
    std::string body;
};

// Never throws: every failure is a value, so the exchange can race its deadline.
asio::awaitable<SOAPExchange> postSOAP(SOAPRequest request);

// The host of an http(s) URL as the camera wrote it (percent-encoded, IPv6 without brackets).
std::optional<std::string> hostText(const URL& url);

}  // namespace zt::onvif_detail
