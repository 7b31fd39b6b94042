// One "WWW-Authenticate" challenge (Basic or Digest) and the choice among several.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

struct AuthChallenge {
    enum class Scheme { basic, digest };

    Scheme scheme = Scheme::basic;
    // Keys lower case, values with quoting removed.
    std::map<std::string, std::string> parameters;

    bool operator==(const AuthChallenge&) const = default;

    // No value for schemes other than Basic and Digest (matched ignoring case).
    static std::optional<AuthChallenge> parse(std::string_view headerValue);
    // Every challenge of one header value, which may list several separated by commas
    // (RFC 7235 §4.1: "Basic realm=\"a\", Digest realm=\"a\", nonce=\"n\""), in order;
    // schemes other than Basic and Digest are left out.
    static std::vector<AuthChallenge> parseList(std::string_view headerValue);
    static std::map<std::string, std::string> parseParameters(std::string_view text);

    std::optional<std::string> parameter(const std::string& key) const;
    bool isStale() const;

    // A Digest challenge we can answer with the algorithm it names (none, MD5,
    // MD5-sess, SHA-256, SHA-256-sess; the MD5 family first), then Basic, then a
    // Digest challenge with another algorithm. No value for an empty list.
    static std::optional<AuthChallenge> preferred(const std::vector<AuthChallenge>& challenges);
};

// "Basic" / "Digest"; parsing from a raw value is exact and case-sensitive.
std::string_view rawValue(AuthChallenge::Scheme scheme);
std::optional<AuthChallenge::Scheme> authSchemeFromRawValue(std::string_view text);

}  // namespace zt
