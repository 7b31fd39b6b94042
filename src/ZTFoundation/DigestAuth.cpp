/*
 * Turns a Digest challenge and a login into an Authorization value. authorization() reads the
 * challenge's parameters, settles the algorithm and qop, has response() compute the chain of
 * hashes, then writes out the values the server needs to repeat the computation. Nothing is kept
 * between calls: the caller supplies the nonce count and the client nonce. Strings holding the
 * password, or a hash that can stand in for it, are wiped after use.
 */
#include "ZTFoundation/DigestAuth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "ZTFoundation/Hex.hpp"
#include "ZTFoundation/Secrets.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt::digest {
namespace {

bool isSession(Algorithm a) {
    return a == Algorithm::md5Session || a == Algorithm::sha256Session;
}

// Puts a backslash before the two characters that would end or alter a quoted string, so a"b
// becomes a\"b.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Sized once, so a text holding a password is never copied by a reallocation.
std::string join(std::initializer_list<std::string_view> parts) {
    // One extra character per part covers the colons, so the appends below stay within the
    // reserved capacity.
    std::size_t size = parts.size();
    for (const auto part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const auto part : parts) {
        if (!out.empty()) out += ':';
        out += part;
    }
    return out;
}

// Finds "auth" in the offered list whatever its case or spacing: "auth-int, Auth" gives "auth". An
// absent qop, or one offering only other values, gives no value, and response() then leaves nc and
// cnonce out of the final hash.
std::optional<std::string> chosenQop(const AuthChallenge& challenge) {
    const auto qop = challenge.parameter("qop");
    if (!qop) return std::nullopt;
    for (const auto piece : text::split(*qop, ',')) {
        if (text::toLower(text::trimSpacesAndTabs(piece)) == "auth") return std::string("auth");
    }
    return std::nullopt;
}

// Fills eight digits from the right, four bits at a time, so a count of 26 becomes "0000001a".
// Eight digits hold any 32-bit count.
std::string nonceCountText(std::uint32_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, count >>= 4) out[static_cast<std::size_t>(i)] = kDigits[count & 0xF];
    return out;
}

}  // namespace

std::optional<Algorithm> algorithmNamed(const std::optional<std::string>& parameter) {
    if (!parameter) return Algorithm::md5;
    const std::string name = text::toLower(*parameter);
    if (name == "md5") return Algorithm::md5;
    if (name == "md5-sess") return Algorithm::md5Session;
    if (name == "sha-256") return Algorithm::sha256;
    if (name == "sha-256-sess") return Algorithm::sha256Session;
    return std::nullopt;
}

std::string hashHex(Algorithm algorithm, std::string_view text) {
    // A session variant uses the same hash function as its plain form; the two differ only in how
    // response() builds HA1.
    const EVP_MD* md =
        (algorithm == Algorithm::sha256 || algorithm == Algorithm::sha256Session) ? EVP_sha256() : EVP_md5();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr) != 1) {
        throw std::runtime_error("digest computation failed");
    }
    auto out = hex::encode(ByteView(digest.data(), length));
    OPENSSL_cleanse(digest.data(), digest.size());  // HA1 is as good as the password for its realm
    return out;
}

std::string md5Hex(std::string_view text) {
    return hashHex(Algorithm::md5, text);
}

std::string response(std::string_view username, std::string_view password, std::string_view realm,
                     std::string_view nonce, std::string_view method, std::string_view uri,
                     const std::optional<std::string>& algorithmParameter,
                     const std::optional<std::string>& qop, std::string_view nc, std::string_view cnonce) {
    const Algorithm algorithm = algorithmNamed(algorithmParameter).value_or(Algorithm::md5);
    const auto H = [algorithm](const std::string& text) { return hashHex(algorithm, text); };
    // The password and HA1 (which signs in to the realm as well) are wiped once used.
    std::string secret = join({username, realm, password});
    const ScopedWipe wipeSecret(secret);
    std::string ha1 = H(secret);
    const ScopedWipe wipeHA1(ha1);
    // Session algorithms hash HA1 once more with both nonces:
    // H(H(username:realm:password):nonce:cnonce).
    if (isSession(algorithm)) {
        std::string session = join({ha1, nonce, cnonce});
        const ScopedWipe wipeSession(session);
        std::string sessionHA1 = H(session);
        // The move below may free or swap out the old buffer, so the first HA1 is wiped while it
        // can still be reached.
        wipe(ha1);
        ha1 = std::move(sessionHA1);
    }
    const std::string ha2 = H(join({method, uri}));
    // With qop the hash covers HA1:nonce:nc:cnonce:qop:HA2, without it HA1:nonce:HA2. nc and
    // cnonce must be the very text the header carries, or the server's result differs.
    std::string last = qop ? join({ha1, nonce, nc, cnonce, *qop, ha2}) : join({ha1, nonce, ha2});
    const ScopedWipe wipeLast(last);
    return H(last);
}

std::string authorization(const AuthChallenge& challenge, const Credentials& credentials,
                          std::string_view method, std::string_view uri, std::uint32_t nonceCount,
                          std::string_view cnonce) {
    const std::string realm = challenge.parameter("realm").value_or("");
    const std::string nonce = challenge.parameter("nonce").value_or("");
    auto algorithm = challenge.parameter("algorithm");
    // An algorithm we cannot compute is answered with MD5, so it is not named.
    if (!algorithmNamed(algorithm)) algorithm.reset();
    const auto opaque = challenge.parameter("opaque");
    const auto qop = chosenQop(challenge);
    const std::string nc = nonceCountText(nonceCount);
    // The hash takes the raw values; escaping applies only to the header text below.
    const std::string value = response(credentials.username, credentials.password, realm, nonce, method, uri,
                                       algorithm, qop, nc, cnonce);

    std::string out = text::concat({"Digest username=", text::quoted(escaped(credentials.username))});
    out += text::concat({", realm=", text::quoted(escaped(realm))});
    out += text::concat({", nonce=", text::quoted(escaped(nonce))});
    out += text::concat({", uri=", text::quoted(escaped(uri))});
    out += text::concat({", response=", text::quoted(value)});
    if (algorithm) out += text::concat({", algorithm=", *algorithm});
    if (opaque) out += text::concat({", opaque=", text::quoted(escaped(*opaque))});
    if (qop) {
        // qop and nc go out unquoted. cnonce is quoted but not escaped, so it must hold no quote
        // or backslash, as the hex digits from makeClientNonce() do.
        out += text::concat({", qop=", *qop});
        out += text::concat({", nc=", nc});
        out += text::concat({", cnonce=", text::quoted(cnonce)});
    }
    return out;
}

std::string makeClientNonce() {
    std::array<unsigned char, 8> bytes{};
    // RAND_bytes returns 1 only on success; anything else throws, so the zero-filled array is
    // never sent as a nonce.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("system random source failed");
    }
    return hex::encode(ByteView(bytes.data(), bytes.size()));
}

}  // namespace zt::digest
