// Writes "Authorization" values answering one challenge (Basic or Digest),
// counting Digest nonces. A value: the client keeps one per challenge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/AuthChallenge.hpp"
#include "ZTFoundation/Credentials.hpp"

namespace zt {

class Authenticator {
  public:
    // Without a client nonce, 8 random bytes in lower-case hex are drawn.
    Authenticator(AuthChallenge challenge, Credentials credentials,
                  std::optional<std::string> clientNonce = std::nullopt);
    // Its copy of the password is wiped when it goes or is assigned over.
    ~Authenticator();
    Authenticator(const Authenticator&);
    Authenticator(Authenticator&& other) noexcept;
    Authenticator& operator=(Authenticator other) noexcept;

    // `uri` is the request target exactly as in the request line. Digest advances the nonce count.
    std::string authorization(std::string_view method, std::string_view uri);

    static std::string md5Hex(std::string_view text);
    static std::string digestResponse(std::string_view username, std::string_view password,
                                      std::string_view realm, std::string_view nonce, std::string_view method,
                                      std::string_view uri, const std::optional<std::string>& algorithm,
                                      const std::optional<std::string>& qop, std::string_view nc,
                                      std::string_view cnonce);

    const AuthChallenge& challenge() const { return challenge_; }
    const Credentials& credentials() const { return credentials_; }
    std::uint32_t nonceCount() const { return nonceCount_; }
    const std::string& cnonce() const { return cnonce_; }

  private:
    AuthChallenge challenge_;
    Credentials credentials_;
    std::uint32_t nonceCount_ = 0;
    std::string cnonce_;
};

}  // namespace zt
