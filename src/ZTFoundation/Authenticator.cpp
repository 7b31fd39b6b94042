#include "ZTFoundation/Authenticator.hpp"

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/DigestAuth.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt {

Authenticator::Authenticator(AuthChallenge challenge, Credentials credentials,
                             std::optional<std::string> clientNonce)
    : challenge_(std::move(challenge)),
      credentials_(std::move(credentials)),
      cnonce_(clientNonce ? std::move(*clientNonce) : digest::makeClientNonce()) {}

std::string Authenticator::authorization(std::string_view method, std::string_view uri) {
    if (challenge_.scheme == AuthChallenge::Scheme::basic) {
        return text::concat(
            {"Basic ", base64::encode(text::concat({credentials_.username, ":", credentials_.password}))});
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
