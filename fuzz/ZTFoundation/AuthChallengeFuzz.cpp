// Challenges from cameras: each line is one "WWW-Authenticate" value. The choice
// prefers an answerable Digest challenge, and every Authorization value we build
// reads back to the login, realm, nonce and target it was built from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZTFoundation/Authenticator.hpp"
#include "ZTFoundation/DigestAuth.hpp"
#include "common/FuzzChecks.hpp"

using zt::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zt::fuzz::textOf(data, size);
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    std::vector<zt::AuthChallenge> challenges;
    for (const auto& line : lines) {
        auto challenge = zt::AuthChallenge::parse(line);
        // A value listing several challenges starts with the one a lone parse reads.
        const auto listed = zt::AuthChallenge::parseList(line);
        for (const auto& c : listed) {
            for (const auto& [key, value] : c.parameters) check(!key.empty());
        }
        if (challenge) check(!listed.empty() && listed.front().scheme == challenge->scheme);
        if (!challenge) continue;
        for (const auto& [key, value] : challenge->parameters) check(!key.empty());
        challenges.push_back(std::move(*challenge));
    }
    const auto chosen = zt::AuthChallenge::preferred(challenges);
    check(chosen.has_value() == !challenges.empty());
    if (!chosen) return 0;
    bool answerableDigest = false;
    for (const auto& c : challenges) {
        if (c.scheme == zt::AuthChallenge::Scheme::digest &&
            zt::digest::algorithmNamed(c.parameter("algorithm"))) {
            answerableDigest = true;
        }
    }
    if (answerableDigest) {
        check(chosen->scheme == zt::AuthChallenge::Scheme::digest);
        check(zt::digest::algorithmNamed(chosen->parameter("algorithm")).has_value());
    }

    // The last line doubles as an awkward login and request target.
    const std::string& odd = lines.back();
    zt::Authenticator authenticator(*chosen, {odd, "p\"w\\"}, "0011223344556677");
    for (int round = 1; round <= 2; ++round) {
        const std::string value = authenticator.authorization("DESCRIBE", odd);
        if (chosen->scheme == zt::AuthChallenge::Scheme::basic) {
            check(value.rfind("Basic ", 0) == 0);
            check(authenticator.nonceCount() == 0);
            continue;
        }
        check(value.rfind("Digest ", 0) == 0);
        check(authenticator.nonceCount() == static_cast<std::uint32_t>(round));
        const auto parts = zt::AuthChallenge::parseParameters(value.substr(7));
        check(parts.at("username") == odd);
        check(parts.at("uri") == odd);
        check(parts.at("realm") == chosen->parameter("realm").value_or(""));
        check(parts.at("nonce") == chosen->parameter("nonce").value_or(""));
        const auto algorithm = zt::digest::algorithmNamed(chosen->parameter("algorithm"));
        const std::size_t hexLength =
            (algorithm == zt::digest::Algorithm::sha256 || algorithm == zt::digest::Algorithm::sha256Session)
                ? 64
                : 32;
        check(parts.at("response").size() == hexLength);
        // Only an algorithm that was used is named.
        if (parts.count("algorithm")) {
            check(zt::digest::algorithmNamed(parts.at("algorithm")) == algorithm);
        }
    }
    return 0;
}
