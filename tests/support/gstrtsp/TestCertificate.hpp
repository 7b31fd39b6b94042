// Self-signed certificates made in the test, written as PEM files for a server.
#pragma once

#include <filesystem>
#include <string>

namespace zt::test {

struct TestCertificate {
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
    // SHA-256 of the DER certificate: 32 lower-case hex bytes joined by ":".
    std::string sha256;

    enum class KeyType { ecP256, rsa1024Sha1, rsa2048 };
    // Writes <dir>/<name>.crt and <dir>/<name>.key for CN=commonName.
    static TestCertificate make(const std::filesystem::path& dir, const std::string& name,
                                KeyType type = KeyType::rsa2048, const std::string& commonName = "127.0.0.1");
};

}  // namespace zt::test
