// HTTP/RTSP Digest access authentication (RFC 2617, with the SHA-256
// algorithms of RFC 7616), shared by the RTSP authenticator and the ONVIF
// HTTP client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/AuthChallenge.hpp"
#include "ZTFoundation/Credentials.hpp"

namespace zt::digest {

enum class Algorithm { md5, md5Session, sha256, sha256Session };

// The algorithm a challenge's "algorithm" parameter names (absent means MD5);
// no value for one we cannot compute.
std::optional<Algorithm> algorithmNamed(const std::optional<std::string>& parameter);

// Lower-case hex digest of the text's bytes.
std::string hashHex(Algorithm algorithm, std::string_view text);
std::string md5Hex(std::string_view text);

// The "response" value alone. `algorithm` is the challenge's parameter as sent;
// one we cannot compute is hashed as MD5.
std::string response(std::string_view username, std::string_view password, std::string_view realm,
                     std::string_view nonce, std::string_view method, std::string_view uri,
                     const std::optional<std::string>& algorithm, const std::optional<std::string>& qop,
                     std::string_view nc, std::string_view cnonce);

// The whole "Authorization" value for a Digest challenge, given the nonce count
// to send (already advanced) and the client nonce. The "algorithm" part names
// the algorithm the response was computed with, as the server spelled it.
std::string authorization(const AuthChallenge& challenge, const Credentials& credentials,
                          std::string_view method, std::string_view uri, std::uint32_t nonceCount,
                          std::string_view cnonce);

// 8 random bytes as 16 lower-case hex digits.
std::string makeClientNonce();

}  // namespace zt::digest
