// Where RTSPS certificate pins live: one preferences entry per endpoint (host
// and port), holding the SHA-256 of the certificate it presented first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/Bytes.hpp"
#include "ZTRTSP/RTSPURL.hpp"

namespace zt {

class UserDefaults;

// A plain value; every operation resolves its store afresh: the suite when one is
// named and it opens, else the standard preferences. Safe from any thread.
struct CertificatePins {
    std::optional<std::string> suiteName;

    // "RTSPSPin." + hex(SHA-256(lower-cased host + ":" + decimal port)).
    static std::string key(std::string_view host, std::int64_t port);
    // Two lower-case hex digits per byte, no separators.
    static std::string hex(ByteView digest);

    // The text stored for the address's host and port, if any.
    std::optional<std::string> pin(const RTSPURL& url) const;
    // Stores the text as given, replacing any earlier pin of the endpoint.
    void store(std::string_view pin, const RTSPURL& url) const;
    // Removes the endpoint's pin; nothing when there is none.
    void remove(const RTSPURL& url) const;

    bool operator==(const CertificatePins&) const = default;

  private:
    std::shared_ptr<UserDefaults> defaults() const;
};

}  // namespace zt
