#include "ZTONVIF/UsernameToken.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

#include "ZTFoundation/Base64.hpp"
#include "ZTONVIF/ONVIFParsing.hpp"
#include "ZTONVIF/ONVIFRequests.hpp"

namespace zt {

namespace {

constexpr std::string_view wsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr std::string_view wsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view passwordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr std::string_view base64EncodingType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

Bytes randomNonce() {
    Bytes nonce(16);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return nonce;
}

std::string sha1Base64(ByteView a, std::string_view b, std::string_view c) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
              EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
              EVP_DigestUpdate(ctx, c.data(), c.size()) == 1 && EVP_DigestFinal_ex(ctx, out, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SHA-1 failed");
    return base64::encode(ByteView(out, length));
}

void appendDeclaration(std::string& s, std::string_view name, std::string_view uri) {
    s += ' ';
    s += name;
    s += "=\"";
    s += uri;
    s += '"';
}

}  // namespace

UsernameToken::UsernameToken(std::string username, std::string_view password,
                             std::chrono::system_clock::time_point created)
    : UsernameToken(std::move(username), password, randomNonce(), formatCreated(created)) {}

UsernameToken::UsernameToken(std::string username, std::string_view password, Bytes nonce,
                             std::string created)
    : username(std::move(username)), nonce(std::move(nonce)), created(std::move(created)) {
    digest = sha1Base64(this->nonce, this->created, password);
}

std::string UsernameToken::formatCreated(std::chrono::system_clock::time_point instant) {
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

Bytes makeSOAPEnvelope(std::string_view body, const std::optional<UsernameToken>& token) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope";
    appendDeclaration(s, "xmlns:s", ONVIFNamespace::soapEnvelope);
    appendDeclaration(s, "xmlns:tds", ONVIFNamespace::device);
    appendDeclaration(s, "xmlns:trt", ONVIFNamespace::media);
    appendDeclaration(s, "xmlns:tr2", ONVIFNamespace::media2);
    appendDeclaration(s, "xmlns:tt", ONVIFNamespace::schema);
    s += "><s:Header>";
    if (token) {
        s += "<wsse:Security s:mustUnderstand=\"1\"";
        appendDeclaration(s, "xmlns:wsse", wsse);
        appendDeclaration(s, "xmlns:wsu", wsu);
        s += "><wsse:UsernameToken><wsse:Username>";
        s += ONVIFBody::escape(token->username);
        s += "</wsse:Username><wsse:Password Type=\"";
        s += passwordDigestType;
        s += "\">";
        s += token->digest;
        s += "</wsse:Password><wsse:Nonce EncodingType=\"";
        s += base64EncodingType;
        s += "\">";
        s += base64::encode(token->nonce);
        s += "</wsse:Nonce><wsu:Created>";
        s += token->created;
        s += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    }
    s += "</s:Header><s:Body>";
    s += body;
    s += "</s:Body></s:Envelope>";
    return Bytes(s.begin(), s.end());
}

}  // namespace zt
