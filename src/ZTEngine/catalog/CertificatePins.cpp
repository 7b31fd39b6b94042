/*
 * Keeps one text per camera endpoint in the preferences, filed under a hash of host and port.
 * Reading, storing and removing all derive that key and open the store anew, so an entry is found
 * again only with the same suite name and endpoint.
 */
#include "ZTEngine/catalog/CertificatePins.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "ZTFoundation/Hex.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTFoundation/UserDefaults.hpp"

namespace zt {

std::string CertificatePins::key(std::string_view host, std::int64_t port) {
    // Root-locale lower-casing: the key must not depend on the user's locale.
    auto endpoint = text::toLower(host) + ":" + std::to_string(port);
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(endpoint.data(), endpoint.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
    // A host "Cam.local" with port 322 is hashed as "cam.local:322"; the 9-character prefix and 64
    // hex digits make a key of 73 characters.
    return "RTSPSPin." + hex(digest);
}

std::string CertificatePins::hex(ByteView digest) {
    return hex::encode(digest);
}

std::shared_ptr<UserDefaults> CertificatePins::defaults() const {
    if (suiteName) {
        if (auto suite = UserDefaults::suite(*suiteName)) return suite;
    }
    return UserDefaults::standard();
}

std::optional<std::string> CertificatePins::pin(const RTSPURL& url) const {
    return defaults()->string(key(url.host, url.port));
}

void CertificatePins::store(std::string_view pin, const RTSPURL& url) const {
    defaults()->setString(key(url.host, url.port), pin);
}

void CertificatePins::remove(const RTSPURL& url) const {
    defaults()->remove(key(url.host, url.port));
}

}  // namespace zt
