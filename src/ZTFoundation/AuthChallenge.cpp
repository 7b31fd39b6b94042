#include "ZTFoundation/AuthChallenge.hpp"

#include "ZTFoundation/DigestAuth.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt {

std::string_view rawValue(AuthChallenge::Scheme scheme) {
    return scheme == AuthChallenge::Scheme::basic ? "Basic" : "Digest";
}

std::optional<AuthChallenge::Scheme> authSchemeFromRawValue(std::string_view text) {
    if (text == "Basic") return AuthChallenge::Scheme::basic;
    if (text == "Digest") return AuthChallenge::Scheme::digest;
    return std::nullopt;
}

std::optional<AuthChallenge> AuthChallenge::parse(std::string_view headerValue) {
    const std::string_view value = text::trimSpacesAndTabs(headerValue);
    const auto space = value.find(' ');
    const std::string_view token = value.substr(0, space);
    AuthChallenge challenge;
    if (text::equalsIgnoringCase(token, "Basic")) {
        challenge.scheme = Scheme::basic;
    } else if (text::equalsIgnoringCase(token, "Digest")) {
        challenge.scheme = Scheme::digest;
    } else {
        return std::nullopt;
    }
    if (space != std::string_view::npos) challenge.parameters = parseParameters(value.substr(space));
    return challenge;
}

namespace {

// Where the element starting at `start` (a comma-separated piece outside quotes) ends.
std::size_t elementEnd(std::string_view text, std::size_t start) {
    bool quoted = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            return i;
        }
    }
    return text.size();
}

// An element that opens a challenge: a scheme token followed by a space or nothing,
// where a parameter has "=" right after its name.
bool opensChallenge(std::string_view element) {
    const auto tokenEnd = element.find_first_of(" \t=");
    if (tokenEnd == std::string_view::npos) return true;
    if (element[tokenEnd] == '=') return false;
    const auto next = element.find_first_not_of(" \t", tokenEnd);
    return next == std::string_view::npos || element[next] != '=';
}

}  // namespace

std::vector<AuthChallenge> AuthChallenge::parseList(std::string_view headerValue) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= headerValue.size();) {
        const std::size_t end = elementEnd(headerValue, start);
        const std::string_view element = text::trimSpacesAndTabs(headerValue.substr(start, end - start));
        if (!element.empty()) {
            if (pieces.empty() || opensChallenge(element)) {
                pieces.emplace_back(element);
            } else {
                // A lone scheme ("Digest, realm=...") takes its first parameter after a space.
                pieces.back() += pieces.back().find(' ') == std::string::npos ? " " : ", ";
                pieces.back() += element;
            }
        }
        start = end + 1;
    }
    std::vector<AuthChallenge> challenges;
    for (const auto& piece : pieces) {
        if (auto challenge = parse(piece)) challenges.push_back(std::move(*challenge));
    }
    return challenges;
}

std::map<std::string, std::string> AuthChallenge::parseParameters(std::string_view text) {
    std::map<std::string, std::string> parameters;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        if (i >= n) break;
        std::size_t keyEnd = i;
        while (keyEnd < n && text[keyEnd] != '=' && text[keyEnd] != ',') ++keyEnd;
        std::string key = text::toLower(text::trimSpacesAndTabs(text.substr(i, keyEnd - i)));
        if (keyEnd >= n || text[keyEnd] == ',') {
            i = keyEnd;  // a key without a value
            continue;
        }
        i = keyEnd + 1;
        while (i < n && text[i] == ' ') ++i;
        std::string value;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n) {
                const char c = text[i];
                if (c == '\\') {
                    if (i + 1 < n) {
                        value += text[i + 1];
                        i += 2;
                    } else {
                        value += '\\';
                        ++i;
                    }
                    continue;
                }
                ++i;
                if (c == '"') break;
                value += c;
            }
        } else if (i < n) {
            std::size_t valueEnd = text.find(',', i);
            if (valueEnd == std::string_view::npos) valueEnd = n;
            value = std::string(text::trimSpacesAndTabs(text.substr(i, valueEnd - i)));
            i = valueEnd;
        }
        if (!key.empty()) parameters[std::move(key)] = std::move(value);
    }
    return parameters;
}

std::optional<std::string> AuthChallenge::parameter(const std::string& key) const {
    const auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    return found->second;
}

bool AuthChallenge::isStale() const {
    const auto stale = parameter("stale");
    return stale && text::toLower(*stale) == "true";
}

std::optional<AuthChallenge> AuthChallenge::preferred(const std::vector<AuthChallenge>& challenges) {
    // RFC 7616 servers list their strongest challenge first, often SHA-256 before
    // MD5; the MD5 family is what every camera that offers it accepts.
    const auto firstDigest = [&](auto&& accepts) -> const AuthChallenge* {
        for (const auto& challenge : challenges) {
            if (challenge.scheme != Scheme::digest) continue;
            if (accepts(digest::algorithmNamed(challenge.parameter("algorithm")))) return &challenge;
        }
        return nullptr;
    };
    using digest::Algorithm;
    if (const auto* c = firstDigest([](auto a) { return a == Algorithm::md5 || a == Algorithm::md5Session; }))
        return *c;
    if (const auto* c = firstDigest([](auto a) { return a.has_value(); })) return *c;
    for (const auto& challenge : challenges) {
        if (challenge.scheme == Scheme::basic) return challenge;
    }
    if (const auto* c = firstDigest([](auto) { return true; })) return *c;
    return std::nullopt;
}

}  // namespace zt
