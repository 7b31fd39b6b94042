// An rtsp:// or rtsps:// camera address: lenient about credentials that users
// type unescaped, strict about host and port. Never prints the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

struct RTSPURL {
    bool isSecure = false;
    std::string host;  // as written, without brackets
    std::int64_t port = 554;
    std::string pathAndQuery = "/";       // always begins with "/"
    std::optional<std::string> username;  // percent-decoded; never empty
    std::optional<std::string> password;  // percent-decoded; may be empty

    static constexpr std::int64_t defaultPort = 554;
    static constexpr std::int64_t defaultSecurePort = 322;

    RTSPURL() = default;
    // Field-wise, without validation: an absent port is the scheme's default and a
    // path not beginning with "/" gets one in front. Strings are kept as given.
    RTSPURL(bool isSecure, std::string host, std::optional<std::int64_t> port, std::string pathAndQuery,
            std::optional<std::string> username = std::nullopt,
            std::optional<std::string> password = std::nullopt);

    // No value when the text is not a usable RTSP address.
    static std::optional<RTSPURL> parse(std::string_view text);

    // The request URI: scheme, host (bracketed when it holds ":"), a non-default
    // port, path and query. Never holds credentials.
    std::string absoluteString() const;
    // For display: the absolute string with "user:•••@" after "://" when a user
    // name is set. Never holds the password.
    std::string description() const;

    // The address of a control attribute relative to a base address.
    static std::string resolve(const std::optional<std::string>& control, std::string_view base);

    bool operator==(const RTSPURL&) const = default;
    std::size_t hashValue() const;
};

}  // namespace zt

template <>
struct std::hash<zt::RTSPURL> {
    std::size_t operator()(const zt::RTSPURL& url) const noexcept { return url.hashValue(); }
};
