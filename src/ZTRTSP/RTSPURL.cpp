/*
 * Turns typed camera addresses into scheme, host, port, path and credentials, and turns these back
 * into text. parse first settles where the user information ends, then cuts what follows into
 * authority and tail, and checks path, host and port before the constructor fills in defaults. The
 * helpers in the unnamed namespace judge whether a piece of text could be an authority, which lets
 * parse tell an at sign inside a password from the one before the host. absoluteString gives the
 * form without credentials, description builds on it, and resolve joins plain strings without
 * parsing them.
 */
#include "ZTRTSP/RTSPURL.hpp"

#include "ZTFoundation/Hex.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

constexpr std::string_view kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";  // U+2022 three times

// The result is an index into the whole text, not relative to from, and equals the text's size
// when neither "/" nor "?" follows.
std::size_t endOfAuthority(std::string_view text, std::size_t from) {
    const auto end = text.find_first_of("/?", from);
    return end == std::string_view::npos ? text.size() : end;
}

// Colon and percent sign pass because an IPv6 literal taken out of its brackets, such as
// fe80::1%eth0, is checked here too. Empty text fails.
bool isHostText(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = text::decodeCodePoint(text, i);
        if (!c) return false;
        if (*c == '.' || *c == '-' || *c == ':' || *c == '_' || *c == '%') continue;
        if (!text::isLetterOrNumber(*c)) return false;
    }
    return true;
}

bool isPortInRange(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

// Used to choose the at sign, so it is looser than the final checks in parse: bracketed text
// passes once a "]" occurs. "cam:554" passes, "cam:99999" fails on the range and "a:b:c" on its
// three pieces.
bool isValidAuthority(std::string_view text) {
    if (text.empty()) return false;
    if (text.front() == '[' && text.find(']') != std::string_view::npos) return true;
    const auto pieces = text::split(text, ':', false);
    if (pieces.size() > 2 || !isHostText(pieces[0])) return false;
    if (pieces.size() == 2) {
        const auto port = text::parseInt64(pieces[1]);
        if (!port || !isPortInRange(*port)) return false;
    }
    return true;
}

// No value for a "%" not followed by two hex digits or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "p%4" the sign is at index 1 and 1 + 2 reaches the size 3, so
        // there is no value.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex::digitValue(text[i + 1]);
        const int low = hex::digitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the whole result, since one character may be spread over several escapes, as in
    // "%C3%A9".
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

// All or nothing: one bad escape leaves the whole text as typed, so the password "50%off" survives
// unchanged.
std::string decodedOrAsWritten(std::string_view text) {
    if (auto decoded = percentDecoded(text)) return *decoded;
    return std::string(text);
}

}  // namespace

RTSPURL::RTSPURL(bool isSecure, std::string host, std::optional<std::int64_t> port, std::string pathAndQuery,
                 std::optional<std::string> username, std::optional<std::string> password)
    : isSecure(isSecure),
      host(std::move(host)),
      port(port.value_or(isSecure ? defaultSecurePort : defaultPort)),
      pathAndQuery(std::move(pathAndQuery)),
      username(std::move(username)),
      password(std::move(password)) {
    // The parameter of the same name hides the member and has already been moved from, so the
    // member must be reached through this.
    if (this->pathAndQuery.empty() || this->pathAndQuery.front() != '/')
        this->pathAndQuery = text::concat({"/", this->pathAndQuery});
}

std::optional<RTSPURL> RTSPURL::parse(std::string_view input) {
    const std::string_view text = text::trimWhitespaceAndNewlines(input);
    bool secure = false;
    std::string_view rest;
    if (text::hasPrefixIgnoringCase(text, "rtsps://")) {
        secure = true;
        rest = text.substr(8);
    } else if (text::hasPrefixIgnoringCase(text, "rtsp://")) {
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }

    // The at sign that ends the user information, if any. Passwords may hold
    // unescaped "/", "?" and "@", so the host is what follows a usable at sign.
    const std::size_t authorityEnd = endOfAuthority(rest, 0);
    const std::string_view authority = rest.substr(0, authorityEnd);
    const auto afterPartIsAuthority = [&](std::size_t at) {
        return isValidAuthority(rest.substr(at + 1, endOfAuthority(rest, at + 1) - (at + 1)));
    };
    std::optional<std::size_t> at;
    // The last at sign wins, so "user:p@ss@cam" gives the password "p@ss" and the host "cam".
    const auto lastInAuthority = authority.rfind('@');
    if (lastInAuthority != std::string_view::npos && afterPartIsAuthority(lastInAuthority)) {
        at = lastInAuthority;
    } else if (!isValidAuthority(authority)) {
        // Reached only when the text before the first "/" or "?" cannot be a host. In
        // "user:p/w@cam/live" that text is "user:p", whose port is not a number, so the last at
        // sign of the whole rest is tried. In "cam/live?x=a@b" the authority "cam" is valid and
        // the later at sign stays in the query.
        const auto lastInRest = rest.rfind('@');
        if (lastInRest != std::string_view::npos &&
            rest.substr(0, lastInRest).find(':') != std::string_view::npos &&
            afterPartIsAuthority(lastInRest)) {
            at = lastInRest;
        }
    }

    std::optional<std::string> username;
    std::optional<std::string> password;
    std::size_t hostStart = 0;
    if (at) {
        const std::string_view userInfo = rest.substr(0, *at);
        // The first colon separates, so "admin:a:b" has the password "a:b". The cut comes before
        // decoding, which lets an escaped colon "%3A" stay within the user name.
        const auto colon = userInfo.find(':');
        if (colon == std::string_view::npos) {
            username = decodedOrAsWritten(userInfo);
        } else {
            username = decodedOrAsWritten(userInfo.substr(0, colon));
            password = decodedOrAsWritten(userInfo.substr(colon + 1));
        }
        if (username->empty()) username.reset();
        hostStart = *at + 1;
    }

    const std::size_t hostEnd = endOfAuthority(rest, hostStart);
    const std::string_view hostAndPort = rest.substr(hostStart, hostEnd - hostStart);
    const std::string_view tail = rest.substr(hostEnd);
    std::string path;
    path.reserve(tail.size() + 1);
    // "cam?x=1" becomes the path "/?x=1". Escapes in the path are kept as written, unlike those in
    // the credentials.
    if (tail.empty() || tail.front() == '?') path.push_back('/');
    path.append(tail);
    for (const char c : path) {
        // Without the unsigned cast, bytes above 127 could be negative where char is signed and
        // would be refused as control characters. Spaces and line breaks are refused because they
        // would split a request line.
        const auto b = static_cast<unsigned char>(c);
        if (b < 33 || b == 127) return std::nullopt;
    }

    std::string_view host;
    std::optional<std::string_view> portText;
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        const auto close = hostAndPort.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = hostAndPort.substr(1, close - 1);
        const std::string_view after = hostAndPort.substr(close + 1);
        if (!after.empty()) {
            // After the bracket only a colon with text behind it is accepted: "[::1]:8554" has the
            // port text "8554", while "[::1]x" and "[::1]:" give no value.
            if (after.front() != ':' || after.size() == 1) return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const auto colon = hostAndPort.rfind(':');
        if (colon == std::string_view::npos) {
            host = hostAndPort;
        } else {
            host = hostAndPort.substr(0, colon);
            portText = hostAndPort.substr(colon + 1);
            if (portText->empty()) return std::nullopt;
        }
    }
    std::optional<std::int64_t> port;
    if (portText) {
        port = text::parseInt64(*portText);
        if (!port) return std::nullopt;
    }
    if (!isHostText(host)) return std::nullopt;
    if (port && !isPortInRange(*port)) return std::nullopt;
    return RTSPURL(secure, std::string(host), port, std::move(path), std::move(username),
                   std::move(password));
}

std::string RTSPURL::absoluteString() const {
    std::string out = isSecure ? "rtsps://" : "rtsp://";
    // Puts back the brackets that parse removed, so the colons of an IPv6 host are not taken for a
    // port separator.
    if (host.find(':') != std::string::npos) {
        out += '[';
        out += host;
        out += ']';
    } else {
        out += host;
    }
    // The default depends on the scheme: port 554 is left out for rtsp but written for rtsps.
    if (port != (isSecure ? defaultSecurePort : defaultPort)) {
        out += ':';
        out += std::to_string(port);
    }
    out += pathAndQuery;
    return out;
}

std::string RTSPURL::description() const {
    std::string absolute = absoluteString();
    if (!username) return absolute;
    // The bullets are a fixed text, so neither the length of the password nor whether one is set
    // can be seen.
    const std::string replacement = text::concat({"://", *username, ":", kBullets, "@"});
    std::string out;
    std::size_t from = 0;
    for (auto found = absolute.find("://"); found != std::string::npos; found = absolute.find("://", from)) {
        out.append(absolute, from, found - from);
        out += replacement;
        from = found + 3;
    }
    out.append(absolute, from, std::string::npos);
    return out;
}

// An absent, empty or "*" control means the base itself, and a full RTSP address replaces the
// base.
std::string RTSPURL::resolve(const std::optional<std::string>& control, std::string_view base) {
    if (!control || control->empty() || *control == "*") return std::string(base);
    if (text::hasPrefixIgnoringCase(*control, "rtsp://") ||
        text::hasPrefixIgnoringCase(*control, "rtsps://")) {
        return *control;
    }
    if (control->front() == '/') {
        const auto scheme = base.find("://");
        if (scheme == std::string_view::npos) return std::string(base) + *control;
        const auto slash = base.find('/', scheme + 3);
        if (slash == std::string_view::npos) return std::string(base) + *control;
        return std::string(base.substr(0, slash)) + *control;
    }
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += *control;
    return out;
}

// Covers the same fields as the defaulted equality, so equal addresses hash alike. A new field
// that takes part in equality may be added here, but a field left out of equality must not be.
std::size_t RTSPURL::hashValue() const {
    std::size_t seed = 0;
    const auto combine = [&seed](std::size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<bool>{}(isSecure));
    combine(std::hash<std::string>{}(host));
    combine(std::hash<std::int64_t>{}(port));
    combine(std::hash<std::string>{}(pathAndQuery));
    // Hashing the presence separately feeds in a difference between an absent text and an empty
    // one.
    combine(std::hash<bool>{}(username.has_value()));
    if (username) combine(std::hash<std::string>{}(*username));
    combine(std::hash<bool>{}(password.has_value()));
    if (password) combine(std::hash<std::string>{}(*password));
    return seed;
}

}  // namespace zt
