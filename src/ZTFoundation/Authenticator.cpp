#include "ZTFoundation/Authenticator.hpp"

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/DigestAuth.hpp"
#include "ZTFoundation/Secrets.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt {

Authenticator::Authenticator(AuthChallenge challenge, Credentials credentials,
                             std::optional<std::string> clientNonce)
    : challenge_(std::move(challenge)),
      credentials_(std::move(credentials)),
      cnonce_(clientNonce ? std::move(*clientNonce) : digest::makeClientNonce()) {}

Authenticator::~Authenticator() {
    wipe(credentials_.password);
}

Authenticator::Authenticator(const Authenticator&) = default;

Authenticator::Authenticator(Authenticator&& other) noexcept
    : challenge_(std::move(other.challenge_)),
      credentials_(std::move(other.credentials_)),
      nonceCount_(other.nonceCount_),
      cnonce_(std::move(other.cnonce_)) {
    wipe(other.credentials_.password);  // a short password's characters stay where it was moved from
}

// The old password goes with `other`, whose destructor wipes it.
Authenticator& Authenticator::operator=(Authenticator other) noexcept {
    std::swap(challenge_, other.challenge_);
    credentials_.username.swap(other.credentials_.username);
    credentials_.password.swap(other.credentials_.password);
    std::swap(nonceCount_, other.nonceCount_);
    std::swap(cnonce_, other.cnonce_);
    return *this;
}

std::string Authenticator::authorization(std::string_view method, std::string_view uri) {
    if (challenge_.scheme == AuthChallenge::Scheme::basic) {
        std::string pair = text::concat({credentials_.username, ":", credentials_.password});
        const ScopedWipe wipePair(pair);
        return text::concat({"Basic ", base64::encode(pair)});
    }
    ++nonceCount_;  // wraps to 0 after 2^32 - 1
    return digest::authorization(challenge_, credentials_, method, uri, nonceCount_, cnonce_);
}

std::string Authenticator::md5Hex(std::string_view text) {
    return digest::md5Hex(text);
}

std::string Authenticator::digestResponse(std::string_view username, std::string_view password,
                                          std::string_view realm, std::string_view nonce,
                                          std::string_view method, std::string_view uri,
                                          const std::optional<std::string>& algorithm,
                                          const std::optional<std::string>& qop, std::string_view nc,
                                          std::string_view cnonce) {
    return digest::response(username, password, realm, nonce, method, uri, algorithm, qop, nc, cnonce);
}

}  // namespace zt
