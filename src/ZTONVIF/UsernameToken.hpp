// The WS-Security username token (password sent only as a SHA-1 digest) and
// the SOAP 1.2 envelope every ONVIF request travels in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

struct UsernameToken {
    std::string username;
    Bytes nonce;
    std::string created;
    std::string digest;

    // Draws a fresh 16-byte nonce from the secure random source.
    UsernameToken(std::string username, std::string_view password,
                  std::chrono::system_clock::time_point created);
    // Deterministic: digest = Base64(SHA-1(nonce + created + password)).
    UsernameToken(std::string username, std::string_view password, Bytes nonce, std::string created);

    bool operator==(const UsernameToken&) const = default;

    // ISO 8601 in UTC, whole seconds: 2025-03-01T08:15:30Z.
    static std::string formatCreated(std::chrono::system_clock::time_point instant);
};

Bytes makeSOAPEnvelope(std::string_view body, const std::optional<UsernameToken>& token);

}  // namespace zt
